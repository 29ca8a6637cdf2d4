// One media record per song: asked from the music server once, given a cover, kept in
// memory, and its pictures loaded into the image cache in the background.
'use strict';
(() => {
console.log('[MediaProvider] Loading...');

class MediaProvider {
  // `musicClient`: asks the music server; `imageCache`: where the pictures are kept (the page's
  // imageCache when none is given; without one they load from the network when shown).
  constructor({ musicClient = new MusicClient(), imageCache = null } = {}) {
    // Song key -> media record, in least-recently-used order (oldest first). The page runs
    // for days, so the map holds at most `maxEntries` songs; the least recently asked-for
    // song drops out first and is asked from the server again if it ever comes back.
    this.cache = new Map();
    this.maxEntries = 300;
    this.inflight = new Map();
    this.musicClient = musicClient;
    this.imageCache = imageCache;
    // A fallback record (the server had nothing, or could not be reached) is asked for again
    // after this long, so that an outage of the music server does not last for the page's life.
    this.fallbackMaxAge = 180000;
    this.fallbackUntil = new Map();
  }

  async getMedia(songKey, fallbackCover) {
    if (!songKey) return this._createFallback(fallbackCover);

    let cached = this.cache.get(songKey);
    if (cached && this.fallbackUntil.has(songKey) && Date.now() >= this.fallbackUntil.get(songKey)) {
      this.cache.delete(songKey);
      this.fallbackUntil.delete(songKey);
      cached = undefined;
    }
    if (cached) {
      this._remember(songKey, cached);
      const cache = this._images();
      if (cached.album_cover && cache) cache.get(cached.album_cover).catch(() => {});
      return cached;
    }

    const running = this.inflight.get(songKey);
    if (running) return running;

    const request = this._fetch(songKey, fallbackCover);
    this.inflight.set(songKey, request);
    try {
      return await request;
    } finally {
      this.inflight.delete(songKey);
    }
  }

  preloadQueue(songs, limit = 7) {
    if (!Array.isArray(songs) || songs.length === 0) return;
    const first = songs.slice(0, limit);
    console.log('[MediaProvider] Preloading queue: ' + first.length + ' songs');
    for (const song of first) {
      if (!song || typeof song !== 'object') continue;
      const key = song.song_id || songKey(song);
      const fallback = song.art || song.album_cover;
      this.getMedia(key, fallback).catch(() => {});
    }
  }

  async _fetch(songKey, fallbackCover) {
    try {
      const record = await this.musicClient.getEnrichedMetadata(songKey);
      if (record) {
        this._tidy(record);
        if (!record.album_cover) {
          record.album_cover = record.artist_image || MediaProvider._cover(fallbackCover);
        }
        this.fallbackUntil.delete(songKey);
        this._remember(songKey, record);
        this._preloadToLocalCache(record);
        console.log('[MediaProvider] Cached: ' + songKey);
        return record;
      }
      console.warn('[MediaProvider] No data for: ' + songKey);
      const fallback = this._createFallback(fallbackCover);
      this._remember(songKey, fallback);
      this.fallbackUntil.set(songKey, Date.now() + this.fallbackMaxAge);
      return fallback;
    } catch (e) {
      console.error('[MediaProvider] Error for ' + songKey + ':', e);
      return this._createFallback(fallbackCover);
    }
  }

  _preloadToLocalCache(record) {
    const cache = this._images();
    if (!cache) return;
    const urls = [
      record.album_cover,
      record.artist_image,
      ...(record.artist_images || []),
      ...(record.artist_banners || []),
      ...(record.album_images || []),
    ].filter((u) => u);
    cache.preload(urls).catch(() => {});
  }

  _createFallback(fallbackCover) {
    return {
      album_cover: MediaProvider._cover(fallbackCover),
      artist_images: [],
      artist_banners: [],
      album_images: [],
    };
  }

  // The server's record is used as it comes; fields of the wrong kind are dropped so that
  // the cover area and the band sheet only ever see texts and lists of texts.
  _tidy(record) {
    for (const field of ['album_cover', 'artist_image', 'band_info', 'artist']) {
      if (field in record && (typeof record[field] !== 'string' || record[field] === '')) delete record[field];
    }
    for (const field of ['artist_images', 'artist_banners', 'album_images']) {
      if (!(field in record)) continue;
      const list = record[field];
      record[field] = Array.isArray(list) ? list.filter((u) => typeof u === 'string' && u !== '') : [];
    }
  }

  _images() {
    return this.imageCache || (typeof imageCache !== 'undefined' ? imageCache : null);
  }

  _remember(songKey, record) {
    this.cache.delete(songKey);
    this.cache.set(songKey, record);
    while (this.cache.size > this.maxEntries) {
      const oldest = this.cache.keys().next().value;
      this.cache.delete(oldest);
      this.fallbackUntil.delete(oldest);
    }
  }

  static _cover(fallbackCover) {
    return typeof fallbackCover === 'string' && fallbackCover ? fallbackCover : 'assets/icon.webp';
  }
}

Object.assign(globalThis, { MediaProvider });
})();
