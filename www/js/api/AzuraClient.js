// Client of the AzuraCast radio server's public API: the station list, now-playing data (the
// static files a cache can keep, and the list no cache answers), song requests and the programme.
'use strict';
(() => {
console.log('[AzuraClient] Loading...');

class AzuraClient {
  // `status`: the service status dots (setAzura), told whether each request got through; the
  // page's StatusMonitor when none is given.
  constructor({ status = null } = {}) {
    this.baseUrl = AZURA_CONFIG.BASE_URL;
    this.status = status;
  }

  getStations() {
    return this._fetch('/stations?hydrate=1');
  }

  getNowPlaying() {
    // A fresh t on every call keeps every cache out of the way.
    return this._fetch('/nowplaying?t=' + Date.now());
  }

  // The now-playing entry of one station from the file AzuraCast rewrites at every sync: a CDN
  // or nginx can answer it, unlike the list above. Its failures are the caller's to tell (it
  // falls back to the list), so they neither log nor turn the status dot red.
  getNowPlayingStatic(shortcode) {
    if (!AzuraClient.validShortcode(shortcode)) return Promise.reject(new Error('Invalid short code'));
    return this._fetch('/nowplaying_static/' + shortcode + '.json', { quiet: true });
  }

  // One page of a station's requestable songs, searched with `search` over title, artist and
  // album. Resolves to { songs: [{ id, url, title, artist, album, art }], page, pages }; `url` is
  // the address to send the request to, on the radio server alone.
  async getRequestable(stationId, { search = '', page = 1, perPage = 25 } = {}) {
    const q = new URLSearchParams({ per_page: String(perPage), page: String(page) });
    if (search) q.set('searchPhrase', search);
    const data = await this._fetch('/station/' + encodeURIComponent(stationId) + '/requests?' + q.toString());
    const paged = AzuraClient._isRecord(data) && Array.isArray(data.rows);
    if (!paged && !Array.isArray(data)) throw new Error('Unexpected /requests response');
    const songs = [];
    for (const row of paged ? data.rows : data) {
      if (!AzuraClient._isRecord(row) || !AzuraClient._isRecord(row.song)) continue;
      const url = this.requestUrl(row.request_url);
      if (!url) continue;
      const song = row.song;
      const text = (v) => (typeof v === 'string' ? v : '');
      songs.push({
        id: text(row.request_id), url, title: text(song.title) || text(song.text) || 'Unknown',
        artist: text(song.artist), album: text(song.album), art: /^https?:\/\//.test(text(song.art)) ? song.art : null,
      });
    }
    const num = (v, d) => (Number.isInteger(v) && v > 0 ? v : d);
    return { songs, page: paged ? num(data.page, 1) : 1, pages: paged ? num(data.total_pages, 1) : 1 };
  }

  // A row's request address, resolved on the radio server; null for one that leads anywhere else
  // than a station's request under the API (the listener's request goes to the broadcaster alone).
  requestUrl(address) {
    if (typeof address !== 'string' || !address) return null;
    let base;
    let url;
    try {
      base = new URL(this.baseUrl);
      url = new URL(address, base.origin);
    } catch {
      return null;
    }
    const prefix = base.pathname.replace(/\/+$/, '') + '/station/';
    if (url.origin !== base.origin || !url.pathname.startsWith(prefix) || !/\/request\/[^/]+$/.test(url.pathname)) return null;
    if (url.username || url.password || url.search || url.hash) return null;
    return url.href;
  }

  // Sends a song request (POST, as AzuraCast's public page does; no account). Resolves to
  // { ok, message }: AzuraCast's own answer, in German where the server has it, or null when the
  // server said nothing readable.
  async submitRequest(url) {
    if (!this.requestUrl(url)) throw new Error('Not a request address');
    const headers = { 'Accept-Language': 'de-DE, de;q=0.9' };
    const http = Host.plugin('CapacitorHttp');
    let status;
    let data;
    try {
      if (!isLocal) console.log('[Azura] Request: ' + url.slice(this.baseUrl.length));
      if (http) {
        const res = await http.request({ url, method: 'POST', headers });
        status = res ? res.status : undefined;
        data = res ? res.data : null;
      } else {
        const res = await fetch(url, { method: 'POST', headers });
        status = res.status;
        data = await res.json().catch(() => null);
      }
    } catch (e) {
      this._report('err');
      console.error('[Azura] Fail: ' + ((e && e.message) || e));
      throw e;
    }
    // A refusal is an answer of a working server; only its failures turn the dot red.
    this._report(status >= 500 && !(AzuraClient._isRecord(data) && typeof data.message === 'string') ? 'err' : 'ok');
    const ok = status < 400 && AzuraClient._isRecord(data) && data.success !== false;
    const raw = AzuraClient._isRecord(data) && typeof data.message === 'string' ? data.message.trim() : '';
    return { ok, message: raw ? raw.slice(0, 300) : null };
  }

  // The station's programme: the current and next entries of its schedule, as
  // [{ name, start, end, isNow }] with Unix seconds, sorted by start.
  async getSchedule(stationId) {
    const data = await this._fetch('/station/' + encodeURIComponent(stationId) + '/schedule');
    if (!Array.isArray(data)) throw new Error('Unexpected /schedule response');
    const rows = [];
    for (const r of data) {
      if (!AzuraClient._isRecord(r)) continue;
      const start = Number(r.start_timestamp);
      const end = Number(r.end_timestamp);
      const name = typeof r.title === 'string' && r.title ? r.title : (typeof r.name === 'string' ? r.name : '');
      if (!name || !Number.isFinite(start) || !Number.isFinite(end)) continue;
      rows.push({ name, start, end, isNow: r.is_now === true });
    }
    return rows.sort((a, b) => a.start - b.start);
  }

  static _isRecord(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // Short codes name paths: only the letters AzuraCast itself makes them of.
  static validShortcode(code) {
    return typeof code === 'string' && /^[A-Za-z0-9_-]{1,100}$/.test(code);
  }

  async _fetch(endpoint, { quiet = false } = {}) {
    const url = this.baseUrl + endpoint;
    const http = Host.plugin('CapacitorHttp');

    if (http) {
      try {
        if (!isLocal) console.log('[Azura] Request: ' + endpoint);
        const res = await http.get({ url, headers: { 'Content-Type': 'application/json' } });
        const status = res ? res.status : undefined;
        if (!(status < 400)) throw new Error('HTTP ' + status + ' from ' + url);
        this._report('ok');
        return res.data;
      } catch (e) {
        if (quiet) throw e;
        this._report('err');
        console.error('[Azura] Fail: ' + ((e && e.message) || e));
        console.error('[Azura] URL: ' + url);
        throw e;
      }
    }

    try {
      const response = await fetch(url);
      if (!response.ok) throw new Error('HTTP ' + response.status);
      const body = await response.json();
      this._report('ok');
      return body;
    } catch (e) {
      if (!quiet) this._report('err');
      throw e;
    }
  }

  _report(status) {
    const dots = this.status || (typeof StatusMonitor !== 'undefined' ? StatusMonitor : null);
    if (dots) dots.setAzura(status);
  }
}

Object.assign(globalThis, { AzuraClient });
})();
