'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle, DEPLOYMENT } = require('./helpers/page');
const { indexHTML, pageScripts, installMediaStubs, installImageStub, fakeChannelSource, station, dataManagerSource } = require('./app-fixtures');

const CORE = ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/Settings.js', 'js/StatusMonitor.js', 'js/MediaAreaUI.js', 'js/RadioPlayer.js', 'js/UIManager.js',
  'js/AppBootstrapper.js', 'js/PollScheduler.js', 'js/Sheets.js', 'js/DebugConsole.js', 'js/channels/Channel.js', 'js/channels/RadioChannel.js', 'js/channels/ChannelHub.js', 'app.js'];

// The controller's functions with the automatic start held back; the test sets the globals.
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
  const { page } = await controllerPage();
  t.after(() => page.close());
  const t0 = page.window.Date.now();
  page.run(`
    dataManager = new FakeDataManager([]);
    dataManager.polls = [];
    dataManager.endsAt = null;
    dataManager.watched = [];
    dataManager.updateMetadata = async function () { this.polls.push(Date.now()); return { success: true }; };
    dataManager.songEndsAt = function (id) { this.watched.push(id); return this.endsAt; };
    hub = appMakeHub();
    hub.stationId = 2;
    appPoller = appMakePoller();`);
  const dm = page.get('dataManager');
  const polls = () => [...dm.polls].map((ms) => (ms - t0) / 1000);

  // A song that ends 4 s from now: one extra run 5.5 s later, nothing after it while the
  // server reports the next song (which has no known end here).
  dm.endsAt = t0 / 1000 + 4;
  await page.get('poll')();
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
  const T = page.window.Date.now() / 1000 + 4;
  dm.endsAt = T;
  const start = page.window.Date.now();
  await page.get('poll')();
  await settle(page, 60000);
  const rel = [...dm.polls].map((ms) => Math.round((ms - start) / 100) / 10 - 4);
  assert.deepEqual(rel, [-4, 1.5, 4.5, 7.5, 10.5, 13.5, 16.5, 19.5, 22.5]);

  // A song too far ahead: nothing extra.
  dm.polls.length = 0;
  dm.endsAt = page.window.Date.now() / 1000 + 60;
  await page.get('poll')();
  await settle(page, 30000);
  assert.equal(dm.polls.length, 1);
  assert.ok(dm.watched.every((id) => id === 2), 'with nothing playing the tuned FM station is watched');

  // While the radio plays station 5, its song is watched.
  page.run(`radioPlayer = appMakePlayer(); radioPlayer.play({ id: 5, url: "https://r.example/5.mp3" });
    appPoller = appMakePoller();`);
  await page.get('poll')();
  assert.equal(dm.watched.at(-1), 5);
});

