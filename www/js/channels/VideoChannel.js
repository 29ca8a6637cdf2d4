// AM video channels: each plays the clips of one episode in a shuffled rotation on the shared
// video stage that lies over the cover area.
console.log('[VideoChannel] Loading...');

// The single <video> element shared by all video channels. Only the owner plays on it.
// Built-in clips are served from the app's own scheme, which the media backend cannot open,
// so each clip is fetched from the page's origin and played from a blob: URL. Exactly one such
// URL is alive at a time: it is revoked when the next clip replaces it and when the stage is
// released.
class VideoStage {
  static get() {
    if (VideoStage.el) return VideoStage.el;
    const el = document.createElement('video');
    el.id = 'video-stage';
    el.playsInline = true;
    el.setAttribute('playsinline', '');
    el.preload = 'auto';
    el.addEventListener('ended', () => { if (VideoStage.owner) VideoStage.owner.onEnded(); });
    el.addEventListener('error', () => {
      // An emptied element reports errors too; those are not the clip's.
      if (VideoStage.owner && el.hasAttribute('src')) VideoStage.owner.onError();
    });
    el.addEventListener('playing', () => { if (VideoStage.owner) VideoStage.owner.onPlaying(); });
    el.addEventListener('pause', () => {
      // The pause that comes with a clip's natural end is not a stop.
      if (VideoStage.owner && !el.ended) VideoStage.owner.onSystemPause();
    });
    const box = document.querySelector('.art-container');
    if (box) box.appendChild(el);
    VideoStage.el = el;
    return el;
  }

  // Fetches the clip and puts it on the element as a blob: URL.
  // Resolves true when the source is set, false when the clip could not be fetched, and null
  // when a newer source or a release replaced this request while it was under way.
  static async setSource(path) {
    const seq = ++VideoStage.seq;
    let blob;
    try {
      const res = await fetch(path);
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      blob = await res.blob();
    } catch (e) {
      if (seq !== VideoStage.seq) return null;
      console.warn('[VideoChannel] fetch failed:', path, e && e.message ? e.message : e);
      return false;
    }
    if (seq !== VideoStage.seq) return null;
    const el = VideoStage.get();
    const old = VideoStage.url;
    VideoStage.url = URL.createObjectURL(blob);
    el.src = VideoStage.url;
    if (old) URL.revokeObjectURL(old);
    return true;
  }

  static release(owner) {
    if (VideoStage.owner !== owner || !VideoStage.el) return;
    const el = VideoStage.el;
    VideoStage.owner = null;
    VideoStage.seq++; // drops a fetch still under way
    try { el.pause(); } catch (_) { /* nothing to pause */ }
    el.removeAttribute('src');
    try { el.load(); } catch (_) { /* emptied either way */ }
    if (VideoStage.url) {
      URL.revokeObjectURL(VideoStage.url);
      VideoStage.url = null;
    }
  }
}
VideoStage.el = null;
VideoStage.owner = null;
VideoStage.url = null;
VideoStage.seq = 0;

const VIDEO_MAX_PLAYED = 20;
const VIDEO_END_GAP_MS = 900;
const VIDEO_ERROR_GAP_MS = 300;

class VideoChannel extends Channel {
  // def: { id, dir, name, khz, artist, clips: [{ code, caption }], about }; `root`: the folder of
  // the clip folders. `onChange()` is told of every change of the channel's state, `showStatus(text)`
  // shows a message in the status pill.
  constructor(def, root, { onChange = null, showStatus = null } = {}) {
    super({ id: def.id, band: 'am', name: def.name, shortName: def.name, mhz: def.khz });
    this.def = def;
    this.base = `${root}/${def.dir}`;
    this.onChange = onChange;
    this.showStatus = showStatus;
    this.poster = `${this.base}/poster.jpg`;
    this.playing = false;
    this.switching = false;
    this.failures = 0;
    this.now = null;
    this.upcoming = [];
    this.played = [];
    this.timer = null;
    this.refill();
  }

