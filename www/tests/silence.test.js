'use strict';
// What the screen says about the sound: the level bars and the live badge only while the stream is
// heard, the "trying" notice for as long as it lasts, and a station that cannot play told at once
// and left alone until something changes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page');
const { ROOT_SCRIPTS, PLAYER_SOURCE, HUB_SOURCE, indexHTML, installMediaStubs, installImageStub, dataManagerSource, station } = require('./app-fixtures');

// A radio player with a pill that keeps held messages the way the UI manager does, and a probe whose
// answer the test sets (`probeAnswer`: true, false, or a promise).
async function player({ fallback = false } = {}) {
  let media;
  const page = await makePage({
    fakeTimers: true,
    beforeScripts: (w) => { media = installMediaStubs(w); },
    scripts: ['js/Utils.js', 'js/channels/Channel.js', 'js/RadioPlayer.js'],
  });
  page.window.Math.random = () => 0.5;
  page.run(`
    var pill = { shown: null, held: null, log: [] };
    var probes = [];
    var probeAnswer = false;
    var fallbackList = ${fallback};
    var stations = [{ id: 3, url: 'https://r.example/rock.mp3' }];
    var player = new RadioPlayer({
      findStation: (id) => stations.find((s) => s.id === id) || null,
      status: {
        showStatus(text, opts) { pill.log.push(text); pill.shown = text; if (opts && opts.hold) pill.held = text; },
        releaseStatus(text) { if (pill.held !== text) return; pill.held = null; if (pill.shown === text) pill.shown = null; },
      },
      onChange: () => {},
      isFallback: () => fallbackList,
      probe: (url, cors) => { probes.push({ url, cors }); return probeAnswer; },
    });`);
  const p = page.get('player');
  const a = () => p.audio;
  return {
    page,
    media,
    p,
    pill: () => page.get('pill').shown,
    log: () => [...page.get('pill').log],
    probes: () => page.get('probes'),
    set: (name, value) => page.run(`${name} = ${JSON.stringify(value)};`),
    fire: (name) => a().dispatchEvent(new page.window.Event(name)),
    advance: (s = 0.25) => { a().currentTime += s; a().dispatchEvent(new page.window.Event('timeupdate')); },
    playFor: async (ms) => { for (let t = 0; t < ms; t += 250) { a().currentTime += 0.25; a().dispatchEvent(new page.window.Event('timeupdate')); await settle(page, 250); } },
    plays: () => media.plays().length,
    station: { id: 3, url: 'https://r.example/rock.mp3' },
  };
}

const unplayableId = (p) => (p.unplayable ? p.unplayable.id : null);

test('heard only while the clock moves: the notice of trying stays until the sound starts, then goes at once', async (t) => {
  const h = await player();
  t.after(() => h.page.close());
  const { p } = h;
  const seen = () => ({ heard: p.isHeard, audible: p.isAudible, wanted: p.isPlaying, pill: h.pill() });

  p.play(h.station);
  await settle(h.page, 3500);
  assert.deepEqual(seen(), { heard: false, audible: false, wanted: true, pill: 'Connecting...' }, 'a slow start: still trying after 3.5 s');
  h.fire('waiting');
  assert.equal(h.pill(), 'Buffering...');
  h.advance();
  assert.deepEqual(seen(), { heard: true, audible: true, wanted: true, pill: null }, 'the first sound takes the notice away');

  // A short wait for data: not heard at once, heard again with the next step of the clock.
  await h.playFor(1000);
  h.fire('waiting');
  assert.deepEqual(seen(), { heard: false, audible: true, wanted: true, pill: 'Buffering...' });
  h.advance();
  assert.deepEqual(seen(), { heard: true, audible: true, wanted: true, pill: null });

  // The clock stops without a word from the element: silent within 2 s, a fault only after 4 s.
  await h.playFor(1000);  // its last step 250 ms before the end
  await settle(h.page, 1250);
  assert.equal(p.isHeard, true, 'a clock that stood still 1.5 s (a slow step under load) is still heard');
  await settle(h.page, 500);
  assert.deepEqual(seen(), { heard: false, audible: true, wanted: true, pill: null });
  await settle(h.page, 2500);
  assert.deepEqual(seen(), { heard: false, audible: false, wanted: true, pill: 'Verbinde erneut...' });
  await settle(h.page, 600);
  h.fire('waiting');
  assert.equal(h.pill(), 'Verbinde erneut...', 'waiting during a reconnect keeps the reconnect notice');
  h.advance();
  assert.deepEqual(seen(), { heard: true, audible: true, wanted: true, pill: null });

  p.stop();
  assert.deepEqual(seen(), { heard: false, audible: false, wanted: false, pill: null });
  h.fire('waiting');
  assert.equal(h.pill(), null, 'an element that waits after the stop holds no notice');
});

