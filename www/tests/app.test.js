'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle, DEPLOYMENT } = require('./helpers/page');
const { ROOT_SCRIPTS, PLAYER_SOURCE, HUB_SOURCE, indexHTML, pageScripts, installMediaStubs, installImageStub, fakeChannelSource, station, dataManagerSource } = require('./app-fixtures');

const CORE = ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/Settings.js', 'js/StatusMonitor.js', 'js/MediaAreaUI.js', 'js/RadioPlayer.js', 'js/UIManager.js',
  'js/AppBootstrapper.js', 'js/PollScheduler.js', 'js/Sheets.js', 'js/DebugConsole.js', 'js/channels/Channel.js', 'js/channels/RadioChannel.js', 'js/channels/ChannelHub.js', ...ROOT_SCRIPTS];

// The root's page functions with the automatic start held back; the test sets the page's parts.
async function controllerPage(extra = {}) {
  let media;
  let img;
  const page = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    beforeScripts: (w) => { w.appStarted = true; media = installMediaStubs(w); img = installImageStub(w); },
    scripts: CORE,
    ...extra,
  });
  page.run(`${fakeChannelSource()}\n${dataManagerSource()}`);
  return { page, media, img, $: (id) => page.document.getElementById(id) };
}

test('poll: an extra run 1.5 s after the song ends, then every 3 s until 21.5 s after the end', async (t) => {
  const page = await makePage({ scripts: ['js/PollScheduler.js'], fakeTimers: true });
  t.after(() => page.close());
  const Date = page.window.Date;
  const t0 = Date.now();
  // The station model and the player as plain stubs; the scheduler watches the current station's
  // song, or the playing one's.
  const dm = {
    polls: [], endsAt: null, watched: [],
    async updateMetadata() { this.polls.push(Date.now()); return { success: true }; },
    songEndsAt(id) { this.watched.push(id); return this.endsAt; },
    nextShowAt: () => null,
  };
  const player = { isPlaying: false, currentStationId: null };
  const poller = new (page.get('PollScheduler'))({ dataManager: dm, player, currentStation: () => 2, useFeed: false });
  const polls = () => dm.polls.map((ms) => (ms - t0) / 1000);

  // A song that ends 4 s from now: one extra run 5.5 s later, nothing after it while the
  // server reports the next song (which has no known end here).
  dm.endsAt = t0 / 1000 + 4;
  await poller.poll();
  await settle(page, 5499);
  assert.deepEqual(polls(), [0]);
  dm.endsAt = null;
  await settle(page, 1);
  assert.deepEqual(polls(), [0, 5.5]);
  await settle(page, 60000);
  assert.deepEqual(polls(), [0, 5.5], 'without the interval nothing else runs');

  // The server keeps reporting a song that ended at T: 1.5 s after T, then every 3 s,
  // and no more once 21.5 s have passed.
  dm.polls.length = 0;
  const T = Date.now() / 1000 + 4;
  dm.endsAt = T;
  const start = Date.now();
  await poller.poll();
  await settle(page, 60000);
  const rel = dm.polls.map((ms) => Math.round((ms - start) / 100) / 10 - 4);
  assert.deepEqual(rel, [-4, 1.5, 4.5, 7.5, 10.5, 13.5, 16.5, 19.5, 22.5]);

  // A song too far ahead: nothing extra.
  dm.polls.length = 0;
  dm.endsAt = Date.now() / 1000 + 60;
  await poller.poll();
  await settle(page, 30000);
  assert.equal(dm.polls.length, 1);
  assert.ok(dm.watched.every((id) => id === 2), 'with nothing playing the tuned FM station is watched');

  // While the radio plays station 5, its song is watched.
  Object.assign(player, { isPlaying: true, currentStationId: 5 });
  await poller.poll();
  assert.equal(dm.watched.at(-1), 5);
});

test('newest media answer wins; body hooks, equalizer button and media-controls state follow the shown channel', async (t) => {
  const { page, $ } = await controllerPage();
  t.after(() => page.close());
  page.run(`
    dataManager = new FakeDataManager([]);
    uiManager = new UIManager();
    hub = ${HUB_SOURCE};
    var answers = {};
    var mediaAsked = [];
    var shownRecords = [];
    uiManager.mediaArea.update = (rec) => shownRecords.push(rec);
    class MediaChannel extends FakeChannel {
      get nowPlaying() { return this.song; }
      media() { mediaAsked.push(this.id); return new Promise((resolve) => { answers[this.id + '|' + this.song.id] = resolve; }); }
    }
    var a = new MediaChannel(1, 'fm', 88.6, { shortcode: 'velmoran_rock', song: { id: 's1', title: 'One', artist: 'A' } });
    a.can = (f) => f === 'eq';
    var v = new MediaChannel('am-a1', 'am', 630, { song: { id: 'c1', title: 'Clip', artist: 'Series' } });
    Object.defineProperty(v, 'visual', { value: 'video' });
    hub.setBand('fm', [a]);
    hub.setBand('am', [v]);
    hub.tune(1);
    var mc = [];
    mediaControls = { setMetadata: (ch, song) => mc.push('meta:' + ch.id + ':' + (song && song.title)), setState: (s) => mc.push(s) };`);
  const body = page.document.body;
  const run = (code) => page.run(code);

  run('updateUI();');
  assert.equal(body.dataset.station, 'velmoran_rock');
  assert.equal(body.dataset.visual, 'cover');
  assert.equal($('eq-btn').disabled, false);
  assert.deepEqual([...page.get('mc')], [], 'nothing played yet: the system controls stay as they are');
  run('updateUI();');
  await settle(page);
  assert.deepEqual([...page.get('mediaAsked')], [1], 'same song, no second request');

  // The video channel plays; its answer and the older radio answer arrive out of order.
  run('hub.tune("am-a1"); hub.play(v); updateUI();');
  await settle(page);
  assert.equal(body.dataset.station, '');
  assert.equal(body.dataset.visual, 'video');
  assert.ok(body.classList.contains('video-on'));
  assert.equal($('eq-btn').disabled, true);
  assert.deepEqual([...page.get('mc')], ['meta:am-a1:Clip', 'playing']);
  run('answers["am-a1|c1"]({ album_cover: "clip.jpg" }); answers["1|s1"]({ album_cover: "old.jpg" });');
  await settle(page);
  assert.deepEqual([...page.get('shownRecords')].map((r) => r.album_cover), ['clip.jpg']);

  // A new song on the same channel is a new key; a late answer for the old one is dropped.
  run('v.song = { id: "c2", title: "Clip 2", artist: "Series" }; updateUI(); v.song = { id: "c3", title: "Clip 3", artist: "Series" }; updateUI();');
  await settle(page);
  run('answers["am-a1|c3"]({ album_cover: "c3.jpg" }); answers["am-a1|c2"]({ album_cover: "c2.jpg" });');
  await settle(page);
  assert.deepEqual([...page.get('shownRecords')].map((r) => r.album_cover), ['clip.jpg', 'c3.jpg']);
  assert.equal(page.get('shownMediaKey'), 'am-a1|c3');

  run('hub.stopAll(); updateUI();');
  assert.equal(body.classList.contains('video-on'), false);
  assert.equal(page.get('mc').at(-1), 'paused');
});

