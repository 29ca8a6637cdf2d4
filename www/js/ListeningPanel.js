// The info sheet's listening settings (sleep timer, song notifications, the standby note) and the
// header's small sleep-timer indicator. It also carries the timer's state to the host (tray menu
// and tooltip) and takes the tray's choices from it.
'use strict';
(() => {
console.log('[ListeningPanel] Loading...');

class ListeningPanel {
  // `timer`: the SleepTimer; `settings`: the settings store (Settings when not given); `shell`: the
  // host's page interface (Host.shell() when not given), or null in a browser; `openInfo()`: opens
  // the info sheet.
  constructor({ timer, settings = Settings, shell = Host.shell(), openInfo = () => {} }) {
    this.timer = timer;
    this.settings = settings;
    this.shell = shell;
    this.openInfo = openInfo;
    this._bind();
    this._listen();
  }

  _el(id) { return document.getElementById(id); }

  _bind() {
    const options = this._el('sleep-options');
    if (options) {
      options.addEventListener('click', (ev) => {
        const b = ev.target && ev.target.closest ? ev.target.closest('[data-sleep]') : null;
        if (b) this.timer.set(b.dataset.sleep);
      });
    }
    const indicator = this._el('sleep-indicator');
    if (indicator) indicator.addEventListener('click', () => this.openInfo());
    const toggle = this._el('notify-toggle');
    if (toggle) {
      toggle.checked = this.notificationsOn();
      toggle.addEventListener('change', () => this.settings.set(NOTIFY_SETTING, toggle.checked ? '1' : '0'));
    }
  }

  // Song notifications are on unless the listener switched them off.
  notificationsOn() {
    return this.settings.get(NOTIFY_SETTING) !== '0';
  }

  _listen() {
    const events = this.shell && this.shell.event;
    if (!events || typeof events.listen !== 'function') return;
    const listen = (name, fn) => {
      try { Promise.resolve(events.listen(name, fn)).catch(() => {}); } catch { /* no host events */ }
    };
    // A choice from the tray menu.
    listen('sleep-timer', (ev) => { if (ev && typeof ev.payload === 'string') this.timer.set(ev.payload); });
    listen('idle-inhibit', (ev) => this.showStandby(!!(ev && ev.payload && ev.payload.held)));
    // A mini window that (re)loads learns the timer's state.
    listen('mini-ready', () => this._tellMini());
  }

  _tellMini() {
    const events = this.shell && this.shell.event;
    if (!events || typeof events.emit !== 'function') return;
    try {
      Promise.resolve(events.emit('sleep-timer-state', { label: sleepTimerLabel(this.timer.status()) })).catch(() => {});
    } catch { /* no host events */ }
  }

  // The timer changed: the sheet, the indicator and the host follow.
  showTimer(status) {
    const s = status || this.timer.status();
    const options = this._el('sleep-options');
    if (options) {
      for (const b of options.querySelectorAll('[data-sleep]')) {
        const on = b.dataset.sleep === s.choice;
        b.classList.toggle('on', on);
        b.setAttribute('aria-pressed', on ? 'true' : 'false');
      }
    }
    const label = sleepTimerLabel(s);
    const note = this._el('sleep-status');
    if (note) {
      let text = '';
      if (s.fading) text = 'Wird leiser...';
      else if (s.choice === 'song') text = 'Stoppt nach diesem Song' + (s.endsAt !== null ? ` (${sleepTimerLabel({ choice: '15', endsAt: s.endsAt })})` : '');
      else if (label) text = `Stoppt um ${label}`;
      note.textContent = text;
    }
    const indicator = this._el('sleep-indicator');
    if (indicator) {
      indicator.classList.toggle('hidden', s.choice === 'off');
      const text = this._el('sleep-indicator-text');
      if (text) text.textContent = label;
      indicator.setAttribute('aria-label', s.choice === 'off' ? 'Schlaf-Timer' : `Schlaf-Timer: ${label}`);
    }
    this._tellMini();
    if (this.shell && this.shell.core) {
      Promise.resolve()
        .then(() => this.shell.core.invoke('sleep_timer_state', { state: { choice: s.choice, ends_at: s.endsAt } }))
        .catch(() => { /* an older host: the tray simply shows no timer */ });
    }
  }

  showStandby(held) {
    const note = this._el('standby-note');
    if (note) note.classList.toggle('hidden', !held);
  }
}

Object.assign(globalThis, { ListeningPanel });
})();
