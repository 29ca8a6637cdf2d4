// Client of the broadcaster's music server: the media record of a song, likes and take-backs.
'use strict';
(() => {
console.log('[MusicClient] Loading...');

class MusicClient {
  // `status`: the service status dots (setMusic), told whether each request got through; the
  // page's StatusMonitor when none is given.
  constructor({ status = null } = {}) {
    this.baseUrl = MUSIC_SERVER_CONFIG.BASE_URL;
    this.status = status;
  }

  async getEnrichedMetadata(songKey) {
    if (!songKey) return null;
    console.log('[MusicClient] getEnrichedMetadata: ' + songKey);
    try {
      return await this._fetch('/song/' + encodeURIComponent(songKey));
    } catch (e) {
      console.error('[MusicClient] Fetch Failed:', e);
      this._report('err');
      return null;
    }
  }

  async sendLike(method, songId, stationId, deviceId) {
    const url = this.baseUrl + '/like';
    const body = { song_id: songId, station_id: stationId, device_id: deviceId };
    const headers = { 'Content-Type': 'application/json' };
    const http = MusicClient._http();
    if (http) {
      const res = await http.request({ method, url, headers, data: body });
      const status = res ? res.status : undefined;
      if (!(status < 400)) throw new Error('HTTP ' + status);
      return res.data;
    }
    const response = await fetch(url, { method, headers, body: JSON.stringify(body) });
    if (!response.ok) throw new Error('HTTP ' + response.status);
    const text = await response.text();
    if (!text) return null;
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }

  // GET with a second attempt: first through the host, then through the web view's own fetch.
  async _fetch(endpoint) {
    console.log('[MusicClient] _fetch: ' + endpoint);
    const url = this.baseUrl + endpoint;
    const http = MusicClient._http();
    if (http) {
      try {
        if (!isLocal) console.log('[Music] Request: ' + endpoint);
        const res = await http.get({ url, headers: { 'Content-Type': 'application/json' } });
        const status = res ? res.status : undefined;
        if (!(status < 400)) throw new Error('HTTP ' + status);
        this._report('ok');
        console.log('[MusicClient] Response:', JSON.stringify(res.data));
        return this._parseResponse(res.data);
      } catch (e) {
        this._report('err');
        // Refused by the host for its size or its deadline: the web view would meet the same answer.
        if (/^(answer too large|timed out:)/.test(String((e && e.message) || e))) {
          console.warn('[MusicClient] Refused by the host:', e);
          throw e;
        }
        console.warn('[MusicClient] Native Request Failed, using fallback:', e);
      }
    }

    console.log('[MusicClient] Using Fallback Fetch for:', url);
    try {
      const response = await fetch(url);
      if (!response.ok) throw new Error('HTTP ' + response.status);
      const body = await response.json();
      this._report('ok');
      return this._parseResponse(body);
    } catch (e) {
      this._report('err');
      throw e;
    }
  }

  // Unpacks the server's envelope. Only a JSON object counts as a record.
  _parseResponse(answer) {
    const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
    if (!isRecord(answer)) return null;
    const data = answer.data;
    if (Array.isArray(data) && data.length > 0) return isRecord(data[0]) ? data[0] : null;
    if (data !== undefined && data !== null && !Array.isArray(data)) return isRecord(data) ? data : null;
    const flat = ['song_id', 'artist', 'artist_image', 'album_cover'].some((k) => k in answer);
    return flat ? answer : null;
  }

  static _http() {
    return Host.plugin('CapacitorHttp');
  }

  _report(status) {
    const dots = this.status || (typeof StatusMonitor !== 'undefined' ? StatusMonitor : null);
    if (dots) dots.setMusic(status);
  }
}

Object.assign(globalThis, { MusicClient });
})();
