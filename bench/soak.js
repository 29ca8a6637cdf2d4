'use strict';
// A long listening session against the loopback rig: the station changes its song every 10 s and the
// stream's connections are cut every 2 minutes (the player reconnects by itself). Every report
// interval it prints the PSS of the program's process tree, the object URLs alive (made since the
// soak began and not revoked), the page's DOM nodes and the debug console's lines; at the end the
// slope of each per hour. Nothing should grow without bound. Not part of the test suite.
//
//   dbus-run-session -- xvfb-run -a node bench/soak.js [minutes=120] [report every minutes=10]
// Needs root for the rig's test CA, like the e2e suite.
const fs = require('node:fs');
const { launch, makeHome, waitFor, sleep } = require('../e2e/lib/app');
const { startRig, writePrefs } = require('../e2e/lib/rig');

const ID = 3;
const SONG_EVERY_MS = 10000;
const CUT_EVERY_MS = 120000;

function children(root) {
  const procs = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      procs.push({ pid: Number(name), ppid: Number(f[1]) });
    } catch { /* gone */ }
  }
  const pids = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of procs) if (!pids.has(p.pid) && pids.has(p.ppid)) { pids.add(p.pid); grew = true; }
  }
  return [...pids];
}

function pssMiB(root) {
  let kib = 0;
  for (const pid of children(root)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) kib += Number(m[1]);
    } catch { /* gone */ }
  }
  return kib / 1024;
}

// Least-squares slope of y over x.
function slope(points) {
  const n = points.length;
  if (n < 2) return 0;
  const mx = points.reduce((s, p) => s + p.x, 0) / n;
  const my = points.reduce((s, p) => s + p.y, 0) / n;
  const num = points.reduce((s, p) => s + (p.x - mx) * (p.y - my), 0);
  const den = points.reduce((s, p) => s + (p.x - mx) ** 2, 0);
  return den ? num / den : 0;
}

const PAGE_COUNTS = `return { urls: window.__soakUrls.size, nodes: document.getElementsByTagName('*').length,
  consoleLines: document.getElementById('debug-logs').children.length,
  playing: radioPlayer.isPlaying, audible: radioPlayer.isAudible };`;

(async () => {
  const minutes = Number(process.argv[2] || 120);
  const every = Number(process.argv[3] || 10);
  const rig = await startRig();
  const home = makeHome('soak');
  writePrefs(home, { vm_station: String(ID) });
  const app = await launch({ name: 'soak', home, env: rig.env });
  const d = app.driver;
  const timers = [];
  try {
    await waitFor(() => d.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'
      && hub.tuned && hub.tuned.id === ${ID}`), { timeout: 60000, what: 'boot' });
    // Object URLs made from now on and not yet revoked.
    await d.exec(`window.__soakUrls = new Set();
      const make = URL.createObjectURL.bind(URL), drop = URL.revokeObjectURL.bind(URL);
      URL.createObjectURL = (o) => { const u = make(o); window.__soakUrls.add(u); return u; };
      URL.revokeObjectURL = (u) => { window.__soakUrls.delete(u); return drop(u); };
      togglePlay();`);
    await waitFor(() => d.exec('return radioPlayer.isAudible'), { timeout: 30000, what: 'sound' });

    let songs = 0;
    let cuts = 0;
    timers.push(setInterval(() => { rig.azura.nextSong(ID, { inSeconds: 2 }); songs += 1; }, SONG_EVERY_MS));
    timers.push(setInterval(() => { rig.tls.cut(); cuts += 1; }, CUT_EVERY_MS));

    const t0 = Date.now();
    const rows = [];
    const sample = async () => {
      const c = await d.exec(PAGE_COUNTS);
      const row = { min: (Date.now() - t0) / 60000, pss: pssMiB(app.proc.pid), ...c };
      rows.push(row);
      console.log(`${row.min.toFixed(1).padStart(6)} min  PSS ${row.pss.toFixed(0)} MiB  object URLs ${row.urls}  DOM nodes ${row.nodes}  `
        + `console lines ${row.consoleLines}  songs ${songs}  cuts ${cuts}  ${c.audible ? 'heard' : c.playing ? 'RECONNECTING' : 'STOPPED'}`);
    };
    await sample();
    for (let m = every; m <= minutes + 1e-9; m += every) {
      await sleep(t0 + m * 60000 - Date.now());
      await sample();
    }
    const per = (key) => slope(rows.map((r) => ({ x: r.min / 60, y: r[key] })));
    console.log(`\nslopes per hour over ${minutes} min (${songs} song changes, ${cuts} cuts): PSS ${per('pss').toFixed(1)} MiB, `
      + `object URLs ${per('urls').toFixed(1)}, DOM nodes ${per('nodes').toFixed(1)}, console lines ${per('consoleLines').toFixed(1)}`);
  } finally {
    timers.forEach(clearInterval);
    await app.stop();
    await rig.stop();
  }
})().catch((e) => { console.error(e); process.exit(1); });
