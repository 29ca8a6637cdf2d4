'use strict';
// Each part made with no more than its own arguments (no collaborators handed in) reaches the
// page's own parts when it needs them: the status dots, the status pill, the screen refresh, the
// settings store, the radio player, the station model and the equalizer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page');
const { installMediaStubs, station } = require('./app-fixtures');

const SCRIPTS = ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/Settings.js', 'js/StatusMonitor.js', 'js/ImageCache.js',
  'js/api/AzuraClient.js', 'js/api/MusicClient.js', 'js/Likes.js', 'js/MediaProvider.js', 'js/RadioPlayer.js',
  'js/Equalizer.js', 'js/DataManager.js', 'js/channels/Channel.js', 'js/channels/RadioChannel.js',
  'js/channels/VideoChannel.js', 'js/channels/amclips.js', 'js/channels/amband.js', 'js/channels/ChannelHub.js'];
const HTML = `<!doctype html><html lang="de"><body>
  <span id="status-azura"></span><span id="status-music"></span><button id="like-btn"></button>
</body></html>`;
const RADIO = 'https://radio.velmoran.example/api';
const MUSIC = 'https://music.velmoran.example/api/v1';

// The page's globals as the root makes them, here as doubles that record what reaches them.
async function globalsPage({ prefs = {}, answer = null } = {}) {
  let media = null;
  const page = await makePage({
    html: HTML,
    scripts: SCRIPTS,
    prefs,
    beforeScripts(window) { media = installMediaStubs(window); },
  });
  page.media = media;
  page.answer = answer || ((req) => ({ status: 200, headers: {}, data: [], url: req.url }));
  page.requests = [];
  page.shell.handle('http_request', ({ req }) => { page.requests.push(req); return page.answer(req); });
  page.run(`
    var refreshes = 0;
    function updateUI() { refreshes += 1; }
    var uiManager = { texts: [], showStatus(text) { this.texts.push(text); }, releaseStatus() {} };
    var radioPlayer = null, dataManager = null, equalizer = null, hub = null, likeStore = null;`);
  await page.get('Settings').load();
  page.get('StatusMonitor').init();
  page.dot = (id) => page.document.getElementById(id).className;
  return page;
}

test('the clients made without arguments turn the service dots', async (t) => {
  const page = await globalsPage();
  t.after(() => page.close());
  const cases = [
    ['AzuraClient', (c) => c.getStations(), 'status-azura', `${RADIO}/stations?hydrate=1`],
    ['MusicClient', (c) => c.getEnrichedMetadata('ArtistSong'), 'status-music', `${MUSIC}/song/ArtistSong`],
  ];
  for (const [name, call, dot, url] of cases) {
    const client = new (page.get(name))();
    page.answer = (req) => ({ status: 200, headers: {}, data: { album_cover: 'https://m.example/c.jpg' }, url: req.url });
    await call(client);
    assert.equal(page.requests.at(-1).url, url, name);
    assert.equal(page.dot(dot), 'status-ok', name);
    page.answer = (req) => ({ status: 503, headers: {}, data: '', url: req.url });
    page.window.fetch = async () => { throw new TypeError('Load failed'); };
    await call(client).catch(() => {});
    assert.equal(page.dot(dot), 'status-err', name);
  }
});

test('the data manager made without arguments: the playing station\'s lag from radioPlayer, pictures into imageCache', async (t) => {
  const page = await globalsPage();
  t.after(() => page.close());
  const dm = new (page.get('DataManager'))();
  dm.stations = [station(1, 'velmoran_rock')];
  const now = page.window.Date.now() / 1000;
  const entry = { station: { id: 1 }, now_playing: { played_at: now - 3, duration: 200, song: { id: 'new', title: 'New', artist: 'A' } } };
  page.answer = (req) => ({ status: 200, headers: {}, data: [entry], url: req.url });

  // Not playing: at once. Playing 8 s behind: the new song waits.
  page.run('radioPlayer = { isPlayingStation: (id) => id === 1, getLag: () => 8 };');
  await dm.updateMetadata();
  assert.equal(dm.getStationById(1).nowPlaying.title, 'Title 1');
  assert.equal(dm.getStationById(1).pending.nowPlaying.title, 'New');
  page.run('radioPlayer = null;');
  await dm.updateMetadata();
  assert.equal(dm.getStationById(1).nowPlaying.title, 'New');

  // A song's record sends its pictures to the page's image cache.
  const preloaded = [];
  page.get('imageCache').preload = async (urls) => { preloaded.push(...urls); };
  page.answer = (req) => ({ status: 200, headers: {}, data: { album_cover: 'https://m.example/c.jpg', artist_image: 'https://m.example/a.jpg' }, url: req.url });
  await dm.mediaProvider.getMedia('ANew', null);
  assert.deepEqual(preloaded, ['https://m.example/c.jpg', 'https://m.example/a.jpg']);
});

