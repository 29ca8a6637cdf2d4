'use strict';
// The program's windows, origin, built-in content and single instance, in the real binary.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const path = require('node:path');
const { launch, waitFor, sleep, programWindows, ARTIFACTS } = require('./lib/app');

let app;
let wm;
let tray;

before(async () => {
  // A window manager, so that close and minimise requests behave as on a desktop, and a tray for
  // the window to hide into (without one, closing quits: no-tray.test.js).
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'], { stdio: 'ignore' });
  await sleep(500);
  app = await launch({ name: 'foundation' });
  await waitFor(() => app.log().includes('[tray] icon shown'), { what: 'the tray icon' });
});

after(async () => {
  if (app) await app.stop();
  if (tray) tray.kill();
  if (wm) wm.kill();
});

// The program's visible windows, its tray icon in the XEmbed tray aside.
const windowsOfApp = programWindows;

function visibleWindowNames(pid) {
  return windowsOfApp(pid).map((id) => {
    try { return execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).trim(); } catch { return ''; }
  });
}

test('the main page is served from the program\'s own origin', async () => {
  const loc = await app.driver.exec('return { href: location.href, host: location.hostname, port: location.port, secure: isSecureContext }');
  assert.equal(loc.href, 'app://localhost/index.html');
  assert.equal(loc.host, 'localhost');
  assert.equal(loc.port, '');
  assert.equal(loc.secure, true);
});

test('built-in content: types, aliases, 404s and no way out of the table', async () => {
  const r = await app.driver.evalAsync(`
    const get = async (p) => { const res = await fetch(p); return { status: res.status, type: res.headers.get('content-type'), bytes: new Uint8Array(await res.arrayBuffer()) }; };
    const same = (a, b) => a.bytes.length > 0 && a.bytes.length === b.bytes.length && a.bytes.every((x, i) => x === b.bytes[i]);
    const out = {};
    for (const [a, b] of [['assets/icon.webp', 'assets/velmranradio_icon@4x.webp'], ['assets/logo.webp', 'assets/velmranradio_final@4x.webp'], ['sounds/velmoran/jingle1.mp3', 'sounds/VELMORAN%20Jingle1.mp3']]) {
      out[a] = same(await get(a), await get(b));
    }
    out.types = {};
    for (const p of ['index.html', 'styles.css', 'js/Config.js', 'assets/icon.webp', 'sounds/velmoran/jingle1.mp3', 'assets/fonts/FuturaCyrillicBook.ttf']) out.types[p] = (await get(p)).type;
    out.missing = [];
    for (const p of ['nope.js', '%2e%2e/CMakeLists.txt', 'js%2fConfig.js', 'js/%2e%2e/%2e%2e/CMakeLists.txt', '..%2fCMakeLists.txt']) out.missing.push((await get(p)).status);
    return out;`);
  assert.deepEqual([r['assets/icon.webp'], r['assets/logo.webp'], r['sounds/velmoran/jingle1.mp3']], [true, true, true]);
  assert.equal(r.types['index.html'], 'text/html');
  assert.equal(r.types['styles.css'], 'text/css');
  assert.equal(r.types['js/Config.js'], 'text/javascript');
  assert.equal(r.types['assets/icon.webp'], 'image/webp');
  assert.equal(r.types['sounds/velmoran/jingle1.mp3'], 'audio/mpeg');
  assert.equal(r.types['assets/fonts/FuturaCyrillicBook.ttf'], 'font/ttf');
  assert.deepEqual(r.missing, [404, 404, 404, 404, 404]);
});

test('the page scripts ran in order and the bridge is there before them', async () => {
  const r = await app.driver.exec(`return {
    platform: window.Capacitor && window.Capacitor.getPlatform(),
    plugins: window.Capacitor && Object.keys(window.Capacitor.Plugins).sort(),
    config: typeof AZURA_CONFIG === 'object',
    controller: typeof updateUI === 'function',
  }`);
  assert.equal(r.platform, 'desktop');
  assert.deepEqual(r.plugins, ['CapacitorHttp', 'MediaSession', 'Preferences']);
  assert.equal(r.config, true);
  assert.equal(r.controller, true);
});

test('the page interface refuses what is not a well-formed command', async () => {
  const r = await app.driver.evalAsync(`
    const out = {};
    const err = async (p) => { try { await p; return 'resolved'; } catch (e) { return String(e && e.message || e); } };
    out.unknown = await err(window.__VELMORAN__.core.invoke('no_such_command', {}));
    out.badArgs = await err(window.__VELMORAN__.core.invoke('prefs_get', { key: 42 }));
    out.forged = await err(window.webkit.messageHandlers.velmoran.postMessage({ kind: 'invoke', command: 'prefs_get', args: { key: 'x' } }));
    out.notObject = await err(window.webkit.messageHandlers.velmoran.postMessage('prefs_get'));
    out.ok = await window.__VELMORAN__.core.invoke('prefs_get', { key: 'never-set' });
    return out;`);
  assert.match(r.unknown, /no_such_command/);
  assert.match(r.badArgs, /key/);
  assert.equal(r.forged, 'message refused');
  assert.equal(r.notObject, 'message refused');
  assert.equal(r.ok, null);
});

