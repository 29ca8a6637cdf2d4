// The radio alarm's sheet (time, days, station, volume, on and off), the header's small alarm
// indicator and the info sheet's alarm line. It also carries the alarm's state to the host (the
// tray's tooltip, and the idle inhibitor from a minute before the alarm until it is heard).
'use strict';
(() => {
console.log('[AlarmSheet] Loading...');

const ALARM_DAY_LABELS = Object.freeze({ 1: 'Mo', 2: 'Di', 3: 'Mi', 4: 'Do', 5: 'Fr', 6: 'Sa', 0: 'So' });

class AlarmSheet {
  // `alarm`: the RadioAlarm; `stations()`: the FM stations ({ id, name }) to choose from;
  // `currentStation()`: the id of the station on the dial (the first choice); `ui`: opens and
  // closes sheets; `shell`: the host's page interface, or null in a browser.
  constructor({ alarm, stations = () => [], currentStation = () => null, ui = null, shell = null }) {
    this.alarm = alarm;
    this.stations = stations;
    this.currentStation = currentStation;
    this.ui = ui;
    this.shell = shell;
    this._lastHost = null;
    this._bind();
    this._listen();
  }

  _el(id) { return document.getElementById(id); }

  _bind() {
    const days = this._el('alarm-days');
    if (days && !days.children.length) {
      for (const d of ALARM_WEEK) {
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'eq-preset alarm-day';
        b.dataset.day = String(d);
        b.textContent = ALARM_DAY_LABELS[d];
        b.setAttribute('aria-pressed', 'false');
        days.appendChild(b);
      }
    }
    if (days) {
      days.addEventListener('click', (ev) => {
        const b = ev.target && ev.target.closest ? ev.target.closest('[data-day]') : null;
        if (!b) return;
        const on = b.getAttribute('aria-pressed') !== 'true';
        b.setAttribute('aria-pressed', on ? 'true' : 'false');
        b.classList.toggle('on', on);
        this._apply({});
      });
    }
    const on = (id, event, fn) => { const el = this._el(id); if (el) el.addEventListener(event, fn); };
    on('alarm-on', 'change', () => this._apply({}));
    // Setting a time means the listener wants to be woken then.
    on('alarm-time', 'change', () => this._apply({ on: true }));
    on('alarm-station', 'change', () => this._apply({}));
    on('alarm-volume', 'input', () => this._showVolume());
    on('alarm-volume', 'change', () => this._apply({}));
    on('alarm-close-btn', 'click', () => this.close());
    on('alarm-backdrop', 'click', () => this.close());
    on('alarm-indicator', 'click', () => this.open());
    on('alarm-open-btn', 'click', () => {
      if (this.ui) this.ui.closeSheet(this._el('info-sheet-overlay'));
      this.open();
    });
  }

  _listen() {
    const events = this.shell && this.shell.event;
    if (!events || typeof events.listen !== 'function') return;
    // Timers stood still while the machine slept: look at the clock now.
    try { Promise.resolve(events.listen('system-resumed', () => this.alarm.check())).catch(() => {}); } catch (_) { /* no host events */ }
  }

  open() {
    this._fill();
    const overlay = this._el('alarm-overlay');
    if (this.ui) this.ui.openSheet(overlay);
    else if (overlay) overlay.classList.remove('hidden');
  }

  close() {
    const overlay = this._el('alarm-overlay');
    if (this.ui) this.ui.closeSheet(overlay);
    else if (overlay) overlay.classList.add('hidden');
  }

  // The form shows the alarm as it is; a new alarm starts at 7:00 on the station on the dial.
  _fill() {
    const a = this.alarm.alarm || { on: false, time: '07:00', days: [], stationId: this.currentStation(), volume: 1 };
    const select = this._el('alarm-station');
    if (select) {
      select.replaceChildren();
      const list = this.stations() || [];
      for (const st of list) {
        const o = document.createElement('option');
        o.value = String(st.id);
        o.textContent = st.name;
        select.appendChild(o);
      }
      const known = list.some((st) => st.id === a.stationId);
      if (!known && a.stationId !== null && a.stationId !== undefined) {
        // A station that left the list stays chosen: the jingle wakes instead.
        const o = document.createElement('option');
        o.value = String(a.stationId);
        o.textContent = 'Sender nicht mehr da';
        select.appendChild(o);
      }
      select.value = String(a.stationId === null || a.stationId === undefined ? (list[0] ? list[0].id : '') : a.stationId);
    }
    const onBox = this._el('alarm-on');
    if (onBox) onBox.checked = !!a.on;
    const time = this._el('alarm-time');
    if (time) time.value = a.time.slice(0, 5);
    for (const b of document.querySelectorAll('#alarm-days [data-day]')) {
      const on = a.days.includes(Number(b.dataset.day));
      b.classList.toggle('on', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    const volume = this._el('alarm-volume');
    if (volume) volume.value = String(Math.round(a.volume * 100));
    this._showVolume();
    this.show(this.alarm.status());
  }

  _showVolume() {
    const volume = this._el('alarm-volume');
    const text = this._el('alarm-volume-text');
    if (volume && text) text.textContent = `${volume.value} %`;
  }

  // The form's record goes to the alarm; `over` sets fields outright.
  _apply(over) {
    const time = this._el('alarm-time');
    const value = time && time.value ? time.value : '07:00';
    const record = {
      on: !!(this._el('alarm-on') && this._el('alarm-on').checked),
      // A time of the old record with seconds (set by hand) stays as it was while the minutes agree.
      time: this.alarm.alarm && this.alarm.alarm.time.slice(0, 5) === value ? this.alarm.alarm.time : value,
      days: Array.from(document.querySelectorAll('#alarm-days [data-day][aria-pressed="true"]')).map((b) => Number(b.dataset.day)),
      stationId: this._el('alarm-station') ? Number(this._el('alarm-station').value) : null,
      volume: this._el('alarm-volume') ? Number(this._el('alarm-volume').value) / 100 : 1,
      ...over,
    };
    if (over.on && this._el('alarm-on')) this._el('alarm-on').checked = true;
    this.alarm.set(record);
  }

  // The alarm changed: the sheet, the indicator, the info sheet's line and the host follow.
  show(status) {
    const s = status || this.alarm.status();
    const now = this.alarm.clock.now();
    const label = alarmLabel(s.nextAt, now);
    const stationName = () => {
      const id = s.alarm ? s.alarm.stationId : null;
      const st = (this.stations() || []).find((x) => x.id === id);
      return st ? st.name : '';
    };
    let text = 'Kein Wecker gestellt';
    if (s.ringing === 'jingle') text = 'Der Wecker klingelt: Der Sender ist nicht erreichbar';
    else if (s.ringing === 'radio') text = 'Der Wecker klingelt';
    else if (label) text = `Nächster Wecker: ${label}${stationName() ? ` · ${stationName()}` : ''}`;
    const note = this._el('alarm-status');
    if (note) note.textContent = text;
    const line = this._el('alarm-info-text');
    if (line) line.textContent = label ? `Nächster Wecker: ${label}` : 'Aus';
    const indicator = this._el('alarm-indicator');
    if (indicator) {
      indicator.classList.toggle('hidden', !label && !s.ringing);
      const t = this._el('alarm-indicator-text');
      if (t) t.textContent = s.ringing ? 'jetzt' : label.replace(/^heute /, '');
      indicator.setAttribute('aria-label', label ? `Wecker: ${label}` : 'Wecker');
      indicator.title = label ? `Wecker: ${label}` : 'Wecker';
    }
    document.body.classList.toggle('alarm-ringing', !!s.ringing);
    this._tellHost(s, label);
  }

  // `label`: told again when only the day's word changes, so that the tray's line follows.
  _tellHost(s, label) {
    if (!this.shell || !this.shell.core) return;
    const state = { next_at: s.nextAt, wake: !!s.near, ringing: !!s.ringing };
    const key = JSON.stringify(state) + label;
    if (key === this._lastHost) return;
    this._lastHost = key;
    Promise.resolve()
      .then(() => this.shell.core.invoke('alarm_state', { state }))
      .catch(() => { /* an older host: the tray shows no alarm */ });
  }
}

Object.assign(globalThis, { AlarmSheet });
})();
