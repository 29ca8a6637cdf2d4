'use strict';
// What a shown window costs while nothing plays, side by side in one run under Xvfb (software
// rendering: no GPU, as on virtual machines and on laptops whose GPU WebKit does not use):
//   - a bare WebKitGTK window on a still page (build/velmoran_bench_bare --show: the floor),
//   - the same bare window on a page running only the background layer's wander, as the design
//     describes it (150 % icon, greyscale filter, opacity .1, background position moving),
//   - this program, its main window shown on the first station, not playing,
// each at 430x900 and at 1920x1080. Rounds alternate the order. Per row it prints the median over
// the rounds of the CPU of the whole process tree, in % of one core, over a window of WINDOW
// seconds once the page has settled, and the tree's PSS and private memory at the window's end.
//
// --against=PATH adds another build of this program (its velmoran-radio binary), started the same
// way: a change measured beside the build before it, in one run.
// --knobs adds rows of the --against build (or of this one) started with one WebKit setting in its
// environment each: WEBKIT_DISABLE_DMABUF_RENDERER=1, WEBKIT_DISABLE_COMPOSITING_MODE=1.
//   node bench/shown.js [--rounds=3] [--window=20] [--settle=8] [--sizes=430x900,1920x1080]
//     [--only=still,wander,program] [--against=PATH] [--knobs]
// It starts its own private session bus and X display (2000x1200), with none of the test suite's
// rendering settings, so that each window renders as it would on a listener's machine.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const opts = Object.fromEntries(process.argv.slice(2).map((a) => a.replace(/^--/, '').split('=')));
const ROUNDS = Number(opts.rounds || 3);
const WINDOW_S = Number(opts.window || 20);
const SETTLE_S = Number(opts.settle || 8);
const SIZES = (opts.sizes || '430x900,1920x1080').split(',').map((s) => s.split('x').map(Number));

if (!process.env.VELMORAN_BENCH_INNER) {
  const env = { ...process.env, VELMORAN_BENCH_INNER: '1', NO_AT_BRIDGE: '1', GTK_A11Y: 'none' };
  for (const k of ['LIBGL_ALWAYS_SOFTWARE', 'WEBKIT_DISABLE_COMPOSITING_MODE', 'WEBKIT_DISABLE_DMABUF_RENDERER']) delete env[k];
  const r = spawnSync('dbus-run-session', ['--', 'xvfb-run', '-a', '-s', '-screen 0 2000x1200x24 -nolisten tcp -noreset',
    process.execPath, __filename, ...process.argv.slice(2)], { stdio: 'inherit', env });
  process.exit(r.status === null ? 1 : r.status);
}

const { tree, memoryOfTree } = require('../e2e/lib/procs');
const { makeHome, waitFor, sleep, ROOT, BINARY } = require('../e2e/lib/app');
const { startRig } = require('../e2e/lib/rig');
const { stopChild } = require('../e2e/lib/stream');

const BARE = path.join(ROOT, 'build', 'velmoran_bench_bare');
const AGAINST = opts.against ? path.resolve(opts.against) : null;
const TICK = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;
const cpuSeconds = (root) => tree(root).reduce((s, p) => s + p.ticks, 0) / TICK;
const pageUri = (name) => `file://${path.join(ROOT, 'bench', 'shown', `${name}.html`)}`;

function visibleWindow(pid) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.split('\n').filter(Boolean)[0] : null;
}

const KINDS = {
  still: { label: 'bare page, nothing moving', start: ({ w, h, env }) => spawn(BARE, ['--show', pageUri('still'), String(w), String(h)], { env, stdio: 'ignore' }) },
  wander: { label: 'bare page, only bg-wander', start: ({ w, h, env }) => spawn(BARE, ['--show', pageUri('wander'), String(w), String(h)], { env, stdio: 'ignore' }) },
  program: { label: 'this program', start: ({ env }) => spawn(BINARY, [], { env, stdio: 'ignore' }) },
};
if (AGAINST) KINDS.against = { label: 'other build', start: ({ env }) => spawn(AGAINST, [], { env, stdio: 'ignore' }) };
if ('knobs' in opts) {
  const binary = AGAINST || BINARY;
  const who = AGAINST ? 'other build' : 'this program';
  for (const knob of ['WEBKIT_DISABLE_DMABUF_RENDERER', 'WEBKIT_DISABLE_COMPOSITING_MODE']) {
    KINDS[knob] = { label: `${who}, ${knob}=1`, start: ({ env }) => spawn(binary, [], { env: { ...env, [knob]: '1' }, stdio: 'ignore' }) };
  }
}

