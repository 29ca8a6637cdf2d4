'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage } = require('./helpers/page');

// Values made in the page's realm compare as plain data.
const plain = (x) => JSON.parse(JSON.stringify(x));

const TUNER_HTML = `<!doctype html><html lang="de"><head></head><body>
<section id="tuner" class="tuner">
  <div class="tuner-readout">
    <button id="play-pause-btn" class="tuner-play"></button>
    <div class="tuner-freqbox">
      <div class="tuner-freq"><span id="tuner-freq">88,6</span><small>MHz</small><span id="tuner-preview"></span></div>
      <div class="tuner-station"><span id="tuner-station">Radio</span></div>
    </div>
    <div id="tuner-peek" class="tuner-peek"></div>
  </div>
  <div class="tuner-dialwrap"><div id="tuner-scale" class="tuner-scale"></div></div>
  <div id="tuner-wheel" class="tuner-wheel"><div class="tuner-wheel-shade"></div><div class="tuner-wheel-grip"></div></div>
</section></body></html>`;

const FM = [
  { id: 1, name: 'VELMORAN Radio', shortName: 'Radio', mhz: 88.6 },
  { id: 2, name: 'VELMORAN Rock', shortName: 'Rock', mhz: 92.3 },
  { id: 4, name: 'VELMORAN 80s', shortName: '80s', mhz: 99.7 },
  { id: 3, name: 'VELMORAN Brit', shortName: 'Brit', mhz: 96.0 },
];
const AM = [
  { id: 'am-a1', name: 'Teil 1', mhz: 630 },
  { id: 'am-a2', name: 'Bierkrieg', mhz: 900 },
];

const scripts = () => ['js/Utils.js', 'js/LiveShow.js', 'js/TunerMath.js', 'js/Tuner.js'];

// A page with the tuner's markup, fake timers and a tuner made with recording callbacks.
async function tunerPage({ fm = FM, am = AM, html = TUNER_HTML, wheelWidth = 398 } = {}) {
  const page = await makePage({ scripts: scripts(), html, fakeTimers: true });
  const w = page.window;
  Object.defineProperty(w.document.getElementById('tuner-wheel'), 'clientWidth', { value: wheelWidth, configurable: true });
  page.tuned = [];
  page.peeked = [];
  page.run('window.__mk = (a, b) => new Tuner(a, b);');
  const tuner = w.__mk((id) => page.tuned.push(id), (id) => page.peeked.push(id));
  if (fm) tuner.setChannels('fm', fm);
  if (am) tuner.setChannels('am', am);
  page.tuner = tuner;
  page.wheel = w.document.getElementById('tuner-wheel');
  page.text = (id) => w.document.getElementById(id).textContent;
  page.pointer = (type, x) => {
    const e = new w.MouseEvent(type, { clientX: x, bubbles: true, cancelable: true });
    page.wheel.dispatchEvent(e);
  };
  // Runs animation frames until the loop stops (bounded, so a loop that never ends fails).
  page.runToRest = (maxFrames = 2000) => {
    for (let i = 0; i < maxFrames && tuner.running; i++) page.clock.tick(16);
    return !tuner.running;
  };
  return page;
}

