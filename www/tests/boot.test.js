'use strict';
// The start on a bad network and after the host reloaded the page: the whole main page.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page');
const { indexHTML, pageScripts, installMediaStubs, installImageStub } = require('./app-fixtures');

const NOW = Date.UTC(2026, 11, 15, 12, 0, 0);
const REAL = [
  { id: 1, name: 'VELMORAN Rock', shortcode: 'velmoran_rock', listen_url: 'https://r.example/rock.mp3' },
  { id: 3, name: 'VELMORAN Jazz', shortcode: 'velmoran_jazz', listen_url: 'https://r.example/jazz.mp3' },
];
const entry = (s, title) => ({
  station: s,
  now_playing: { song: { id: 'id-' + s.id, title, artist: 'Band', art: null }, played_at: NOW / 1000 - 10, duration: 200, elapsed: 10 },
  playing_next: null,
  song_history: [],
});

// The main page with a radio server the test switches: 'up', 'down' (requests fail) or
// 'hanging' (requests wait until the server comes up).
async function startPage(t, { prefs = { vm_station: '3' }, server = 'up', recovery, hangingStorage = false } = {}) {
  let media;
  const net = { state: server, waiting: [] };
  const page = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    now: NOW,
    prefs,
    beforeScripts: (w) => {
      media = installMediaStubs(w);
      installImageStub(w);
      w.fetch = async () => { throw new w.TypeError('Load failed'); };
      if (recovery) w.VELMORAN_RECOVERY = Object.freeze(recovery);
      // An image store whose open never finishes.
      if (hangingStorage) w.indexedDB = { open: () => ({}) };
    },
    scripts: pageScripts(),
  });
  t.after(() => page.close());
  const answer = (req) => {
    if (req.url.includes('/stations')) return { status: 200, headers: {}, url: req.url, data: REAL };
    if (req.url.includes('/nowplaying')) return { status: 200, headers: {}, url: req.url, data: [entry(REAL[0], 'Rock Song'), entry(REAL[1], 'Jazz Song')] };
    return { status: 404, headers: {}, url: req.url, data: null };
  };
  page.shell.handle('http_request', ({ req }) => {
    if (net.state === 'down') return Promise.reject('error sending request: Could not resolve host');
    if (net.state === 'hanging') return new Promise((resolve) => net.waiting.push(() => resolve(answer(req))));
    return answer(req);
  });
  net.up = () => { net.state = 'up'; net.waiting.splice(0).forEach((f) => f()); };
  const $ = (id) => page.document.getElementById(id);
  const splashGone = () => $('splash-screen').style.display === 'none';
  return { page, media, net, $, splashGone };
}

test('starting offline keeps the stored station; the real list replaces the demo list soon after the network returns', async (t) => {
  const { page, net, $, splashGone } = await startPage(t, { server: 'down' });
  await settle(page, 200);
  await settle(page, 1000);
  assert.ok(splashGone(), 'the splash goes');
  const hub = () => page.get('hub');
  const ids = () => [...hub().bands.fm.map((c) => c.id)];
  assert.deepEqual(ids(), [2, 4, 5, 6], 'demo stations');
  assert.equal(page.get('dataManager').demo, true);
  // Tuning a demo station, by the start or by hand, stores nothing.
  page.get('selectStation')(5);
  assert.equal(page.prefs.get('vm_station'), '3');
  assert.equal(page.get('Settings').get('vm_station'), '3');

  // The first retries fail; the host reports the network back: the list comes at once,
  // not after the next back-off, and the stored station is tuned again.
  await settle(page, 6000);
  const calls = () => page.shell.calls.filter((c) => c.cmd === 'http_request' && c.args.req.url.includes('/stations')).length;
  assert.ok(calls() >= 3, `retries while offline: ${calls()}`);
  net.up();
  page.shell.deliver('network-changed', { available: true });
  await settle(page, 10);
  assert.deepEqual(ids(), [1, 3]);
  assert.equal(page.get('dataManager').demo, false);
  assert.equal(hub().tuned.id, 3);
  assert.equal($('current-title').textContent, 'Jazz Song');
  assert.equal(page.prefs.get('vm_station'), '3');

  // Once the real list is there, the retries stop.
  const after = calls();
  await settle(page, 60000);
  assert.equal(calls(), after);
});

test('without a network event the demo list gives way within the back-off', async (t) => {
  const { page, net } = await startPage(t, { server: 'down' });
  await settle(page, 1200);
  net.up();
  await settle(page, 4000);
  assert.deepEqual([...page.get('hub').bands.fm.map((c) => c.id)], [1, 3]);
});

test('a network that never answers: the splash goes within seconds, the screen fills in as answers arrive', async (t) => {
  const { page, net, $, splashGone } = await startPage(t, { server: 'hanging', hangingStorage: true });
  await settle(page, 200);
  for (let i = 0; i < 7 && !splashGone(); i++) await settle(page, 1000);
  assert.ok(splashGone(), 'splash gone within 7 s');
  assert.ok(page.logged('[Bootstrapper] Ready!'));
  assert.ok(page.get('hub'), 'the page runs');
  assert.equal(page.prefs.get('vm_station'), '3');

  net.up();
  await settle(page, 10);
  await settle(page, 2000);
  assert.deepEqual([...page.get('hub').bands.fm.map((c) => c.id)], [1, 3]);
  assert.equal(page.get('hub').tuned.id, 3);
  assert.equal($('current-title').textContent, 'Jazz Song');
});

test('the stations are asked for while the picture store still opens', async (t) => {
  const { page } = await startPage(t, { hangingStorage: true });
  await settle(page, 200);
  await settle(page, 50);
  const asked = page.shell.calls.filter((c) => c.cmd === 'http_request').map((c) => c.args.req.url);
  assert.ok(asked.some((u) => u.includes('/stations') || u.includes('/nowplaying')), `asked: ${asked.join(', ')}`);
  for (let i = 0; i < 4 && !page.logged('[Bootstrapper] Ready!'); i++) await settle(page, 1000);
  assert.ok(page.logged('Image store not ready'));
  assert.equal(page.get('hub').tuned.id, 3);
});

test('a station list that lands after the demo list but before the boot ends: the stored station is tuned', async (t) => {
  const { page, net, $ } = await startPage(t, { server: 'hanging' });
  await settle(page, 200);
  await settle(page, 4500);
  assert.equal(page.get('dataManager').demo, true, 'the boot went on with the demo list');
  net.up();
  for (let i = 0; i < 10 && !page.get('hub'); i++) await settle(page, 500);
  await settle(page, 10);
  assert.deepEqual([...page.get('hub').bands.fm.map((c) => c.id)], [1, 3]);
  assert.equal(page.get('hub').tuned.id, 3);
  assert.equal($('current-title').textContent, 'Jazz Song');
});

test('a page loaded again after a crash plays the stored station only when the radio played', async (t) => {
  for (const [recovery, plays] of [
    [{ reloaded: true, resumePlayback: true }, true],
    [{ reloaded: true, resumePlayback: false }, false],
    [undefined, false],
  ]) {
    const { page, media } = await startPage(t, { recovery });
    await settle(page, 200);
    for (let i = 0; i < 20 && !page.logged('[Bootstrapper] Ready!'); i++) await settle(page, 50);
    await settle(page, 10);
    const streams = media.plays().filter((p) => String(p.src).startsWith('https://r.example/'));
    assert.equal(page.get('radioPlayer').isPlaying, plays, JSON.stringify(recovery));
    assert.deepEqual(streams.map((p) => p.src.replace(/\?.*/, '')), plays ? ['https://r.example/jazz.mp3'] : []);
  }
});
