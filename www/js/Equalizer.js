// Five-band equalizer for the radio stream. The flat setting leaves the stream on a plain
// element; any other setting routes the radio player's element through five biquad filters.
// An element once routed cannot leave the audio graph, so crossing between flat and non-flat
// swaps the player's element; while the stream is heard, the player starts the new element beside
// the old one and changes over once it plays, so the swap is not heard.
console.log('[Equalizer] Loading...');

const EQ_BANDS = [
  { freq: 60, type: 'lowshelf', label: '60' },
  { freq: 230, type: 'peaking', label: '230' },
  { freq: 910, type: 'peaking', label: '910' },
  { freq: 3600, type: 'peaking', label: '3.6k' },
  { freq: 14000, type: 'highshelf', label: '14k' },
];

const EQ_PRESETS = {
  Normal: [0, 0, 0, 0, 0],
  Bass: [6, 4, 0, 0, 1],
  Rock: [4, 2, -1, 2, 4],
  Pop: [-1, 2, 4, 2, -1],
  Stimme: [-2, 0, 3, 4, 1],
  Nacht: [3, 1, 0, -2, -4],
};

const EQ_STORE_KEY = 'vm_eq';
const EQ_MAX_DB = 12;
const EQ_Q = 1.0;
const EQ_TIME_CONSTANT = 0.05;
const EQ_PAGE_DB = 6;        // dB one Page key moves a focused band
const EQ_REFUSED_NOTE = 'Dieser Sender lässt keinen Equalizer zu: er läuft ohne Klangregelung.';

class Equalizer {
  // `player`: the radio player whose element it routes. `settings`: where the setting is kept.
  // `findStation(id)`: the station of that id, to start it again on a plain element.
  constructor(player, { settings = null, findStation = null } = {}) {
    this.player = player;
    this.settings = settings;
    this.findStation = findStation;
    this.ctx = null;
    this.filters = null;
    this.routedEl = null;
    this.source = null;
    // The gain after the filters: how loud the routed element sounds (the player's fades).
    this.fader = null;
    // Every element this equalizer has routed (to tell its own refused streams).
    this.routedEls = new WeakSet();
    this.gains = [0, 0, 0, 0, 0];
    this.preset = 'Normal';
    this.pending = false;
    // Stream origins checked for CORS: true = readable by the audio graph, false = not.
    this.streamOrigins = new Map();
    this.load();
    this.pending = !this.isFlat();
    if (player && typeof player.onReplaced === 'function') player.onReplaced((el, tookOver, failure) => this.replaced(el, tookOver, failure));
    this.renderSheet();
  }

  // Rounds to a whole dB (halves towards +12) and clamps to -12..+12; NaN for non-numbers.
  static clampDb(db) {
    if (typeof db !== 'number' || Number.isNaN(db)) return NaN;
    return Math.min(EQ_MAX_DB, Math.max(-EQ_MAX_DB, Math.round(db) || 0));
  }

  static matchPreset(gains) {
    for (const [name, values] of Object.entries(EQ_PRESETS)) {
      if (values.every((v, i) => v === gains[i])) return name;
    }
    return null;
  }

  // The stored setting as { gains, preset }, or null when there is none or it cannot be used.
  static readStored(settings) {
    if (!settings) return null;
    const stored = settings.getJSON(EQ_STORE_KEY, null);
    if (!stored || typeof stored !== 'object' || !Array.isArray(stored.gains) || stored.gains.length !== EQ_BANDS.length) return null;
    const gains = stored.gains.map((g) => Equalizer.clampDb(g));
    if (gains.some((g) => Number.isNaN(g))) return null;
    return { gains, preset: typeof stored.preset === 'string' && stored.preset ? stored.preset : null };
  }

  // Whether the equalizer, once made, will be flat: then the stream needs no audio graph and may
  // start before it exists.
  static storedIsFlat(settings) {
    const stored = Equalizer.readStored(settings);
    return !stored || stored.gains.every((g) => g === 0);
  }

  load() {
    const stored = Equalizer.readStored(this.settings);
    if (!stored) return;
    this.gains = stored.gains;
    this.preset = stored.preset;
  }

  save() {
    if (!this.settings) return;
    this.settings.setJSON(EQ_STORE_KEY, { gains: this.gains.slice(), preset: this.preset });
  }

  isFlat() {
    return this.gains.every((g) => g === 0);
  }

