'use strict';
// A desktop without a tray (stock GNOME without an AppIndicator extension): the main window acts
// as any window there. Minimise keeps it in the taskbar, playing; close quits. A tray appearing
// later brings the tray behaviour back, and a tray going away gives a hidden window back to the
// taskbar.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const { launch, waitFor, sleep } = require('./lib/app');

let wm;

before(async () => {
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await sleep(500);
});

after(() => { if (wm) wm.kill(); });

const xprop = (id, prop) => execFileSync('xprop', ['-id', id, prop], { encoding: 'utf8' });

// The main window, mapped or not: the program's window titled "VELMORAN Radio" with a taskbar
// role (the mini window is a utility window).
function mainWindow(pid) {
  let ids = [];
  try { ids = execFileSync('xdotool', ['search', '--pid', String(pid), '--name', '^VELMORAN Radio$'], { encoding: 'utf8' }).split('\n').filter(Boolean); } catch { /* none */ }
  return ids.find((id) => /_NET_WM_WINDOW_TYPE_NORMAL/.test(xprop(id, '_NET_WM_WINDOW_TYPE'))) || null;
}

// "normal", "iconic" (minimised) or "withdrawn" (hidden), and whether it has a taskbar entry.
function windowState(id) {
  const wmState = xprop(id, 'WM_STATE');
  const state = /window state: Normal/.test(wmState) ? 'normal' : /window state: Iconic/.test(wmState) ? 'iconic' : 'withdrawn';
  const netState = xprop(id, '_NET_WM_STATE');
  return { state, taskbar: !/SKIP_TASKBAR/.test(netState) };
}

async function ticksWithin2s(app) {
  return app.driver.evalAsync(`
    let n = 0; const t = setInterval(() => n++, 100);
    await new Promise((r) => setTimeout(r, 2000)); clearInterval(t); return n;`);
}

function startTrayer() {
  return spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'], { stdio: 'ignore' });
}

test('without a tray, minimise keeps the window in the taskbar and the page running; close quits', async () => {
  const app = await launch({ name: 'no-tray' });
  try {
    const id = await waitFor(() => mainWindow(app.proc.pid), { what: 'main window' });
    await sleep(1000);  // the tray had its chance: no watcher on the bus, no XEmbed tray on the screen
    assert.doesNotMatch(app.log(), /\[tray\] icon shown/);

    execFileSync('xdotool', ['windowminimize', id]);
    await waitFor(() => windowState(id).state === 'iconic', { what: 'main window minimised' });
    await sleep(500);
    assert.deepEqual(windowState(id), { state: 'iconic', taskbar: true }, 'minimised, not hidden: still in the taskbar');
    assert.ok(await ticksWithin2s(app) >= 12, 'the page keeps running while minimised');

    // A second launch brings it back.
    spawn(app.proc.spawnfile, [], { env: app.env, stdio: 'ignore' });
    await waitFor(() => windowState(id).state === 'normal', { what: 'main window back' });

    // The close button quits: nothing is left playing without a way back.
    execFileSync('wmctrl', ['-i', '-c', id]);
    const end = await Promise.race([app.exited, sleep(10000).then(() => null)]);
    assert.deepEqual(end, { code: 0, signal: null });
    assert.match(app.log(), /\[tray\] no tray: closing the window quits/);
  } finally {
    await app.stop();
  }
});

test('a tray that comes later takes the window again; when it goes, the hidden window returns to the taskbar', async () => {
  const app = await launch({ name: 'late-tray' });
  let trayer;
  try {
    const id = await waitFor(() => mainWindow(app.proc.pid), { what: 'main window' });
    trayer = startTrayer();
    await waitFor(() => app.log().includes('[tray] icon shown'), { what: 'the icon in the late tray' });

    // With the tray: close hides the window into it, out of the taskbar, and the program plays on.
    execFileSync('wmctrl', ['-i', '-c', id]);
    await waitFor(() => windowState(id).state === 'withdrawn', { what: 'main window hidden' });
    assert.equal(app.proc.exitCode, null, 'still running');

    // The tray goes away for good: after a grace for panel restarts, the window is back in the
    // taskbar, minimised, without taking the focus.
    trayer.kill('SIGKILL');
    await waitFor(() => app.log().includes('[tray] no tray to show the icon'), { what: 'the tray noticed gone' });
    await sleep(1500);
    assert.equal(windowState(id).state, 'withdrawn', 'not at once: the panel may come back');
    await waitFor(() => windowState(id).state === 'iconic', { timeout: 10000, what: 'main window back, minimised' });
    assert.deepEqual(windowState(id), { state: 'iconic', taskbar: true });
    assert.equal(await app.driver.exec('return 6 * 7'), 42);
  } finally {
    if (trayer) trayer.kill();
    await app.stop();
  }
});
