'use strict';
// The radio alarm's rules with an injected clock: when it next goes off (days, midnight, summer
// time), going off with the fade, the jingle when the station is not heard, a clock that jumps or a
// machine that slept past the time, and the record kept across a restart.
process.env.TZ = 'Europe/Berlin';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage } = require('./helpers/page.js');

const at = (text) => new Date(text).getTime();  // local times: "2027-01-04T07:00:00" is Monday 7:00
const MIN = 60000;

async function alarmPage() {
  const page = await makePage({ scripts: ['js/RadioAlarm.js'], bridge: false });
  return { page, get: (name) => page.get(name) };
}

// A clock whose wall time can jump while its timers keep their own (monotonic) time.
function fakeClock(start) {
  let wall = start;
  let mono = 0;
  let timers = [];
  let seq = 0;
  const clock = {
    now: () => wall,
    setTimeout: (fn, ms) => { const t = { id: ++seq, due: mono + Math.max(0, ms), fn }; timers.push(t); return t.id; },
    clearTimeout: (id) => { timers = timers.filter((t) => t.id !== id); },
    // Lets `ms` pass, running the timers that come due on the way.
    advance(ms) {
      const end = mono + ms;
      for (;;) {
        timers.sort((a, b) => a.due - b.due || a.id - b.id);
        const t = timers[0];
        if (!t || t.due > end) break;
        timers.shift();
        wall += t.due - mono;
        mono = t.due;
        t.fn();
      }
      wall += end - mono;
      mono = end;
    },
    // The wall clock alone moves (set by hand, or the machine slept: its timers stood still).
    jump(ms) { wall += ms; },
  };
  return clock;
}

function fakePlayer({ audibleAfter = 1000, known = [3] } = {}) {
  const p = {
    log: [], volume: 1, playingSince: null, jingle: false, clock: null,
    play(id) { p.log.push(`play ${id}`); if (!known.includes(id)) return false; p.playingSince = p.clock.now(); return true; },
    isAudible: () => p.playingSince !== null && audibleAfter !== null && p.clock.now() - p.playingSince >= audibleAfter,
    setVolume(v) { p.volume = v; },
    stop() { if (p.playingSince !== null) p.log.push('stop'); p.playingSince = null; },
    playJingle() { p.log.push('jingle'); p.jingle = true; },
    stopJingle() { p.log.push('jingle off'); p.jingle = false; },
  };
  return p;
}

function memoryStore(record = null) {
  const s = { record, saves: 0, load: () => s.record, save: (r) => { s.record = JSON.parse(JSON.stringify(r)); s.saves += 1; } };
  return s;
}

async function running({ start, alarm, player = fakePlayer(), store = memoryStore() } = {}) {
  const { page, get } = await alarmPage();
  const clock = fakeClock(start);
  player.clock = clock;
  const changes = [];
  const RadioAlarm = get('RadioAlarm');
  const a = new RadioAlarm({ player, store, clock, onChange: (s) => changes.push(s) });
  if (alarm) assert.equal(a.set(alarm), true);
  return { page, a, clock, player, store, changes };
}

test('the next alarm: days of the week, across midnight and the weekend, once, summer time', async () => {
  const { page, get } = await alarmPage();
  const next = get('nextAlarmAt');
  const norm = get('normalizeAlarm');
  const workdays = norm({ on: true, time: '07:00', days: [1, 2, 3, 4, 5], stationId: 3 });
  const rows = [
    [workdays, '2027-01-04T06:59:59', '2027-01-04T07:00:00', 'Monday, a second before'],
    [workdays, '2027-01-04T07:00:00', '2027-01-05T07:00:00', 'at the very time: the next day'],
    [workdays, '2027-01-08T07:30:00', '2027-01-11T07:00:00', 'Friday after it: Monday'],
    [workdays, '2027-01-09T12:00:00', '2027-01-11T07:00:00', 'Saturday'],
    [norm({ on: true, time: '00:15', days: [] }), '2027-01-03T23:50:00', '2027-01-04T00:15:00', 'once, past midnight'],
    [norm({ on: true, time: '23:55', days: [0] }), '2027-01-04T00:00:00', '2027-01-10T23:55:00', 'Sundays only, from Monday'],
    [norm({ on: true, time: '07:00', days: [0, 1, 2, 3, 4, 5, 6] }), '2027-03-27T08:00:00', '2027-03-28T07:00:00', 'the night summer time begins'],
    [norm({ on: false, time: '07:00', days: [] }), '2027-01-04T06:00:00', null, 'off'],
  ];
  for (const [alarm, from, want, what] of rows) {
    assert.equal(next(alarm, at(from)), want === null ? null : at(want), what);
  }
  assert.equal(new Date(at('2027-03-28T07:00:00')).toISOString(), '2027-03-28T05:00:00.000Z', 'summer time: 7:00 is 5:00 UTC');
  // What the store may hold.
  assert.equal(norm({ on: true, time: '7:00' }), null);
  assert.equal(norm({ on: true, time: '24:00' }), null);
  assert.equal(norm(null), null);
  assert.deepEqual(JSON.parse(JSON.stringify(norm({ on: 1, time: '06:30:15', days: [5, 1, 9, '3', 1], volume: 7, stationId: '4' }))),
    { on: false, time: '06:30:15', days: [1, 3, 5], stationId: 4, volume: 1 });
  const label = get('alarmLabel');
  const now = at('2027-01-04T22:00:00');
  assert.deepEqual([at('2027-01-04T23:00:00'), at('2027-01-05T07:05:00'), at('2027-01-07T07:00:00')].map((t) => label(t, now)),
    ['heute 23:00', 'morgen 07:05', 'Do 07:00']);
  page.close();
});

