'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page');

const SCRIPTS = ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/ImageCache.js'];
const PIC = 'https://music.velmoran.example/media/covers/neon-parade-chrome-summer-1984.webp';
const MIN = 60 * 1000;
const NOW = Date.UTC(2026, 11, 15, 12, 0, 0);

// Pictures served by the host: every request is recorded; `answer` can be replaced per test.
async function cachePage(opts = {}) {
  const page = await makePage({ scripts: SCRIPTS, indexedDB: true, fakeTimers: true, now: NOW, ...opts });
  page.requests = [];
  page.answer = (req) => ({ status: 200, headers: { 'content-type': 'image/jpeg' }, data: 'AAEC/w==', url: req.url });
  page.shell.handle('http_request', (args) => { page.requests.push(args.req); return page.answer(args.req); });
  page.fetched = [];
  page.window.fetch = async (url) => {
    page.fetched.push(url);
    if (!page.fetchAnswer) throw new TypeError('Load failed');
    return page.fetchAnswer(url);
  };
  return page;
}
const stored = (cache, url) => cache._getFromDB(url);
const blobOf = (page, objectUrl) => page.objectUrls.get(objectUrl);

test('pictures of the page itself and empty URLs need no cache', async () => {
  const page = await cachePage();
  const cache = page.get('imageCache');
  await cache.init();
  for (const url of ['assets/icon.webp', 'am/clip1.jpg', 'blob:app://localhost/7', 'data:image/png;base64,AA==', '/apple-icon.png']) {
    assert.equal(await cache.get(url), url);
  }
  for (const url of [null, undefined, '']) assert.equal(await cache.get(url), null);
  assert.deepEqual(page.requests, []);
  page.close();
});

test('a fetched picture is stored with its type and handed out as one object URL', async () => {
  const page = await cachePage();
  const cache = page.get('imageCache');
  await cache.init();
  assert.ok(page.logged('[ImageCache] Store created'));
  assert.ok(page.logged('[ImageCache] IndexedDB ready'));

  const local = await cache.get(PIC);
  assert.match(local, /^blob:/);
  assert.deepEqual(structuredClone(page.requests), [{ url: PIC, responseType: 'blob', method: 'GET' }]);
  const blob = blobOf(page, local);
  assert.equal(blob.type, 'image/jpeg');
  assert.equal(blob.size, 4);
  assert.ok(page.logged('[ImageCache] CACHED: ' + PIC.substring(0, 50) + '...'));
  const rec = await stored(cache, PIC);
  assert.equal(rec.url, PIC);
  assert.equal(rec.timestamp, NOW);

  assert.equal(await cache.get(PIC), local, 'from memory');
  assert.equal(page.requests.length, 1);

  // After a restart (a new cache on the same database) the picture comes from the store.
  const restarted = new (page.get('ImageCache'))();
  await restarted.init();
  const again = await restarted.get(PIC);
  assert.match(again, /^blob:/);
  assert.notEqual(again, local);
  assert.equal(page.requests.length, 1);
  assert.ok(page.logged('[ImageCache] HIT: ' + PIC.substring(0, 50) + '...'));
  page.close();
});

test('a stored picture 59 minutes old is served; one 61 minutes old is fetched again and replaced', async () => {
  const page = await cachePage();
  const cache = page.get('imageCache');
  await cache.init();
  const blob = new page.window.Blob([new Uint8Array([9])], { type: 'image/png' });
  const fresh = PIC + '?59';
  const old = PIC + '?61';
  await cache._saveToDB({ url: fresh, blob, timestamp: NOW - 59 * MIN });
  await cache._saveToDB({ url: old, blob, timestamp: NOW - 61 * MIN });

  assert.match(await cache.get(fresh), /^blob:/);
  assert.deepEqual(page.requests, [], '59 minutes: no request');
  assert.match(await cache.get(old), /^blob:/);
  assert.deepEqual(page.requests.map((r) => r.url), [old], '61 minutes: fetched again');
  assert.equal((await stored(cache, old)).timestamp, NOW, 'and replaced');
  assert.equal((await stored(cache, fresh)).timestamp, NOW - 59 * MIN);
  page.close();
});

