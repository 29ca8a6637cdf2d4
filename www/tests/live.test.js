'use strict';
// Live shows: AzuraCast's `live` record read into the station, switched with the songs, shown on
// the main screen, handed to the media controls and the mini player, and told once when it starts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page.js');

const T = 1797336000;
const plain = (v) => JSON.parse(JSON.stringify(v));
const LIVE = { is_live: true, streamer_name: 'Die Abendschicht', broadcast_start: T - 600, art: 'https://radio.velmoran.example/api/station/1/streamer/3|1797/art' };

test('parseLive reads the record AzuraCast sends, and nothing else as a show', async () => {
  const page = await makePage({ scripts: ['js/LiveShow.js'], bridge: false });
  const parseLive = page.get('parseLive');
  const rows = [
    [{ live: LIVE }, { name: 'Die Abendschicht', startedAt: T - 600, art: LIVE.art }],
    [{ live: { is_live: false, streamer_name: '', broadcast_start: null, art: null } }, null],
    [{ live: { ...LIVE, is_live: 'true' } }, null],
    [{}, null],
    [null, null],
    // older servers: no art; a streamer without a name; a picture that is no web address
    [{ live: { is_live: true, streamer_name: '  ', broadcast_start: null } }, { name: 'Live DJ', startedAt: null, art: null }],
    [{ live: { ...LIVE, art: 'javascript:alert(1)', broadcast_start: 'soon' } }, { name: 'Die Abendschicht', startedAt: null, art: null }],
  ];
  for (const [entry, want] of rows) assert.deepEqual(plain(parseLive(entry)), want, JSON.stringify(entry));
  const key = page.get('liveShowKey');
  assert.notEqual(key(parseLive({ live: LIVE })), key(parseLive({ live: { ...LIVE, broadcast_start: T } })), 'a new broadcast is a new show');
  assert.equal(page.get('liveShowSince')({ startedAt: T }, () => '19:00'), 'seit 19:00');
  assert.equal(page.get('liveShowSince')({ startedAt: null }), '');
  page.close();
});

test('a show that starts with a song not yet heard starts when the song is heard', async () => {
  const page = await makePage({
    scripts: ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/Settings.js', 'js/ImageCache.js', 'js/api/AzuraClient.js',
      'js/api/MusicClient.js', 'js/MediaProvider.js', 'js/DataManager.js'],
    fakeTimers: true, now: T * 1000,
  });
  const player = { isPlayingStation: () => true, getLag: () => 8 };
  const dm = new (page.get('DataManager'))({ player });
  const entry = (id, playedAt, live) => ({
    station: { id: 1, name: 'S1', shortcode: 's1' },
    now_playing: { played_at: playedAt, elapsed: T - playedAt, duration: 300, song: { id, title: id, artist: 'A', art: '' } },
    live: live || { is_live: false, streamer_name: '', broadcast_start: null, art: null },
  });
  dm.stations = [{ id: 1, name: 'S1', nowPlaying: { id: 'a', title: 'a', artist: 'A' }, nextPlaying: {}, history: [], live: null }];
  dm.applyFeedEntries([entry('b', T - 3, LIVE)]);
  assert.equal(dm.getStationById(1).live, null, 'still the rotation: the new song is 5 s ahead');
  page.clock.tick(5000);
  assert.equal(dm.applyPending(), true);
  assert.equal(dm.getStationById(1).live.name, 'Die Abendschicht');
  // The same song, the show over: at once.
  dm.applyFeedEntries([entry('b', T - 3)]);
  assert.equal(dm.getStationById(1).live, null);
  page.close();
});

test('notifications: a show that starts on the station heard is told once, instead of its first song', async () => {
  const page = await makePage({ scripts: ['js/LiveShow.js', 'js/SongNotifier.js'], bridge: false });
  const sent = [];
  let on = true;
  const n = new (page.get('SongNotifier'))({ send: (s) => { sent.push(plain(s)); }, enabled: () => on });
  const show = { name: 'Die Abendschicht', startedAt: T, art: 'https://r.example/dj.jpg' };
  const ch = (id, key, live = null) => ({
    id, band: 'fm', name: `Station ${id}`, isAudible: true, live, songKey: () => key,
    nowPlaying: { title: `T ${key}`, artist: 'A', art: '' },
  });
  const steps = [
    [ch(1, 'a', show), [], 'playback starts during a show: nothing new'],
    [ch(1, 'b', show), ['T b'], 'a song of the show'],
    [ch(1, 'c'), ['T b', 'T c'], 'the show ends: the song is told'],
    [ch(1, 'd', show), ['T b', 'T c', 'Jetzt live: Die Abendschicht'], 'a show starts with a new song: the show alone'],
    [ch(2, 'x', { ...show, name: 'Andere' }), ['T b', 'T c', 'Jetzt live: Die Abendschicht', 'T x'], 'a switch to a station with a show: the song as ever'],
  ];
  for (const [channel, titles, what] of steps) {
    n.observe(channel);
    assert.deepEqual(sent.map((s) => s.title), titles, what);
  }
  assert.deepEqual(sent[2], { title: 'Jetzt live: Die Abendschicht', artist: 'Station 1', cover: 'https://r.example/dj.jpg' });
  on = false;
  n.observe(ch(2, 'y'));
  n.observe(ch(2, 'z', { ...show, startedAt: T + 1 }));
  assert.equal(sent.length, 4, 'switched off');
  page.close();
});

