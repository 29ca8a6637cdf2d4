'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page');
const { installMediaStubs, station, dataManagerSource } = require('./app-fixtures');

// A radio player on a page with a status-pill recorder and an updateUI counter.
async function playerPage() {
  let media;
  const page = await makePage({
    fakeTimers: true,
    beforeScripts: (window) => { media = installMediaStubs(window); },
    scripts: ['js/Utils.js', 'js/LiveShow.js', 'js/channels/Channel.js', 'js/RadioPlayer.js'],
  });
  page.run(`
    var statusLog = [];
    var uiUpdates = 0;
    var uiManager = { showStatus: (t) => statusLog.push(t) };
    function updateUI() { uiUpdates++; }
    ${dataManagerSource()}
    var dataManager = null;
    var player = new RadioPlayer({
      findStation: (id) => (dataManager ? dataManager.getStationById(id) : null),
      status: { showStatus: (t) => statusLog.push(t), releaseStatus() {} },
      onChange: () => updateUI(),
    });`);
  const player = page.get('player');
  return { page, media, player, status: () => [...page.get('statusLog')] };
}

function novOf(src) {
  const m = /[?&]nov=(\d+)$/.exec(src);
  return m ? Number(m[1]) : null;
}

test('every start asks for a fresh stream with a nov= time parameter', async (t) => {
  const { page, media, player } = await playerPage();
  t.after(() => page.close());
  const cases = [
    { url: 'https://r.example/listen/a/radio.mp3', prefix: 'https://r.example/listen/a/radio.mp3?nov=' },
    { url: 'https://r.example/listen/b/radio.mp3?sid=1', prefix: 'https://r.example/listen/b/radio.mp3?sid=1&nov=' },
  ];
  for (const [i, c] of cases.entries()) {
    player.play({ id: i + 1, url: c.url });
    const src = player.audio.getAttribute('src');
    assert.ok(src.startsWith(c.prefix), src);
    assert.equal(novOf(src), page.window.Date.now());
  }

  // stop then play of the same station: new nov, and play does not stop a second time.
  const st = { id: 7, url: 'https://r.example/s.mp3' };
  player.play(st);
  const first = player.audio.getAttribute('src');
  player.stop();
  const pausesBefore = media.calls.filter((c) => c.op === 'pause').length;
  page.clock.tick(1234);
  player.play(st);
  const second = player.audio.getAttribute('src');
  assert.notEqual(second, first);
  assert.equal(novOf(second) - novOf(first), 1234);
  assert.equal(media.calls.filter((c) => c.op === 'pause').length, pausesBefore, 'no stop before a restart of the same station');
  assert.equal(player.isPlaying, true);
  assert.equal(player.currentStationId, 7);
});

test('a refused start: AbortError is ignored, a refusal by policy is a stream error, any other reconnects', async (t) => {
  const { page, media, player, status } = await playerPage();
  t.after(() => page.close());

  // Two quick starts of different stations: the first start reports AbortError.
  media.reject('AbortError');
  player.play({ id: 1, url: 'https://r.example/a.mp3' });
  player.play({ id: 2, url: 'https://r.example/b.mp3' });
  await settle(page);
  assert.deepEqual(status(), ['Connecting...', 'Connecting...']);
  assert.equal(player.isPlaying, true);
  assert.equal(player.currentStationId, 2);
  assert.ok(!page.logged('[RadioPlayer] Play Fail:'));

  // Stop pressed right after play: the start reports AbortError, which is no failure.
  media.reject('AbortError');
  player.play({ id: 2, url: 'https://r.example/b.mp3' });
  await settle(page);
  assert.equal(status().at(-1), 'Connecting...');
  assert.equal(player.isPlaying, true);
  assert.ok(!page.logged('[RadioPlayer] Play Fail:'));

  // A refusal by the autoplay policy is a failure the user sees.
  media.reject('NotAllowedError');
  player.play({ id: 3, url: 'https://r.example/c.mp3' });
  await settle(page);
  assert.equal(status().at(-1), 'Stream Error');
  assert.equal(player.isPlaying, false);
  assert.equal(player.currentStationId, 3, 'the station stays current after a failure');
  assert.ok(page.logged('[RadioPlayer] Play Fail:'));

  // A refusal by policy cannot heal by itself: no retry.
  const plays = media.plays().length;
  await settle(page, 60000);
  assert.equal(media.plays().length, plays);

  // Any other refusal (the server cannot be reached) is a fault the player heals.
  media.reject('NotSupportedError');
  player.play({ id: 3, url: 'https://r.example/c.mp3' });
  await settle(page);
  assert.equal(player.isPlaying, true);
  assert.equal(player.reconnecting, true);
  assert.equal(status().at(-1), 'Verbinde erneut...');
  await settle(page, 1000);
  assert.equal(media.plays().length, plays + 2);
});

