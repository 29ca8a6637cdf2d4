'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage } = require('./helpers/page');
const { station, dataManagerSource } = require('./app-fixtures');

async function channelPage(stations) {
  const page = await makePage({ scripts: ['js/Utils.js', 'js/LiveShow.js', 'js/channels/Channel.js', 'js/channels/RadioChannel.js'] });
  page.run(`
    ${dataManagerSource()}
    var dataManager = new FakeDataManager(${JSON.stringify(stations)});
    var radioPlayer = {
      playingId: null, calls: [],
      isPlayingStation(id) { return this.playingId === id; },
      play(st) { this.calls.push(['play', st.id]); this.playingId = st.id; },
      stop() { this.calls.push(['stop']); this.playingId = null; },
    };
    var equalizer = null;`);
  // The channels of a list, given the page's doubles (as the page's start gives them its parts).
  page.channels = (list) => page.get('RadioChannel').fromStations(list,
    { dataManager: page.get('dataManager'), player: page.get('radioPlayer'), equalizer: page.get('equalizer') });
  return page;
}

test('fromStations: fixed spots by shortcode, free spots from 89.5 MHz in steps of 2.3', async (t) => {
  const page = await channelPage([]);
  t.after(() => page.close());
  const RadioChannel = page.get('RadioChannel');
  const known = ['velmoran_radio', 'velmoran_rock', 'velmoran_brit', 'velmoran_80s', 'velmoran_softlumen', 'velmoran_pimbo'];
  const fixed = RadioChannel.fromStations(known.map((c, i) => station(i + 1, c)));
  assert.deepEqual(fixed.map((c) => c.mhz), [88.6, 92.3, 96.0, 99.7, 103.4, 107.1]);

  // Ten stations without a spot, mixed with known ones, numbered in list order.
  const list = [];
  for (let k = 0; k < 10; k++) {
    list.push(station(100 + k, 'extra_' + k));
    if (k === 2) list.push(station(50, 'velmoran_brit'));
  }
  list.push(station(60, 'constructor'));
  const mhz = Object.fromEntries(RadioChannel.fromStations(list).map((c) => [c.id, c.mhz]));
  assert.deepEqual([...Array(10).keys()].map((k) => mhz[100 + k]),
    [89.5, 91.8, 94.1, 96.4, 98.7, 101.0, 103.3, 105.6, 107.9, 110.2]);
  assert.equal(mhz[50], 96.0);
  assert.equal(mhz[60], 112.5, 'a shortcode that names an object property is still a free station');

  const c = RadioChannel.fromStations([station(9, 'velmoran_80s')])[0];
  assert.deepEqual({ id: c.id, band: c.band, name: c.name, shortName: c.shortName, shortcode: c.shortcode },
    { id: 9, band: 'fm', name: 'VELMORAN velmoran_80s', shortName: 'velmoran_80s', shortcode: 'velmoran_80s' });
});

test('songKey: id, else artist and title joined, else empty; a vanished station has nothing on air', async (t) => {
  const st = station(1, 'velmoran_rock');
  const page = await channelPage([st]);
  t.after(() => page.close());
  const ch = page.channels([st])[0];
  const dm = page.get('dataManager');
  const cases = [
    [{ id: 'abc', title: 'T', artist: 'A' }, 'abc'],
    [{ id: null, title: 'T', artist: 'A' }, 'A|T'],
    [{ id: '', title: 'T' }, '|T'],
    [null, ''],
  ];
  for (const [np, key] of cases) {
    dm.stations[0].nowPlaying = np;
    assert.equal(ch.songKey(), key);
  }

  dm.stations = [];
  assert.equal(ch.nowPlaying, null);
  assert.equal(ch.nextPlaying, null);
  assert.equal(ch.history.length, 0);
  assert.equal(ch.queue.length, 0);
  assert.equal(await ch.media(), null);
  ch.play();
  assert.equal(page.get('radioPlayer').calls.length, 0, 'a vanished station does not play');
});

test('play activates a waiting equalizer first; stop never stops another station', async (t) => {
  const a = station(1, 'velmoran_rock');
  const b = station(2, 'velmoran_brit');
  const page = await channelPage([a, b]);
  t.after(() => page.close());
  page.run(`equalizer = { pending: true, activations: 0, activate() { this.activations++; radioPlayer.calls.push(['eq']); } };`);
  const [ca, cb] = page.channels([a, b]);
  const rp = page.get('radioPlayer');
  ca.play();
  assert.deepEqual([...rp.calls.map((c) => c.join(':'))], ['eq', 'play:1']);
  assert.equal(page.get('equalizer').pending, false);
  ca.play();
  assert.equal(page.get('equalizer').activations, 1, 'activated once');
  assert.equal(ca.isPlaying, true);
  assert.equal(cb.isPlaying, false);
  cb.stop();
  assert.equal(ca.isPlaying, true);
  assert.ok(ca.can('like') && ca.can('eq') && !ca.can('video'));
});

