'use strict';
// Starts the real program under the current X display and session bus (e2e/run.sh provides both),
// in a fresh per-test home, and drives its main window through WebKitWebDriver in attach mode.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const { tree } = require('./procs');

const ROOT = path.resolve(__dirname, '..', '..');
const BINARY = process.env.VELMORAN_BINARY || path.join(ROOT, 'build', 'velmoran-radio');
const ARTIFACTS = path.join(ROOT, 'e2e', '.artifacts');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Removes a test home (a makeHome() result or a folder). A process that is still ending may write
// its last file into it meanwhile: retried for a while, and a folder that stays is left with a
// warning; a leftover temporary folder never fails a test.
function removeHome(dirs) {
  const dir = typeof dirs === 'string' ? dirs : dirs && dirs.HOME;
  if (!dir) return;
  try {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  } catch (e) {
    process.stderr.write(`# could not remove ${dir}: ${e.message}\n`);
  }
}

// Waits until none of `pids` runs any more; SIGKILL for those left after `ms`.
async function reap(pids, ms = 5000) {
  const alive = () => pids.filter((pid) => { try { process.kill(pid, 0); return true; } catch { return false; } });
  for (const end = Date.now() + ms; alive().length && Date.now() < end;) await sleep(100);
  for (const pid of alive()) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
}

// A port nobody listens on now, and one this process has not handed out before: a port handed out
// is bound a little later by whoever got it (the program's inspector, the web driver, a server of
// the rig), and until then the system may offer it again.
const handedOut = new Set();
async function freePort() {
  for (;;) {
    const port = await new Promise((resolve, reject) => {
      const srv = net.createServer();
      srv.listen(0, '127.0.0.1', () => { const { port: p } = srv.address(); srv.close(() => resolve(p)); });
      srv.on('error', reject);
    });
    if (!handedOut.has(port)) {
      handedOut.add(port);
      return port;
    }
  }
}

async function waitFor(fn, { timeout = 20000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) { last = e; }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// Waits until a sheet's overlay is shown and its entrance (slide .3 s, fade .25 s) is over: a click
// during the slide lands where the button was a frame before, and may miss it.
function sheetSettled(driver, overlayId) {
  return waitFor(() => driver.exec(`
    const o = document.getElementById(arguments[0]);
    const parts = [o.querySelector('.history-sheet'), o.querySelector('.history-backdrop')];
    return !o.classList.contains('hidden') && parts.every((p) => p.getAnimations().every((a) => a.playState === 'finished'))`,
  overlayId), { what: `${overlayId} shown` });
}

// A fresh home for one program run: config, data, cache and runtime folders of its own.
function makeHome(name = 'run') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `velmoran-e2e-${name}-`));
  const dirs = { HOME: home, XDG_CONFIG_HOME: `${home}/config`, XDG_DATA_HOME: `${home}/data`,
    XDG_CACHE_HOME: `${home}/cache`, XDG_RUNTIME_DIR: `${home}/run` };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

