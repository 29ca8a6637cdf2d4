'use strict';
// The tray icon in an XEmbed tray (trayer), the mini window under it, the tray menu, and the one
// MPRIS player on the bus while the page plays its start jingle.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, waitFor, sleep, ARTIFACTS } = require('./lib/app');
const { contrast } = require('./lib/pixels');

const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

function geometry(win) {
  const out = xdo('getwindowgeometry', '--shell', win);
  const g = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
  return { x: +g.X, y: +g.Y, w: +g.WIDTH, h: +g.HEIGHT };
}

function visibleWindows(pid) {
  try { return xdo('search', '--onlyvisible', '--pid', pid).split('\n').filter(Boolean); } catch { return []; }
}

// The mini window: the program's visible window of 340 x 124.
function miniWindow(pid) {
  for (const w of visibleWindows(pid)) {
    try {
      const g = geometry(w);
      if (g.w === 340 && g.h === 124) return { id: w, ...g };
    } catch { /* window went away */ }
  }
  return null;
}

// trayer, with its window on screen. A trayer that could not connect to the display at all is
// started once more: the test is about the icon, not about the X server's connection.
async function startTrayer(tint = null, retry = true) {
  try {
    return await startTrayerOnce(tint);
  } catch (e) {
    if (!retry || !/cannot open display/.test(e.message)) throw e;
    process.stderr.write(`# ${e.message.split('\n')[0]}: starting trayer again\n`);
    return startTrayer(tint, false);
  }
}

async function startTrayerOnce(tint) {
  const colours = tint ? ['--transparent', 'true', '--alpha', '0', '--tint', tint] : ['--transparent', 'false'];
  const trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24',
    '--SetDockType', 'true', ...colours], { stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  trayer.stderr.on('data', (d) => { said += d; });
  const win = await waitFor(() => {
    if (trayer.exitCode !== null || trayer.signalCode !== null) throw new Error(`trayer ended (${trayer.exitCode ?? trayer.signalCode}): ${said}`);
    try { return xdo('search', '--onlyvisible', '--class', 'trayer').split('\n')[0]; } catch { return null; }
  }, { what: 'trayer window' }).catch((e) => {
    let windows = '';
    try { windows = xdo('search', '--class', 'trayer'); } catch { /* none */ }
    let wm = '';
    try { wm = execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }); } catch { /* none */ }
    trayer.kill('SIGKILL');
    throw new Error(`${e.message}; trayer says "${said.trim()}", its windows (mapped or not): [${windows}], root: ${wm.trim()}`);
  });
  return { proc: trayer, win, stop: () => new Promise((r) => { trayer.once('exit', r); trayer.kill('SIGTERM'); }) };
}

test('the XEmbed icon opens the mini window under it; a second click closes it', async (t) => {
  try { execFileSync('which', ['trayer']); } catch { t.skip('trayer missing'); return; }
  const trayer = await startTrayer();
  const app = await launch({ name: 'tray' });
  try {
    // The icon is embedded into the tray, which grows to hold it.
    const tray = await waitFor(() => { const g = geometry(trayer.win); return g.w >= 16 ? g : null; }, { what: 'icon in the tray' });
    const cx = tray.x + Math.floor(tray.w / 2);
    const cy = tray.y + Math.floor(tray.h / 2);
    xdo('mousemove', cx, cy);
    xdo('click', '1');
    const mini = await waitFor(() => miniWindow(app.proc.pid), { what: 'mini window shown' });
    // Centred under the icon (kept inside the screen) and 6 pixels below the tray's icon.
    const screenW = +xdo('getdisplaygeometry').split(' ')[0];
    const expectX = Math.max(6, Math.min(Math.round(cx - 170), screenW - 340 - 6));
    assert.ok(Math.abs(mini.x - expectX) <= tray.w, `x ${mini.x} near ${expectX}`);
    assert.ok(mini.y >= tray.y + tray.h && mini.y <= tray.y + tray.h + 12, `y ${mini.y} under the tray ending at ${tray.y + tray.h}`);

    // A second click on the icon closes it, and it stays closed.
    xdo('click', '1');
    await waitFor(() => !miniWindow(app.proc.pid), { what: 'mini window closed' });
    await sleep(500);
    assert.equal(miniWindow(app.proc.pid), null);

    // Opening it again after the guard works, and its open button brings the main window back.
    xdo('click', '1');
    const again = await waitFor(() => miniWindow(app.proc.pid), { what: 'mini window shown again' });
    xdo('mousemove', again.x + 340 - 14 - 11, again.y + 14 + 11);
    xdo('click', '1');
    await waitFor(() => app.log().includes('[tray] open window'), { what: 'open window logged' });
    await waitFor(() => !miniWindow(app.proc.pid), { what: 'mini window closed by the open button' });
  } finally {
    await app.stop();
    await trayer.stop();
  }
});

