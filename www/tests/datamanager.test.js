'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makePage, settle } = require('./helpers/page');

const T = 1797336000; // the moment the AzuraCast fixtures were captured
const fixture = (name) => JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', 'azuracast', name), 'utf8'));
const SCRIPTS = ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/Settings.js', 'js/ImageCache.js', 'js/api/AzuraClient.js',
  'js/api/MusicClient.js', 'js/MediaProvider.js', 'js/DataManager.js', 'js/StatusMonitor.js'];
const plain = (v) => structuredClone(v);

// A fake radio server behind http_request. Each route is a value (answered with 200), or a
// function returning { status, data } or throwing (the command is refused).
function radioServer(page, routes) {
  page.shell.handle('http_request', async ({ req }) => {
    const route = new URL(req.url).pathname.replace(/^\/api/, '');
    const answer = routes[route];
    if (typeof answer === 'function') return { headers: {}, url: req.url, ...(await answer()) };
    return { status: 200, headers: {}, url: req.url, data: structuredClone(answer) };
  });
}

async function loaded(opts = {}) {
  const page = await makePage({ scripts: SCRIPTS, fakeTimers: true, now: T * 1000, ...opts });
  const routes = { '/stations': fixture('stations.json'), '/nowplaying': fixture('nowplaying.json') };
  radioServer(page, routes);
  const dm = new (page.get('DataManager'))();
  return { page, dm, routes };
}

// A now-playing entry in AzuraCast's shape for the station, built at the page's current time.
function entry(page, stationId, { id, title, artist = 'Artist', startedAgo = 10, duration = 200, next = 'Next', history = [] }) {
  const now = page.window.Date.now() / 1000;
  return {
    station: { id: stationId, name: `S${stationId}`, shortcode: `s${stationId}`, listen_url: `https://radio.velmoran.example/listen/s${stationId}/radio.mp3` },
    now_playing: { played_at: Math.round(now - startedAgo), elapsed: startedAgo, remaining: duration - startedAgo, duration,
      song: { id, title, artist, album: '', art: `https://radio.velmoran.example/art/${id}.jpg` } },
    playing_next: next ? { duration: 201.5, song: { id: `${id}-next`, title: next, artist: 'Artist', art: '' } } : null,
    song_history: history.map((t) => ({ played_at: Math.round(now - 500), song: { title: t, artist: 'Artist', art: '' } })),
  };
}

test('the first load builds sorted station records from the real answers', async () => {
  const images = [];
  const { page, dm } = await loaded({
    beforeScripts: (w) => {
      const Orig = w.Image;
      w.Image = function Image() { const img = new Orig(); images.push(img); return img; };
    },
  });
  const nowplaying = fixture('nowplaying.json');
  assert.equal(await dm.fetchAll(), true);
  assert.deepEqual(plain(dm.stations.map((s) => s.id)), [1, 3, 4, 6]);
  const eighties = dm.getStationById(4);
  assert.deepEqual(plain({ ...eighties, nowPlaying: undefined, history: undefined }), {
    id: 4, name: 'VELMORAN 80s', shortcode: 'velmoran_80s', shortName: '80s',
    url: 'https://radio.velmoran.example/listen/velmoran_80s/radio.mp3', bitrate: 128, requestsEnabled: false,
    nowPlaying: undefined, nextPlaying: { title: 'Unknown', artist: 'Unknown' }, history: undefined, live: null,
  });
  assert.equal(eighties.nowPlaying.title, 'Cassette Heart');
  assert.equal(eighties.nowPlaying.playedAt, T - 30);
  assert.equal(eighties.history.length, 2);
  assert.equal(dm.getStationById(6).shortcode, 'velmoran_pimbo');
  assert.equal(dm.getStationById('6'), undefined, 'ids compare strictly');
  assert.equal(dm.songEndsAt(1), T - 100 + 215);

  // Every AzuraCast cover is loaded into the web view's cache once.
  assert.deepEqual(images.map((i) => i.src).sort(), nowplaying.map((e) => e.now_playing.song.art).sort());
  page.close();
});

