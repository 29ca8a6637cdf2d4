'use strict';
// The mini player page (mini.html): rendering of `mini-state`, its buttons and the cover fallback.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, markupOf, settle } = require('./helpers/page.js');

const NBSP = '\u00a0';
const PLAY = 'M7 4v16l13-8z';
const PAUSE = 'M6 4h4v16H6zM14 4h4v16h-4z';

// The page's markup without its script, which runs once the shell's page interface is installed.
const MARKUP = markupOf('mini.html');

async function miniPage({ failingEmit = false } = {}) {
  const page = await makePage({
    bridge: false,
    html: MARKUP,
    url: 'app://localhost/mini.html',
    beforeScripts: (window, shell) => {
      const { core, event } = shell.iface;
      window.__VELMORAN__ = failingEmit
        ? { core, event: { listen: event.listen, emit: () => Promise.reject(new Error('emit failed')) } }
        : shell.iface;
    },
    scripts: ['mini.js'],
  });
  const $ = (id) => page.document.getElementById(id);
  page.view = () => ({
    station: $('station').textContent,
    title: $('title').textContent,
    artist: $('artist').textContent,
    cover: $('cover').getAttribute('src'),
    icon: $('icon').getAttribute('d'),
    label: $('toggle').getAttribute('aria-label'),
  });
  page.$ = $;
  return page;
}

test('starts with its initial texts and asks the main page for the state once', async () => {
  const page = await miniPage();
  assert.deepEqual(page.view(), {
    station: 'VELMORAN Radio', title: 'Play drücken', artist: NBSP, cover: 'assets/icon.webp', icon: PLAY, label: 'Play',
  });
  assert.deepEqual(page.shell.emitted.map((e) => e.event), ['mini-ready']);
  page.close();
});

test('renders every mini-state, falling back field by field', async () => {
  const page = await miniPage();
  const cover = 'https://music.velmoran.example/cover/1.jpg';
  const cases = [
    [{ station: 'Rock', title: 'Song', artist: 'Band', cover, state: 'playing' },
      { station: 'Rock', title: 'Song', artist: 'Band', cover, icon: PAUSE, label: 'Pause' }],
    [{ station: 'Rock', title: 'Song', artist: 'Band', cover, state: 'paused' },
      { station: 'Rock', title: 'Song', artist: 'Band', cover, icon: PLAY, label: 'Play' }],
    // Empty texts: the initial texts again; an empty cover keeps the picture shown.
    [{ station: '', title: '', artist: '', cover: '', state: 'none' },
      { station: 'VELMORAN Radio', title: 'Play drücken', artist: NBSP, cover, icon: PLAY, label: 'Play' }],
    // Only the exact word "playing" plays.
    [{ station: 'Pop', title: 'T', artist: 'A', cover, state: 'Playing' },
      { station: 'Pop', title: 'T', artist: 'A', cover, icon: PLAY, label: 'Play' }],
    // Missing and non-text fields are treated as not given, never shown as "undefined" or "[object Object]".
    [{ title: 42, artist: null, station: { x: 1 }, cover: ['x'], state: 7 },
      { station: 'VELMORAN Radio', title: 'Play drücken', artist: NBSP, cover, icon: PLAY, label: 'Play' }],
    [null, { station: 'VELMORAN Radio', title: 'Play drücken', artist: NBSP, cover, icon: PLAY, label: 'Play' }],
    ['playing', { station: 'VELMORAN Radio', title: 'Play drücken', artist: NBSP, cover, icon: PLAY, label: 'Play' }],
    [{ state: 'playing', cover: 'https://music.velmoran.example/cover/2.jpg' },
      { station: 'VELMORAN Radio', title: 'Play drücken', artist: NBSP,
        cover: 'https://music.velmoran.example/cover/2.jpg', icon: PAUSE, label: 'Pause' }],
  ];
  for (const [payload, want] of cases) {
    page.shell.deliver('mini-state', payload);
    assert.deepEqual(page.view(), want, JSON.stringify(payload));
  }
  assert.equal(page.errors.length, 0);
  page.close();
});

test('an empty artist keeps the artist line from collapsing', async () => {
  const page = await miniPage();
  page.shell.deliver('mini-state', { station: 'Rock', title: 'Song', artist: 'Band', cover: '', state: 'playing' });
  page.shell.deliver('mini-state', { station: 'Rock', title: 'Song', artist: '', cover: '', state: 'playing' });
  // A no-break space is not white space that collapses to nothing in a block of its own.
  assert.equal(page.$('artist').textContent, NBSP);
  assert.equal(page.$('artist').innerHTML, '&nbsp;');
  page.close();
});

