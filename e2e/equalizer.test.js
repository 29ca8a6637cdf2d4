'use strict';
// The equalizer on a real stream: with the stream server's permission the sound runs through the
// filters (measured with analysers before and after them); without it the stream keeps playing
// unprocessed and the sheet says so; the setting survives a restart. Changes while the radio plays
// are not heard as a gap at a PulseAudio sink, and the system's controls go on saying "Playing".

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { launch, makeHome, removeHome, waitFor, sheetSettled, windowsOf, ARTIFACTS } = require('./lib/app');
const { startRig, writePrefs, readPrefs } = require('./lib/rig');
const { startPulse } = require('./lib/audible');

const STATION = 1;

async function bootAndPlay(rig, home, env = {}) {
  writePrefs(home, { vm_station: String(STATION), ...(readPrefs(home) || {}) });
  const app = await launch({ name: 'eq', home, env: { ...rig.env, ...env } });
  await waitFor(() => app.driver.exec(`return !!(hub && tuner && equalizer) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
    { timeout: 45000, what: 'boot' });
  await app.driver.click(await app.driver.find('#play-pause-btn'));
  await playing(app);
  return app;
}

// The stream's play position moves on.
async function playing(app) {
  const t0 = await waitFor(() => app.driver.exec('return radioPlayer.audio && !radioPlayer.audio.paused && radioPlayer.audio.currentTime'),
    { timeout: 30000, what: 'stream playing' });
  await waitFor(() => app.driver.exec(`return radioPlayer.audio.currentTime > ${t0 + 1}`), { timeout: 30000, what: 'stream advancing' });
}

async function choosePreset(app, name) {
  await app.driver.click(await app.driver.find('#eq-btn'));
  // Open, and done sliding up: the button stays put between two looks.
  let last = '';
  await waitFor(async () => {
    const now = await app.driver.exec(`const o = document.getElementById('eq-overlay');
      const b = document.querySelector('#eq-presets button[data-p="${name}"]');
      return !o.classList.contains('hidden') && b ? JSON.stringify(b.getBoundingClientRect()) : ''`);
    const stable = now && now === last;
    last = now;
    return stable;
  }, { interval: 250, what: 'eq sheet open' });
  await app.driver.click(await app.driver.find(`#eq-presets button[data-p="${name}"]`));
  await app.driver.click(await app.driver.find('#eq-close-btn'));
}

// Level at the tone's frequency before and after the filter chain, in dB, and the chain's
// theoretical gain there.
function measure(app, toneHz) {
  return app.driver.evalAsync(`
    const eq = equalizer, ctx = eq.ctx;
    const pre = ctx.createAnalyser(), post = ctx.createAnalyser();
    for (const a of [pre, post]) { a.fftSize = 8192; a.smoothingTimeConstant = 0.8; }
    eq.source.connect(pre);
    eq.filters[eq.filters.length - 1].connect(post);
    await new Promise((r) => setTimeout(r, 1500));
    const bin = Math.round(${toneHz} / (ctx.sampleRate / pre.fftSize));
    const level = (a) => { const d = new Float32Array(a.frequencyBinCount); a.getFloatFrequencyData(d); return Math.max(d[bin - 1], d[bin], d[bin + 1]); };
    const out = { pre: level(pre), post: level(post) };
    eq.source.disconnect(pre); eq.filters[eq.filters.length - 1].disconnect(post);
    let gain = 0;
    for (const f of eq.filters) {
      const mag = new Float32Array(1), ph = new Float32Array(1);
      f.getFrequencyResponse(new Float32Array([${toneHz}]), mag, ph);
      gain += 20 * Math.log10(mag[0]);
    }
    out.expected = gain;
    return out;`);
}

test('with CORS: "Bass" swaps the element once, keeps playing, and the filters shape the real sound', async () => {
  const rig = await startRig({ cors: true });
  const home = makeHome('eq-cors');
  let app;
  try {
    app = await bootAndPlay(rig, home);
    const mount = rig.mountOf(STATION);
    const toneHz = 330 + 110 * rig.azura.mounts().indexOf(mount);
    const before = rig.tls.requests.filter((r) => r.path && r.path.startsWith(mount)).length;
    const firstElement = await app.driver.exec('window.__e2eFirstAudio = radioPlayer.audio; return true');
    assert.ok(firstElement);

    await choosePreset(app, 'Bass');
    await waitFor(() => app.driver.exec('return radioPlayer.audio !== window.__e2eFirstAudio && radioPlayer.audio.crossOrigin === "anonymous" && equalizer.routedEl === radioPlayer.audio'),
      { what: 'routed element' });
    await playing(app);
    const streamRequests = rig.tls.requests.filter((r) => r.path && r.path.startsWith(mount)).length - before;
    // One restart of the stream for the swap (the readability probe of the server may add one more).
    assert.ok(streamRequests >= 1 && streamRequests <= 2, `stream requests after the swap: ${streamRequests}`);
    assert.equal(await app.driver.exec('return document.getElementById("eq-btn").classList.contains("active-eq")'), true);

    const m = await measure(app, toneHz);
    assert.ok(m.pre > -70, `the tone reaches the graph (${m.pre} dB)`);
    assert.ok(m.expected > 0.5, `the preset raises ${toneHz} Hz (${m.expected} dB)`);
    assert.ok(Math.abs((m.post - m.pre) - m.expected) < 0.75, `measured ${m.post - m.pre} dB, expected ${m.expected} dB`);

    const stored = JSON.parse(readPrefs(home).vm_eq);
    assert.equal(stored.preset, 'Bass');
    assert.deepEqual(stored.gains, [6, 4, 0, 0, 1]);

    // The setting survives a restart of the program.
    await app.stop();
    app = await launch({ name: 'eq', home, env: rig.env });
    await waitFor(() => app.driver.exec('return !!equalizer && equalizer.preset === "Bass" && document.getElementById("eq-btn").classList.contains("active-eq")'),
      { timeout: 45000, what: 'restored setting' });
  } finally {
    if (app) await app.stop();
    await rig.stop();
    removeHome(home.HOME);
  }
});

test('without CORS: the stream keeps playing, unprocessed', async () => {
  const rig = await startRig({ cors: false });
  const home = makeHome('eq-nocors');
  let app;
  try {
    app = await bootAndPlay(rig, home);
    await app.driver.exec('window.__e2eFirstAudio = radioPlayer.audio');
    await choosePreset(app, 'Bass');
    await waitFor(() => app.driver.exec('return equalizer.routedEl === null && !radioPlayer.nextAudio && radioPlayer.audio.crossOrigin !== "anonymous" && equalizer.blockedOrigin(radioPlayer.audio) !== null'),
      { timeout: 30000, what: 'fallback to the plain element' });
    // The refused changeover was given up: the element that played before plays on.
    assert.equal(await app.driver.exec('return radioPlayer.audio === window.__e2eFirstAudio'), true);
    await playing(app);
    // The choice is kept for when the stream allows it.
    assert.equal(JSON.parse(readPrefs(home).vm_eq).preset, 'Bass');
    // The sheet says why the equalizer is not heard.
    await app.driver.click(await app.driver.find('#eq-btn'));
    await waitFor(() => app.driver.exec(`const n = document.getElementById('eq-refused');
      return !document.getElementById('eq-overlay').classList.contains('hidden') && !n.hidden && n.getBoundingClientRect().height > 0 && n.textContent`),
    { what: 'the note in the sheet' });
    assert.equal(await app.driver.exec('return document.getElementById("eq-refused").textContent'),
      'Dieser Sender lässt keinen Equalizer zu: er läuft ohne Klangregelung.');
    await sheetSettled(app.driver, 'eq-overlay');
    await app.driver.screenshot(path.join(ARTIFACTS, 'eq-refused-note.png'));
    // In the smallest window the note stays inside the sheet, above the window's bottom edge.
    const [win] = windowsOf(app.proc.pid);
    execFileSync('xdotool', ['windowsize', win, '360', '640']);
    await waitFor(async () => (await app.driver.exec('return innerWidth + "x" + innerHeight')) === '360x640', { what: 'a window of 360×640' });
    await waitFor(() => app.driver.exec(`const n = document.getElementById('eq-refused').getBoundingClientRect();
      const s = document.querySelector('#eq-overlay .history-sheet').getBoundingClientRect();
      return n.bottom <= innerHeight && n.top >= s.top && n.right <= s.right`), { what: 'the note inside the sheet at 360×640' });
    await app.driver.screenshot(path.join(ARTIFACTS, 'eq-refused-note-360x640.png'));
  } finally {
    if (app) await app.stop();
    await rig.stop();
    removeHome(home.HOME);
  }
});

// Silence the listener may hear at a change of the equalizer (ms).
const SILENCE_BOUND_MS = 50;

// The longest stretch without the tone at the sink between `from` and `to` (ms).
function longestSilence(heard, from, to) {
  let longest = 0;
  let start = null;
  for (const h of heard) {
    if (h.at < from || h.at > to) continue;
    if (h.hz === 0) { if (start === null) start = h.at; } else if (start !== null) {
      longest = Math.max(longest, h.at - start);
      start = null;
    }
  }
  return start === null ? longest : Math.max(longest, to - start);
}

// The equalizer's change is done: no element waits, the routing matches the setting, the fade is over.
const changedOver = (app) => waitFor(() => app.driver.exec(`return !radioPlayer.nextAudio && !radioPlayer._fadeOut
  && (equalizer.isFlat() ? equalizer.routedEl === null : equalizer.routedEl === radioPlayer.audio) && radioPlayer.isAudible`),
{ timeout: 20000, what: 'the changeover' });

test('with CORS: preset changes and a slider drag while playing leave no gap, and MPRIS stays Playing', async () => {
  const rig = await startRig({ cors: true, tone: STATION });
  const pulse = await startPulse();
  const ear = pulse.listen();
  const home = makeHome('eq-gapless');
  const states = [];
  let app;
  let mpris;
  try {
    app = await bootAndPlay(rig, home, pulse.env);
    await ear.switchTo(440, { since: 0 });
    mpris = spawn('playerctl', ['--player=velmoran', 'status', '--follow'], { stdio: ['ignore', 'pipe', 'ignore'] });
    mpris.stdout.on('data', (b) => { for (const l of String(b).split('\n').filter(Boolean)) states.push({ at: Date.now(), state: l.trim() }); });
    await waitFor(() => states.length && states.at(-1).state === 'Playing', { what: 'MPRIS Playing' });
    const mount = rig.mountOf(STATION);

    await app.driver.click(await app.driver.find('#eq-btn'));
    let last = '';
    await waitFor(async () => {
      const now = await app.driver.exec('const o = document.getElementById("eq-overlay"); return o.classList.contains("hidden") ? "" : JSON.stringify(document.querySelector(".eq-track").getBoundingClientRect())');
      const stable = now && now === last;
      last = now;
      return stable;
    }, { interval: 250, what: 'eq sheet open' });

    const from = Date.now();
    for (const name of ['Bass', 'Normal', 'Rock', 'Normal']) {
      await app.driver.click(await app.driver.find(`#eq-presets button[data-p="${name}"]`));
      await changedOver(app);
    }
    // A drag of the 910 Hz band from 0 to +6 dB by the pointer, in many small moves.
    const track = await app.driver.find('.eq-track[data-i="2"]');
    const height = await app.driver.exec('return document.querySelector(".eq-track[data-i=\\"2\\"]").getBoundingClientRect().height');
    await app.driver.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': track }, x: 0, y: 0, duration: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', origin: 'pointer', x: 0, y: -Math.round(height / 4), duration: 400 },
      { type: 'pointerUp', button: 0 },
    ] }]);
    assert.equal(await app.driver.exec('return equalizer.gains[2]'), 6);
    await changedOver(app);
    const to = Date.now();
    await waitFor(() => ear.heard.length && ear.heard.at(-1).at > to + 1000, { what: 'a second heard after the last change' });
    await app.driver.screenshot(path.join(ARTIFACTS, 'eq-gapless-after-drag.png'));

    const silence = longestSilence(ear.heard, from, to + 1000);
    assert.ok(silence <= SILENCE_BOUND_MS, `longest silence at the sink: ${silence} ms`);
    const left = states.filter((st) => st.at >= from && st.state !== 'Playing');
    assert.deepEqual(left, [], 'MPRIS stays Playing');
    // The equalizer is in effect: the routed element plays through the filters.
    assert.equal(await app.driver.exec('return radioPlayer.audio.crossOrigin === "anonymous" && equalizer.routedEl === radioPlayer.audio && equalizer.fader.gain.value === 1'), true);
    const m = await measure(app, 440);
    assert.ok(m.pre > -70, `the tone reaches the graph (${m.pre} dB)`);
    assert.ok(m.expected > 0.5, `+6 dB at 910 Hz raises 440 Hz (${m.expected} dB)`);
    assert.ok(Math.abs((m.post - m.pre) - m.expected) < 0.75, `measured ${m.post - m.pre} dB, expected ${m.expected} dB`);
    // No connection is left behind: one stream open.
    await waitFor(() => rig.tls.openStreams(mount).length === 1, { what: 'one stream connection' });
  } finally {
    if (mpris) mpris.kill('SIGTERM');
    ear.stop();
    if (app) await app.stop();
    await pulse.stop();
    await rig.stop();
    removeHome(home.HOME);
  }
});
