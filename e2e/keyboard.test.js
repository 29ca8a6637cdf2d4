'use strict';
// The main page from the keyboard, in the real program with WebDriver key actions: Tab visits
// every control in the order they stand on screen, the focused wheel steps stations and reports
// each once, the equalizer bands move with the arrow keys, and the sheets are modal dialogs that
// keep Tab inside, close on Escape and give the focus back. Without server settings the page runs
// on its demo stations (FM: Radio 88.6, 80s 99.7, Softlumen 103.4, Pimbo 107.1).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, waitFor, sleep, windowsOf, ARTIFACTS } = require('./lib/app');

let app;

// WebDriver's codes of the keys used here.
const K = {
  Tab: '\uE004', Shift: '\uE008', Enter: '\uE007', Escape: '\uE00C', Space: '\uE00D',
  PageUp: '\uE00E', PageDown: '\uE00F', End: '\uE010', Home: '\uE011',
  Left: '\uE012', Up: '\uE013', Right: '\uE014', Down: '\uE015',
};

// Presses and releases each key in turn; [K.Shift, K.Tab] in an inner list is a chord.
const keys = (...list) => app.driver.actions([{ type: 'key', id: 'keyboard', actions: list.flatMap((k) => {
  const chord = Array.isArray(k) ? k : [k];
  return [...chord.map((value) => ({ type: 'keyDown', value })), ...chord.slice().reverse().map((value) => ({ type: 'keyUp', value }))];
}) }]);

// What has the focus: an id, else the first class, else the tag.
const focused = () => app.driver.exec(`const a = document.activeElement;
  return !a || a === document.body ? 'body' : (a.id || (a.classList[0] ? '.' + a.classList[0] : a.tagName.toLowerCase()))`);

const shot = async (name) => {
  await app.driver.evalAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  return app.driver.screenshot(path.join(ARTIFACTS, `${name}.png`));
};

const tunerState = () => app.driver.exec(`const w = document.getElementById('tuner-wheel'); return {
  freq: tuner.freq, tunedId: tuner.tunedId, running: tuner.running, peeking: tuner.peeking,
  hubTuned: hub.tuned && hub.tuned.id,
  label: document.getElementById('tuner-station').textContent,
  now: w.getAttribute('aria-valuenow'), text: w.getAttribute('aria-valuetext'),
  tunes: window.__tunes ? window.__tunes.slice() : null }`);
const atRest = () => waitFor(async () => {
  const s = await tunerState();
  return !s.running && !s.peeking && s;
}, { what: 'the tuner at rest' });
const countTunes = () => app.driver.exec(`
  window.__tunes = [];
  if (!tuner.__realOnTune) tuner.__realOnTune = tuner.onTune;
  tuner.onTune = (id) => { window.__tunes.push(id); tuner.__realOnTune(id); };`);

// Tab from wherever the focus is until `id` has it (at most `max` presses).
async function tabTo(id, max = 20) {
  for (let i = 0; i < max; i++) {
    if (await focused() === id) return;
    await keys(K.Tab);
  }
  throw new Error(`Tab never reached ${id}`);
}

before(async () => {
  app = await launch({ name: 'keyboard' });
  await waitFor(() => app.driver.exec(`return typeof tuner === 'object' && tuner !== null && hub && hub.tuned
    && equalizer !== null && document.getElementById('splash-screen').style.display === 'none'`),
  { timeout: 30000, what: 'the page started' });
  await atRest();
});

after(async () => {
  if (app) await app.stop();
});

test('Tab visits every control in the order they stand on screen, and back round', async () => {
  await app.driver.exec('document.activeElement && document.activeElement.blur()');
  // The controls a listener can use now: the like button is disabled while the music server is out
  // of reach, the band info button hidden while no artist is known.
  const usable = await app.driver.exec(`return ['info-btn', '.art-container', 'band-info-btn', 'like-btn', 'history-toggle-btn', 'eq-btn',
    'play-pause-btn', '.band-toggle', 'tuner-wheel'].filter((s) => {
      const el = s.startsWith('.') ? document.querySelector(s) : document.getElementById(s);
      return !el.disabled && getComputedStyle(el).display !== 'none'; })`);
  assert.ok(usable.length >= 7, usable.join(' '));
  const order = [];
  for (let i = 0; i <= usable.length; i++) {
    await keys(K.Tab);
    order.push(await focused());
  }
  assert.deepEqual(order, [...usable, usable[0]]);
  order.pop();

  // Reading order on screen: each control stands below the one before, or beside it to the right.
  const boxes = await app.driver.exec(`return arguments[0].map((s) => {
    const el = s.startsWith('.') ? document.querySelector(s) : document.getElementById(s);
    const r = el.getBoundingClientRect(); return { s, top: r.top, bottom: r.bottom, left: r.left }; })`, order);
  for (let i = 1; i < boxes.length; i++) {
    const [a, b] = [boxes[i - 1], boxes[i]];
    const sameRow = b.top < a.bottom && a.top < b.bottom;
    assert.ok(sameRow ? b.left > a.left : b.top >= a.top, `${b.s} comes after ${a.s} on screen`);
  }

  // The ring of keyboard focus on the focused wheel, in the dial's light red.
  await tabTo('tuner-wheel');
  const ring = await app.driver.exec(`const c = getComputedStyle(document.getElementById('tuner-wheel'));
    return [c.outlineStyle, c.outlineWidth, c.outlineColor]`);
  assert.deepEqual(ring, ['solid', '2px', 'rgba(255, 107, 107, 0.9)']);
  await shot('keyboard-wheel-focus');
});

