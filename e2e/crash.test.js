'use strict';
// WebKit's web processes dying under the program (a renderer crash, the OOM killer): the pages come
// back by themselves, the radio plays on, and a crash loop ends in a reload button.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, makeHome, removeHome, waitFor, programWindows, ARTIFACTS } = require('./lib/app');
const { startRig, writePrefs } = require('./lib/rig');

let rig;
before(async () => { rig = await startRig(); });
after(async () => { if (rig) await rig.stop(); });

const playerctl = (...args) => {
  try { return execFileSync('playerctl', ['--player=velmoran', ...args], { encoding: 'utf8' }).trim(); } catch { return ''; }
};

// The WebKitWebProcess descendants of the program, oldest first.
function webProcesses(rootPid) {
  const rows = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm='], { encoding: 'utf8' }).trim().split('\n')
    .map((l) => l.trim().split(/\s+/)).map(([pid, ppid, comm]) => ({ pid: Number(pid), ppid: Number(ppid), comm }));
  const mine = new Set([rootPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const r of rows) if (mine.has(r.ppid) && !mine.has(r.pid)) { mine.add(r.pid); grew = true; }
  }
  return rows.filter((r) => mine.has(r.pid) && r.comm.startsWith('WebKitWebProc')).map((r) => r.pid).sort((a, b) => a - b);
}

// Reads from the main page; null while it is gone or loading again. WebDriver ends its session
// when the page's process dies: a new one attaches to the main view again.
async function mainPage(d, script) {
  try {
    return await d.exec(script);
  } catch (e) {
    if (/invalid session id/.test(String(e && e.message))) await d.start().catch(() => {});
    return null;
  }
}

// Kills the main page's web process: the one whose death takes the main page's marker with it.
async function killMainWebProcess(app) {
  const d = app.driver;
  await d.exec('window.__e2eMarker = true');
  for (const pid of webProcesses(app.proc.pid)) {
    process.kill(pid, 'SIGKILL');
    const gone = await waitFor(async () => (await mainPage(d, 'return window.__e2eMarker === true')) !== true || null,
      { timeout: 3000, what: 'main page gone' }).catch(() => false);
    if (gone) return pid;
  }
  throw new Error('no web process of the main page found');
}

const PAGE = `return {
  ready: !!(window.hub && window.tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none',
  playing: !!(window.radioPlayer && radioPlayer.isPlaying), time: window.radioPlayer ? radioPlayer.audio.currentTime : 0,
  paused: window.radioPlayer ? radioPlayer.audio.paused : true, station: window.radioPlayer ? radioPlayer.currentStationId : null,
  recovery: window.VELMORAN_RECOVERY || null }`;

async function startedApp(name) {
  const home = makeHome(name);
  writePrefs(home, { vm_station: '3' });
  const app = await launch({ name, home, env: rig.env });
  const stop = app.stop;
  app.stop = async () => { await stop(); removeHome(home.HOME); };
  await waitFor(async () => (await mainPage(app.driver, PAGE) || {}).ready, { timeout: 45000, what: 'the boot to end' });
  return app;
}

// The element's clock moves by at least a second.
async function clockMoving(d, what, timeout) {
  const first = await waitFor(async () => { const p = await mainPage(d, PAGE); return p && p.playing && !p.paused && p; }, { timeout, what });
  return waitFor(async () => { const p = await mainPage(d, PAGE); return p && p.time >= first.time + 1 && p; }, { timeout: 10000, what: `${what}: clock moving` });
}