test('no stream URL: status only, the state stays as it was', async (t) => {
  const { page, media, player, status } = await playerPage();
  t.after(() => page.close());
  player.play({ id: 1, url: 'https://r.example/a.mp3' });
  const src = player.audio.getAttribute('src');
  player.play({ id: 2, url: '' });
  player.play(null);
  assert.deepEqual(status(), ['Connecting...', 'No Stream URL', 'No Stream URL']);
  assert.equal(player.currentStationId, 1);
  assert.equal(player.isPlaying, true);
  assert.equal(player.audio.getAttribute('src'), src);
  assert.equal(media.plays().length, 1);
});

test('element events correct the optimistic state; errors of an emptied element are ignored', async (t) => {
  const { page, media, player, status } = await playerPage();
  t.after(() => page.close());
  const { window } = page;
  const fire = (name) => player.audio.dispatchEvent(new window.Event(name));

  player.play({ id: 4, url: 'https://r.example/a.mp3' });
  fire('waiting');
  fire('waiting');
  assert.deepEqual(status().slice(-2), ['Buffering...', 'Buffering...']);
  fire('stalled');
  assert.equal(player.isPlaying, true, 'a stall only logs');
  assert.ok(page.logged('[RadioPlayer] Stream Stalled'));
  // A pause event whose element plays again by then (a reload) changes nothing.
  fire('pause');
  assert.equal(player.isPlaying, true);

  // Errors that come from an element without a real source change nothing.
  for (const src of [null, 'app://localhost/index.html', 'https://localhost/whatever']) {
    if (src === null) player.audio.removeAttribute('src'); else player.audio.setAttribute('src', src);
    fire('error');
    assert.equal(player.isPlaying, true, `error with src ${src} ignored`);
    assert.equal(player.reconnecting, false);
  }
  assert.ok(!page.logged('[RadioPlayer] Error:'));

  // A pause by the system (the element really paused, not ended) ends playback: no retry.
  player.audio.__paused = true;
  fire('pause');
  assert.equal(player.isPlaying, false);
  fire('playing');
  assert.equal(player.isPlaying, true);
  assert.ok(page.get('uiUpdates') >= 3);
  player.stop();
  const plays = media.plays().length;
  await settle(page, 60000);
  assert.equal(media.plays().length, plays, 'nothing starts by itself once stopped');
});


test('a pause while the window is hidden (the web view suspends a stream still starting) starts it again', async (t) => {
  const { page, media, player } = await playerPage();
  t.after(() => page.close());
  const { window } = page;
  let hidden = false;
  Object.defineProperty(window.document, 'hidden', { configurable: true, get: () => hidden });
  const setHidden = (h) => { hidden = h; window.document.dispatchEvent(new window.Event('visibilitychange')); };
  const pause = () => { player.audio.__paused = true; player.audio.dispatchEvent(new window.Event('pause')); };

  player.play({ id: 4, url: 'https://r.example/a.mp3' });
  const first = player.audio.getAttribute('src');
  page.clock.tick(300);
  setHidden(true);
  pause();
  assert.equal(player.isPlaying, true, 'still wanted');
  const again = player.audio.getAttribute('src');
  assert.notEqual(again, first, 'a fresh connection at once, no back-off wait');
  assert.equal(media.plays().length, 2);
  assert.ok(page.logged('[RadioPlayer] Reconnecting now: the window hid while the stream was starting'));
  assert.ok(!page.logged('[RadioPlayer] Paused by the system'));

  // Once per hide: a second pause of the same hide is the system's (no loop of restarts).
  player.play({ id: 5, url: 'https://r.example/b.mp3' });
  pause();
  assert.equal(player.isPlaying, false);
  assert.ok(page.logged('[RadioPlayer] Paused by the system'));

  // Hidden for longer than 2 s, or shown: the system's too.
  for (const [what, hide] of [['long hidden', () => { setHidden(true); page.clock.tick(2500); }], ['shown', () => setHidden(false)]]) {
    setHidden(false);
    player.play({ id: 6, url: 'https://r.example/c.mp3' });
    hide();
    const plays = media.plays().length;
    pause();
    assert.equal(player.isPlaying, false, what);
    assert.equal(media.plays().length, plays, what);
  }
});
test('getLag: buffered lead plus the server delay, 1.5 s when unknown, 0 when not playing', async (t) => {
  const { page, media, player } = await playerPage();
  t.after(() => page.close());
  player.play({ id: 1, url: 'https://r.example/a.mp3' });
  const a = player.audio;
  const cases = [
    { name: 'no ranges', ranges: [], time: 0, lag: 1.5 },
    { name: '6 s ahead', ranges: [[0, 16]], time: 10, lag: 7.5 },
    { name: 'last range counts', ranges: [[0, 3], [5, 14]], time: 12, lag: 3.5 },
    { name: 'end behind position', ranges: [[0, 9]], time: 10, lag: 1.5 },
    { name: '120 s ahead', ranges: [[0, 130]], time: 10, lag: 1.5 },
    { name: 'just under 120 s', ranges: [[0, 129]], time: 10, lag: 120.5 },
  ];
  for (const c of cases) {
    a.__buffered = media.ranges(c.ranges);
    a.currentTime = c.time;
    assert.equal(player.getLag(), c.lag, c.name);
  }
  a.__buffered = media.ranges([[0, 16]]);
  a.__paused = true;
  assert.equal(player.getLag(), 0, 'paused element');
  a.__paused = false;
  player.stop();
  assert.equal(player.getLag(), 0, 'stopped');
});

