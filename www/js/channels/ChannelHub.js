// Holds every channel of both bands, knows which one the wheel rests on ("tuned") and
// which one is heard ("playing"), and keeps at most one channel playing.
'use strict';
(() => {
console.log('[ChannelHub] Loading...');

// The page's globals stand in for what the hub is not handed.
const hubGlobal = {
  player: () => (typeof radioPlayer !== 'undefined' ? radioPlayer : null),
  dataManager: () => (typeof dataManager !== 'undefined' ? dataManager : null),
  settings: () => (typeof Settings !== 'undefined' ? Settings : null),
};

class ChannelHub {
  // `player`: the radio player, whose stream is stopped even when no channel claims it.
  // `dataManager`: the station model, told the FM station the dial is on. `settings`: where that
  // station is kept for the next start. `onStation(id)`: told of every FM station tuned. Those not
  // given are the page's radioPlayer, dataManager and Settings.
  constructor({ player = null, dataManager = null, settings = null, onStation = null } = {}) {
    this.bands = { fm: [], am: [] };
    this.tunedId = null;
    this._stationId = null;
    this.lastPlayed = null;
    this.player = player;
    this.dataManager = dataManager;
    this.settings = settings;
    this.onStation = onStation;
  }

  // The FM station the listener chose last: the page's current station. It stays while the
  // wheel rests on the AM band. The station model's activeStationId follows it.
  get stationId() { return this._stationId; }

  set stationId(id) {
    this._stationId = id;
    const dm = this.dataManager || hubGlobal.dataManager();
    if (dm) dm.activeStationId = id;
  }

  setBand(band, channels) {
    this.bands[band] = Array.isArray(channels) ? channels.slice() : [];
  }

  all() {
    return [...(this.bands.fm || []), ...(this.bands.am || [])];
  }

  get(id) {
    if (id === null || id === undefined) return null;
    const key = String(id);
    return this.all().find((c) => String(c.id) === key) || null;
  }

  get tuned() {
    return this.get(this.tunedId) || (this.bands.fm && this.bands.fm[0]) || null;
  }

  get playing() {
    return this.all().find((c) => c.isPlaying) || null;
  }

  get shown() {
    return this.playing || this.tuned;
  }

  tune(id) {
    const ch = this.get(id);
    if (!ch) return false;
    const prev = this.get(this.tunedId);
    this.tunedId = ch.id;
    if (ch.band === 'fm') {
      this.stationId = ch.id;
      if (this.onStation) this.onStation(ch.id);
      this._keepStation(ch.id);
    }
    // Switching the band switches what is heard at once; within a band the old channel
    // keeps playing until play is pressed.
    if (prev && prev.band !== ch.band) {
      const p = this.playing;
      if (p && p.band !== ch.band) this.play(ch);
    }
    return true;
  }

  // Stores the station for the next start; a demo station (a start without the radio server)
  // never replaces the stored one.
  _keepStation(id) {
    const dm = this.dataManager || hubGlobal.dataManager();
    const settings = this.settings || hubGlobal.settings();
    if (!settings || (dm && dm.demo)) return;
    const text = String(id);
    if (settings.get('vm_station') !== text) settings.set('vm_station', text);
  }

  play(channel) {
    if (!channel) return;
    const key = String(channel.id);
    for (const c of this.all()) {
      if (String(c.id) !== key && c.isPlaying) c.stop();
    }
    this.lastPlayed = channel;
    channel.play();
  }

  stopAll() {
    for (const c of this.all()) {
      if (c.isPlaying) c.stop();
    }
    // A stream whose station left the list is claimed by no channel.
    const player = this.player || hubGlobal.player();
    if (player && player.isPlaying) player.stop();
  }

  toggleTuned() {
    const t = this.tuned;
    if (!t) return;
    if (t.isPlaying) t.stop();
    else this.play(t);
  }

  // The FM station the wheel comes back to, kept while the wheel rests on the AM band.
  keepStation(id) {
    this.stationId = id;
  }

  // A channel whose stream already plays (started before the hub existed) counts as played.
  adopt(channel) {
    this.lastPlayed = channel;
  }

  resume() {
    const t = this.tuned;
    if (this.lastPlayed && t && this.lastPlayed.band === t.band) this.play(this.lastPlayed);
    else this.play(t);
  }
}

Object.assign(globalThis, { ChannelHub });
})();
