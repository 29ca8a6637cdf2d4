'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page.js');

const HTML = `<!doctype html><html lang="de"><body>
  <button id="eq-btn"></button>
  <div id="eq-overlay" class="hidden"><div id="eq-presets"></div><div id="eq-bands"></div></div>
</body></html>`;

const plain = (v) => JSON.parse(JSON.stringify(v));

// jsdom has no Web Audio: a recording stand-in for the few nodes the equalizer builds.
function installAudio(window, log) {
  const param = () => ({ value: 0, targets: [], setTargetAtTime(v, t, tc) { this.targets.push([v, t, tc]); } });
  const node = (kind) => ({ kind, out: [], connect(n) { this.out.push(n); return n; }, disconnect() { this.out = []; } });
  window.AudioContext = class {
    constructor() { log.contexts++; this.state = 'suspended'; this.currentTime = 7.5; this.destination = node('destination'); }
    resume() { log.resumes++; this.state = 'running'; return Promise.resolve(); }
    createMediaElementSource(el) { log.sources.push(el); return Object.assign(node('source'), { el }); }
    createBiquadFilter() { return Object.assign(node('biquad'), { type: 'lowpass', frequency: param(), Q: param(), gain: param() }); }
    createGain() { return Object.assign(node('gain'), { gain: param() }); }
  };
}

// The radio player as the equalizer sees it: its element and the element swap.
function fakePlayer(window) {
  const player = {
    audio: window.document.createElement('audio'),
    swaps: [],
    replaceAudio(crossOrigin) {
      const el = window.document.createElement('audio');
      if (crossOrigin) el.crossOrigin = 'anonymous';
      if (this.audio.getAttribute('src')) el.setAttribute('src', this.audio.getAttribute('src'));
      this.swaps.push(crossOrigin);
      this.audio = el;
      return el;
    },
  };
  return player;
}

async function eqPage({ stored, audio = true, fetch } = {}) {
  const log = { contexts: 0, resumes: 0, sources: [] };
  const prefs = stored === undefined ? {} : { vm_eq: stored };
  const page = await makePage({
    html: HTML,
    prefs,
    scripts: ['js/Settings.js', 'js/Equalizer.js'],
    beforeScripts(window) {
      if (audio) installAudio(window, log);
      if (fetch) window.fetch = fetch;
    },
  });
  await page.get('Settings').load();
  const player = fakePlayer(page.window);
  const Equalizer = page.get('Equalizer');
  const eq = new Equalizer(player, {
    settings: page.get('Settings'),
    findStation: (id) => (page.findStation ? page.findStation(id) : null),
  });
  const doc = page.document;
  const sheet = () => ({
    on: [...doc.querySelectorAll('.eq-preset.on')].map((b) => b.dataset.p),
    labels: [...doc.querySelectorAll('.eq-db')].map((d) => d.textContent),
    active: doc.getElementById('eq-btn').classList.contains('active-eq'),
  });
  const stored_ = () => JSON.parse(page.prefs.get('vm_eq'));
  return { page, log, player, eq, sheet, stored: stored_, doc };
}

test('stored setting: used only when it is an object with five numeric gains', async () => {
  const cases = [
    [undefined, [0, 0, 0, 0, 0], 'Normal', false],
    ['{not json', [0, 0, 0, 0, 0], 'Normal', false],
    ['{"gains":[4,2,-1,2],"preset":"Rock"}', [0, 0, 0, 0, 0], 'Normal', false],
    ['[4,2,-1,2,4]', [0, 0, 0, 0, 0], 'Normal', false],
    ['{"gains":[4,"x",-1,2,4],"preset":"Rock"}', [0, 0, 0, 0, 0], 'Normal', false],
    ['null', [0, 0, 0, 0, 0], 'Normal', false],
    ['{"gains":[4,2,-1,2,4],"preset":"Rock"}', [4, 2, -1, 2, 4], 'Rock', true],
    ['{"gains":[1,1,1,1,1]}', [1, 1, 1, 1, 1], null, true],
    ['{"gains":[1,1,1,1,1],"preset":""}', [1, 1, 1, 1, 1], null, true],
    ['{"gains":[0,0,0,0,0],"preset":"Normal"}', [0, 0, 0, 0, 0], 'Normal', false],
    ['{"gains":[30,-2.5,0,0,0],"preset":null}', [12, -2, 0, 0, 0], null, true],
  ];
  for (const [stored, gains, preset, pending] of cases) {
    const h = await eqPage({ stored });
    assert.deepEqual(plain(h.eq.gains), gains, String(stored));
    assert.equal(h.eq.preset, preset, String(stored));
    assert.equal(h.eq.pending, pending, String(stored));
    assert.deepEqual(h.sheet().on, preset ? [preset] : [], String(stored));
    assert.equal(h.sheet().active, pending, String(stored));
    assert.equal(h.player.swaps.length, 0, 'nothing is routed before a user gesture');
    assert.equal(h.log.contexts, 0);
    h.page.close();
  }
});

