'use strict';
// The sleep timer's decisions (fake clock, fake player), the song notifier's choice of what is a
// song change worth telling, and the info sheet's listening settings.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page.js');

const MIN = 60000;

async function timerPage() {
  const page = await makePage({ scripts: ['js/SleepTimer.js'], fakeTimers: true });
  const p = { playing: true, heard: { channel: 1, key: 'a', endsAt: null }, volume: 1, stops: [] };
  const player = {
    isPlaying: () => p.playing,
    heardSong: () => (p.playing ? p.heard : null),
    setVolume: (v) => { p.volume = v; },
    // The volume the sound had when it was stopped.
    stop: () => { p.stops.push(p.volume); p.playing = false; },
  };
  const changes = [];
  const timer = new (page.get('SleepTimer'))({ player, onChange: (s) => changes.push(s) });
  return { page, p, timer, changes, clock: page.clock, now: () => page.clock.now };
}

test('a timed choice ends at its time, fades out over 10 s, then stops and gives the volume back', async () => {
  const h = await timerPage();
  for (const [choice, minutes] of [['15', 15], ['30', 30], ['60', 60], ['90', 90]]) {
    h.timer.set(choice);
    assert.equal(h.timer.status().endsAt, h.now() + minutes * MIN, choice);
  }
  h.timer.set('15');
  h.clock.tick(15 * MIN - 1);
  assert.equal(h.p.volume, 1);
  assert.equal(h.timer.fading, false);
  h.clock.tick(5001);
  assert.ok(h.timer.fading);
  assert.equal(h.timer.fadeStartedAt, h.timer.status().endsAt);
  assert.ok(Math.abs(h.p.volume - 0.5) < 0.02, `half way: ${h.p.volume}`);
  assert.equal(h.p.stops.length, 0);
  h.clock.tick(5000);
  assert.equal(h.p.stops.length, 1);
  assert.ok(h.p.stops[0] < 0.02, `stopped at volume ${h.p.stops[0]}, not at full volume`);
  assert.equal(h.p.volume, 1, 'the volume is back for the next play');
  assert.equal(h.timer.choice, 'off');
  assert.deepEqual(h.changes.map((c) => [c.choice, c.fading]).slice(-2), [['15', true], ['off', false]]);
  h.clock.tick(60 * MIN);
  assert.equal(h.p.stops.length, 1, 'stops once');
  h.page.close();
});

test('"after this song" stops when the heard song ends, following a moving end and a station switch', async () => {
  const h = await timerPage();
  const t0 = h.now();
  h.p.heard = { channel: 1, key: 'a', endsAt: t0 + 30000 };
  h.timer.set('song');
  assert.equal(h.timer.status().endsAt, t0 + 30000);
  h.clock.tick(20000);
  // New now-playing data: the song runs longer (the lag measured anew, or the next song reported).
  h.p.heard = { ...h.p.heard, endsAt: t0 + 41000 };
  h.timer.check();
  h.clock.tick(10999);
  assert.equal(h.p.stops.length, 0);
  // A switch to another station: its song is the one waited for now, although its key differs.
  h.p.heard = { channel: 2, key: 'x', endsAt: t0 + 70000 };
  h.timer.check();
  h.clock.tick(1);
  assert.equal(h.p.stops.length, 0, 'the switch is no song end');
  h.clock.tick(70000 - 31000 - 1);
  assert.equal(h.p.stops.length, 0);
  h.clock.tick(1);
  assert.deepEqual(h.p.stops, [1], 'stopped at the end, without a fade');
  assert.equal(h.timer.choice, 'off');
  h.page.close();
});

test('"after this song" with no known end stops when the next song is heard; set while stopped, it waits for playback', async () => {
  const h = await timerPage();
  h.p.playing = false;
  h.timer.set('song');
  h.clock.tick(5000);
  assert.equal(h.timer.choice, 'song');
  h.p.playing = true;
  h.p.heard = { channel: 1, key: 'a', endsAt: null };
  h.clock.tick(1000);
  assert.equal(h.p.stops.length, 0);
  h.p.heard = { channel: 1, key: 'b', endsAt: null };
  h.timer.check();
  assert.equal(h.p.stops.length, 1);
  h.page.close();
});

test('play pressed while it plays cancels the timer (also mid-fade); a stop ends it; nothing playing at the end', async () => {
  const h = await timerPage();
  h.timer.set('15');
  h.clock.tick(15 * MIN + 3000);
  assert.ok(h.p.volume < 1);
  h.timer.playPressed();
  assert.equal(h.timer.choice, 'off');
  assert.equal(h.p.volume, 1);
  h.clock.tick(60 * MIN);
  assert.equal(h.p.stops.length, 0);

  // Set while stopped, then play started: the press that starts playback keeps the timer.
  h.p.playing = false;
  h.timer.set('30');
  h.timer.playPressed();
  assert.equal(h.timer.choice, '30');
  h.timer.userStopped();
  assert.equal(h.timer.choice, 'off');

  // Nothing plays when the time is up: the timer ends without a stop.
  h.timer.set('15');
  h.clock.tick(15 * MIN);
  assert.equal(h.timer.choice, 'off');
  assert.equal(h.p.stops.length, 0);

  assert.equal(h.timer.set('45'), false);
  assert.equal(h.timer.choice, 'off');
  h.page.close();
});