  // Brings the audio path in line with the setting. Runs from a user gesture: the audio
  // context may only start on one.
  activate() {
    const player = this.player;
    // A routing of an element the player no longer uses (it swapped on its own) is forgotten.
    if (this.routedEl && this.routedEl !== player.audio && this.routedEl !== player.nextAudio) this.unroute();
    if (this.isFlat()) {
      if (this.routedEl) this.leaveGraph();
      this.renderSheet();
      return;
    }
    try {
      const blocked = this.blockedOrigin(player.audio);
      if (blocked) {
        // The stream server does not let the graph read the stream: it would play silence.
        if (this.routedEl) this.leaveGraph();
        throw new Error(`stream from ${blocked} is not readable across origins (no CORS header)`);
      }
      if (!this.ctx) {
        const AC = window.AudioContext || window.webkitAudioContext;
        if (!AC) throw new Error('no AudioContext');
        this.ctx = new AC();
      }
      if (this.ctx.state === 'suspended') {
        Promise.resolve(this.ctx.resume()).catch((e) => console.warn('[Equalizer] Web Audio unavailable:', e));
      }
      if (this.routedEl !== this.heading()) {
        // Back to the routed element before the plain one took over: it plays on.
        if (this.routedEl === player.audio && player.nextAudio) player.cancelReplace();
        else this.route();
      }
      this.apply();
    } catch (e) {
      console.warn('[Equalizer] Web Audio unavailable:', e);
    }
    this.renderSheet();
  }

  // The element that is heard, or that will be once the player's changeover is done.
  heading() {
    return this.player.nextAudio || this.player.audio;
  }

  // Back to a plain element. While the stream is heard the routed element plays until the plain
  // one takes over (replaced() then forgets the routing); a routed element still starting is given
  // up, and the plain one plays on.
  leaveGraph() {
    const player = this.player;
    if (player.nextAudio && player.nextAudio === this.routedEl) {
      this.unroute();
      player.cancelReplace();
    } else if (!player.nextAudio) {
      const el = player.replaceAudio(false);
      if (el === player.audio) this.unroute();
    }
  }

  // The player's changeover to `el` ended. A routed element that failed to start may have been
  // refused by the stream server: it is asked (while `el` still has its address).
  replaced(el, tookOver, failure) {
    if (tookOver ? (this.routedEl && this.routedEl !== el) : el === this.routedEl) this.unroute();
    if (!tookOver && failure && this.routedEls.has(el)) this.checkStream(el);
    this.renderSheet();
  }

  route() {
    const player = this.player;
    let el = this.heading();
    if (!el || el.crossOrigin !== 'anonymous') el = player.replaceAudio(true);
    const ctx = this.ctx;
    const source = ctx.createMediaElementSource(el);
    const filters = EQ_BANDS.map((band) => {
      const f = ctx.createBiquadFilter();
      f.type = band.type;
      f.frequency.value = band.freq;
      f.Q.value = EQ_Q;
      return f;
    });
    const fader = ctx.createGain ? ctx.createGain() : null;
    source.connect(filters[0]);
    for (let i = 0; i < filters.length - 1; i++) filters[i].connect(filters[i + 1]);
    if (fader) {
      filters[filters.length - 1].connect(fader);
      fader.connect(ctx.destination);
    } else {
      filters[filters.length - 1].connect(ctx.destination);
    }
    this.unroute();
    this.source = source;
    this.filters = filters;
    this.fader = fader;
    this.routedEl = el;
    this.routedEls.add(el);
    if (fader && typeof player.setFader === 'function') player.setFader(el, (v) => { fader.gain.value = v; });
    el.addEventListener('playing', () => this.checkStream(el));
    el.addEventListener('error', () => this.streamRefused(el));
  }

  // WebKit refuses to load a stream across origins without the server's permission: the routed
  // element fails as "not supported" and never plays. When the server really refuses, go back to
  // the plain element and start the station again there, unprocessed, so the radio is heard.
  async streamRefused(el) {
    const err = el.error;
    if (!this.routedEls.has(el) || !err || err.code !== 4) return;
    const player = this.player;
    const stationId = player.currentStationId;
    const origin = Equalizer.originOf(el);
    await this.checkStream(el);
    if (this.streamOrigins.get(origin) !== false || player.audio.crossOrigin === 'anonymous') return;
    const station = (stationId !== null && stationId !== undefined && this.findStation)
      ? this.findStation(stationId) : null;
    if (station && !player.isPlaying) {
      player.currentStationId = null;
      player.play(station);
    }
  }