test('pure dial maths', async (t) => {
  const page = await makePage({ scripts: scripts() });
  const M = page.get('TunerMath');
  t.after(() => page.close());

  await t.test('readout text per band', () => {
    for (const [band, f, want] of [
      ['fm', 107.1, '107,1'], ['fm', 88.6, '88,6'], ['fm', 96, '96,0'], ['fm', 99.74, '99,7'],
      ['am', 700, '702'], ['am', 630, '630'], ['am', 520, '522'], ['am', 1440, '1440'],
    ]) assert.equal(M.readout(band, f), want, `${band} ${f}`);
  });

  await t.test('drag distance to frequency, clamped to the band', () => {
    const close = (a, b) => assert.ok(Math.abs(a - b) < 1e-9, `${a} != ${b}`);
    close(M.dragFreq('fm', 96, -24), 97);     // 24 px to the left raises by 1 MHz
    close(M.dragFreq('fm', 96, 24), 95);
    close(M.dragFreq('am', 900, -24), 940);   // 24 px on AM are 40 kHz
    close(M.dragFreq('am', 900, 24), 860);
    assert.equal(M.dragFreq('fm', 107.5, -240), 108);
    assert.equal(M.dragFreq('fm', 88, 240), 87.5);
    assert.equal(M.dragFreq('am', 600, 2400), 520);
    // speed per 16 ms frame
    close(M.dragVelocity('fm', -24, 32), 0.5);
    close(M.dragVelocity('fm', 12, 0), -8);   // elapsed time counts as at least 1 ms
  });

  await t.test('nearest station: lower one on a tie, none without stations', () => {
    const st = [{ id: 'a', mhz: 96.0 }, { id: 'b', mhz: 99.7 }, { id: 'c', mhz: 103.4 }];
    assert.equal(M.nearest('fm', st, 97.5).id, 'a');
    assert.equal(M.nearest('fm', st, 97.9).id, 'b');
    assert.equal(M.nearest('fm', [{ id: 'a', mhz: 96 }, { id: 'b', mhz: 97 }], 96.5).id, 'a');
    assert.equal(M.nearest('fm', [{ id: 'a', mhz: 96 }, { id: 'b', mhz: 97 }], 96.5, 'b').id, 'a',
      'a preferred station does not win a tie between two positions');
    assert.equal(M.nearest('fm', [], 96), null);
    // stations beyond the band's end sit at its end; the tuned one keeps its place there
    const over = [{ id: 9, mhz: 107.9 }, { id: 10, mhz: 110.2 }, { id: 11, mhz: 112.5 }];
    assert.equal(M.nearest('fm', over, 108).id, 10);
    assert.equal(M.nearest('fm', over, 108, 11).id, 11);
    assert.equal(M.nearest('fm', over, 107.9, 11).id, 9);
  });

  await t.test('where a key sends the needle of the focused wheel', () => {
    const st = [{ mhz: 88.6 }, { mhz: 92.3 }, { mhz: 96.0 }, { mhz: 99.7 }, { mhz: 103.4 }];
    // [from, key, goal]: undefined = not a wheel key, null = nowhere to go
    for (const [from, key, want] of [
      [88.6, 'ArrowRight', 92.3], [88.6, 'ArrowUp', 92.3], [92.3, 'ArrowLeft', 88.6], [92.3, 'ArrowDown', 88.6],
      [94.0, 'ArrowRight', 96.0], [94.0, 'ArrowLeft', 92.3],          // between two stations
      [99.701, 'ArrowLeft', 96.0],                                     // a hair off a station counts as on it
      [88.6, 'PageUp', 99.7], [99.7, 'PageDown', 88.6], [96.0, 'PageUp', 103.4], [92.3, 'PageDown', 88.6],
      [96.0, 'Home', 88.6], [96.0, 'End', 103.4],
      [103.4, 'ArrowRight', null], [88.6, 'ArrowLeft', null], [103.4, 'PageUp', null],
      [96.0, 'Enter', undefined], [96.0, 'a', undefined],
    ]) assert.equal(M.keyGoal('fm', st, from, key), want, `${from} ${key}`);
    assert.equal(M.keyGoal('fm', [], 96, 'ArrowRight'), null);
    assert.equal(M.keyGoal('fm', [], 96, 'Home'), null);
    // stations beyond the band's end share the end: one step reaches them, the next goes nowhere
    const over = [{ mhz: 107.1 }, { mhz: 110.2 }, { mhz: 112.5 }];
    assert.equal(M.keyGoal('fm', over, 107.1, 'ArrowRight'), 108);
    assert.equal(M.keyGoal('fm', over, 108, 'ArrowRight'), null);
    assert.equal(M.keyGoal('fm', over, 108, 'ArrowLeft'), 107.1);
    assert.equal(M.keyGoal('am', [{ mhz: 630 }, { mhz: 900 }], 630, 'ArrowRight'), 900);
  });

  await t.test('one frame of a released wheel: coast, stop at the band\'s end, glide, rest', () => {
    const step = page.get('TunerMotion').step;
    const at = (pos) => () => pos;
    const close = (a, b) => Math.abs(a - b) < 1e-9;
    // [band, state, nearest station's position] → next state and phase
    for (const [band, state, rest, want] of [
      ['fm', { freq: 96, vel: 0.5, target: null }, at(96), { freq: 96.5, vel: 0.465, target: null, phase: 'coast' }],
      ['fm', { freq: 107.8, vel: 0.5, target: null }, at(107.1), { freq: 108, vel: 0, target: null, phase: 'coast' }],
      ['fm', { freq: 87.6, vel: -0.5, target: null }, at(88.6), { freq: 87.5, vel: 0, target: null, phase: 'coast' }],
      ['fm', { freq: 96, vel: 0.001, target: null }, at(97), { freq: 96.16, vel: 0, target: null, phase: 'glide' }],
      ['fm', { freq: 96, vel: 0, target: 98 }, at(96), { freq: 96.32, vel: 0, target: 98, phase: 'glide' }],
      ['fm', { freq: 96.999, vel: 0, target: null }, at(97), { freq: 97, vel: 0, target: null, phase: 'rest' }],
      ['fm', { freq: 97.999, vel: 0, target: 98 }, at(96), { freq: 98, vel: 0, target: null, phase: 'rest' }],
      ['fm', { freq: 96, vel: 0, target: null }, at(null), { freq: 96, vel: 0, target: null, phase: 'idle' }],
      ['am', { freq: 900, vel: 10, target: null }, at(900), { freq: 910, vel: 9.3, target: null, phase: 'coast' }],
      ['am', { freq: 900, vel: 0.05, target: null }, at(1000), { freq: 916, vel: 0, target: null, phase: 'glide' }],
    ]) {
      const got = plain(step(band, state, rest));
      const what = `${band} ${JSON.stringify(state)}`;
      assert.equal(got.phase, want.phase, what);
      assert.equal(got.target, want.target, what);
      assert.ok(close(got.freq, want.freq) && close(got.vel, want.vel), `${what}: ${JSON.stringify(got)}`);
    }
  });

  await t.test('lock window is half a step', () => {
    const s = { id: 1, mhz: 96.0 };
    assert.equal(M.isLocked('fm', s, 96.2), true);
    assert.equal(M.isLocked('fm', s, 95.8), true);
    assert.equal(M.isLocked('fm', s, 96.3), false);
    assert.equal(M.isLocked('fm', s, 96.25), false);
    assert.equal(M.isLocked('am', { id: 'x', mhz: 900 }, 909), true);
    assert.equal(M.isLocked('am', { id: 'x', mhz: 900 }, 910), false);
    assert.equal(M.isLocked('fm', null, 96), false);
  });

  await t.test('ticks and numbers of both bands', () => {
    const fm = M.ticks('fm');
    assert.equal(fm.length, 41);
    assert.deepEqual(plain(fm.filter((x) => x.major).map((x) => x.num)),
      ['88', '90', '92', '94', '96', '98', '100', '102', '104', '106', '108']);
    const am = M.ticks('am');
    assert.equal(am.length, 54);
    assert.deepEqual([am[0].f, am[53].f], [540, 1600]);
    assert.deepEqual(plain(am.filter((x) => x.major).map((x) => x.num)), ['6', '8', '10', '12', '14', '16']);
    assert.equal(M.percent('fm', 87.5), 0);
    assert.equal(M.percent('fm', 108), 100);
    assert.equal(M.percent('fm', 110.2), 100);
  });

  await t.test('roller: front ribs only, squeezed and faded towards the sides', () => {
    assert.deepEqual(plain(M.rib(0, 200, 0)), { opacity: '1.000', x: '198.0', sx: '1.000' });
    assert.equal(M.rib(27, 200, 0), null);                 // the back of the roller
    const side = M.rib(13, 200, 0);                          // close to a quarter turn
    assert.ok(Number(side.sx) < 0.35 && Number(side.opacity) < 0.3);
    assert.deepEqual(M.rib(0, 200, 2 * Math.PI), M.rib(0, 200, 0));
    assert.deepEqual(M.rib(1, 200, -2 * Math.PI / 54), M.rib(0, 200, 0));
    const visible = Array.from({ length: 54 }, (_, i) => M.rib(i, 200, 0.3)).filter(Boolean).length;
    assert.ok(visible > 20 && visible < 30, `${visible} ribs on the front`);
  });
});