test('first load: stream URL fallbacks and odd entries', async () => {
  const { page, dm, routes } = await loaded();
  const stations = fixture('stations.json');
  const np = fixture('nowplaying.json');
  // Station 3 names no stream itself; its now-playing entry's station does, over http.
  Object.assign(stations.find((s) => s.id === 3), { listen_url: '', mounts: [] });
  np.find((e) => e.station.id === 3).station.listen_url = 'http://radio.velmoran.example/listen/velmoran_rock/radio.mp3';
  // Station 6 has no entry; an entry without a station object and a null entry are skipped.
  routes['/nowplaying'] = [...np.filter((e) => e.station.id !== 6), { now_playing: {} }, null];
  routes['/stations'] = [...stations, null, 'x'];

  assert.equal(await dm.fetchAll(), true);
  assert.deepEqual(plain(dm.stations.map((s) => s.id)), [1, 3, 4, 6]);
  assert.equal(dm.getStationById(3).url, 'https://radio.velmoran.example/listen/velmoran_rock/radio.mp3');
  assert.deepEqual(plain(dm.getStationById(6).nowPlaying), { title: 'Velmoran', artist: 'Radio', art: null });
  assert.deepEqual(plain(dm.getStationById(6).history), []);
  assert.equal(dm.songEndsAt(6), null, 'placeholder');

  // A now-playing answer that is not a list, or empty, still gives the stations, with placeholders.
  for (const answer of [[], {}, 'Service temporarily unavailable']) {
    routes['/nowplaying'] = answer;
    const fresh = new (page.get('DataManager'))();
    assert.equal(await fresh.fetchAll(), true, JSON.stringify(answer));
    assert.deepEqual(fresh.stations.map((s) => s.nowPlaying.title), ['Velmoran', 'Velmoran', 'Velmoran', 'Velmoran']);
  }
  page.close();
});

test('a failed first load gives the four demo stations and false', async () => {
  const cases = [
    ['/stations', () => ({ status: 429, data: fixture('stations-429.json') }), /HTTP 429 from/],
    ['/nowplaying', () => { throw 'error sending request'; }, /error sending request/],
    ['/stations', { stations: [] }, /Unexpected \/stations response/],
    ['/stations', 'Bad Gateway', /Unexpected \/stations response/],
    ['/stations', [], /No stations found/],
  ];
  for (const [route, answer, logged] of cases) {
    const { page, dm, routes } = await loaded();
    routes[route] = answer;
    assert.equal(await dm.fetchAll(), false);
    assert.deepEqual(plain(dm.stations.map((s) => s.id)), [2, 4, 5, 6]);
    const line = page.logs.find((l) => l.level === 'error' && l.text.startsWith('[DataManager] Load Failed:'));
    assert.ok(line && logged.test(line.text), `${route}: ${line && line.text}`);
    page.close();
  }

  // A list already shown is kept when a later load fails.
  const { page, dm, routes } = await loaded();
  await dm.fetchAll();
  const before = dm.stations;
  routes['/stations'] = () => ({ status: 500, data: '' });
  assert.equal(await dm.fetchAll(), false);
  assert.equal(dm.stations, before);
  page.close();
});

test('mock mode uses the demo stations and never calls the radio server', async () => {
  const { page, dm } = await loaded({ url: 'http://localhost:8000/index.html?mock=1' });
  assert.equal(await dm.fetchAll(), true);
  assert.deepEqual(plain(dm.stations.map((s) => s.id)), [2, 4, 5, 6]);
  assert.equal(await dm.refreshStations(), false);
  assert.ok(page.logged('[DataManager] Mock Mode (?mock=1): Using instant mock data.'));
  assert.deepEqual(page.shell.calls.filter((c) => c.cmd === 'http_request'), []);
  page.close();
});