class WebDriver {
  constructor(base) { this.base = base; this.session = null; }
  async cmd(method, url, body) {
    // A command still unanswered after a minute is reported while it hangs (see stallReport).
    const stall = this.onStall ? setTimeout(() => this.onStall(`${method} ${url}`), STALL_MS) : null;
    let res;
    try {
      res = await fetch(this.base + url, {
        method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(120000),  // a driver whose browser died must not hang the suite
      });
    } finally {
      clearTimeout(stall);
    }
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(`webdriver ${method} ${url}: ${res.status} ${JSON.stringify(json.value || json)}`);
    return json.value;
  }
  s(url) { return `/session/${this.session}${url}`; }
  // Commands never wait for a page load: a stream that starts while the page loads (a media key at
  // start, a page that comes back playing) holds its load event back for good, and WebKit's driver
  // takes "eager" as "normal". The tests wait for what they need themselves (launch: the DOM).
  async start() {
    const v = await this.cmd('POST', '/session', { capabilities: { alwaysMatch: { pageLoadStrategy: 'none' } } });
    this.session = v.sessionId;
  }
  async stop() { if (this.session) await this.cmd('DELETE', this.s('')).catch(() => {}); this.session = null; }
  exec(script, ...args) { return this.cmd('POST', this.s('/execute/sync'), { script, args }); }
  execAsync(script, ...args) { return this.cmd('POST', this.s('/execute/async'), { script, args }); }
  // Runs `body` (an async function body text) in the page and returns its result.
  async evalAsync(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...__args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message || e) }));`;
    const r = await this.execAsync(script, ...args);
    if (!r.ok) throw new Error(`page error: ${r.e}`);
    return r.v;
  }
  async find(css) {
    const v = await this.cmd('POST', this.s('/element'), { using: 'css selector', value: css });
    return Object.values(v)[0];
  }
  click(el) { return this.cmd('POST', this.s(`/element/${el}/click`), {}); }
  actions(actions) { return this.cmd('POST', this.s('/actions'), { actions }); }
  async screenshot(file) {
    const b64 = await this.cmd('GET', this.s('/screenshot'));
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(b64, 'base64'));
    return file;
  }
}

const STALL_MS = 60000;

// What the program was doing while a driver command hung: its last lines, and the threads' stacks
// of the program and its WebKit processes (where gdb may attach), into <name>-stalled.log; the
// main threads' stacks and the last lines also go to the test's output, which is all a CI run
// keeps.
function stallReport(app, name, command) {
  const tail = (text, n) => text.split('\n').slice(-n).join('\n');
  let full = `${command} unanswered for ${STALL_MS / 1000} s, at ${new Date().toISOString()}\n`;
  let summary = full;
  for (const p of tree(app.proc.pid)) {
    if (!/velmoran-radio|WebKit(Web|Network)/.test(p.comm)) continue;
    let stacks;
    try {
      stacks = execFileSync('gdb', ['-batch', '-nx', '-p', String(p.pid), '-ex', 'thread apply all bt 25'],
        { encoding: 'utf8', timeout: 60000, stdio: ['ignore', 'pipe', 'ignore'] });
    } catch (e) {
      stacks = `(no stacks: ${e.message.split('\n')[0]})`;
    }
    full += `--- ${p.comm} ${p.pid}\n${stacks}\n`;
    // gdb lists the main thread last.
    const threads = stacks.split(/\n(?=Thread \d+ )/);
    summary += `--- ${p.comm} ${p.pid}, main thread:\n${threads[threads.length - 1].split('\n').slice(0, 25).join('\n')}\n`;
  }
  full += `--- the program's last lines\n${tail(app.log(), 200)}\n`;
  summary += `--- the program's last lines\n${tail(app.log(), 40)}\n`;
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  fs.writeFileSync(path.join(ARTIFACTS, `${name}-stalled.log`), full);
  process.stderr.write(summary.split('\n').map((l) => `# stall: ${l}`).join('\n') + '\n');
}