test('keys on the focused wheel step stations, settling and reporting once like a drag', async () => {
  const page = await tunerPage();
  const { tuner, wheel, document: d } = page;
  tuner.tuneTo(1, false);                          // 88.6
  assert.equal(wheel.tabIndex, 0, 'the wheel takes focus');
  const aria = () => ['aria-valuenow', 'aria-valuetext', 'aria-valuemin', 'aria-valuemax'].map((a) => wheel.getAttribute(a));
  assert.deepEqual(aria(), ['88.6', 'Radio, 88,6 MHz', '87.5', '108']);
  const key = (k) => {
    const e = new page.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
    wheel.dispatchEvent(e);
    return e.defaultPrevented;
  };

  // one key: the overlay comes up, the needle glides, the value is told once it rests
  assert.equal(key('ArrowRight'), true);
  assert.equal(tuner.running, true);
  assert.ok(d.getElementById('tuner').classList.contains('peek'));
  page.clock.tick(16);
  assert.equal(wheel.getAttribute('aria-valuetext'), 'Radio, 88,6 MHz', 'no value per frame of the glide');
  assert.ok(page.runToRest());
  assert.equal(tuner.freq, 92.3);
  assert.deepEqual(page.tuned, [2]);
  assert.deepEqual(aria(), ['92.3', 'Rock, 92,3 MHz', '87.5', '108']);
  page.clock.tick(1100);
  assert.equal(d.getElementById('tuner').classList.contains('peek'), false);

  // [keys pressed before the needle rests, where it settles, what is reported]
  const cases = [
    [['ArrowRight', 'ArrowRight'], 99.7, [4]],     // two stations on, one report: the stations passed are not tuned
    [['ArrowRight'], 99.7, []],                    // the top: nothing moves
    [['PageDown'], 88.6, [1]],
    [['End'], 99.7, [4]],
    [['Home', 'ArrowUp'], 92.3, [2]],
    [['ArrowDown'], 88.6, [1]],
    [['Home'], 88.6, []],                          // already there
    [['PageUp'], 99.7, [4]],                       // three stations on
    [['ArrowLeft'], 96.0, [3]],
  ];
  for (const [keys, freq, reports] of cases) {
    page.tuned.length = 0;
    for (const k of keys) key(k);
    assert.ok(page.runToRest());
    assert.equal(tuner.freq, freq, keys.join('+'));
    assert.deepEqual(page.tuned, reports, keys.join('+'));
    assert.equal(tuner.tunedId, tuner.nearest().id);
  }
  assert.equal(wheel.getAttribute('aria-valuetext'), 'Brit, 96,0 MHz');

  // other keys pass; a held wheel ignores keys; a press gives the wheel the focus
  assert.equal(key('Tab'), false);
  assert.equal(key('Enter'), false);
  wheel.blur();
  page.pointer('pointerdown', 200);
  assert.equal(d.activeElement, wheel);
  assert.equal(key('ArrowRight'), true);
  page.pointer('pointerup', 200);
  assert.ok(page.runToRest());
  assert.equal(tuner.freq, 96.0);

  // the AM band speaks kHz
  tuner.setBand('am');
  assert.deepEqual(aria(), ['630', 'Teil 1, 630 kHz', '520', '1620']);
  key('ArrowRight');
  assert.ok(page.runToRest());
  assert.deepEqual(page.tuned.slice(-1), ['am-a2']);
  assert.equal(wheel.getAttribute('aria-valuetext'), 'Bierkrieg, 900 kHz');
  page.close();
});

