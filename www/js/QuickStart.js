// The quick start. The stream of the page's current station ({ id, url, bitrate }) is kept in
// local storage, so that a media key pressed at start plays it as soon as the page's scripts are
// there: before the start's wait, the settings and the station list, which take about as long
// again as the stream itself. It is used only while the stored station is still that one and the
// stored equalizer is flat; the boot's station list has the last word.
//
// This script runs before the stylesheet and the rest of the page. With a kept record it makes
// the page's first call to the host at once: a look at the stored station and equalizer. That
// call is also what makes the host hand over a media key pressed before the page was there, so
// the key and the answer are both in by the time the page is ready. (Asked for at page ready,
// they came back 10-15 ms later, behind the page's first layout.)
'use strict';
(() => {
console.log('[QuickStart] Loading...');

var QuickStart = {
  KEY: 'vm_quick_start',
  record: null,  // the record read at start, or null
  stored: null,  // with a record: Promise of the stored { vm_station, vm_eq }, or null when unreadable
  text: null,    // the record's text as last read or written

  begin() {
    this.record = this.read();
    if (this.record) this.stored = Settings.peek(['vm_station', 'vm_eq']).catch(() => null);
  },

  read() {
    let rec;
    try {
      this.text = window.localStorage.getItem(this.KEY);
      rec = this.text ? JSON.parse(this.text) : null;
    } catch (_) {
      return null;
    }
    if (!rec || typeof rec !== 'object' || !Number.isInteger(rec.id) || typeof rec.url !== 'string'
      || !/^https?:\/\//.test(rec.url)) return null;
    return { id: rec.id, url: rec.url, bitrate: this.bitrateOf(rec) };
  },

  bitrateOf(st) {
    return Number(st.bitrate) > 0 ? Number(st.bitrate) : null;
  },

  // Keeps the station's stream for the next start; writes only when it changed.
  keep(station) {
    const text = JSON.stringify({ id: station.id, url: station.url, bitrate: this.bitrateOf(station) });
    if (text === this.text) return;
    this.text = text;
    try { window.localStorage.setItem(this.KEY, text); } catch (_) { /* not kept: no quick start */ }
  },
};

QuickStart.begin();

Object.assign(globalThis, { QuickStart });
})();
