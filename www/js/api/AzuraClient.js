// Client of the AzuraCast radio server's public API: the station list and now-playing data.
console.log('[AzuraClient] Loading...');

const AZURA_STATIONS = '/stations?hydrate=1';

// An answer asked for early is taken only this long after it was asked for.
const AZURA_EARLY_MAX_AGE_MS = 10000;

class AzuraClient {
  // `status`: the service status dots (setAzura), told whether each request got through.
  constructor({ status = null } = {}) {
    this.baseUrl = AZURA_CONFIG.BASE_URL;
    this.status = status;
  }

  // Asks for the station list and the songs on air while the page still starts, before there is
  // a controller to ask: the first getStations() and getNowPlaying() take these answers instead of
  // asking again. An early request that failed is asked again by its taker, so nothing is lost
  // when the network was not there yet.
  static askEarly() {
    if (useMockData) return;
    const client = new AzuraClient();
    const at = Date.now();
    const ask = (endpoint) => {
      const answer = client._request(endpoint);
      answer.catch(() => { /* its taker asks again */ });
      return { at, answer };
    };
    AzuraClient.early = { stations: ask(AZURA_STATIONS), nowPlaying: ask(AzuraClient._nowPlayingPath()) };
  }

  static _takeEarly(kind) {
    const early = AzuraClient.early ? AzuraClient.early[kind] : null;
    if (!early) return null;
    AzuraClient.early[kind] = null;
    return Date.now() - early.at <= AZURA_EARLY_MAX_AGE_MS ? early.answer : null;
  }

  // A fresh t on every call keeps every cache out of the way.
  static _nowPlayingPath() {
    return '/nowplaying?t=' + Date.now();
  }

  getStations() {
    return this._fetch(AZURA_STATIONS, AzuraClient._takeEarly('stations'));
  }

  getNowPlaying() {
    return this._fetch(AzuraClient._nowPlayingPath(), AzuraClient._takeEarly('nowPlaying'));
  }

  // `early`: the answer of the same request asked for during the start, if any.
  async _fetch(endpoint, early = null) {
    if (early) {
      try {
        const body = await early;
        this._report('ok');
        return body;
      } catch (_) { /* asked again below */ }
    }
    try {
      const body = await this._request(endpoint);
      this._report('ok');
      return body;
    } catch (e) {
      this._report('err');
      throw e;
    }
  }

  // The body of one GET, through the host where there is one (outside the web view's origin
  // rules), else through the web view.
  async _request(endpoint) {
    const url = this.baseUrl + endpoint;
    const cap = window.Capacitor;
    const http = cap && cap.Plugins && cap.Plugins.CapacitorHttp;

    if (http) {
      try {
        if (!isLocal) console.log('[Azura] Request: ' + endpoint);
        const res = await http.get({ url, headers: { 'Content-Type': 'application/json' } });
        const status = res ? res.status : undefined;
        if (!(status < 400)) throw new Error('HTTP ' + status + ' from ' + url);
        return res.data;
      } catch (e) {
        console.error('[Azura] Fail: ' + ((e && e.message) || e));
        console.error('[Azura] URL: ' + url);
        throw e;
      }
    }

    const response = await fetch(url);
    if (!response.ok) throw new Error('HTTP ' + response.status);
    return response.json();
  }

  _report(status) {
    if (this.status) this.status.setAzura(status);
  }
}
AzuraClient.early = null;