test('getLag without ranges: the Icecast burst at the station\'s bitrate, plus every stall since playing began', async (t) => {
  const { page, player } = await playerPage();
  t.after(() => page.close());
  const OUT = 0.45;
  const burst = (kbps) => (65535 * 8) / (kbps * 1000);
  const near = (got, want, what) => assert.ok(Math.abs(got - want) < 1e-6, `${what}: ${got} vs ${want}`);
  const fire = (name) => player.audio.dispatchEvent(new page.window.Event(name));

  player.play({ id: 1, url: 'https://r.example/a.mp3', bitrate: 64 });
  assert.equal(player.getLag(), 1.5, 'before the element plays, the fixed delay');
  fire('loadstart');
  page.clock.tick(700);                       // connecting: the element's clock has not started
  fire('playing');
  near(player.getLag(), burst(64) + OUT, '64 kbit/s, just started');

  // Playing in step with the wall clock keeps the lag; a 2 s stall adds 2 s.
  const playFor = (ms) => {
    for (let t = 0; t < ms; t += 250) {
      player.audio.currentTime += 0.25;
      fire('timeupdate');
      page.clock.tick(250);
    }
  };
  playFor(10000);
  near(player.getLag(), burst(64) + OUT, 'in step');
  fire('waiting');
  page.clock.tick(2000);
  fire('playing');
  playFor(5000);
  near(player.getLag(), burst(64) + 2 + OUT, 'after a stall');

  // A new start (a reconnect, another station) measures afresh; no bitrate means 128 kbit/s.
  player.play({ id: 2, url: 'https://r.example/b.mp3' });
  player.audio.currentTime = 0;
  fire('loadstart');
  assert.equal(player.getLag(), 1.5, 'new load, not yet playing');
  page.clock.tick(300);
  fire('playing');
  near(player.getLag(), burst(128) + OUT, '128 kbit/s after the reconnect');
});