test('newest media answer wins; body hooks, equalizer button and media-controls state follow the shown channel', async (t) => {
  const { page, $ } = await controllerPage();
  t.after(() => page.close());
  page.run(`
    dataManager = new FakeDataManager([]);
    uiManager = new UIManager();
    hub = appMakeHub();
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
      'js/AppBootstrapper.js', 'js/PollScheduler.js', 'js/Sheets.js', 'js/DebugConsole.js', 'js/channels/Channel.js', 'js/channels/RadioChannel.js', 'js/channels/ChannelHub.js', 'app.js'],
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
    radioPlayer = appMakePlayer();
    uiManager = new UIManager();
    dataManager = new DataManager({ player: radioPlayer });
    hub = appMakeHub();`);
  await page.get('dataManager').fetchAll();
  // Hidden in the tray: the page has no 500 ms checks, the change is released by its own timer.
  let hidden = !shown;
  Object.defineProperty(page.document, 'hidden', { configurable: true, get: () => hidden });
  page.run(`
    hub.setBand('fm', appRadioChannels(dataManager.stations));
    hub.tune(1);
    hub.toggleTuned();
    appPoller = appMakePoller();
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
  assert.equal(page.get('appPoller').pendingChecks === null, !shown, 'the 500 ms checks run only while shown');
  hidden = false;
  page.document.dispatchEvent(new page.window.Event('visibilitychange'));
  assert.notEqual(page.get('appPoller').pendingChecks, null, 'shown again: the checks are back');
});

test('stepping through the band in dial order, wrapping, playing on when something played', async (t) => {
  const { page } = await controllerPage();
  t.after(() => page.close());
  page.run(`
    dataManager = new FakeDataManager([]);
    uiManager = new UIManager();
    hub = appMakeHub();
    var f1 = new FakeChannel(1, 'fm', 99.7), f2 = new FakeChannel(2, 'fm', 88.6), f3 = new FakeChannel(3, 'fm', 107.1);
    var am = new FakeChannel('am-a1', 'am', 630);
    hub.setBand('fm', [f1, f2, f3]);
    hub.setBand('am', [am]);
    hub.tune(3);`);
  const hub = page.get('hub');
  const tunedAfter = (dir) => { page.get('stepStation')(dir); return hub.tuned.id; };

  assert.equal(tunedAfter(1), 2, 'highest frequency wraps to the lowest');
  assert.equal(tunedAfter(1), 1);
  assert.equal(tunedAfter(-1), 2);
  assert.equal(tunedAfter(-1), 3, 'lowest wraps to the highest');
  assert.equal(page.get('f3').plays, 0, 'nothing played: stepping only tunes');

  page.run('hub.play(f3);');
  assert.equal(tunedAfter(1), 2);
  assert.equal(page.get('f2').isPlaying, true);
  assert.equal(page.get('f3').isPlaying, false);

  page.run('hub.stopAll(); hub.tune("am-a1");');
  assert.equal(tunedAfter(1), 'am-a1', 'a single station in the band: nothing happens');

  // With a tuner, its dial order is used and the needle follows with animation.
  page.run(`
    hub.tune(1);
    tuner = { tunedId: 1, peekId: null, moves: [],
      bandStations: { fm: [{ id: 2, mhz: 88.6 }, { id: 3, mhz: 107.1 }, { id: 1, mhz: 99.7 }], am: [] },
      tuneTo(id, animate) { this.moves.push([id, animate]); this.tunedId = id; } };`);
  assert.equal(tunedAfter(1), 3);
  assert.deepEqual([...page.get('tuner').moves.map((m) => m[0])], [3]);
  assert.notEqual(page.get('tuner').moves[0][1], false);
});

test('play button without a station, tuning from the wheel, the peek overlay', async (t) => {
  const { page, $ } = await controllerPage();
  t.after(() => page.close());
  page.run('uiManager = new UIManager(); dataManager = new FakeDataManager([]);');
  page.get('togglePlay')();
  assert.equal($('status-pill').textContent, 'Error: No Station');

  page.run(`
    hub = appMakeHub();
    var peekMedia = {};
    class PeekChannel extends FakeChannel {
      get nowPlaying() { return this.song || null; }
      media() { return new Promise((r) => { peekMedia[this.id] = r; }); }
    }
    var p1 = new PeekChannel(1, 'fm', 99.7, { shortName: '80s', song: { title: 'Song <1>', artist: 'Art', art: 'https://r.example/1.jpg' } });
    var p2 = new PeekChannel('am-a2', 'am', 900, { shortName: 'Bierkrieg', name: 'Bierkrieg', poster: 'am/a2/poster.jpg' });
    hub.setBand('fm', [p1]); hub.setBand('am', [p2]);
    tuner = { peekId: 1 };`);
  page.get('renderTunerPeek')(1);
  assert.equal($('peek-station').innerHTML, '80<span class="lc">s</span>');
  assert.equal($('peek-title').textContent, 'Song <1>');
  assert.equal($('peek-artist').textContent, 'Art');
  assert.equal($('peek-cover').getAttribute('src'), 'https://r.example/1.jpg');

  // The overlay moved on before the sharper cover arrived: it is dropped.
  page.run('tuner.peekId = "am-a2";');
  page.get('renderTunerPeek')('am-a2');
  assert.equal($('peek-title').textContent, 'Bierkrieg', 'no song: the channel name');
  assert.equal($('peek-artist').textContent, '');
  assert.equal($('peek-cover').getAttribute('src'), 'am/a2/poster.jpg');
  page.run('peekMedia[1]({ album_cover: "https://m.example/sharp.jpg" });');
  await settle(page);
  assert.equal($('peek-cover').getAttribute('src'), 'am/a2/poster.jpg');

  page.run('tuner.peekId = 1;');
  page.get('renderTunerPeek')(1);
  page.run('peekMedia[1]({ album_cover: "https://m.example/sharp.jpg" });');
  await settle(page);
  assert.equal($('peek-cover').getAttribute('src'), 'https://m.example/sharp.jpg');

  // onTune: tune and refresh; an unknown id changes nothing.
  page.get('onTune')('am-a2');
  assert.equal(page.get('hub').tunedId, 'am-a2');
  page.get('onTune')('nope');
  assert.equal(page.get('hub').tunedId, 'am-a2');
});

test('station-list refresh: a vanished active station gives way to the first, the dial follows', async (t) => {
  const { page } = await controllerPage();
  t.after(() => page.close());
  const a = station(1, 'velmoran_rock');
  const b = station(2, 'velmoran_brit');
  page.run(`
    dataManager = new FakeDataManager(${JSON.stringify([a, b])});
    dataManager.changed = false; dataManager.updates = 0;
    dataManager.refreshStations = async function () { return this.changed; };
    dataManager.updateMetadata = async function () { this.updates++; return { success: true }; };
    uiManager = new UIManager();
    hub = appMakeHub();
    hub.setBand('fm', appRadioChannels(dataManager.stations));
    hub.tune(2);
    tuner = { calls: [], setChannels(b, list) { this.calls.push(['set', b, list.map((c) => c.id).join()]); }, tuneTo(id, anim) { this.calls.push(['to', id, anim]); } };
    appPoller = appMakePoller();`);
  const dm = page.get('dataManager');
  await page.get('refreshStationList')();
  assert.equal(dm.updates, 0, 'an unchanged list changes nothing');
  assert.equal(page.get('tuner').calls.length, 0);

  page.run(`dataManager.changed = true; dataManager.stations = [dataManager.stations[0], ${JSON.stringify(station(3, 'velmoran_pimbo'))}];`);
  await page.get('refreshStationList')();
  assert.equal(page.get('hub').stationId, 1);
  assert.deepEqual([...page.get('hub').bands.fm.map((c) => c.id)], [1, 3]);
  assert.equal(page.get('hub').tuned.id, 1);
  assert.deepEqual([...page.get('tuner').calls].map((c) => [...c]), [['set', 'fm', '1,3'], ['to', 1, false]]);
  assert.equal(dm.updates, 1);
  assert.equal(page.get('Settings').get('vm_station'), '1');
});

test('start: boots on the stored station, hides the splash, builds hub and timers, plays the jingle once from a blob URL', async (t) => {
  let media;
  const fetched = [];
  const measured = [];  // per layout measurement: was the page still unlaid (preboot)?
  const now = Date.UTC(2026, 11, 15, 12, 0, 0) / 1000;
  const st = (id, sc, name, title) => ({ id, name, shortcode: sc, listen_url: `https://r.example/${sc}.mp3` });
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
            firstCallBeforeBody = !('appOnPageReady' in w);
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
    radioPlayer = appMakePlayer();
    hub = appMakeHub();
    hub.setBand('fm', appRadioChannels(dataManager.stations));
    hub.tune(3);
    mediaControls = new MediaControls();
    mediaControls.bindHandlers(() => appMediaPlay(), () => hub.stopAll(), null, null);`);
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
