// Plays the live audio stream of one FM station at a time on an audio element of its own.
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

class RadioPlayer {
  constructor() {
    this.audio = null;
    this.currentStationId = null;
    this.isPlaying = false;
    this._startSeq = 0;
    // Where the live edge stood when the element's clock read 0 (ms since 1970), for the lag:
    // set at the first "playing" of each load; null until then.
    this._clockZeroAt = null;
    this._burstSeconds = 0;
    this._handlers = {
      loadstart: () => { this._clockZeroAt = null; },
      playing: () => {
        if (this._clockZeroAt === null) this._clockZeroAt = Date.now() - this.audio.currentTime * 1000;
        this.isPlaying = true;
        this.updateState();
      },
      pause: () => { this.isPlaying = false; this.updateState(); },
      waiting: () => { this._status('Buffering...'); },
      stalled: () => { console.warn('[RadioPlayer] Stream Stalled'); },
      error: (ev) => { this._streamError(ev && ev.target ? ev.target.error : null, ev && ev.target); },
    };
    this.createAudio(false);
  }

  createAudio(crossOrigin) {
    const a = document.createElement('audio');
    a.preload = 'auto';
    if (crossOrigin) a.crossOrigin = 'anonymous';
    for (const [name, fn] of Object.entries(this._handlers)) a.addEventListener(name, fn);
    this.audio = a;
    return a;
  }

  play(station) {
    if (!station || !station.url) {
      this._status('No Stream URL');
      return;
    }
    if (this.currentStationId !== null && this.currentStationId !== station.id) this.stop();
    this.currentStationId = station.id;
    this._status('Connecting...');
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
    let started;
    try { started = a.play(); } catch (e) { started = Promise.reject(e); }
    if (started && typeof started.catch === 'function') {
      started.catch((err) => {
        // AbortError: a newer load replaced this start.
        if (err && err.name === 'AbortError') return;
        // A refusal that belongs to an element or a start that has since been replaced.
        if (a !== this.audio || seq !== this._startSeq) return;
        console.error('[RadioPlayer] Play Fail:', err);
        this._streamError(err, a);
      });
    }

    this.isPlaying = true;
    this.updateState();
  }

  stop() {
    if (this.audio) {
      try { this.audio.pause(); } catch (_) { /* nothing to pause */ }
    }
    this.isPlaying = false;
    this.updateState();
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
    } catch (_) { /* the element cannot tell */ }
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
  replaceAudio(crossOrigin) {
    const wasPlaying = this.isPlaying;
    const stationId = this.currentStationId;
    const old = this.audio;
    if (old) {
      for (const [name, fn] of Object.entries(this._handlers)) old.removeEventListener(name, fn);
      try { old.pause(); } catch (_) { /* ignore */ }
      old.removeAttribute('src');
      try { old.load(); } catch (_) { /* ignore */ }
    }
    this.createAudio(crossOrigin);
    // The old element is gone; nothing is heard until the stream restarts on the new one.
    this.isPlaying = false;

    const station = (wasPlaying && stationId !== null && typeof dataManager !== 'undefined' && dataManager)
      ? dataManager.getStationById(stationId) : null;
    if (station) {
      this.currentStationId = null;
      this.play(station);
    } else if (wasPlaying) {
      this.updateState();
    }
    return this.audio;
  }

  updateState() {
    if (typeof updateUI === 'function') updateUI();
  }

  _status(text) {
    if (typeof uiManager !== 'undefined' && uiManager) uiManager.showStatus(text);
  }

  _streamError(err, el) {
    const a = el || this.audio;
    if (a !== this.audio) return;
    // Errors of an emptied element (no source, or the page's own address).
    const raw = a.getAttribute('src');
    const src = a.src || '';
    if (!raw || src === window.location.href || src.includes('localhost')) return;
    console.error('[RadioPlayer] Error:', err);
    this.isPlaying = false;
    this._status('Stream Error');
    this.updateState();
  }
}