test('a cover that fails to load is replaced by the built-in icon, which is not retried', async () => {
  const page = await miniPage();
  const img = page.$('cover');
  page.shell.deliver('mini-state', { station: 'Rock', title: 'S', artist: 'A', cover: 'https://bad.example/x.jpg', state: 'playing' });
  assert.equal(img.getAttribute('src'), 'https://bad.example/x.jpg');
  img.dispatchEvent(new page.window.Event('error'));
  assert.equal(img.getAttribute('src'), 'assets/icon.webp');

  // The icon itself failing does not loop.
  let writes = 0;
  const setAttribute = img.setAttribute.bind(img);
  img.setAttribute = (name, value) => { writes += 1; setAttribute(name, value); };
  img.dispatchEvent(new page.window.Event('error'));
  assert.equal(writes, 0);

  // The same failing address again is set again (it may work now), and falls back again.
  page.shell.deliver('mini-state', { station: 'Rock', title: 'S', artist: 'A', cover: 'https://bad.example/x.jpg', state: 'playing' });
  assert.equal(img.getAttribute('src'), 'https://bad.example/x.jpg');
  page.close();
});

test('while the window is hidden the page draws no song; the latest state is drawn when it is shown', async () => {
  const page = await miniPage();
  const doc = page.document;
  let visibility = 'hidden';
  Object.defineProperty(doc, 'visibilityState', { configurable: true, get: () => visibility });
  const show = (v) => { visibility = v; doc.dispatchEvent(new page.window.Event('visibilitychange')); };
  const loads = [];
  const img = page.$('cover');
  const setAttribute = img.setAttribute.bind(img);
  img.setAttribute = (name, value) => { if (name === 'src') loads.push(value); setAttribute(name, value); };
  const initial = page.view();

  for (let n = 1; n <= 3; n++) {
    page.shell.deliver('mini-state', { station: 'Rock', title: `Song ${n}`, artist: 'A', cover: `https://music.velmoran.example/cover/${n}.jpg`, state: 'playing' });
  }
  assert.deepEqual(page.view(), initial, 'nothing drawn while hidden');
  assert.deepEqual(loads, [], 'no cover fetched while hidden');

  show('visible');
  assert.deepEqual(page.view(), { station: 'Rock', title: 'Song 3', artist: 'A', cover: 'https://music.velmoran.example/cover/3.jpg', icon: PAUSE, label: 'Pause' });
  assert.deepEqual(loads, ['https://music.velmoran.example/cover/3.jpg']);
  // Shown, a new state is drawn at once.
  page.shell.deliver('mini-state', { station: 'Rock', title: 'Song 4', artist: 'A', cover: '', state: 'paused' });
  assert.equal(page.view().title, 'Song 4');

  // Hidden again: an empty state that arrives then is drawn on the next show (the initial texts).
  show('hidden');
  page.shell.deliver('mini-state', null);
  assert.equal(page.view().title, 'Song 4');
  show('visible');
  assert.equal(page.view().title, 'Play drücken');
  page.close();
});

test('an unchanged cover is not set again', async () => {
  const page = await miniPage();
  const img = page.$('cover');
  const cover = 'https://music.velmoran.example/c.jpg';
  page.shell.deliver('mini-state', { station: 'R', title: 'S', artist: 'A', cover, state: 'playing' });
  let writes = 0;
  const setAttribute = img.setAttribute.bind(img);
  img.setAttribute = (name, value) => { if (name === 'src') writes += 1; setAttribute(name, value); };
  page.shell.deliver('mini-state', { station: 'R', title: 'S2', artist: 'A', cover, state: 'paused' });
  assert.equal(writes, 0);
  page.close();
});

test('buttons send media actions and the open button calls the host', async () => {
  const page = await miniPage();
  page.shell.handle('open_main_window', () => null);
  for (const id of ['prev', 'toggle', 'next', 'toggle']) page.$(id).click();
  page.$('open').click();
  await settle(page);
  const actions = page.shell.emitted.filter((e) => e.event === 'media-action').map((e) => e.payload);
  assert.deepEqual(actions, ['previous', 'toggle', 'next', 'toggle']);
  assert.deepEqual(JSON.parse(JSON.stringify(page.shell.calls)), [{ cmd: 'open_main_window', args: {} }]);
  page.close();
});

test('a failing host command or event does not surface as an error', async () => {
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on('unhandledRejection', onUnhandled);
  // No handler for open_main_window: the fake shell rejects the command, as the host does when it fails.
  const page = await miniPage({ failingEmit: true });
  page.$('open').click();
  page.$('next').click();
  await settle(page);
  await new Promise((r) => setTimeout(r, 10));
  process.off('unhandledRejection', onUnhandled);
  assert.deepEqual(unhandled, []);
  assert.equal(page.errors.length, 0);
  page.close();
});