// ---- song notifications --------------------------------------------------------------------

test('one notification per song change heard: not at the start, not before it is heard, not for AM clips, not when off', async () => {
  const page = await makePage({ scripts: ['js/LiveShow.js', 'js/SongNotifier.js'] });
  const sent = [];
  let on = true;
  const n = new (page.get('SongNotifier'))({ send: (song) => { sent.push(song); }, enabled: () => on });
  const ch = (id, key, { audible = true, band = 'fm' } = {}) => ({
    id, band, isAudible: audible, songKey: () => key,
    nowPlaying: { title: `T ${key}`, artist: `A ${key}`, art: `https://r.example/${key}.jpg` },
  });
  const steps = [
    [ch(1, 'a'), 0, 'playback starts'],
    [ch(1, 'a'), 0, 'the same song'],
    [ch(1, 'b', { audible: false }), 0, 'reconnecting'],
    [ch(1, 'b'), 1, 'the next song is heard'],
    [ch(2, 'x'), 2, 'a station switch'],
    [ch('am-1', 'clip', { band: 'am' }), 2, 'an AM clip'],
    [ch(2, 'y'), 3, 'back on FM'],
    [null, 3, 'stopped'],
    [ch(2, 'z'), 3, 'started again'],
  ];
  for (const [channel, count, what] of steps) {
    n.observe(channel);
    assert.equal(sent.length, count, what);
  }
  assert.deepEqual(JSON.parse(JSON.stringify(sent[0])), { title: 'T b', artist: 'A b', cover: 'https://r.example/b.jpg' });
  on = false;
  n.observe(ch(2, 'w'));
  assert.equal(sent.length, 3, 'switched off');
  page.close();
});

// ---- the info sheet ------------------------------------------------------------------------

const SHEET = `<!doctype html><html><body>
  <button id="sleep-indicator" class="hidden"><span id="sleep-indicator-text"></span></button>
  <div id="sleep-options"><button data-sleep="off"></button><button data-sleep="15"></button><button data-sleep="song"></button></div>
  <div id="sleep-status"></div>
  <input type="checkbox" id="notify-toggle">
  <div id="standby-note" class="hidden"></div>
</body></html>`;

test('the listening settings: chips and the tray set the timer, the host and the indicator follow; notifications and standby', async () => {
  const page = await makePage({ html: SHEET, scripts: ['js/Settings.js', 'js/SleepTimer.js', 'js/LiveShow.js', 'js/SongNotifier.js', 'js/ListeningPanel.js'],
    fakeTimers: true, prefs: { vm_notify: '0' } });
  page.shell.handle('sleep_timer_state', () => null);
  await page.run('Settings.load()');
  await settle(page);
  const doc = page.document;
  const player = { isPlaying: () => true, heardSong: () => null, setVolume() {}, stop() {} };
  page.window.__player = player;
  page.run(`window.__timer = new SleepTimer({ player: window.__player, onChange: (s) => window.__panel.showTimer(s) });
    window.__panel = new ListeningPanel({ timer: window.__timer, settings: Settings, shell: window.__VELMORAN__ });`);
  const timer = page.window.__timer;
  const states = () => page.shell.calls.filter((c) => c.cmd === 'sleep_timer_state').map((c) => JSON.parse(JSON.stringify(c.args.state)));

  doc.querySelector('[data-sleep="15"]').click();
  await settle(page);
  assert.equal(timer.choice, '15');
  assert.equal(doc.getElementById('sleep-indicator').classList.contains('hidden'), false);
  assert.match(doc.getElementById('sleep-indicator-text').textContent, /^\d\d:\d\d$/);
  assert.equal(doc.querySelector('[data-sleep="15"]').getAttribute('aria-pressed'), 'true');
  assert.deepEqual(states().at(-1), { choice: '15', ends_at: page.clock.now + 15 * MIN });
  const toMini = () => page.shell.emitted.filter((e) => e.event === 'sleep-timer-state').at(-1).payload.label;
  assert.equal(toMini(), doc.getElementById('sleep-indicator-text').textContent, 'the mini window shows it too');

  page.shell.deliver('sleep-timer', 'song');
  await settle(page);
  assert.equal(timer.choice, 'song');
  assert.equal(doc.getElementById('sleep-indicator-text').textContent, 'Songende');
  page.shell.deliver('sleep-timer', 'off');
  await settle(page);
  assert.ok(doc.getElementById('sleep-indicator').classList.contains('hidden'));
  assert.deepEqual(states().at(-1), { choice: 'off', ends_at: null });
  assert.equal(toMini(), '');

  const toggle = doc.getElementById('notify-toggle');
  assert.equal(toggle.checked, false, 'the stored setting');
  toggle.click();
  assert.equal(page.get('Settings').get('vm_notify'), '1');

  page.shell.deliver('idle-inhibit', { held: true });
  assert.equal(doc.getElementById('standby-note').classList.contains('hidden'), false);
  page.shell.deliver('idle-inhibit', { held: false });
  assert.ok(doc.getElementById('standby-note').classList.contains('hidden'));
  page.close();
});