test('a stored non-flat setting waits for the first press of play, which routes once', async () => {
  const h = await eqPage({ stored: '{"gains":[4,2,-1,2,4],"preset":"Rock"}' });
  assert.equal(h.eq.pending, true);
  // what the radio channel's play does
  h.eq.pending = false;
  h.eq.activate();
  assert.deepEqual(plain(h.player.swaps), [true]);
  assert.equal(h.eq.routedEl, h.player.audio);
  assert.equal(h.player.audio.crossOrigin, 'anonymous');
  assert.equal(h.log.resumes, 1);
  const f = h.eq.filters;
  assert.deepEqual(plain(f.map((x) => [x.type, x.frequency.value, x.Q.value])), [
    ['lowshelf', 60, 1], ['peaking', 230, 1], ['peaking', 910, 1], ['peaking', 3600, 1], ['highshelf', 14000, 1],
  ]);
  // source -> 60 -> 230 -> 910 -> 3.6k -> 14k -> output
  const src = h.log.sources;
  assert.equal(src.length, 1);
  assert.equal(src[0], h.player.audio);
  const ctx = h.eq.ctx;
  let n = f[0];
  for (let i = 1; i < 5; i++) { assert.equal(n.out[0], f[i]); n = f[i]; }
  assert.equal(f[4].out[0], h.eq.fader);
  assert.equal(h.eq.fader.out[0], ctx.destination);
  assert.deepEqual(plain(f.map((x) => x.gain.targets.at(-1))), [[4, 7.5, 0.05], [2, 7.5, 0.05], [-1, 7.5, 0.05], [2, 7.5, 0.05], [4, 7.5, 0.05]]);
  h.eq.activate(); // again on the same element: gains only
  assert.deepEqual(plain(h.player.swaps), [true]);
  assert.equal(h.log.sources.length, 1);
  h.page.close();
});

test('the element is swapped only when the setting crosses between flat and non-flat', async () => {
  const h = await eqPage();
  h.eq.setPreset('Bass');
  assert.deepEqual(plain(h.player.swaps), [true]);
  const routed = h.eq.routedEl;
  h.eq.setPreset('Pop');
  h.eq.setBand(2, 5);
  assert.deepEqual(plain(h.player.swaps), [true]);
  assert.equal(h.eq.routedEl, routed);
  assert.deepEqual(plain(h.eq.filters.map((x) => x.gain.targets.at(-1)[0])), [-1, 2, 5, 2, -1]);
  h.eq.setPreset('Normal');
  assert.deepEqual(plain(h.player.swaps), [true, false]);
  assert.equal(h.eq.routedEl, null);
  assert.equal(h.eq.filters, null);
  h.eq.setPreset('Normal');
  h.eq.setBand(0, 0);
  assert.deepEqual(plain(h.player.swaps), [true, false], 'flat to flat swaps nothing');
  h.eq.setBand(4, -3);
  assert.deepEqual(plain(h.player.swaps), [true, false, true]);
  assert.equal(h.log.contexts, 1, 'one audio context for the page');
  // the player swapped its element on its own: the equalizer follows it
  const own = h.player.replaceAudio(true);
  h.eq.setBand(4, -4);
  assert.equal(h.eq.routedEl, own, 'an element already in cross-origin mode is routed as it is');
  assert.equal(h.player.swaps.length, 4);
  assert.equal(h.log.sources.length, 3);
  h.page.close();
});