// Starts the program. Returns { proc, driver, log(), stop(), env }.
// `command`: what to run instead of the binary, as [program, ...arguments] (the demo launcher);
// `startTimeout`: how long the web driver may wait for the program's first page.
async function launch({ name = 'run', env = {}, home, automation = true, waitLoaded = true, command = null,
  startTimeout = 30000 } = {}) {
  const ownHome = !home;
  const dirs = home || makeHome(name);
  const inspectorPort = await freePort();
  const fullEnv = { ...process.env, ...dirs, ...env };
  if (automation) {
    fullEnv.VELMORAN_AUTOMATION = '1';
    fullEnv.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${inspectorPort}`;
  }
  let output = '';
  const [program, ...args] = command || [BINARY];
  const proc = spawn(program, args, { env: fullEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  proc.stdout.on('data', (d) => { output += d; });
  proc.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));

  const app = { proc, env: fullEnv, dirs, exited, log: () => output, driver: null, wd: null };
  app.stop = async () => {
    if (app.driver) await app.driver.stop().catch(() => {});
    if (app.wd) app.wd.kill('SIGTERM');
    // The program's helpers (web and network processes) outlive it briefly: they end when it does,
    // and until they have, they may write into its home.
    const helpers = tree(proc.pid).map((p) => p.pid).filter((pid) => pid !== proc.pid);
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
    const t = setTimeout(() => proc.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(t);
    await reap(helpers);
    // A home this launch made is its own to remove; a home passed in belongs to the caller.
    if (ownHome) removeHome(dirs);
  };
  if (!automation) return app;

  const wdPort = await freePort();
  app.wd = spawn('WebKitWebDriver', [`--port=${wdPort}`, `--target=127.0.0.1:${inspectorPort}`],
    { stdio: ['ignore', 'ignore', 'pipe'], env: fullEnv });
  // Read, so that the driver never blocks on a full pipe; kept (its last part) for a failed start.
  let driverOutput = '';
  app.wd.stderr.on('data', (d) => { driverOutput = (driverOutput + d).slice(-20000); });
  const driver = new WebDriver(`http://127.0.0.1:${wdPort}`);
  // The driver's session request waits as long as the program's inspector is not there: a program
  // that has ended (a second instance, a crash at start) ends the wait with its exit status.
  const ended = () => proc.exitCode !== null || proc.signalCode !== null;
  try {
    await waitFor(async () => { if (!ended()) await Promise.race([driver.start(), exited]); return true; },
      { timeout: startTimeout, interval: 300, what: 'webdriver session' });
    if (ended()) throw new Error(`the program ended before its page was there (code ${proc.exitCode}, signal ${proc.signalCode})`);
    app.driver = driver;
    driver.onStall = (command) => stallReport(app, name, command);
    if (waitLoaded) {
      // The program's own page (not the blank one before it), parsed.
      await waitFor(() => driver.exec('return location.protocol === "app:" && document.readyState !== "loading" && location.href'),
        { what: 'main page' });
    }
  } catch (e) {
    // What the program and the driver said, for the failure's report.
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS, `${name}-failed-start.log`),
      `${e.message}\n--- program\n${output}\n--- WebKitWebDriver\n${driverOutput}\n`);
    const tail = (text) => text.split('\n').slice(-30).map((l) => `#   ${l}`).join('\n');
    process.stderr.write(`# ${name}: the start failed (${e.message}); the program's last lines:\n${tail(output)}\n`
      + `# WebKitWebDriver's last lines:\n${tail(driverOutput)}\n`);
    // The caller never gets the program: stop it here, or the test process waits on it forever.
    await app.stop();
    throw e;
  }
  return app;
}

function windowsOf(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' })
      .split('\n').filter(Boolean);
  } catch { return []; }
}

// The program's visible windows of its own: not its XEmbed tray icon, and not a tooltip or menu
// the pointer left open (a pointer resting where the tray icon now is shows the icon's tooltip).
function programWindows(pid) {
  let icons = [];
  try { icons = execFileSync('xdotool', ['search', '--classname', '^velmoran$'], { encoding: 'utf8' }).split('\n'); } catch { /* none */ }
  const passing = (id) => {
    try {
      return !/_NET_WM_WINDOW_TYPE_(TOOLTIP|POPUP_MENU|DROPDOWN_MENU|MENU)/.test(
        execFileSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' }));
    } catch { return false; }  // gone meanwhile
  };
  return windowsOf(pid).filter((id) => !icons.includes(id) && passing(id));
}

// Resizes the main window of `app` (not the tray icon's or the mini player's window, which are the
// program's too) and waits for the page to have that size, asking again while it has not.
async function resizeMainWindow(app, w, h) {
  const main = () => windowsOf(app.proc.pid).find((id) => {
    let out;
    try { out = execFileSync('xdotool', ['getwindowgeometry', id], { encoding: 'utf8' }); } catch { return false; }
    const m = out.match(/Geometry: (\d+)x(\d+)/);
    return m && Number(m[2]) >= 500;
  });
  await waitFor(async () => {
    if ((await app.driver.exec('return innerWidth + "x" + innerHeight')) === `${w}x${h}`) return true;
    const win = main();
    if (win) execFileSync('xdotool', ['windowsize', win, String(w), String(h)]);
    return false;
  }, { interval: 500, what: `a window of ${w}×${h}` });
}

module.exports = { programWindows, resizeMainWindow, launch, makeHome, removeHome, waitFor, sleep, sheetSettled, freePort, windowsOf, WebDriver, ROOT, BINARY, ARTIFACTS };
