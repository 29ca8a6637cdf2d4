'use strict';
// A long listening session hidden in the tray, beside the floor of this architecture in the same run:
// this program and a bare WebKitGTK window whose <audio> plays the same stream (build/velmoran_bench_bare),
// both windows hidden, both playing the same 128 kbps Icecast mount behind the rig's TLS front. The
// program's station changes its song every 10 s and the page polls as usual. Optionally the stream's
// connections are cut every few minutes (the program reconnects by itself; the bare window does not,
// so cuts are off unless asked for).
//
// Every report interval it prints, per process of both trees, the private memory (Private_Clean +
// Private_Dirty: what the process alone holds) and the anonymous memory (what it allocated), and
// the PSS of each tree, plus the page's own counters: object URLs alive (made since the soak began
// and not revoked), DOM nodes, debug console lines, image cache and media record entries. At the
// end: the slope of each process's private and anonymous memory in MiB per hour after the warm-up,
// and the program's PSS over the floor's. Not part of the test suite.
//
//   node bench/soak.js [--minutes=120] [--every=2] [--warmup=10] [--song-every=10] [--cut-every=0]
//                      [--only=program|bare] [--plain] [--out=DIR] [--snapshots=12,72]
// --out: where the samples (one JSON line per sample: every process's private, anonymous and PSS
// memory) and the final table (summary.md) are written, besides the console.
// --snapshots (with --plain): minutes at which bench/heap_snapshot.js takes a heap snapshot of the program's web
// process through the inspector's HTTP server (into DIR/heap-<minute>.json); compare two of them
// with `node bench/heap_snapshot.js --diff A B`.
// --plain: the program runs as a listener runs it, without the web driver (no page counters) and
// started by one press of the media key "play" through MPRIS.
// It starts its own private session bus, X display and tray (trayer: without a tray, closing the
// program's window would end it).
const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const opts = Object.fromEntries(process.argv.slice(2).map((a) => a.replace(/^--/, '').split('=')));
const MINUTES = Number(opts.minutes || 120);
const EVERY = Number(opts.every || 2);
const WARMUP = Number(opts.warmup ?? 10);
const SONG_EVERY_MS = Number(opts['song-every'] || 10) * 1000;
const CUT_EVERY_MS = Number(opts['cut-every'] || 0) * 60000;
const ONLY = opts.only || '';
const PLAIN = 'plain' in opts;
const OUT = opts.out || '';
const SNAPSHOTS = (opts.snapshots || '').split(',').filter(Boolean).map(Number);

const { tree, memoryOfTree, slope, reexecUnderDisplay } = require('../e2e/lib/procs');

reexecUnderDisplay(__filename);

const { launch, makeHome, waitFor, sleep, freePort, ROOT } = require('../e2e/lib/app');
const { startRig, writePrefs } = require('../e2e/lib/rig');
const { stopChild } = require('../e2e/lib/stream');

const BARE = path.join(ROOT, 'build', 'velmoran_bench_bare');
const ID = 3;

const PAGE_COUNTS = `return { urls: window.__soakUrls.size, nodes: document.getElementsByTagName('*').length,
  consoleLines: debugLines.length,
  images: imageCache.memoryCache.size, records: dataManager.mediaProvider.cache.size,
  playing: radioPlayer.isPlaying, audible: radioPlayer.isAudible };`;

function run(cmd, args, env) {
  return new Promise((resolve) => execFile(cmd, args, { env, timeout: 5000 }, (err, out) => resolve(err ? null : out)));
}

const mib = (kib) => kib / 1024;
const fmt = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');

// Names the processes of a tree for the tables: "host", "network", "web", "web 2", ... by pid order.
function labelled(player, root) {
  const parts = memoryOfTree(root);
  const seen = {};
  return parts.sort((a, b) => a.pid - b.pid).map((p) => {
    seen[p.role] = (seen[p.role] || 0) + 1;
    return { ...p, key: `${player} ${p.role}${seen[p.role] > 1 ? ` ${seen[p.role]}` : ''} (${p.comm} ${p.pid})` };
  });
}

// Playing: a connection to the station's stream has carried more than Icecast's burst on connect.
function streaming(rig, before) {
  return waitFor(() => rig.tls.openStreams(rig.mountOf(ID)).some((r) => !before.has(r) && r.bytes > 200000),
    { timeout: 90000, what: 'the stream playing' });
}

async function hideProgram(env) {
  // What the window's close button does: the application's close-window action (it stays in the tray).
  await run('gdbus', ['call', '--session', '--dest', 'com.velmoran.radio', '--object-path', '/com/velmoran/radio',
    '--method', 'org.gtk.Actions.Activate', 'close-window', '[]', '{}'], env);
}

