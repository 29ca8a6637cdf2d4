// The radio alarm ("Wecker"): at a set time, on the set days, the program tunes a station and plays
// it, fading in from silence to the alarm's volume. A station that is not heard in time gives way to
// the built-in jingle, looped, so that the listener still wakes. It knows nothing of the page: what
// it plays and how comes from `player`, time from `clock`, the stored record from `store`.
//
//   player.play(stationId)   tunes and plays the station; false when there is no such station
//   player.isAudible()       whether the station is heard now
//   player.setVolume(f)      the volume of what the alarm plays, as a share of the full volume (0..1)
//   player.stop()            stops the station
//   player.playJingle()      starts the built-in jingle, looped; player.stopJingle() ends it
//   store.load()             the stored alarm record (or null); store.save(record) keeps it
//
// An alarm record: { on, time: "HH:MM" (or "HH:MM:SS"), days: weekdays as Date#getDay numbers
// (0 Sunday .. 6 Saturday; none: once, then off), stationId, volume: 0.1..1 }.
'use strict';
(() => {
console.log('[RadioAlarm] Loading...');

const ALARM_SETTING = 'vm_alarm';
const ALARM_FADE_MS = 30000;
const ALARM_FADE_STEP_MS = 200;
// Idle suspend is held off from this long before the alarm.
const ALARM_WAKE_LEAD_MS = 60000;
// The station must be heard this long after the alarm went off, or the jingle plays.
const ALARM_REACH_MS = 20000;
// An alarm found this late (the machine slept through it, the clock was set forward) still goes
// off; one found later is skipped: the listener is up, or away.
const ALARM_LATE_MS = 30 * 60000;
// A set alarm looks at the clock at least this often: timers stand still while the machine sleeps,
// and the wall clock can jump.
const ALARM_CHECK_MS = 15000;
// Monday first, as the sheet shows the days.
const ALARM_WEEK = Object.freeze([1, 2, 3, 4, 5, 6, 0]);
const ALARM_DAY_NAMES = Object.freeze(['So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa']);

const ALARM_DEFAULT_CLOCK = Object.freeze({
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (t) => clearTimeout(t),
});

// A record as the alarm keeps it, from anything stored or given; null when it names no time.
function normalizeAlarm(value) {
  const v = value && typeof value === 'object' ? value : null;
  if (!v || typeof v.time !== 'string' || !/^([01]\d|2[0-3]):[0-5]\d(:[0-5]\d)?$/.test(v.time)) return null;
  const days = Array.isArray(v.days)
    ? ALARM_WEEK.filter((d) => v.days.some((x) => Number(x) === d))
    : [];
  const volume = Number(v.volume);
  const station = Number(v.stationId);
  return {
    on: v.on === true,
    time: v.time,
    days,
    stationId: Number.isFinite(station) ? station : null,
    volume: Number.isFinite(volume) ? Math.min(1, Math.max(0.1, volume)) : 1,
  };
}

// The local time `ms` on the day `dayOffset` days from `ms`'s day, at the alarm's time of day.
function alarmOnDay(alarm, ms, dayOffset) {
  const [h, m, s] = alarm.time.split(':').map(Number);
  const d = new Date(ms);
  d.setDate(d.getDate() + dayOffset);
  d.setHours(h, m, s || 0, 0);
  return d;
}

function alarmDayCounts(alarm, date) {
  return alarm.days.length === 0 || alarm.days.includes(date.getDay());
}

// The first time the alarm goes off after `ms` (ms since 1970), or null when it is off.
function nextAlarmAt(alarm, ms) {
  if (!alarm || !alarm.on) return null;
  for (let i = 0; i <= 8; i++) {
    const d = alarmOnDay(alarm, ms, i);
    if (d.getTime() > ms && alarmDayCounts(alarm, d)) return d.getTime();
  }
  return null;
}

// The last time the alarm went off at or before `ms`, or null.
function lastAlarmAt(alarm, ms) {
  if (!alarm || !alarm.on) return null;
  for (let i = 0; i >= -8; i--) {
    const d = alarmOnDay(alarm, ms, i);
    if (d.getTime() <= ms && alarmDayCounts(alarm, d)) return d.getTime();
  }
  return null;
}

// "heute 07:00", "morgen 07:00" or "Mo 07:00": when the alarm next goes off, seen at `now`.
function alarmLabel(at, now) {
  if (at === null || at === undefined) return '';
  const d = new Date(at);
  const clock = `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  const day = (t) => { const x = new Date(t); x.setHours(12, 0, 0, 0); return x.getTime(); };
  const ahead = Math.round((day(at) - day(now)) / 86400000);
  if (ahead === 0) return `heute ${clock}`;
  if (ahead === 1) return `morgen ${clock}`;
  return `${ALARM_DAY_NAMES[d.getDay()]} ${clock}`;
}

class RadioAlarm {
  constructor({ player, store, clock = ALARM_DEFAULT_CLOCK, onChange = () => {}, fadeMs = ALARM_FADE_MS, reachMs = ALARM_REACH_MS } = {}) {
    this.player = player;
    this.store = store;
    this.clock = clock;
    this.onChange = onChange;
    this.fadeMs = fadeMs;
    this.reachMs = reachMs;
    let stored;
    try { stored = normalizeAlarm(store ? store.load() : null); } catch (_) { stored = null; }
    this.alarm = stored;
    // Every time the alarm went off up to here is done with: nothing from before the start rings.
    this._doneUntil = clock.now();
    this._ringing = null;  // { since, heardAt, jingle }
    this._volumeTouched = false;
    this._near = false;
    this._timer = null;
    this.check();
  }

  get ringing() { return this._ringing !== null; }
  get ringingJingle() { return !!(this._ringing && this._ringing.jingle); }
  // When the running fade began (ms since 1970), or null.
  get fadeStartedAt() { return this._ringing ? this._ringing.heardAt : null; }

  // What the sheet, the main screen and the tray show.
  status() {
    const now = this.clock.now();
    const nextAt = nextAlarmAt(this.alarm, now);
    return {
      alarm: this.alarm ? { ...this.alarm, days: this.alarm.days.slice() } : null,
      nextAt,
      near: this._near,
      ringing: this._ringing ? (this._ringing.jingle ? 'jingle' : 'radio') : null,
    };
  }

  // Sets the alarm (a record as above); a record without a valid time is refused. Returns whether
  // it was taken.
  set(value) {
    const alarm = normalizeAlarm(value);
    if (!alarm) return false;
    this.alarm = alarm;
    // A time set to now or just past does not go off at once.
    this._doneUntil = Math.max(this._doneUntil, this.clock.now());
    this._save();
    const next = nextAlarmAt(alarm, this.clock.now());
    console.log(alarm.on && next !== null ? `[RadioAlarm] Set for ${new Date(next).toString()}` : '[RadioAlarm] Off');
    this.check();
    this._changed();
    return true;
  }

  // The listener stopped what plays (the play button, a media key, the tray): the alarm is over.
  userStopped() {
    if (!this._ringing && !this._volumeTouched) return;
    const wasJingle = this.ringingJingle;
    this._ringing = null;
    if (wasJingle) {
      try { this.player.stopJingle(); } catch (e) { console.error('[RadioAlarm] Jingle stop failed:', e); }
    }
    this._giveVolumeBack();
    console.log('[RadioAlarm] Stopped by the listener');
    this.check();
    this._changed();
  }

  // Looks at the clock; called by its own timer and whenever something may have changed (a
  // resume from suspend, the screen refresh).
  check() {
    this._unschedule();
    const now = this.clock.now();
    if (this._ringing) this._checkRinging(now);
    const alarm = this.alarm;
    if (alarm && alarm.on) {
      const due = lastAlarmAt(alarm, now);
      if (due !== null && due > this._doneUntil) {
        this._doneUntil = now;
        if (alarm.days.length === 0) {
          // Once: done with after this time.
          this.alarm = { ...alarm, on: false };
          this._save();
        }
        if (now - due <= ALARM_LATE_MS) this._ring(now, alarm);
        else console.log(`[RadioAlarm] Skipped: found ${Math.round((now - due) / 60000)} min after its time`);
        this._changed();
      }
    }
    const next = nextAlarmAt(this.alarm, now);
    // Awake from a minute before until it is heard; the jingle counts as long as it rings.
    const near = this._ringing !== null || (next !== null && next - now <= ALARM_WAKE_LEAD_MS);
    if (near !== this._near) {
      this._near = near;
      this._changed();
    }
    // A new day: "morgen" has become "heute".
    const day = new Date(now).toDateString();
    if (this._day !== undefined && day !== this._day) this._changed();
    this._day = day;
    if (this._ringing) {
      // Steps while it fades in; then the jingle only waits for the listener.
      const r = this._ringing;
      this._schedule(r.heardAt !== null && now - r.heardAt >= this.fadeMs ? ALARM_CHECK_MS : ALARM_FADE_STEP_MS);
    } else if (next !== null) {
      const untilNear = next - now - ALARM_WAKE_LEAD_MS;
      this._schedule(Math.max(0, Math.min(ALARM_CHECK_MS, untilNear > 0 ? untilNear : next - now)));
    }
  }

  _ring(now, alarm) {
    console.log(`[RadioAlarm] Ringing: station ${alarm.stationId}`);
    this._ringing = { since: now, heardAt: null, jingle: false, volume: alarm.volume };
    this._volumeTouched = true;
    this.player.setVolume(0);
    let started = false;
    try { started = alarm.stationId !== null && this.player.play(alarm.stationId) !== false; } catch (e) {
      console.error('[RadioAlarm] Play failed:', e);
    }
    if (!started) this._fallBack(now, 'no such station');
  }

  _fallBack(now, why) {
    console.log(`[RadioAlarm] Playing the jingle instead: ${why}`);
    try { this.player.stop(); } catch (_) { /* nothing played */ }
    const r = this._ringing;
    r.jingle = true;
    r.heardAt = now;
    this.player.setVolume(0);
    try { this.player.playJingle(); } catch (e) { console.error('[RadioAlarm] Jingle failed:', e); }
    this._changed();
  }

  _checkRinging(now) {
    const r = this._ringing;
    if (r.heardAt === null) {
      if (this.player.isAudible()) {
        r.heardAt = now;
        console.log('[RadioAlarm] Heard: fading in');
      } else if (now - r.since >= this.reachMs) {
        this._fallBack(now, `not heard after ${Math.round((now - r.since) / 1000)} s`);
      } else {
        return;
      }
    }
    const share = Math.min(1, Math.max(0, (now - r.heardAt) / this.fadeMs));
    this.player.setVolume(share * r.volume);
    if (share >= 1 && !r.jingle) {
      // Faded in: from here on it is the radio playing, at the alarm's volume until it stops.
      this._ringing = null;
      this._changed();
    }
  }

  _giveVolumeBack() {
    if (!this._volumeTouched) return;
    this._volumeTouched = false;
    this.player.setVolume(1);
  }

  _save() {
    try { if (this.store) this.store.save(this.alarm); } catch (e) { console.error('[RadioAlarm] Not saved:', e); }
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
    try { this.onChange(this.status()); } catch (e) { console.error('[RadioAlarm] Listener failed:', e); }
  }
}

Object.assign(globalThis, { RadioAlarm, ALARM_SETTING, ALARM_WEEK, alarmLabel, normalizeAlarm, nextAlarmAt });
})();