test('the XEmbed icon stands out on a light and on a dark tray', async (t) => {
  try { execFileSync('which', ['trayer']); } catch { t.skip('trayer missing'); return; }
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  for (const [theme, tint, file] of [['Adwaita', '0xf6f5f4', 'tray-xembed-light.png'], ['Adwaita:dark', '0x303030', 'tray-xembed-dark.png']]) {
    const trayer = await startTrayer(tint);
    const app = await launch({ name: 'tray-theme', automation: false, env: { GTK_THEME: theme } });
    try {
      await waitFor(() => app.log().includes('[tray] icon shown'), { what: 'icon in the tray' });
      await sleep(1000);  // drawn
      const tray = geometry(trayer.win);
      const png = path.join(ARTIFACTS, file);
      execFileSync('import', ['-window', 'root', '-crop', `${tray.w + 40}x${tray.h}+${tray.x - 40}+${tray.y}`, '+repage', png]);
      // Against the tray's own colour (beside it lies the root window).
      const rgb = [2, 4, 6].map((i) => parseInt(tint.slice(i, i + 2), 16));
      const glyph = contrast(png, { x: 40, y: 0, w: tray.w, h: tray.h }, 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]);
      assert.ok(glyph > 120, `${theme}: glyph contrast ${glyph.toFixed(0)} against the tray`);
    } finally {
      await app.stop();
      await trayer.stop();
    }
  }
});

test('the tray menu sends media actions to the main page', async (t) => {
  try { execFileSync('which', ['trayer']); } catch { t.skip('trayer missing'); return; }
  const trayer = await startTrayer();
  const app = await launch({ name: 'traymenu' });
  try {
    await app.driver.exec(`window.__trayActions = [];
      window.__VELMORAN__.event.listen('media-action', (e) => window.__trayActions.push(e.payload));`);
    const tray = await waitFor(() => { const g = geometry(trayer.win); return g.w >= 16 ? g : null; }, { what: 'icon in the tray' });
    xdo('mousemove', tray.x + Math.floor(tray.w / 2), tray.y + Math.floor(tray.h / 2));
    // Secondary click opens the menu; the third item is "Nächster Sender" (after the mini player's
    // and "Play / Pause").
    xdo('click', '3');
    await sleep(300);
    xdo('key', 'Down', 'Down', 'Down', 'Return');
    const got = await waitFor(async () => {
      const a = await app.driver.exec('return window.__trayActions');
      return a && a.length ? a : null;
    }, { what: 'media-action from the menu' });
    assert.deepEqual(got, ['next']);
    assert.equal(miniWindow(app.proc.pid), null, 'the secondary click does not open the mini window');
  } finally {
    await app.stop();
    await trayer.stop();
  }
});

test('while the page plays, playerctl lists exactly one player: the program', async (t) => {
  try { execFileSync('which', ['playerctl']); } catch { t.skip('playerctl missing'); return; }
  const app = await launch({ name: 'oneplayer' });
  try {
    // The start jingle plays in the main page's web view.
    await waitFor(() => app.driver.exec(
      "return typeof appJingle !== 'undefined' && appJingle && (appJingle.currentTime > 0.5 || appJingle.ended)"),
    { what: 'start jingle playing' });
    const players = execFileSync('playerctl', ['--list-all'], { encoding: 'utf8' }).trim().split('\n');
    assert.equal(players.length, 1, players.join(', '));
    assert.doesNotMatch(players[0], /Sandboxed|webkit/);
  } finally {
    await app.stop();
  }
});
