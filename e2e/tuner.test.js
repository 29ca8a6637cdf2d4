'use strict';
// The tuner dial in the real program: dragging the wheel with a mouse moves the needle, a
// release settles on the nearest station and reports it once, the peek overlay follows the
// needle while the wheel is held, the band switch and the hidden debug console. Without server
// settings the page runs on its demo stations (FM: Radio 88.6, 80s 99.7, Softlumen 103.4,
// Pimbo 107.1; AM: the four programmes from 630 kHz on).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { launch, waitFor, sleep, ARTIFACTS } = require('./lib/app');

let app;

// A screenshot once the page has painted two more frames (the last step of a fade included).
const shot = async (name) => {
  await app.driver.evalAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  return app.driver.screenshot(path.join(ARTIFACTS, `${name}.png`));
};

// The tuner's state as the page sees it.
const state = () => app.driver.exec(`return {
  freq: tuner.freq, band: tuner.band, tunedId: tuner.tunedId, running: tuner.running,
  dragging: tuner.dragging, peeking: tuner.peeking, peekId: tuner.peekId,
  readout: document.getElementById('tuner-freq').textContent,
  unit: document.querySelector('.tuner-freq small').textContent,
  label: document.getElementById('tuner-station').textContent,
  peekClass: document.getElementById('tuner').classList.contains('peek'),
  peekStation: document.getElementById('peek-station').textContent,
  peekOpacity: getComputedStyle(document.getElementById('tuner-peek')).opacity,
  tuning: document.body.classList.contains('tuning'),
  coverOpacity: getComputedStyle(document.querySelector('.art-container')).opacity,
  cursor: getComputedStyle(document.getElementById('tuner-wheel')).cursor,
  hubTuned: hub.tuned && hub.tuned.id,
  station: Settings.get('vm_station'),
  tunes: window.__tunes ? window.__tunes.slice() : null,
}`);

// Waits until the wheel is let go, the needle rests and the overlay has faded out.
const atRest = () => waitFor(async () => {
  const s = await state();
  return !s.dragging && !s.running && !s.peeking && s.peekOpacity === '0' && s;
}, { what: 'the tuner at rest' });

// Records every report of the tuner from now on, while still passing it on.
const countTunes = () => app.driver.exec(`
  window.__tunes = [];
  if (!tuner.__realOnTune) tuner.__realOnTune = tuner.onTune;
  tuner.onTune = (id) => { window.__tunes.push(id); tuner.__realOnTune(id); };`);

// Pointer actions on the wheel: press near its right end (so that long drags to the left stay
// inside the window), move by dx, hold still and let go (a wheel held still is let go without
// speed, so the needle glides from where it was let go).
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';  // the W3C key of an element reference
const mouse = (list) => app.driver.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: list }]);
async function press() {
  const wheel = await app.driver.find('#tuner-wheel');
  await mouse([
    { type: 'pointerMove', origin: { [ELEMENT]: wheel }, x: 180, y: 0, duration: 0 },
    { type: 'pointerDown', button: 0 },
  ]);
}
const move = (dx) => mouse([{ type: 'pointerMove', origin: 'pointer', x: dx, y: 0, duration: Math.min(600, Math.abs(dx) * 4) }]);
const release = (holdMs = 300) => mouse([{ type: 'pause', duration: holdMs }, { type: 'pointerUp', button: 0 }]);

before(async () => {
  app = await launch({ name: 'tuner' });
  await waitFor(() => app.driver.exec(`return typeof tuner === 'object' && tuner !== null && hub && hub.tuned
    && document.getElementById('splash-screen').style.display === 'none'
    && document.getElementById('debug-console') !== null`), { timeout: 30000, what: 'the page started' });
  await atRest();
});

after(async () => {
  if (app) await app.stop();
});

test('at rest the dial stands on the tuned station', async () => {
  const s = await state();
  assert.equal(s.band, 'fm');
  assert.equal(s.freq, 88.6);
  assert.equal(s.readout, '88,6');
  assert.equal(s.unit, 'MHz');
  assert.equal(s.label, 'Radio');
  assert.equal(s.tuning, false);
  await shot('tuner-rest');
});

