'use strict';
// Days in the tray, hours of them simulated: the whole main page plays and is polled every 10 s,
// with a new song on every poll (new cover, band pictures, next song and history). Whatever the
// page makes for a poll must go again: DOM nodes, debug console lines, object URLs, timers, event
// listeners, its maps and the script heap as a whole stay bounded however long it runs.
const test = require('node:test');
const assert = require('node:assert/strict');
const v8 = require('node:v8');
const vm = require('node:vm');
const { makePage, settle } = require('./helpers/page');
const { indexHTML, pageScripts, installMediaStubs, installImageStub } = require('./app-fixtures');

const NOW = Date.UTC(2026, 11, 15, 12, 0, 0);
const STATIONS = [
  { id: 1, name: 'VELMORAN Rock', shortcode: 'velmoran_rock', listen_url: 'https://r.example/rock.mp3' },
  { id: 3, name: 'VELMORAN Jazz', shortcode: 'velmoran_jazz', listen_url: 'https://r.example/jazz.mp3' },
];
const POLLS = 1000;
const WARMUP = 100;  // enough polls to fill every bounded store once (their bounds are lowered below)
const HEAP_FROM = 300;  // the script heap has settled by then (compiled code, the engine's own tables)
// A poll brings about 3 KB of now-playing data and media records: keeping one poll's worth each
// time would add about 2 MiB over the polls after HEAP_FROM.
const HEAP_GROWTH_AT_MOST = 1.5 * 1024 * 1024;

// The script heap in use after full collections.
function heapUsed() {
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  gc();
  gc();
  return process.memoryUsage().heapUsed;
}
const PIC = (what, n) => `https://music.velmoran.example/media/${what}/${n}.webp`;

// Event listeners now registered, per target (a listener removed, or added `once` and fired, goes).
function countListeners(w) {
  const live = new Map();
  const P = w.EventTarget.prototype;
  const add = P.addEventListener;
  const remove = P.removeEventListener;
  const key = (type, fn, opts) => `${type}|${typeof opts === 'boolean' ? opts : !!(opts && opts.capture)}`;
  const setOf = (target) => { if (!live.has(target)) live.set(target, new Map()); return live.get(target); };
  P.addEventListener = function (type, fn, opts) {
    if (fn) {
      const set = setOf(this);
      const k = key(type, fn, opts);
      if (!set.has(fn)) set.set(fn, new Set());
      set.get(fn).add(k);
      if (opts && opts.once) {
        const target = this;
        add.call(this, type, () => { const s = setOf(target).get(fn); if (s) s.delete(k); }, { once: true });
      }
    }
    return add.call(this, type, fn, opts);
  };
  P.removeEventListener = function (type, fn, opts) {
    const s = setOf(this).get(fn);
    if (s) s.delete(key(type, fn, opts));
    return remove.call(this, type, fn, opts);
  };
  // Listeners on targets the page can still reach: the window, the document, elements in it and
  // the player's element.
  return (reachable) => {
    let n = 0;
    for (const [target, fns] of live) {
      if (!reachable(target)) continue;
      for (const kinds of fns.values()) n += kinds.size;
    }
    return n;
  };
}