async function measure(kind, [w, h], rig) {
  const home = makeHome(`shown-${kind}`);
  const env = { ...process.env, ...home, ...rig.env };
  const proc = KINDS[kind].start({ w, h, env });
  try {
    const win = await waitFor(() => visibleWindow(proc.pid), { timeout: 30000, what: `${kind}'s window` });
    // The program opens at its own size; the bare window at the one asked for.
    spawnSync('xdotool', ['windowsize', win, String(w), String(h)]);
    spawnSync('xdotool', ['windowmove', win, '0', '0']);
    await sleep(SETTLE_S * 1000);
    const geometry = spawnSync('xdotool', ['getwindowgeometry', win], { encoding: 'utf8' }).stdout;
    const size = (geometry.match(/Geometry: (\d+x\d+)/) || [])[1];
    const byProcess = () => Object.fromEntries(tree(proc.pid).map((p) => [`${p.comm} ${p.pid}`, p.ticks / TICK]));
    const p0 = byProcess();
    const c0 = cpuSeconds(proc.pid);
    const t0 = Date.now();
    await sleep(WINDOW_S * 1000);
    const seconds = (Date.now() - t0) / 1000;
    const cpu = ((cpuSeconds(proc.pid) - c0) / seconds) * 100;
    const where = Object.entries(byProcess()).map(([k, v]) => [k.split(' ')[0], ((v - (p0[k] || 0)) / seconds) * 100])
      .filter(([, v]) => v >= 0.5).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ');
    const parts = memoryOfTree(proc.pid);
    const sum = (k) => parts.reduce((s, p) => s + p[k], 0) / 1024;
    return { cpu, pss: sum('pss'), own: sum('own'), size, where };
  } finally {
    const leftovers = tree(proc.pid).map((p) => p.pid);
    await stopChild(proc);
    for (const pid of leftovers) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    fs.rmSync(home.HOME, { recursive: true, force: true });
    await sleep(1000);
  }
}

const median = (a) => {
  const s = a.filter((x) => Number.isFinite(x)).sort((x, y) => x - y);
  if (!s.length) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

(async () => {
  if (!fs.existsSync(BARE)) throw new Error(`${BARE} is missing: build first`);
  if (AGAINST && !fs.existsSync(AGAINST)) throw new Error(`--against: ${AGAINST} is missing`);
  const kinds = opts.only ? opts.only.split(',') : Object.keys(KINDS);
  const rows = [];
  for (const size of SIZES) for (const kind of kinds) rows.push({ kind, size, results: [] });
  const rig = await startRig({});
  try {
    for (let round = 0; round < ROUNDS; round++) {
      const order = rows.map((_, i) => rows[(i + round * 3) % rows.length]);
      for (const row of order) {
        const r = await measure(row.kind, row.size, rig);
        row.results.push(r);
        console.log(`# round ${round + 1} ${row.kind.padEnd(31)} ${row.size.join('x').padEnd(9)} (window ${r.size}) ` +
          `cpu ${r.cpu.toFixed(1)} % (${r.where}), pss ${r.pss.toFixed(0)} MiB, private ${r.own.toFixed(0)} MiB`);
      }
    }
  } finally {
    await rig.stop();
  }
  console.log(`\n${ROUNDS} alternating rounds, ${WINDOW_S} s per row and round after ${SETTLE_S} s settling, shown, not playing; medians:`);
  console.log('| shown, not playing | size | CPU, % of one core | PSS of the tree | private memory |');
  console.log('|---|---|---|---|---|');
  for (const row of rows) {
    const m = (k) => median(row.results.map((r) => r[k]));
    console.log(`| ${KINDS[row.kind].label} | ${row.size.join('x')} | ${m('cpu').toFixed(1)} % | ${m('pss').toFixed(0)} MiB | ${m('own').toFixed(0)} MiB |`);
  }
})().catch((e) => { console.error(e); process.exit(1); });