test('scale, readout and tuneTo without animation', async () => {
  const page = await tunerPage();
  const { tuner, document: d } = page;
  assert.equal(page.wheel.querySelectorAll('.tuner-rib').length, 54);
  assert.ok(page.wheel.firstElementChild.classList.contains('tuner-rib'), 'ribs lie in front of the shade');
  assert.deepEqual(plain(tuner.bandStations.fm.map((s) => s.id)), [1, 2, 3, 4]);
  assert.deepEqual(plain(tuner.bandStations.fm.map((s) => s.name)), ['Radio', 'Rock', 'Brit', '80s']);
  const track = d.querySelector('#tuner-scale > .tuner-glass + .tuner-track');
  assert.ok(track);
  assert.equal(track.querySelectorAll('.tick').length, 41);
  assert.equal(track.querySelectorAll('.num').length, 11);
  const marks = [...track.querySelectorAll('.mark')];
  assert.deepEqual(marks.map((m) => `${m.dataset.id}:${m.classList.contains('high') ? 'high' : 'low'}`), ['1:high', '2:low', '3:high', '4:low']);

  tuner.tuneTo(2, false);
  assert.equal(tuner.freq, 92.3);
  assert.equal(tuner.tunedId, 2);
  assert.equal(tuner.running, false);
  assert.equal(page.text('tuner-freq'), '92,3');
  assert.equal(page.text('tuner-station'), 'Rock');
  assert.ok(marks[1].classList.contains('on'));
  assert.equal(d.querySelectorAll('.mark.on').length, 1);
  assert.equal(d.body.classList.contains('tuning'), false);
  assert.deepEqual(page.tuned, [], 'a jump is never reported');

  tuner.tuneTo('2', false);                       // ids compare exactly
  tuner.tuneTo(77, false);
  assert.equal(tuner.tunedId, 2);
  assert.equal(tuner.freq, 92.3);

  // the readout follows the needle: 0.2 MHz off still reads the station, 0.3 MHz does not
  tuner.freq = 92.5; tuner.render();
  assert.deepEqual([page.text('tuner-freq'), page.text('tuner-station')], ['92,3', 'Rock']);
  tuner.freq = 92.6; tuner.render();
  assert.deepEqual([page.text('tuner-freq'), page.text('tuner-station')], ['92,6', '· · ·']);
  assert.equal(d.querySelectorAll('.mark.on').length, 0);
  assert.equal(d.body.classList.contains('tuning'), true);
  page.close();
});

