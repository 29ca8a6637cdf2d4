// The tuner's dial without the page: the bands' geometry, where stations sit, what a drag or a
// key does to the needle, and the motion of a released wheel, one frame at a time.
'use strict';
(() => {
console.log('[TunerMath] Loading...');

// Dial geometry per band. Ticks run from `tickFrom` to `tickTo` in steps of `step`; a tick is
// major on multiples of `major` and carries the number f / `numDiv`.
const TUNER_BANDS = {
  fm: { min: 87.5, max: 108.0, unit: 'MHz', step: 0.5, major: 2, tickFrom: 88, tickTo: 108, numDiv: 1 },
  am: { min: 520, max: 1620, unit: 'kHz', step: 20, major: 200, tickFrom: 540, tickTo: 1600, numDiv: 100 },
};

const PX_PER_STEP = 12;     // wheel drag distance per scale step
const RIB_COUNT = 54;       // ribs around the roller
const LOCK_STEPS = 0.5;     // scale steps around a station that count as tuned in

const TUNER_COAST_DECAY = 0.93;     // coasting speed factor per frame
const TUNER_COAST_MIN = 0.004;      // steps per frame below which coasting ends
const TUNER_GLIDE_RATE = 0.16;      // share of the remaining distance covered per glide frame
const TUNER_GLIDE_END = 0.008;      // steps within which the glide snaps onto its goal
const TUNER_PAGE_STATIONS = 3;      // stations one Page key moves the focused wheel

// The parts of the dial that need no layout. Stations beyond the band's end sit at the end of
// the dial (their dial position is their frequency clamped to the band), so the needle, which
// never leaves the band, can always reach them and every glide comes to rest.
const TunerMath = {
  BANDS: TUNER_BANDS,
  RIB_COUNT,

  clamp(band, f) {
    const b = TUNER_BANDS[band];
    return Math.min(b.max, Math.max(b.min, f));
  },

  // Where a station sits on the dial.
  dialPos(band, station) {
    return TunerMath.clamp(band, Number(station.mhz));
  },

  // Percentage across the track of a frequency, clamped to the band.
  percent(band, f) {
    const b = TUNER_BANDS[band];
    return ((TunerMath.clamp(band, f) - b.min) / (b.max - b.min)) * 100;
  },

  // The station closest to the needle; on an exact tie the lower one (first in order) wins,
  // except that `preferId` wins among stations sharing one dial position, so a station
  // beyond the band's end stays tuned when it shares the end with others.
  nearest(band, stations, freq, preferId = null) {
    let best = null;
    let bestD = Infinity;
    for (const s of stations) {
      const pos = TunerMath.dialPos(band, s);
      const d = Math.abs(pos - freq);
      if (d < bestD) { best = s; bestD = d; continue; }
      if (d === bestD && preferId !== null && s.id === preferId
        && pos === TunerMath.dialPos(band, best)) best = s;
    }
    return best;
  },

  // Whether the needle lies within the lock window of a station.
  isLocked(band, station, freq) {
    if (!station) return false;
    return Math.abs(TunerMath.dialPos(band, station) - freq) < LOCK_STEPS * TUNER_BANDS[band].step;
  },

  // Where a key sends the needle of the focused wheel: the next station above or below `from`
  // (`n` of them for the Page keys, stopping at the last), or the band's lowest or highest
  // station. Stations sharing one dial position count once. Null when there is nowhere to go.
  keyGoal(band, stations, from, key) {
    const b = TUNER_BANDS[band];
    const eps = TUNER_GLIDE_END * b.step;
    const spots = [];
    for (const s of stations) {
      const pos = TunerMath.dialPos(band, s);
      if (!spots.length || pos - spots[spots.length - 1] > 1e-9) spots.push(pos);
    }
    if (!spots.length) return null;
    const up = (n) => {
      const i = spots.findIndex((p) => p > from + eps);
      return i < 0 ? null : spots[Math.min(spots.length - 1, i + n - 1)];
    };
    const down = (n) => {
      let i = -1;
      spots.forEach((p, k) => { if (p < from - eps) i = k; });
      return i < 0 ? null : spots[Math.max(0, i - n + 1)];
    };
    switch (key) {
      case 'ArrowRight': case 'ArrowUp': return up(1);
      case 'ArrowLeft': case 'ArrowDown': return down(1);
      case 'PageUp': return up(TUNER_PAGE_STATIONS);
      case 'PageDown': return down(TUNER_PAGE_STATIONS);
      case 'Home': return spots[0];
      case 'End': return spots[spots.length - 1];
      default: return undefined;
    }
  },

  // Readout text: FM with one decimal and a comma, AM at the nearest multiple of 9 kHz.
  readout(band, f) {
    if (band === 'am') return String(Math.round(f / 9) * 9);
    return Number(f).toFixed(1).replace('.', ',');
  },

  // Needle position after a drag of dx pixels (dragging right lowers the frequency).
  dragFreq(band, freq, dx) {
    return TunerMath.clamp(band, freq - dx * (TUNER_BANDS[band].step / PX_PER_STEP));
  },

  // Coasting speed per 16 ms frame from one pointer move of dx pixels over dt milliseconds.
  dragVelocity(band, dx, dt) {
    return ((-dx * TUNER_BANDS[band].step) / PX_PER_STEP) / Math.max(1, dt) * 16;
  },

  // The scale's ticks: [{f, major, num}] from the first to the last tick.
  ticks(band) {
    const b = TUNER_BANDS[band];
    const n = Math.round((b.tickTo - b.tickFrom) / b.step);
    const out = [];
    for (let k = 0; k <= n; k++) {
      const f = Math.round((b.tickFrom + k * b.step) * 1000) / 1000;
      const q = f / b.major;
      const major = Math.abs(q - Math.round(q)) < 1e-9;
      out.push({ f, major, num: major ? String(Math.round((f / b.numDiv) * 1000) / 1000) : null });
    }
    return out;
  },

  // Rib i on a roller of radius r turned by `rotation`: null when it is on the back, else its
  // opacity, x offset and horizontal squeeze as the texts written to the style.
  rib(i, r, rotation) {
    const TAU = Math.PI * 2;
    let a = ((i / RIB_COUNT) * TAU + rotation) % TAU;
    if (a < 0) a += TAU;
    const c = Math.cos(a);
    if (c <= 0.02) return null;
    return {
      opacity: (0.2 + 0.8 * c).toFixed(3),
      x: (r + 0.97 * r * Math.sin(a) - 2).toFixed(1),
      sx: (0.3 + 0.7 * c).toFixed(3),
    };
  },
};

// The wheel's motion, one animation frame at a time, without the page. A released wheel coasts
// with the speed of the last move, slowing down, and stops at either end of the band; then the
// needle glides to its goal (`target`, else the station nearest to it) and comes to rest there.
const TunerMotion = {
  // One frame from { freq, vel, target }. `restPos(freq)`: the dial position of the station
  // nearest to freq, or null without stations. Answers the next { freq, vel, target } and what
  // the frame did: 'coast', 'glide', 'rest' (reached its goal: settle now) or 'idle' (nowhere to go).
  step(band, { freq, vel, target }, restPos) {
    const b = TUNER_BANDS[band];
    if (Math.abs(vel) > TUNER_COAST_MIN * b.step) {
      const next = TunerMath.clamp(band, freq + vel);
      // Running into either end of the band stops the coasting there.
      return { freq: next, vel: next !== freq + vel ? 0 : vel * TUNER_COAST_DECAY, target, phase: 'coast' };
    }
    const goal = target != null ? target : restPos(freq);
    if (goal == null) return { freq, vel: 0, target, phase: 'idle' };
    const dist = goal - freq;
    if (Math.abs(dist) > TUNER_GLIDE_END * b.step) {
      return { freq: freq + dist * TUNER_GLIDE_RATE, vel: 0, target, phase: 'glide' };
    }
    return { freq: goal, vel: 0, target: null, phase: 'rest' };
  },
};

Object.assign(globalThis, { TunerMath, TunerMotion });
})();