test('replaceAudio: restarts a playing station on the new element, leaves a stopped one alone', async (t) => {
  const { page, media, player, status } = await playerPage();
  t.after(() => page.close());
  const { window } = page;
  page.run(`dataManager = new FakeDataManager([${JSON.stringify(station(5, 'velmoran_rock'))}]);`);
  const st = page.get('dataManager').stations[0];

  // Stopped: a new element, nothing starts.
  player.play(st);
  player.stop();
  const plays = media.plays().length;
  const stoppedOld = player.audio;
  const a1 = player.replaceAudio(true);
  assert.notEqual(a1, stoppedOld);
  assert.equal(a1.crossOrigin, 'anonymous');
  assert.equal(media.plays().length, plays);
  assert.equal(player.isPlaying, false);
  assert.equal(player.currentStationId, 5);
  assert.equal(stoppedOld.getAttribute('src'), null, 'the old element drops its connection');

  // Playing: the station restarts with a fresh address on the new element.
  page.clock.tick(10);
  player.play(st);
  const old = player.audio;
  const a2 = player.replaceAudio(false);
  assert.equal(a2.crossOrigin, null);
  assert.equal(player.isPlaying, true);
  assert.equal(media.plays().at(-1).el, a2);
  assert.ok(a2.getAttribute('src').startsWith(st.url + '?nov='));
  assert.equal(status().at(-1), 'Connecting...');

  // Late events of the dropped element change nothing.
  old.dispatchEvent(new window.Event('pause'));
  old.setAttribute('src', 'https://r.example/x.mp3');
  old.dispatchEvent(new window.Event('error'));
  assert.equal(player.isPlaying, true);

  // Playing, but the station left the list: nothing restarts and the state says so.
  page.run('dataManager.stations = [];');
  const a3 = player.replaceAudio(false);
  assert.equal(player.isPlaying, false);
  assert.equal(player.audio, a3);
  assert.equal(player.currentStationId, 5);
});

// ---- Watchdog -------------------------------------------------------------------------------------

// The player with a fixed jitter (random() = 0.5: every wait exactly its base value) and helpers to
// move the element's clock.
async function watchedPlayer() {
  const p = await playerPage();
  p.page.window.Math.random = () => 0.5;
  const { page, player, media } = p;
  p.station = { id: 3, url: 'https://r.example/rock.mp3' };
  // The element's clock moves on by `s` seconds of media time, with a timeupdate.
  p.advance = (s = 0.25) => {
    const a = player.audio;
    a.currentTime += s;
    a.dispatchEvent(new page.window.Event('timeupdate'));
  };
  // Plays for `ms` of page time with the clock moving every 250 ms.
  p.playFor = async (ms) => { for (let t = 0; t < ms; t += 250) { p.advance(); await settle(page, 250); } };
  p.fire = (name) => player.audio.dispatchEvent(new page.window.Event(name));
  p.srcs = () => media.plays().map((c) => c.src);
  p.pill = () => p.status().at(-1);
  return p;
}

test('back-off: 0.5, 1, 2, 4, 8, 15, 15 s with jitter within 20 %, from the first fault on', async (t) => {
  const cases = [
    { attempt: 0, random: 0.5, ms: 500 }, { attempt: 1, random: 0.5, ms: 1000 }, { attempt: 4, random: 0.5, ms: 8000 },
    { attempt: 5, random: 0.5, ms: 15000 }, { attempt: 60, random: 0.5, ms: 15000 },
    { attempt: 0, random: 0, ms: 400 }, { attempt: 0, random: 1, ms: 600 },
    { attempt: 5, random: 0, ms: 12000 }, { attempt: 5, random: 1, ms: 15000 },
  ];
  const { page, player, media, station, fire } = await watchedPlayer();
  t.after(() => page.close());
  const RP = page.get('RadioPlayer');
  for (const c of cases) assert.equal(RP.backoffDelay(c.attempt, () => c.random), c.ms, JSON.stringify(c));

  // A server that fails every connection at once: each error plans the next try after the
  // next wait, for as long as the user wants the stream.
  player.play(station);
  const starts = [page.window.Date.now()];
  media.calls.length = 0;
  for (let i = 0; i < 7; i++) {
    fire('error');
    // The failed element keeps its address for the error's other listeners (the equalizer's check).
    assert.ok(player.audio.getAttribute('src'));
    await settle(page);
    while (media.plays().length === i) await settle(page, 50);
    starts.push(page.window.Date.now());
  }
  const waits = starts.slice(1).map((at, i) => at - starts[i]);
  assert.deepEqual(waits, [500, 1000, 2000, 4000, 8000, 15000, 15000]);
  assert.equal(player.isPlaying, true);
  assert.equal(player.reconnecting, true);
  assert.equal(player.isAudible, false);
  assert.ok(page.logged('[RadioPlayer] Reconnecting in 15.0 s: stream error'));
});