test('setBand rounds halves towards +12, clamps, recognises presets, and stores every change', async () => {
  const h = await eqPage();
  for (const [db, want, label] of [[2.4, 2, '+2 dB'], [2.5, 3, '+3 dB'], [-2.5, -2, '-2 dB'], [-0.4, 0, '0 dB'], [12.6, 12, '+12 dB'], [-99, -12, '-12 dB']]) {
    h.eq.setBand(1, db);
    assert.ok(Object.is(h.eq.gains[1], want), `${db} -> ${want}`);
    assert.equal(h.sheet().labels[1], label);
    assert.equal(h.stored().gains[1], want);
  }
  h.eq.setPreset('Rock');
  assert.deepEqual(h.sheet().on, ['Rock']);
  assert.deepEqual(h.stored(), { gains: [4, 2, -1, 2, 4], preset: 'Rock' });
  h.eq.setBand(0, 3);
  assert.equal(h.eq.preset, null);
  assert.deepEqual(h.sheet().on, []);
  assert.deepEqual(h.stored(), { gains: [3, 2, -1, 2, 4], preset: null });
  h.eq.setBand(0, 4);
  assert.equal(h.eq.preset, 'Rock', 'dragging back onto the preset lights it');
  for (let i = 0; i < 5; i++) h.eq.setBand(i, 0);
  assert.equal(h.eq.preset, 'Normal');
  assert.equal(h.sheet().active, false);
  assert.deepEqual(h.stored(), { gains: [0, 0, 0, 0, 0], preset: 'Normal' });
  h.eq.setPreset('Stimme');
  assert.equal(h.sheet().active, true);
  assert.deepEqual(h.sheet().labels, ['-2 dB', '0 dB', '+3 dB', '+4 dB', '+1 dB']);
  h.page.close();
});

test('the sheet is built once; the sliders follow the pointer from press to release', async () => {
  const h = await eqPage();
  const { doc } = h;
  assert.deepEqual([...doc.querySelectorAll('.eq-preset')].map((b) => b.textContent), ['Normal', 'Bass', 'Rock', 'Pop', 'Stimme', 'Nacht']);
  assert.deepEqual([...doc.querySelectorAll('.eq-hz')].map((b) => b.textContent), ['60', '230', '910', '3.6k', '14k']);
  h.eq.renderSheet();
  h.eq.setPreset('Pop');
  assert.equal(doc.querySelectorAll('.eq-preset').length, 6);
  assert.equal(doc.querySelectorAll('.eq-band').length, 5);

  doc.querySelector('.eq-preset[data-p="Nacht"]').click();
  assert.deepEqual(plain(h.eq.gains), [3, 1, 0, -2, -4]);

  const track = doc.querySelector('.eq-track[data-i="3"]');
  track.getBoundingClientRect = () => ({ top: 100, height: 240, left: 0, width: 6, bottom: 340, right: 6 });
  const ptr = (type, y, id = 1) => track.dispatchEvent(Object.assign(new h.page.window.Event(type, { bubbles: true, cancelable: true }), { clientY: y, pointerId: id }));
  ptr('pointerdown', 40); // above the track's top
  assert.equal(h.eq.gains[3], 12);
  ptr('pointermove', 220); // middle
  assert.equal(h.eq.gains[3], 0);
  ptr('pointermove', 230, 2); // another pointer
  assert.equal(h.eq.gains[3], 0);
  ptr('pointermove', 400); // below the bottom
  assert.equal(h.eq.gains[3], -12);
  const knob = track.querySelector('.eq-knob');
  const fill = track.querySelector('.eq-fill');
  assert.equal(knob.style.top, '100%');
  assert.deepEqual([fill.style.top, fill.style.bottom], ['50%', '0%']);
  ptr('pointerup', 400);
  ptr('pointermove', 100);
  assert.equal(h.eq.gains[3], -12, 'moves after the release are ignored');
  h.eq.setBand(3, 6);
  assert.equal(knob.style.top, '25%');
  assert.deepEqual([fill.style.top, fill.style.bottom], ['25%', '50%']);
  h.page.close();
});