for (const shown of [true, false]) test(`the song text switches when the new song is audible: pending release at its moment (window ${shown ? 'shown' : 'hidden'})`, async (t) => {
  const { page, $ } = await controllerPage({
    scripts: ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/Settings.js', 'js/StatusMonitor.js', 'js/ImageCache.js', 'js/api/AzuraClient.js', 'js/api/MusicClient.js',
      'js/MediaProvider.js', 'js/MediaAreaUI.js', 'js/RadioPlayer.js', 'js/DataManager.js', 'js/UIManager.js',
      'js/AppBootstrapper.js', 'js/PollScheduler.js', 'js/Sheets.js', 'js/DebugConsole.js', 'js/channels/Channel.js', 'js/channels/RadioChannel.js', 'js/channels/ChannelHub.js', ...ROOT_SCRIPTS],
  });
  t.after(() => page.close());
  const now = () => page.window.Date.now() / 1000;
  let song = { id: 'old', title: 'Old Song', artist: 'A', played_at: now() - 100, duration: 300 };
  const entry = () => ({
    station: { id: 1, name: 'VELMORAN Rock', shortcode: 'velmoran_rock', listen_url: 'https://r.example/rock.mp3' },
    now_playing: { song: { id: song.id, title: song.title, artist: song.artist }, played_at: song.played_at, duration: song.duration, elapsed: now() - song.played_at },
    playing_next: null,
    song_history: [],
  });
  page.shell.handle('http_request', ({ req }) => {
    if (req.url.includes('/stations')) return { status: 200, headers: {}, url: req.url, data: [entry().station] };
    if (req.url.includes('/nowplaying')) return { status: 200, headers: {}, url: req.url, data: [entry()] };
    return { status: 404, headers: {}, url: req.url, data: null };
  });
  page.run(`
    uiManager = new UIManager();
    radioPlayer = ${PLAYER_SOURCE};
    dataManager = new DataManager({ player: radioPlayer });
    hub = ${HUB_SOURCE};`);
  await page.get('dataManager').fetchAll();
  // Hidden in the tray: the page has no 500 ms checks, the change is released by its own timer.
  let hidden = !shown;
  Object.defineProperty(page.document, 'hidden', { configurable: true, get: () => hidden });
  page.run(`
    hub.setBand('fm', RadioChannel.fromStations(dataManager.stations, { dataManager, player: radioPlayer }));
    hub.tune(1);
    hub.toggleTuned();
    appPoller = new PollScheduler({ dataManager, player: radioPlayer, currentStation: () => hub.stationId, onUpdate: () => updateUI(), useFeed: false });
    appPoller.startTimers();`);
  // The listener is 8 s behind the server: 6.5 s buffered plus the fixed 1.5 s. The element plays
  // on in real time (a clock that stood still would be a stall).
  const audio = page.get('radioPlayer').audio;
  audio.currentTime = 100;
  audio.__buffered = { length: 1, start: () => 0, end: () => audio.currentTime + 6.5 };
  page.window.setInterval(() => { audio.currentTime += 0.25; audio.dispatchEvent(new page.window.Event('timeupdate')); }, 250);
  page.run('updateUI();');
  assert.equal($('current-title').textContent, 'Old Song');

  // The server reports a new song that started 3 s ago: audible 5 s from now.
  song = { id: 'new', title: 'New Song', artist: 'B', played_at: now() - 3, duration: 200 };
  await page.get('poll')();
  assert.equal($('current-title').textContent, 'Old Song');
  await settle(page, 4500);
  assert.equal($('current-title').textContent, 'Old Song', 'still the old song 4.5 s later');
  await settle(page, 500);
  assert.equal($('current-title').textContent, 'New Song', 'switched 5 s later');
  assert.equal($('current-artist').textContent, 'B');

  // Audible between two 500 ms checks: released at that moment, not at the next check.
  song = { id: 'newer', title: 'Newer Song', artist: 'C', played_at: now() - 2.8, duration: 200 };
  await page.get('poll')();
  await settle(page, 5190);
  assert.equal($('current-title').textContent, 'New Song');
  await settle(page, 20);
  assert.equal($('current-title').textContent, 'Newer Song', 'switched 5.2 s later');
});

// ---------------------------------------------------------------------------------------
// The controller with stub collaborators: the real hub over channel doubles, a recording tuner,
// peek view, media controls, sleep timer, alarm and early play.

// Sets what a channel double offers as a getter.
const put = (obj, key, value) => Object.defineProperty(obj, key, { value, writable: true, configurable: true });

