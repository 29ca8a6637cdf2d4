// A play asked for while the page still boots (a media key pressed right after the start): the
// start station's stream starts as soon as it is known, without waiting for its cover, and the
// channel hub takes it over once it exists. A pause or stop in between takes it back.
//
// The start station is known from the boot's station list, or sooner from the quick-start
// record (js/QuickStart.js), which was checked against the stored settings when it was read;
// the list has the last word. A station from the list starts early only while the stored
// equalizer is flat: a shaped stream needs the audio graph, which is made after the boot and
// would start the stream again.
'use strict';
(() => {
console.log('[EarlyPlay] Loading...');

class EarlyPlay {
  // `player()`: the radio player, made when there is none yet. `hasPlayer()`: whether it exists.
  // `isFlat()`: whether the stored equalizer is flat. `onStart()`: told when a stream starts early.
  constructor({ player, hasPlayer, isFlat = () => true, onStart = () => {}, log = () => {} }) {
    this.player = player;
    this.hasPlayer = hasPlayer;
    this.isFlat = isFlat;
    this.onStart = onStart;
    this.log = log;
    this.wanted = false;       // play was asked for and not taken back
    this.bootStation = null;   // the boot's start station, once known
    this.quickStation = null;  // the quick-start record, once checked
    this.startedId = null;     // the station started before the hub existed
    this.startedUrl = null;    // and the address it was started on
  }

  // Whether a stream was started early and is not yet handed over.
  get started() { return this.startedId !== null; }

  // Play pressed before the hub exists.
  play() {
    this.wanted = true;
    this.start();
  }

  // Pause or stop before the hub exists.
  cancel() {
    this.wanted = false;
    if (this.startedId === null) return;
    this.startedId = null;
    if (this.hasPlayer()) this.player().stop();
  }

  // The quick-start record agrees with the stored settings.
  quickStationKnown(station) {
    this.quickStation = station;
    if (this.wanted) this.start();
  }

  // The boot knows its start station.
  bootStationKnown(station) {
    this.bootStation = station;
    if (!this.wanted) return;
    if (this.startedId !== null && (this.startedId !== station.id || this.startedUrl !== station.url)) {
      // The quick start played what the list no longer names: the start station plays instead.
      this.log('[App] The station list changed the start station: playing station ' + station.id);
      this.startedId = null;
    }
    this.start();
  }

  // The hub exists. Null when no play is wanted; else whether a stream was started early (the
  // hub then takes it over instead of starting it again). Either way the early play is over.
  handOver() {
    if (!this.wanted) return null;
    const started = this.startedId !== null;
    this.wanted = false;
    this.startedId = null;
    return { started };
  }

  start() {
    const st = this.bootStation || this.quickStation;
    if (!st || !st.url || this.startedId !== null) return;
    if (this.bootStation && (!this.hasPlayer() || !this.isFlat())) return;
    this.log('[App] Media key during the start: playing station ' + st.id + ' now');
    this.startedId = st.id;
    this.startedUrl = st.url;
    this.onStart(st);
    this.player().play(st);
  }
}

Object.assign(globalThis, { EarlyPlay });
})();