test('the bands are sliders to assistive technology and move with the keys', async () => {
  const h = await eqPage();
  const { doc } = h;
  const tracks = [...doc.querySelectorAll('.eq-track')];
  assert.deepEqual(tracks.map((t) => [t.tabIndex, t.getAttribute('role'), t.getAttribute('aria-orientation'), t.getAttribute('aria-label')]),
    [[0, 'slider', 'vertical', '60 Hz'], [0, 'slider', 'vertical', '230 Hz'], [0, 'slider', 'vertical', '910 Hz'],
      [0, 'slider', 'vertical', '3,6 kHz'], [0, 'slider', 'vertical', '14 kHz']]);
  const aria = (t) => ['aria-valuenow', 'aria-valuetext', 'aria-valuemin', 'aria-valuemax'].map((a) => t.getAttribute(a));
  assert.deepEqual(aria(tracks[0]), ['0', '0 dB', '-12', '12']);
  const pressed = () => [...doc.querySelectorAll('.eq-preset')].map((b) => b.getAttribute('aria-pressed'));
  assert.deepEqual(pressed(), ['true', 'false', 'false', 'false', 'false', 'false']);

  const key = (t, k) => {
    const e = new h.page.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
    t.dispatchEvent(e);
    return e.defaultPrevented;
  };
  // [band, key, gain after]
  for (const [i, k, want] of [
    [0, 'ArrowUp', 1], [0, 'ArrowRight', 2], [0, 'ArrowDown', 1], [0, 'ArrowLeft', 0],
    [1, 'PageUp', 6], [1, 'PageUp', 12], [1, 'PageUp', 12], [1, 'ArrowUp', 12], [1, 'PageDown', 6],
    [2, 'Home', -12], [2, 'ArrowDown', -12], [2, 'End', 12], [2, 'Home', -12],
  ]) {
    assert.equal(key(tracks[i], k), true, k);
    assert.equal(h.eq.gains[i], want, `band ${i} after ${k}`);
  }
  assert.deepEqual(aria(tracks[1]), ['6', '+6 dB', '-12', '12']);
  assert.deepEqual(aria(tracks[2]), ['-12', '-12 dB', '-12', '12']);
  assert.deepEqual(plain(h.stored().gains), [0, 6, -12, 0, 0], 'each key step is stored');
  assert.deepEqual(pressed(), ['false', 'false', 'false', 'false', 'false', 'false']);
  assert.equal(key(tracks[0], 'Enter'), false, 'other keys pass');

  // onto a preset by keys: the preset lights up
  h.eq.setPreset('Rock');
  key(tracks[0], 'ArrowDown');
  assert.equal(h.eq.preset, null);
  key(tracks[0], 'ArrowUp');
  assert.equal(h.eq.preset, 'Rock');
  assert.equal(doc.querySelector('.eq-preset[data-p="Rock"]').getAttribute('aria-pressed'), 'true');
  h.page.close();
});

test('without Web Audio the stream stays as it is and a warning is logged', async () => {
  const h = await eqPage({ audio: false });
  h.eq.setPreset('Rock');
  assert.ok(h.page.logged('[Equalizer] Web Audio unavailable:'));
  assert.deepEqual(plain(h.player.swaps), []);
  assert.equal(h.eq.routedEl, null);
  assert.deepEqual(h.stored(), { gains: [4, 2, -1, 2, 4], preset: 'Rock' }, 'the setting is still kept');
  h.page.close();
});