test(`${POLLS} polls with a new song on each: the page keeps nothing per poll`, async (t) => {
  let listeners;
  const page = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    now: NOW,
    prefs: { vm_station: '3' },
    beforeScripts: (w) => {
      listeners = countListeners(w);
      installMediaStubs(w);
      installImageStub(w);
      w.fetch = async () => { throw new w.TypeError('Load failed'); };
    },
    scripts: pageScripts(),
  });
  t.after(() => page.close());
  const w = page.window;

  let song = 0;
  const entry = (s) => {
    const n = song;
    const now = w.Date.now() / 1000;
    const item = (k, at) => ({ song: { id: `${s.id}-${k}`, title: `Song ${k}`, artist: `Band ${k % 50}`, art: PIC('art', `${s.id}-${k}`) }, played_at: at, duration: 10 });
    return {
      station: s,
      now_playing: { ...item(n, now - 30), elapsed: 30, remaining: 170 },
      playing_next: { ...item(n + 1, now + 170), duration: 200 },
      song_history: [1, 2, 3, 4, 5].map((b) => item(n - b, now - 30 - b * 200)),
    };
  };
  page.shell.handle('http_request', ({ req }) => {
    const url = req.url;
    if (url.includes('/stations')) return { status: 200, headers: {}, url, data: STATIONS };
    if (url.includes('/nowplaying')) return { status: 200, headers: {}, url, data: STATIONS.map(entry) };
    if (req.responseType === 'blob') return { status: 200, headers: { 'content-type': 'image/webp' }, url, data: 'UklGRg==' };
    const key = decodeURIComponent(url.split('/song/')[1] || '');
    if (key) {
      return { status: 200, headers: {}, url, data: { data: [{ song_id: key, artist: 'Band', album_cover: PIC('cover', key),
        artist_image: PIC('artist', key), artist_images: [PIC('artist', key), PIC('artist2', key)],
        artist_banners: [PIC('banner', key)], album_images: [PIC('back', key)], band_info: '<p>Band</p>' }] } };
    }
    return { status: 404, headers: {}, url, data: null };
  });

  // Smaller bounds, reached sooner: the same code runs at the bound.
  const imageCache = page.get('imageCache');
  imageCache.maxObjectUrls = 20;
  await settle(page, 200);
  await settle(page, 5000);
  assert.ok(page.get('hub'), 'the page has started');
  const provider = page.get('dataManager').mediaProvider;
  provider.maxEntries = 30;
  page.get('togglePlay')();
  await settle(page, 100);
  assert.equal(page.get('radioPlayer').isPlaying, true);

  const doc = page.document;
  const counts = () => ({
    nodes: doc.querySelectorAll('*').length,
    consoleLines: page.get('debugLines').length + doc.getElementById('debug-logs').children.length,
    objectUrls: page.objectUrls.size,
    timers: page.clock.countTimers(),
    listeners: listeners((x) => x === w || x === doc || x === page.get('radioPlayer').audio || (x.isConnected === true)),
    records: provider.cache.size,
  });
  // The test's own records of every log line, command and event are emptied after each poll:
  // what stays in the heap is the page's.
  const poll = async () => {
    song += 1;
    await settle(page, 10000);
    page.logs.length = 0;
    page.shell.calls.length = 0;
    page.shell.emitted.length = 0;
  };
  for (let i = 0; i < WARMUP; i++) await poll();
  const before = counts();
  const most = { ...before };
  let heapBefore = 0;
  for (let i = WARMUP + 1; i <= POLLS; i++) {
    await poll();
    if (i % 10 === 0) for (const [k, v] of Object.entries(counts())) most[k] = Math.max(most[k], v);
    if (i === HEAP_FROM) heapBefore = heapUsed();
  }
  const after = counts();
  const heapGrowth = heapUsed() - heapBefore;
  t.diagnostic(`after ${WARMUP} polls: ${JSON.stringify(before)}; highest after that: ${JSON.stringify(most)}; at the end: ${JSON.stringify(after)}; `
    + `script heap from poll ${HEAP_FROM} to ${POLLS}: ${(heapGrowth / 1048576).toFixed(2)} MiB`);
  assert.ok(doc.getElementById('current-title').textContent.includes(`Song ${song}`), 'the last song is on screen');

  assert.ok(most.objectUrls <= imageCache.maxObjectUrls + 4, `object URLs peaked at ${most.objectUrls}`);
  assert.ok(most.records <= provider.maxEntries, `media records peaked at ${most.records}`);
  assert.ok(most.consoleLines <= page.get('DEBUG_MAX_LINES'), `debug console lines peaked at ${most.consoleLines}`);
  // What the screen shows varies a little from song to song; nothing adds up.
  for (const k of ['nodes', 'timers', 'listeners']) {
    assert.ok(most[k] <= before[k] + 10, `${k}: ${before[k]} after the warm-up, up to ${most[k]} later`);
  }
  // Nor anything the counters above do not name: closures, arrays, strings held by the page.
  assert.ok(heapGrowth < HEAP_GROWTH_AT_MOST, `the script heap grew by ${(heapGrowth / 1048576).toFixed(2)} MiB`);
});
