// The programme ("Sendeplan"): the station's current and next shows from its AzuraCast schedule,
// in a sheet opened from the playlist sheet, offered only for a station whose schedule has shows.
'use strict';
(() => {
console.log('[ProgrammeSheet] Loading...');

// How long a station's schedule is kept before it is asked for again.
const PROGRAMME_KEEP_MS = 600000;
const PROGRAMME_WEEKDAYS = ['So', 'Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa'];

// "14:00" for a Unix time in seconds, in the local time.
function programmeClock(sec) {
  const d = new Date(sec * 1000);
  return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
}

// "Heute", "Morgen" or "Mi, 06.01." for the day of a Unix time in seconds, against `now` (ms).
function programmeDay(sec, now) {
  const d = new Date(sec * 1000);
  const today = new Date(now);
  today.setHours(0, 0, 0, 0);
  const day = new Date(d);
  day.setHours(0, 0, 0, 0);
  const diff = Math.round((day - today) / 86400000);
  if (diff === 0) return 'Heute';
  if (diff === 1) return 'Morgen';
  return `${PROGRAMME_WEEKDAYS[d.getDay()]}, ${String(d.getDate()).padStart(2, '0')}.${String(d.getMonth() + 1).padStart(2, '0')}.`;
}

// The time text of a show: "Heute 14:00–16:00"; one that ends on a later day names its end's day.
function programmeTimeText(show, now) {
  const startDay = programmeDay(show.start, now);
  const endDay = programmeDay(show.end, now);
  const end = endDay === startDay ? programmeClock(show.end) : `${endDay} ${programmeClock(show.end)}`;
  return `${startDay} ${programmeClock(show.start)}–${end}`;
}

class ProgrammeSheet {
  // `client`: the radio server's client (getSchedule). `station()`: the station record on screen,
  // or null. `ui`: opens and closes sheets. `now()`: the clock (ms).
  constructor({ client, station, ui = null, doc = document, now = () => Date.now() }) {
    this.client = client;
    this.station = station;
    this.ui = ui;
    this.doc = doc;
    this.now = now;
    this.kept = new Map();   // station id -> { at, shows, asking }
  }

  el(id) { return this.doc.getElementById(id); }

  bind() {
    const btn = this.el('programme-btn');
    if (btn) btn.addEventListener('click', () => this.open());
    for (const id of ['programme-close-btn', 'programme-backdrop']) {
      const el = this.el(id);
      if (el) el.addEventListener('click', () => this.close());
    }
  }

  // The shows still to come (or on now) of a kept schedule.
  shows(stationId) {
    const k = this.kept.get(stationId);
    const t = this.now() / 1000;
    return k ? k.shows.filter((s) => s.end > t) : [];
  }

  // Called at every screen refresh: asks for the schedule of the station on screen when it is not
  // kept or has grown old, and shows the button when that station has shows.
  update() {
    const st = this.station();
    const id = st ? st.id : null;
    const btn = this.el('programme-btn');
    if (btn) btn.classList.toggle('hidden', id === null || this.shows(id).length === 0);
    if (id === null) return;
    const k = this.kept.get(id);
    if (k && (k.asking || this.now() - k.at < PROGRAMME_KEEP_MS)) return;
    this.fetch(id);
  }

  async fetch(id) {
    const old = this.kept.get(id);
    this.kept.set(id, { at: old ? old.at : 0, shows: old ? old.shows : [], asking: true });
    let shows;
    try {
      shows = await this.client.getSchedule(id);
    } catch (e) {
      // A server without a programme for the station (or none at all): no button, asked again later.
      shows = [];
      console.warn('[ProgrammeSheet] Schedule failed:', e);
    }
    this.kept.set(id, { at: this.now(), shows, asking: false });
    const st = this.station();
    if (st && st.id === id) {
      this.update();
      if (this.isOpen()) this.render();
    }
  }

  isOpen() {
    const o = this.el('programme-overlay');
    return !!o && !o.classList.contains('hidden');
  }

  open() {
    // It opens from the playlist sheet and takes its place: two sheets stacked read as one muddle.
    const history = this.el('history-overlay');
    const closeHistory = this.el('history-close-btn');
    if (history && !history.classList.contains('hidden') && closeHistory) closeHistory.click();
    this.render();
    const overlay = this.el('programme-overlay');
    if (this.ui) this.ui.openSheet(overlay); else if (overlay) overlay.classList.remove('hidden');
  }

  close() {
    const overlay = this.el('programme-overlay');
    if (this.ui) this.ui.closeSheet(overlay); else if (overlay) overlay.classList.add('hidden');
  }

  render() {
    const st = this.station();
    const list = this.el('programme-list');
    if (!list) return;
    const head = this.el('programme-station');
    if (head) head.innerHTML = stationNameHTML(st ? (st.shortName || st.name || '') : '');
    const now = this.now();
    const shows = st ? this.shows(st.id) : [];
    list.replaceChildren();
    if (!shows.length) {
      const p = this.doc.createElement('p');
      p.className = 'request-note';
      p.textContent = 'Für diesen Sender ist gerade nichts geplant.';
      list.appendChild(p);
      return;
    }
    for (const show of shows) {
      const current = show.start <= now / 1000 && now / 1000 < show.end;
      const row = this.doc.createElement('div');
      row.className = current ? 'history-item programme-item is-now' : 'history-item programme-item';
      const info = this.doc.createElement('div');
      info.className = 'history-info';
      const name = this.doc.createElement('span');
      name.className = 'history-title';
      name.textContent = show.name;
      const time = this.doc.createElement('span');
      time.className = 'history-artist';
      time.textContent = programmeTimeText(show, now);
      info.append(name, time);
      row.appendChild(info);
      if (current) {
        const label = this.doc.createElement('span');
        label.className = 'history-time';
        label.textContent = 'läuft gerade';
        row.appendChild(label);
      }
      list.appendChild(row);
    }
  }
}

Object.assign(globalThis, { ProgrammeSheet, programmeTimeText });
})();