test('a stream server without a CORS header: warning, back to the plain element, not routed again', async () => {
  const probes = [];
  const h = await eqPage({
    fetch: async (url, opts) => {
      probes.push([url, opts.mode]);
      if (url.startsWith('https://nocors.example/') && opts.mode === 'cors') throw new TypeError('Load failed');
      return { ok: true, status: 200 };
    },
  });
  const play = (url) => { h.player.audio.setAttribute('src', url); h.player.audio.dispatchEvent(new h.page.window.Event('playing')); };

  h.eq.setPreset('Bass');
  play('https://cors.example/radio.mp3?nov=1');
  await settle(h.page);
  assert.equal(h.eq.routedEl, h.player.audio, 'a readable stream stays routed');
  assert.deepEqual(probes, [['https://cors.example/radio.mp3?nov=1', 'cors']]);

  play('https://nocors.example/radio.mp3?nov=2');
  await settle(h.page);
  assert.ok(h.page.logged('[Equalizer] Web Audio unavailable:'));
  assert.deepEqual(plain(h.player.swaps), [true, false], 'the stream goes back to a plain element');
  assert.equal(h.eq.routedEl, null);
  assert.equal(h.player.audio.crossOrigin, null);

  h.eq.setBand(0, 2);
  assert.deepEqual(plain(h.player.swaps), [true, false], 'the same server is not routed again');
  assert.equal(h.sheet().active, false, 'the button does not claim processing that does not happen');
  assert.deepEqual(plain(h.eq.gains), [2, 4, 0, 0, 1], 'the setting itself is kept');
  assert.deepEqual(probes.slice(1).map((p) => p[1]), ['cors', 'no-cors', 'cors'],
    'a refusal is told from a network failure by a plain request, and confirmed');
  assert.equal(probes.length, 4, 'each server is asked once');
  h.page.close();
});

test('a routed stream refused across origins (element error 4): back to the plain element and the station starts again', async () => {
  const h = await eqPage({
    fetch: async (url, opts) => {
      if (url.startsWith('https://nocors.example/') && opts.mode === 'cors') throw new TypeError('Load failed');
      return { ok: true, status: 200 };
    },
  });
  const station = { id: 7, name: 'VELMORAN Rock' };
  h.page.findStation = (id) => (id === 7 ? station : null);
  const started = [];
  Object.assign(h.player, { currentStationId: 7, isPlaying: false, restart(s) { started.push(s.id); this.currentStationId = s.id; } });
  const fail = (el, url, code) => {
    el.setAttribute('src', url);
    Object.defineProperty(el, 'error', { value: { code }, configurable: true });
    el.dispatchEvent(new h.page.window.Event('error'));
  };

  h.eq.setPreset('Bass');
  // A server that allows the graph: an error there is the stream's own, nothing is restarted.
  fail(h.eq.routedEl, 'https://cors.example/radio.mp3?nov=1', 4);
  await settle(h.page);
  assert.deepEqual(plain(h.player.swaps), [true]);
  assert.deepEqual(started, []);

  // A server that refuses: plain element again, and the station starts on it.
  h.eq.streamOrigins.clear();
  h.player.currentStationId = 7;
  fail(h.eq.routedEl, 'https://nocors.example/radio.mp3?nov=2', 4);
  await settle(h.page);
  assert.deepEqual(plain(h.player.swaps), [true, false]);
  assert.equal(h.eq.routedEl, null);
  assert.deepEqual(started, [7]);
  h.page.close();
});

test('a connection cut during the first question is no refusal: the server that answers across origins again stays routed', async () => {
  const probes = [];
  let cut = true;
  const h = await eqPage({
    fetch: async (url, opts) => {
      probes.push(opts.mode);
      if (cut && opts.mode === 'cors') { cut = false; throw new TypeError('Load failed'); }
      return { ok: true, status: 200 };
    },
  });
  h.eq.setPreset('Rock');
  h.player.audio.setAttribute('src', 'https://stream.example/radio.mp3?nov=1');
  h.player.audio.dispatchEvent(new h.page.window.Event('playing'));
  await settle(h.page);
  assert.deepEqual(probes, ['cors', 'no-cors', 'cors']);
  assert.equal(h.eq.streamOrigins.get('https://stream.example'), true);
  assert.equal(h.eq.routedEl, h.player.audio, 'still routed');
  assert.deepEqual(plain(h.player.swaps), [true]);
  h.page.close();
});

