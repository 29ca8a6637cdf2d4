'use strict';
// The tray trusts only what the StatusNotifierWatcher lists. A stand-in watcher (e2e/lib/
// fake_desktop.py) takes the item and drops it again, as GNOME's AppIndicator extension does when
// its proxy of the item fails: the program must notice, act as without a tray (close quits), and
// register again; a watcher that keeps the item, or a new one, gives the tray back.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const { launch, waitFor, sleep } = require('./lib/app');
const { startFakeDesktop } = require('./lib/fake_desktop');

const WATCHER = 'org.kde.StatusNotifierWatcher';
const SHOWN = '[tray] icon shown';
const DROPPED = '[tray] the panel dropped the icon: registering it again';

let wm;
before(async () => {
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await sleep(500);
});
after(() => { if (wm) wm.kill(); });

const count = (text, line) => text.split('\n').filter((l) => l.includes(line)).length;

function mainWindow(pid) {
  let ids = [];
  try { ids = execFileSync('xdotool', ['search', '--pid', String(pid), '--name', '^VELMORAN Radio$'], { encoding: 'utf8' }).split('\n').filter(Boolean); } catch { /* none */ }
  return ids.find((id) => /_NET_WM_WINDOW_TYPE_NORMAL/.test(execFileSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' }))) || null;
}
const mapped = (id) => /window state: Normal/.test(execFileSync('xprop', ['-id', id, 'WM_STATE'], { encoding: 'utf8' }));

test('a watcher that drops the item: the program notices, registers again, and close quits meanwhile', async () => {
  // Drops the first registration after 0.5 s and never lists a later one.
  const watcher = await startFakeDesktop([WATCHER], { ...process.env, FAKE_WATCHER_DROP: 'all' });
  const app = await launch({ name: 'watcher-drop', automation: false, waitLoaded: false });
  try {
    await waitFor(() => app.log().includes(DROPPED), { timeout: 45000, what: 'the drop noticed' });
    assert.equal(count(app.log(), SHOWN), 1, 'shown while listed');
    assert.equal(count(app.log(), '[tray] no tray to show the icon'), 0, 'one line for the change');
    await waitFor(() => watcher.of('RegisterStatusNotifierItem').length >= 2, { what: 'a new registration' });
    assert.equal(count(app.log(), SHOWN), 1, 'a registration that is not listed is not shown');

    const id = await waitFor(() => mainWindow(app.proc.pid), { what: 'main window' });
    execFileSync('wmctrl', ['-i', '-c', id]);
    const end = await Promise.race([app.exited, sleep(10000).then(() => null)]);
    assert.deepEqual(end, { code: 0, signal: null }, 'closing the window quits: no icon to come back by');
    assert.match(app.log(), /\[tray\] no tray: closing the window quits/);
  } finally {
    await app.stop();
    await watcher.stop();
  }
});

test('a watcher that lists the item again after a drop, and a new watcher after the old one left', async () => {
  let watcher = await startFakeDesktop([WATCHER], { ...process.env, FAKE_WATCHER_DROP: 'first' });
  const app = await launch({ name: 'watcher-relist', automation: false, waitLoaded: false });
  try {
    await waitFor(() => count(app.log(), SHOWN) === 2, { timeout: 45000, what: 'shown, dropped, shown again' });
    assert.equal(count(app.log(), DROPPED), 1);
    assert.deepEqual(watcher.of('RegisterStatusNotifierItem').map((c) => c.n), [1, 2]);

    // With the icon listed, close hides the window into the tray.
    const id = await waitFor(() => mainWindow(app.proc.pid), { what: 'main window' });
    execFileSync('wmctrl', ['-i', '-c', id]);
    await waitFor(() => !mapped(id), { what: 'main window hidden' });
    assert.equal(app.proc.exitCode, null, 'still running');

    // The watcher leaves: no tray. A new one comes: registered and shown again.
    await watcher.stop();
    await waitFor(() => app.log().includes('[tray] no tray to show the icon'), { what: 'the watcher gone noticed' });
    watcher = await startFakeDesktop([WATCHER]);
    await waitFor(() => count(app.log(), SHOWN) === 3, { what: 'shown by the new watcher' });
    assert.equal(watcher.of('RegisterStatusNotifierItem').length, 1);
  } finally {
    await app.stop();
    await watcher.stop();
  }
});