test('media and prefetch go to the media provider with the song key and AzuraCast cover', async (t) => {
  const st = station(3, 'velmoran_80s', {
    nextPlaying: { id: 'n1', title: 'Next', artist: 'B', art: null },
  });
  const page = await channelPage([st]);
  t.after(() => page.close());
  const ch = page.channels([st])[0];
  const dm = page.get('dataManager');
  const rec = await ch.media();
  assert.equal(rec.album_cover, st.nowPlaying.art);
  assert.deepEqual({ ...dm.mediaCalls[0] }, { key: 'song3', fallback: st.nowPlaying.art });

  ch.prefetch();
  assert.equal(dm.preloads.length, 1);
  assert.equal(dm.preloads[0].limit, 7);
  assert.deepEqual([...dm.preloads[0].list.map((s) => s.id)], ['n1'], 'only the next song: a radio queue is empty');

  dm.stations[0].nextPlaying = null;
  ch.prefetch();
  assert.equal(dm.preloads.length, 1, 'nothing to preload, no call');
});

test('a song without an id: the record preloaded as the next song is the one shown when it plays', async (t) => {
  const next = { id: null, title: 'Wind', artist: 'The Band', art: 'https://radio.velmoran.example/art/w.jpg' };
  const page = await makePage({ scripts: ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/api/MusicClient.js', 'js/MediaProvider.js',
    'js/channels/Channel.js', 'js/channels/RadioChannel.js'] });
  t.after(() => page.close());
  const asked = [];
  page.shell.handle('http_request', async ({ req }) => {
    asked.push(decodeURIComponent(req.url.split('/song/')[1]));
    return { status: 200, headers: {}, data: { album_cover: 'https://m.example/wind.jpg' }, url: req.url };
  });
  const st = station(7, 'velmoran_rock', { nextPlaying: next });
  page.run(`var dataManager = { stations: [${JSON.stringify(st)}], mediaProvider: new MediaProvider(),
    getStationById(id) { return this.stations.find((s) => s.id === id); } };`);
  const ch = page.get('RadioChannel').fromStations([st], { dataManager: page.get('dataManager') })[0];
  ch.prefetch();
  await new Promise((r) => setImmediate(r));
  page.get('dataManager').stations[0].nowPlaying = next;
  const rec = await ch.media();
  assert.equal(rec.album_cover, 'https://m.example/wind.jpg');
  assert.deepEqual(asked, ['The BandWind'], 'one request, under the key the music server knows');
  assert.equal(ch.songKey(), 'The Band|Wind', 'the channel\'s own key for change detection keeps its separator');
});

test('info: https pictures only, photos before banners, deduplicated gallery of at most 8', async (t) => {
  const st = station(4, 'velmoran_pimbo');
  const page = await channelPage([st]);
  t.after(() => page.close());
  const ch = page.channels([st])[0];
  const dm = page.get('dataManager');
  const photo = (i) => `https://m.example/p${i}.jpg`;

  dm.mediaFor = () => ({
    artist: 'The Band',
    band_info: '<p>Bio</p>',
    artist_images: ['http://m.example/insecure.jpg', photo(1), photo(2), photo(1), ...[3, 4, 5, 6, 7, 8, 9, 10, 11].map(photo)],
    artist_image: photo(2),
    artist_banners: ['https://m.example/banner.jpg'],
  });
  let info = await ch.info();
  assert.equal(info.hero, photo(1));
  assert.equal(info.heroKind, 'photo');
  assert.deepEqual([...info.gallery], [2, 3, 4, 5, 6, 7, 8, 9].map(photo));
  assert.equal(info.name, 'The Band');
  assert.equal(info.html, '<p>Bio</p>');
  assert.equal(info.eyebrow, 'Bandinfo');

  dm.mediaFor = () => ({ artist_image: 'javascript:alert(1)', artist_banners: ['ftp://x', 'https://m.example/b.jpg'] });
  info = await ch.info();
  assert.equal(info.hero, 'https://m.example/b.jpg');
  assert.equal(info.heroKind, 'banner');
  assert.equal(info.gallery.length, 0);
  assert.equal(info.name, 'Artist 4', 'falls back to the artist on air');

  // A failing lookup never fails info().
  dm.mediaFor = () => { throw new Error('down'); };
  info = await ch.info();
  assert.deepEqual({ hero: info.hero, heroKind: info.heroKind, html: info.html, empty: info.empty },
    { hero: '', heroKind: 'banner', html: '', empty: 'Zu dieser Band haben wir noch keine Infos.' });
});