test('at its time: idle held off a minute before, the station plays, fading in over 30 s once heard', async () => {
  const { page, a, clock, player, store, changes } = await running({
    start: at('2027-01-04T06:57:00'), alarm: { on: true, time: '07:00', days: [1, 2, 3, 4, 5], stationId: 3, volume: 0.8 },
  });
  assert.equal(store.record.time, '07:00', 'kept');
  clock.advance(MIN);
  assert.equal(a.status().near, false, 'two minutes before: not yet');
  clock.advance(MIN + 1000);
  assert.equal(a.status().near, true, 'a minute before: the machine stays awake');
  assert.ok(changes.some((c) => c.near), 'told');
  assert.deepEqual(player.log, []);
  clock.advance(MIN - 1000);
  assert.deepEqual(player.log, ['play 3'], 'at 7:00');
  assert.equal(player.volume, 0, 'from silence');
  clock.advance(1000);  // heard now
  const heard = a.fadeStartedAt;
  assert.equal(heard, at('2027-01-04T07:00:01'));
  clock.advance(15000);
  assert.ok(Math.abs(player.volume - 0.4) < 0.02, `half way: ${player.volume}`);
  clock.advance(15000);
  assert.equal(player.volume, 0.8, 'the alarm\'s volume');
  assert.equal(a.ringing, false, 'faded in: the radio plays on');
  assert.equal(a.status().near, false);
  assert.equal(a.status().nextAt, at('2027-01-05T07:00:00'));
  assert.equal(a.status().alarm.on, true, 'a weekday alarm stays on');
  a.userStopped();
  assert.equal(player.volume, 1, 'the listener\'s next play is at full volume');
  page.close();
});

test('the jingle, looped, when the station is not heard in 20 s or is gone; the listener stops it', async () => {
  for (const [what, player, stationId, jingleAfter] of [
    ['a station not heard', fakePlayer({ audibleAfter: null }), 3, 20000],
    ['a station that left the list', fakePlayer(), 9, 0],
  ]) {
    const { page, a, clock } = await running({ start: at('2027-01-04T06:59:00'), alarm: { on: true, time: '07:00', days: [], stationId }, player });
    clock.advance(MIN);
    clock.advance(jingleAfter - 200);
    assert.equal(player.jingle, jingleAfter === 0, `${what}: not before`);
    clock.advance(200);
    assert.equal(player.jingle, true, what);
    assert.equal(player.playingSince, null, `${what}: the station stopped`);
    assert.equal(a.status().ringing, 'jingle');
    clock.advance(15000);
    assert.ok(Math.abs(player.volume - 0.5) < 0.02, `${what}: the jingle fades in too (${player.volume})`);
    clock.advance(60 * MIN);
    assert.equal(player.jingle, true, `${what}: it rings until stopped`);
    assert.equal(a.status().near, true, 'the machine stays awake while it rings');
    a.userStopped();
    assert.equal(player.jingle, false);
    assert.equal(player.volume, 1);
    assert.equal(a.status().alarm.on, false, 'once: off after it went off');
    assert.equal(a.status().nextAt, null);
    page.close();
  }
});

test('a clock that jumps: a resume past the time rings (up to 30 min late), later skips, back in time never twice', async () => {
  const alarm = { on: true, time: '07:00', days: [0, 1, 2, 3, 4, 5, 6], stationId: 3 };
  {
    const { page, a, clock, player } = await running({ start: at('2027-01-04T06:50:00'), alarm });
    clock.jump(20 * MIN);          // slept from 6:50 to 7:10
    clock.advance(15000);          // its timer runs again within 15 s
    assert.deepEqual(player.log, ['play 3'], 'rings 10 min late');
    clock.advance(40000);
    a.userStopped();
    clock.jump(-15 * MIN);         // the clock is set back to before 7:00
    clock.advance(20 * MIN);
    assert.deepEqual(player.log, ['play 3'], 'not twice the same morning');
    page.close();
  }
  {
    const { page, a, clock, player } = await running({ start: at('2027-01-04T06:50:00'), alarm });
    clock.jump(2 * 60 * MIN);      // slept until 8:50
    clock.advance(15000);
    assert.deepEqual(player.log, [], 'two hours late: skipped');
    assert.equal(a.status().nextAt, at('2027-01-05T07:00:00'));
    clock.advance(22 * 60 * MIN + 15 * MIN);  // the next morning, on time
    assert.deepEqual(player.log, ['play 3']);
    page.close();
  }
});

test('a restart keeps the alarm; a time set to a minute just past does not go off at once', async () => {
  const store = memoryStore();
  const first = await running({ start: at('2027-01-04T06:00:00'), alarm: { on: true, time: '07:00', days: [1], stationId: 3 }, store });
  first.page.close();
  const again = await running({ start: at('2027-01-04T06:30:00'), store });
  assert.equal(again.a.status().nextAt, at('2027-01-04T07:00:00'), 'loaded from the store');
  again.clock.advance(30 * MIN);
  assert.deepEqual(again.player.log, ['play 3']);
  again.page.close();

  const late = await running({ start: at('2027-01-04T07:00:30'), alarm: { on: true, time: '07:00', days: [], stationId: 3 } });
  late.clock.advance(MIN);
  assert.deepEqual(late.player.log, [], 'set at 7:00:30 for 7:00: tomorrow');
  assert.equal(late.a.status().nextAt, at('2027-01-05T07:00:00'));
  late.page.close();
});