test('a clock that stands still: heard, silent for 4 s, reconnected with a fresh nov, heard again', async (t) => {
  const { page, player, station, playFor, advance, srcs, status, pill } = await watchedPlayer();
  t.after(() => page.close());
  player.play(station);
  assert.equal(player.isAudible, false, 'not heard before the clock moves');
  await playFor(2000);
  assert.equal(player.isAudible, true);
  const updates = page.get('uiUpdates');

  // The clock stops (bytes stop, the socket stays open), 250 ms after its last step: not yet a
  // fault at 3.75 s, a fault by the first check after 4 s.
  await settle(page, 3500);
  assert.equal(player.reconnecting, false, 'standing still for 3.75 s is not yet a fault');
  await settle(page, 500);
  assert.equal(player.reconnecting, true);
  assert.equal(player.isAudible, false);
  assert.equal(player.isPlaying, true, 'the wish stays');
  assert.equal(pill(), 'Verbinde erneut...');
  assert.equal(player.audio.getAttribute('src'), null, 'the stalled connection is dropped during the wait');
  assert.ok(page.get('uiUpdates') > updates, 'the screen learns that the sound is gone');

  await settle(page, 500);
  assert.equal(srcs().length, 2, 'reconnected after 0.5 s');
  assert.ok(/nov=\d+$/.test(srcs()[1]) && srcs()[1] !== srcs()[0]);
  // Buffering on the new connection does not cover the notice.
  player.audio.dispatchEvent(new page.window.Event('waiting'));
  assert.equal(pill(), 'Verbinde erneut...');
  advance();
  assert.equal(player.isAudible, true);
  assert.equal(player.reconnecting, false);
  assert.ok(page.logged('[RadioPlayer] Playing again'));
  assert.deepEqual(status().filter((s) => s === 'Connecting...').length, 1, 'a retry is no new start');

  // The back-off starts again from 0.5 s after the sound was back.
  await settle(page, 4500);
  await settle(page, 500);
  assert.equal(srcs().length, 3);
});

test('a start that never moves is made again after 8 s; an ended stream reconnects', async (t) => {
  const { page, player, station, srcs, fire, advance } = await watchedPlayer();
  t.after(() => page.close());
  player.play(station);
  await settle(page, 7500);
  assert.equal(srcs().length, 1);
  await settle(page, 1000);
  assert.equal(player.reconnecting, true);
  assert.ok(page.logged('did not start within 8 s'));
  await settle(page, 500);
  assert.equal(srcs().length, 2);

  advance();
  assert.equal(player.isAudible, true);
  // The server ends the stream: the element pauses, then reports the end.
  player.audio.__paused = true;
  player.audio.__ended = true;
  Object.defineProperty(player.audio, 'ended', { configurable: true, get() { return !!this.__ended; } });
  fire('pause');
  fire('ended');
  assert.equal(player.isPlaying, true);
  assert.equal(player.reconnecting, true);
  await settle(page, 500);
  assert.equal(srcs().length, 3, 'one reconnect for the pause and the end together');
});

test('stop ends every retry at once; play starts a fresh connection without waiting', async (t) => {
  const { page, player, station, srcs, fire, media } = await watchedPlayer();
  t.after(() => page.close());
  const { window } = page;
  player.play(station);
  for (let i = 0; i < 4; i++) { fire('error'); await settle(page, 500 * 2 ** i); }
  assert.equal(srcs().length, 5);
  fire('error');  // the next try is 8 s away
  await settle(page, 1000);

  // Play during the wait: at once, and the planned try does not come on top.
  const t0 = window.Date.now();
  player.play(station);
  assert.equal(srcs().length, 6);
  assert.equal(player.reconnecting, false);
  await settle(page, 7500);
  assert.equal(srcs().length, 6);
  assert.equal(window.Date.now() - t0, 7500);

  // Stop during a wait: no try ever again, the notice goes, the state says stopped.
  fire('error');
  await settle(page, 100);
  assert.equal(player.reconnecting, true);
  player.stop();
  assert.equal(player.isPlaying, false);
  assert.equal(player.reconnecting, false);
  const plays = media.plays().length;
  await settle(page, 120000);
  assert.equal(media.plays().length, plays);
});