async function controllerWith(t, { fm = [[1, 99.7], [2, 88.6], [3, 107.1]], am = [['am-a1', 630]], tuned = 1, parts = {}, ...opts } = {}) {
  const page = await makePage({ scripts: ['js/channels/Channel.js', 'js/channels/ChannelHub.js', 'js/AppController.js'] });
  t.after(() => page.close());
  page.run(fakeChannelSource());
  const w = page.window;
  const calls = [];
  const note = (what) => (...args) => { calls.push([what, ...args]); };
  const hub = new (page.get('ChannelHub'))({});
  const mk = ([id, mhz], band) => new w.FakeChannel(id, band, mhz);
  hub.setBand('fm', fm.map((c) => mk(c, 'fm')));
  hub.setBand('am', am.map((c) => mk(c, 'am')));
  if (tuned !== null) hub.tune(tuned);
  const all = { hub, ...parts };
  const ctl = new w.AppController({
    parts: all,
    refresh: note('refresh'),
    showStatus: note('status'),
    peekView: { show: (ch) => calls.push(['peek', ch.id]), sharpen: note('sharpen') },
    channelsOf: (list) => list.map((s) => new w.FakeChannel(s.id, 'fm', s.mhz || 90)),
    ...opts,
  });
  return { page, ctl, hub, parts: all, calls, of: (what) => calls.filter((c) => c[0] === what) };
}

test('stepping: dial order, wrapping at both ends, the needle follows, a playing channel plays on', async (t) => {
  // [tuned, dir, playing first, with tuner] → tuned after, and whether the new one plays
  for (const [from, dir, playing, withTuner, want, plays] of [
    [3, 1, false, false, 2, false],   // highest frequency wraps to the lowest
    [2, 1, false, false, 1, false],
    [1, -1, false, false, 2, false],
    [2, -1, false, false, 3, false],  // lowest wraps to the highest
    [3, 1, true, false, 2, true],
    [1, 1, false, true, 2, false],    // the tuner's dial order, not the hub's
    ['am-a1', 1, false, false, 'am-a1', false],  // a single station in its band: nothing
  ]) {
    const tuner = { tunedId: from, moves: [], dialOrder: () => [1, 2, 3], tuneTo(id, animate) { this.moves.push([id, animate]); this.tunedId = id; } };
    const { hub, ctl } = await controllerWith(t, { tuned: from, parts: withTuner ? { tuner } : {} });
    if (playing) hub.play(hub.tuned);
    ctl.stepStation(dir);
    const what = `${from} ${dir > 0 ? 'next' : 'previous'}${playing ? ' playing' : ''}${withTuner ? ' with tuner' : ''}`;
    assert.equal(hub.tuned.id, want, what);
    assert.equal(hub.tuned.isPlaying, plays, what);
    if (withTuner) assert.deepEqual(tuner.moves.map((m) => m[0]), [want], `${what}: the needle moves, animated`);
    if (withTuner) assert.notEqual(tuner.moves[0][1], false);
  }
});

test('play button, wheel and peek: no station, the alarm\'s jingle, a stop tells the timer and the alarm', async (t) => {
  const none = await controllerWith(t, { fm: [], am: [], tuned: null });
  none.ctl.togglePlay();
  assert.deepEqual(none.of('status'), [['status', 'Error: No Station']]);

  const timer = { stops: 0, userStopped() { this.stops++; } };
  const alarm = { ringingJingle: true, stops: 0, userStopped() { this.stops++; this.ringingJingle = false; } };
  const { ctl, hub, of, calls } = await controllerWith(t, { parts: { sleepTimer: timer, radioAlarm: alarm } });
  ctl.togglePlay();
  assert.deepEqual([alarm.stops, hub.playing], [1, null], 'the ringing jingle ends first, nothing starts');
  ctl.togglePlay();
  assert.equal(hub.playing, hub.tuned);
  assert.equal(timer.stops, 0);
  ctl.togglePlay();
  assert.deepEqual([hub.playing, timer.stops, alarm.stops], [null, 1, 2]);

  // onTune: tune and refresh; an unknown id changes nothing.
  const before = of('refresh').length;
  ctl.onTune('am-a1');
  assert.equal(hub.tunedId, 'am-a1');
  ctl.onTune('nope');
  assert.equal(hub.tunedId, 'am-a1');
  assert.equal(of('refresh').length, before + 1);

  // The peek: the channel now, a sharper cover only while the overlay still shows it.
  const answers = {};
  for (const c of hub.all()) {
    put(c, 'nowPlaying', c.id === 1 ? { title: 'Song' } : null);
    c.media = () => new Promise((r) => { answers[c.id] = r; });
  }
  let peeking = 1;
  ctl.parts.tuner = { isPeeking: (id) => id === peeking };
  ctl.peek(1);
  ctl.peek('am-a1');
  ctl.peek('nope');
  assert.deepEqual(of('peek'), [['peek', 1], ['peek', 'am-a1']]);
  await new Promise((r) => setImmediate(r));
  assert.equal(answers['am-a1'], undefined, 'no song: no media asked');
  peeking = 'am-a1';
  answers[1]({ album_cover: 'old.jpg' });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(of('sharpen'), [], 'the overlay moved on: the late cover is dropped');
  peeking = 1;
  ctl.peek(1);
  await new Promise((r) => setImmediate(r));
  answers[1]({ album_cover: 'sharp.jpg' });
  await new Promise((r) => setImmediate(r));
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(of('sharpen'), [['sharpen', 'sharp.jpg']]);
  assert.ok(calls.length);
});

