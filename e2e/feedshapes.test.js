'use strict';
// The now-playing feed's shapes and faults, and polling without it, in the real program against
// the loopback AzuraCast (no streams: nothing plays here): the hello of servers from December 2023
// to May 2024, the stations' static files polled while there is no feed, and a feed whose
// publications are garbled, which must not keep the page reconnecting and polling.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, makeHome, removeHome, waitFor, sleep } = require('./lib/app');
const { startAzura, startMusic, writePrefs } = require('./lib/rig');

const ID = 1;
let app;
let azura;
let music;
let home;

before(async () => {
  azura = await startAzura({ streamOrigin: 'http://127.0.0.1:9' });
  azura.feed.shape = 'data';
  azura.feed.ping = 2;
  music = await startMusic({ songInfo: (key) => azura.songs.get(key) });
  home = makeHome('feedshapes');
  writePrefs(home, { vm_station: String(ID) });
  app = await launch({ name: 'feedshapes', home, env: {
    VELMORAN_RADIO_API_URL: azura.apiBase, VELMORAN_MUSIC_API_URL: music.apiBase, VELMORAN_SITE_URL: azura.origin,
  } });
  await waitFor(() => app.driver.exec(`return !!(hub && tuner) && document.getElementById('splash-screen').style.display === 'none'`),
    { timeout: 30000, what: 'the boot to end' });
});

after(async () => {
  if (app) await app.stop();
  if (azura) await azura.stop();
  if (music) await music.stop();
  if (home) removeHome(home.HOME);
});

const since = (t, re) => azura.requests.filter((r) => r.at >= t && re.test(r.path));
const title = () => app.driver.exec('return dataManager.getStationById(arguments[0]).nowPlaying.title', ID);

test('an older server\'s hello (initial rows in connect.data) is read: live, and pushed songs arrive without polls', async () => {
  const d = app.driver;
  await waitFor(() => d.exec('return appFeed && appFeed.live'), { timeout: 30000, what: 'the feed to be live' });
  const t = Date.now();
  const change = azura.nextSong(ID, { inSeconds: -5 });
  await waitFor(async () => (await title()) === change.now.title, { timeout: 5000, what: 'the pushed song' });
  await sleep(11000);
  assert.deepEqual(since(t, /^\/api\/nowplaying/).map((r) => r.path), [], 'no poll while the feed is live');
});

test('without the feed the page polls the stations\' static files, and /nowplaying only when they fail', async () => {
  const d = app.driver;
  azura.feed.enabled = false;
  azura.feed.drop();
  await waitFor(async () => !(await d.exec('return appFeed.live')), { timeout: 10000, what: 'the feed to be down' });
  const t = Date.now();
  await sleep(21000);
  const files = since(t, /^\/api\/nowplaying_static\//).map((r) => r.path);
  const codes = azura.stationObjects.map((s) => `/api/nowplaying_static/${s.shortcode}.json`);
  for (const c of codes) assert.ok(files.includes(c), `${c} asked for (${files.join(' ')})`);
  assert.equal(since(t, /^\/api\/nowplaying\?/).length, 0, 'no uncachable list while the files answer');
  const change = azura.nextSong(ID, { inSeconds: -5 });
  await waitFor(async () => (await title()) === change.now.title, { timeout: 15000, what: 'the song from the static file' });

  // A server without the files: the list, and the files rest.
  azura.staticFiles = false;
  const f = Date.now();
  await waitFor(() => since(f, /^\/api\/nowplaying\?t=/).length >= 1, { timeout: 15000, what: 'the fallback to /nowplaying' });
  const g = Date.now();
  await sleep(21000);
  assert.equal(since(g, /^\/api\/nowplaying_static\//).length, 0, 'the files rest after they failed');
  assert.ok(since(g, /^\/api\/nowplaying\?t=/).length >= 2, 'polling goes on with the list');
  assert.equal(await d.exec('return document.getElementById("status-azura").className'), 'status-dot status-ok', 'a missing file is no fault');
  azura.staticFiles = true;
});

test('a feed whose hello is fine but whose publications are garbled: tried with back-off, polling as without a feed', async () => {
  const d = app.driver;
  const feed = azura.feed;
  feed.shape = 'subs';
  feed.mode = 'garbled';
  feed.enabled = true;
  // The server publishes every 2 s, garbled.
  const pub = setInterval(() => feed.publish(ID), 2000);
  try {
    const connects = feed.connects.length;
    await waitFor(() => feed.connects.length > connects, { timeout: 70000, what: 'a new try of the feed' });
    const t = Date.now();
    const c0 = feed.connects.length;
    await sleep(45000);
    const tries = feed.connects.length - c0;
    const polls = since(t, /^\/api\/nowplaying_static\/velmoran_radio\.json|^\/api\/nowplaying\?/).length;
    // Every 5 s it would have been 8 tries and some 16 polls a minute on top of the interval's.
    assert.ok(tries <= 2, `${tries} tries of the feed in 45 s`);
    assert.ok(polls <= 8, `${polls} polls in 45 s`);
    assert.equal(await d.exec('return appFeed.live'), false);
  } finally {
    clearInterval(pub);
    feed.mode = 'ok';
  }
});