test('a new song on the playing station waits until it is audible', async () => {
  const { page, dm, routes } = await loaded();
  await dm.fetchAll();
  dm.player = { isPlayingStation: (id) => id === 1, getLag: () => 8 };
  const old = dm.getStationById(1);
  const [oldNow, oldNext, oldHistory] = [old.nowPlaying, old.nextPlaying, old.history];

  // Station 1 (playing, 8 s behind) reports a song that started 3 s ago: audible in 5 s.
  // Station 4 (not playing) reports a new song too; station 6 is missing from the answer.
  routes['/nowplaying'] = [
    entry(page, 1, { id: 'n1', title: 'New One', startedAgo: 3, history: ['Night Signal'] }),
    entry(page, 4, { id: 'n4', title: 'New Four', startedAgo: 3 }),
    entry(page, 3, { id: fixture('nowplaying.json')[3].now_playing.song.id, title: 'Gravel Road', startedAgo: 20, history: ['Changed'] }),
  ];
  const pending6 = { nowPlaying: { id: 'x' }, nextPlaying: {}, history: [], showAt: T + 3600 };
  dm.getStationById(6).pending = pending6;
  assert.deepEqual(plain(await dm.updateMetadata()), { success: true });

  const s1 = dm.getStationById(1);
  assert.equal(s1.pending.showAt, T + 5);
  assert.equal(s1.pending.nowPlaying.title, 'New One');
  assert.equal(s1.nowPlaying, oldNow, 'title, next song and history stay until showAt');
  assert.equal(s1.nextPlaying, oldNext);
  assert.equal(s1.history, oldHistory);
  assert.equal(dm.songEndsAt(1), T - 100 + 215, 'the end time is the shown song\'s');
  assert.equal(dm.getStationById(4).pending, null);
  assert.equal(dm.getStationById(4).nowPlaying.title, 'New Four', 'not playing: applied at once');
  assert.equal(dm.getStationById(3).history[0].title, 'Changed', 'same song, new history: applied at once');
  assert.equal(dm.getStationById(6).pending, pending6, 'a station without an entry keeps its pending update');

  page.clock.tick(4900);
  assert.equal(dm.applyPending(), false);
  assert.equal(dm.getStationById(1).nowPlaying, oldNow);
  page.clock.tick(100);
  assert.equal(dm.applyPending(), true);
  assert.equal(s1.nowPlaying.title, 'New One');
  assert.equal(s1.nextPlaying.title, 'Next');
  assert.equal(s1.history[0].title, 'Night Signal');
  assert.equal(s1.pending, null);
  assert.equal(dm.applyPending(), false, 'released once');
  page.close();
});

test('pending updates are recomputed, and cleared by an unchanged or audible song', async () => {
  const { page, dm, routes } = await loaded();
  await dm.fetchAll();
  const player = { lag: 8, isPlayingStation: (id) => id === 1, getLag: () => player.lag };
  dm.player = player;
  const oldId = dm.getStationById(1).nowPlaying.id;

  routes['/nowplaying'] = [entry(page, 1, { id: 'n1', title: 'New One', startedAgo: 3 })];
  await dm.updateMetadata();
  assert.equal(dm.getStationById(1).pending.showAt, T + 5);

  // The same new song again, with a longer lag: a new showAt replaces the pending update.
  player.lag = 12;
  await dm.updateMetadata();
  assert.equal(dm.getStationById(1).pending.showAt, T + 9);

  // The server goes back to the song on screen (unchanged): applied at once, pending cleared.
  routes['/nowplaying'] = [entry(page, 1, { id: oldId, title: 'Night Signal', startedAgo: 100, history: ['H'] })];
  await dm.updateMetadata();
  assert.equal(dm.getStationById(1).pending, null);
  assert.equal(dm.getStationById(1).history[0].title, 'H');

  // Without any radio player the lag is 0: a song that started 3 s ago is already audible.
  dm.player = null;
  routes['/nowplaying'] = [entry(page, 1, { id: 'n2', title: 'Now', startedAgo: 3 })];
  await dm.updateMetadata();
  assert.equal(dm.getStationById(1).nowPlaying.title, 'Now');
  page.close();
});

