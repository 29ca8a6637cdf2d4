'use strict';
// What a listener hears when the equalizer changes while the radio plays, in the real program: a
// private PulseAudio sink's monitor (e2e/lib/audible.js) hears a loopback Icecast stream with a
// CORS header, whose tone steps through six frequencies, one a second, at instants the bench
// knows. Per run, 10 preset changes (with crossings between "Normal" and the others) and 10 slider
// drags (a band from 0 up and back to 0, by pointer events on the track) while it plays.
//
// It prints the longest silence at the sink, the jump or repeat at each changeover (how much the
// stream's delay behind the live edge changed across it: a step of the tone heard earlier than
// before is a jump, later a repeat), and whether MPRIS ever left "Playing". "before" is the swap
// as it was (the old element stops, the station restarts on the new one), "now" the program as
// built; both in one run, the same stream.
//
//   dbus-run-session -- xvfb-run -a node bench/eq_gap.js
// Needs root for the rig's test CA, like the e2e suite.
const { spawn } = require('node:child_process');
const { launch, makeHome, removeHome, waitFor, sleep } = require('../e2e/lib/app');
const { startRig, writePrefs } = require('../e2e/lib/rig');
const { startPulse } = require('../e2e/lib/audible');

const ID = 1;  // the rig's tone station
// A step a second through these, so that a step is told apart within a 6 s cycle, more than the
// stream's delay behind the live edge (about 4.5 s) can shift it.
const TONES = [300, 405, 547, 738, 996, 1345];
const near = (f, hz) => Math.abs(f - hz) <= hz * 0.12;
const toneOf = (f) => TONES.findIndex((hz) => near(f, hz));

const PRESETS = ['Bass', 'Normal', 'Rock', 'Pop', 'Normal', 'Stimme', 'Normal', 'Nacht', 'Bass', 'Normal'];
// Drags of one band: [band, from dB, to dB]; each crosses between flat and not.
const DRAGS = [[2, 0, 6], [2, 6, 0], [0, 0, -5], [0, -5, 0], [4, 0, 8], [4, 8, 0], [1, 0, 3], [1, 3, 0], [3, 0, -7], [3, -7, 0]];

// The swap as it was before the changeover: the old element stops, the station restarts on a new one.
const BEFORE = `radioPlayer.replaceAudio = function (crossOrigin) {
  const wasPlaying = this.isPlaying;
  const stationId = this.currentStationId;
  const old = this.audio;
  if (old) {
    for (const [name, fn] of Object.entries(this._handlers)) old.removeEventListener(name, fn);
    try { old.pause(); } catch (_) {}
    old.removeAttribute('src');
    try { old.load(); } catch (_) {}
  }
  this.createAudio(crossOrigin);
  this._halt();
  const station = (wasPlaying && stationId !== null) ? this._lookUp(stationId) : null;
  if (station) { this.currentStationId = null; this.play(station); } else if (wasPlaying) this.updateState();
  return this.audio;
};`;

// A drag on band `i` from `from` to `to` dB, one pointer move per whole dB, 16 ms apart.
const drag = (i, from, to) => `
  const track = document.querySelector('.eq-track[data-i="${i}"]');
  const r = track.getBoundingClientRect();
  const y = (db) => r.top + (0.5 - db / 24) * r.height;
  const ev = (type, db) => track.dispatchEvent(new PointerEvent(type, { pointerId: 7, clientY: y(db), bubbles: true, cancelable: true }));
  ev('pointerdown', ${from});
  const step = ${to} > ${from} ? 1 : -1;
  for (let db = ${from} + step; db !== ${to} + step; db += step) { await new Promise((res) => setTimeout(res, 16)); ev('pointermove', db); }
  ev('pointerup', ${to});
  return equalizer.gains[${i}];`;

const sec = (ms) => (ms / 1000).toFixed(3);
const STALL_MS = 6000;

