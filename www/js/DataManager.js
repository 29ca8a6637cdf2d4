// The page's model of the broadcaster's stations: the station list, and per station the
// song on air, the next song and the recently played songs. A new song that the listener
// cannot hear yet waits as a pending change until the stream has played up to it.
'use strict';
(() => {
console.log('[DataManager] Loading...');

// How long the static now-playing files rest after they failed, before they are asked again.
const DATA_STATIC_REST_MS = 300000;

class DataManager {
  // `player`: the radio player, whose lag behind the server delays the songs of its station (the
  // page's radioPlayer when none is given). `status`: the service status dots; `imageCache`: where
  // the songs' pictures are kept (the page's own ones when not given).
  constructor({ player = null, status = null, imageCache = null } = {}) {
    this.player = player;
    this.stations = [];
    // The FM station the dial is on: set by the start and by the channel hub's every tune to FM.
    this.activeStationId = null;
    this.azuraClient = new AzuraClient({ status });
    this.mediaProvider = new MediaProvider({ musicClient: new MusicClient({ status }), imageCache });
    // Now-playing requests are numbered; an answer older than the one on record is dropped,
    // so that a slow answer never takes back a newer song (title, cover, pending change).
    this._nowPlayingSeq = 0;
    this._nowPlayingShown = 0;
    // Until when the stations' static now-playing files are not asked for (Date.now() ms).
    this._staticFilesRestUntil = 0;
    // True while the list is the demo list of a start without the radio server.
    this.demo = false;
    this._loading = null;
    // Counts the replacements of the list, so that holders of its channels notice every one.
    this.listVersion = 0;
  }

  // The demo stations, until the radio server answers.
  useDemoStations() {
    this.stations = getMockStations();
    this.demo = true;
    this.listVersion += 1;
  }

  // Asks for now-playing data; resolves to the list, or to null when a newer answer is
  // already on record by the time this one arrives. With `fromFiles` and the station records
  // `only` (all of them when null), the stations' static files are asked for first, and the
  // list that no cache can answer only when they fail.
  async _fetchNowPlaying({ fromFiles = false, only = null } = {}) {
    const seq = ++this._nowPlayingSeq;
    let list = null;
    if (fromFiles) list = await this._fetchStaticFiles(only || this.stations);
    if (list === null) list = await this.azuraClient.getNowPlaying();
    if (seq < this._nowPlayingShown) {
      console.log('[DataManager] Late now-playing answer dropped (#' + seq + ')');
      return null;
    }
    return { list, seq };
  }

  // The static now-playing files of these stations, one request each, as a /nowplaying list; null
  // when any of them failed or named another station (a server without the files, an old one, a
  // cache serving something else). After a failure the files rest for a while.
  async _fetchStaticFiles(stations) {
    if (this.demo || !stations.length || Date.now() < this._staticFilesRestUntil) return null;
    if (!stations.every((s) => AzuraClient.validShortcode(s.shortcode))) return null;
    const answers = await Promise.allSettled(stations.map((s) => this.azuraClient.getNowPlayingStatic(s.shortcode)));
    const good = answers.every((a, i) => a.status === 'fulfilled' && DataManager._isRecord(a.value)
      && DataManager._isRecord(a.value.station) && a.value.station.id === stations[i].id);
    if (good) {
      if (this._staticFilesRestUntil) console.log('[DataManager] Static now-playing files are back');
      this._staticFilesRestUntil = 0;
      return answers.map((a) => a.value);
    }
    if (!this._staticFilesRestUntil) console.warn('[DataManager] Static now-playing files unavailable; asking /nowplaying');
    this._staticFilesRestUntil = Date.now() + DATA_STATIC_REST_MS;
    return null;
  }

  getStationById(id) {
    return this.stations.find((s) => s.id === id);
  }

  getActiveStation() {
    return this.getStationById(this.activeStationId);
  }

  // The radio API base URL the station data comes from (for the now-playing feed).
  radioApiBase() {
    return this.azuraClient.baseUrl;
  }

  // Loads the station list with its now-playing data; a call while a load runs joins it.
  fetchAll() {
    if (!this._loading) {
      this._loading = this._load().finally(() => { this._loading = null; });
    }
    return this._loading;
  }

  async _load() {
    if (useMockData) {
      console.log('[DataManager] Mock Mode (?mock=1): Using instant mock data.');
      this.stations = getMockStations();
      return true;
    }
    try {
      const [stationList, nowPlaying] = await Promise.all([
        this.azuraClient.getStations(),
        this._fetchNowPlaying(),
      ]);
      if (!Array.isArray(stationList)) throw new Error('Unexpected /stations response');

      // A late answer: the songs come from the newer one on record where the station had one.
      const known = new Map(this.stations.map((s) => [s.id, s]));
      const entries = DataManager._indexEntries(nowPlaying ? nowPlaying.list : null, false);
      const stations = stationList.filter(DataManager._isRecord).map((obj) => {
        const entry = entries.get(obj.id);
        const old = nowPlaying ? null : known.get(obj.id);
        let url = resolveUrl(obj);
        if (!url && entry && DataManager._isRecord(entry.station)) url = resolveUrl(entry.station);
        return {
          id: obj.id,
          name: obj.name,
          shortcode: obj.shortcode,
          shortName: getShortName(obj.name),
          url,
          bitrate: resolveBitrate(obj),
          requestsEnabled: obj.requests_enabled === true,
          nowPlaying: old ? old.nowPlaying : parseNowPlaying(entry),
          nextPlaying: old ? old.nextPlaying : parseNextPlaying(entry),
          history: old ? old.history : parseHistory(entry),
          live: old ? old.live || null : parseLive(entry),
        };
      });
      DataManager._sortById(stations);
      if (stations.length === 0) throw new Error('No stations found');
      this.stations = stations;
      this.demo = false;
      this.listVersion += 1;
      if (nowPlaying) this._nowPlayingShown = nowPlaying.seq;

      // Warm the web view's cache with the AzuraCast covers.
      for (const station of stations) {
        if (station.nowPlaying.art) {
          try { new Image().src = station.nowPlaying.art; } catch { /* ignored */ }
        }
      }
      return true;
    } catch (e) {
      console.error('[DataManager] Load Failed:', e);
      if (this.stations.length === 0) this.useDemoStations();
      return false;
    }
  }

  async refreshStations() {
    if (useMockData) return false;
    // The demo list gives way only to a whole load, now-playing data included.
    if (this.demo) return this.fetchAll();
    try {
      const stationList = await this.azuraClient.getStations();
      if (!Array.isArray(stationList) || stationList.length === 0) return false;

      // Work on the list as it is now, after the wait.
      const current = this.stations;
      const byId = new Map(current.map((s) => [s.id, s]));
      const fresh = stationList.filter(DataManager._isRecord).map((obj) => {
        const old = byId.get(obj.id);
        return {
          id: obj.id,
          name: obj.name,
          shortcode: obj.shortcode,
          shortName: getShortName(obj.name),
          url: resolveUrl(obj) || (old ? old.url : '') || '',
          bitrate: resolveBitrate(obj) || (old ? old.bitrate : null) || null,
          requestsEnabled: obj.requests_enabled === true,
          nowPlaying: old ? old.nowPlaying : parseNowPlaying(null),
          nextPlaying: old ? old.nextPlaying : parseNextPlaying(null),
          history: old ? old.history : [],
          live: old ? old.live || null : null,
        };
      });
      DataManager._sortById(fresh);
      if (fresh.length === 0) return false;
      if (DataManager._signature(fresh) === DataManager._signature(current)) {
        // Whether a station takes song requests follows the server without a new list.
        for (const st of fresh) { const old = byId.get(st.id); if (old) old.requestsEnabled = st.requestsEnabled; }
        return false;
      }

      console.log('[DataManager] Station list changed');
      this.stations = fresh;
      this.listVersion += 1;
      return true;
    } catch (e) {
      console.warn('[DataManager] Station refresh failed:', e);
      return false;
    }
  }

  // `fromFiles`: ask the stations' static now-playing files first (the regular poll); `only`: the
  // ids of the stations to ask for (all when null).
  async updateMetadata({ fromFiles = false, only = null } = {}) {
    try {
      const stations = Array.isArray(only) ? this.stations.filter((s) => only.includes(s.id)) : null;
      const answer = await this._fetchNowPlaying({ fromFiles, only: stations && stations.length ? stations : null });
      if (!answer) return { success: true, stale: true };
      const { list, seq } = answer;
      if (!Array.isArray(list)) throw new Error('Unexpected /nowplaying response');
      this._applyEntries(DataManager._indexEntries(list, true));
      this._nowPlayingShown = seq;
      return { success: true };
    } catch (e) {
      console.error('[DataManager] Metadata Update Failed:', e);
      return { success: false };
    }
  }

  // Now-playing entries pushed by the radio server's feed (AzuraCast's /nowplaying entries, one
  // or more stations). They take the same road as a polled answer and count as newer than
  // every request already sent. Returns true when they were taken.
  applyFeedEntries(entries) {
    const seq = ++this._nowPlayingSeq;
    try {
      this._applyEntries(DataManager._indexEntries(entries, false));
      this._nowPlayingShown = seq;
      return true;
    } catch (e) {
      console.error('[DataManager] Metadata Update Failed:', e);
      return false;
    }
  }

  // Applies now-playing entries (by station id) to the stations they name: a new song that is
  // not audible yet becomes the station's pending change. Every change is worked out first and
  // all are applied together, so that a failure part-way leaves all stations as they were.
  _applyEntries(entries) {
    const now = Date.now() / 1000;
    const changes = [];
    for (const station of this.stations) {
      if (!entries.has(station.id)) continue;
      const entry = entries.get(station.id);
      const update = {
        nowPlaying: parseNowPlaying(entry),
        nextPlaying: parseNextPlaying(entry),
        history: parseHistory(entry),
        // A show on air switches with the songs: its start is heard when the song is.
        live: parseLive(entry),
      };
      const changed = songKey(update.nowPlaying) !== songKey(station.nowPlaying);
      const playedAt = update.nowPlaying.playedAt || now;
      const showAt = playedAt + this._lagFor(station.id);
      changes.push({ station, update, pending: changed && showAt > now, showAt });
    }

    for (const { station, update, pending, showAt } of changes) {
      if (pending) {
        station.pending = { ...update, showAt };
      } else {
        station.pending = null;
        station.nowPlaying = update.nowPlaying;
        station.nextPlaying = update.nextPlaying;
        station.history = update.history;
        station.live = update.live;
      }
    }
  }

  applyPending() {
    const now = Date.now() / 1000;
    let changed = false;
    for (const station of this.stations) {
      const pending = station.pending;
      if (!pending || pending.showAt > now) continue;
      station.nowPlaying = pending.nowPlaying;
      station.nextPlaying = pending.nextPlaying;
      station.history = pending.history;
      station.live = pending.live === undefined ? station.live || null : pending.live;
      station.pending = null;
      changed = true;
    }
    return changed;
  }

  // The earliest moment (Unix seconds) at which a pending song change becomes audible, or null.
  nextShowAt() {
    let next = null;
    for (const station of this.stations) {
      const at = station.pending ? station.pending.showAt : null;
      if (typeof at === 'number' && (next === null || at < next)) next = at;
    }
    return next;
  }

  songEndsAt(stationId) {
    const station = this.getStationById(stationId);
    const endsAt = station && station.nowPlaying ? station.nowPlaying.endsAt : null;
    return typeof endsAt === 'number' && endsAt ? endsAt : null;
  }

  // When the song now heard on a station ends in the ear (Unix seconds), or null when unknown: the
  // moment its successor, already reported, becomes audible; else the song's end on record plus
  // the stream's lag.
  heardSongEndsAt(stationId) {
    const station = this.getStationById(stationId);
    if (!station) return null;
    if (station.pending && typeof station.pending.showAt === 'number') return station.pending.showAt;
    const endsAt = this.songEndsAt(stationId);
    return endsAt === null ? null : endsAt + this._lagFor(stationId);
  }

  // Seconds the listener hears behind the server, for the station whose stream plays.
  _lagFor(stationId) {
    const player = this.player || (typeof radioPlayer !== 'undefined' ? radioPlayer : null);
    if (!player || !player.isPlayingStation(stationId)) return 0;
    const lag = Number(player.getLag());
    return Number.isFinite(lag) ? lag : 0;
  }

  // Now-playing entries by station id. With `strict`, an entry without a station object is
  // an error; otherwise such entries are skipped.
  static _indexEntries(list, strict) {
    const index = new Map();
    if (!Array.isArray(list)) return index;
    for (const entry of list) {
      if (!DataManager._isRecord(entry) || !DataManager._isRecord(entry.station)) {
        if (strict) throw new Error('Now-playing entry without station');
        continue;
      }
      index.set(entry.station.id, entry);
    }
    return index;
  }

  static _signature(stations) {
    return stations.map((s) => s.id + ':' + s.name + ':' + s.url).join('|');
  }

  static _sortById(stations) {
    stations.sort((a, b) => a.id - b.id);
  }

  static _isRecord(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }
}

Object.assign(globalThis, { DataManager });
})();