test('drag, coast and settle: each new station is reported once', async () => {
  const page = await tunerPage();
  const { tuner } = page;
  tuner.tuneTo(1, false);                          // 88.6

  // press: the overlay comes up with the station under the needle
  page.pointer('pointerdown', 200);
  assert.equal(tuner.dragging, true);
  assert.ok(page.document.getElementById('tuner').classList.contains('peek'));
  assert.deepEqual(page.peeked, [1]);

  // 24 px left per MHz: 88.6 → 92.3 is 88.8 px; the overlay follows past station 2
  page.clock.tick(16); page.pointer('pointermove', 150);
  assert.ok(Math.abs(tuner.freq - (88.6 + 50 / 24)) < 1e-9);
  page.clock.tick(16); page.pointer('pointermove', 110);
  page.clock.tick(16); page.pointer('pointermove', 110);  // hold still: no speed left
  assert.ok(tuner.vel === 0);
  assert.deepEqual(page.peeked, [1, 2]);
  page.pointer('pointerup', 110);
  assert.equal(tuner.dragging, false);
  assert.ok(page.runToRest());
  assert.equal(tuner.freq, 92.3);
  assert.deepEqual(page.tuned, [2]);
  assert.equal(page.text('tuner-station'), 'Rock');

  // the overlay hides 1.1 s after rest
  page.clock.tick(1000);
  assert.ok(page.document.getElementById('tuner').classList.contains('peek'));
  page.clock.tick(100);
  assert.equal(page.document.getElementById('tuner').classList.contains('peek'), false);
  assert.equal(tuner.peeking, false);

  // a small nudge that glides back onto the same station reports nothing
  page.pointer('pointerdown', 100);
  page.clock.tick(16); page.pointer('pointermove', 96);
  page.clock.tick(16); page.pointer('pointermove', 96);
  page.pointer('pointerup', 96);
  assert.ok(page.runToRest());
  assert.equal(tuner.freq, 92.3);
  assert.deepEqual(page.tuned, [2]);

  // moved fast, then held still before letting go: no coasting
  page.pointer('pointerdown', 300);
  page.clock.tick(16); page.pointer('pointermove', 270);   // +1.25 MHz in one frame
  assert.ok(tuner.vel > 1);
  page.clock.tick(400);
  page.pointer('pointerup', 270);
  assert.ok(page.runToRest());
  assert.equal(tuner.freq, 92.3);
  assert.deepEqual(page.tuned, [2]);

  // a fling coasts, decays and stops at the band's end
  page.pointer('pointerdown', 300);
  page.clock.tick(16); page.pointer('pointermove', 100);   // 200 px to the left in 16 ms
  page.pointer('pointerup', 100);
  assert.ok(tuner.vel > 1);
  assert.ok(page.runToRest());
  assert.equal(tuner.freq, 99.7);                          // the highest station
  assert.deepEqual(page.tuned, [2, 4]);
  page.close();
});

