// The sleep timer: stops the radio after a chosen number of minutes, fading it out first, or when
// the song now heard ends. It knows nothing of the page: what plays, what is heard and how to stop
// come from `player`, time from `clock`.
//
//   player.isPlaying()      whether the listener wants playback now
//   player.heardSong()      the song now heard, { channel, key, endsAt }, or null when nothing plays;
//                           endsAt: when it ends in the ear (ms since 1970), or null when unknown
//   player.setVolume(f)     the volume as a share of the listener's own (0..1)
//   player.stop()           stops the way the listener's stop does
'use strict';
(() => {
console.log('[SleepTimer] Loading...');

// Also the tray menu's and the host's choices (cmake/PageFacts.cmake reads this line).
const SLEEP_CHOICES = Object.freeze(['off', '15', '30', '60', '90', 'song']);
const SLEEP_FADE_MS = 10000;
const SLEEP_FADE_STEP_MS = 100;
// A running timer looks again at least this often (a song's end moves with new now-playing data).
const SLEEP_CHECK_MS = 1000;

const SLEEP_DEFAULT_CLOCK = Object.freeze({
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (t) => clearTimeout(t),
});

class SleepTimer {
  constructor({ player, clock = SLEEP_DEFAULT_CLOCK, onChange = () => {}, minuteMs = 60000, fadeMs = SLEEP_FADE_MS } = {}) {
    this.player = player;
    this.clock = clock;
    this.onChange = onChange;
    // The length of one of the timer's minutes; tests shorten it.
    this.minuteMs = minuteMs;
    this.fadeMs = fadeMs;
    this.choice = 'off';
    this._endsAt = null;      // a timed choice: when the fade begins (ms since 1970)
    this._song = null;        // "after this song": { channel, key } of the song it waits for
    this._songEndsAt = null;  // ... and when that song ends in the ear, as last known
    this._fadeFrom = null;    // when the fade began, or null
    this._timer = null;
  }

  get active() { return this.choice !== 'off'; }
  get fading() { return this._fadeFrom !== null; }
  // When the running fade began (ms since 1970), or null.
  get fadeStartedAt() { return this._fadeFrom; }

  // What the screen, the tray and the mini player show: the choice, and when playback stops (ms
  // since 1970; for "after this song" only while the song's end is known).
  status() {
    const endsAt = this.choice === 'song' ? this._songEndsAt : this._endsAt;
    return { choice: this.choice, endsAt: endsAt === null ? null : endsAt, fading: this.fading };
  }

  // Sets one of SLEEP_CHOICES; any other value is ignored. Choosing again starts the time afresh.
  set(choice) {
    const c = String(choice);
    if (!SLEEP_CHOICES.includes(c)) return false;
    this._reset();
    this.choice = c;
    if (c === 'off') {
      console.log('[SleepTimer] Off');
    } else if (c === 'song') {
      console.log('[SleepTimer] Stopping after this song');
    } else {
      this._endsAt = this.clock.now() + Number(c) * this.minuteMs;
      console.log(`[SleepTimer] Stopping in ${c} min`);
    }
    this.check();
    this._changed();
    return true;
  }

  // The listener pressed play while the radio plays (a media key, the mini player): they are
  // awake, so the timer ends and the volume comes back.
  playPressed() {
    if (!this.active || !this.player.isPlaying()) return;
    console.log('[SleepTimer] Cancelled by play');
    this.set('off');
  }

  // The listener stopped the radio: nothing is left for the timer to stop.
  userStopped() {
    if (this.active) this.set('off');
  }

  // Looks at the time and at the song heard; called by its own timer and whenever the screen
  // changes (a new song, a station switch).
  check() {
    this._unschedule();
    if (!this.active) return;
    const now = this.clock.now();
    if (this.choice === 'song') this._checkSong(now);
    else this._checkTime(now);
  }

  _checkTime(now) {
    if (now < this._endsAt) {
      this._schedule(Math.min(SLEEP_CHECK_MS, this._endsAt - now));
      return;
    }
    if (!this.player.isPlaying()) {
      // Nothing plays at the end: nothing to fade.
      this._finish(false);
      return;
    }
    if (this._fadeFrom === null) {
      this._fadeFrom = now;
      console.log('[SleepTimer] Fading out');
      this._changed();
    }
    const share = (now - this._fadeFrom) / this.fadeMs;
    if (share >= 1) {
      this._finish(true);
      return;
    }
    this.player.setVolume(Math.max(0, 1 - share));
    this._schedule(SLEEP_FADE_STEP_MS);
  }

  _checkSong(now) {
    const heard = this.player.isPlaying() ? this.player.heardSong() : null;
    if (!heard) {
      // Nothing heard (yet): the song to wait for is the one heard once the radio plays.
      this._song = null;
      this._setSongEnd(null);
      this._schedule(SLEEP_CHECK_MS);
      return;
    }
    if (!this._song || String(this._song.channel) !== String(heard.channel)) {
      // The first look, or the listener switched stations: the song heard there now counts.
      this._song = { channel: heard.channel, key: heard.key };
    } else if (heard.key !== this._song.key) {
      // The next song is in the ear: the one waited for has ended.
      this._finish(true);
      return;
    }
    const endsAt = typeof heard.endsAt === 'number' && Number.isFinite(heard.endsAt) ? heard.endsAt : null;
    this._setSongEnd(endsAt);
    if (endsAt !== null && now >= endsAt) {
      this._finish(true);
      return;
    }
    this._schedule(endsAt === null ? SLEEP_CHECK_MS : Math.max(0, Math.min(SLEEP_CHECK_MS, endsAt - now)));
  }

  _setSongEnd(at) {
    if (at === this._songEndsAt) return;
    // The end is shown as a clock time: a second's drift is not a change worth telling.
    const notable = at === null || this._songEndsAt === null || Math.abs(at - this._songEndsAt) >= 1000;
    this._songEndsAt = at;
    if (notable) this._changed();
  }

  _finish(stop) {
    const why = this.choice === 'song' ? 'the song ended' : `${this.choice} min passed`;
    const faded = this._fadeFrom !== null;
    // Off before the stop: the screen refresh the stop brings finds nothing left to do.
    this._unschedule();
    this.choice = 'off';
    this._fadeFrom = null;
    this._endsAt = null;
    this._song = null;
    this._songEndsAt = null;
    if (stop) {
      console.log(`[SleepTimer] Stopping: ${why}`);
      try { this.player.stop(); } catch (e) { console.error('[SleepTimer] Stop failed:', e); }
    }
    // The volume comes back once the sound is gone.
    if (faded) this.player.setVolume(1);
    this._changed();
  }

  // Clears the running state and gives the volume back.
  _reset() {
    this._unschedule();
    if (this._fadeFrom !== null) this.player.setVolume(1);
    this._fadeFrom = null;
    this._endsAt = null;
    this._song = null;
    this._songEndsAt = null;
  }

  _schedule(ms) {
    this._timer = this.clock.setTimeout(() => {
      this._timer = null;
      this.check();
    }, ms);
  }

  _unschedule() {
    if (this._timer !== null) this.clock.clearTimeout(this._timer);
    this._timer = null;
  }

  _changed() {
    try { this.onChange(this.status()); } catch (e) { console.error('[SleepTimer] Listener failed:', e); }
  }
}

// The short text for a timer's state ("", "23:45", "Songende"), as the indicator shows it.
function sleepTimerLabel(status, toClock = (ms) => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}) {
  if (!status || status.choice === 'off') return '';
  if (status.choice === 'song') return 'Songende';
  return status.endsAt === null ? '' : toClock(status.endsAt);
}

Object.assign(globalThis, { SleepTimer, sleepTimerLabel });
})();
