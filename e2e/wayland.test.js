'use strict';
// The program in a Wayland session: weston's headless compositor with XWayland, a session bus of
// this file's own and xfce4-panel (an X client of XWayland) as the StatusNotifierItem host. The
// program prefers X11, so under Wayland it runs on XWayland: the mini window can be placed under
// the tray icon and kept above, which Wayland clients cannot do.
//
// Also: with no X server at all the program runs as a native Wayland client (the mini window then
// sits where the compositor puts it).

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor, sleep, ARTIFACTS } = require('./lib/app');
const { startRig, writePrefs } = require('./lib/rig');
const { missingForPanel, stopProc, startBus, startXfconfd, startPanel, listsItem } = require('./lib/desktop');

const missing = missingForPanel().concat(['weston', 'Xwayland', 'weston-screenshooter', 'playerctl', 'xdotool', 'xprop']
  .filter((cmd) => { try { execFileSync('which', [cmd], { stdio: 'ignore' }); return false; } catch { return true; } }));

let runtime;   // the compositor's runtime folder
let weston;
let westonLog;
let socket;    // absolute path of the Wayland socket
let display;   // XWayland's X display
let bus;
let desk;
let xfconfd;
let panel;
let env;       // the session: Wayland, XWayland, the bus

const x = (cmd, ...args) => execFileSync(cmd, args.map(String), { encoding: 'utf8', env }).trim();

