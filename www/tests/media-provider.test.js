'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makePage, settle } = require('./helpers/page');

const music = (name) => JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', 'music', name), 'utf8'));
const SCRIPTS = ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/ImageCache.js', 'js/api/MusicClient.js', 'js/MediaProvider.js'];
const plain = (v) => structuredClone(v);
const ICON = 'assets/icon.webp';
const AZ_COVER = 'https://radio.velmoran.example/api/station/velmoran_80s/art/abc.jpg';

// A page whose music server answers from `answers` (song key -> answer body, or a function).
// Picture requests are counted and answered with a tiny picture.
async function providerPage(answers = {}) {
  const page = await makePage({ scripts: SCRIPTS });
  page.songRequests = [];
  page.pictureRequests = [];
  page.shell.handle('http_request', async ({ req }) => {
    if (req.responseType === 'blob') {
      page.pictureRequests.push(req.url);
      return { status: 200, headers: { 'content-type': 'image/webp' }, data: 'UklGRg==', url: req.url };
    }
    const key = decodeURIComponent(req.url.split('/song/')[1]);
    page.songRequests.push(key);
    const answer = answers[key];
    const body = typeof answer === 'function' ? await answer() : answer;
    return { status: body === undefined ? 404 : 200, headers: {}, data: body === undefined ? 'Not Found' : structuredClone(body), url: req.url };
  });
  page.provider = new (page.get('MediaProvider'))({ imageCache: page.get('imageCache') });
  return page;
}

test('one request per song key; the record is cached and its pictures loaded', async () => {
  const page = await providerPage({ k1: music('song-list.json') });
  const preloaded = [];
  const cache = page.get('imageCache');
  const preload = cache.preload.bind(cache);
  cache.preload = (urls) => { preloaded.push(plain(urls)); return preload(urls); };

  const first = await page.provider.getMedia('k1', AZ_COVER);
  const rec = music('song-list.json').data[0];
  assert.equal(first.album_cover, rec.album_cover);
  assert.deepEqual(preloaded, [[rec.album_cover, rec.artist_image, ...rec.artist_images, ...rec.artist_banners, ...rec.album_images]]);
  assert.ok(page.logged('[MediaProvider] Cached: k1'));
  await settle(page);
  const pictures = page.pictureRequests.length;
  assert.equal(pictures, 6, 'every picture of the record, the artist photo that stands twice included');
  assert.equal(page.objectUrls.size, 5, 'the two fetches of one photo share one object URL');

  const again = await page.provider.getMedia('k1', AZ_COVER);
  assert.equal(again, first, 'the same record object');
  assert.deepEqual(page.songRequests, ['k1']);
  await settle(page);
  assert.equal(page.pictureRequests.length, pictures, 'the cover is kept warm from memory');
  page.close();
});

test('two concurrent requests for one key send one request and share the record', async () => {
  let release;
  const page = await providerPage({ k: () => new Promise((r) => { release = r; }) });
  const a = page.provider.getMedia('k', AZ_COVER);
  const b = page.provider.getMedia('k', 'https://other.example/cover.jpg');
  await settle(page);
  assert.equal(page.provider.inflight.size, 1);
  release(music('song-record.json'));
  const [ra, rb] = await Promise.all([a, b]);
  assert.equal(ra, rb);
  assert.deepEqual(page.songRequests, ['k']);
  assert.equal(page.provider.inflight.size, 0);
  page.close();
});

test('covers are filled in: artist photo, then the fallback cover, then the app icon', async () => {
  const bare = { song_id: 'x', artist: 'A', artist_images: [] };
  const page = await providerPage({ photo: music('song-no-cover.json'), bare, bare2: bare });
  assert.equal((await page.provider.getMedia('photo', AZ_COVER)).album_cover, music('song-no-cover.json').data.artist_image);
  assert.equal((await page.provider.getMedia('bare', AZ_COVER)).album_cover, AZ_COVER);
  assert.equal((await page.provider.getMedia('bare2')).album_cover, ICON);
  page.close();
});

test('no record: a cached fallback with the AzuraCast cover; no key: a fallback and no request', async () => {
  const page = await providerPage({ empty: music('song-empty.json') });
  const FALLBACK = { album_cover: AZ_COVER, artist_images: [], artist_banners: [], album_images: [] };

  const empty = await page.provider.getMedia('empty', AZ_COVER);
  assert.deepEqual(plain(empty), FALLBACK);
  assert.equal(await page.provider.getMedia('empty', AZ_COVER), empty);
  assert.ok(page.logged('[MediaProvider] No data for: empty'));
  // Music server refusing (404 here) is the same: one request per song, then the fallback.
  const missing = await page.provider.getMedia('missing');
  assert.equal(missing.album_cover, ICON);
  await page.provider.getMedia('missing');
  assert.deepEqual(page.songRequests, ['empty', 'missing']);

  for (const key of ['', null, undefined]) {
    const fb = await page.provider.getMedia(key, AZ_COVER);
    assert.deepEqual(plain(fb), FALLBACK);
    assert.notEqual(fb, await page.provider.getMedia(key, AZ_COVER), 'a new record each time');
  }
  assert.deepEqual(page.songRequests, ['empty', 'missing']);
  page.close();
});

