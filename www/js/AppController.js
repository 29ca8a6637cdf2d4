// The main page's controller: what the play button, the wheel, the media keys, the alarm and a
// new station list do to the channels. It holds no element and makes no part: it is handed the
// parts it drives, and asks for the screen refresh after every change.
'use strict';
(() => {
console.log('[AppController] Loading...');

class AppController {
  // `parts`: the parts it drives, as they exist (null until made): { hub, tuner, dataManager,
  // player, mediaControls, sleepTimer, radioAlarm, early }. `refresh()`: the screen refresh.
  // `showStatus(text)`: a message in the status pill. `settings`: the settings store (the stored
  // station). `channelsOf(stations)`: the FM channels of a station list. `peekView`: shows the
  // channel under the needle (`show(channel)`, `sharpen(url)`). `log`: the log line writer.
  constructor({ parts = {}, refresh = () => {}, showStatus = () => {}, settings = null, channelsOf = () => [],
    peekView = null, log = () => {} } = {}) {
    this.parts = parts;
    this.refresh = refresh;
    this.showStatus = showStatus;
    this.settings = settings;
    this.channelsOf = channelsOf;
    this.peekView = peekView;
    this.log = log;
  }

  get hub() { return this.parts.hub || null; }
  get tuner() { return this.parts.tuner || null; }
  get dataManager() { return this.parts.dataManager || null; }
  get player() { return this.parts.player || null; }
  get mediaControls() { return this.parts.mediaControls || null; }
  get sleepTimer() { return this.parts.sleepTimer || null; }
  get radioAlarm() { return this.parts.radioAlarm || null; }
  get early() { return this.parts.early || null; }

  // ---- tuning ---------------------------------------------------------------------------------

  // The wheel came to rest on a station: tune and refresh only; the stream switches when play is
  // pressed.
  onTune(id) {
    if (this.hub && this.hub.tune(id)) this.refresh();
  }

  selectStation(id) {
    const hub = this.hub;
    if (!hub || !hub.tune(id)) return;
    const t = hub.tuned;
    const tuner = this.tuner;
    if (tuner && t && String(tuner.tunedId) !== String(t.id)) tuner.tuneTo(t.id);
    this.refresh();
  }

  // Next or previous station of the tuned band in dial order, wrapping at both ends; a channel
  // that played goes on with the new one.
  stepStation(dir) {
    const hub = this.hub;
    const t = hub ? hub.tuned : null;
    if (!t) return;
    const ids = this.tuner && typeof this.tuner.dialOrder === 'function'
      ? this.tuner.dialOrder(t.band)
      : (hub.bands[t.band] || []).slice().sort((a, b) => a.mhz - b.mhz).map((c) => c.id);
    const n = ids.length;
    if (n < 2) return;
    const wasPlaying = !!hub.playing;
    const i = ids.findIndex((x) => String(x) === String(t.id));
    this.selectStation(ids[(((i + dir) % n) + n) % n]);
    if (wasPlaying) hub.play(hub.tuned);
    this.refresh();
  }

  // The peek overlay for the channel under the needle; a sharper cover follows while the
  // overlay still shows that channel.
  peek(id) {
    const ch = this.hub ? this.hub.get(id) : null;
    if (!ch || !this.peekView) return;
    this.peekView.show(ch);
    const np = ch.nowPlaying || {};
    if (!np.title) return;
    Promise.resolve()
      .then(() => ch.media())
      .then((rec) => {
        const tuner = this.tuner;
        if (!tuner || !tuner.isPeeking(ch.id)) return;
        if (rec && rec.album_cover) this.peekView.sharpen(rec.album_cover);
      })
      .catch(() => { /* the AzuraCast cover stays */ });
  }

  // ---- playing --------------------------------------------------------------------------------

  togglePlay() {
    const alarm = this.radioAlarm;
    if (alarm && alarm.ringingJingle) {
      alarm.userStopped();
      this.refresh();
      return;
    }
    const hub = this.hub;
    if (!hub || !hub.tuned) {
      this.showStatus('Error: No Station');
      return;
    }
    const stopping = hub.tuned.isPlaying;
    hub.toggleTuned();
    if (stopping && this.sleepTimer) this.sleepTimer.userStopped();
    if (stopping && alarm) alarm.userStopped();
  }

  // Play from the media keys, the tray or the mini player: resumes when nothing plays, and starts
  // a fresh connection when the playing channel is not heard (a stream that stalls or
  // reconnects). Before the hub exists, the early play takes it.
  mediaPlay() {
    const hub = this.hub;
    if (!hub) {
      if (this.early) this.early.play();
      return;
    }
    const p = hub.playing;
    if (!p) hub.resume();
    else if (!p.isAudible) hub.play(p);
  }

  // Play as the media keys press it: the sleep timer hears of it first.
  mediaPlayPressed() {
    if (this.sleepTimer) this.sleepTimer.playPressed();
    this.mediaPlay();
  }

  // Pause or stop from the media keys, the tray or the mini player.
  mediaStop() {
    if (this.hub) this.hub.stopAll();
    else if (this.early) this.early.cancel();
    if (this.sleepTimer) this.sleepTimer.userStopped();
    if (this.radioAlarm) {
      this.radioAlarm.userStopped();
      this.refresh();
    }
  }

  // Everything stops (the sleep timer's end, the alarm's stop).
  stopAll() {
    if (this.hub) this.hub.stopAll();
    this.refresh();
  }

  // The alarm plays FM station `id`; false when there is no such station.
  playStation(id) {
    const hub = this.hub;
    const ch = hub ? hub.get(id) : null;
    if (!ch || ch.band !== 'fm') return false;
    this.selectStation(ch.id);
    hub.play(ch);
    this.refresh();
    return true;
  }

  // The hub now exists: the stream started during the boot becomes the tuned channel's play, as
  // if play had been pressed now, without starting the stream again.
  takeOverEarlyPlay() {
    const asked = this.early ? this.early.handOver() : null;
    if (!asked) return;
    const hub = this.hub;
    const p = hub.playing;
    if (asked.started && p && p === hub.tuned) {
      hub.adopt(p);
    } else {
      if (p && p !== hub.tuned) hub.stopAll();
      this.mediaPlay();
    }
    this.refresh();
  }

  // The host loads the page again when its web process ended; if the radio played then, the
  // stored station plays again.
  resumeAfterReload(recovery) {
    const hub = this.hub;
    if (!recovery || !recovery.resumePlayback || !hub || !hub.tuned) return;
    if (hub.playing === hub.tuned) return;  // already started by a media key during the boot
    this.log('[App] Page loaded again after a crash: playing ' + hub.tuned.id + ' again');
    hub.play(hub.tuned);
    this.refresh();
  }

  // ---- what others are told -------------------------------------------------------------------

  // The system's media controls follow what plays.
  updateFooterState() {
    const mc = this.mediaControls;
    const hub = this.hub;
    if (!mc || !hub) return;
    if (this.radioAlarm && this.radioAlarm.ringingJingle) {
      // The alarm's jingle is what plays: pause (a media key, the tray, the mini player) ends it.
      mc.setMetadata(null, { title: 'Wecker', artist: 'VELMORAN Radio', art: null });
      mc.setState('playing');
      return;
    }
    const p = hub.playing;
    const player = this.player;
    if (p) {
      mc.setMetadata(p, p.nowPlaying);
      // The system hears "playing" only while the sound really plays; a stream that is starting
      // or reconnecting is "buffering" (paused to the system, so that Play from it starts afresh;
      // still on for the host, so that no update cuts it off).
      mc.setState(p.isAudible ? 'playing' : 'buffering');
    } else if (hub.lastPlayed || (player && player.currentStationId !== null && player.currentStationId !== undefined)) {
      // Paused, the tray and the mini player show the song the window shows.
      const s = hub.shown;
      if (s) mc.setMetadata(s, s.nowPlaying);
      mc.setState('paused');
    }
  }

  // The song now heard, for the sleep timer: its channel, its key and when it ends in the ear (ms).
  heardSong() {
    const p = this.hub ? this.hub.playing : null;
    if (!p) return null;
    let endsAt = null;
    if (p.band === 'fm' && this.dataManager) {
      const at = this.dataManager.heardSongEndsAt(p.id);
      endsAt = at === null ? null : at * 1000;
    }
    return { channel: p.id, key: p.songKey(), endsAt };
  }

  // ---- the station list -----------------------------------------------------------------------

  // A new station list: the FM band is made again and the dial follows. After the demo list the
  // stored station is tuned again.
  applyStationList(afterDemo) {
    const list = (this.dataManager && this.dataManager.stations) || [];
    const hub = this.hub;
    const player = this.player;
    let stationId = hub ? hub.stationId : null;
    if (afterDemo) {
      // The real list after a start without it: back on the stored station.
      const saved = Number(this.settings ? this.settings.get('vm_station') : 0) || 0;
      if (list.some((s) => s.id === saved)) stationId = saved;
      this.log('[App] Station list loaded after the start');
    }
    // A station that could not play waits for this list: the wheel goes back to it.
    const waiting = player && player.unplayable ? player.unplayable.id : null;
    if (afterDemo && list.some((s) => s.id === waiting)) stationId = waiting;
    if (!list.some((s) => s.id === stationId) && list.length) stationId = list[0].id;

    if (hub) {
      hub.setBand('fm', this.channelsOf(list));
      const t = hub.tuned;
      if (t && t.band === 'am') {
        // The wheel stays on the AM band; the FM station is the one it comes back to.
        hub.keepStation(stationId);
        hub.tune(t.id);
      } else {
        hub.tune(stationId);
      }
      const tuner = this.tuner;
      if (tuner) {
        tuner.setChannels('fm', hub.bands.fm);
        const now = hub.tuned;
        if (now && now.band === 'fm') tuner.tuneTo(now.id, false);
      }
    }
    if (player) player.stationListChanged();
  }
}

Object.assign(globalThis, { AppController });
})();