test('release between two stations glides to the nearer, halfway to the lower', async () => {
  const page = await tunerPage({ fm: [{ id: 'a', name: 'A', mhz: 96 }, { id: 'b', name: 'B', mhz: 97 }] });
  const { tuner } = page;
  for (const [dx, want] of [[-12 + 0, 'a'], [-14.4, 'b'], [-9.6, 'a']]) {
    tuner.tuneTo('a', false);
    tuner.tunedId = null;
    page.pointer('pointerdown', 200);
    page.clock.tick(16); page.pointer('pointermove', 200 + dx);   // 12 px = 0.5 MHz
    page.clock.tick(16); page.pointer('pointermove', 200 + dx);
    page.pointer('pointerup', 200 + dx);
    assert.ok(page.runToRest());
    assert.equal(tuner.tunedId, want, `dx ${dx}`);
  }
  page.close();
});

test('dragging into either end stops at min and max', async () => {
  const page = await tunerPage();
  const { tuner } = page;
  tuner.tuneTo(1, false);
  page.pointer('pointerdown', 0);
  page.clock.tick(16); page.pointer('pointermove', 2000);
  assert.equal(tuner.freq, 87.5);
  page.clock.tick(16); page.pointer('pointermove', -2000);
  assert.equal(tuner.freq, 108);
  assert.equal(page.text('tuner-freq'), '108,0');
  page.pointer('pointerup', -2000);
  assert.ok(page.runToRest());
  assert.equal(tuner.freq, 99.7);
  page.close();
});

test('band switch: remembered positions, lowest station first, hidden without the other band', async () => {
  const page = await tunerPage({ am: null });
  const { tuner, document: d } = page;
  const btn = d.querySelector('.tuner-readout > .band-toggle');
  assert.ok(btn);
  assert.equal(btn.getAttribute('aria-label'), 'FM / AM');
  assert.equal(btn.hidden, true, 'no AM channels yet');
  tuner.setChannels('am', AM);
  assert.equal(btn.hidden, false);
  assert.deepEqual([btn.querySelector('.band-on').textContent, btn.querySelector('.band-off').textContent], ['FM', 'AM']);
  assert.equal(d.body.dataset.band, 'fm');
  const described = () => d.getElementById(btn.getAttribute('aria-describedby')).textContent;
  assert.equal(described(), 'FM eingeschaltet', 'a screen reader hears which band is on');

  tuner.tuneTo(3, false);                               // FM on 96.0
  btn.click();
  assert.equal(tuner.band, 'am');
  assert.equal(tuner.freq, 630);                        // first time: the lowest station
  assert.deepEqual(page.tuned, ['am-a1']);
  assert.equal(d.getElementById('tuner').dataset.band, 'am');
  assert.equal(d.body.dataset.band, 'am');
  assert.equal(described(), 'AM eingeschaltet');
  assert.equal(btn.getAttribute('aria-label'), 'FM / AM');
  assert.equal(d.querySelector('.tuner-freq small').textContent, 'kHz');
  assert.equal(page.text('tuner-freq'), '630');
  assert.equal(d.querySelectorAll('#tuner-scale .tick').length, 54);
  assert.equal(btn.querySelector('.band-on').textContent, 'AM');

  tuner.tuneTo('am-a2', false);
  tuner.setBand('am');                                  // the current band: ignored
  tuner.setBand('lw');                                  // no such band: ignored
  assert.equal(tuner.band, 'am');
  tuner.setBand('fm');
  assert.equal(tuner.freq, 96);
  assert.deepEqual(page.tuned, ['am-a1', 3], 'the station landed on is always reported');
  assert.equal(d.querySelector('.tuner-freq small').textContent, 'MHz');
  tuner.setBand('am');
  assert.equal(tuner.freq, 900);
  assert.deepEqual(page.tuned, ['am-a1', 3, 'am-a2']);

  // with the FM list emptied the switch hides, but the data stays readable
  tuner.setChannels('fm', []);
  assert.equal(btn.hidden, true);
  page.close();
});