  get visual() { return 'video'; }
  get isPlaying() { return this.playing; }
  get nowPlaying() { return this.now === null ? null : this.clip(this.now); }
  get nextPlaying() { return this.upcoming.length ? this.clip(this.upcoming[0]) : null; }
  get queue() { return this.upcoming.slice(1, 4).map((i) => this.clip(i)); }
  get history() {
    return this.played.map((p) => Object.assign(this.clip(p.index), { played_at: p.at }));
  }

  can() { return false; }
  prefetch() {}

  clip(i) {
    const c = this.def.clips[i];
    return {
      id: `${this.id}/${c.code}`,
      title: `„${c.caption}“`,
      artist: this.def.artist,
      art: `${this.base}/${c.code}.jpg`,
      src: `${this.base}/${c.code}.mp4`,
    };
  }

  async media() {
    return { album_cover: this.now === null ? this.poster : this.clip(this.now).art };
  }

  async info() {
    return {
      eyebrow: `AM ${this.def.khz} kHz`,
      name: `${this.def.artist} · ${this.def.name}`,
      hero: this.poster,
      heroKind: 'photo',
      gallery: this.def.clips.slice(0, 8).map((c) => `${this.base}/${c.code}.jpg`),
      html: this.def.about || '',
      empty: '',
    };
  }

  // Appends a new shuffled cycle when fewer than two clips are left. A cycle never starts with
  // the clip that would play just before it.
  refill() {
    if (this.upcoming.length >= 2) return;
    const n = this.def.clips.length;
    if (!n) return;
    const cycle = [];
    for (let i = 0; i < n; i++) cycle.push(i);
    for (let i = n - 1; i > 0; i--) {
      const j = Math.floor(Math.random() * (i + 1));
      [cycle[i], cycle[j]] = [cycle[j], cycle[i]];
    }
    const before = this.upcoming.length ? this.upcoming[this.upcoming.length - 1] : this.now;
    if (n > 1 && cycle[0] === before) cycle.push(cycle.shift());
    this.upcoming.push(...cycle);
  }

  play() {
    const prev = VideoStage.owner;
    if (prev && prev !== this) prev.stop();
    VideoStage.owner = this;
    this.playing = true;
    this.failures = 0;
    this.cancelMove();
    if (this.now === null) this.advance();
    else this.load();
  }

  stop() {
    if (!this.playing) return;
    this.playing = false;
    this.switching = false;
    this.cancelMove();
    VideoStage.release(this);
    this.changed();
  }

  advance() {
    this.cancelMove();
    if (this.now !== null) {
      this.played.unshift({ index: this.now, at: Math.floor(Date.now() / 1000) });
      if (this.played.length > VIDEO_MAX_PLAYED) this.played.length = VIDEO_MAX_PLAYED;
    }
    this.now = this.upcoming.shift();
    this.refill();
    this.load();
  }

  load() {
    const el = VideoStage.get();
    this.switching = true;
    const clip = this.clip(this.now);
    el.poster = clip.art;
    VideoStage.setSource(clip.src).then((ok) => {
      if (ok === null || VideoStage.owner !== this || !this.playing) return;
      if (!ok) { this.onError(); return; }
      let started;
      try { started = el.play(); } catch (e) { started = Promise.reject(e); }
      if (started && typeof started.catch === 'function') {
        started.catch((err) => {
          if ((err && err.name === 'AbortError') || VideoStage.owner !== this) return;
          console.warn('[VideoChannel] play refused:', err);
          this.stop();
        });
      }
    });
    this.changed();
  }

  cancelMove() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  onPlaying() {
    this.switching = false;
    this.failures = 0;
    this.changed();
  }

  onSystemPause() {
    if (this.switching || !this.playing) return;
    this.stop();
  }

  onEnded() {
    this.cancelMove();
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.playing) this.advance();
    }, VIDEO_END_GAP_MS);
  }

  onError() {
    const clip = this.now === null ? null : this.clip(this.now);
    console.warn('[VideoChannel] clip failed:', clip ? clip.src : '');
    this.failures++;
    if (this.failures >= this.def.clips.length) {
      this.stop();
      if (this.showStatus) this.showStatus('Video nicht verfügbar');
      return;
    }
    this.cancelMove();
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.playing) this.advance();
    }, VIDEO_ERROR_GAP_MS);
  }

  changed() {
    if (this.onChange) this.onChange();
  }
}
