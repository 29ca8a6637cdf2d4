// The tuner: a backlit frequency scale with a needle and the station names, a ribbed roller
// that is dragged sideways, a readout and the FM / AM band switch.
'use strict';
(() => {
console.log('[Tuner] Loading...');

const TUNER_RIB_RAD_PER_STEP = 0.65; // roller rotation per scale step
const TUNER_PEEK_HIDE_MS = 1100;    // the peek overlay stays this long after the motion ends
const TUNER_HOLD_MS = 100;          // a wheel held this long without moving is let go without speed
const TUNER_IDLE_LABEL = '· · ·';

class Tuner {
  // `onTune(id)`: the wheel came to rest on a station. `onPeek(id)`: the station under the needle
  // while the overlay is up. `root`: the tuner's element, holding the wheel, the scale and the
  // readout; without a wheel in it the tuner builds nothing and stays inert.
  constructor(onTune, onPeek, root = document.getElementById('tuner')) {
    this.onTune = typeof onTune === 'function' ? onTune : () => {};
    this.onPeek = typeof onPeek === 'function' ? onPeek : () => {};
    this.bandStations = { fm: [], am: [] };
    this.stations = this.bandStations.fm;
    this.band = 'fm';
    this.lastFreq = { fm: null, am: null };
    this.freq = 88.6;
    this.vel = 0;
    this.target = null;
    this.dragging = false;
    this.running = false;
    this.tunedId = null;
    this.peeking = false;
    this.peekId = null;
    this.peekTimer = null;
    this.ribs = [];

    this.root = root || null;
    const find = (sel) => (this.root ? this.root.querySelector(sel) : null);
    this.wheel = find('#tuner-wheel');
    this.scale = find('#tuner-scale');
    this.freqEl = find('#tuner-freq');
    this.stationEl = find('#tuner-station');
    this.readoutRow = find('.tuner-readout');
    this.unitEl = find('.tuner-freq small');
    this.track = null;
    this.needle = null;
    this.marks = new Map();   // station id → mark element
    this.bandBtn = null;
    this.wheelW = 0;
    this.lastX = 0;
    this.lastT = 0;
    this.shown = { freq: null, station: null, onId: undefined, tuning: null, ribs: [], aria: {} };
    this.fitFrame = 0;
    this.resizeFrame = 0;

    if (!this.wheel) return;

    for (let i = 0; i < TunerMath.RIB_COUNT; i++) {
      const rib = document.createElement('span');
      rib.className = 'tuner-rib';
      this.ribs.push(rib);
    }
    const first = this.wheel.firstChild;
    for (const rib of this.ribs) this.wheel.insertBefore(rib, first);

    this.bindDrag();
    this.bindKeys();
    this.buildBandSwitch();
    if (this.root) this.root.dataset.band = this.band;
    this.measure();
    this.renderScale();
    this.render();
    window.addEventListener('resize', () => {
      if (this.resizeFrame) return;
      this.resizeFrame = requestAnimationFrame(() => {
        this.resizeFrame = 0;
        this.measure();
        this.render();
        this.fitMarks();
      });
    });
  }

  get bandDef() { return TunerMath.BANDS[this.band]; }

  // The wheel's width, read once here and on resize, never per frame.
  measure() {
    this.wheelW = this.wheel ? this.wheel.clientWidth || 0 : 0;
  }

  setChannels(band, channels) {
    if (!TunerMath.BANDS[band]) return;
    const list = (channels || []).map((ch) => ({
      id: ch.id,
      name: ch.shortName || ch.name,
      mhz: Number(ch.mhz),
    }));
    list.sort((a, b) => a.mhz - b.mhz);
    this.bandStations[band] = list;
    if (band === this.band) {
      this.stations = list;
      this.renderScale();
      this.render();
    }
    this.refreshBandSwitch();
  }

  // Switches the dial to `band` without settling.
  enterBand(band) {
    this.lastFreq[this.band] = this.freq;
    this.band = band;
    this.stations = this.bandStations[band];
    if (this.root) this.root.dataset.band = band;
    this.refreshBandSwitch();
    if (this.unitEl) this.unitEl.textContent = TunerMath.BANDS[band].unit;
  }

  setBand(band) {
    if (!this.wheel || band === this.band || !TunerMath.BANDS[band]) return;
    this.enterBand(band);
    const remembered = this.lastFreq[band];
    if (remembered != null) this.freq = remembered;
    else if (this.stations.length) this.freq = TunerMath.dialPos(band, this.stations[0]);
    else this.freq = TunerMath.BANDS[band].min;
    this.tunedId = null;
    this.vel = 0;
    this.target = null;
    this.renderScale();
    this.render();
    this.settle();
  }

  tuneTo(id, animate = true) {
    if (!this.wheel) return;
    let band = null;
    let station = null;
    for (const b of Object.keys(this.bandStations)) {
      station = this.bandStations[b].find((s) => s.id === id) || null;
      if (station) { band = b; break; }
    }
    if (!station) return;
    if (band !== this.band) {
      this.enterBand(band);
      this.renderScale();
    }
    this.tunedId = station.id;
    const pos = TunerMath.dialPos(band, station);
    this.vel = 0;
    if (!animate) {
      this.target = null;
      this.freq = pos;
      this.render();
      return;
    }
    this.target = pos;
    this.kick();
  }

  // The ids of a band's stations in dial order.
  dialOrder(band) {
    return (this.bandStations[band] || []).map((s) => s.id);
  }

  // Whether the peek overlay shows station `id`.
  isPeeking(id) {
    return this.peekId !== null && String(this.peekId) === String(id);
  }

  nearest() {
    return TunerMath.nearest(this.band, this.stations, this.freq, this.tunedId);
  }

  settle() {
    const s = this.nearest();
    if (!s || s.id === this.tunedId) return;
    this.tunedId = s.id;
    this.onTune(s.id);
  }

  // ---- motion -------------------------------------------------------------------------------

  bindDrag() {
    const w = this.wheel;
    w.addEventListener('pointerdown', (e) => {
      if (e.button != null && e.button !== 0 && e.pointerType === 'mouse') return;
      try { if (e.pointerId != null && w.setPointerCapture) w.setPointerCapture(e.pointerId); } catch (_) { /* capture is optional */ }
      this.dragging = true;
      this.target = null;
      this.vel = 0;
      this.lastX = e.clientX;
      this.lastT = performance.now();
      this.showPeek(true);
      this.kick();
      // The press keeps the page from selecting text, which also keeps the focus from moving:
      // give the wheel the focus itself, so the keys carry on where the hand left off.
      if (e.cancelable) e.preventDefault();
      try { w.focus({ preventScroll: true, focusVisible: false }); } catch (_) { /* focus is a nicety */ }
    });
    w.addEventListener('pointermove', (e) => {
      if (!this.dragging) return;
      const now = performance.now();
      const dx = e.clientX - this.lastX;
      this.freq = TunerMath.dragFreq(this.band, this.freq, dx);
      this.vel = TunerMath.dragVelocity(this.band, dx, now - this.lastT);
      this.lastX = e.clientX;
      this.lastT = now;
      this.render();
    });
    const release = (e) => {
      if (!this.dragging) return;
      this.dragging = false;
      // The speed of the last move only carries on when the wheel was still moving.
      if (performance.now() - this.lastT > TUNER_HOLD_MS) this.vel = 0;
      try {
        if (e && e.pointerId != null && w.releasePointerCapture && w.hasPointerCapture
          && w.hasPointerCapture(e.pointerId)) w.releasePointerCapture(e.pointerId);
      } catch (_) { /* already released */ }
      this.kick();
    };
    w.addEventListener('pointerup', release);
    w.addEventListener('pointercancel', release);
    w.addEventListener('lostpointercapture', release);
  }

  // The focused wheel steps from station to station: the needle glides to the station the key
  // names and settles there as after a drag, reporting the station once (`onTune`).
  bindKeys() {
    const w = this.wheel;
    if (!w.hasAttribute('tabindex')) w.tabIndex = 0;
    w.addEventListener('keydown', (e) => {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      const from = this.target != null ? this.target : this.freq;
      const goal = TunerMath.keyGoal(this.band, this.stations, from, e.key);
      if (goal === undefined) return;
      e.preventDefault();
      // A held wheel, nowhere to go, or already resting there: nothing moves.
      if (this.dragging || goal === null || (goal === this.freq && !this.running)) return;
      this.target = goal;
      this.vel = 0;
      this.showPeek(true);
      this.kick();
    });
  }

  // Starts the animation loop unless it runs already.
  kick() {
    if (this.running || !this.wheel) return;
    this.running = true;
    requestAnimationFrame(() => this.frame());
  }

  frame() {
    if (this.dragging) {
      requestAnimationFrame(() => this.frame());
      return;
    }
    const band = this.band;
    const next = TunerMotion.step(band, this, (f) => {
      const s = TunerMath.nearest(band, this.stations, f, this.tunedId);
      return s ? TunerMath.dialPos(band, s) : null;
    });
    this.freq = next.freq;
    this.vel = next.vel;
    this.target = next.target;
    if (next.phase === 'idle') { this.stop(); return; }
    this.render();
    if (next.phase === 'rest') {
      this.settle();
      this.stop();
      return;
    }
    requestAnimationFrame(() => this.frame());
  }

  stop() {
    this.running = false;
    this.showPeek(false);
    this.renderAria();
  }

  showPeek(on) {
    clearTimeout(this.peekTimer);
    this.peekTimer = null;
    if (on) {
      this.peeking = true;
      this.peekId = null;
      if (this.root) this.root.classList.add('peek');
      this.render();
      return;
    }
    this.peekTimer = setTimeout(() => {
      this.peekTimer = null;
      this.peeking = false;
      if (this.root) this.root.classList.remove('peek');
    }, TUNER_PEEK_HIDE_MS);
  }

  // ---- drawing ------------------------------------------------------------------------------

  renderScale() {
    if (!this.wheel || !this.scale) return;
    const band = this.band;
    const doc = document;
    const track = doc.createElement('div');
    track.className = 'tuner-track';
    for (const t of TunerMath.ticks(band)) {
      const pct = `${TunerMath.percent(band, t.f).toFixed(3)}%`;
      const tick = doc.createElement('span');
      tick.className = t.major ? 'tick major' : 'tick';
      tick.style.left = pct;
      track.appendChild(tick);
      if (t.major) {
        const num = doc.createElement('span');
        num.className = 'num';
        num.style.left = pct;
        num.textContent = t.num;
        track.appendChild(num);
      }
    }
    // Stations sharing one dial position (beyond the band's end) show the first one's name;
    // the others' marks are stacked under it and it lights up for each of them.
    this.marks = new Map();
    let prev = null;
    this.stations.forEach((s, i) => {
      const pos = TunerMath.dialPos(band, s);
      const mark = doc.createElement('span');
      mark.className = `mark ${i % 2 === 0 ? 'high' : 'low'}`;
      mark.setAttribute('data-id', String(s.id));
      mark.style.left = `${TunerMath.percent(band, s.mhz).toFixed(3)}%`;
      mark.innerHTML = stationNameHTML(s.name);
      track.appendChild(mark);
      if (prev && prev.pos === pos) {
        mark.classList.add('stacked');
      } else {
        prev = { pos, mark };
      }
      if (!this.marks.has(s.id)) this.marks.set(s.id, prev.mark);
    });
    const needle = doc.createElement('div');
    needle.className = 'needle';
    track.appendChild(needle);
    const glass = doc.createElement('div');
    glass.className = 'tuner-glass';
    this.scale.replaceChildren(glass, track);
    this.track = track;
    this.needle = needle;
    this.shown.onId = undefined;
    if (!this.fitFrame) {
      this.fitFrame = requestAnimationFrame(() => { this.fitFrame = 0; this.fitMarks(); });
    }
  }

  render() {
    if (!this.wheel) return;
    const band = this.band;
    const shown = this.shown;

    // Roller: transforms and opacity only, written only where they change.
    if (!this.wheelW) this.measure();
    if (this.wheelW) {
      const r = this.wheelW / 2;
      const rotation = (this.freq / this.bandDef.step) * TUNER_RIB_RAD_PER_STEP;
      for (let i = 0; i < this.ribs.length; i++) {
        const rib = TunerMath.rib(i, r, rotation);
        const el = this.ribs[i];
        const key = rib ? `${rib.x}|${rib.sx}|${rib.opacity}` : 'off';
        if (shown.ribs[i] === key) continue;
        shown.ribs[i] = key;
        if (!rib) { el.style.opacity = '0'; continue; }
        el.style.opacity = rib.opacity;
        el.style.transform = `translateX(${rib.x}px) scaleX(${rib.sx})`;
      }
    }

    const near = this.nearest();
    const locked = TunerMath.isLocked(band, near, this.freq);

    const freqText = TunerMath.readout(band, locked ? near.mhz : this.freq);
    if (this.freqEl && shown.freq !== freqText) { this.freqEl.textContent = freqText; shown.freq = freqText; }
    const stationHTML = locked ? stationNameHTML(near.name) : TUNER_IDLE_LABEL;
    if (this.stationEl && shown.station !== stationHTML) {
      if (locked) this.stationEl.innerHTML = stationHTML;
      else this.stationEl.textContent = stationHTML;
      shown.station = stationHTML;
    }

    if (this.needle) this.needle.style.transform = `translateX(${TunerMath.percent(band, this.freq).toFixed(3)}%)`;

    const onId = locked ? near.id : null;
    if (shown.onId !== onId) {
      const prev = shown.onId == null ? null : this.marks.get(shown.onId);
      if (prev) prev.classList.remove('on');
      const next = onId == null ? null : this.marks.get(onId);
      if (next) next.classList.add('on');
      shown.onId = onId;
    }

    if (shown.tuning !== !locked) {
      document.body.classList.toggle('tuning', !locked);
      shown.tuning = !locked;
    }

    if (this.peeking && near && near.id !== this.peekId) {
      this.peekId = near.id;
      this.onPeek(near.id);
    }

    // Assistive technology hears the value when the needle is at rest, not every frame of a motion.
    if (!this.running) this.renderAria(near, locked);
  }

  // The wheel's slider value: the readout's frequency, named with the station when the needle
  // stands on one ("Radio, 88,6 MHz").
  renderAria(near = this.nearest(), locked = TunerMath.isLocked(this.band, near, this.freq)) {
    if (!this.wheel) return;
    const b = this.bandDef;
    const text = TunerMath.readout(this.band, locked ? near.mhz : this.freq);
    const attrs = {
      'aria-valuemin': String(b.min),
      'aria-valuemax': String(b.max),
      'aria-valuenow': String(Number(text.replace(',', '.'))),
      'aria-valuetext': locked ? `${near.name}, ${text} ${b.unit}` : `${text} ${b.unit}`,
    };
    const shown = this.shown.aria;
    for (const [k, v] of Object.entries(attrs)) {
      if (shown[k] === v) continue;
      this.wheel.setAttribute(k, v);
      shown[k] = v;
    }
  }

  // Keeps the names inside the window and shrinks them all while two in a row collide.
  fitMarks() {
    if (!this.scale || !this.track) return;
    const marks = Array.from(this.track.querySelectorAll('.mark:not(.stacked)'));
    for (const m of marks) {
      m.style.fontSize = '';
      m.style.letterSpacing = '';
      m.style.removeProperty('--shift');
    }
    if (!marks.length) return;
    const box = this.scale.getBoundingClientRect();
    if (!box.width) return;

    const clamp = () => {
      for (const m of marks) m.style.removeProperty('--shift');
      const rects = marks.map((m) => m.getBoundingClientRect());
      rects.forEach((r, i) => {
        let shift = 0;
        if (r.left < box.left + 6) shift = box.left + 6 - r.left;
        else if (r.right > box.right - 6) shift = box.right - 6 - r.right;
        if (shift) marks[i].style.setProperty('--shift', `${shift.toFixed(2)}px`);
      });
    };
    const overlaps = () => {
      for (const row of ['high', 'low']) {
        const rects = marks.filter((m) => m.classList.contains(row))
          .map((m) => m.getBoundingClientRect())
          .filter((r) => r.width > 0)
          .sort((a, b) => a.left - b.left);
        for (let i = 1; i < rects.length; i++) {
          if (rects[i].left < rects[i - 1].right + 8) return true;
        }
      }
      return false;
    };

    clamp();
    let base = parseFloat(getComputedStyle(marks[0]).fontSize);
    if (!Number.isFinite(base) || base <= 0) base = 12;
    for (let size = base - 0.5; size >= 8 && overlaps(); size -= 0.5) {
      for (const m of marks) {
        m.style.fontSize = `${size}px`;
        m.style.letterSpacing = '0.04em';
      }
      clamp();
    }
  }

  // ---- band switch ------------------------------------------------------------------------------

  buildBandSwitch() {
    if (!this.readoutRow) return;
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'band-toggle';
    btn.setAttribute('aria-label', 'FM / AM');
    const on = document.createElement('span');
    on.className = 'band-on';
    const off = document.createElement('span');
    off.className = 'band-off';
    // Which band is on, for screen readers (the label stays "FM / AM"), beside the button.
    const state = document.createElement('span');
    state.id = 'band-state';
    state.hidden = true;
    btn.setAttribute('aria-describedby', state.id);
    btn.append(on, off);
    btn.addEventListener('click', () => this.setBand(this.otherBand()));
    this.readoutRow.append(btn, state);
    this.bandBtn = btn;
    this.bandState = state;
    this.refreshBandSwitch();
  }

  otherBand() {
    return this.band === 'fm' ? 'am' : 'fm';
  }

  refreshBandSwitch() {
    if (!this.wheel) return;
    if (document.body) document.body.dataset.band = this.band;
    const btn = this.bandBtn;
    if (!btn) return;
    const other = this.otherBand();
    btn.querySelector('.band-on').textContent = this.band.toUpperCase();
    btn.querySelector('.band-off').textContent = other.toUpperCase();
    this.bandState.textContent = `${this.band.toUpperCase()} eingeschaltet`;
    btn.hidden = !(this.bandStations[other] && this.bandStations[other].length);
  }
}

Object.assign(globalThis, { Tuner });
})();
