'use strict';
// The equalizer on a real stream: with the stream server's permission the sound runs through the
// filters (measured with analysers before and after them); without it the stream keeps playing
// unprocessed; the setting survives a restart.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launch, makeHome, removeHome, waitFor } = require('./lib/app');
const { startRig, writePrefs, readPrefs } = require('./lib/rig');

const STATION = 1;

async function bootAndPlay(rig, home) {
  writePrefs(home, { vm_station: String(STATION), ...(readPrefs(home) || {}) });
  const app = await launch({ name: 'eq', home, env: rig.env });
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
    await choosePreset(app, 'Bass');
    await waitFor(() => app.driver.exec('return equalizer.routedEl === null && radioPlayer.audio.crossOrigin !== "anonymous"'),
      { timeout: 30000, what: 'fallback to the plain element' });
    await playing(app);
    // The choice is kept for when the stream allows it.
    assert.equal(JSON.parse(readPrefs(home).vm_eq).preset, 'Bass');
  } finally {
    if (app) await app.stop();
    await rig.stop();
    removeHome(home.HOME);
  }
});