test('a new station list: the active station stays or gives way; AM keeps the wheel; the demo gives way to the stored station', async (t) => {
  const list = (...ids) => ids.map((id) => ({ id, mhz: 88 + id }));
  // [tuned, stations, afterDemo, stored, unplayable] → stationId, tuned after
  for (const [what, tuned, stations, afterDemo, stored, unplayable, wantStation, wantTuned] of [
    ['unchanged', 2, list(1, 2), false, '1', null, 2, 2],
    ['vanished', 2, list(1, 3), false, '2', null, 1, 1],
    ['on AM', 'am-a1', list(1, 3), false, '1', null, 1, 'am-a1'],
    ['after the demo list', 2, list(1, 4, 5), true, '5', null, 5, 5],
    ['after the demo list, stored one gone', 2, list(1, 4), true, '9', null, 1, 1],
    ['a station that could not play waits for it', 2, list(1, 4, 5), true, '5', 4, 4, 4],
  ]) {
    const tuner = { calls: [], setChannels(b, chs) { this.calls.push(['set', b, chs.map((c) => c.id).join()]); }, tuneTo(id, anim) { this.calls.push(['to', id, anim]); } };
    const player = { unplayable: unplayable === null ? null : { id: unplayable }, changed: 0, stationListChanged() { this.changed++; } };
    const { ctl, hub } = await controllerWith(t, {
      fm: [[1, 89], [2, 90]], tuned, settings: { get: (k) => (k === 'vm_station' ? stored : null) },
      parts: { tuner, player, dataManager: { stations: stations } },
    });
    ctl.applyStationList(afterDemo);
    assert.equal(hub.stationId, wantStation, what);
    assert.equal(hub.tuned.id, wantTuned, what);
    assert.deepEqual(hub.bands.fm.map((c) => c.id), stations.map((s) => s.id), what);
    assert.deepEqual(tuner.calls[0], ['set', 'fm', stations.map((s) => s.id).join()], what);
    assert.deepEqual(tuner.calls.slice(1), wantTuned === 'am-a1' ? [] : [['to', wantTuned, false]], `${what}: the needle, unanimated`);
    assert.equal(player.changed, 1);
  }
});

test('media controls: what the system hears follows the hub, the alarm\'s jingle and the player', async (t) => {
  // [what, setup(hub, parts)] → the calls sent
  for (const [what, setup, want] of [
    ['nothing played yet', () => {}, []],
    ['playing, heard', (hub) => { hub.play(hub.tuned); put(hub.tuned, 'isAudible', true); }, ['meta:1', 'playing']],
    ['playing, not heard yet', (hub) => { hub.play(hub.tuned); put(hub.tuned, 'isAudible', false); }, ['meta:1', 'buffering']],
    ['paused after a play', (hub) => { hub.play(hub.tuned); hub.stopAll(); }, ['meta:1', 'paused']],
    ['paused, the player had a station', (hub, parts) => { parts.player = { currentStationId: 0 }; }, ['meta:1', 'paused']],
    ['the alarm\'s jingle rings', (hub, parts) => { parts.radioAlarm = { ringingJingle: true }; }, ['meta:null:Wecker', 'playing']],
  ]) {
    const sent = [];
    const mediaControls = {
      setMetadata: (ch, song) => sent.push(`meta:${ch ? ch.id : 'null'}${song && song.title === 'Wecker' ? ':Wecker' : ''}`),
      setState: (s) => sent.push(s),
    };
    const { ctl, hub, parts } = await controllerWith(t, { parts: { mediaControls } });
    setup(hub, parts);
    ctl.updateFooterState();
    assert.deepEqual(sent, want, what);
  }
});

test('media keys before and after the hub: the early play takes them, then hands its stream over', async (t) => {
  // [what, early answer, hub plays the tuned channel already] → plays of the tuned channel, adopted
  for (const [what, asked, alreadyPlaying, plays, adopted] of [
    ['nothing asked during the boot', null, false, 0, false],
    ['asked, a stream started early', { started: true }, true, 0, true],
    ['asked, nothing started yet', { started: false }, false, 1, false],
  ]) {
    const early = { handOver: () => asked };
    const { ctl, hub, of } = await controllerWith(t, { parts: { early } });
    if (alreadyPlaying) hub.tuned.on = true;
    ctl.takeOverEarlyPlay();
    assert.equal(hub.tuned.plays, plays, what);
    assert.equal(hub.lastPlayed === hub.tuned, adopted || plays > 0, what);
    assert.equal(of('refresh').length, asked ? 1 : 0, what);
  }
  const log = [];
  const early = { play: () => log.push('early play'), cancel: () => log.push('early cancel') };
  const timer = { playPressed: () => log.push('timer play'), userStopped: () => log.push('timer stop') };
  const { ctl, parts, hub } = await controllerWith(t, { parts: { early, sleepTimer: timer } });
  parts.hub = null;
  ctl.mediaPlayPressed();
  ctl.mediaStop();
  assert.deepEqual(log, ['timer play', 'early play', 'early cancel', 'timer stop']);
  parts.hub = hub;
  ctl.mediaPlay();
  assert.equal(hub.playing, hub.tuned, 'with the hub: resumes');
  put(hub.tuned, 'isAudible', false);
  ctl.mediaPlay();
  assert.equal(hub.tuned.plays, 2, 'a channel not heard starts afresh');
  put(hub.tuned, 'isAudible', true);
  ctl.mediaPlay();
  assert.equal(hub.tuned.plays, 2);
});

// ---------------------------------------------------------------------------------------
// The early play, without a page

