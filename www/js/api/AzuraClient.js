// Client of the AzuraCast radio server's public API: the station list and now-playing data.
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

  async _fetch(endpoint) {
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
      this._report('err');
      throw e;
    }
  }

  _report(status) {
    if (this.status) this.status.setAzura(status);
  }
}
