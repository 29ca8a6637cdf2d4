'use strict';
// Loads the real page scripts into a jsdom window, the way the main window runs them:
// plain <script> elements sharing one global scope, in the order given.
//
//   const page = await makePage({ scripts: ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js'] });
//   page.get('escapeHTML')('<b>')         // reads a global (class, const, function or var)
//   page.shell.handle('http_request', async ({ req }) => ({ status: 200, headers: {}, data: [], url: req.url }));
//   page.clock.tick(10000)                 // when made with { fakeTimers: true }
//
// The bridge script of the host (host/shell/bridge.js) is loaded first unless { bridge: false },
// on top of a fake shell page interface (`window.__VELMORAN__`) whose commands the test answers,
// and then the page's host access (js/Host.js), unless the test's own list names it.

const fs = require('node:fs');
const path = require('node:path');
const { JSDOM, VirtualConsole } = require('jsdom');
const { buildVersion } = require('../../../tools/version');

const WWW = path.resolve(__dirname, '..', '..');
const ROOT = path.resolve(WWW, '..');
const BRIDGE = path.join(ROOT, 'host', 'shell', 'bridge.js');
const HOST_SCRIPT = 'js/Host.js';
const FALLBACK_COVER = 'https://www.velmoran.example/apple-icon.png';
const DEPLOYMENT = {
  radioApiBase: 'https://radio.velmoran.example/api',
  musicApiBase: 'https://music.velmoran.example/api/v1',
  siteUrl: 'https://www.velmoran.example',
  version: buildVersion(),
};

// A fake of the shell's page interface: commands answered by test handlers, events delivered
// to every listener (as the host delivers them to every window).
function makeShell() {
  const handlers = new Map();
  const listeners = new Map();
  const calls = [];
  const emitted = [];
  const shell = {
    calls,
    emitted,
    handle(cmd, fn) { handlers.set(cmd, fn); return shell; },
    deliver(event, payload) {
      for (const fn of listeners.get(event) || []) fn({ event, payload });
    },
    iface: {
      core: {
        invoke(cmd, args) {
          calls.push({ cmd, args });
          const fn = handlers.get(cmd);
          if (!fn) return Promise.reject(`command ${cmd} not found`);
          try { return Promise.resolve(fn(args)); } catch (e) { return Promise.reject(e); }
        },
      },
      event: {
        listen(event, fn) {
          if (!listeners.has(event)) listeners.set(event, []);
          listeners.get(event).push(fn);
          return Promise.resolve(() => {});
        },
        emit(event, payload) {
          emitted.push({ event, payload });
          shell.deliver(event, payload);
          return Promise.resolve();
        },
      },
    },
  };
  return shell;
}

// An in-memory preferences file behind prefs_get / prefs_set.
function memoryPrefs(shell, initial = {}) {
  const store = new Map(Object.entries(initial));
  shell.handle('prefs_get', ({ key }) => (store.has(key) ? store.get(key) : null));
  shell.handle('prefs_set', ({ key, value }) => { store.set(key, String(value)); return null; });
  return store;
}

function readSource(rel) {
  return fs.readFileSync(path.isAbsolute(rel) ? rel : path.join(WWW, rel), 'utf8');
}

// A page's markup without its scripts (a test loads the scripts it needs).
function markupOf(rel) {
  return readSource(rel).replace(/<script\b[^>]*><\/script>\s*/g, '');
}

async function makePage(opts = {}) {
  const {
    scripts = [],
    html = '<!doctype html><html lang="de"><head></head><body></body></html>',
    url = 'app://localhost/index.html',
    bridge = true,
    prefs = {},
    localStorage = {},
    fakeTimers = false,
    now = Date.UTC(2026, 11, 15, 12, 0, 0),
    indexedDB = false,
    quiet = true,
    beforeScripts,
  } = opts;

  const logs = [];
  const errors = [];
  const vc = new VirtualConsole();
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    vc.on(level, (...a) => { logs.push({ level, text: a.map(String).join(' ') }); if (!quiet) console[level](...a); });
  }
  vc.on('jsdomError', (e) => { errors.push(e); if (!quiet) console.error(e); });

  const dom = new JSDOM(html, { url, runScripts: 'dangerously', pretendToBeVisual: true, virtualConsole: vc });
  const window = dom.window;

  for (const [k, v] of Object.entries(localStorage)) window.localStorage.setItem(k, v);

  let clock = null;
  if (fakeTimers) {
    const FakeTimers = require('@sinonjs/fake-timers');
    clock = FakeTimers.withGlobal(window).install({
      now,
      toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date',
        'requestAnimationFrame', 'cancelAnimationFrame', 'performance'],
    });
  }

  if (indexedDB) {
    const fidb = require('fake-indexeddb');
    window.indexedDB = new fidb.IDBFactory();
    window.IDBKeyRange = fidb.IDBKeyRange;
  }

  // Object URLs: jsdom has none; count the live ones so tests can check they stay bounded.
  const objectUrls = new Map();
  let urlSeq = 0;
  window.URL.createObjectURL = (blob) => { const u = `blob:app://localhost/${++urlSeq}`; objectUrls.set(u, blob); return u; };
  window.URL.revokeObjectURL = (u) => { objectUrls.delete(u); };

  window.VELMORAN_DEPLOYMENT = Object.freeze({ ...DEPLOYMENT });
  const shell = makeShell();
  const prefsStore = memoryPrefs(shell, prefs);
  if (bridge) {
    window.__VELMORAN__ = shell.iface;
    run(window, fs.readFileSync(BRIDGE, 'utf8').replaceAll('@FALLBACK_COVER@', FALLBACK_COVER), 'bridge.js');
  }
  if (beforeScripts) await beforeScripts(window, shell);
  // The page's road to the host comes first, as in index.html.
  if (!scripts.includes(HOST_SCRIPT)) run(window, readSource(HOST_SCRIPT), HOST_SCRIPT);
  for (const s of scripts) run(window, readSource(s), s);

  const page = {
    dom, window, document: window.document, shell, prefs: prefsStore, logs, errors, clock, objectUrls,
    get(name) { return window.eval(name); },
    run(code) { return run(window, code); },
    logged(re) { return logs.some((l) => (re instanceof RegExp ? re.test(l.text) : l.text.includes(re))); },
    close() { if (clock) clock.uninstall(); window.close(); },
  };
  if (errors.length) throw errors[0];
  return page;
}

function run(window, code, name = 'inline') {
  const el = window.document.createElement('script');
  el.textContent = `${code}\n//# sourceURL=${name}`;
  window.document.body.appendChild(el);
}

// Lets pending promise reactions (and, with fake timers, due timers) run.
async function settle(page, ms = 0) {
  for (let i = 0; i < 5; i++) {
    if (page.clock && ms) { await page.clock.tickAsync(ms); ms = 0; }
    await new Promise((r) => setImmediate(r));
  }
}

module.exports = { makePage, makeShell, memoryPrefs, settle, readSource, markupOf, WWW, ROOT, FALLBACK_COVER, DEPLOYMENT };
