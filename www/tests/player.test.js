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
    scripts: ['js/channels/Channel.js', 'js/RadioPlayer.js'],
  });
  page.run(`
    var statusLog = [];
    var uiUpdates = 0;
    var uiManager = { showStatus: (t) => statusLog.push(t) };
    function updateUI() { uiUpdates++; }
    ${dataManagerSource()}
    var dataManager = null;
    var player = new RadioPlayer();`);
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

test('a refused start: AbortError is ignored, other refusals become a stream error', async (t) => {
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

  // No automatic retry: no further play() call came.
  const plays = media.plays().length;
  await settle(page, 60000);
  assert.equal(media.plays().length, plays);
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
  const { page, player, status } = await playerPage();
  t.after(() => page.close());
  const { window } = page;
  const fire = (name) => player.audio.dispatchEvent(new window.Event(name));

  player.play({ id: 4, url: 'https://r.example/a.mp3' });
  fire('pause');
  assert.equal(player.isPlaying, false);
  fire('playing');
  assert.equal(player.isPlaying, true);
  fire('waiting');
  fire('waiting');
  assert.deepEqual(status().slice(-2), ['Buffering...', 'Buffering...']);
  fire('stalled');
  assert.equal(player.isPlaying, true, 'a stall only logs');
  assert.ok(page.logged('[RadioPlayer] Stream Stalled'));

  // Errors that come from an element without a real source change nothing.
  for (const src of [null, 'app://localhost/index.html', 'https://localhost/whatever']) {
    if (src === null) player.audio.removeAttribute('src'); else player.audio.setAttribute('src', src);
    fire('error');
    assert.equal(player.isPlaying, true, `error with src ${src} ignored`);
  }
  player.audio.setAttribute('src', 'https://r.example/a.mp3?nov=1');
  fire('error');
  assert.equal(player.isPlaying, false);
  assert.equal(status().at(-1), 'Stream Error');
  assert.equal(player.currentStationId, 4);
  assert.ok(page.get('uiUpdates') >= 4);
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
  page.clock.tick(10000);
  player.audio.currentTime = 10;
  near(player.getLag(), burst(64) + OUT, 'in step');
  fire('waiting');
  page.clock.tick(2000);
  fire('playing');
  page.clock.tick(5000);
  player.audio.currentTime = 15;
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
