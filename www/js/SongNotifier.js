// Song notifications: while the radio plays, each new song that becomes audible is handed to the
// host, which shows it as a desktop notification when the main window is not on screen. The start
// of playback is no change (the listener has just chosen what to hear), nor are the AM band's clips.
// A live show that starts on the station heard is told instead of the song it starts with.
'use strict';
(() => {
console.log('[SongNotifier] Loading...');

// The switch of the listening settings; stored with its own key, loaded with the others.
const NOTIFY_SETTING = 'vm_notify';
if (typeof Settings !== 'undefined') Settings.loadAlso(NOTIFY_SETTING);

class SongNotifier {
  // `send(song)` delivers { title, artist, cover } to the host; `enabled()` reads the setting.
  constructor({ send, enabled = () => true }) {
    this.send = send;
    this.enabled = enabled;
    this._last = null;  // "<channel>|<song key>" last heard, null while nothing plays
    this._lastLive = null;  // "<channel>|<live show key>" last heard
  }

  // Called with the channel that plays (or null) whenever the screen is refreshed.
  observe(channel) {
    if (!channel) {
      this._last = null;
      this._lastLive = null;
      return;
    }
    if (!channel.isAudible) return;  // starting or reconnecting: nothing new is heard yet
    const key = `${channel.id}|${channel.songKey()}`;
    const liveKey = `${channel.id}|${liveShowKey(channel.live)}`;
    const before = this._last;
    const liveBefore = this._lastLive;
    this._last = key;
    this._lastLive = liveKey;
    if (before === null || channel.band !== 'fm') return;
    const sameChannel = before.slice(0, before.indexOf('|')) === String(channel.id);
    if (sameChannel && liveKey !== liveBefore && channel.live) {
      if (!this.enabled()) return;
      console.log('[SongNotifier] Live show: ' + liveKey);
      this._send({ title: `Jetzt live: ${channel.live.name}`, artist: channel.name || '', cover: channel.live.art || '' });
      return;
    }
    if (before === key) return;
    const np = channel.nowPlaying;
    if (!np || !np.title || !this.enabled()) return;
    console.log('[SongNotifier] New song: ' + key);
    this._send({ title: np.title, artist: np.artist || '', cover: np.art || '' });
  }

  _send(note) {
    try {
      Promise.resolve(this.send(note)).catch((e) => console.warn('[SongNotifier] Not sent:', e));
    } catch (e) {
      console.warn('[SongNotifier] Not sent:', e);
    }
  }
}

Object.assign(globalThis, { NOTIFY_SETTING, SongNotifier });
})();
