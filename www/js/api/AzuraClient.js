// Client of the AzuraCast radio server's public API: the station list, now-playing data (the
// static files a cache can keep, and the list no cache answers), song requests and the programme.
console.log('[AzuraClient] Loading...');

class AzuraClient {
  // `status`: the service status dots (setAzura), told whether each request got through.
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

  // Short codes name paths: only the letters AzuraCast itself makes them of.
  static validShortcode(code) {
    return typeof code === 'string' && /^[A-Za-z0-9_-]{1,100}$/.test(code);
  }

  async _fetch(endpoint, { quiet = false } = {}) {
    const url = this.baseUrl + endpoint;
    const cap = window.Capacitor;
    const http = cap && cap.Plugins && cap.Plugins.CapacitorHttp;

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
    if (this.status) this.status.setAzura(status);
  }
}