test('early play: what a play during the boot starts, and when', async (t) => {
  const page = await makePage({ scripts: ['js/EarlyPlay.js'] });
  t.after(() => page.close());
  const A = { id: 4, url: 'https://r.example/a.mp3' };
  const MOVED = { id: 4, url: 'https://r.example/moved.mp3' };
  const B = { id: 2, url: 'https://r.example/b.mp3' };
  // Steps: play, cancel, quick:<st>, boot:<st>, player (the player is made by the start), shaped
  // (the stored equalizer is not flat). Then the streams started and stopped, and what the hand-over says.
  const st = { A, MOVED, B, NOURL: { id: 4, url: '' } };
  for (const [steps, want, handOver] of [
    [['play'], [], { started: false }],
    [['play', 'quick:A'], ['play 4 a'], { started: true }],
    [['quick:A', 'play'], ['play 4 a'], { started: true }],
    [['quick:A'], [], null],
    [['play', 'quick:A', 'cancel'], ['play 4 a', 'stop'], null],
    [['play', 'cancel', 'quick:A'], [], null],
    [['play', 'quick:A', 'boot:A'], ['play 4 a'], { started: true }],
    [['play', 'quick:A', 'player', 'boot:MOVED'], ['play 4 a', 'play 4 moved'], { started: true }],
    [['play', 'quick:A', 'boot:B'], ['play 4 a', 'play 2 b'], { started: true }],
    [['player', 'play', 'boot:A'], ['play 4 a'], { started: true }],
    [['play', 'boot:A'], [], { started: false }],        // no player yet: the start makes it
    [['player', 'shaped', 'play', 'boot:A'], [], { started: false }],  // the graph comes after the boot
    [['shaped', 'play', 'quick:A'], ['play 4 a'], { started: true }],   // checked when it was read
    [['player', 'play', 'boot:NOURL'], [], { started: false }],
  ]) {
    const played = [];
    let player = null;
    let flat = true;
    const made = { play: (s) => played.push(`play ${s.id} ${s.url.match(/(\w+)\.mp3/)[1]}`), stop: () => played.push('stop') };
    const early = new page.window.EarlyPlay({
      player: () => { player = player || made; return player; },
      hasPlayer: () => !!player,
      isFlat: () => flat,
    });
    for (const step of steps) {
      const [op, arg] = step.split(':');
      if (op === 'play') early.play();
      else if (op === 'cancel') early.cancel();
      else if (op === 'quick') early.quickStationKnown(st[arg]);
      else if (op === 'boot') early.bootStationKnown(st[arg]);
      else if (op === 'player') player = made;
      else if (op === 'shaped') flat = false;
    }
    assert.deepEqual(played, want, steps.join(', '));
    const given = early.handOver();
    assert.deepEqual(given && { ...given }, handOver, `${steps.join(', ')}: handed over`);
    assert.equal(early.handOver(), null, 'once');
  }
});

test('start: boots on the stored station, hides the splash, builds hub and timers, plays the jingle once from a blob URL', async (t) => {
  let media;
  const fetched = [];
  const measured = [];  // per layout measurement: was the page still unlaid (preboot)?
  const now = Date.UTC(2026, 11, 15, 12, 0, 0) / 1000;
  const st = (id, sc, name) => ({ id, name, shortcode: sc, listen_url: `https://r.example/${sc}.mp3` });
  const stations = [st(2, 'velmoran_radio', 'VELMORAN Radio'), st(4, 'velmoran_80s', 'VELMORAN 80s')];
  const entry = (s, title) => ({ station: s, now_playing: { song: { id: 'id-' + s.id, title, artist: 'Band ' + s.id, art: null }, played_at: now - 10, duration: 200, elapsed: 10 }, playing_next: { song: { title: 'Next ' + s.id, artist: 'N' } }, song_history: [] });
  const page = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    prefs: { vm_station: '4' },
    beforeScripts: (w) => {
      media = installMediaStubs(w);
      installImageStub(w);
      w.fetch = async (p) => { fetched.push(p); return { ok: true, status: 200, blob: async () => new w.Blob(['mp3']) }; };
      w.VELMORAN_DEPLOYMENT = Object.freeze({ ...w.VELMORAN_DEPLOYMENT, siteUrl: 'https://site.test/' });
      // Every measurement of the page's layout notes whether the page under the splash was laid out.
      for (const [proto, name] of [[w.Element.prototype, 'getBoundingClientRect'], [w.Element.prototype, 'clientWidth'], [w.Element.prototype, 'scrollWidth'], [w.HTMLElement.prototype, 'offsetWidth']]) {
        const d = Object.getOwnPropertyDescriptor(proto, name);
        const note = () => measured.push(w.document.body.classList.contains('preboot'));
        if (d.value) Object.defineProperty(proto, name, { ...d, value: function (...a) { note(); return d.value.apply(this, a); } });
        else Object.defineProperty(proto, name, { ...d, get: function () { note(); return d.get.call(this); } });
      }
    },
    scripts: pageScripts(),
  });
  t.after(() => page.close());
  page.shell.handle('http_request', ({ req }) => {
    if (req.url.includes('/stations')) return { status: 200, headers: {}, url: req.url, data: stations };
    if (req.url.includes('/nowplaying')) return { status: 200, headers: {}, url: req.url, data: [entry(stations[0], 'Radio Song'), entry(stations[1], 'Eighties Song')] };
    return { status: 404, headers: {}, url: req.url, data: null };
  });
  const $ = (id) => page.document.getElementById(id);
  assert.equal($('splash-screen').style.display, '');
  assert.ok(page.document.body.classList.contains('starting'), 'what the splash covers is not painted');
  assert.ok(page.document.body.classList.contains('preboot'), 'nor laid out before the boot');
  await settle(page, 200);
  for (let i = 0; i < 20 && !page.logged('[Bootstrapper] Ready!'); i++) await settle(page, 50);
  assert.ok(page.logged('[Bootstrapper] Ready!'));
  assert.ok(page.logged(`v${DEPLOYMENT.version} STARTING (Device)`));
  assert.equal($('version-number').textContent, `v.${DEPLOYMENT.version}`, 'the build\'s version in the header');
  assert.equal($('debug-title').textContent, `DEBUG LOGS (v${DEPLOYMENT.version})`);
  await settle(page, 600);
  assert.equal($('splash-screen').style.display, 'none');
  assert.ok($('splash-screen').classList.contains('fade-out'));
  assert.ok(!page.document.body.classList.contains('starting'), 'the page shows once the splash goes');
  assert.ok(measured.length > 0 && !measured.includes(true), 'the boot measures the page once it is laid out');
  assert.equal($('current-title').textContent, 'Eighties Song');
  assert.equal(page.get('hub').stationId, 4);
  assert.equal(page.get('hub').tuned.id, 4);
  assert.equal(page.document.body.dataset.station, 'velmoran_80s');
  assert.equal(page.get('radioPlayer').isPlaying, false, 'the start plays no stream');
  assert.ok(!page.logged('CRITICAL INIT ERROR'));

  // The jingle: one blob URL, alive while it plays, revoked at its end, when the element also
  // lets go of its source (an ended element would keep its media pipeline for the page's life).
  assert.deepEqual(fetched.filter((p) => !String(p).startsWith('https://')), ['sounds/velmoran/jingle1.mp3']);
  const jingle = media.plays().find((p) => String(p.src).startsWith('blob:'));
  assert.ok(jingle, 'the jingle played from a blob: URL');
  assert.equal(page.objectUrls.size, 1);
  jingle.el.dispatchEvent(new page.window.Event('ended'));
  assert.equal(page.objectUrls.size, 0);
  assert.equal(jingle.el.hasAttribute('src'), false, 'the ended jingle keeps no source');

  // The info links follow the deployment's web site.
  assert.deepEqual([...page.document.querySelectorAll('.info-links a')].map((a) => a.href),
    ['https://site.test/datenschutz', 'https://site.test/impressum', 'https://site.test/support']);

  // The first poll comes 10 s after the start and refreshes the screen.
  const polls = () => page.shell.calls.filter((c) => c.cmd === 'http_request' && c.args.req.url.includes('/nowplaying?')).length;
  const before = polls();
  await settle(page, 10000);
  assert.equal(polls(), before + 1);
  assert.equal($('tuner-station').textContent.toLowerCase().includes('80'), true);

  // A second start does nothing.
  const calls = page.shell.calls.length;
  await page.get('startApp')();
  assert.equal(page.shell.calls.length, calls);
});