test('a song without an id is keyed by artist and title', async () => {
  const { page, dm, routes } = await loaded();
  await dm.fetchAll();
  dm.player = { isPlayingStation: () => true, getLag: () => 8 };
  const setSong = async (title, artist = 'Band') => {
    routes['/nowplaying'] = [entry(page, 1, { id: '', title, artist, startedAgo: 3 })];
    await dm.updateMetadata();
    return dm.getStationById(1);
  };
  let s = await setSong('Same');
  dm.applyPending(); // nothing yet
  page.clock.tick(5000);
  assert.equal(dm.applyPending(), true);
  assert.equal(s.nowPlaying.id, null);
  assert.equal(s.nowPlaying.title, 'Same');

  s = await setSong('Same');
  assert.equal(s.pending, null, 'same artist and title: no change');
  s = await setSong('Other');
  assert.ok(s.pending, 'a title change alone is a song change');
  s = await setSong('Same', 'Band2');
  assert.equal(s.pending.nowPlaying.artist, 'Band2', 'an artist change alone too');
  page.close();
});

test('a failed now-playing update changes nothing', async () => {
  const { page, dm, routes } = await loaded();
  await dm.fetchAll();
  dm.player = { isPlayingStation: (id) => id === 1, getLag: () => 8 };
  routes['/nowplaying'] = [entry(page, 1, { id: 'n1', title: 'New One', startedAgo: 3 })];
  await dm.updateMetadata();
  const snapshot = plain(dm.stations);

  const good = entry(page, 4, { id: 'n4', title: 'Would change' });
  const cases = [
    [{}, /Unexpected \/nowplaying response/],
    ['<html>502</html>', /Unexpected \/nowplaying response/],
    [[good, { now_playing: {} }], /without station/],
    [[good, null], /without station/],
    [() => ({ status: 500, data: '' }), /HTTP 500 from/],
    [() => { throw 'connection refused'; }, /connection refused/],
  ];
  for (const [answer, logged] of cases) {
    page.logs.length = 0;
    routes['/nowplaying'] = answer;
    assert.deepEqual(plain(await dm.updateMetadata()), { success: false });
    assert.deepEqual(plain(dm.stations), snapshot);
    const line = page.logs.find((l) => l.text.startsWith('[DataManager] Metadata Update Failed:'));
    assert.ok(line && line.level === 'error' && logged.test(line.text), line && line.text);
  }

  // A player that throws while asked for its lag is a failure too, with nothing half-applied.
  dm.player = { isPlayingStation: () => true, getLag: () => { throw new Error('no audio'); } };
  routes['/nowplaying'] = [entry(page, 4, { id: 'n4', title: 'Four' }), entry(page, 6, { id: 'n6', title: 'Six' })];
  assert.equal((await dm.updateMetadata()).success, false);
  assert.deepEqual(plain(dm.stations), snapshot);

  // After a server restart the answer is []: a usable answer that changes nothing.
  routes['/nowplaying'] = [];
  assert.equal((await dm.updateMetadata()).success, true);
  assert.deepEqual(plain(dm.stations), snapshot);
  page.close();
});

test('the heard song ends when its reported successor becomes audible, else at its end on record plus the lag', async () => {
  const { page, dm, routes } = await loaded();
  await dm.fetchAll();
  dm.player = { isPlayingStation: (id) => id === 1, getLag: () => 8 };
  routes['/nowplaying'] = [entry(page, 1, { id: 'a', title: 'A', startedAgo: 30, duration: 200 }),
    entry(page, 4, { id: 'b', title: 'B', startedAgo: 30, duration: 200 })];
  await dm.updateMetadata();
  page.clock.tick(30000);
  dm.applyPending();
  assert.equal(dm.heardSongEndsAt(1), T - 30 + 200 + 8, 'playing: 8 s behind the server');
  assert.equal(dm.heardSongEndsAt(4), T - 30 + 200, 'not playing: no lag');
  // The next song is reported earlier than the old one's duration said: its moment counts.
  routes['/nowplaying'] = [entry(page, 1, { id: 'c', title: 'C', startedAgo: 2 })];
  await dm.updateMetadata();
  assert.equal(dm.heardSongEndsAt(1), T + 30 - 2 + 8);
  assert.equal(dm.heardSongEndsAt(99), null);
  page.close();
});

