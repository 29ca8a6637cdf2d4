'use strict';
// The main window comes back where the listener left it, at the size they gave it: after hiding
// into the tray and after a restart (under a window manager that places new windows itself).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor, sleep, programWindows } = require('./lib/app');

let wm;
let tray;
let home;

before(async () => {
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'], { stdio: 'ignore' });
  await sleep(500);
  home = makeHome('window-place');
});

after(() => {
  if (tray) tray.kill();
  if (wm) wm.kill();
  if (home) removeHome(home);
});

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The main window: the program's visible window that is not its tray icon or a tooltip.
const mainWindow = (pid) => programWindows(pid)[0] || null;

function geometry(id) {
  const g = Object.fromEntries(xdo('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

const kept = () => {
  try { return JSON.parse(fs.readFileSync(path.join(home.XDG_CONFIG_HOME, 'com.velmoran.radio', 'window.json'), 'utf8')); } catch { return null; }
};

async function start() {
  const app = await launch({ name: 'window-place', home, automation: false });
  await waitFor(() => app.log().includes('[tray] icon shown'), { timeout: 30000, what: 'the tray icon' });
  const id = await waitFor(() => mainWindow(app.proc.pid), { timeout: 30000, what: 'the main window' });
  return { app, id };
}

test('the main window keeps its place across hide and show, and its place and size across a restart', async () => {
  let { app, id } = await start();
  let placed;
  try {
    xdo('windowmove', id, '240', '130');
    xdo('windowsize', id, '500', '760');
    await waitFor(() => { const k = kept(); return k && k.width === 500 && k.height === 760; },
      { what: 'the new size written down' });
    placed = geometry(id);
    assert.equal(placed.width, 500);

    // Hidden into the tray, back through a second launch: where it was, as big as it was.
    execFileSync('wmctrl', ['-i', '-c', id]);
    await waitFor(() => mainWindow(app.proc.pid) === null, { what: 'the window hidden' });
    const second = spawn(app.proc.spawnfile, [], { env: app.env, stdio: 'ignore' });
    await new Promise((r) => second.on('exit', r));
    id = await waitFor(() => mainWindow(app.proc.pid), { what: 'the window back' });
    await waitFor(() => { const g = geometry(id); return g.x === placed.x && g.y === placed.y; },
      { timeout: 5000, what: `the window back at ${placed.x},${placed.y} (it is at ${JSON.stringify(geometry(id))})` });
    assert.deepEqual(geometry(id), placed);
  } finally {
    await app.stop();
  }

  // A restart: the same place and size.
  ({ app, id } = await start());
  try {
    await waitFor(() => { const g = geometry(id); return g.x === placed.x && g.y === placed.y; },
      { timeout: 5000, what: `the restarted window at ${placed.x},${placed.y} (it is at ${JSON.stringify(geometry(id))})` });
    assert.deepEqual(geometry(id), placed);
  } finally {
    await app.stop();
  }
});

test('a place off every monitor present opens on the screen, a broken file as on a first start', async () => {
  const file = path.join(home.XDG_CONFIG_HOME, 'com.velmoran.radio', 'window.json');
  for (const [content, check] of [
    ['{"x":5000,"y":3000,"width":480,"height":800,"maximized":false}', (g) => g.width === 480 && g.height === 800],
    ['{"x":', (g) => g.width === 430 && g.height === 900],
  ]) {
    fs.writeFileSync(file, content);
    const { app, id } = await start();
    try {
      const g = geometry(id);
      assert.ok(check(g), `size for ${content}: ${JSON.stringify(g)}`);
      assert.ok(g.x >= 0 && g.y >= 0 && g.x + g.width <= 1280 && g.y + g.height <= 1024, `on the screen: ${JSON.stringify(g)}`);
    } finally {
      await app.stop();
    }
  }
});