test('start: a media key play during the boot starts the stored station once the list names it, before its cover; the hub takes the stream over', async (t) => {
  const st = (id, sc) => ({ id, name: sc, shortcode: sc, listen_url: `https://r.example/${sc}.mp3` });
  const stations = [st(2, 'velmoran_radio'), st(4, 'velmoran_80s')];
  const shaped = JSON.stringify({ gains: [3, 0, 0, 0, -2], preset: null });
  // early: playing while the boot still waits for the cover's media; after: playing once the hub exists.
  for (const { keys, eq, early, after } of [
    { keys: ['play'], eq: null, early: true, after: true },
    // A shaped sound needs the audio graph made after the boot: the stream waits for it.
    { keys: ['play'], eq: shaped, early: false, after: true },
    { keys: ['play', 'pause'], eq: null, early: false, after: false },
  ]) {
    const what = `${keys.join(' then ')}${eq ? ', equalizer shaped' : ''}`;
    let media;
    const page = await makePage({
      html: indexHTML(),
      fakeTimers: true,
      prefs: eq ? { vm_station: '4', vm_eq: eq } : { vm_station: '4' },
      beforeScripts: (w) => {
        media = installMediaStubs(w);
        installImageStub(w);
        w.fetch = async () => ({ ok: true, status: 200, blob: async () => new w.Blob(['mp3']) });
      },
      scripts: pageScripts(),
    });
    t.after(() => page.close());
    let answerStations;
    const stationsAsked = new Promise((resolve) => { answerStations = resolve; });
    const heldMedia = [];
    page.shell.handle('http_request', ({ req }) => {
      const answer = (data) => ({ status: 200, headers: {}, url: req.url, data });
      if (req.url.includes('/stations')) return new Promise((resolve) => answerStations(() => resolve(answer(stations))));
      if (req.url.includes('/nowplaying')) return answer([]);
      // The music server (the cover's media) answers only when the test says so.
      return new Promise((resolve) => heldMedia.push(() => resolve({ status: 404, headers: {}, url: req.url, data: null })));
    });
    await settle(page, 250);
    const release = await stationsAsked;  // the boot waits for the station list
    assert.equal(page.get('hub'), null);
    for (const key of keys) page.shell.deliver('media-action', key);
    await settle(page, 10);
    release();
    for (let i = 0; i < 20 && !heldMedia.length; i++) await settle(page, 10);
    assert.ok(heldMedia.length, 'the boot asks for the cover');
    const player = page.get('radioPlayer');
    assert.equal(page.get('hub'), null, 'the boot is still waiting');
    assert.equal(player.isPlaying, early, `${what}: playing before the cover`);

    heldMedia.splice(0).forEach((f) => f());
    for (let i = 0; i < 40 && !page.get('hub'); i++) await settle(page, 50);
    await settle(page, 50);
    heldMedia.splice(0).forEach((f) => f());
    assert.equal(player.isPlaying, after, `${what}: playing after the boot`);
    if (after) {
      assert.equal(player.currentStationId, 4);
      const hub = page.get('hub');
      assert.equal(hub.playing, hub.tuned);
      assert.equal(hub.lastPlayed, hub.tuned);
      const streamLoads = media.calls.filter((c) => c.op === 'load' && String(c.src).includes('velmoran_80s'));
      assert.equal(streamLoads.length, 1, `${what}: the stream started once`);
    }
  }
});

