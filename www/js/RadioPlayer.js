// Plays the live audio stream of one FM station at a time on an audio element of its own.
'use strict';
(() => {
console.log('[RadioPlayer] Loading...');

// Fixed encoder and server delay added to the measured buffer lag (seconds).
const SERVER_DELAY = 1.5;
// Icecast sends a new listener this much of the stream at once (its default burst-size), so
// playback starts that far behind the live edge.
const ICECAST_BURST_BYTES = 65535;
// Bitrate assumed for a stream whose station names none (kbit/s).
const DEFAULT_BITRATE_KBPS = 128;
// Beyond the nominal burst, until the ear (seconds): Icecast starts the burst at a block of the
// source's data, so it runs up to one block longer than burst-size, and the encoder and the
// output add their part. Measured with a tone switch at a known instant behind Icecast, at
// 128 kbit/s: heard 4.37 to 4.74 s after the live edge over four connections (the same within
// each), of which 4.10 s is the nominal burst; this is the mean of the rest.
const OUTPUT_DELAY = 0.45;

// The watchdog. While the user wants playback the element's clock must move; when it does not,
// the player reconnects on its own. Timings in milliseconds.
const PLAYER_TICK_MS = 500;
// A start whose clock has not moved by then is given up and made again. Measured on the loopback
// stream with the machine under heavy load: the clock first moves 1.1 s after play (median),
// 4.1 s at worst; the rare start that hangs after loadstart never moves.
const PLAYER_START_MS = 8000;
// A clock that stood still this long while playing. Measured: the clock moves every 0.28 s
// (median), 0.8 s at the 99th percentile and 1.5 s at worst under heavy load.
const PLAYER_STALL_MS = 4000;
// Waits before the next connection: doubling from the first, never longer than the last.
const PLAYER_BACKOFF_FIRST_MS = 500;
const PLAYER_BACKOFF_MAX_MS = 15000;
const PLAYER_BACKOFF_JITTER = 0.2;
// The wall clock moved this much further than the page's own clock between two ticks: the
// machine slept, and the stream's connection is stale.
const PLAYER_CLOCK_JUMP_MS = 10000;
// A pause this soon after the window hid is the web view's suspension of a silent element.
const PLAYER_HIDE_PAUSE_MS = 2000;
// A clock that has stood still this long is no longer heard: the screen's level bars stop. Longer
// than the clock's slowest step under heavy load (1.5 s), far shorter than a stall.
const PLAYER_SILENT_MS = 1600;
// How long a look at an address that failed before any sound may take.
const PLAYER_PROBE_MS = 5000;
const PLAYER_RECONNECTING = 'Verbinde erneut...';
const PLAYER_UNPLAYABLE = 'Sender nicht verfügbar';
// Changing the element while the stream is heard (the equalizer's swap): the new element starts on
// a fresh connection beside the old one, silent, and takes over once its clock has moved this far
// (seconds), fading in while the old one fades out over PLAYER_CROSSFADE_MS. Both started one
// Icecast burst behind the live edge, so the two sounds lie close together and the fade hides the
// seam. A new element that has not moved within PLAYER_CHANGEOVER_MS is given up.
const PLAYER_CHANGEOVER_LEAD_S = 0.2;
const PLAYER_CHANGEOVER_MS = 8000;
const PLAYER_CROSSFADE_MS = 250;
const PLAYER_FADE_STEP_MS = 20;

class RadioPlayer {
  // `findStation(id)`: the station of that id in the current list, or null (a reconnect takes
  // its fresh address). `status`: the status pill (showStatus, releaseStatus). `onChange()`: told
  // of every change of the player's state. `isFallback()`: whether the station list is the built-in
  // one of a start without the radio server. `probe(url, cors)`: resolves to true when the server
  // of that address answers a request at all (RadioPlayer.probeAddress). Without the first four,
  // the page's own parts answer when asked: the dataManager's stations and demo list, the
  // uiManager's status pill and the screen refresh updateUI.
  constructor({ findStation = null, status = null, onChange = null, isFallback = null, probe = null } = {}) {
    this.findStation = findStation;
    this.status = status;
    this.onChange = onChange;
    this.isFallback = isFallback;
    this.probe = probe || RadioPlayer.probeAddress;
    this.audio = null;
    this.currentStationId = null;
    // What the user asked for: a stream is wanted (and heard, or about to be).
    this.isPlaying = false;
    // What is really heard: the element's clock moves.
    this.isAudible = false;
    // A fault cut the sound; retries run until it is heard again or the user stops.
    this.reconnecting = false;
    // Sound comes out this moment: the clock moved within PLAYER_SILENT_MS and the element is not
    // waiting for data. What the level bars and the live badge show; isAudible, which the system's
    // media controls get, only turns at a fault.
    this.isHeard = false;
    // The station the listener asked for whose address cannot play (the built-in fallback list, an
    // address its server refuses): { id }. Nothing is tried until the station list, the network or
    // the listener changes something.
    this.unplayable = null;
    // Whether the stream was heard since the listener's last press of play, and a look at a failed
    // address is under way.
    this._heardSincePlay = false;
    this._probing = false;
    this._presses = 0;
    // The pill's message the player holds while it lasts ("Connecting...", "Buffering...",
    // reconnecting), or null.
    this._held = null;
    this._station = null;
    this._startSeq = 0;
    // Where the live edge stood when the element's clock read 0 (ms since 1970), for the lag:
    // set at the first "playing" of each load; null until then.
    this._clockZeroAt = null;
    this._burstSeconds = 0;
    this._attempt = 0;
    this._retryTimer = null;
    this._tickTimer = null;
    this._lastTick = null;
    this._connectAt = 0;
    this._mediaSeen = 0;
    this._movedAt = null;
    // The share of the listener's volume the element plays at (the sleep timer's fade).
    this._volumeShare = 1;
    // When the page was last hidden (performance.now()); null once a pause of that hide was answered.
    this._hiddenAt = null;
    // The element that takes over from `audio` once its clock moves, or null; `_next` is its record.
    this.nextAudio = null;
    this._next = null;
    // The element that was replaced and is fading out.
    this._fadeOut = null;
    // Told of the end of every changeover: fn(element, tookOver, failure).
    this._replacedFns = [];
    // How loud each element sounds (0..1 of the listener's volume), and, for an element routed into
    // an audio graph (whose own volume does not reach the graph), the function that sets it there.
    this._levels = new WeakMap();
    this._faders = new WeakMap();
    document.addEventListener('visibilitychange', () => {
      this._hiddenAt = document.hidden ? performance.now() : null;
    });
    this._handlers = {
      loadstart: () => { this._clockZeroAt = null; },
      playing: () => {
        if (this._clockZeroAt === null) this._clockZeroAt = Date.now() - this.audio.currentTime * 1000;
        this.isPlaying = true;
        this._watch();
        this.updateState();
      },
      pause: (ev) => { this._paused(ev && ev.target); },
      waiting: (ev) => { this._waiting(ev && ev.target); },
      stalled: () => { console.warn('[RadioPlayer] Stream Stalled'); },
      error: (ev) => { this._streamError(ev && ev.target ? ev.target.error : null, ev && ev.target); },
      ended: (ev) => { if (ev && ev.target === this.audio) this._fault('the stream ended'); },
      timeupdate: () => { this._observeClock(); },
    };
    this.createAudio(false);
    this._listenForNetwork();
  }

  createAudio(crossOrigin) {
    const a = document.createElement('audio');
    a.preload = 'auto';
    if (crossOrigin) a.crossOrigin = 'anonymous';
    a.volume = this._volumeShare;
    for (const [name, fn] of Object.entries(this._handlers)) a.addEventListener(name, fn);
    this.audio = a;
    this._levels.set(a, 1);
    return a;
  }

  play(station) {
    if (!station || !station.url) {
      this._status('No Stream URL');
      return;
    }
    if (this.currentStationId !== null && this.currentStationId !== station.id) this.stop();
    // A start or a change of station finishes a changeover at once: the element the equalizer
    // asked for plays it.
    this._takeOverNow();
    this.currentStationId = station.id;
    this._station = station;
    // A press of play always starts afresh: no wait for a planned retry.
    this._cancelRetry();
    this._attempt = 0;
    this.reconnecting = false;
    this.unplayable = null;
    this._presses += 1;
    this._heardSincePlay = false;
    this.isAudible = false;
    this.isHeard = false;
    this._hold('Connecting...');
    this._connect(station);
    this.isPlaying = true;
    this.updateState();
  }

  // Loads a fresh stream address on the current element and starts it.
  _connect(station) {
    const kbps = Number(station.bitrate) > 0 ? Number(station.bitrate) : DEFAULT_BITRATE_KBPS;
    this._burstSeconds = (ICECAST_BURST_BYTES * 8) / (kbps * 1000);
    this._clockZeroAt = null;

    // A fresh address on every start keeps caches out and starts at the live point.
    const url = `${station.url}${station.url.includes('?') ? '&' : '?'}nov=${Date.now()}`;
    console.log('[RadioPlayer] Playing:', url);

    const a = this.audio;
    const seq = ++this._startSeq;
    a.src = url;
    a.load();
    this._connectAt = performance.now();
    this._mediaSeen = a.currentTime || 0;
    this._movedAt = null;
    this._watch();
    let started;
    try { started = a.play(); } catch (e) { started = Promise.reject(e); }
    if (started && typeof started.catch === 'function') {
      started.catch((err) => {
        // AbortError: a newer load replaced this start.
        if (err && err.name === 'AbortError') return;
        // A refusal that belongs to an element or a start that has since been replaced.
        if (a !== this.audio || seq !== this._startSeq) return;
        console.error('[RadioPlayer] Play Fail:', err);
        if (err && err.name === 'NotAllowedError') {
          // The web view forbids playback without a gesture: retrying cannot help.
          this._halt();
          this._status('Stream Error');
          this.updateState();
          return;
        }
        this._failed('the start was refused', a);
      });
    }
  }

  // Plays at `share` (0..1) of the full volume, this element and the ones that replace it.
  setVolumeShare(share) {
    const v = Math.min(1, Math.max(0, Number(share)));
    this._volumeShare = Number.isFinite(v) ? v : 1;
    if (this.audio) this.audio.volume = this._volumeShare;
    for (const el of [this.audio, this.nextAudio]) if (el) this._setLevel(el, this._levels.get(el) ?? 1);
  }

  stop() {
    this._takeOverNow();
    if (this.audio) {
      try { this.audio.pause(); } catch { /* nothing to pause */ }
    }
    this.unplayable = null;
    this._halt();
    this.updateState();
  }

  // Ends playback and every retry; the caller refreshes the screen.
  _halt() {
    this._cancelRetry();
    this._unwatch();
    this.isPlaying = false;
    this.isAudible = false;
    this.isHeard = false;
    this._attempt = 0;
    this.reconnecting = false;
    this._releaseHeld();
  }

  // Starts the station afresh on the current element, without the stop of a change of station
  // first (the element was replaced, or its stream refused).
  restart(station) {
    this.currentStationId = null;
    this.play(station);
  }

  isPlayingStation(id) {
    return this.isPlaying && this.currentStationId === id;
  }

  getLag() {
    const a = this.audio;
    if (!this.isPlaying || !a || a.paused) return 0;
    try {
      const b = a.buffered;
      if (b && b.length > 0) {
        const ahead = b.end(b.length - 1) - a.currentTime;
        if (ahead >= 0 && ahead < 120) return ahead + SERVER_DELAY;
      }
    } catch { /* the element cannot tell */ }
    // A live stream on WebKitGTK reports no ranges. Playback began one Icecast burst behind
    // the live edge, and every moment the element's clock has stood still since then (waiting
    // for data) adds to that: the live edge moves on with the wall clock, the element's clock
    // only while it plays.
    if (this._clockZeroAt !== null) {
      const stood = (Date.now() - this._clockZeroAt) / 1000 - a.currentTime;
      const lag = this._burstSeconds + Math.max(0, stood) + OUTPUT_DELAY;
      if (Number.isFinite(lag) && lag < 120) return lag;
    }
    return SERVER_DELAY;
  }

  // For the equalizer: an element once routed into an audio graph cannot be taken out again.
  // While the stream is heard, the new element starts beside the old one and takes over once it
  // plays (the old one sounds until then); otherwise it replaces the old one at once.
  replaceAudio(crossOrigin) {
    const heard = this.isPlaying && this.isAudible && !this.reconnecting && this.currentStationId !== null
      ? this._lookUp(this.currentStationId) : null;
    if (heard && heard.url) return this._prepareNext(crossOrigin, heard);
    this._cancelNext();
    this._endFade();
    const wasPlaying = this.isPlaying;
    const stationId = this.currentStationId;
    const old = this.audio;
    if (old) {
      for (const [name, fn] of Object.entries(this._handlers)) old.removeEventListener(name, fn);
      try { old.pause(); } catch { /* ignore */ }
      old.removeAttribute('src');
      try { old.load(); } catch { /* ignore */ }
    }
    this.createAudio(crossOrigin);
    // The old element is gone; nothing is heard until the stream restarts on the new one.
    this._halt();

    const station = (wasPlaying && stationId !== null) ? this._lookUp(stationId) : null;
    if (station) {
      this.restart(station);
    } else if (wasPlaying) {
      this.updateState();
    }
    return this.audio;
  }

  // ---- Changing the element while the stream is heard -----------------------------------------

  // `fn(element, tookOver, failure)` is called when a changeover ends: `tookOver` true when the
  // element became `audio`, false when it was given up; then `failure` says why it failed, or is
  // null when a newer change cancelled it. The element still has its address during the call.
  onReplaced(fn) {
    if (typeof fn === 'function') this._replacedFns.push(fn);
  }

  // For an element routed into an audio graph, where its own volume does not reach: `fn(level)`
  // sets how loud it sounds there (0..1).
  setFader(el, fn) {
    if (!el || typeof fn !== 'function') return;
    this._faders.set(el, fn);
    this._setLevel(el, this._levels.get(el) ?? 1);
  }

  // Gives up a changeover that has not taken over yet; the current element plays on.
  cancelReplace() {
    if (this._next) this._dropNext(this._next);
  }

  _setLevel(el, level) {
    this._levels.set(el, level);
    const v = Math.min(1, Math.max(0, level * this._volumeShare));
    try { el.volume = v; } catch { /* ignore */ }
    const fader = this._faders.get(el);
    if (fader) {
      try { fader(v); } catch { /* the graph is gone */ }
    }
  }

  // Starts the stream on a new, silent element beside the current one. At most one changeover waits:
  // a newer one replaces it.
  _prepareNext(crossOrigin, station) {
    this._cancelNext();
    const el = document.createElement('audio');
    el.preload = 'auto';
    if (crossOrigin) el.crossOrigin = 'anonymous';
    this._setLevel(el, 0);
    const next = { el, station, timer: null, handlers: null };
    next.handlers = {
      timeupdate: () => this._nextProgress(next),
      playing: () => this._nextProgress(next),
      error: () => this._nextFailed(next, `stream error${el.error && el.error.code ? ` ${el.error.code}` : ''}`),
      ended: () => this._nextFailed(next, 'the stream ended'),
      pause: () => { if (!el.error) this._nextFailed(next, 'paused by the system'); },
    };
    for (const [name, fn] of Object.entries(next.handlers)) el.addEventListener(name, fn);
    this._next = next;
    this.nextAudio = el;
    const url = `${station.url}${station.url.includes('?') ? '&' : '?'}nov=${Date.now()}`;
    console.log('[RadioPlayer] Changing over to:', url);
    el.src = url;
    try { el.load(); } catch { /* reported by the error event */ }
    let started;
    try { started = el.play(); } catch (e) { started = Promise.reject(e); }
    if (started && typeof started.catch === 'function') {
      started.catch((err) => {
        if (err && err.name === 'AbortError') return;
        this._nextFailed(next, `the start was refused (${(err && err.name) || err})`);
      });
    }
    next.timer = setTimeout(() => this._nextFailed(next, `the stream did not start within ${PLAYER_CHANGEOVER_MS / 1000} s`),
      PLAYER_CHANGEOVER_MS);
    return el;
  }

  _nextProgress(next) {
    if (next !== this._next) return;
    // The stream is no longer wanted (paused by the system, refused): nothing to change over to.
    if (!this.isPlaying) { this._dropNext(next); return; }
    const el = next.el;
    if (el.paused || !(el.currentTime >= PLAYER_CHANGEOVER_LEAD_S)) return;
    this._takeOver(next, true);
  }

  _nextFailed(next, reason) {
    if (next !== this._next) return;
    console.warn(`[RadioPlayer] Changeover failed, the stream stays on its element: ${reason}`);
    this._dropNext(next, reason);
  }

  _cancelNext() {
    if (this._next) this._dropNext(this._next);
  }

  _dropNext(next, failure = null) {
    this._detachNext(next);
    this._notifyReplaced(next.el, false, failure);
    RadioPlayer._silence(next.el);
  }

  _detachNext(next) {
    if (next.timer !== null) clearTimeout(next.timer);
    next.timer = null;
    for (const [name, fn] of Object.entries(next.handlers)) next.el.removeEventListener(name, fn);
    if (this._next === next) {
      this._next = null;
      this.nextAudio = null;
    }
  }

  // A start, a stop or a change of station while a changeover waits: the new element takes over
  // at once, without a fade (the old one's sound ends anyway).
  _takeOverNow() {
    this._endFade();
    if (this._next) this._takeOver(this._next, false);
  }

  // The new element becomes `audio`; the old one fades out (`fade`) or is dropped at once.
  _takeOver(next, fade) {
    this._detachNext(next);
    const el = next.el;
    const old = this.audio;
    if (old) for (const [name, fn] of Object.entries(this._handlers)) old.removeEventListener(name, fn);
    for (const [name, fn] of Object.entries(this._handlers)) el.addEventListener(name, fn);
    this.audio = el;
    this._endFade();
    if (fade && old) {
      this._fade(old, el);
    } else {
      if (old) RadioPlayer._silence(old);
      this._setLevel(el, 1);
    }
    if (fade) {
      // The watchdog and the lag follow the new connection, which plays now.
      const kbps = Number(next.station.bitrate) > 0 ? Number(next.station.bitrate) : DEFAULT_BITRATE_KBPS;
      this._burstSeconds = (ICECAST_BURST_BYTES * 8) / (kbps * 1000);
      this._clockZeroAt = Date.now() - el.currentTime * 1000;
      this._station = next.station;
      ++this._startSeq;
      this._connectAt = performance.now();
      this._mediaSeen = el.currentTime;
      this._movedAt = performance.now();
      if (this.isPlaying && (!this.isAudible || this.reconnecting || this._retryTimer !== null)) {
        // The old connection failed meanwhile: the new one is the sound back.
        this._cancelRetry();
        this._attempt = 0;
        this.isAudible = true;
        if (this.reconnecting) {
          this.reconnecting = false;
          this._releaseStatus();
        }
        this.updateState();
      }
      console.log('[RadioPlayer] Changed over to the new element');
    }
    this._notifyReplaced(el, true);
  }

  _fade(old, el) {
    const start = performance.now();
    const fade = { old, el, timer: null };
    this._fadeOut = fade;
    const step = () => {
      const p = Math.min(1, (performance.now() - start) / PLAYER_CROSSFADE_MS);
      this._setLevel(el, p);
      this._setLevel(old, 1 - p);
      if (p >= 1) this._endFade();
    };
    fade.timer = setInterval(step, PLAYER_FADE_STEP_MS);
    step();
  }

  _endFade() {
    const fade = this._fadeOut;
    if (!fade) return;
    this._fadeOut = null;
    clearInterval(fade.timer);
    RadioPlayer._silence(fade.old);
    if (fade.el === this.audio) this._setLevel(fade.el, 1);
  }

  // Stops an element that is no longer used and drops its connection.
  static _silence(el) {
    try { el.pause(); } catch { /* ignore */ }
    el.removeAttribute('src');
    try { el.load(); } catch { /* ignore */ }
  }

  _notifyReplaced(el, tookOver, failure = null) {
    for (const fn of this._replacedFns) {
      try { fn(el, tookOver, failure); } catch (e) { console.warn('[RadioPlayer] changeover listener failed:', e); }
    }
  }

  updateState() {
    if (this.onChange) this.onChange();
    else if (typeof updateUI === 'function') updateUI();
  }

  _lookUp(id) {
    if (this.findStation) return this.findStation(id) || null;
    const dm = RadioPlayer._dataManager();
    return dm ? dm.getStationById(id) || null : null;
  }

  _isFallback() {
    if (this.isFallback) return !!this.isFallback();
    const dm = RadioPlayer._dataManager();
    return !!(dm && dm.demo);
  }

  static _dataManager() {
    return typeof dataManager !== 'undefined' ? dataManager : null;
  }

  // The status pill: the one handed in, else the UI manager's, once it exists.
  _pill() {
    if (this.status) return this.status;
    return typeof uiManager !== 'undefined' && uiManager ? uiManager : null;
  }

  _status(text, hold) {
    const pill = this._pill();
    if (pill) pill.showStatus(text, hold ? { hold: true } : undefined);
  }

  // Shows a message that stays until the player releases it (the sound is heard, or it stops).
  _hold(text) {
    this._held = text;
    this._status(text, true);
  }

  _releaseHeld() {
    const text = this._held;
    this._held = null;
    const pill = this._pill();
    if (text !== null && pill && typeof pill.releaseStatus === 'function') pill.releaseStatus(text);
  }

  // The element waits for data: nothing is heard until its clock moves again.
  _waiting(a) {
    if ((a && a !== this.audio) || !this.isPlaying) return;  // an old element, or a stop
    if (!this.reconnecting) this._hold('Buffering...');
    if (this.isHeard) {
      this.isHeard = false;
      this.updateState();
    }
  }

  // A failure of the current element. Before any sound since the listener pressed play, an address
  // that cannot play is told apart from a server that is away: a fallback station's address never
  // plays, and a server that answers but whose stream the element refused will refuse it again.
  _failed(reason, a) {
    if (this._heardSincePlay || !this.isPlaying) {
      this._fault(reason);
      return;
    }
    if (this._isFallback()) {
      this._giveUp(`${reason} (a station of the built-in list)`);
      return;
    }
    this._fault(reason);
    if (this._probing) return;
    const src = (a && (a.currentSrc || a.src)) || '';
    if (!/^https?:/i.test(src)) return;
    const press = this._presses;
    const id = this.currentStationId;
    this._probing = true;
    Promise.resolve()
      .then(() => this.probe(src, !!(a && a.crossOrigin)))
      .catch(() => false)
      .then((answered) => {
        this._probing = false;
        // Still the same wish, and still nothing heard of it.
        if (!answered || !this.isPlaying || this._heardSincePlay || this.currentStationId !== id) return;
        if (this._presses !== press) return;
        this._giveUp(`${reason}; its server answers, so the address itself cannot play`);
      });
  }

  // Stops trying a station that cannot play and says so; it is tried again once the station list
  // or the network changes, or the listener presses play.
  _giveUp(reason) {
    const id = this.currentStationId;
    console.warn(`[RadioPlayer] Not playable, trying again when something changes: ${reason}`);
    this._halt();
    this._drop();
    this.unplayable = { id };
    this._status(PLAYER_UNPLAYABLE);
    this.updateState();
  }

  // Tries the station again that could not play, on its current address.
  _tryUnplayableAgain(reason) {
    if (!this.unplayable || this.isPlaying) return;
    const { id } = this.unplayable;
    this.unplayable = null;
    const station = this._lookUp(id);
    if (!station || !station.url) return;
    console.log(`[RadioPlayer] Trying station ${id} again: ${reason}`);
    this.currentStationId = id;
    this.play(station);
  }

  // The station list was replaced: a station that could not play may have a new address, or its
  // server may be back.
  stationListChanged() {
    this._tryUnplayableAgain('the station list changed');
  }

  _streamError(err, el) {
    const a = el || this.audio;
    if (a !== this.audio) return;
    // Errors of an emptied element (no source, or the page's own address).
    const raw = a.getAttribute('src');
    const src = a.src || '';
    if (!raw || src === window.location.href || src.includes('localhost')) return;
    console.error('[RadioPlayer] Error:', err);
    if (this.isPlaying) this._failed(`stream error${err && err.code ? ` ${err.code}` : ''}`, a);
  }

  // A pause the player did not ask for: the end of the stream is a fault; any other pause (by
  // the system) means the stream is no longer wanted.
  _paused(a) {
    if (!a || a !== this.audio || !a.paused) return;  // restarted since
    if (!this.isPlaying || this.reconnecting) return;   // a stop, or the player's own teardown
    if (a.error) return;                                // the error event reports it
    if (a.ended) { this._fault('the stream ended'); return; }
    // The web view suspends an element that makes no sound yet (a stream still connecting) as
    // the window hides. Nobody asked for that pause: the stream starts again, hidden, once per hide.
    if (document.hidden && this._hiddenAt !== null && performance.now() - this._hiddenAt < PLAYER_HIDE_PAUSE_MS) {
      this._hiddenAt = null;
      this._reconnectNow('the window hid while the stream was starting');
      return;
    }
    console.log('[RadioPlayer] Paused by the system');
    this._halt();
    this.updateState();
  }

  // ---- Watchdog ----------------------------------------------------------------------------

  // The wait before reconnect number `attempt` (0 first): 0.5, 1, 2, 4, 8, 15, 15 ... seconds,
  // each within +-20 % so that many listeners cut at once do not come back at once.
  static backoffDelay(attempt, random = Math.random) {
    const base = Math.min(PLAYER_BACKOFF_MAX_MS, PLAYER_BACKOFF_FIRST_MS * 2 ** Math.min(attempt, 30));
    const jittered = base * (1 - PLAYER_BACKOFF_JITTER + 2 * PLAYER_BACKOFF_JITTER * random());
    return Math.round(Math.min(PLAYER_BACKOFF_MAX_MS, jittered));
  }

  // The sound is gone while the user wants it: plan the next connection. A stream that only stands
  // still (`drop`) still holds its connection, which is closed for the wait; an element that
  // failed or ended is left as it is, for the other listeners of its error (the equalizer reads
  // its address).
  _fault(reason, drop = false) {
    if (!this.isPlaying || this._retryTimer !== null) return;
    const delay = RadioPlayer.backoffDelay(this._attempt);
    this._attempt += 1;
    console.warn(`[RadioPlayer] Reconnecting in ${(delay / 1000).toFixed(1)} s: ${reason}`);
    this.isAudible = false;
    this.isHeard = false;
    this.reconnecting = true;
    this._hold(PLAYER_RECONNECTING);
    if (drop) this._drop();
    else ++this._startSeq;
    this._retryTimer = setTimeout(() => {
      this._retryTimer = null;
      this._reconnect();
    }, delay);
    this.updateState();
  }

  // Reconnects now, without waiting for a planned retry.
  _reconnectNow(reason) {
    if (!this.isPlaying) return;
    console.log(`[RadioPlayer] Reconnecting now: ${reason}`);
    this._cancelRetry();
    this._attempt = 0;
    this.isAudible = false;
    this.isHeard = false;
    if (!this.reconnecting) {
      this.reconnecting = true;
      this._hold(PLAYER_RECONNECTING);
    }
    this._reconnect();
    this.updateState();
  }

  _reconnect() {
    if (!this.isPlaying) return;
    const fresh = this.currentStationId !== null ? this._lookUp(this.currentStationId) : null;
    const station = (fresh && fresh.url) ? fresh : this._station;
    if (!station || !station.url) {
      this._halt();
      this._status('No Stream URL');
      this.updateState();
      return;
    }
    this._connect(station);
  }

  // Closes the stream's connection: a stalled socket is not kept open through the wait.
  _drop() {
    const a = this.audio;
    if (!a) return;
    ++this._startSeq;
    try { a.pause(); } catch { /* ignore */ }
    a.removeAttribute('src');
    try { a.load(); } catch { /* ignore */ }
  }

  _cancelRetry() {
    if (this._retryTimer !== null) clearTimeout(this._retryTimer);
    this._retryTimer = null;
  }

  _watch() {
    if (this._tickTimer !== null) return;
    this._lastTick = null;
    this._tickTimer = setInterval(() => this._tick(), PLAYER_TICK_MS);
  }

  _unwatch() {
    if (this._tickTimer !== null) clearInterval(this._tickTimer);
    this._tickTimer = null;
  }

  // Notes when the element's clock moves; the first movement after a start or a fault means the
  // sound is back.
  _observeClock() {
    const a = this.audio;
    if (!a || !this.isPlaying || this._retryTimer !== null || a.paused) return;
    const t = a.currentTime;
    if (!(t > this._mediaSeen)) return;
    this._mediaSeen = t;
    this._movedAt = performance.now();
    if (this.isAudible && this.isHeard) return;
    this.isHeard = true;
    this._heardSincePlay = true;
    this._releaseHeld();
    if (!this.isAudible) {
      this.isAudible = true;
      this._attempt = 0;
      if (this.reconnecting) {
        this.reconnecting = false;
        console.log('[RadioPlayer] Playing again');
      }
    }
    this.updateState();
  }

  _tick() {
    const mono = performance.now();
    const wall = Date.now();
    const last = this._lastTick;
    this._lastTick = { mono, wall };
    if (!this.isPlaying) { this._unwatch(); return; }
    if (last && wall - last.wall - (mono - last.mono) > PLAYER_CLOCK_JUMP_MS) {
      this._reconnectNow('the clock jumped (the system slept)');
      return;
    }
    this._observeClock();
    if (this._retryTimer !== null) return;
    if (this.isHeard && this._movedAt !== null && mono - this._movedAt > PLAYER_SILENT_MS) {
      this.isHeard = false;
      this.updateState();
    }
    if (this._movedAt !== null) {
      if (mono - this._movedAt > PLAYER_STALL_MS) this._fault(`the stream stood still for ${PLAYER_STALL_MS / 1000} s`, true);
    } else if (mono - this._connectAt > PLAYER_START_MS) {
      const reason = `the stream did not start within ${PLAYER_START_MS / 1000} s`;
      if (!this._heardSincePlay && this._isFallback()) this._giveUp(`${reason} (a station of the built-in list)`);
      else this._fault(reason, true);
    }
  }

  // The network came back: a player that lost its sound tries now instead of at its next retry.
  // A stream that is heard or still starting is left alone (the watchdog notices when its
  // connection went stale).
  _networkBack(reason) {
    if (this.isPlaying && this.reconnecting) this._reconnectNow(reason);
    else this._tryUnplayableAgain(reason);
  }

  // Whether the server of `url` answers a request (only its headers are waited for, then the
  // request ends): a server that answers refused the stream itself; one that does not is away.
  // `cors`: asked the way an element routed through the audio graph asks.
  static async probeAddress(url, cors) {
    if (typeof fetch !== 'function') return false;
    const abort = typeof AbortController === 'function' ? new AbortController() : null;
    const timer = abort ? setTimeout(() => abort.abort(), PLAYER_PROBE_MS) : null;
    try {
      await fetch(url, { mode: cors ? 'cors' : 'no-cors', credentials: 'omit', cache: 'no-store', signal: abort ? abort.signal : undefined });
      return true;
    } catch {
      return false;
    } finally {
      if (timer !== null) clearTimeout(timer);
      if (abort) abort.abort();  // not the stream itself
    }
  }

  _listenForNetwork() {
    window.addEventListener('online', () => this._networkBack('the network is back'));
    // Without a host the watchdog still notices.
    const listen = (name, fn) => Host.listen(name, fn);
    listen('network-changed', (ev) => {
      const p = ev ? ev.payload : null;
      if (p && p.available === true) this._networkBack('the network is back');
    });
    listen('system-resumed', () => this._reconnectNow('the system resumed'));
  }
}

Object.assign(globalThis, { RadioPlayer });
})();
