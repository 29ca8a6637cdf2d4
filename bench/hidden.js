'use strict';
// What the program's page does while its window is hidden and it plays: the program started as a
// listener starts it (the station stored, one press of the media key "play"), its window closed
// into the tray, its station's song changing every 10 s; the CPU of each thread of its processes
// over a stretch with no inspector attached, then the page's work recorded through the inspector's
// timeline for a while, counted per kind and per source (times per minute).
//
//   node bench/hidden.js [--seconds=60] [--timeline=20] [--binary=PATH] [--as-listener] [--bare]
// --eval=JS: runs JS in the page before the stretch (an experiment: what if this work stopped?).
// --bare: the threads of the bare WebKitGTK window playing the same stream (build/velmoran_bench_bare)
// over the same stretch, after the program's.
// --as-listener: without the tests' rendering settings (software GL, no compositing), as the
// program runs on a machine without a GPU. Not part of the test suite.
const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const opts = Object.fromEntries(process.argv.slice(2).map((a) => {
  const [key, ...value] = a.replace(/^--/, '').split('=');
  return [key, value.join('=')];
}));
const SECONDS = Number(opts.seconds || 60);
const TIMELINE_S = Number(opts.timeline || 20);

const { tree, reexecUnderDisplay } = require('../e2e/lib/procs');

// The inspector's client needs Node's WebSocket (behind a flag on Node 20).
if (typeof WebSocket !== 'function') process.env.NODE_OPTIONS = `${process.env.NODE_OPTIONS || ''} --experimental-websocket`.trim();
reexecUnderDisplay(__filename);
if ('as-listener' in opts) {
  delete process.env.LIBGL_ALWAYS_SOFTWARE;
  delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
}

const { launch, makeHome, removeHome, waitFor, sleep, freePort, ROOT } = require('../e2e/lib/app');
const { startRig, writePrefs } = require('../e2e/lib/rig');
const { openPage } = require('./inspector');

const ID = 3;
const TICK = 100;

function run(cmd, args, env) {
  return new Promise((resolve) => execFile(cmd, args, { env, timeout: 5000 }, (err, out) => resolve(err ? null : out)));
}

// CPU ticks of every thread of the tree, keyed "process role / thread name".
function threadTicks(root) {
  const out = {};
  for (const p of tree(root)) {
    const role = p.pid === root ? 'host' : p.comm;
    let tasks;
    try { tasks = fs.readdirSync(`/proc/${p.pid}/task`); } catch { continue; }
    for (const tid of tasks) {
      try {
        const stat = fs.readFileSync(`/proc/${p.pid}/task/${tid}/stat`, 'utf8');
        const close = stat.lastIndexOf(')');
        const comm = stat.slice(stat.indexOf('(') + 1, close);
        const f = stat.slice(close + 2).split(' ');
        const key = `${role} / ${comm}`;
        out[key] = (out[key] || 0) + Number(f[11]) + Number(f[12]);
      } catch { /* gone */ }
    }
  }
  return out;
}

// Where a timeline record's work comes from: the first script function it runs.
function sourceOf(record) {
  const stack = [record];
  while (stack.length) {
    const r = stack.shift();
    if (r.type === 'FunctionCall' && r.data && r.data.scriptName) {
      return `${path.basename(r.data.scriptName)}:${r.data.scriptLine}`;
    }
    if (r.stackTrace && r.stackTrace.callFrames && r.stackTrace.callFrames[0]) {
      const f = r.stackTrace.callFrames[0];
      return `${path.basename(f.url || '?')}:${f.lineNumber} ${f.functionName || ''}`.trim();
    }
    stack.push(...(r.children || []));
  }
  return '';
}

function printThreads(t0, t1, minutes) {
  console.log('\n| thread (process / thread) | CPU ms per minute |');
  console.log('|---|---|');
  const rows = Object.keys(t1).map((k) => [k, ((t1[k] - (t0[k] || 0)) / TICK) * 1000 / minutes]).filter(([, v]) => v > 0);
  for (const [k, v] of rows.sort((a, b) => b[1] - a[1])) console.log(`| ${k} | ${v.toFixed(0)} |`);
  console.log(`| all | ${rows.reduce((s, [, v]) => s + v, 0).toFixed(0)} |`);
}