test('songEndsAt needs a shown song with a duration', async () => {
  const { page, dm, routes } = await loaded();
  await dm.fetchAll();
  routes['/nowplaying'] = [entry(page, 1, { id: 'a', title: 'A', duration: 0 }), entry(page, 4, { id: 'b', title: 'B', startedAgo: 30, duration: 180.5 })];
  await dm.updateMetadata();
  assert.equal(dm.songEndsAt(1), null);
  assert.equal(dm.songEndsAt(4), T - 30 + 180.5);
  assert.equal(dm.songEndsAt(99), null);
  assert.equal(dm.songEndsAt(null), null);
  page.close();
});

test('station list refresh replaces the list only when its signature changes', async () => {
  const { page, dm, routes } = await loaded();
  await dm.fetchAll();
  const before = dm.stations;
  const s4 = dm.getStationById(4);

  // Only a short code differs: no change, same records.
  const renamed = fixture('stations.json');
  renamed.find((s) => s.id === 4).shortcode = 'velmoran_eighties';
  routes['/stations'] = renamed;
  assert.equal(await dm.refreshStations(), false);
  assert.equal(dm.stations, before);
  assert.equal(dm.getStationById(4).shortcode, 'velmoran_80s');

  // A station disappeared and a new one came: replaced, song data carried over as the same objects.
  dm.player = { isPlayingStation: () => true, getLag: () => 8 };
  routes['/nowplaying'] = [entry(page, 4, { id: 'n4', title: 'Pending', startedAgo: 3 })];
  await dm.updateMetadata();
  assert.ok(s4.pending);
  const changed = fixture('stations.json').filter((s) => s.id !== 6);
  changed.push({ id: 2, name: 'VELMORAN Brit', shortcode: 'velmoran_brit', listen_url: 'http://radio.velmoran.example/listen/velmoran_brit/radio.mp3', mounts: [] });
  changed.find((s) => s.id === 3).listen_url = ''; // no stream named: the old URL stays
  changed.find((s) => s.id === 3).mounts = [];
  routes['/stations'] = changed;
  assert.equal(await dm.refreshStations(), true);
  assert.ok(page.logged('[DataManager] Station list changed'));
  assert.deepEqual(plain(dm.stations.map((s) => s.id)), [1, 2, 3, 4]);
  assert.equal(dm.getStationById(6), undefined);
  const n4 = dm.getStationById(4);
  assert.notEqual(n4, s4);
  assert.equal(n4.nowPlaying, s4.nowPlaying);
  assert.equal(n4.history, s4.history);
  assert.equal(n4.pending, undefined, 'pending updates are not carried over');
  assert.equal(dm.getStationById(3).url, 'https://radio.velmoran.example/listen/velmoran_rock/radio.mp3');
  const brit = dm.getStationById(2);
  assert.equal(brit.shortName, 'Brit');
  assert.equal(brit.url, 'https://radio.velmoran.example/listen/velmoran_brit/radio.mp3');
  assert.deepEqual(plain([brit.nowPlaying, brit.nextPlaying, brit.history]), [{ title: 'Velmoran', artist: 'Radio', art: null }, { title: 'Unknown', artist: 'Unknown' }, []]);
  page.close();
});