test('network back, resume from sleep and a jump of the wall clock reconnect at once', async (t) => {
  const { page, player, station, srcs, fire, playFor } = await watchedPlayer();
  t.after(() => page.close());
  const { window } = page;
  player.play(station);
  await playFor(1000);

  // While the stream is heard, the network's news change nothing; a sleep does.
  window.dispatchEvent(new window.Event('online'));
  page.shell.deliver('network-changed', { available: true });
  assert.equal(srcs().length, 1);
  page.shell.deliver('system-resumed', null);
  assert.equal(srcs().length, 2, 'after a resume the old connection is stale');
  await playFor(1000);

  // In a long wait, each way back tries now. An unavailable network is no reason.
  const triggers = [
    ['online', () => window.dispatchEvent(new window.Event('online'))],
    ['network-changed', () => page.shell.deliver('network-changed', { available: true })],
    ['system-resumed', () => page.shell.deliver('system-resumed', null)],
    ['clock jump', async () => { page.clock.setSystemTime(window.Date.now() + 3600 * 1000); await settle(page, 500); }],
  ];
  for (const [name, trigger] of triggers) {
    for (let i = 0; i < 5; i++) { fire('error'); await settle(page, 16000); }
    fire('error');
    await settle(page, 100);
    page.shell.deliver('network-changed', { available: false });
    const before = srcs().length;
    await trigger();
    assert.equal(srcs().length, before + 1, name);
    assert.equal(player.reconnecting, true, `${name}: still reconnecting until the clock moves`);
    await settle(page, 7000);
    assert.equal(srcs().length, before + 1, `${name}: the planned try is gone`);
    await playFor(500);
    assert.equal(player.reconnecting, false);
  }
});

// ---- Changing the element while the stream is heard ----------------------------------------------

// A station that is heard, with a recorder of what the page is told (every onChange) and of the
// changeovers' ends.
async function heardPlayer() {
  const p = await watchedPlayer();
  const { page, player } = p;
  page.run(`dataManager = new FakeDataManager([${JSON.stringify(station(3, 'velmoran_rock'))}]);`);
  p.station = page.get('dataManager').stations[0];
  player.play(p.station);
  await p.playFor(1000);
  assert.equal(player.isAudible, true);
  p.told = [];
  player.onChange = () => p.told.push({ playing: player.isPlaying, audible: player.isAudible, reconnecting: player.reconnecting });
  p.ends = [];
  p.failures = [];
  player.onReplaced((el, tookOver, failure) => {
    p.ends.push([el, tookOver]);
    p.failures.push([failure, el.getAttribute('src') !== null]);
  });
  // Moves the clock of `el` (not the player's current element) by `s` with a timeupdate.
  p.move = (el, s) => { el.currentTime += s; el.dispatchEvent(new page.window.Event('timeupdate')); };
  return p;
}

test('a swap while heard: the new element starts silent beside the old one and takes over once its clock moves', async (t) => {
  const { page, player, media, station: st, status, told, ends, move, advance, playFor } = await heardPlayer();
  t.after(() => page.close());
  const old = player.audio;
  const oldSrc = old.getAttribute('src');
  const statusBefore = status().length;
  page.clock.tick(50);

  const el = player.replaceAudio(true);
  assert.notEqual(el, old);
  assert.equal(player.nextAudio, el);
  assert.equal(player.audio, old, 'the old element is still the one heard');
  assert.equal(el.crossOrigin, 'anonymous');
  assert.equal(el.volume, 0, 'silent until it takes over');
  assert.ok(el.getAttribute('src').startsWith(`${st.url}?nov=`) && el.getAttribute('src') !== oldSrc, 'a fresh connection');
  assert.equal(media.plays().at(-1).el, el);
  assert.equal(old.getAttribute('src'), oldSrc, 'the old connection stays');
  assert.equal(old.paused, false);

  // Waiting on the new element is not the listener's business; the old one goes on.
  el.dispatchEvent(new page.window.Event('waiting'));
  el.dispatchEvent(new page.window.Event('playing'));
  move(el, 0.1);
  await playFor(1000);
  assert.equal(player.audio, old, 'not before its clock has moved 0.2 s');
  move(el, 0.15);
  assert.equal(player.audio, el);
  assert.equal(player.nextAudio, null);
  assert.deepEqual(ends, [[el, true]]);
  await settle(page, 120);
  assert.ok(el.volume > 0.2 && el.volume < 0.8 && Math.abs(el.volume + old.volume - 1) < 1e-9, `a short crossfade: ${el.volume}, ${old.volume}`);
  await settle(page, 200);
  assert.equal(el.volume, 1);
  assert.equal(old.paused, true);
  assert.equal(old.getAttribute('src'), null, 'the old connection is dropped after the fade');

  assert.deepEqual(status().slice(statusBefore), [], 'no "Connecting..." or "Buffering..." for a changeover');
  assert.ok(told.every((s) => s.playing && s.audible && !s.reconnecting), `the page never heard of a pause: ${JSON.stringify(told)}`);

  // Late events of the old element change nothing; the watchdog follows the new one.
  old.dispatchEvent(new page.window.Event('pause'));
  assert.equal(player.isPlaying, true);
  for (let i = 0; i < 24; i++) { advance(); await settle(page, 250); }
  assert.equal(player.reconnecting, false);
  assert.equal(media.plays().length, 2, 'no reconnect: the new element moves');
  // A volume share (the sleep timer's fade) reaches the new element, and its fader where it has one.
  const levels = [];
  player.setFader(el, (v) => levels.push(v));
  player.setVolumeShare(0.5);
  assert.equal(el.volume, 0.5);
  assert.deepEqual(levels, [1, 0.5]);
});