test('a station that cannot play is told at once and not tried again until the list, the network or the listener changes', async (t) => {
  // Each way a start fails before any sound, on the built-in fallback list: at once, no look at the server.
  for (const [what, fail] of [
    ['error event', (h) => h.fire('error')],
    ['refused start', (h) => { h.media.reject('NotSupportedError'); }],
    ['no sound within 8 s', async (h) => { await settle(h.page, 8600); }],
  ]) {
    const h = await player({ fallback: true });
    const { p, page } = h;
    if (what === 'refused start') await fail(h);
    p.play(h.station);
    if (what !== 'refused start') await fail(h);
    await settle(page);
    assert.deepEqual({ wanted: p.isPlaying, unplayable: unplayableId(p), pill: h.pill() },
      { wanted: false, unplayable: 3, pill: 'Sender nicht verfügbar' }, what);
    assert.equal(p.audio.getAttribute('src'), null, `${what}: the connection is let go`);
    assert.equal(h.probes().length, 0, `${what}: a fallback station needs no look at its server`);
    const plays = h.plays();
    await settle(page, 120000);
    assert.equal(h.plays(), plays, `${what}: no more attempts`);
    page.close();
  }

  const h = await player({ fallback: true });
  t.after(() => h.page.close());
  const { p, page } = h;
  p.play(h.station);
  h.fire('error');
  await settle(page);
  // Each change tries once more; the network going away is no change worth a try.
  const triggers = [
    ['network gone', () => page.shell.deliver('network-changed', { available: false }), 0],
    ['network back', () => page.shell.deliver('network-changed', { available: true }), 1],
    ['online', () => page.window.dispatchEvent(new page.window.Event('online')), 1],
    ['station list', () => p.stationListChanged(), 1],
    ['press of play', () => p.play(h.station), 1],
  ];
  for (const [what, trigger, tries] of triggers) {
    const before = h.plays();
    trigger();
    await settle(page);
    assert.equal(h.plays(), before + tries, what);
    if (tries) {
      assert.equal(h.pill(), 'Connecting...', `${what}: a new start`);
      h.fire('error');
      await settle(page, 60000);
      assert.equal(h.plays(), before + 1, `${what}: one try, then quiet again`);
      assert.equal(unplayableId(p), 3);
    }
  }
  // A new list that has the station play: heard, and nothing left waiting.
  h.set('fallbackList', false);
  p.stationListChanged();
  await h.playFor(500);
  assert.deepEqual({ heard: p.isHeard, unplayable: unplayableId(p) }, { heard: true, unplayable: null });

  // The listener's stop ends the wish: no change tries again.
  h.set('fallbackList', true);
  p.play(h.station);
  h.fire('error');
  await settle(page);
  p.stop();
  const plays = h.plays();
  page.shell.deliver('network-changed', { available: true });
  p.stationListChanged();
  await settle(page, 1000);
  assert.equal(h.plays(), plays);
});

test('a real station that fails before any sound: a server that answers refused the address, one that does not is away', async (t) => {
  const h = await player();
  t.after(() => h.page.close());
  const { p, page } = h;

  // The server answers: the address itself cannot play.
  h.set('probeAnswer', true);
  p.play(h.station);
  h.fire('error');
  await settle(page);
  assert.deepEqual({ wanted: p.isPlaying, unplayable: unplayableId(p), pill: h.pill() },
    { wanted: false, unplayable: 3, pill: 'Sender nicht verfügbar' });
  assert.equal(h.probes().length, 1);
  assert.match(h.probes()[0].url, /^https:\/\/r\.example\/rock\.mp3\?nov=\d+$/);
  assert.equal(h.probes()[0].cors, false, 'asked the way the element asked');
  let plays = h.plays();
  await settle(page, 60000);
  assert.equal(h.plays(), plays, 'no more attempts');

  // The server is away: the back-off goes on, and each failure looks again.
  h.set('probeAnswer', false);
  p.play(h.station);
  plays = h.plays();
  for (let i = 0; i < 3; i++) {
    h.fire('error');
    await settle(page);
    assert.equal(p.reconnecting, true);
    assert.equal(h.pill(), 'Verbinde erneut...');
    while (h.plays() === plays + i) await settle(page, 100);
  }
  assert.equal(h.probes().length, 4);

  // Heard once since the press: a failure now is a fault (a server restart answers 404 for a while),
  // whatever the server says.
  h.set('probeAnswer', true);
  await h.playFor(1000);
  h.fire('error');
  await settle(page);
  assert.equal(p.reconnecting, true);
  assert.equal(p.unplayable, null);
  assert.equal(h.probes().length, 4, 'no look at the server');

  // A look that answers after the listener pressed play again changes nothing.
  let answer;
  h.page.run('probeAnswer = new Promise((r) => { window.__answer = r; });');
  answer = h.page.get('__answer');
  p.play(h.station);
  h.fire('error');
  await settle(page);
  p.play(h.station);
  answer(true);
  await settle(page);
  assert.deepEqual({ wanted: p.isPlaying, unplayable: unplayableId(p) }, { wanted: true, unplayable: null });
});

