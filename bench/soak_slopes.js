'use strict';
// The slopes of a soak's samples (bench/soak.js --out=DIR writes DIR/samples.jsonl), per process,
// in MiB per hour after the warm-up; with --cut, the slopes within the stretches between the given
// minutes, weighted by their lengths: a heap snapshot (the inspector attaching) steps the web
// process's memory up by about a MiB, which is not the page's growth.
//   node bench/soak_slopes.js DIR/samples.jsonl [--warmup=10] [--cut=29,45,72]
const fs = require('node:fs');
const { slope } = require('../e2e/lib/procs');

const [file, ...rest] = process.argv.slice(2);
const opts = Object.fromEntries(rest.map((a) => a.replace(/^--/, '').split('=')));
const WARMUP = Number(opts.warmup ?? 10);
const CUTS = (opts.cut || '').split(',').filter(Boolean).map(Number);
const rows = fs.readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const keys = [...new Set(rows.flatMap((r) => r.procs.filter((p) => p.role !== 'helper').map((p) => p.key)))];
const fmt = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');

const bounds = [WARMUP, ...CUTS.filter((c) => c > WARMUP), Infinity];
console.log(`${rows.length} samples, the last at ${fmt(rows[rows.length - 1].min)} min; MiB/h after ${WARMUP} min`
  + (CUTS.length ? `, within the stretches cut at ${CUTS.join(', ')} min` : ''));
console.log('| process | private | anonymous | PSS |');
console.log('|---|---|---|---|');
for (const key of keys) {
  const series = rows.map((r) => ({ min: r.min, p: r.procs.find((p) => p.key === key) })).filter((s) => s.p);
  const within = (f) => {
    let sum = 0;
    let weight = 0;
    for (let i = 0; i + 1 < bounds.length; i++) {
      const part = series.filter((s) => s.min >= bounds[i] && s.min < bounds[i + 1]);
      const k = slope(part.map((s) => ({ x: s.min / 60, y: s.p[f] / 1024 })));
      if (!Number.isFinite(k)) continue;
      const length = part[part.length - 1].min - part[0].min;
      sum += k * length;
      weight += length;
    }
    return weight ? sum / weight : NaN;
  };
  console.log(`| ${key} | ${fmt(within('own'))} | ${fmt(within('anon'))} | ${fmt(within('pss'))} |`);
}