test('quick start: with the stored station\'s stream kept, a media key at start plays it before the station list; the list has the last word', async (t) => {
  const st = (id, sc, file = sc) => ({ id, name: sc, shortcode: sc, listen_url: `https://r.example/${file}.mp3` });
  const stations = [st(2, 'velmoran_radio'), st(4, 'velmoran_80s')];
  const kept = (id, file) => JSON.stringify({ id, url: `https://r.example/${file}.mp3`, bitrate: 128 });
  const shaped = JSON.stringify({ gains: [3, 0, 0, 0, -2], preset: null });
  // before: playing while the station list is still asked for; heard: when the early stream is heard
  // (ms after the key; the start waits for it, 1.5 s at most); loads: the streams started, in order.
  // handover: the key was pressed before the page was there, and the host hands it over when the
  // page first calls it (the quick start's look at the settings, made before the page is ready).
  for (const { what, record, eq, keys = ['play'], handover = false, before, heard = 400, loads } of [
    { what: 'kept stream of the stored station', record: kept(4, 'velmoran_80s'), before: true, loads: ['velmoran_80s'] },
    { what: 'key handed over at the first call', record: kept(4, 'velmoran_80s'), handover: true, before: true, loads: ['velmoran_80s'] },
    { what: 'kept stream never heard', record: kept(4, 'velmoran_80s'), before: true, heard: null, loads: ['velmoran_80s'] },
    { what: 'kept stream refused', record: kept(4, 'gone_80s'), before: true, heard: 'error', loads: ['gone_80s', 'velmoran_80s'] },
    { what: 'kept stream has moved', record: kept(4, 'old_80s'), before: true, loads: ['old_80s', 'velmoran_80s'] },
    { what: 'kept stream of another station', record: kept(2, 'velmoran_radio'), before: false, loads: ['velmoran_80s'] },
    { what: 'equalizer shaped', record: kept(4, 'velmoran_80s'), eq: shaped, before: false, loads: ['velmoran_80s'] },
    { what: 'nothing kept', record: null, before: false, loads: ['velmoran_80s'] },
    { what: 'play then pause', record: kept(4, 'velmoran_80s'), keys: ['play', 'pause'], before: false, loads: ['velmoran_80s'] },
    { what: 'kept text unreadable', record: '{"id":4,"url":"file:///x.mp3"}', before: false, loads: ['velmoran_80s'] },
  ]) {
    let media;
    let firstCallBeforeBody = null;
    const page = await makePage({
      html: indexHTML(),
      fakeTimers: true,
      prefs: eq ? { vm_station: '4', vm_eq: eq } : { vm_station: '4' },
      url: 'http://localhost/index.html',
      localStorage: record ? { vm_quick_start: record } : {},
      beforeScripts: (w, shell) => {
        media = installMediaStubs(w);
        installImageStub(w);
        w.fetch = async () => ({ ok: true, status: 200, blob: async () => new w.Blob(['mp3']) });
        if (!handover) return;
        const invoke = shell.iface.core.invoke;
        shell.iface.core.invoke = (cmd, args) => {
          if (shell.calls.length === 0) {
            firstCallBeforeBody = !('startApp' in w);
            Promise.resolve().then(() => keys.forEach((key) => shell.deliver('media-action', key)));
          }
          return invoke(cmd, args);
        };
      },
      scripts: pageScripts(),
    });
    t.after(() => page.close());
    if (handover) {
      // Playing as the page is ready: the first call was the quick start's, made by the page's head
      // before the scripts at the end of its body.
      const first = page.shell.calls[0];
      assert.deepEqual([first.cmd, first.args.key, firstCallBeforeBody], ['prefs_get', 'vm_station', true], `${what}: the first call`);
      await settle(page, 0);
      assert.equal(!!(page.get('radioPlayer') && page.get('radioPlayer').isPlaying), before, `${what}: playing at page ready`);
    }
    let answerStations;
    const stationsAsked = new Promise((resolve) => { answerStations = resolve; });
    page.shell.handle('http_request', ({ req }) => {
      const answer = (data) => ({ status: 200, headers: {}, url: req.url, data });
      if (req.url.includes('/stations')) return new Promise((resolve) => answerStations(() => resolve(answer(stations))));
      if (req.url.includes('/nowplaying')) return answer([]);
      return { status: 404, headers: {}, url: req.url, data: null };
    });
    // The key comes before the start's wait is over.
    await settle(page, 20);
    assert.equal(page.get('window').appStarted, false, `${what}: still in the start's wait`);
    if (!handover) for (const key of keys) page.shell.deliver('media-action', key);
    await settle(page, 10);
    const early = page.get('radioPlayer');
    assert.equal(!!(early && early.isPlaying), before, `${what}: playing within the start's wait`);
    await settle(page, 250);
    if (before) {
      // The start waits while the early stream connects, until it is heard, or 1.5 s at most.
      assert.equal(page.get('window').appStarted, false, `${what}: the start waits for the sound`);
      if (heard === 'error') {
        // The kept address is gone: the start goes on at once, the list has the stream to play.
        early.audio.dispatchEvent(new page.window.Event('error'));
        await settle(page, 60);
        assert.equal(page.get('window').appStarted, true, `${what}: the start goes on once the stream failed`);
      } else if (heard !== null) {
        await settle(page, heard - 260);
        early.audio.currentTime = 0.3;
        early.audio.dispatchEvent(new page.window.Event('timeupdate'));
        await settle(page, 60);
        assert.equal(page.get('window').appStarted, true, `${what}: the start goes on once the stream is heard`);
      } else {
        await settle(page, 1100);
        assert.equal(page.get('window').appStarted, false, `${what}: still waiting 1.4 s after the page was ready`);
        await settle(page, 150);
        assert.equal(page.get('window').appStarted, true, `${what}: the start waits 1.5 s at most`);
      }
    } else {
      assert.equal(page.get('window').appStarted, true, `${what}: the start after its 200 ms`);
    }
    const release = await stationsAsked;
    // A kept address that its server refuses is not tried again; the list's address plays instead.
    assert.equal(page.get('radioPlayer').isPlaying, before && heard !== 'error', `${what}: playing while the station list is asked for`);

    release();
    for (let i = 0; i < 60 && !page.get('hub'); i++) await settle(page, 50);
    await settle(page, 50);
    const playing = keys.at(-1) === 'play';
    const now = page.get('radioPlayer');
    assert.equal(now.isPlaying, playing, `${what}: playing after the boot`);
    const streamLoads = media.calls.filter((c) => c.op === 'load' && /r\.example/.test(String(c.src)))
      .map((c) => String(c.src).match(/example\/(\w+)\.mp3/)[1]);
    if (playing) {
      assert.deepEqual(streamLoads, loads, `${what}: the streams started`);
      const hub = page.get('hub');
      assert.equal(now.currentStationId, 4);
      assert.equal(hub.playing, hub.tuned, `${what}: the hub holds the stream`);
    }
    // What is kept for the next start: the stored station's stream, as the list names it.
    const { id, url } = JSON.parse(page.window.localStorage.getItem('vm_quick_start'));
    assert.deepEqual({ id, url }, { id: 4, url: 'https://r.example/velmoran_80s.mp3' }, `${what}: kept for the next start`);
  }
});