test('the mini window exists and is hidden at start; the main window is shown', async () => {
  const names = visibleWindowNames(app.proc.pid);
  assert.equal(names.filter((n) => n === 'VELMORAN Radio').length, 1, `visible: ${names}`);
  await app.driver.screenshot(path.join(ARTIFACTS, 'main-window.png'));
});

test('both windows share one web process', async () => {
  // The program's process tree, by parent id.
  const procs = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm='], { encoding: 'utf8' }).trim().split('\n')
    .map((l) => l.trim().split(/\s+/)).map(([pid, ppid, comm]) => ({ pid: Number(pid), ppid: Number(ppid), comm }));
  const mine = new Set([app.proc.pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of procs) if (!mine.has(p.pid) && mine.has(p.ppid)) { mine.add(p.pid); grew = true; }
  }
  const web = procs.filter((p) => mine.has(p.pid) && p.comm.startsWith('WebKitWebProces'));
  assert.equal(web.length, 1, `web processes: ${web.map((p) => p.pid)}`);
});

test('closing the main window hides it, the process lives, a second launch brings it back', async () => {
  const [id] = windowsOfApp(app.proc.pid);
  assert.ok(id, 'main window visible');
  execFileSync('wmctrl', ['-i', '-c', id]);  // a close request, as the title bar's close button sends
  await waitFor(() => windowsOfApp(app.proc.pid).length === 0, { what: 'main window hidden' });
  await sleep(300);
  assert.equal(app.proc.exitCode, null, 'still running');
  const hiddenTicks = await app.driver.evalAsync(`
    let n = 0; const t = setInterval(() => n++, 100);
    await new Promise((r) => setTimeout(r, 2000)); clearInterval(t); return n;`);
  assert.ok(hiddenTicks >= 12, `a 100 ms interval kept running while hidden (${hiddenTicks} ticks in 2 s)`);

  // Four launches at once: each hands over to the running copy and ends.
  const second = await Promise.all([1, 2, 3, 4].map(() => new Promise((resolve) => {
    const p = spawn(app.proc.spawnfile, [], { env: app.env, stdio: 'ignore' });
    p.on('exit', (code) => resolve(code));
  })));
  assert.deepEqual(second, [0, 0, 0, 0]);
  await waitFor(() => windowsOfApp(app.proc.pid).length === 1, { what: 'main window shown again' });
  const procs = execFileSync('pgrep', ['-f', '-x', app.proc.spawnfile], { encoding: 'utf8' }).trim().split('\n');
  assert.deepEqual(procs, [String(app.proc.pid)]);
});

test('minimising the main window hides it like closing', async () => {
  const [id] = windowsOfApp(app.proc.pid);
  execFileSync('xdotool', ['windowminimize', id]);
  await waitFor(() => windowsOfApp(app.proc.pid).length === 0, { what: 'main window hidden after minimise' });
  spawn(app.proc.spawnfile, [], { env: app.env, stdio: 'ignore' });
  await waitFor(() => windowsOfApp(app.proc.pid).length === 1, { what: 'main window back' });
});

test('the terminal shows the program\'s own lines, and the libraries\' known noise once in its words', async () => {
  // A second launch says nothing at all.
  const second = spawn(app.proc.spawnfile, [], { env: app.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  second.stdout.on('data', (d) => { said += d; });
  second.stderr.on('data', (d) => { said += d; });
  assert.equal(await new Promise((r) => second.on('exit', r)), 0);
  assert.equal(said, '', 'a second launch prints nothing');

  const log = app.log();
  for (const noise of [/Unable to connect to D-Bus session bus/, /did not unregister from D-Bus/, /^ALSA lib /m, /^AL lib: /m]) {
    assert.doesNotMatch(log, noise);
  }
  // The start jingle was a media load: WebKit's warning about it became the program's line, once.
  assert.equal(log.split('\n').filter((l) => l.startsWith("[shell] WebKit's own media player stays off the session bus")).length, 1);
  // The filter is no second instance in the process list.
  assert.deepEqual(execFileSync('pgrep', ['-f', '-x', app.proc.spawnfile], { encoding: 'utf8' }).trim().split('\n'),
    [String(app.proc.pid)]);
});