test('a drag of 24 px moves the needle 1.0 MHz; the overlay follows the station under the needle', async () => {
  await countTunes();
  await press();
  try {
    let s = await state();
    assert.equal(s.dragging, true);
    assert.equal(s.peekClass, true, 'the overlay is up as soon as the wheel is pressed');
    assert.equal(s.peekStation, 'Radio');
    assert.equal(s.cursor, 'grabbing');

    await move(-24);
    s = await state();
    assert.ok(Math.abs(s.freq - 89.6) < 1e-9, `24 px left: ${s.freq}`);
    assert.equal(s.readout, '89,6');
    assert.equal(s.label, '· · ·');
    assert.equal(s.tuning, true);

    await move(24);
    s = await state();
    assert.ok(Math.abs(s.freq - 88.6) < 1e-9, `24 px right: ${s.freq}`);
    assert.equal(s.readout, '88,6');
    assert.equal(s.label, 'Radio');

    // On to 97.6 MHz: the 80s station (99.7) is now the one closest to the needle.
    await move(-216);
    s = await state();
    assert.ok(Math.abs(s.freq - 97.6) < 1e-9, `216 px left: ${s.freq}`);
    assert.equal(s.peekStation, '80s');
    assert.equal(s.peekId, 4);
    await waitFor(async () => (await state()).peekOpacity === '1', { what: 'the overlay faded in' });
    await waitFor(async () => (await state()).coverOpacity === '0.45', { what: 'the cover dimmed' });
    await shot('tuner-dragging');

    // Back onto the tuned station before letting go.
    await move(216);
  } finally {
    await release();
  }
  const s = await atRest();
  assert.equal(s.freq, 88.6);
  assert.equal(s.peekClass, false, 'the overlay is gone once the dial rests');
  assert.deepEqual(s.tunes, [], 'coming back to the tuned station reports nothing');
});

test('let go between two stations, the needle settles on the nearer one and reports it once', async () => {
  // [pixels to the left, where the needle is let go, the station it settles on, the reports]
  const cases = [
    [240, 98.6, { id: 4, freq: 99.7, readout: '99,7', label: '80s' }, [4]],       // 80s is 1.1 away, Radio 10.0
    [36, 101.2, { id: 4, freq: 99.7, readout: '99,7', label: '80s' }, []],        // back to 80s (1.5 vs 2.2): already tuned
    [48, 101.7, { id: 5, freq: 103.4, readout: '103,4', label: 'Softlumen' }, [5]], // on to Softlumen (1.7 vs 2.0)
  ];
  for (const [px, letGo, want, reports] of cases) {
    await countTunes();
    await press();
    try {
      await move(-px);
      const s = await state();
      assert.ok(Math.abs(s.freq - letGo) < 1e-9, `let go at ${s.freq}, expected ${letGo}`);
    } finally {
      await release();
    }
    const s = await atRest();
    assert.ok(Math.abs(s.freq - want.freq) < 1e-9, `rests at ${s.freq}`);
    assert.equal(s.readout, want.readout);
    assert.equal(s.label, want.label);
    assert.equal(s.tunedId, want.id);
    assert.equal(s.hubTuned, want.id);
    assert.equal(s.station, null, 'a demo station is never stored');
    await sleep(300);
    assert.deepEqual((await state()).tunes, reports);
  }
  const stored = await app.driver.evalAsync(`return window.__VELMORAN__.core.invoke('prefs_get', { key: 'vm_station' });`);
  assert.equal(stored, null, 'nor is it written to the preferences file');
});