test('expired records are deleted at start, and while running by key without reading the store back', async () => {
  const page = await cachePage();
  const first = page.get('imageCache');
  await first.init();
  const blob = new page.window.Blob([new Uint8Array([1])], { type: 'image/png' });
  await first._saveToDB({ url: PIC + '?a', blob, timestamp: NOW - 59 * MIN });
  await first._saveToDB({ url: PIC + '?b', blob, timestamp: NOW - 61 * MIN });
  // Fresher than ?a, and before it in the store's order.
  await first._saveToDB({ url: PIC + '?0', blob, timestamp: NOW - 10 * MIN });

  const cache = new (page.get('ImageCache'))();
  await cache.init();
  await settle(page);
  assert.ok(page.logged('[ImageCache] Expired: ' + (PIC + '?b').substring(0, 30) + '...'));
  assert.equal(await stored(cache, PIC + '?b'), null);
  assert.ok(await stored(cache, PIC + '?a'));

  // From now on no clean walks the store: a record read back makes its blob.
  const storeProto = Object.getPrototypeOf(cache.db.transaction('images').objectStore('images'));
  let walks = 0;
  const openCursor = storeProto.openCursor;
  storeProto.openCursor = function (...args) { walks += 1; return openCursor.apply(this, args); };

  // ?a (found fresh at start) expires while the page runs; ?c is stored meanwhile.
  page.clock.tick(5 * MIN);
  await cache.get(PIC + '?c');
  await settle(page);
  assert.ok(await stored(cache, PIC + '?a'), 'no clean within ten minutes of the last');
  page.clock.tick(6 * MIN);
  await cache.get(PIC + '?d');
  await settle(page);
  assert.equal(await stored(cache, PIC + '?a'), null);
  assert.ok(await stored(cache, PIC + '?0'));
  assert.ok(await stored(cache, PIC + '?c'));

  // Hours later, storing a new picture deletes what expired meanwhile, and nothing else.
  page.clock.tick(120 * MIN);
  await cache.get(PIC + '?e');
  await settle(page);
  for (const gone of ['?0', '?c', '?d']) assert.equal(await stored(cache, PIC + gone), null);
  assert.ok(await stored(cache, PIC + '?e'));
  assert.ok(page.logged('[ImageCache] Expired: ' + (PIC + '?d').substring(0, 30) + '...'));
  assert.equal(walks, 0);
  page.close();
});

test('when the host cannot deliver, the web view fetches; when that fails, the URL itself is used', async () => {
  const page = await cachePage();
  const cache = page.get('imageCache');
  await cache.init();
  const webviewBlob = new page.window.Blob([new Uint8Array([7, 7])], { type: 'image/gif' });
  page.fetchAnswer = () => ({ ok: true, status: 200, blob: async () => webviewBlob });

  const cases = [
    // host answer, expected warning
    [(req) => ({ status: 404, headers: {}, data: 'Not Found', url: req.url }), null],
    [(req) => ({ status: 200, headers: {}, data: '', url: req.url }), null],
    [(req) => ({ status: 304, headers: {}, data: '', url: req.url }), null],
    [() => { throw 'error decoding response body'; }, '[ImageCache] CapacitorHttp failed, using fetch error decoding response body'],
    [(req) => ({ status: 200, headers: {}, data: '***not base64***', url: req.url }), '[ImageCache] CapacitorHttp failed, using fetch'],
  ];
  for (const [i, [answer, warning]] of cases.entries()) {
    page.logs.length = 0;
    page.answer = answer;
    const url = `${PIC}?case=${i}`;
    const local = await cache.get(url);
    assert.equal(blobOf(page, local), webviewBlob, `case ${i}`);
    assert.equal(page.fetched.at(-1), url);
    const warnings = page.logs.filter((l) => l.level === 'warn').map((l) => l.text);
    assert.deepEqual(warnings.map((w) => w.substring(0, (warning || '').length)), warning ? [warning] : [], `case ${i}`);
  }

  // A picture the host refused for its size or its deadline is not asked of the web view, nor
  // handed to a picture element, which would load it itself: it shows as the icon. Asked again
  // within the hour, the host is not asked again; after it, it is.
  for (const [i, why] of ['answer too large: more than 8388608 bytes', 'timed out: no complete answer within 60 s'].entries()) {
    page.logs.length = 0;
    let asked = 0;
    page.answer = () => { asked += 1; throw why; };
    const fetches = page.fetched.length;
    const url = `${PIC}?refused=${i}`;
    assert.equal(await cache.get(url), 'assets/icon.webp');
    assert.equal(await cache.get(url), 'assets/icon.webp');
    assert.equal(asked, 1, why);
    assert.equal(page.fetched.length, fetches, why);
    assert.deepEqual(page.logs.filter((l) => l.level === 'warn').map((l) => l.text), [`[ImageCache] Refused by the host: ${url} ${why}`]);
    page.clock.tick(cache.maxAge);
    assert.equal(await cache.get(url), 'assets/icon.webp');
    assert.equal(asked, 2, `${why}: asked again after the hour`);
  }
  // The refusals kept are bounded, the oldest dropped first.
  page.answer = () => { throw 'answer too large: more than 8388608 bytes'; };
  for (let i = 0; i < cache.maxRefused + 5; i++) await cache.get(`${PIC}?many=${i}`);
  assert.equal(cache._refused.size, cache.maxRefused);
  assert.equal(cache._refused.has(`${PIC}?many=0`), false);

  // A host answer without a content type is taken as "image/webp".
  page.answer = (req) => ({ status: 200, headers: {}, data: 'UklGRgAAAABXRUJQVlA4', url: req.url });
  assert.equal(blobOf(page, await cache.get(PIC + '?notype')).type, 'image/webp');

  // Nothing works: the URL comes back unchanged, nothing is stored or remembered.
  page.answer = (req) => ({ status: 500, headers: {}, data: '', url: req.url });
  page.fetchAnswer = () => ({ ok: false, status: 502 });
  const broken = PIC + '?broken';
  assert.equal(await cache.get(broken), broken);
  assert.ok(page.logs.some((l) => l.level === 'warn' && l.text === `[ImageCache] Fetch failed: ${broken} Error: HTTP 502`));
  assert.equal(await stored(cache, broken), null);
  assert.equal(cache.memoryCache.has(broken), false);
  page.fetchAnswer = null; // the web view's fetch itself throws
  assert.equal(await cache.get(broken + '2'), broken + '2');
  page.close();
});

