// AzuraCast's High-Performance Now Playing feed: server-sent events from the radio server's
// Centrifugo (unidirectional SSE), one channel "station:<shortcode>" per station. While it is
// live, song changes arrive the moment the server knows them and the page asks for nothing; when
// it fails, stalls or talks nonsense, the page polls again and the feed is tried once more after
// a back-off.
'use strict';
(() => {
console.log('[NowPlayingFeed] Loading...');

// Waits before trying the feed again after a failure, one after the other; the last repeats.
const FEED_RETRY_MS = [5000, 15000, 30000, 60000];
// A connection that has not said hello by then counts as failed.
const FEED_CONNECT_TIMEOUT_MS = 10000;
// Centrifugo pings every 25 s unless its hello names another interval; silence beyond one
// interval and this grace means the connection is dead.
const FEED_DEFAULT_PING_S = 25;
const FEED_STALL_GRACE_MS = 15000;

// Reads one message of the feed (the data of one event). Returns { type, entries, ping, time,
// garbled }: type "connect" (the hello, with the last now-playing entry of each channel, the ping
// interval in seconds or null, and the server's clock as Unix seconds or null), "pub" (a
// publication), "ping" or "other". `entries` are the now-playing entries carried (the records
// /nowplaying lists), each as { np, currentTime }: the entry and the server's time (Unix seconds)
// at which it was made, or null. `garbled` counts the publications that carried no readable entry.
// Throws on text that is not JSON.
function parseFeedMessage(text) {
  const msg = JSON.parse(text);
  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const out = { type: 'other', entries: [], ping: null, time: null, garbled: 0 };
  // A publication's data is { np: <now-playing entry>, triggers, current_time }.
  const take = (data) => {
    if (isRecord(data) && isRecord(data.np) && isRecord(data.np.station)) {
      const t = Number(data.current_time);
      out.entries.push({ np: data.np, currentTime: data.current_time !== undefined && Number.isFinite(t) ? t : null });
    } else {
      out.garbled += 1;
    }
  };
  if (msg === null || (isRecord(msg) && Object.keys(msg).length === 0)) return { ...out, type: 'ping' };
  if (!isRecord(msg)) return out;
  if (isRecord(msg.connect)) {
    const c = msg.connect;
    out.type = 'connect';
    // Servers from December 2023 to May 2024 send the initial rows as connect.data, each
    // { channel, pub: { data: { np } } }; later ones per channel in connect.subs.
    if (Array.isArray(c.data)) c.data.forEach((row) => take(isRecord(row) && isRecord(row.pub) ? row.pub.data : null));
    if (isRecord(c.subs)) {
      for (const sub of Object.values(c.subs)) {
        if (isRecord(sub) && Array.isArray(sub.publications)) sub.publications.forEach((p) => take(isRecord(p) ? p.data : null));
      }
    }
    const ping = Number(c.ping);
    out.ping = Number.isFinite(ping) && ping > 0 ? ping : null;
    const time = Number(c.time);
    out.time = c.time !== undefined && c.time !== null && Number.isFinite(time) && time > 0 ? time / 1000 : null;
    return out;
  }
  if (isRecord(msg.pub)) {
    out.type = 'pub';
    take(msg.pub.data);
    return out;
  }
  return out;
}

// The largest age (seconds) a pushed entry is corrected by; beyond it the clocks disagree too
// much to tell, and the entry is taken as it came.
const FEED_MAX_AGE_S = 120;

// A now-playing entry `age` seconds old, brought to the present: its elapsed time grows by the
// age and its remaining time shrinks by it. The entry itself is left as it was.
function feedEntryAged(np, age) {
  const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
  const cur = np && np.now_playing;
  if (!(age > 0) || !cur || typeof cur !== 'object' || !isNumber(cur.elapsed)) return np;
  const now = { ...cur, elapsed: cur.elapsed + age };
  if (isNumber(cur.remaining)) now.remaining = Math.max(0, cur.remaining - age);
  return { ...np, now_playing: now };
}

class NowPlayingFeed {
  // `baseUrl`: the radio API base URL. `handlers`: onEntries(entries) for pushed now-playing
  // entries, onLive() when the feed works, onDown() when it stopped working.
  constructor(baseUrl, handlers = {}) {
    this.url = String(baseUrl || '').replace(/\/+$/, '') + '/live/nowplaying/sse';
    this.handlers = handlers;
    this.live = false;
    this.channels = [];
    this._source = null;
    this._watchdog = null;
    this._retryTimer = null;
    this._failures = 0;
    this._pingMs = FEED_DEFAULT_PING_S * 1000;
    this._clockOffset = null;
  }

  // Follows the stations with these short codes (the stations the page shows). A new set
  // connects again; the same set leaves a working connection alone.
  subscribe(shortcodes) {
    const channels = [...new Set((shortcodes || []).filter((c) => typeof c === 'string' && c))].sort()
      .map((c) => 'station:' + c);
    const same = channels.join('|') === this.channels.join('|');
    this.channels = channels;
    if (same && (this._source || this._retryTimer)) return;
    this._close();
    clearTimeout(this._retryTimer);
    this._retryTimer = null;
    if (channels.length) this._connect();
    else this._setDown();
  }

  stop() {
    this.channels = [];
    this._close();
    clearTimeout(this._retryTimer);
    this._retryTimer = null;
    this.live = false;
  }

  _connect() {
    const ES = window.EventSource;
    if (typeof ES !== 'function') { this._fail('no EventSource in this web view'); return; }
    const subs = {};
    for (const ch of this.channels) subs[ch] = { recover: true };
    const url = this.url + '?cf_connect=' + encodeURIComponent(JSON.stringify({ subs }));
    let source;
    try { source = new ES(url); } catch (e) { this._fail(e && e.message ? e.message : String(e)); return; }
    this._source = source;
    this._arm(FEED_CONNECT_TIMEOUT_MS, 'no answer');
    source.onmessage = (ev) => { if (this._source === source) this._message(ev.data); };
    source.onerror = () => { if (this._source === source) this._fail('connection failed or ended'); };
  }

  _message(text) {
    let msg;
    try { msg = parseFeedMessage(text); } catch { this._fail('unreadable message'); return; }
    const receivedAt = Date.now() / 1000;
    if (msg.type !== 'connect' && !this.live) {
      // Anything before the hello is out of order.
      this._fail('no hello');
      return;
    }
    // A publication that says nothing readable is a fault of the feed, like text that is not
    // JSON: a server whose hello is fine but whose publications are not must not keep the page
    // reconnecting and polling at once, over and over.
    if (msg.garbled) { this._fail('unreadable publication'); return; }
    if (msg.type === 'connect') {
      this._pingMs = (msg.ping || FEED_DEFAULT_PING_S) * 1000;
      // The server's clock against the page's, for the age of later publications.
      this._clockOffset = msg.time === null ? null : msg.time - receivedAt;
      if (!this.live) {
        this.live = true;
        console.log('[NowPlayingFeed] Live: ' + this.channels.join(', '));
        this._call('onLive');
      }
    } else if (msg.type === 'pub' && msg.entries.length) {
      // A publication read well: the feed works, and the next failure starts the back-off again.
      this._failures = 0;
    }
    this._arm(this._pingMs + FEED_STALL_GRACE_MS, 'silent');
    if (!msg.entries.length) return;
    // An entry's elapsed time is as old as the entry (a publication is made at a sync and the
    // hello recovers one up to half a minute old): aged by the server's clock at the moment it
    // arrived, the hello's own time or the page's clock set by the hello's.
    const serverNow = msg.type === 'connect' && msg.time !== null ? msg.time
      : receivedAt + (typeof this._clockOffset === 'number' ? this._clockOffset : 0);
    const entries = msg.entries.map(({ np, currentTime }) => {
      const age = currentTime === null ? 0 : serverNow - currentTime;
      return age > 0 && age <= FEED_MAX_AGE_S ? feedEntryAged(np, age) : np;
    });
    this._call('onEntries', entries);
  }

  _arm(ms, reason) {
    clearTimeout(this._watchdog);
    this._watchdog = setTimeout(() => this._fail(reason), ms);
  }

  _fail(reason) {
    this._close();
    const wait = FEED_RETRY_MS[Math.min(this._failures, FEED_RETRY_MS.length - 1)];
    this._failures += 1;
    console.warn('[NowPlayingFeed] Down (' + reason + '); polling, next try in ' + wait / 1000 + ' s');
    clearTimeout(this._retryTimer);
    this._retryTimer = setTimeout(() => {
      this._retryTimer = null;
      if (this.channels.length) this._connect();
    }, wait);
    this._setDown();
  }

  _setDown() {
    const was = this.live;
    this.live = false;
    if (was) this._call('onDown');
  }

  _close() {
    clearTimeout(this._watchdog);
    this._watchdog = null;
    const s = this._source;
    this._source = null;
    if (s) {
      s.onmessage = null;
      s.onerror = null;
      try { s.close(); } catch { /* already closed */ }
    }
  }

  _call(name, ...args) {
    const fn = this.handlers[name];
    if (typeof fn !== 'function') return;
    try { fn(...args); } catch (e) { console.error('[NowPlayingFeed] Handler failed:', e); }
  }
}

Object.assign(globalThis, { parseFeedMessage, NowPlayingFeed });
})();