test('start: a stored station that no longer exists starts on the first; a missing config is a critical error', async (t) => {
  const page = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    prefs: { vm_station: '99' },
    beforeScripts: (w) => { installMediaStubs(w); installImageStub(w); },
    scripts: pageScripts(),
  });
  t.after(() => page.close());
  page.shell.handle('http_request', ({ req }) => {
    if (req.url.includes('/stations')) return { status: 200, headers: {}, url: req.url, data: [{ id: 7, name: 'VELMORAN Rock', shortcode: 'velmoran_rock', listen_url: 'https://r.example/r.mp3' }] };
    return { status: 200, headers: {}, url: req.url, data: [] };
  });
  await settle(page, 200);
  for (let i = 0; i < 20 && !page.logged('[Bootstrapper] Ready!'); i++) await settle(page, 50);
  assert.equal(page.get('hub').stationId, 7);
  assert.equal(page.get('hub').tuned.id, 7);

  const bare = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    beforeScripts: (w) => { installMediaStubs(w); },
    scripts: CORE.filter((s) => s !== 'js/Config.js'),
  });
  t.after(() => bare.close());
  await settle(bare, 200);
  assert.ok(bare.logged('CRITICAL INIT ERROR:'));
  bare.get('showDebugConsole')();
  const line = bare.document.getElementById('debug-logs').firstElementChild;
  assert.equal(line.textContent, 'ERROR: Config.js missing! AZURA_CONFIG undefined.');
  assert.equal(line.style.color, 'red');
  assert.equal(line.style.background, 'white');
});

test('while a stream reconnects: the play button shows the wish, the system and the mini player the sound; Play starts afresh', async (t) => {
  const { page, media, $ } = await controllerPage({ scripts: [...CORE, 'js/MediaControls.js'] });
  t.after(() => page.close());
  const { window } = page;
  window.Math.random = () => 0.5;
  const states = [];
  page.shell.handle('media_set_state', ({ state }) => { states.push(state); return null; });
  page.shell.handle('media_set_metadata', () => null);
  page.run(`
    dataManager = new FakeDataManager([${JSON.stringify(station(3, 'velmoran_rock'))}]);
    uiManager = new UIManager();
    radioPlayer = ${PLAYER_SOURCE};
    hub = ${HUB_SOURCE};
    hub.setBand('fm', RadioChannel.fromStations(dataManager.stations, { dataManager, player: radioPlayer }));
    hub.tune(3);
    mediaControls = new MediaControls();
    mediaControls.bindHandlers(() => { const p = hub.playing; if (!p) hub.resume(); else if (!p.isAudible) hub.play(p); }, () => hub.stopAll(), null, null);`);
  const mini = () => page.shell.emitted.filter((e) => e.event === 'mini-state').at(-1).payload.state;
  const moveClock = async (ms) => {
    for (let i = 0; i < ms; i += 250) {
      const a = page.get('radioPlayer').audio;
      a.currentTime += 0.25;
      a.dispatchEvent(new window.Event('timeupdate'));
      await settle(page, 250);
    }
  };
  const screen = () => ({
    label: $('play-pause-btn').getAttribute('aria-label'),
    pill: $('status-pill').classList.contains('hidden') ? null : $('status-pill').textContent,
    system: states.at(-1),
    mini: mini(),
  });

  page.run('togglePlay();');
  await settle(page);
  assert.deepEqual(screen(), { label: 'Pause', pill: 'Connecting...', system: 'buffering', mini: 'buffering' }, 'asked for, not heard yet');
  await moveClock(3000);
  assert.deepEqual(screen(), { label: 'Pause', pill: null, system: 'playing', mini: 'playing' });

  // The clock stands still: after 4 s the system hears the truth, the button keeps the wish.
  await settle(page, 4500);
  assert.deepEqual(screen(), { label: 'Pause', pill: 'Verbinde erneut...', system: 'buffering', mini: 'buffering' });
  assert.ok(page.document.body.classList.contains('playing'));

  // The retries fail for a while; the notice stays beyond the pill's 3 s.
  for (let i = 0; i < 4; i++) {
    await settle(page, 100);
    page.get('radioPlayer').audio.dispatchEvent(new window.Event('error'));
    await settle(page, 500 * 2 ** i);
  }
  assert.equal(screen().pill, 'Verbinde erneut...');

  // Play from the media keys (PlayPause: the system hears "paused") connects now, not in 8 s.
  const plays = media.plays().length;
  page.get('radioPlayer').audio.dispatchEvent(new window.Event('error'));
  await settle(page, 100);
  page.shell.deliver('media-action', 'toggle');
  await settle(page);
  assert.equal(media.plays().length, plays + 1);
  assert.equal(screen().pill, 'Connecting...', 'a press of play is a new start');
  await moveClock(3000);
  assert.deepEqual(screen(), { label: 'Pause', pill: null, system: 'playing', mini: 'playing' });
  assert.equal(states.filter((s) => s === 'playing').length, 2, 'each change is passed on once');

  // Stop in the middle of a reconnect: stopped everywhere, nothing starts again.
  await settle(page, 4500);
  assert.equal(screen().system, 'buffering');
  page.shell.deliver('media-action', 'pause');
  await settle(page);
  assert.deepEqual(screen(), { label: 'Play', pill: null, system: 'paused', mini: 'paused' });
  const after = media.plays().length;
  await settle(page, 60000);
  assert.equal(media.plays().length, after);
});