async function startPlainProgram(rig) {
  const home = makeHome('soak-program');
  writePrefs(home, { vm_station: String(ID) });
  const before = new Set(rig.tls.openStreams(rig.mountOf(ID)));
  // The inspector's HTTP server, for the heap snapshots (it cannot run beside the web driver's).
  const inspector = SNAPSHOTS.length ? `127.0.0.1:${await freePort()}` : '';
  if (inspector && OUT) fs.writeFileSync(path.join(OUT, 'inspector'), `${inspector}\n`);
  const env = inspector ? { ...rig.env, WEBKIT_INSPECTOR_HTTP_SERVER: inspector } : rig.env;
  const app = await launch({ name: 'soak', home, env, automation: false });
  let playing = false;
  const pressing = (async () => {
    while (!playing && app.proc.exitCode === null) {
      if (await run('playerctl', ['-p', 'velmoran', 'play'], app.env) !== null) return;
      await sleep(200);
    }
  })();
  await streaming(rig, before);
  playing = true;
  await pressing;
  await hideProgram(app.env);
  return { app, home, pid: app.proc.pid, inspector, counts: async () => null,
    stop: async () => { await app.stop(); fs.rmSync(home.HOME, { recursive: true, force: true, maxRetries: 5 }); } };
}

async function startProgram(rig, env) {
  if (PLAIN) return startPlainProgram(rig);
  const home = makeHome('soak-program');
  writePrefs(home, { vm_station: String(ID) });
  const app = await launch({ name: 'soak', home, env: { ...rig.env, ...env } });
  const d = app.driver;
  await waitFor(() => d.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'
    && hub.tuned && hub.tuned.id === ${ID}`), { timeout: 90000, what: 'boot' });
  // Object URLs made from now on and not yet revoked.
  await d.exec(`window.__soakUrls = new Set();
    const make = URL.createObjectURL.bind(URL), drop = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (o) => { const u = make(o); window.__soakUrls.add(u); return u; };
    URL.revokeObjectURL = (u) => { window.__soakUrls.delete(u); return drop(u); };
    togglePlay();`);
  await waitFor(() => d.exec('return radioPlayer.isAudible'), { timeout: 60000, what: 'sound' });
  await hideProgram(app.env);
  return { app, home, pid: app.proc.pid, counts: () => d.exec(PAGE_COUNTS).catch(() => null),
    stop: async () => { await app.stop(); fs.rmSync(home.HOME, { recursive: true, force: true, maxRetries: 5 }); } };
}

async function startBare(rig) {
  const home = makeHome('soak-bare');
  const url = `https://127.0.0.1:${rig.tls.port}${rig.mountOf(ID)}`;
  const before = new Set(rig.tls.openStreams(rig.mountOf(ID)));
  const proc = spawn(BARE, [url, rig.ca.certFile], { env: { ...process.env, ...home }, stdio: 'ignore' });
  await streaming(rig, before);
  proc.kill('SIGUSR1');
  return { pid: proc.pid, counts: async () => null,
    stop: async () => {
      const rest = tree(proc.pid).map((p) => p.pid);
      await stopChild(proc);
      for (const pid of rest) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
      fs.rmSync(home.HOME, { recursive: true, force: true, maxRetries: 5 });
    } };
}

const log = (line) => {
  console.log(line);
  if (OUT) fs.appendFileSync(path.join(OUT, 'soak.log'), `${line}\n`);
};

// A heap snapshot by a child process: the snapshot's code can be mended while a soak runs.
function snapshot(inspector, minute) {
  const file = path.join(OUT || '.', `heap-${minute}.json`);
  const child = spawn(process.execPath, ['--experimental-websocket', path.join(__dirname, 'heap_snapshot.js'), inspector, file], { stdio: 'inherit' });
  child.on('exit', (code) => log(`heap snapshot at ${minute} min: ${code === 0 ? file : `failed (${code})`}`));
}

(async () => {
  if (OUT) fs.mkdirSync(OUT, { recursive: true });
  if (ONLY !== 'program' && !fs.existsSync(BARE)) throw new Error(`${BARE} is missing: run tools/build.sh first`);
  const tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'], { stdio: 'ignore' });
  const rig = await startRig();
  const players = {};
  const timers = [];
  try {
    if (ONLY !== 'program') players.bare = await startBare(rig);
    if (ONLY !== 'bare') players.program = await startProgram(rig, {});

    let songs = 0;
    let cuts = 0;
    timers.push(setInterval(() => { rig.azura.nextSong(ID, { inSeconds: 2 }); songs += 1; }, SONG_EVERY_MS));
    if (CUT_EVERY_MS) timers.push(setInterval(() => { rig.tls.cut(); cuts += 1; }, CUT_EVERY_MS));

    const t0 = Date.now();
    const rows = [];
    const sample = async () => {
      const row = { min: (Date.now() - t0) / 60000, procs: [], pss: {}, counts: null };
      for (const [name, p] of Object.entries(players)) {
        const parts = labelled(name, p.pid);
        row.procs.push(...parts);
        row.pss[name] = mib(parts.reduce((s, x) => s + x.pss, 0));
      }
      if (players.program) row.counts = await players.program.counts();
      rows.push(row);
      if (OUT) {
        fs.appendFileSync(path.join(OUT, 'samples.jsonl'), `${JSON.stringify({ at: new Date().toISOString(), ...row })}\n`);
      }
      const own = row.procs.filter((p) => p.role !== 'helper')
        .map((p) => `${p.key.split(' (')[0]} ${fmt(mib(p.own))}/${fmt(mib(p.anon))}`).join(', ');
      const c = row.counts;
      log(`${fmt(row.min).padStart(6)} min  private/anonymous MiB: ${own}  |  PSS ${Object.entries(row.pss).map(([n, v]) => `${n} ${fmt(v, 0)}`).join(', ')}`
        + (c ? `  |  page: object URLs ${c.urls}, DOM nodes ${c.nodes}, console lines ${c.consoleLines}, images ${c.images}, `
          + `records ${c.records}, ${c.audible ? 'heard' : c.playing ? 'RECONNECTING' : 'STOPPED'}` : '')
        + `  |  songs ${songs}, cuts ${cuts}`);
    };
    await sample();
    for (const m of SNAPSHOTS) {
      if (players.program && players.program.inspector) {
        timers.push(setTimeout(() => snapshot(players.program.inspector, m), t0 + m * 60000 - Date.now()));
      }
    }
    for (let m = EVERY; m <= MINUTES + 1e-9; m += EVERY) {
      await sleep(t0 + m * 60000 - Date.now());
      await sample();
    }

    const sum = (line) => { log(line); if (OUT) fs.appendFileSync(path.join(OUT, 'summary.md'), `${line}\n`); };
    const after = rows.filter((r) => r.min >= WARMUP - 1e-9);
    const keys = [...new Set(rows.flatMap((r) => r.procs.map((p) => p.key)))];
    sum(`\n${MINUTES} min hidden and playing, ${songs} song changes, ${cuts} cuts; slopes over minutes ${WARMUP}..${MINUTES} `
      + `(${after.length} samples every ${EVERY} min)`);
    // Private memory counts the pages of shared libraries that no other running process has
    // touched: it rises and falls by tens of MiB as other WebKit processes start and end. Anonymous
    // memory (heaps, JavaScript, decoded media) is what a process itself holds, and what leaks.
    sum('| process | private at start | at end | slope after warm-up | anonymous at start | at end | slope after warm-up | PSS slope after warm-up |');
    sum('|---|---|---|---|---|---|---|---|');
    for (const key of keys) {
      const series = rows.map((r) => ({ min: r.min, p: r.procs.find((p) => p.key === key) })).filter((s) => s.p);
      const late = (f) => slope(series.filter((s) => s.min >= WARMUP - 1e-9).map((s) => ({ x: s.min / 60, y: mib(s.p[f]) })));
      const [first, last] = [series[0].p, series[series.length - 1].p];
      sum(`| ${key} | ${fmt(mib(first.own))} MiB | ${fmt(mib(last.own))} MiB | ${fmt(late('own'))} MiB/h `
        + `| ${fmt(mib(first.anon))} MiB | ${fmt(mib(last.anon))} MiB | ${fmt(late('anon'))} MiB/h | ${fmt(late('pss'))} MiB/h |`);
    }
    for (const name of Object.keys(players)) {
      const late = after.map((r) => ({ x: r.min / 60, y: r.pss[name] }));
      sum(`| ${name} tree PSS | ${fmt(rows[0].pss[name], 0)} MiB | ${fmt(rows[rows.length - 1].pss[name], 0)} MiB | ${fmt(slope(late))} MiB/h | | | | |`);
    }
    if (players.program && players.bare) {
      const ratios = after.map((r) => r.pss.program / r.pss.bare);
      sum(`program PSS / bare PSS after warm-up: at end ${fmt(ratios[ratios.length - 1], 2)}x, `
        + `highest ${fmt(Math.max(...ratios), 2)}x`);
    }
    const counted = after.filter((r) => r.counts);
    if (counted.length) {
      const per = (k) => fmt(slope(counted.map((r) => ({ x: r.min / 60, y: r.counts[k] }))));
      sum(`page counters per hour after warm-up: object URLs ${per('urls')}, DOM nodes ${per('nodes')}, `
        + `console lines ${per('consoleLines')}, images ${per('images')}, records ${per('records')}`);
    }
  } finally {
    timers.forEach(clearInterval);
    for (const p of Object.values(players)) await p.stop().catch(() => {});
    await rig.stop();
    tray.kill();
  }
})().catch((e) => { console.error(e); process.exit(1); });
