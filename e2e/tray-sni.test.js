'use strict';
// The tray icon as a StatusNotifierItem in a real desktop panel: xfce4-panel with its status tray
// under the xfwm4 window manager, on a session bus of this file's own. Clicks are real X clicks on
// the panel's icon; the panel calls the item's Activate and shows the exported menu itself.
//
// Also: the panel going away and coming back, and a desktop without any tray host.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor, sleep, ARTIFACTS } = require('./lib/app');
const { startRig, writePrefs } = require('./lib/rig');
const { meanLuminance, contrast } = require('./lib/pixels');
const { missingForPanel, stopProc, startBus, nameOwned: nameOwnedIn, startXfconfd, startPanel: startPanelIn,
  registeredItems: registeredItemsOf } = require('./lib/desktop');

const MINI_W = 340;
const MINI_H = 124;
const MARGIN = 6;
const missing = missingForPanel().concat(['xfwm4', 'wmctrl', 'xprop', 'import']
  .filter((cmd) => { try { execFileSync('which', [cmd], { stdio: 'ignore' }); return false; } catch { return true; } }));

// ---- the desktop: session bus, settings daemon, window manager, panel -------------------------

let bus = null;       // { proc, address }
let desk = null;      // the desktop's home folders
let xfconfd = null;
let wm = null;
let deskEnv = null;   // environment of the desktop's processes and of the program

function run(cmd, args, opts = {}) {
  return execFileSync(cmd, args.map(String), { encoding: 'utf8', env: deskEnv || process.env, ...opts }).trim();
}
const xdo = (...args) => run('xdotool', args);

const itemName = (app) => `org.kde.StatusNotifierItem-${app.proc.pid}-1`;

