'use strict';
// Built-in media playing in the real web view, website data surviving a restart, and one instance
// per user also without a session bus.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const { launch, makeHome, removeHome, waitFor, sleep, windowsOf } = require('./lib/app');

test('built-in media play in the web view: the jingle at start and an AM clip', async () => {
  const app = await launch({ name: 'media' });
  try {
    // The jingle is played once at start, from a blob: URL of the built-in file.
    const started = await waitFor(() => app.driver.exec(
      "return appJingle && appJingle.src.startsWith('blob:') && (appJingle.currentTime > 0.2 || appJingle.ended) && { error: appJingle.error }"),
    { what: 'start jingle playing' });
    assert.equal(started.error, null);
    // The same way, played here where the test can watch the element.
    const jingle = await app.driver.evalAsync(`
      const url = await builtinMediaUrl('sounds/velmoran/jingle1.mp3');
      const a = new Audio(url);
      await a.play();
      await new Promise((r) => setTimeout(r, 800));
      const out = { t: a.currentTime, error: a.error && a.error.code, duration: a.duration };
      a.pause(); URL.revokeObjectURL(url);
      return out;`);
    assert.equal(jingle.error, null);
    assert.ok(jingle.t > 0.2 && jingle.duration > 2, JSON.stringify(jingle));

    const clip = await app.driver.evalAsync(`
      const clip = AM_CLIPS && Object.values(AM_CLIPS)[0];
      const code = Array.isArray(clip) ? clip[0].code : null;
      const folder = Object.keys(AM_CLIPS)[0];
      const res = await fetch('am/' + folder + '/' + code + '.mp4');
      const url = URL.createObjectURL(await res.blob());
      const v = document.createElement('video');
      v.muted = true;
      v.src = url;
      document.body.appendChild(v);
      await v.play();
      const t0 = v.currentTime;
      await new Promise((r) => setTimeout(r, 1500));
      const out = { code, type: res.headers.get('content-type'), advanced: v.currentTime > t0, w: v.videoWidth, error: v.error && v.error.code };
      v.pause(); v.remove(); URL.revokeObjectURL(url);
      return out;`);
    assert.equal(clip.type, 'video/mp4');
    assert.equal(clip.error, null);
    assert.ok(clip.w > 0, 'video frames decoded');
    assert.ok(clip.advanced, 'playback advanced');
  } finally {
    await app.stop();
  }
});

test('localStorage and IndexedDB survive a restart', async () => {
  const home = makeHome('persist');
  let app = await launch({ name: 'persist', home });
  try {
    await app.driver.evalAsync(`
      localStorage.setItem('e2e-probe', 'kept');
      await new Promise((resolve, reject) => {
        const open = indexedDB.open('e2e-probe', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('s');
        open.onsuccess = () => { const tx = open.result.transaction('s', 'readwrite'); tx.objectStore('s').put('idb-kept', 'k'); tx.oncomplete = () => { open.result.close(); resolve(); }; tx.onerror = reject; };
        open.onerror = reject;
      });`);
  } finally {
    await app.stop();
  }
  app = await launch({ name: 'persist', home });
  try {
    const r = await app.driver.evalAsync(`
      const ls = localStorage.getItem('e2e-probe');
      const idb = await new Promise((resolve, reject) => {
        const open = indexedDB.open('e2e-probe', 1);
        open.onsuccess = () => { const g = open.result.transaction('s').objectStore('s').get('k'); g.onsuccess = () => resolve(g.result); g.onerror = reject; };
        open.onerror = reject;
      });
      return { ls, idb };`);
    assert.deepEqual(r, { ls: 'kept', idb: 'idb-kept' });
  } finally {
    await app.stop();
    removeHome(home);
  }
});

test('without a session bus, four simultaneous launches leave exactly one process', async () => {
  const home = makeHome('nobus');
  const env = { ...process.env, ...home, DBUS_SESSION_BUS_ADDRESS: 'disabled:' };
  const binary = require('./lib/app').BINARY;
  const procs = [1, 2, 3, 4].map(() => spawn(binary, [], { env, stdio: 'ignore' }));
  const exits = procs.map((p) => new Promise((r) => p.on('exit', (code) => r(code))));
  try {
    // Three hand over and end with 0; one keeps running.
    const ended = await Promise.race([
      Promise.all(exits.map((e, i) => e.then((code) => ({ i, code })))),
      sleep(15000).then(() => null),
    ]);
    assert.equal(ended, null, 'the primary keeps running');
    const alive = procs.filter((p) => p.exitCode === null && p.signalCode === null);
    assert.equal(alive.length, 1);
    const codes = procs.filter((p) => p.exitCode !== null).map((p) => p.exitCode);
    assert.deepEqual(codes, [0, 0, 0]);
    const running = execFileSync('pgrep', ['-f', '-x', binary], { encoding: 'utf8' }).trim().split('\n');
    assert.equal(running.length, 1);
  } finally {
    for (const p of procs) if (p.exitCode === null) p.kill('SIGTERM');
    await Promise.all(exits);
    removeHome(home);
  }
});

// The largest visible window of the program: the main window, not the tray icon.
function mainWindowOf(pid) {
  const size = (id) => { try { const g = execFileSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' }).match(/(\d+)x(\d+)/); return g ? Number(g[1]) * Number(g[2]) : 0; } catch { return 0; } };
  return windowsOf(pid).sort((a, b) => size(b) - size(a))[0];
}

test('every second launch brings the hidden window back, four times in a row', async () => {
  // A window manager, so that the close request hides the window as on a desktop.
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  // And a tray: without one, closing the window quits the program instead of hiding it.
  const tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'], { stdio: 'ignore' });
  await sleep(500);
  const app = await launch({ name: 'reopen', automation: false });
  try {
    // The tray icon is a visible window of the program too: count from what is shown with the window up.
    await waitFor(() => windowsOf(app.proc.pid).length >= 1, { what: 'main window shown' });
    await sleep(2000);
    const shown = windowsOf(app.proc.pid).length;
    for (let round = 1; round <= 4; round++) {
      const id = await waitFor(() => mainWindowOf(app.proc.pid), { what: `main window (round ${round})` });
      execFileSync('wmctrl', ['-i', '-c', id]);
      await waitFor(() => windowsOf(app.proc.pid).length === shown - 1, { what: `main window hidden (round ${round})` });
      // A launch that does not end within 20 s has become a second running copy.
      const code = await new Promise((resolve) => {
        const second = spawn(app.proc.spawnfile, [], { env: app.env, stdio: 'ignore' });
        const timer = setTimeout(() => { second.kill(); resolve('still running after 20 s'); }, 20000);
        second.on('exit', (c) => { clearTimeout(timer); resolve(c); });
      });
      assert.equal(code, 0);
      // The launch has ended: its activation must have reached the running copy.
      await waitFor(() => windowsOf(app.proc.pid).length === shown, { timeout: 5000, what: `main window back (round ${round})` });
    }
  } finally {
    await app.stop();
    tray.kill();
    wm.kill();
  }
});
