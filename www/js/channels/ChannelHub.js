// Holds every channel of both bands, knows which one the wheel rests on ("tuned") and
// which one is heard ("playing"), and keeps at most one channel playing.
console.log('[ChannelHub] Loading...');

class ChannelHub {
  constructor() {
    this.bands = { fm: [], am: [] };
    this.tunedId = null;
    this.lastPlayed = null;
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
      const dm = typeof dataManager !== 'undefined' ? dataManager : null;
      if (dm) dm.activeStationId = ch.id;
      // A demo station (started without the radio server) never replaces the stored one.
      if (typeof Settings !== 'undefined' && Settings && !(dm && dm.demo)) Settings.set('vm_station', String(ch.id));
    }
    // Switching the band switches what is heard at once; within a band the old channel
    // keeps playing until play is pressed.
    if (prev && prev.band !== ch.band) {
      const p = this.playing;
      if (p && p.band !== ch.band) this.play(ch);
    }
    return true;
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
    if (typeof radioPlayer !== 'undefined' && radioPlayer && radioPlayer.isPlaying) radioPlayer.stop();
  }

  toggleTuned() {
    const t = this.tuned;
    if (!t) return;
    if (t.isPlaying) t.stop();
    else this.play(t);
  }

  resume() {
    const t = this.tuned;
    if (this.lastPlayed && t && this.lastPlayed.band === t.band) this.play(this.lastPlayed);
    else this.play(t);
  }
}