  // Forgets the routing and takes the old chain out of the graph.
  unroute() {
    if (this.filters) {
      try { this.filters[this.filters.length - 1].disconnect(); } catch (_) { /* already gone */ }
    }
    if (this.fader) {
      try { this.fader.disconnect(); } catch (_) { /* already gone */ }
    }
    this.routedEl = null;
    this.filters = null;
    this.source = null;
    this.fader = null;
  }

  // The graph can only read a stream that the server allows across origins; otherwise it
  // outputs silence while the element reports playing. Once per stream origin, ask the server
  // the way the graph needs it; when it refuses, fall back to the plain element so the stream
  // is heard unprocessed.
  async checkStream(el) {
    const origin = Equalizer.originOf(el);
    if (!origin || origin === window.location.origin || this.streamOrigins.has(origin)) {
      if (this.streamOrigins.get(origin) === false && el === this.routedEl) this.activate();
      return;
    }
    const src = el.currentSrc || el.src;
    let failure = await Equalizer.probe(src, 'cors');
    // A failed request across origins looks the same whether the server refused or could not be
    // reached. Only a server that answers a plain request has refused; otherwise ask again later.
    if (failure !== null) {
      if ((await Equalizer.probe(src, 'no-cors')) !== null) {
        console.warn('[Equalizer] Stream server not reachable, asking again later: ' + origin);
        return;
      }
      // The connection may have dropped during the first question and come back for the plain
      // one: a refusal stands only when the server, reachable now, refuses once more.
      failure = await Equalizer.probe(src, 'cors');
    }
    const readable = failure === null;
    if (this.streamOrigins.has(origin)) return;
    if (!readable) console.warn(`[Equalizer] Stream server refuses reading across origins: ${origin} (${failure})`);
    this.streamOrigins.set(origin, readable);
    if (!readable && el === this.routedEl) this.activate();
    else if (!readable) this.renderSheet();
  }

  // Null when the server answers a request of this mode, else why not; only the headers are
  // waited for.
  static async probe(src, mode) {
    const abort = typeof AbortController === 'function' ? new AbortController() : null;
    try {
      await fetch(src, { mode, credentials: 'omit', cache: 'no-store', signal: abort ? abort.signal : undefined });
      return null;
    } catch (e) {
      return (e && e.message) || String(e);
    } finally {
      if (abort) abort.abort(); // not the stream itself
    }
  }

  // Whether the stream runs through the filters (or will at the first press of play).
  isProcessing() {
    if (this.isFlat()) return false;
    return this.pending || (!!this.filters && !!this.routedEl && this.routedEl === this.heading());
  }

  blockedOrigin(el) {
    const origin = Equalizer.originOf(el);
    return origin && this.streamOrigins.get(origin) === false ? origin : null;
  }

  static originOf(el) {
    const src = el && (el.currentSrc || el.getAttribute('src'));
    if (!src) return null;
    try { return new URL(src, window.location.href).origin; } catch (_) { return null; }
  }

  apply() {
    if (!this.filters || !this.ctx) return;
    const t = this.ctx.currentTime;
    this.filters.forEach((f, i) => f.gain.setTargetAtTime(this.gains[i], t, EQ_TIME_CONSTANT));
  }

  setPreset(name) {
    const values = Object.prototype.hasOwnProperty.call(EQ_PRESETS, name) ? EQ_PRESETS[name] : null;
    if (!values) return;
    this.gains = values.slice();
    this.preset = name;
    this.changed();
  }

  setBand(i, db) {
    const v = Equalizer.clampDb(db);
    if (!Number.isInteger(i) || i < 0 || i >= EQ_BANDS.length || Number.isNaN(v)) return;
    this.gains[i] = v;
    this.preset = Equalizer.matchPreset(this.gains);
    this.changed();
  }

  changed() {
    this.pending = false;
    this.save();
    this.activate();
    this.renderSheet();
  }