test('without IndexedDB the cache works from memory and the network', async () => {
  const page = await cachePage({ indexedDB: false, beforeScripts: (w) => { delete w.indexedDB; } });
  const cache = page.get('imageCache');
  await cache.init();
  assert.ok(page.logs.some((l) => l.level === 'error' && l.text.startsWith('[ImageCache] Failed to open IndexedDB')));
  assert.equal(cache.db, null);
  const local = await cache.get(PIC);
  assert.match(local, /^blob:/);
  assert.equal(await cache.get(PIC), local);
  assert.equal(page.requests.length, 1);
  page.close();

  // A database that refuses to open: the same, and init still resolves.
  const refused = await cachePage({
    beforeScripts: (w) => {
      w.indexedDB = { open() { const req = {}; setImmediate(() => { req.error = new Error('QuotaExceededError'); req.onerror(); }); return req; } };
    },
  });
  await refused.get('imageCache').init();
  assert.equal(refused.get('imageCache').db, null);
  assert.match(await refused.get('imageCache').get(PIC), /^blob:/);
  refused.close();
});

test('preload fetches every URL and resolves when all have finished, failures included', async () => {
  const page = await cachePage();
  const cache = page.get('imageCache');
  await cache.init();
  page.answer = (req) => (req.url.endsWith('bad') ? { status: 500, headers: {}, data: '', url: req.url } : { status: 200, headers: { 'content-type': 'image/png' }, data: 'AA==', url: req.url });
  await cache.preload([PIC + '?1', '', null, PIC + '?bad', PIC + '?2']);
  assert.deepEqual(page.requests.map((r) => r.url), [PIC + '?1', PIC + '?bad', PIC + '?2']);
  assert.deepEqual([...cache.memoryCache.keys()].sort(), [PIC + '?1', PIC + '?2']);
  await cache.preload([]);
  await cache.preload(undefined);
  assert.equal(page.requests.length, 3);
  page.close();
});

test('object URLs stay bounded over thousands of song changes; pictures on screen are never revoked', async (t) => {
  const SONGS = 3000;
  const page = await makePage({
    scripts: [...SCRIPTS, 'js/api/MusicClient.js', 'js/MediaProvider.js'],
    html: '<!doctype html><html><body><img id="art-layer-front"><img id="art-layer-back"><img id="peek-cover"></body></html>',
  });
  const pic = (i, what) => `https://music.velmoran.example/media/${what}/${i}.webp`;
  page.shell.handle('http_request', ({ req }) => {
    if (req.responseType === 'blob') return { status: 200, headers: { 'content-type': 'image/webp' }, data: 'UklGRg==', url: req.url };
    const i = Number(req.url.split('/song/song-')[1]);
    return { status: 200, headers: {}, url: req.url, data: { data: [{ song_id: `song-${i}`, artist: 'Band', album_cover: pic(i, 'cover'), artist_image: pic(i, 'artist'), artist_images: [pic(i, 'artist'), pic(i, 'artist2')], album_images: [pic(i, 'back')] }] } };
  });
  const cache = page.get('imageCache');
  await cache.init();
  const provider = new (page.get('MediaProvider'))();
  const doc = page.document;
  const front = doc.getElementById('art-layer-front');
  const back = doc.getElementById('art-layer-back');
  // A picture that stays on screen for the whole run, like a cover left in the peek overlay.
  await cache.get(pic(0, 'pinned'));
  const pinned = await cache.get(pic(0, 'pinned'));
  doc.getElementById('peek-cover').setAttribute('src', pinned);

  let maxLive = 0;
  for (let i = 1; i <= SONGS; i++) {
    // A song change: the cover area shows the new cover (crossfading from the previous one
    // on the other layer) and the next song is prefetched.
    const record = await provider.getMedia(`song-${i}`);
    const shown = await cache.get(record.album_cover);
    (i % 2 ? front : back).setAttribute('src', shown);
    provider.preloadQueue([{ song_id: `song-${i + 1}` }], 7);
    await settle(page);
    for (const el of [front, back, doc.getElementById('peek-cover')]) {
      const src = el.getAttribute('src');
      if (src) assert.ok(page.objectUrls.has(src), `song ${i}: a picture on screen was revoked`);
    }
    maxLive = Math.max(maxLive, page.objectUrls.size);
  }
  const onScreen = 3;
  t.diagnostic(`${SONGS} song changes: live object URLs peaked at ${maxLive}, ${page.objectUrls.size} at the end; ${provider.cache.size} media records`);
  assert.ok(maxLive <= cache.maxObjectUrls + onScreen, `live object URLs peaked at ${maxLive}`);
  assert.equal(page.objectUrls.size, cache.memoryCache.size, 'every live object URL is in the map (none leaked)');
  assert.ok(provider.cache.size <= provider.maxEntries);
  // A dropped picture comes back as a working object URL when asked again.
  const again = await cache.get(pic(1, 'cover'));
  assert.ok(page.objectUrls.has(again));
  page.close();
});