test('an unexpected failure gives an uncached fallback, so the song is asked again later', async () => {
  const page = await providerPage({ k: music('song-record.json') });
  const client = page.provider.musicClient;
  const real = client.getEnrichedMetadata.bind(client);
  client.getEnrichedMetadata = async () => { throw new Error('boom'); };
  const fb = await page.provider.getMedia('k', AZ_COVER);
  assert.equal(fb.album_cover, AZ_COVER);
  assert.ok(page.logs.some((l) => l.level === 'error' && l.text === '[MediaProvider] Error for k: Error: boom'));
  assert.equal(page.provider.cache.has('k'), false);
  client.getEnrichedMetadata = real;
  assert.equal((await page.provider.getMedia('k', AZ_COVER)).artist, 'Neon Parade');
  page.close();
});

test('fields of the wrong kind are dropped from a record', async () => {
  const page = await providerPage({
    odd: { data: { song_id: 1, album_cover: 5, artist_image: '', artist_images: 'https://x/1.webp', artist_banners: [null, 'https://x/b.webp', 3], band_info: { html: 'x' }, artist: 'A' } },
  });
  const rec = await page.provider.getMedia('odd', AZ_COVER);
  assert.deepEqual(plain(rec), { song_id: 1, album_cover: AZ_COVER, artist_images: [], artist_banners: ['https://x/b.webp'], artist: 'A' });
  page.close();
});

test('preloadQueue asks for the first songs by song_id, id or artist and title', async () => {
  const page = await providerPage({});
  page.provider.preloadQueue([
    { song_id: 's1', id: 'ignored', art: 'https://a/1.jpg' },
    { id: 'i2', album_cover: 'https://a/2.jpg' },
    { artist: 'Band', title: 'Song' },
    null,
    { id: 'i5' }, { id: 'i6' }, { id: 'i7' }, { id: 'i8' },
  ]);
  await settle(page);
  assert.deepEqual(page.songRequests, ['s1', 'i2', 'BandSong', 'i5', 'i6', 'i7']);
  assert.ok(page.logged('[MediaProvider] Preloading queue: 7 songs'));
  assert.equal(page.provider.cache.get('s1').album_cover, 'https://a/1.jpg');
  assert.equal(page.provider.cache.get('i2').album_cover, 'https://a/2.jpg');

  page.provider.preloadQueue([{ id: 'a' }, { id: 'b' }], 1);
  page.provider.preloadQueue([]);
  page.provider.preloadQueue(undefined);
  page.provider.preloadQueue('nope');
  await settle(page);
  assert.deepEqual(page.songRequests.slice(6), ['a']);
  page.close();
});

test('the record map is bounded and drops the least recently used song first', async () => {
  const page = await providerPage({});
  page.provider.maxEntries = 3;
  for (const key of ['a', 'b', 'c']) await page.provider.getMedia(key);
  await page.provider.getMedia('a'); // a is used again
  await page.provider.getMedia('d');
  assert.deepEqual([...page.provider.cache.keys()], ['c', 'a', 'd']);
  await page.provider.getMedia('b');
  assert.deepEqual(page.songRequests, ['a', 'b', 'c', 'd', 'b'], 'a dropped song is asked again');
  page.close();
});

test('during a music-server outage, fallback records expire after a few minutes', async () => {
  const page = await providerPage({ k: music('song-record.json') });
  const T0 = page.window.Date.now();
  let now = T0;
  page.window.Date.now = () => now;
  const client = page.provider.musicClient;
  const real = client.getEnrichedMetadata.bind(client);
  client.getEnrichedMetadata = async () => null; // what the client answers while the server is down
  const fb = await page.provider.getMedia('k', AZ_COVER);
  assert.equal(fb.album_cover, AZ_COVER);
  client.getEnrichedMetadata = real;

  now = T0 + 179000;
  assert.equal(await page.provider.getMedia('k', AZ_COVER), fb, 'kept for a while');
  assert.deepEqual(page.songRequests, []);
  now = T0 + 181000;
  const rec = await page.provider.getMedia('k', AZ_COVER);
  assert.equal(rec.artist, 'Neon Parade', 'asked again, and the real record replaces the fallback');
  assert.deepEqual(page.songRequests, ['k']);
  now = T0 + 3600000;
  assert.equal(await page.provider.getMedia('k', AZ_COVER), rec, 'a real record does not expire');
  assert.deepEqual(page.songRequests, ['k']);
  page.close();
});