test('the focused wheel steps stations with the arrow, Page, Home and End keys, reporting each station once', async () => {
  await tabTo('tuner-wheel');
  let s = await atRest();
  assert.equal(s.freq, 88.6);
  assert.deepEqual([s.now, s.text], ['88.6', 'Radio, 88,6 MHz']);

  // [keys, where the needle rests, station label, value text, reports]
  const cases = [
    [[K.Right], 99.7, '80s', '80s, 99,7 MHz', [4]],
    [[K.Right, K.Right], 107.1, 'Pimbo', 'Pimbo, 107,1 MHz', [6]],  // pressed quickly: Softlumen passed, not tuned
    [[K.Right], 107.1, 'Pimbo', 'Pimbo, 107,1 MHz', []],            // the top of the band
    [[K.Home], 88.6, 'Radio', 'Radio, 88,6 MHz', [2]],
    [[K.End], 107.1, 'Pimbo', 'Pimbo, 107,1 MHz', [6]],
    [[K.PageDown], 88.6, 'Radio', 'Radio, 88,6 MHz', [2]],          // three stations down
    [[K.Up], 99.7, '80s', '80s, 99,7 MHz', [4]],
    [[K.PageUp], 107.1, 'Pimbo', 'Pimbo, 107,1 MHz', [6]],
    [[K.Down, K.Left], 99.7, '80s', '80s, 99,7 MHz', [4]],
  ];
  for (const [list, freq, label, text, reports] of cases) {
    await countTunes();
    await keys(...list);
    await atRest();
    await sleep(200);
    s = await tunerState();
    const what = `after ${list.length} key(s) towards ${label}`;
    assert.equal(s.freq, freq, what);
    assert.equal(s.label, label, what);
    assert.equal(s.text, text, what);
    assert.equal(s.now, String(freq), what);
    assert.deepEqual(s.tunes, reports, what);
    assert.equal(s.hubTuned, s.tunedId, what);
  }
  assert.equal(await focused(), 'tuner-wheel', 'the focus stays on the wheel');
});