test('an unreachable stream server is no verdict: asked again on the next start, processing stays shown only while routed', async () => {
  let network = false;
  const probes = [];
  const h = await eqPage({
    fetch: async (url, opts) => {
      probes.push(opts.mode);
      if (!network || opts.mode === 'cors') throw new TypeError('Load failed');
      return { ok: true, status: 0, type: 'opaque' };
    },
  });
  const play = (url) => { h.player.audio.setAttribute('src', url); h.player.audio.dispatchEvent(new h.page.window.Event('playing')); };
  h.eq.setPreset('Rock');
  play('https://stream.example/radio.mp3?nov=1');
  await settle(h.page);
  assert.deepEqual(probes, ['cors', 'no-cors']);
  assert.equal(h.eq.streamOrigins.has('https://stream.example'), false, 'no verdict while the server cannot be reached');
  assert.equal(h.eq.routedEl, h.player.audio, 'still routed');
  assert.equal(h.sheet().active, true);
  assert.ok(h.page.logged('[Equalizer] Stream server not reachable, asking again later: https://stream.example'));

  // Back online: the next start asks again and the real answer (a refusal) counts.
  network = true;
  play('https://stream.example/radio.mp3?nov=2');
  await settle(h.page);
  assert.deepEqual(probes, ['cors', 'no-cors', 'cors', 'no-cors', 'cors']);
  assert.equal(h.eq.streamOrigins.get('https://stream.example'), false);
  assert.equal(h.eq.routedEl, null);
  assert.equal(h.sheet().active, false);
  h.page.close();
});

// The player while a stream is heard: a swap starts a new element beside the current one
// (`nextAudio`), which takes over when the test says so (`takeOver`) or fails (`fail`); its
// own error event fails it first, as the real player's listener comes first.
function heardPlayer(window) {
  const player = {
    audio: window.document.createElement('audio'),
    nextAudio: null,
    isPlaying: true,
    currentStationId: 7,
    swaps: [],
    ends: [],
    fns: [],
    faders: new Map(),
    onReplaced(fn) { this.fns.push(fn); },
    setFader(el, fn) { this.faders.set(el, fn); fn(el === this.nextAudio ? 0 : 1); },
    replaceAudio(crossOrigin) {
      this.cancelReplace();
      const el = window.document.createElement('audio');
      if (crossOrigin) el.crossOrigin = 'anonymous';
      el.setAttribute('src', this.audio.getAttribute('src') || 'https://cors.example/radio.mp3?nov=1');
      el.addEventListener('error', () => { if (el === this.nextAudio) this.fail('stream error 4'); });
      this.swaps.push(crossOrigin);
      this.nextAudio = el;
      return el;
    },
    end(el, tookOver, failure = null) { this.ends.push(tookOver); for (const fn of this.fns) fn(el, tookOver, failure); },
    takeOver() {
      const el = this.nextAudio;
      this.nextAudio = null;
      this.audio = el;
      const fader = this.faders.get(el);
      if (fader) fader(1);
      this.end(el, true);
    },
    fail(failure = 'the stream did not start within 8 s') { const el = this.nextAudio; this.nextAudio = null; this.end(el, false, failure); },
    cancelReplace() { const el = this.nextAudio; if (el) { this.nextAudio = null; this.end(el, false); } },
  };
  player.audio.setAttribute('src', 'https://cors.example/radio.mp3?nov=0');
  return player;
}

async function heardEqPage({ fetch } = {}) {
  const h = await eqPage({ fetch });
  // The same page, with an equalizer on a player whose stream is heard.
  const player = heardPlayer(h.page.window);
  const eq = new (h.page.get('Equalizer'))(player, { settings: h.page.get('Settings') });
  const gainsNow = () => eq.filters.map((x) => x.gain.targets.at(-1)[0]);
  return { ...h, player, eq, gainsNow };
}