test('a killed web process while playing: the page comes back on the stored station and plays on; the mini page comes back', async () => {
  const app = await startedApp('crash-main');
  const d = app.driver;
  try {
    await d.click(await d.find('#play-pause-btn'));
    const before = await clockMoving(d, 'playing', 20000);
    assert.equal(before.station, 3);
    await waitFor(() => playerctl('status') === 'Playing', { what: 'MPRIS Playing' });
    assert.deepEqual(before.recovery, { reloaded: false, resumePlayback: false });

    const original = webProcesses(app.proc.pid);
    const t0 = Date.now();
    await killMainWebProcess(app);
    const after1 = await clockMoving(d, 'the page back and playing', 20000);
    const seconds = (Date.now() - t0) / 1000;
    console.log(`# main page back and playing ${seconds.toFixed(1)} s after the kill`);
    assert.equal(after1.station, 3, 'the stored station');
    assert.deepEqual(after1.recovery, { reloaded: true, resumePlayback: true });
    await waitFor(() => playerctl('status') === 'Playing', { what: 'MPRIS Playing after the reload' });
    assert.match(app.log(), /\[shell\] web process of the main window crashed; loading the page again/);

    assert.match(app.log(), /\[shell\] the main window's page is back/);

    // The mini page: it shares the main page's process (then it came back with it) or has its own.
    if (!/web process of the mini window crashed/.test(app.log())) {
      for (const pid of original) if (webProcesses(app.proc.pid).includes(pid)) process.kill(pid, 'SIGKILL');
    }
    await waitFor(() => /\[shell\] the mini window's page is back/.test(app.log()), { what: 'the mini page back' });
    assert.match(app.log(), /\[shell\] web process of the mini window crashed; loading the page again/);
    await clockMoving(d, 'still playing', 20000);
  } finally {
    await app.stop();
  }
});

test('a web process that stops answering is ended after 30 s: the page comes back on the stored station and plays on', async () => {
  const app = await startedApp('crash-hung');
  const d = app.driver;
  const stopped = [];
  try {
    await d.click(await d.find('#play-pause-btn'));
    await clockMoving(d, 'playing', 20000);
    await d.exec('window.__e2eMarker = true');
    // Stopped, as a deadlocked process stands; WebKit checks its answer to the listener's input.
    for (const pid of webProcesses(app.proc.pid)) { process.kill(pid, 'SIGSTOP'); stopped.push(pid); }
    const [win] = programWindows(app.proc.pid);
    const geometry = execFileSync('xdotool', ['getwindowgeometry', win], { encoding: 'utf8' });
    const [, x, y] = geometry.match(/Position: (\d+),(\d+)/).map(Number);
    await waitFor(() => {
      execFileSync('xdotool', ['mousemove', String(x + 20), String(y + 60), 'click', '1', 'key', 'shift']);
      return /\[shell\] web process of the main window does not answer/.test(app.log());
    }, { interval: 1000, what: 'the silence seen' });
    const t0 = Date.now();
    // The mini page shares the process: its view may be the one to tell first.
    await waitFor(() => /\[shell\] web process of the (main|mini) window has not answered for 30 s; ending it/.test(app.log()),
      { timeout: 45000, what: 'the process ended' });
    assert.ok(Date.now() - t0 > 25000, 'not before its time');
    assert.match(app.log(), /\[shell\] web process of the main window did not answer; loading the page again/);
    const back = await clockMoving(d, 'the page back and playing', 30000);
    assert.equal(back.station, 3);
    assert.deepEqual(back.recovery, { reloaded: true, resumePlayback: true });
    assert.notEqual(await mainPage(d, 'return window.__e2eMarker === true'), true, 'a new page');
    await waitFor(() => playerctl('status') === 'Playing', { what: 'MPRIS Playing' });
  } finally {
    for (const pid of stopped) { try { process.kill(pid, 'SIGCONT'); } catch { /* ended */ } }
    await app.stop();
  }
});

test('a web process that keeps crashing: a reload button instead of a loop, honest media controls, the button brings the radio back', async () => {
  const app = await startedApp('crash-loop');
  const d = app.driver;
  try {
    await d.click(await d.find('#play-pause-btn'));
    await clockMoving(d, 'playing', 20000);
    await waitFor(() => playerctl('status') === 'Playing', { what: 'MPRIS Playing' });

    // Three crashes in quick succession: each kill waits only for the main window's page to be
    // loading again (committed), not for its boot.
    const count = (re) => (app.log().match(re) || []).length;
    for (let i = 1; i <= 3; i++) {
      await waitFor(() => count(/\[shell\] the main window's page is back/g) >= i - 1, { what: `the page loading again (${i})` });
      const pids = webProcesses(app.proc.pid);
      for (const pid of pids) process.kill(pid, 'SIGKILL');
      await waitFor(() => count(/\[shell\] web process of the main window crashed/g) >= i, { what: `crash ${i} seen` });
    }
    await waitFor(() => /\[shell\] web process of the main window crashed again; showing the reload button/.test(app.log()),
      { what: 'the reload button logged' });
    const shown = await waitFor(() => mainPage(d, `const b = document.getElementById('crash-reload');
      return b && { label: b.textContent, focused: document.activeElement === b, radio: !!window.radioPlayer }`), { what: 'the reload page' });
    assert.deepEqual(shown, { label: 'Neu laden', focused: true, radio: false });
    // (WebDriver takes no screenshot of a page the program loaded itself: the screen's own picture)
    execFileSync('import', ['-window', 'root', path.join(ARTIFACTS, 'crash-loop.png')]);
    assert.equal(playerctl('status'), 'Stopped', 'the system does not say Playing while nothing plays');

    await d.click(await d.find('#crash-reload'));
    const back = await clockMoving(d, 'the page back after the button', 45000);
    assert.equal(back.station, 3);
    await waitFor(() => playerctl('status') === 'Playing', { what: 'MPRIS Playing after the button' });
  } finally {
    fs.writeFileSync(path.join(ARTIFACTS, 'crash-loop.log'), app.log());
    await app.stop();
  }
});