test('a failed or unusable refresh keeps the list', async () => {
  const { page, dm, routes } = await loaded();
  await dm.fetchAll();
  const before = dm.stations;
  for (const answer of [() => ({ status: 429, data: fixture('stations-429.json') }), () => { throw 'timeout'; }, [], {}, 'text', [null]]) {
    page.logs.length = 0;
    routes['/stations'] = answer;
    assert.equal(await dm.refreshStations(), false);
    assert.equal(dm.stations, before);
  }
  routes['/stations'] = () => ({ status: 429, data: '' });
  await dm.refreshStations();
  assert.ok(page.logs.some((l) => l.level === 'warn' && l.text.startsWith('[DataManager] Station refresh failed:')));

  // After a failed first load the demo list gives way to the real one.
  const second = await loaded();
  second.routes['/stations'] = () => ({ status: 503, data: '' });
  assert.equal(await second.dm.fetchAll(), false);
  second.routes['/stations'] = fixture('stations.json');
  assert.equal(await second.dm.refreshStations(), true);
  assert.deepEqual(plain(second.dm.stations.map((s) => s.id)), [1, 3, 4, 6]);
  second.page.close();
  page.close();
});

test('an update that lands after a list replacement updates the new records', async () => {
  const { page, dm, routes } = await loaded();
  await dm.fetchAll();
  let release;
  routes['/nowplaying'] = () => new Promise((resolve) => { release = resolve; });
  const update = dm.updateMetadata();
  await settle(page);

  routes['/stations'] = fixture('stations.json').filter((s) => s.id !== 3);
  assert.equal(await dm.refreshStations(), true);
  release({ status: 200, data: [entry(page, 4, { id: 'late', title: 'Late' })] });
  assert.equal((await update).success, true);
  assert.equal(dm.getStationById(4).nowPlaying.title, 'Late');
  page.close();
});

test('a late now-playing answer never takes back a newer one', async () => {
  const { page, dm, routes } = await loaded();
  await dm.fetchAll();
  dm.player = { isPlayingStation: (id) => id === 1, getLag: () => 8 };
  const waiting = [];
  routes['/nowplaying'] = () => new Promise((resolve) => waiting.push(resolve));
  const answer = (id, title, startedAgo) => ({ status: 200, data: [entry(page, 1, { id, title, startedAgo })] });

  // Poll A goes out, then poll B; B's answer arrives first, A's afterwards.
  const a = dm.updateMetadata();
  const b = dm.updateMetadata();
  await settle(page);
  waiting[1](answer('new', 'Newer', 3));
  await b;
  assert.equal(dm.getStationById(1).pending.nowPlaying.title, 'Newer');
  waiting[0](answer('old', 'Older', 60));
  assert.deepEqual(plain(await a), { success: true, stale: true });
  const s1 = dm.getStationById(1);
  assert.equal(s1.pending.nowPlaying.title, 'Newer', 'the pending change stays');
  assert.notEqual(s1.nowPlaying.title, 'Older');
  assert.ok(page.logged('[DataManager] Late now-playing answer dropped (#2)'));

  // In order, every answer is applied; a failed newer request does not block the next one.
  waiting.length = 0;
  const c = dm.updateMetadata();
  await settle(page);
  waiting[0]({ status: 503, data: '' });
  assert.equal((await c).success, false);
  const d = dm.updateMetadata();
  await settle(page);
  waiting[1](answer('d', 'Fourth', 60));
  assert.deepEqual(plain(await d), { success: true });
  assert.equal(s1.nowPlaying.title, 'Fourth');

  // A station-list load whose now-playing answer comes late keeps the newer songs.
  routes['/nowplaying'] = () => new Promise((resolve) => waiting.push(resolve));
  waiting.length = 0;
  const load = dm.fetchAll();
  const e = dm.updateMetadata();
  await settle(page);
  waiting[1](answer('e', 'Fifth', 60));
  await e;
  waiting[0](answer('stale', 'Stale', 60));
  assert.equal(await load, true);
  assert.equal(dm.getStationById(1).nowPlaying.title, 'Fifth');
  page.close();
});