  renderSheet() {
    const presetsBox = document.getElementById('eq-presets');
    const bandsBox = document.getElementById('eq-bands');
    if (!presetsBox || !bandsBox) return;
    if (!presetsBox.children.length) this.buildSheet(presetsBox, bandsBox);

    for (const btn of presetsBox.querySelectorAll('.eq-preset')) {
      const on = this.preset !== null && btn.dataset.p === this.preset;
      btn.classList.toggle('on', on);
      btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    bandsBox.querySelectorAll('.eq-band').forEach((col, i) => {
      const g = this.gains[i];
      if (g === undefined) return;
      const top = 50 - (g / 24) * 100;
      const knob = col.querySelector('.eq-knob');
      const fill = col.querySelector('.eq-fill');
      const label = col.querySelector('.eq-db');
      const track = col.querySelector('.eq-track');
      if (knob) knob.style.top = `${top}%`;
      if (fill) {
        fill.style.top = `${Math.min(50, top)}%`;
        fill.style.bottom = `${100 - Math.max(50, top)}%`;
      }
      const text = `${g > 0 ? '+' : ''}${g} dB`;
      if (label) label.textContent = text;
      if (track) {
        track.setAttribute('aria-valuenow', String(g));
        track.setAttribute('aria-valuetext', text);
      }
    });
    const btn = document.getElementById('eq-btn');
    if (btn) btn.classList.toggle('active-eq', this.isProcessing());
    const note = document.getElementById('eq-refused');
    if (note) note.hidden = !this.blockedOrigin(this.heading());
  }

  buildSheet(presetsBox, bandsBox) {
    for (const name of Object.keys(EQ_PRESETS)) {
      const b = document.createElement('button');
      b.className = 'eq-preset';
      b.dataset.p = name;
      b.textContent = name;
      b.addEventListener('click', () => this.setPreset(name));
      presetsBox.appendChild(b);
    }
    EQ_BANDS.forEach((band, i) => {
      const col = document.createElement('div');
      col.className = 'eq-band';
      const db = document.createElement('div');
      db.className = 'eq-db';
      const track = document.createElement('div');
      track.className = 'eq-track';
      track.dataset.i = String(i);
      track.tabIndex = 0;
      track.setAttribute('role', 'slider');
      track.setAttribute('aria-orientation', 'vertical');
      track.setAttribute('aria-label', Equalizer.bandName(band.freq));
      track.setAttribute('aria-valuemin', String(-EQ_MAX_DB));
      track.setAttribute('aria-valuemax', String(EQ_MAX_DB));
      for (const cls of ['eq-zero', 'eq-fill', 'eq-knob']) {
        const d = document.createElement('div');
        d.className = cls;
        track.appendChild(d);
      }
      const hz = document.createElement('div');
      hz.className = 'eq-hz';
      hz.textContent = band.label;
      col.append(db, track, hz);
      bandsBox.appendChild(col);
      this.bindSlider(track, i);
    });
    // Said when the station's stream server does not let the filters read its stream.
    const note = document.createElement('p');
    note.id = 'eq-refused';
    note.className = 'eq-refused';
    note.setAttribute('role', 'status');
    note.textContent = EQ_REFUSED_NOTE;
    note.hidden = true;
    bandsBox.insertAdjacentElement('afterend', note);
  }

  // "60 Hz", "3,6 kHz": a band's name for assistive technology.
  static bandName(freq) {
    return freq < 1000 ? `${freq} Hz` : `${String(freq / 1000).replace('.', ',')} kHz`;
  }

  // Vertical slider: +12 dB at the top edge, 0 in the middle, -12 dB at the bottom edge.
  // Focused, it moves by 1 dB per arrow key and 6 dB per Page key; Home and End go to -12 and +12.
  bindSlider(track, i) {
    track.addEventListener('keydown', (e) => {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      const g = this.gains[i];
      const to = {
        ArrowUp: g + 1, ArrowRight: g + 1, ArrowDown: g - 1, ArrowLeft: g - 1,
        PageUp: g + EQ_PAGE_DB, PageDown: g - EQ_PAGE_DB, Home: -EQ_MAX_DB, End: EQ_MAX_DB,
      }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      if (Equalizer.clampDb(to) !== g) this.setBand(i, to);
    });
    let pointer = null;
    const follow = (e) => {
      const r = track.getBoundingClientRect();
      if (!r.height) return;
      const db = (0.5 - (e.clientY - r.top) / r.height) * 24;
      // Moves within the same whole dB are no change and are not stored again.
      if (Equalizer.clampDb(db) !== this.gains[i]) this.setBand(i, db);
    };
    track.addEventListener('pointerdown', (e) => {
      pointer = e.pointerId;
      try { track.setPointerCapture(e.pointerId); } catch (_) { /* capture is a nicety */ }
      if (e.cancelable) e.preventDefault();
      follow(e);
    });
    track.addEventListener('pointermove', (e) => { if (pointer !== null && e.pointerId === pointer) follow(e); });
    const end = (e) => {
      if (pointer === null || e.pointerId !== pointer) return;
      pointer = null;
      try { track.releasePointerCapture(e.pointerId); } catch (_) { /* already released */ }
    };
    track.addEventListener('pointerup', end);
    track.addEventListener('pointercancel', end);
  }
}
