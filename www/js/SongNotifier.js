// Song notifications: while the radio plays, each new song that becomes audible is handed to the
// host, which shows it as a desktop notification when the main window is not on screen. The start
// of playback is no change (the listener has just chosen what to hear), nor are the AM band's clips.
console.log('[SongNotifier] Loading...');

const NOTIFY_SETTING = 'vm_notify';

class SongNotifier {
  // `send(song)` delivers { title, artist, cover } to the host; `enabled()` reads the setting.
  constructor({ send, enabled = () => true }) {
    this.send = send;
    this.enabled = enabled;
    this._last = null;  // "<channel>|<song key>" last heard, null while nothing plays
  }

  // Called with the channel that plays (or null) whenever the screen is refreshed.
  observe(channel) {
    if (!channel) {
      this._last = null;
      return;
    }
    if (!channel.isAudible) return;  // starting or reconnecting: nothing new is heard yet
    const key = `${channel.id}|${channel.songKey()}`;
    const before = this._last;
    this._last = key;
    if (before === null || before === key) return;
    if (channel.band !== 'fm') return;
    const np = channel.nowPlaying;
    if (!np || !np.title || !this.enabled()) return;
    console.log('[SongNotifier] New song: ' + key);
    try {
      Promise.resolve(this.send({ title: np.title, artist: np.artist || '', cover: np.art || '' }))
        .catch((e) => console.warn('[SongNotifier] Not sent:', e));
    } catch (e) {
      console.warn('[SongNotifier] Not sent:', e);
    }
  }
}