async function bareThreads(rig) {
  const home = makeHome('bench-hidden-bare');
  const before = new Set(rig.tls.openStreams(rig.mountOf(ID)));
  const proc = spawn(path.join(ROOT, 'build', 'velmoran_bench_bare'), [`https://127.0.0.1:${rig.tls.port}${rig.mountOf(ID)}`, rig.ca.certFile],
    { env: { ...process.env, ...home }, stdio: 'ignore' });
  try {
    await waitFor(() => rig.tls.openStreams(rig.mountOf(ID)).some((r) => !before.has(r) && r.bytes > 200000),
      { timeout: 90000, what: 'the bare window playing' });
    proc.kill('SIGUSR1');
    await sleep(5000);
    const t0 = threadTicks(proc.pid);
    const w0 = Date.now();
    await sleep(SECONDS * 1000);
    console.log('\nthe bare WebKitGTK window, hidden and playing the same stream:');
    printThreads(t0, threadTicks(proc.pid), (Date.now() - w0) / 60000);
  } finally {
    const rest = tree(proc.pid).map((p) => p.pid);
    proc.kill('SIGTERM');
    await sleep(1000);
    for (const pid of rest) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    removeHome(home);
  }
}

(async () => {
  const tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'], { stdio: 'ignore' });
  const rig = await startRig();
  const home = makeHome('bench-hidden');
  writePrefs(home, { vm_station: String(ID) });
  const inspector = `127.0.0.1:${await freePort()}`;
  const env = { ...rig.env, WEBKIT_INSPECTOR_HTTP_SERVER: inspector };
  const before = new Set(rig.tls.openStreams(rig.mountOf(ID)));
  const app = await launch({ name: 'hidden', home, env, automation: false,
    command: opts.binary ? [path.resolve(opts.binary)] : null });
  let songs = null;
  try {
    let playing = false;
    const pressing = (async () => {
      while (!playing && app.proc.exitCode === null) {
        if (await run('playerctl', ['-p', 'velmoran', 'play'], app.env) !== null) return;
        await sleep(200);
      }
    })();
    await waitFor(() => rig.tls.openStreams(rig.mountOf(ID)).some((r) => !before.has(r) && r.bytes > 200000),
      { timeout: 90000, what: 'the stream playing' });
    playing = true;
    await pressing;
    await run('gdbus', ['call', '--session', '--dest', 'com.velmoran.radio', '--object-path', '/com/velmoran/radio',
      '--method', 'org.gtk.Actions.Activate', 'close-window', '[]', '{}'], app.env);
    songs = setInterval(() => rig.azura.nextSong(ID, { inSeconds: 2 }), 10000);
    await sleep(5000);

    // The threads first, with no inspector attached (it relays every record through the host).
    if (opts.eval) {
      const page = await openPage(inspector);
      console.log('eval:', JSON.stringify(await page.call('Runtime.evaluate', { expression: opts.eval, returnByValue: true })));
      page.close();
      await sleep(2000);
    }
    const t0 = threadTicks(app.proc.pid);
    const w0 = Date.now();
    await sleep(SECONDS * 1000);
    const t1 = threadTicks(app.proc.pid);
    const minutes = (Date.now() - w0) / 60000;

    // Then what the page does, from its timeline.
    const page = await openPage(inspector);
    const visibility = await page.call('Runtime.evaluate', { expression: 'document.visibilityState', returnByValue: true });
    const records = [];
    page.on('Timeline.eventRecorded', (p) => records.push(p.record));
    await page.call('Timeline.enable');
    await page.call('Timeline.start', { maxCallStackDepth: 5 });
    const r0 = Date.now();
    await sleep(TIMELINE_S * 1000);
    const recorded = (Date.now() - r0) / 60000;
    await page.call('Timeline.stop');
    await sleep(500);
    page.close();

    console.log(`\nhidden and playing (page ${visibility.result.value}), song change every 10 s; timeline over ${TIMELINE_S} s`);
    const kinds = {};
    // A rendering frame holds the work done in it: its children are counted instead.
    const flat = records.flatMap((r) => (r.type === 'RenderingFrame' && r.children && r.children.length ? r.children : [r]));
    for (const r of flat) {
      const key = `${r.type}${r.type === 'EventDispatch' && r.data ? ` ${r.data.type}` : ''} ${sourceOf(r)}`.trim();
      kinds[key] = (kinds[key] || 0) + 1;
    }
    console.log('| page work (timeline record, first script) | per minute |');
    console.log('|---|---|');
    for (const [key, n] of Object.entries(kinds).sort((x, y) => y[1] - x[1])) {
      console.log(`| ${key} | ${(n / recorded).toFixed(1)} |`);
    }
    console.log(`\nthreads over ${SECONDS} s before, no inspector attached:`);
    printThreads(t0, t1, minutes);
    if ('bare' in opts) await bareThreads(rig);
  } finally {
    clearInterval(songs);
    await app.stop();
    removeHome(home);
    await rig.stop();
    tray.kill();
  }
})().catch((e) => { console.error(e); process.exit(1); });