test('tuneTo into the other band switches it without reporting; animated jumps come to rest', async () => {
  const page = await tunerPage();
  const { tuner } = page;
  tuner.tuneTo(1, false);
  tuner.tuneTo('am-a2');
  assert.equal(tuner.band, 'am');
  assert.equal(tuner.running, true);
  assert.ok(page.runToRest());
  assert.equal(tuner.freq, 900);
  assert.equal(tuner.tunedId, 'am-a2');
  assert.equal(tuner.lastFreq.fm, 88.6);
  assert.equal(page.text('tuner-freq'), '900');
  assert.deepEqual(page.tuned, []);
  page.close();
});

test('stations beyond the band end are shown at the end and every motion there comes to rest', async () => {
  const fm = [
    { id: 8, name: 'Eight', mhz: 105.6 }, { id: 9, name: 'Nine', mhz: 107.9 },
    { id: 10, name: 'Ten', mhz: 110.2 }, { id: 11, name: 'Eleven', mhz: 112.5 },
  ];
  const page = await tunerPage({ fm });
  const { tuner, document: d } = page;
  assert.equal(d.querySelector('.mark[data-id="11"]').style.left, '100%');

  tuner.tuneTo(8, false);
  tuner.tuneTo(11);                                     // animated, to the end of the dial
  assert.ok(page.runToRest());
  assert.equal(tuner.freq, 108);
  assert.equal(tuner.tunedId, 11);
  assert.deepEqual(page.tuned, []);
  assert.deepEqual([page.text('tuner-freq'), page.text('tuner-station')], ['112,5', 'Eleven']);
  // one name stands at the end of the dial and lights up for whichever station there is tuned
  assert.deepEqual(plain([...d.querySelectorAll('.mark.stacked')].map((m) => m.dataset.id)), ['11']);
  assert.deepEqual(plain([...d.querySelectorAll('.mark.on')].map((m) => m.dataset.id)), ['10']);

  // flung against the end from the other side: lands on the first station there
  tuner.tuneTo(8, false);
  page.pointer('pointerdown', 400);
  page.clock.tick(16); page.pointer('pointermove', 0);
  page.pointer('pointerup', 0);
  assert.ok(page.runToRest());
  assert.equal(tuner.freq, 108);
  assert.deepEqual(page.tuned, [10]);
  assert.equal(page.text('tuner-freq'), '110,2');
  page.close();
});