function tooltip(app) {
  return run('gdbus', ['call', '--session', '--dest', itemName(app), '--object-path', '/StatusNotifierItem',
    '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'ToolTip']);
}

const registeredItems = () => registeredItemsOf(deskEnv);
// The watcher lists the item by the program's connection (it registers by its object path).
function listed(app) {
  let owner = null;
  try {
    owner = (run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.GetNameOwner', itemName(app)]).match(/'([^']+)'/) || [])[1];
  } catch { /* not on the bus yet */ }
  const items = registeredItems();
  return items.includes(itemName(app)) || (!!owner && items.includes(owner));
}
const startPanel = (env = {}) => startPanelIn({ ...deskEnv, ...env });

function geometry(win) {
  const g = Object.fromEntries(xdo('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
  return { x: +g.X, y: +g.Y, w: +g.WIDTH, h: +g.HEIGHT };
}

function search(...args) {
  try { return xdo('search', '--onlyvisible', ...args).split('\n').filter(Boolean); } catch { return []; }
}

// The status tray inside the panel: the visible plugin window at the top edge.
function trayArea() {
  for (const w of search('--class', 'wrapper-2.0')) {
    try {
      const g = geometry(w);
      if (g.y < 4 && g.h >= 16 && g.w >= 16) return { id: w, ...g };
    } catch { /* window went away */ }
  }
  return null;
}

// Our icon as the only item of the tray: one square cell, and no XEmbed icon of ours on screen.
function oneIcon(app) {
  const t = trayArea();
  if (!t || t.w > 1.5 * t.h) return null;
  if (!listed(app)) return null;
  if (search('--classname', '^velmoran$').length) return null;  // the XEmbed icon's window
  return t;
}

function windowsOfApp(app) {
  const out = [];
  for (const w of search('--pid', app.proc.pid)) {
    try { out.push({ id: w, ...geometry(w) }); } catch { /* window went away */ }
  }
  return out;
}
const miniWindow = (app) => windowsOfApp(app).find((g) => g.w === MINI_W && g.h === MINI_H) || null;
const mainWindow = (app) => windowsOfApp(app).find((g) => !(g.w === MINI_W && g.h === MINI_H)) || null;
const activeWindow = () => { try { return xdo('getactivewindow'); } catch { return ''; } };

function popupMenu() {
  for (const w of search('--class', 'wrapper-2.0')) {
    try {
      if (run('xprop', ['-id', w, '_NET_WM_WINDOW_TYPE']).includes('POPUP_MENU')) return { id: w, ...geometry(w) };
    } catch { /* window went away */ }
  }
  return null;
}

function clickAt(x, y, button = 1) {
  xdo('mousemove', x, y);
  xdo('click', button);
}

function centre(g) { return { x: g.x + Math.floor(g.w / 2), y: g.y + Math.floor(g.h / 2) }; }

function shot(file, args) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  run('import', [...args, path.join(ARTIFACTS, file)]);
  return path.join(ARTIFACTS, file);
}

// The raw pixels of the mini window's text lines (station, title, artist) in a screenshot.
function textPixels(file) {
  return execFileSync('convert', [file, '-crop', '180x46+122+14', '+repage', 'rgb:-']);
}

// Opens the tray menu with a secondary click and picks the item `downs` steps from the top
// (separators are skipped): 1 "Mini-Player öffnen", 2 "Play / Pause", 3 "Nächster Sender",
// 4 "Vorheriger Sender", 5 "Schlaf-Timer" (a submenu), 6 "Fenster öffnen", 7 "VELMORAN Radio beenden".
async function pickFromMenu(icon, downs, { screenshot, whileOpen } = {}) {
  const c = centre(icon);
  clickAt(c.x, c.y, 3);
  const menu = await waitFor(() => popupMenu(), { what: 'the tray menu' });
  if (whileOpen) await whileOpen();
  if (screenshot) {
    xdo('mousemove', menu.x + 20, menu.y + menu.h + 40);  // no tooltip, no hovered item in the picture
    await sleep(300);
    const x = Math.max(0, menu.x - 120);
    shot(screenshot, ['-window', 'root', '-crop', `${menu.x + menu.w - x}x${menu.y + menu.h + 10}+${x}+0`, '+repage']);
  }
  xdo('key', ...Array(downs).fill('Down'), 'Return');
  await waitFor(() => !popupMenu(), { what: 'the tray menu to close' });
}

const MAIN = `return { tuned: hub && hub.tuned && hub.tuned.id, playing: !!(radioPlayer && radioPlayer.isPlaying),
  current: radioPlayer && radioPlayer.currentStationId, states: window.__miniStates || [] };`;

describe('StatusNotifierItem in xfce4-panel', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  before(async () => {
    bus = await startBus();
    desk = makeHome('desk');
    deskEnv = { ...process.env, ...desk, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' };
    xfconfd = await startXfconfd(deskEnv);
    wm = spawn('xfwm4', ['--compositor=off'], { env: deskEnv, stdio: 'ignore' });
    await waitFor(() => {
      const id = (run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).match(/window id # (0x[0-9a-f]+)/) || [])[1];
      return id && /Xfwm4/.test(run('xprop', ['-id', id, '_NET_WM_NAME']));
    }, { what: 'xfwm4' });
  });

  after(async () => {
    await stopProc(wm);
    await stopProc(xfconfd);
    if (bus) await stopProc(bus.proc);
    if (desk) removeHome(desk.HOME);
  });

  test('primary click drops the mini window under the icon with focus; menu items act while the main window is hidden', async () => {
    const rig = await startRig();
    const home = makeHome('tray-sni');
    writePrefs(home, { vm_station: '4' });  // VELMORAN 80s; next on the dial: VELMORAN Pimbo (6)
    const panel = await startPanel();
    let app;
    try {
      app = await launch({ name: 'tray-sni', home, env: { ...rig.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
      const d = app.driver;
      await waitFor(() => d.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
        { timeout: 45000, what: 'the boot to end' });
      await d.exec(`window.__miniStates = [];
        window.__VELMORAN__.event.listen('mini-state', (e) => window.__miniStates.push(e.payload));`);
      const icon = await waitFor(() => oneIcon(app), { what: 'our item as the tray\'s only icon' });
      const c = centre(icon);
      const screenW = +xdo('getdisplaygeometry').split(' ')[0];
      const main = await waitFor(() => mainWindow(app), { what: 'main window' });

      // Primary click: the panel calls Activate with the pointer position.
      clickAt(c.x, c.y);
      const mini = await waitFor(() => miniWindow(app), { what: 'mini window shown' });
      const expectX = Math.max(MARGIN, Math.min(c.x - MINI_W / 2, screenW - MINI_W - MARGIN));
      assert.ok(Math.abs(mini.x - expectX) <= icon.w, `x ${mini.x} near ${expectX}`);
      assert.ok(mini.y >= icon.y + icon.h && mini.y <= icon.y + icon.h + 2 * MARGIN, `y ${mini.y} under the panel ending at ${icon.y + icon.h}`);
      await waitFor(() => activeWindow() === mini.id, { what: 'the mini window to have focus' });

      // A second click on the icon closes it, and it stays closed.
      clickAt(c.x, c.y);
      await waitFor(() => !miniWindow(app), { what: 'mini window closed by the second click' });
      await sleep(700);
      assert.equal(miniWindow(app), null, 'stays closed');

      // A click elsewhere (into the main window's title bar) closes it.
      clickAt(c.x, c.y);
      await waitFor(() => miniWindow(app) && activeWindow() === miniWindow(app).id, { what: 'mini window shown with focus again' });
      clickAt(main.x + Math.floor(main.w / 2), main.y - 10);
      await waitFor(() => !miniWindow(app), { what: 'mini window closed by a click elsewhere' });

      // Hide the main window; the rest happens from the tray.
      run('wmctrl', ['-i', '-c', main.id]);
      await waitFor(() => !mainWindow(app), { what: 'main window hidden' });
      await sleep(500);  // past the reopen guard of the hide above

      // The mini window's play button starts the tuned station in the main page.
      clickAt(c.x, c.y);
      const m2 = await waitFor(() => miniWindow(app), { what: 'mini window shown' });
      clickAt(m2.x + 14 + 96 + 12 + 102, m2.y + MINI_H - 14 - 19);
      await waitFor(async () => { const s = await d.exec(MAIN); return s.playing && s.current === 4; }, { timeout: 30000, what: 'station 4 to play' });
      const playing80s = await waitFor(async () => (await d.exec(MAIN)).states.find((s) => s.state === 'playing' && s.station === 'VELMORAN 80s'),
        { what: 'mini-state of the 80s station playing' });
      assert.ok(playing80s.title, 'a song title for the mini window');
      xdo('mousemove', 640, 700);
      await sleep(1000);  // the picture settles
      const before80s = textPixels(shot('tray-sni-mini-80s.png', ['-window', m2.id]));

      // "Nächster Sender" from the menu tunes the next station; the mini window shows it.
      await pickFromMenu(icon, 3, { screenshot: 'tray-sni-menu.png' });
      await waitFor(async () => { const s = await d.exec(MAIN); return s.tuned === 6 && s.playing && s.current === 6; },
        { timeout: 30000, what: 'the next station (6) to play' });
      const pimbo = await waitFor(async () => (await d.exec(MAIN)).states.find((s) => s.station === 'VELMORAN Pimbo'),
        { what: 'mini-state of the next station' });
      assert.ok(pimbo.title && pimbo.title !== playing80s.title, `new song ${pimbo.title}`);
      // The icon's tooltip follows: product name, then "artist – title", as markup (hosts read the
      // text so: xfce4-panel and KDE alike), "Pimbo & Friends" with its "&" as an entity.
      const markup = (text) => text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
      await waitFor(() => tooltip(app).includes(`${markup(pimbo.artist)} – ${markup(pimbo.title)}`), { what: 'the tooltip of the next station' });
      assert.equal(mainWindow(app), null, 'the main window stays hidden');
      // The mini page rendered the new state: its window now looks different.
      const m3 = miniWindow(app) || (clickAt(c.x, c.y), await waitFor(() => miniWindow(app), { what: 'mini window shown' }));
      xdo('mousemove', 640, 700);
      await sleep(1000);
      const afterPimbo = textPixels(shot('tray-sni-mini.png', ['-window', m3.id]));
      assert.equal(afterPimbo.length, before80s.length);
      assert.ok(!afterPimbo.equals(before80s), 'the mini window shows the new station');

      // "Fenster öffnen" brings the main window back with focus. The open mini window has already
      // closed when the menu took the input (like any click elsewhere).
      assert.ok(miniWindow(app), 'mini window open before the menu');
      await pickFromMenu(icon, 6, {
        whileOpen: () => waitFor(() => !miniWindow(app), { what: 'mini window closed by opening the menu' }),
      });
      const back = await waitFor(() => mainWindow(app), { what: 'main window shown' });
      await waitFor(() => activeWindow() === back.id, { what: 'the main window to have focus' });
      await waitFor(() => !miniWindow(app), { what: 'mini window closed' });

      // "Mini-Player öffnen", the menu's first item, drops the mini window under the icon.
      await pickFromMenu(icon, 1);
      const fromMenu = await waitFor(() => miniWindow(app), { what: 'mini window from the menu' });
      assert.ok(Math.abs(fromMenu.x - expectX) <= icon.w, `x ${fromMenu.x} near ${expectX}`);
      assert.ok(fromMenu.y >= icon.y + icon.h && fromMenu.y <= icon.y + icon.h + 2 * MARGIN, `y ${fromMenu.y} under the panel`);

      // "VELMORAN Radio beenden" ends the program with code 0.
      await pickFromMenu(icon, 7);
      const end = await Promise.race([app.exited, sleep(10000).then(() => null)]);
      assert.deepEqual(end, { code: 0, signal: null });
    } finally {
      if (app) await app.stop();
      await panel.stop();
      await rig.stop();
      removeHome(home.HOME);
    }
  });

  test('the icon stands out on a light and on a dark panel', async () => {
    for (const [theme, file] of [['Adwaita', 'tray-panel-light.png'], ['Adwaita:dark', 'tray-panel-dark.png']]) {
      // Panel and program share the desktop's theme, as under one settings daemon.
      const panel = await startPanel({ GTK_THEME: theme });
      let app;
      try {
        app = await launch({ name: 'tray-theme', automation: false, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, GTK_THEME: theme } });
        const icon = await waitFor(() => oneIcon(app), { timeout: 45000, what: 'our icon in the tray' });
        await sleep(1500);  // drawn
        // The panel's right end, where the tray is, against its left end.
        const screenW = +xdo('getdisplaygeometry').split(' ')[0];
        const png = shot(file, ['-window', 'root', '-crop', `${screenW}x${icon.h}+0+${icon.y}`, '+repage']);
        const panelColour = meanLuminance(png, { x: 0, y: 0, w: 40, h: icon.h });
        const glyph = contrast(png, { x: screenW - 80, y: 0, w: 80, h: icon.h }, panelColour);
        assert.ok(glyph > 120, `${theme}: glyph contrast ${glyph.toFixed(0)} against the panel (${panelColour.toFixed(0)})`);
      } finally {
        if (app) await app.stop();
        await panel.stop();
      }
    }
  });

  test('the panel goes away and comes back: the program lives on and the icon returns', async () => {
    let panel = await startPanel();
    let app;
    try {
      app = await launch({ name: 'tray-sni-restart', env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
      await waitFor(() => oneIcon(app), { what: 'our icon in the tray' });

      await panel.kill();
      await waitFor(() => !nameOwnedIn(deskEnv, 'org.kde.StatusNotifierWatcher'), { what: 'the watcher to leave the bus' });
      await sleep(1000);
      assert.equal(app.proc.exitCode, null, 'still running without a tray');
      assert.equal(await app.driver.exec('return 6 * 7'), 42);

      panel = await startPanel();
      const icon = await waitFor(() => oneIcon(app), { what: 'our icon back in the new panel' });
      await sleep(1000);
      assert.ok(oneIcon(app), 'still exactly one icon of ours');
      const c = centre(icon);
      clickAt(c.x, c.y);
      const mini = await waitFor(() => miniWindow(app), { what: 'mini window from the returned icon' });
      assert.ok(mini.y >= icon.y + icon.h, 'under the icon');
    } finally {
      if (app) await app.stop();
      await panel.stop();
      if (app) removeHome(app.dirs.HOME);
    }
  });

  test('without any tray host the program keeps running; a panel started later gets the icon', async () => {
    let app;
    let panel;
    try {
      app = await launch({ name: 'tray-sni-none', env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
      await waitFor(() => mainWindow(app), { what: 'main window' });
      await sleep(2000);
      assert.equal(app.proc.exitCode, null, 'still running');
      assert.equal(await app.driver.exec('return document.readyState'), 'complete');

      panel = await startPanel();
      const icon = await waitFor(() => oneIcon(app), { what: 'our icon in the late panel' });
      await sleep(1000);
      assert.ok(oneIcon(app), 'still exactly one icon of ours');
      assert.ok(icon.w >= 16);
    } finally {
      if (app) await app.stop();
      if (panel) await panel.stop();
      if (app) removeHome(app.dirs.HOME);
    }
  });
});