test('while heard: the routed element sounds from its changeover on; filters stay until the plain one takes over', async () => {
  const h = await heardEqPage();
  const { eq, player } = h;
  const plainEl = player.audio;
  eq.setPreset('Bass');
  const routed = player.nextAudio;
  assert.deepEqual(plain(player.swaps), [true]);
  assert.equal(eq.routedEl, routed, 'the new element is routed before it plays');
  assert.equal(h.log.sources.at(-1), routed);
  assert.equal(eq.fader.gain.value, 0, 'silent in the graph until it takes over');
  assert.equal(h.sheet().active, true);
  // Another non-flat setting while the changeover waits: the filters only.
  eq.setPreset('Pop');
  assert.deepEqual(plain(player.swaps), [true]);
  assert.deepEqual(plain(h.gainsNow()), [-1, 2, 4, 2, -1]);
  player.takeOver();
  assert.equal(eq.fader.gain.value, 1);
  assert.equal(eq.routedEl, player.audio);
  eq.setBand(2, 6);
  assert.deepEqual(plain(player.swaps), [true], 'non-flat to non-flat: no changeover');

  // Back to flat: the routed element plays through the filters until the plain one takes over.
  eq.setPreset('Normal');
  assert.deepEqual(plain(player.swaps), [true, false]);
  assert.equal(eq.routedEl, routed);
  assert.notEqual(eq.filters, null);
  assert.equal(h.sheet().active, false);
  player.takeOver();
  assert.equal(eq.routedEl, null);
  assert.equal(eq.filters, null);
  assert.notEqual(player.audio, plainEl);
  assert.equal(player.audio.crossOrigin, null);
  h.page.close();
});

test('latest wins: a change back before the changeover keeps the element that plays, a drag makes one changeover', async () => {
  const h = await heardEqPage();
  const { eq, player } = h;
  const plainEl = player.audio;
  eq.setPreset('Bass');
  eq.setPreset('Normal');
  assert.deepEqual(plain(player.ends), [false], 'the waiting routed element is given up');
  assert.equal(player.nextAudio, null);
  assert.equal(player.audio, plainEl, 'the plain element plays on');
  assert.equal(eq.routedEl, null);

  // A drag from 0 to +6, one step at a time: one changeover.
  for (let db = 1; db <= 6; db++) eq.setBand(2, db);
  assert.deepEqual(plain(player.swaps), [true, true]);
  player.takeOver();
  const routed = player.audio;

  // Normal, then Rock before the plain element took over: the routed one plays on, with Rock.
  eq.setPreset('Normal');
  eq.setPreset('Rock');
  assert.deepEqual(plain(player.swaps), [true, true, false]);
  assert.equal(player.nextAudio, null);
  assert.equal(player.audio, routed);
  assert.equal(eq.routedEl, routed);
  assert.deepEqual(plain(h.gainsNow()), [4, 2, -1, 2, 4]);
  assert.equal(h.log.sources.length, 2, 'no element is routed twice');
  assert.equal(h.sheet().active, true);
  h.page.close();
});

test('a changeover that fails forgets its routing; a server that refuses the graph is named in the sheet', async () => {
  const h = await heardEqPage({
    fetch: async (url, opts) => {
      if (url.startsWith('https://nocors.example/') && opts.mode === 'cors') throw new TypeError('Load failed');
      return { ok: true, status: 200 };
    },
  });
  const { eq, player, doc } = h;
  const note = () => doc.getElementById('eq-refused');
  assert.equal(note().hidden, true);
  eq.setPreset('Bass');
  player.fail();
  assert.equal(eq.routedEl, null);
  assert.equal(h.sheet().active, false);

  // The stream server refuses reading across origins: WebKit refuses the new element's start, the
  // plain one plays on, and the sheet says why the equalizer is not heard.
  player.audio.setAttribute('src', 'https://nocors.example/radio.mp3?nov=3');
  const plainEl = player.audio;
  eq.setPreset('Rock');
  assert.ok(player.nextAudio);
  player.fail('the start was refused (NotSupportedError)');
  await settle(h.page);
  assert.equal(player.audio, plainEl);
  assert.equal(eq.streamOrigins.get('https://nocors.example'), false);
  assert.equal(note().hidden, false);
  assert.equal(note().textContent, 'Dieser Sender lässt keinen Equalizer zu: er läuft ohne Klangregelung.');
  eq.setPreset('Pop');
  assert.deepEqual(plain(player.swaps), [true, true], 'not tried again on that server');
  h.page.close();
});