test('hub and channels made the plain way: the tune keeps the station, play and stop reach the page\'s player', async (t) => {
  const page = await globalsPage();
  t.after(() => page.close());
  page.run(`
    dataManager = new DataManager();
    dataManager.stations = ${JSON.stringify([station(2, 'velmoran_radio'), station(4, 'velmoran_80s')])};
    radioPlayer = {
      isPlaying: false, currentStationId: null, calls: [],
      isPlayingStation(id) { return this.isPlaying && this.currentStationId === id; },
      play(st) { this.calls.push('play ' + st.id); this.isPlaying = true; this.currentStationId = st.id; },
      stop() { this.calls.push('stop'); this.isPlaying = false; },
    };
    equalizer = { pending: true, activate() { radioPlayer.calls.push('equalizer'); } };
    hub = new ChannelHub();
    hub.setBand('fm', RadioChannel.fromStations(dataManager.stations));
    hub.setBand('am', amBandChannels());`);
  const hub = page.get('hub');
  const dm = page.get('dataManager');
  const player = page.get('radioPlayer');
  assert.equal(dm.activeStationId, null);
  assert.equal(dm.getActiveStation(), undefined);

  const cases = [
    // [tuned to, activeStationId, vm_station]
    [4, 4, '4'],
    ['am-a1', 4, '4'],
    [2, 2, '2'],
  ];
  for (const [id, active, stored] of cases) {
    assert.equal(hub.tune(id), true);
    assert.equal(dm.activeStationId, active, String(id));
    assert.equal(dm.getActiveStation().id, active, String(id));
    assert.equal(page.get('Settings').get('vm_station'), stored, String(id));
  }
  await settle(page);
  assert.equal(page.prefs.get('vm_station'), '2');

  hub.toggleTuned();
  assert.deepEqual([...player.calls], ['equalizer', 'play 2'], 'the waiting equalizer first, then the stream');
  assert.equal(hub.playing.id, 2);
  // A stream whose station left the list: stopAll stops the page's player all the same.
  dm.stations = dm.stations.filter((s) => s.id !== 2);
  player.currentStationId = 99;
  hub.stopAll();
  assert.equal(player.calls.at(-1), 'stop');

  // An AM channel tells the page's screen refresh of its changes, and the status pill of its failure.
  const am = hub.get('am-a1');
  am.playing = true;  // as after its play: every clip then fails
  const before = page.get('refreshes');
  for (let i = 0; i < am.def.clips.length; i++) am.onError();
  assert.ok(page.get('refreshes') > before);
  assert.deepEqual([...page.get('uiManager').texts], ['Video nicht verfügbar']);
});

test('the radio player made without arguments: texts in the UI manager\'s pill, a refresh after each change', async (t) => {
  const page = await globalsPage();
  t.after(() => page.close());
  page.run(`dataManager = { demo: false, stations: [], getStationById(id) { return this.stations.find((s) => s.id === id); } };`);
  const player = new (page.get('RadioPlayer'))();
  const texts = page.get('uiManager').texts;
  const st = station(3, 'velmoran_brit');
  page.get('dataManager').stations = [st];

  player.play({ ...st, url: '' });
  assert.deepEqual([...texts], ['No Stream URL']);
  const before = page.get('refreshes');
  player.play(st);
  assert.equal(texts.at(-1), 'Connecting...');
  assert.ok(page.get('refreshes') > before, 'play refreshes the screen');

  // A refusal by the web view's policy is a stream error.
  page.media.reject('NotAllowedError');
  player.play(station(5, 'velmoran_pimbo'));
  await settle(page);
  assert.equal(texts.at(-1), 'Stream Error');
  assert.equal(player.isPlaying, false);

  // The element swap finds the playing station in the page's station model and starts it again.
  player.play(st);
  const plays = page.media.plays().length;
  player.replaceAudio(true);
  assert.equal(page.media.plays().length, plays + 1);
  assert.equal(player.audio.crossOrigin, 'anonymous');
  assert.equal(player.isPlayingStation(3), true);
});

test('equalizer and likes made the plain way keep their setting and list in Settings', async (t) => {
  const page = await globalsPage({ prefs: { vm_eq: '{"gains":[4,2,-1,2,4],"preset":"Rock"}', vm_liked: '["1:s1"]' } });
  t.after(() => page.close());
  const eq = new (page.get('Equalizer'))({ audio: page.document.createElement('audio'), replaceAudio() {} });
  assert.deepEqual({ preset: eq.preset, pending: eq.pending }, { preset: 'Rock', pending: true });
  eq.setPreset('Pop');
  assert.deepEqual(JSON.parse(page.get('Settings').get('vm_eq')), { gains: [-1, 2, 4, 2, -1], preset: 'Pop' });

  let refuse = false;
  const sent = [];
  const musicClient = { sendLike: async (...args) => { sent.push(args); if (refuse) throw new Error('HTTP 503'); } };
  page.window.likeStore = new (page.get('LikeStore'))(musicClient);
  const store = page.get('likeStore');
  assert.match(page.get('Settings').get('vm_device_id'), /\S/, 'a device id is made and stored');
  assert.equal(store.isLiked(1, 's1'), true);

  // The page functions of the like button: the hub's shown channel, the UI manager's pill.
  const btn = page.document.getElementById('like-btn');
  const shown = { id: 2, can: (f) => f === 'like', nowPlaying: { id: 's2' } };
  page.window.hub = { shown };
  page.get('updateLikeButton')(shown);
  assert.equal(btn.disabled, false);
  assert.equal(btn.getAttribute('aria-pressed'), 'false');
  await page.get('toggleLike')();
  assert.equal(btn.getAttribute('aria-pressed'), 'true');
  assert.deepEqual(JSON.parse(page.get('Settings').get('vm_liked')), ['1:s1', '2:s2']);
  refuse = true;
  await page.get('toggleLike')();
  assert.equal(btn.getAttribute('aria-pressed'), 'true', 'a refused take-back is undone');
  assert.deepEqual([...page.get('uiManager').texts], ['Like not saved']);
  assert.equal(sent.length, 2);
});