test('the band switch lands on the lowest AM station first, and back on FM where the needle was', async () => {
  await countTunes();
  const toggle = await app.driver.find('#tuner .tuner-readout .band-toggle');
  assert.equal(await app.driver.exec(`return document.querySelector('.band-toggle').textContent`), 'FMAM');
  await app.driver.click(toggle);
  let s = await atRest();
  assert.equal(s.band, 'am');
  assert.equal(s.freq, 630);
  assert.equal(s.readout, '630');
  assert.equal(s.unit, 'kHz');
  assert.equal(s.label, 'Teil 1');
  assert.equal(s.hubTuned, 'am-a1');
  assert.deepEqual(s.tunes, ['am-a1'], 'the station it lands on is reported once');
  assert.equal(await app.driver.exec(`return document.querySelector('.band-toggle').textContent + '|' + document.getElementById('tuner').dataset.band`), 'AMFM|am');

  // On AM, 24 px are 40 kHz; the readout shows the needle on the 9 kHz raster.
  await press();
  try {
    await move(-24);
    s = await state();
    assert.equal(s.freq, 670);
    assert.equal(s.readout, '666');
  } finally {
    await release();
  }
  s = await atRest();
  assert.equal(s.freq, 630);

  await app.driver.click(toggle);
  s = await atRest();
  assert.equal(s.band, 'fm');
  assert.equal(s.freq, 103.4);
  assert.equal(s.readout, '103,4');
  assert.equal(s.unit, 'MHz');
  assert.deepEqual(s.tunes, ['am-a1', 5]);
  assert.equal(s.hubTuned, 5);
});

test('dragged into the end of the band the needle stops at 108 MHz and settles on Pimbo, whose logo wanders behind the screen', async () => {
  await countTunes();
  await press();
  try {
    await move(-390);  // 16 MHz and more to the left of Softlumen
    const s = await state();
    assert.equal(s.freq, 108);
    assert.equal(s.readout, '108,0');
  } finally {
    await release();
  }
  const s = await atRest();
  assert.equal(s.freq, 107.1);
  assert.equal(s.label, 'Pimbo');
  assert.deepEqual(s.tunes, [6]);
  const bg = await app.driver.exec(`const c = getComputedStyle(document.querySelector('.bg-art'), '::before');
    return { station: document.body.dataset.station, image: c.backgroundImage, filter: c.filter,
      path: backgroundWander.pathName, period: WANDER_PATHS[backgroundWander.pathName].period,
      running: backgroundWander.running, width: parseFloat(c.width) / innerWidth }`);
  assert.equal(bg.station, 'velmoran_pimbo');
  // The logo in pure white, baked into the picture, wandering on its own 18 s path.
  assert.match(bg.image, /assets\/pimbo_logo_white\.svg/);
  assert.equal(bg.filter, 'none');
  assert.deepEqual([bg.path, bg.period, bg.running], ['velmoran_pimbo', 18000, true]);
  assert.ok(Math.abs(bg.width - 0.78) < 0.005, `logo width ${bg.width} of the window`);
  await shot('pimbo');
});

test('five clicks on the version line, each within 1.5 s of the last, open the debug console', async () => {
  const hidden = () => app.driver.exec(`return document.getElementById('debug-console').classList.contains('hidden')`);
  const version = await app.driver.find('#version-text');
  const info = await app.driver.find('#info-btn');
  // Mouse clicks on elements, with pauses (ms) between them, in one sequence of the driver.
  const clicks = (...steps) => mouse(steps.flatMap((s) => (typeof s === 'number' ? [{ type: 'pause', duration: s }] : [
    { type: 'pointerMove', origin: { [ELEMENT]: s }, x: 0, y: 0, duration: 0 },
    { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
  ])));
  assert.equal(await hidden(), true);
  // A pause longer than 1.5 s after the fourth click starts the count again.
  await clicks(version, version, version, version, 1800, version);
  assert.equal(await hidden(), true, 'the count started again after the pause');
  // The info button sits inside the version line: its click is the fifth.
  await clicks(version, version, version, info);
  assert.equal(await hidden(), false, 'the console is open');
  const logs = await app.driver.exec(`return document.getElementById('debug-logs').textContent`);
  assert.match(logs, /\[App\] On air: /, 'it shows the page\'s log');
  await shot('debug-console');

  await app.driver.click(await app.driver.find('#debug-close-btn'));
  assert.equal(await hidden(), true);
  await app.driver.click(await app.driver.find('#info-close-btn'));
});