test('a changeover that fails keeps the old element playing and logs one line', async () => {
  // [what goes wrong, how]
  const cases = [
    ['the new element errors', (p, el) => {
      Object.defineProperty(el, 'error', { value: { code: 4 }, configurable: true });
      el.dispatchEvent(new p.page.window.Event('error'));
    }],
    ['its start is refused', null],
    ['it does not move within 8 s', async (p) => { await p.playFor(8250); }],
  ];
  for (const [what, fail] of cases) {
    const p = await heardPlayer();
    const { page, player, media, ends, told, failures } = p;
    const old = player.audio;
    if (!fail) media.reject('NotSupportedError');
    const el = player.replaceAudio(false);
    await settle(page);
    if (fail) await fail(p, el);
    assert.equal(player.audio, old, what);
    assert.equal(player.nextAudio, null, what);
    assert.equal(old.paused, false, what);
    assert.equal(el.getAttribute('src'), null, `${what}: the new connection is dropped`);
    assert.deepEqual(ends, [[el, false]], what);
    assert.ok(failures[0][0] && failures[0][1], `${what}: the listener hears why, while the element still has its address`);
    assert.equal(page.logs.filter((l) => l.text.includes('[RadioPlayer] Changeover failed')).length, 1, what);
    assert.ok(told.every((s) => s.playing && s.audible), what);
    // The old element is still watched: it goes on without a reconnect.
    await p.playFor(5000);
    assert.equal(player.reconnecting, false, what);
    page.close();
  }
});

test('at most one changeover waits, the latest wins; a stop or a start hands over at once', async (t) => {
  const p = await heardPlayer();
  const { page, player, media, ends, move } = p;
  t.after(() => page.close());
  const old = player.audio;
  const first = player.replaceAudio(true);
  const second = player.replaceAudio(false);
  const third = player.replaceAudio(true);
  assert.equal(player.nextAudio, third);
  assert.deepEqual(ends, [[first, false], [second, false]]);
  assert.deepEqual(p.failures.map((f) => f[0]), [null, null], 'cancelled, not failed');
  assert.equal(first.getAttribute('src'), null);
  assert.equal(second.getAttribute('src'), null);
  move(first, 1);
  move(second, 1);
  assert.equal(player.audio, old, 'late clocks of dropped elements change nothing');
  player.cancelReplace();
  assert.equal(player.nextAudio, null);
  assert.equal(third.getAttribute('src'), null);
  assert.equal(old.paused, false);

  // The old element paused by the system while one waits: the new one does not start to sound.
  const paused = player.replaceAudio(true);
  old.pause();
  old.dispatchEvent(new page.window.Event('pause'));
  assert.equal(player.isPlaying, false);
  move(paused, 1);
  assert.equal(player.audio, old);
  assert.equal(player.nextAudio, null);
  assert.equal(paused.getAttribute('src'), null);
  player.play(p.station);
  await p.playFor(500);

  // A stop while one waits: that element is the player's from now on, stopped.
  const fourth = player.replaceAudio(true);
  player.stop();
  assert.equal(player.audio, fourth);
  assert.equal(fourth.paused, true);
  assert.equal(old.getAttribute('src'), null);
  assert.equal(player.isPlaying, false);

  // Stopped: a swap is at once, as nothing is heard.
  const fifth = player.replaceAudio(false);
  assert.equal(player.audio, fifth);
  assert.equal(player.nextAudio, null);

  // A start while one waits: the start plays on the new element.
  player.play(p.station);
  await p.playFor(500);
  const sixth = player.replaceAudio(true);
  player.play(p.station);
  assert.equal(player.audio, sixth);
  assert.equal(media.plays().at(-1).el, sixth);
  assert.equal(player.nextAudio, null);
});
