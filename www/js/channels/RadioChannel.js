// An FM channel: one live AzuraCast station. It keeps no song data of its own and looks
// its Station record up by id on every read, because the station list is replaced
// wholesale when it changes.
console.log('[RadioChannel] Loading...');

// Fixed spots on the FM dial, by station shortcode (MHz).
const FM_FREQS = Object.freeze({
  velmoran_radio: 88.6,
  velmoran_rock: 92.3,
  velmoran_brit: 96.0,
  velmoran_80s: 99.7,
  velmoran_softlumen: 103.4,
  velmoran_pimbo: 107.1,
});

class RadioChannel extends Channel {
  // `dataManager`: the station list (getStationById) and its media provider; `player`: the radio
  // player; `equalizer`: activated by the first press of play when it waits for one.
  constructor(station, mhz, { dataManager = null, player = null, equalizer = null } = {}) {
    super({ id: station.id, band: 'fm', name: station.name, shortName: station.shortName, mhz });
    this.shortcode = station.shortcode;
    this.dataManager = dataManager;
    this.player = player;
    this.equalizer = equalizer;
  }

  // Stations without a fixed spot are placed from 89.5 MHz on, 2.3 MHz apart. `deps` as for the
  // constructor.
  static fromStations(stations, deps) {
    let free = 0;
    return (stations || []).map((st) => {
      let mhz;
      if (st.shortcode && Object.prototype.hasOwnProperty.call(FM_FREQS, st.shortcode)) {
        mhz = FM_FREQS[st.shortcode];
      } else {
        mhz = Math.round((89.5 + 2.3 * free) * 10) / 10;
        free += 1;
      }
      return new RadioChannel(st, mhz, deps);
    });
  }

  get station() {
    return this.dataManager ? this.dataManager.getStationById(this.id) || null : null;
  }

  get nowPlaying() { const st = this.station; return st ? st.nowPlaying || null : null; }
  get nextPlaying() { const st = this.station; return st ? st.nextPlaying || null : null; }
  get history() { const st = this.station; return (st && Array.isArray(st.history)) ? st.history : []; }
  get queue() { const st = this.station; return (st && Array.isArray(st.queue)) ? st.queue : []; }
  get live() { const st = this.station; return (st && st.live) || null; }

  get isPlaying() {
    return !!this.player && this.player.isPlayingStation(this.id);
  }

  // Playing is what the user asked for; the stream may be reconnecting meanwhile.
  get isAudible() {
    return this.isPlaying && !!this.player.isAudible;
  }

  get isHeard() {
    return this.isPlaying && !!this.player.isHeard;
  }

  can(feature) { return feature === 'like' || feature === 'eq'; }

  play() {
    // The press of play is the user gesture the equalizer's audio graph waits for.
    const eq = this.equalizer;
    if (eq && eq.pending) {
      eq.pending = false;
      try { eq.activate(); } catch (e) { console.warn('[RadioChannel] equalizer activation failed:', e); }
    }
    const st = this.station;
    if (st && this.player) this.player.play(st);
  }

  stop() {
    if (this.isPlaying) this.player.stop();
  }

  _mediaProvider() {
    return this.dataManager ? this.dataManager.mediaProvider || null : null;
  }

  async media() {
    const np = this.nowPlaying;
    const mp = this._mediaProvider();
    if (!np || !mp) return null;
    return mp.getMedia(this.songKey(), np.art);
  }

  prefetch() {
    const mp = this._mediaProvider();
    if (!mp) return;
    const list = [this.nextPlaying, ...this.queue].filter(Boolean);
    if (list.length) mp.preloadQueue(list, 7);
  }

  async info() {
    let rec;
    try { rec = await this.media(); } catch (_) { rec = null; }
    rec = rec || {};
    const list = (v) => (Array.isArray(v) ? v : []);
    const isHttpsUrl = (u) => typeof u === 'string' && u.startsWith('https://');
    const banners = list(rec.artist_banners).filter(isHttpsUrl);
    const photos = [];
    for (const u of [...list(rec.artist_images), rec.artist_image]) {
      if (isHttpsUrl(u) && !photos.includes(u)) photos.push(u);
    }
    const hero = photos[0] || banners[0] || '';
    const np = this.nowPlaying;
    return {
      eyebrow: 'Bandinfo',
      name: rec.artist || (np && np.artist) || '',
      hero,
      heroKind: photos.length ? 'photo' : 'banner',
      gallery: photos.filter((u) => u !== hero).slice(0, 8),
      html: rec.band_info || '',
      empty: 'Zu dieser Band haben wir noch keine Infos.',
    };
  }
}