test('an answer that is not a picture is never stored as one', async () => {
  const page = await cachePage();
  const cache = page.get('imageCache');
  await cache.init();
  const html = (req) => ({ status: 200, headers: { 'content-type': 'text/html; charset=utf-8' }, data: btoa('<html>Login</html>'), url: req.url });
  const cases = [
    ['a portal page from the host and the web view', html, () => new page.window.Blob(['<html>Login</html>'], { type: 'text/html' })],
    ['JSON from both', (req) => ({ status: 200, headers: { 'content-type': 'application/json' }, data: btoa('{"error":1}'), url: req.url }),
      () => new page.window.Blob(['{"error":1}'], { type: 'application/json' })],
    ['no type, an HTML page', (req) => ({ status: 200, headers: {}, data: btoa('\n  <!DOCTYPE html><title>Portal</title>'), url: req.url }),
      () => new page.window.Blob(['<html><body>Login</body></html>'])],
    ['no type, JSON', (req) => ({ status: 200, headers: {}, data: btoa('\ufeff{"error":"not found"}'.replace('\ufeff', '\xef\xbb\xbf')), url: req.url }),
      () => new page.window.Blob(['[]'])],
    ['no type, empty from both', (req) => ({ status: 200, headers: {}, data: '', url: req.url }),
      () => new page.window.Blob([])],
  ];
  for (const [name, host, webview] of cases) {
    page.answer = host;
    page.fetchAnswer = () => ({ ok: true, status: 200, blob: async () => webview() });
    const url = `${PIC}?${encodeURIComponent(name)}`;
    assert.equal(await cache.get(url), url, `${name}: the address itself is used`);
    assert.equal(await stored(cache, url), null, name);
    assert.equal(cache.memoryCache.has(url), false, name);
  }
  assert.ok(page.logged('[ImageCache] Not a picture (text/html; charset=utf-8): '));

  // Any other answer without a type is a picture, stored as "image/webp", by the host or the web
  // view, whatever its bytes.
  const pictures = [
    ['JPEG bytes', '/9j/4AAQ', null],
    ['bytes of no known kind', btoa('plain words'), null],
    ['a picture the host could not hand over', '', () => new page.window.Blob([new Uint8Array([0xff, 0xd8, 0xff, 0xe0])])],
  ];
  for (const [name, data, webview] of pictures) {
    page.answer = (req) => ({ status: 200, headers: {}, data, url: req.url });
    page.fetchAnswer = webview ? () => ({ ok: true, status: 200, blob: async () => webview() }) : null;
    const url = `${PIC}?${encodeURIComponent(name)}`;
    const local = await cache.get(url);
    assert.match(local, /^blob:/, name);
    assert.equal(blobOf(page, local).type, 'image/webp', name);
    assert.ok(await stored(cache, url), name);
  }

  // The same address once the server sends the picture: stored.
  const url = `${PIC}?${encodeURIComponent(cases[0][0])}`;
  page.answer = (req) => ({ status: 200, headers: { 'content-type': 'image/jpeg' }, data: '/9j/4AAQ', url: req.url });
  const local = await cache.get(url);
  assert.equal(blobOf(page, local).type, 'image/jpeg');
  assert.ok(await stored(cache, url));
  page.close();
});