test('fitMarks clamps names into the window and shrinks crowded rows', async () => {
  // A stand-in layout: the window is W px wide, the track is inset 16 px, a name is as wide as
  // its letters at 0.6 em each and is centred on its spot plus its shift.
  const W = 300;
  async function fitted(fm) {
    const page = await tunerPage({ fm, am: null });
    const w = page.window;
    const scale = w.document.getElementById('tuner-scale');
    const markRect = (m) => {
      const size = parseFloat(m.style.fontSize) || 12;
      const width = m.textContent.length * size * 0.6;
      const centre = 16 + (parseFloat(m.style.left) / 100) * (W - 32) + (parseFloat(m.style.getPropertyValue('--shift')) || 0);
      return { left: centre - width / 2, right: centre + width / 2, width, top: 0, bottom: 10, height: 10 };
    };
    w.HTMLElement.prototype.getBoundingClientRect = function rect() {
      if (this === scale) return { left: 0, right: W, width: W, top: 0, bottom: 84, height: 84 };
      if (this.classList.contains('mark')) return markRect(this);
      return { left: 0, right: 0, width: 0, top: 0, bottom: 0, height: 0 };
    };
    page.tuner.fitMarks();
    const marks = [...w.document.querySelectorAll('.mark')];
    return { page, marks, rect: markRect };
  }

  // far apart, at both ends: no shrinking; the end names are moved 6 px inside
  let { page, marks, rect } = await fitted([{ id: 1, name: 'Radio', mhz: 87.5 }, { id: 2, name: 'Pimbo', mhz: 108 }]);
  assert.deepEqual(marks.map((m) => m.style.fontSize), ['', '']);
  assert.ok(Math.abs(rect(marks[0]).left - 6) < 0.01);
  assert.ok(Math.abs(rect(marks[1]).right - (W - 6)) < 0.01);
  page.close();

  // two names of the same row close together: all names shrink in 0.5 px steps until they part
  ({ page, marks, rect } = await fitted([
    { id: 1, name: 'Softlumen', mhz: 96 }, { id: 2, name: 'Low', mhz: 96.5 }, { id: 3, name: 'Brit', mhz: 99.7 },
  ]));
  const sizes = marks.map((m) => m.style.fontSize);
  assert.equal(new Set(sizes).size, 1);
  const size = parseFloat(sizes[0]);
  assert.ok(size < 12 && size >= 8 && (size * 2) % 1 === 0, sizes[0]);
  assert.equal(marks[0].style.letterSpacing, '0.04em');
  assert.ok(rect(marks[2]).left >= rect(marks[0]).right + 8);
  page.close();

  // names that can never part stop at 8 px
  ({ page, marks } = await fitted([
    { id: 1, name: 'Alphabetical', mhz: 96 }, { id: 2, name: 'x', mhz: 96.1 }, { id: 3, name: 'Betamaxforever', mhz: 96.2 },
  ]));
  assert.deepEqual(marks.map((m) => m.style.fontSize), ['8px', '8px', '8px']);
  page.close();
});

test('without a wheel the tuner stays inert', async () => {
  const page = await makePage({ scripts: scripts(), fakeTimers: true });
  page.run('window.__t = new Tuner(() => { throw new Error("tuned"); }, () => {});');
  const tuner = page.window.__t;
  tuner.setChannels('fm', FM);
  tuner.tuneTo(2);
  tuner.setBand('am');
  page.clock.tick(2000);
  assert.equal(tuner.ribs.length, 0);
  assert.equal(tuner.tunedId, null);
  assert.equal(page.document.body.dataset.band, undefined);
  assert.equal(tuner.running, false);
  assert.deepEqual(plain(tuner.bandStations.fm.map((s) => s.id)), [1, 2, 3, 4]);
  page.close();
});

test('a tuner handed its root works in it alone; it offers its dial order and what it peeks at', async () => {
  // The page holds a second tuner markup outside the root handed in: it stays untouched.
  const html = TUNER_HTML.replace('<section id="tuner" class="tuner">', '<section id="other">')
    .replace('</body>', `<div id="root">${TUNER_HTML.match(/<section[\s\S]*<\/section>/)[0]}</div></body>`);
  const page = await makePage({ scripts: scripts(), html, fakeTimers: true });
  const w = page.window;
  const [outside, inside] = [...w.document.querySelectorAll('#tuner-wheel')];
  Object.defineProperty(inside, 'clientWidth', { value: 398, configurable: true });
  const peeked = [];
  const tuner = new w.Tuner(() => {}, (id) => peeked.push(id), w.document.querySelector('#root section'));
  tuner.setChannels('fm', FM);
  tuner.setChannels('am', AM);
  assert.equal(inside.querySelectorAll('.tuner-rib').length, 54);
  assert.equal(outside.querySelectorAll('.tuner-rib').length, 0);
  assert.deepEqual(plain(tuner.dialOrder('fm')), [1, 2, 3, 4], 'by frequency');
  assert.deepEqual(plain(tuner.dialOrder('am')), ['am-a1', 'am-a2']);
  assert.deepEqual(plain(tuner.dialOrder('xx')), []);
  assert.equal(tuner.isPeeking(1), false, 'no overlay yet');
  inside.dispatchEvent(new w.MouseEvent('pointerdown', { clientX: 100, bubbles: true, cancelable: true }));
  assert.deepEqual(peeked, [1]);
  assert.equal(tuner.isPeeking(1), true);
  assert.equal(tuner.isPeeking('1'), true, 'ids compare as text');
  assert.equal(tuner.isPeeking(2), false);
  page.close();
});