function windowsOf(pid) {
  try { return x('xdotool', 'search', '--onlyvisible', '--pid', pid).split('\n').filter(Boolean); } catch { return []; }
}
function geometry(win) {
  const g = Object.fromEntries(x('xdotool', 'getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
  return { id: win, x: +g.X, y: +g.Y, w: +g.WIDTH, h: +g.HEIGHT };
}
const isMini = (g) => g.w === 340 && g.h === 124;
const miniWindow = (pid) => windowsOf(pid).map(geometry).find(isMini) || null;
const mainWindow = (pid) => windowsOf(pid).map(geometry).find((g) => !isMini(g) && g.w >= 360) || null;

function activate(app, px, py) {
  x('gdbus', 'call', '--session', '--dest', `org.kde.StatusNotifierItem-${app.proc.pid}-1`, '--object-path', '/StatusNotifierItem',
    '--method', 'org.kde.StatusNotifierItem.Activate', px, py);
}

function playerctl(...args) {
  try { return x('playerctl', ...args); } catch (e) { return /No players found/.test(String(e.stderr)) ? '' : Promise.reject(e); }
}

// The compositor's picture of the whole session (needs weston's --debug).
function screenshot(file) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmoran-shot-'));
  try {
    execFileSync('weston-screenshooter', [], { cwd: dir, env, stdio: 'ignore', timeout: 20000 });
    const [shot] = fs.readdirSync(dir);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.copyFileSync(path.join(dir, shot), path.join(ARTIFACTS, file));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

describe('a Wayland session (weston with XWayland)', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  before(async () => {
    runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'velmoran-wl-'));
    fs.chmodSync(runtime, 0o700);
    westonLog = path.join(runtime, 'weston.log');
    const name = `wayland-velmoran-${process.pid}`;
    socket = path.join(runtime, name);
    weston = spawn('weston', ['--backend=headless-backend.so', '--use-pixman', '--width=1280', '--height=800', '--xwayland',
      '--debug', '--idle-time=0', `--socket=${name}`, `--log=${westonLog}`],
    { env: { ...process.env, XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: '', DISPLAY: '' }, stdio: 'ignore' });
    display = await waitFor(() => {
      const m = fs.existsSync(westonLog) && fs.readFileSync(westonLog, 'utf8').match(/xserver listening on display (:\d+)/);
      return m && m[1];
    }, { what: 'weston with XWayland' });
    bus = await startBus();
    desk = makeHome('wl-desk');
    env = { ...process.env, ...desk, WAYLAND_DISPLAY: socket, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' };
    delete env.XAUTHORITY;  // XWayland started by weston asks for none
    xfconfd = await startXfconfd(env);
    panel = await startPanel({ ...env, GDK_BACKEND: 'x11' });  // an X11 program
  });

  after(async () => {
    if (panel) await panel.stop();
    await stopProc(xfconfd);
    if (bus) await stopProc(bus.proc);
    await stopProc(weston);
    for (const dir of [desk && desk.HOME, runtime]) if (dir) fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
  });

  test('both windows open on XWayland, the page plays, MPRIS and the tray work, one instance', async () => {
    const rig = await startRig();
    const home = makeHome('wayland');
    writePrefs(home, { vm_station: '4' });
    let app;
    try {
      app = await launch({ name: 'wayland', home, env: { ...env, ...rig.env, ...home } });
      const d = app.driver;
      // An X client of XWayland: its main window is on the X display.
      const main = await waitFor(() => mainWindow(app.proc.pid), { what: 'the main window on XWayland' });
      await waitFor(() => d.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
        { timeout: 45000, what: 'the boot to end' });

      // The page plays the tuned station.
      await d.click(await d.find('#play-pause-btn'));
      const first = await waitFor(async () => {
        const a = await d.exec('return { t: radioPlayer.audio.currentTime, playing: radioPlayer.isPlaying, id: radioPlayer.currentStationId }');
        return a.playing && a.id === 4 && a.t > 0 && a;
      }, { timeout: 30000, what: 'station 4 to play' });
      await waitFor(async () => (await d.exec('return radioPlayer.audio.currentTime')) >= first.t + 1, { what: 'the stream to advance' });

      // MPRIS: one player on the bus, the program's; it reports and controls playback.
      const players = (await playerctl('-l')).split('\n').filter(Boolean);
      assert.equal(players.length, 1, `players: ${players.join(', ')}`);
      const player = players[0];
      await waitFor(() => playerctl('-p', player, 'status') === 'Playing', { what: 'MPRIS status Playing' });
      playerctl('-p', player, 'pause');
      await waitFor(() => d.exec('return radioPlayer.audio.paused && !radioPlayer.isPlaying'), { what: 'paused through MPRIS' });
      await waitFor(() => playerctl('-p', player, 'status') === 'Paused', { what: 'MPRIS status Paused' });

      // The tray: our item is registered with the panel's watcher; a primary click (Activate at
      // the pointer, as the host calls it) shows the mini window.
      await waitFor(() => listsItem(env, app.proc.pid), { what: 'the item in the panel' });
      activate(app, 1000, 10);
      await waitFor(() => miniWindow(app.proc.pid), { what: 'the mini window' });
      // Where: weston's X window manager places X windows itself and has no keep-above layer, so
      // placement and keep-above are proven under X11 window managers (tray*.test.js); GNOME's
      // and KDE's honour an X client's moves.
      await sleep(1500);
      screenshot('wayland-session.png');
      activate(app, 1000, 10);
      await waitFor(() => !miniWindow(app.proc.pid), { what: 'the mini window closed by a second click' });

      // One instance: a second launch hands over and ends; the main window is still the one.
      const second = spawn(app.proc.spawnfile, [], { env: app.env, stdio: 'ignore' });
      const code = await new Promise((r) => second.on('exit', r));
      assert.equal(code, 0);
      assert.equal(app.proc.exitCode, null);
      assert.equal(mainWindow(app.proc.pid).id, main.id);
    } finally {
      if (app) await app.stop();
      await rig.stop();
      removeHome(home.HOME);
    }
  });

  test('without an X server it runs as a Wayland client: the page runs, the tray item is there, one instance', async () => {
    const rig = await startRig();
    const app = await launch({ name: 'wayland-native', env: { ...env, ...rig.env, DISPLAY: '' } });
    try {
      await waitFor(() => app.driver.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
        { timeout: 45000, what: 'the boot to end' });
      await waitFor(() => listsItem(env, app.proc.pid), { what: 'the item in the panel' });
      assert.deepEqual(windowsOf(app.proc.pid), [], 'no window on XWayland');
      // The mini window, wherever the compositor puts it (the screenshot shows whether its page
      // painted: counting pixels cannot tell it from the main window's animations).
      activate(app, 1000, 10);
      await sleep(3000);
      screenshot('wayland-native.png');
      const second = spawn(app.proc.spawnfile, [], { env: app.env, stdio: 'ignore' });
      assert.equal(await new Promise((r) => second.on('exit', r)), 0);
      assert.equal(app.proc.exitCode, null);
      assert.equal(await app.driver.exec('return 6 * 7'), 42);
    } finally {
      await app.stop();
      await rig.stop();
    }
  });
});