test('media controls and the mini player: the show as the album, its picture as the art, the station beside it', async () => {
  const page = await makePage({ scripts: ['js/MediaControls.js'] });
  const host = [];
  page.shell.handle('media_set_metadata', ({ meta }) => { host.push(meta); return null; });
  const mini = [];
  await page.shell.iface.event.listen('mini-state', (e) => mini.push(plain(e.payload)));
  const mc = new (page.get('MediaControls'))();
  const song = { title: 'Song', artist: 'Band', art: 'https://r.example/song.jpg' };
  const station = { id: 1, name: 'VELMORAN Rock', live: null };
  await mc.setMetadata(station, song);
  await mc.setMetadata({ ...station, live: { name: 'Die Abendschicht', art: 'https://r.example/dj.jpg' } }, song);
  await mc.setMetadata({ ...station, live: { name: 'Die Abendschicht', art: null } }, song);
  await mc.setMetadata(station, song);
  await settle(page);
  assert.deepEqual(host.map((m) => [m.album, m.cover]), [
    ['VELMORAN Rock', 'https://r.example/song.jpg'],
    ['Die Abendschicht', 'https://r.example/dj.jpg'],
    ['Die Abendschicht', 'https://r.example/song.jpg'],
    ['VELMORAN Rock', 'https://r.example/song.jpg'],
  ]);
  assert.deepEqual(mini.map((m) => [m.station, m.live]), [
    ['VELMORAN Rock', undefined], ['VELMORAN Rock', 'Die Abendschicht'], ['VELMORAN Rock', 'Die Abendschicht'], ['VELMORAN Rock', undefined],
  ]);
  page.close();
});

test('the main screen shows the show above the song while it is on, and nothing of it after', async () => {
  const html = `<!doctype html><html><body><div id="current-title"></div><div id="current-artist"></div><div id="next-track-text"></div>
    <div id="live-show" class="hidden"><img id="live-show-art" class="hidden"><span id="live-show-name"></span><span id="live-show-since"></span></div></body></html>`;
  const page = await makePage({ html, scripts: ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/MediaAreaUI.js', 'js/UIManager.js'], bridge: false });
  const ui = new (page.get('UIManager'))();
  const $ = (id) => page.document.getElementById(id);
  const item = { name: 'Rock', nowPlaying: { title: 'Song', artist: 'Band' }, nextPlaying: null };
  ui.updateMetadataUI({ ...item, live: { name: 'Die Abendschicht', startedAt: null, art: 'https://r.example/dj.jpg' } });
  assert.equal($('live-show').classList.contains('hidden'), false);
  assert.equal($('live-show-name').textContent, 'Die Abendschicht');
  assert.equal($('live-show-since').textContent, '');
  assert.equal($('live-show-art').getAttribute('src'), 'https://r.example/dj.jpg');
  assert.equal($('live-show').getAttribute('aria-label'), 'Live-Sendung: Die Abendschicht');
  ui.updateMetadataUI(item);
  assert.equal($('live-show').classList.contains('hidden'), true);
  assert.equal($('live-show-art').getAttribute('src'), null);
  assert.equal(page.document.body.classList.contains('live-show-on'), false);
  page.close();
});

test('the mini player names the show in the station\'s line, the station in its tooltip', async () => {
  const { markupOf } = require('./helpers/page.js');
  const page = await makePage({
    bridge: false, html: markupOf('mini.html'), url: 'app://localhost/mini.html',
    beforeScripts: (window, shell) => { window.__VELMORAN__ = shell.iface; },
    scripts: ['mini.js'],
  });
  const station = page.document.getElementById('station');
  page.shell.deliver('mini-state', { station: 'VELMORAN Rock', title: 'S', artist: 'A', cover: '', state: 'playing', live: 'Die Abendschicht' });
  assert.deepEqual([station.textContent, station.title], ['Live · Die Abendschicht', 'VELMORAN Rock']);
  page.shell.deliver('mini-state', { station: 'VELMORAN Rock', title: 'S', artist: 'A', cover: '', state: 'playing' });
  assert.deepEqual([station.textContent, station.title], ['VELMORAN Rock', '']);
  page.close();
});