test('the screen: level bars and live badge only while heard; the button keeps the wish; paused, tray and mini show the window\'s song', async (t) => {
  let media;
  const page = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    beforeScripts: (w) => { w.appStarted = true; media = installMediaStubs(w); installImageStub(w); },
    scripts: ['js/Config.js', 'js/Utils.js', 'js/Settings.js', 'js/StatusMonitor.js', 'js/MediaAreaUI.js', 'js/RadioPlayer.js',
      'js/UIManager.js', 'js/AppBootstrapper.js', 'js/PollScheduler.js', 'js/Sheets.js', 'js/DebugConsole.js',
      'js/channels/Channel.js', 'js/channels/RadioChannel.js', 'js/channels/ChannelHub.js', 'js/MediaControls.js', ...ROOT_SCRIPTS],
  });
  t.after(() => page.close());
  const { window, document } = page;
  window.Math.random = () => 0.5;
  const metas = [];
  page.shell.handle('media_set_state', () => null);
  page.shell.handle('media_set_metadata', ({ meta }) => { metas.push(meta); return null; });
  page.run(`${dataManagerSource()}
    dataManager = new FakeDataManager([${JSON.stringify(station(3, 'velmoran_rock'))}, ${JSON.stringify(station(4, 'velmoran_80s'))}]);
    uiManager = new UIManager();
    radioPlayer = ${PLAYER_SOURCE};
    hub = ${HUB_SOURCE};
    hub.setBand('fm', RadioChannel.fromStations(dataManager.stations, { dataManager, player: radioPlayer }));
    hub.tune(3);
    mediaControls = new MediaControls();`);
  const body = document.body.classList;
  const screen = () => ({
    playing: body.contains('playing'),
    silent: body.contains('silent'),
    label: document.getElementById('play-pause-btn').getAttribute('aria-label'),
  });
  const advance = () => {
    const a = page.get('radioPlayer').audio;
    a.currentTime += 0.25;
    a.dispatchEvent(new window.Event('timeupdate'));
  };

  page.run('togglePlay();');
  await settle(page);
  assert.deepEqual(screen(), { playing: true, silent: true, label: 'Pause' }, 'connecting');
  advance();
  assert.deepEqual(screen(), { playing: true, silent: false, label: 'Pause' }, 'heard');
  page.get('radioPlayer').audio.dispatchEvent(new window.Event('waiting'));
  assert.deepEqual(screen(), { playing: true, silent: true, label: 'Pause' }, 'waiting for data');
  advance();
  assert.equal(screen().silent, false);
  await settle(page, 4600);
  assert.deepEqual(screen(), { playing: true, silent: true, label: 'Pause' }, 'reconnecting');
  assert.equal(document.getElementById('status-pill').textContent, 'Verbinde erneut...');

  // Paused: what the system, the tray and the mini player get follows the song on screen.
  page.run('togglePlay();');
  await settle(page);
  assert.deepEqual(screen(), { playing: false, silent: false, label: 'Play' });
  const dm = page.get('dataManager');
  dm.stations[0].nowPlaying = { id: 'later', title: 'Later Song', artist: 'Later Band', art: null };
  page.run('updateUI();');
  await settle(page);
  assert.equal(document.getElementById('current-title').textContent, 'Later Song');
  assert.deepEqual([metas.at(-1).title, metas.at(-1).artist], ['Later Song', 'Later Band']);
  page.run('selectStation(4);');
  await settle(page);
  assert.deepEqual([metas.at(-1).title, metas.at(-1).album], ['Title 4', 'VELMORAN velmoran_80s'], 'the tuned station\'s song');
  assert.ok(media.plays().length >= 1);
});