test('the equalizer sheet from the keyboard: focus in, bands move with the arrows, Tab stays inside, Escape closes and gives the focus back', async () => {
  await tabTo('eq-btn');
  await keys(K.Enter);
  await waitFor(() => app.driver.exec(`return !document.getElementById('eq-overlay').classList.contains('hidden')`), { what: 'the sheet open' });
  assert.equal(await focused(), '.history-sheet', 'the sheet takes the focus');
  assert.deepEqual(await app.driver.exec(`return ['.app-header', 'main', '#tuner'].map((s) => document.querySelector(s).inert)`),
    [true, true, true], 'the page behind the sheet is inert');

  // The close button, six presets, then the first band.
  const order = [];
  for (let i = 0; i < 8; i++) { await keys(K.Tab); order.push(await focused()); }
  assert.deepEqual(order, ['eq-close-btn', ...Array(6).fill('.eq-preset'), '.eq-track']);
  const track = () => app.driver.exec(`const t = document.activeElement; return { i: t.dataset.i, role: t.getAttribute('role'),
    label: t.getAttribute('aria-label'), now: t.getAttribute('aria-valuenow'), text: t.getAttribute('aria-valuetext'),
    gains: equalizer.gains.slice(), knob: getComputedStyle(t.querySelector('.eq-knob')).boxShadow }`);
  let t = await track();
  assert.deepEqual([t.i, t.role, t.label, t.now], ['0', 'slider', '60 Hz', '0']);
  await keys(K.Up, K.Up, K.Up);
  t = await track();
  assert.deepEqual(t.gains, [3, 0, 0, 0, 0]);
  assert.deepEqual([t.now, t.text], ['3', '+3 dB']);
  assert.match(t.knob, /rgba\(255, 107, 107/, 'the focused band shows its ring on the knob');
  await keys(K.Tab, K.PageDown, K.Down);
  t = await track();
  assert.deepEqual([t.i, t.label, t.text], ['1', '230 Hz', '-7 dB']);
  assert.deepEqual(t.gains, [3, -7, 0, 0, 0]);
  assert.deepEqual(JSON.parse(await app.driver.exec(`return Settings.get('vm_eq')`)).gains, [3, -7, 0, 0, 0], 'stored like a drag');
  await shot('keyboard-equalizer');

  // From the last band Tab wraps to the close button, Shift+Tab back to the last band.
  await keys(K.Tab, K.Tab, K.Tab);
  assert.equal((await track()).i, '4');
  await keys(K.Tab);
  assert.equal(await focused(), 'eq-close-btn');
  await keys([K.Shift, K.Tab]);
  assert.equal((await track()).i, '4');

  // The presets are buttons that say which one is on.
  await keys(K.Tab);
  await keys(K.Tab);
  assert.equal(await focused(), '.eq-preset');
  await keys(K.Space);
  assert.deepEqual(await app.driver.exec(`return [equalizer.preset, document.querySelector('.eq-preset[data-p="Normal"]').getAttribute('aria-pressed')]`),
    ['Normal', 'true']);

  await keys(K.Escape);
  assert.equal(await app.driver.exec(`return document.getElementById('eq-overlay').classList.contains('hidden')`), true);
  assert.equal(await app.driver.exec(`return document.getElementById('eq-btn').classList.contains('on')`), false);
  assert.equal(await focused(), 'eq-btn', 'the focus is back on the button that opened the sheet');
  assert.deepEqual(await app.driver.exec(`return ['.app-header', 'main', '#tuner'].map((s) => document.querySelector(s).inert)`),
    [false, false, false]);
});

test('the info and playlist sheets: Enter opens, Tab runs round the links, Escape closes back to the opener', async () => {
  await tabTo('info-btn');
  await keys(K.Enter);
  await waitFor(() => app.driver.exec(`return !document.getElementById('info-sheet-overlay').classList.contains('hidden')`), { what: 'the info sheet' });
  assert.equal(await focused(), '.history-sheet');
  const order = [];
  for (let i = 0; i < 13; i++) { await keys(K.Tab); order.push(await app.driver.exec('return document.activeElement.id || document.activeElement.textContent')); }
  assert.deepEqual(order, ['info-close-btn', 'Aus', '15 Min.', '30 Min.', '60 Min.', '90 Min.', 'Nach diesem Song', 'notify-toggle',
    'alarm-open-btn', 'Datenschutz', 'Impressum', 'Support & Kontakt', 'info-close-btn']);
  await keys(K.Tab);
  await shot('keyboard-info-link');
  await keys(K.Escape);
  assert.equal(await app.driver.exec(`return document.getElementById('info-sheet-overlay').classList.contains('hidden')`), true);
  assert.equal(await focused(), 'info-btn');

  await tabTo('history-toggle-btn');
  await keys(K.Space);
  await waitFor(() => app.driver.exec(`return !document.getElementById('history-overlay').classList.contains('hidden')`), { what: 'the playlist' });
  assert.equal(await focused(), '.history-sheet');
  await keys(K.Tab, K.Tab);
  assert.equal(await focused(), 'history-close-btn', 'the close button is the only control: Tab stays on it');
  await keys(K.Enter);
  assert.equal(await app.driver.exec(`return document.getElementById('history-overlay').classList.contains('hidden')`), true);
  assert.equal(await focused(), 'history-toggle-btn');
});

test('key presses from the X server reach the page through the window: the window gives the page the focus', async () => {
  // WebDriver's key actions enter the web view directly; these go the way a listener's keys go.
  const [win] = windowsOf(app.proc.pid);
  const xkey = async (...names) => {
    for (const n of names) {
      execFileSync('xdotool', ['key', '--window', win, n]);
      await sleep(150);
    }
  };
  await app.driver.exec('document.activeElement && document.activeElement.blur()');
  assert.equal(await app.driver.exec('return document.hasFocus()'), true, 'the page has the keyboard focus of the window');
  await xkey('Tab');
  assert.equal(await focused(), 'info-btn');
  await xkey('shift+Tab');
  assert.equal(await focused(), 'tuner-wheel', 'Shift+Tab goes round to the wheel');
  await countTunes();
  const from = (await atRest()).freq;
  await xkey(from < 100 ? 'Right' : 'Left');
  const s = await atRest();
  assert.notEqual(s.freq, from);
  assert.equal((await tunerState()).tunes.length, 1, 'one station reported');

  await app.driver.exec(`document.getElementById('eq-btn').focus()`);
  await xkey('Return');
  await waitFor(() => app.driver.exec(`return !document.getElementById('eq-overlay').classList.contains('hidden')`), { what: 'the sheet open' });
  await xkey('Escape');
  await waitFor(() => app.driver.exec(`return document.getElementById('eq-overlay').classList.contains('hidden')`), { what: 'the sheet closed' });
  assert.equal(await focused(), 'eq-btn');

  // A hand on the wheel gives it the focus (without a ring), so the keys carry on from there.
  await app.driver.click(await app.driver.find('#tuner-wheel'));
  await atRest();
  assert.equal(await focused(), 'tuner-wheel');
  assert.equal(await app.driver.exec(`return document.getElementById('tuner-wheel').matches(':focus-visible')`), false);
  await countTunes();
  const at = (await atRest()).freq;
  await xkey(at < 100 ? 'Right' : 'Left');
  assert.notEqual((await atRest()).freq, at);
  assert.equal((await tunerState()).tunes.length, 1);
});