async function run(name, rig, pulse, { before }) {
  const home = makeHome(`bench-eqgap-${name}`);
  writePrefs(home, { vm_station: String(ID) });
  const app = await launch({ name: `bench-eqgap-${name}`, home, env: { ...rig.env, ...pulse.env } });
  const d = app.driver;
  const ear = pulse.listen();
  const mpris = spawn('playerctl', ['--player=velmoran', 'status', '--follow'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const states = [];
  mpris.stdout.on('data', (b) => { for (const l of String(b).split('\n').filter(Boolean)) states.push({ at: Date.now(), state: l.trim() }); });
  try {
    await waitFor(() => d.exec(`return !!(hub && tuner && equalizer) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
      { timeout: 90000, what: 'the boot to end' });
    if (before) await d.exec(BEFORE);
    await d.exec('togglePlay()');
    await waitFor(() => d.exec('return radioPlayer.isAudible'), { timeout: 30000, what: 'playing' });
    await waitFor(() => states.length && states.at(-1).state === 'Playing', { timeout: 15000, what: 'MPRIS Playing' });
    await d.exec('document.getElementById("eq-btn").click()');
    await waitFor(() => d.exec('const r = document.querySelector(".eq-track").getBoundingClientRect(); return r.height > 100'), { what: 'the sheet' });
    await sleep(4000);  // the delay behind the live edge settles into the measure before the first change

    const from = Date.now();
    const changes = [];
    const settle = async () => {
      await waitFor(() => d.exec('return !radioPlayer.nextAudio && radioPlayer.isAudible'), { timeout: 20000, what: 'the change to settle' });
      await sleep(3500);
    };
    for (const p of PRESETS) {
      const at = Date.now();
      const swap = await d.exec(`const a = radioPlayer.audio; equalizer.setPreset(${JSON.stringify(p)}); return a !== radioPlayer.audio || !!radioPlayer.nextAudio`);
      changes.push({ at, what: p, swap });
      await settle();
    }
    for (const [i, a, b] of DRAGS) {
      const at = Date.now();
      await d.exec(`window.__eqEl = radioPlayer.audio; window.__eqNext = 0;
        window.__eqWatch = setInterval(() => { if (radioPlayer.nextAudio) window.__eqNext = 1; }, 5);`);
      const got = await d.evalAsync(drag(i, a, b));
      if (got !== b) throw new Error(`the drag of band ${i} ended at ${got} dB, not ${b}`);
      const swap = await d.exec('clearInterval(window.__eqWatch); return window.__eqEl !== radioPlayer.audio || !!radioPlayer.nextAudio || window.__eqNext === 1');
      changes.push({ at, what: `band ${i} ${a} -> ${b} dB`, swap });
      await settle();
    }
    // Once more after the stream's bytes were held back at the front for 6 s (longer than the
    // burst the element holds): does the old element now lag further behind the live edge than a
    // new connection, so that the change skips?
    const stallAt = Date.now();
    rig.tls.stall();
    await sleep(STALL_MS);
    rig.tls.flow();
    await sleep(4000);
    {
      const at = Date.now();
      const swap = await d.exec('const a = radioPlayer.audio; equalizer.setPreset("Rock"); return a !== radioPlayer.audio || !!radioPlayer.nextAudio');
      changes.push({ at, what: 'Rock after a stall', swap, stall: true, stallAt });
      await settle();
    }
    const to = Date.now();
    await sleep(1000);
    const elements = rig.tls.openStreams(rig.mountOf(ID)).length;
    return { heard: ear.heard.filter((h) => h.at >= from - 3000 && h.at <= to), from, to, changes, states: states.filter((s) => s.at >= from && s.at <= to), elements };
  } finally {
    mpris.kill('SIGTERM');
    ear.stop();
    await app.stop();
    removeHome(home.HOME);
  }
}

// Steps of the tone in what was heard: { at, tone } where the tone became `tone` (held 100 ms).
function heardSteps(heard) {
  const steps = [];
  let cur = -1;
  for (let i = 0; i + 5 <= heard.length; i++) {
    const t = toneOf(heard[i].hz);
    if (t < 0 || t === cur) continue;
    if (heard.slice(i, i + 5).every((h) => toneOf(h.hz) === t)) {
      if (cur >= 0 && t === (cur + 1) % TONES.length) steps.push({ at: heard[i].at, tone: t });
      cur = t;
    }
  }
  return steps;
}

// The longest stretch without the tone (ms) between `from` and `to`.
function longestSilence(heard, from, to) {
  let longest = 0;
  let start = null;
  let worstAt = null;
  for (const h of heard) {
    if (h.at < from || h.at > to) continue;
    if (h.hz === 0) { if (start === null) start = h.at; } else if (start !== null) {
      if (h.at - start > longest) { longest = h.at - start; worstAt = start; }
      start = null;
    }
  }
  return { longest, worstAt };
}

(async () => {
  const rig = await startRig({ cors: true, tone: ID });
  const pulse = await startPulse();
  // The tone steps at each whole second; `sent` keeps when each step left for the server.
  const sent = [];
  let stopped = false;
  (async () => {
    let k = 1;
    let at = Math.ceil(Date.now() / 1000) * 1000 + 1000;
    while (!stopped) {
      const tone = k % TONES.length;
      const t = await rig.tone.switchTo(TONES[tone], at);
      sent.push({ at: t, tone });
      k += 1;
      at += 1000;
    }
  })();
  try {
    const results = {};
    for (const [name, before] of [['before', true], ['now', false]]) {
      const r = await run(name, rig, pulse, { before });
      const steps = heardSteps(r.heard).map((s) => {
        // The step sent last with this tone before it was heard, within a cycle.
        const src = sent.filter((x) => x.tone === s.tone && x.at <= s.at && s.at - x.at < TONES.length * 1000).at(-1);
        return src ? { at: s.at, delay: s.at - src.at } : null;
      }).filter(Boolean);
      const seams = r.changes.filter((c) => c.swap).map((c) => {
        const pre = steps.filter((s) => s.at < c.at).at(-1);
        const post = steps.filter((s) => s.at > c.at + 1500).at(0);
        return { what: c.what, stall: !!c.stall, shift: pre && post ? post.delay - pre.delay : null };
      });
      // The stall itself is silence the equalizer has no part in.
      const stalled = r.changes.find((c) => c.stall);
      const outside = (t) => !stalled || t < stalled.stallAt - 200 || t > stalled.stallAt + STALL_MS + 3000;
      const silence = longestSilence(r.heard.filter((h) => outside(h.at)), r.from, r.to);
      const notPlaying = r.states.filter((s) => s.state !== 'Playing' && outside(s.at));
      results[name] = { silence, seams, notPlaying, changes: r.changes, elements: r.elements };
    }
    console.log(`\nEqualizer changes while playing: ${PRESETS.length} presets and ${DRAGS.length} slider drags each, then one preset after a stall; one run, the same stream`);
    for (const name of ['before', 'now']) {
      const r = results[name];
      const shifts = r.seams.filter((s) => !s.stall).map((s) => s.shift).filter((x) => x !== null);
      const afterStall = r.seams.find((s) => s.stall);
      const worst = shifts.reduce((m, x) => (Math.abs(x) > Math.abs(m) ? x : m), 0);
      console.log(`  ${name.padEnd(6)} longest silence at the sink ${sec(r.silence.longest)} s; ${r.seams.length} changeovers of ${r.changes.length} changes;`
        + ` seam (delay after minus before, + = repeat, - = jump): worst ${sec(worst)} s, all [${shifts.map((x) => sec(x)).join(', ')}];`
        + ` after a ${STALL_MS / 1000} s stall: ${afterStall && afterStall.shift !== null ? sec(afterStall.shift) : '-'} s;`
        + ` MPRIS left Playing ${r.notPlaying.length} times${r.notPlaying.length ? ` (${[...new Set(r.notPlaying.map((s) => s.state))].join(', ')})` : ''};`
        + ` stream connections open at the end: ${r.elements}`);
    }
    const b = results.before.silence.longest;
    const n = results.now.silence.longest;
    console.log(`\nLongest silence, now / before: ${(n / Math.max(1, b)).toFixed(3)} (${sec(n)} s against ${sec(b)} s)`);
  } finally {
    stopped = true;
    await pulse.stop();
    await rig.stop();
  }
})().catch((e) => { console.error(e); process.exit(1); });
