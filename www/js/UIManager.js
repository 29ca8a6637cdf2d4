// Writes the song texts of the main screen, the tuner's play state, the status pill,
// and opens and closes the playlist sheet.
'use strict';
(() => {
console.log('[UIManager] Loading...');

// What can take focus inside a sheet.
const SHEET_FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]';
// The page behind the sheets, shut off from focus, pointer and assistive technology while one is open.
const SHEET_BACKGROUND = 'body > .app-header, body > main, body > #tuner';

// The bottom sheets are modal dialogs: an opened sheet takes the focus, Tab and Shift+Tab stay
// inside it, Escape does what its close button does, and when it closes the focus goes back to
// where it was before (normally the button that opened it).
class SheetFocus {
  constructor(doc = document) {
    this.doc = doc;
    this.open = [];   // [{ overlay, returnTo }], the topmost last
    this.inerted = [];
    doc.addEventListener('keydown', (e) => this.onKey(e));
  }

  static sheetOf(overlay) {
    return overlay.querySelector('[role="dialog"]') || overlay;
  }

  opened(overlay) {
    if (!overlay || this.open.some((o) => o.overlay === overlay)) return;
    const active = this.doc.activeElement;
    const returnTo = active && active !== this.doc.body ? active : null;
    this.open.push({ overlay, returnTo });
    const sheet = SheetFocus.sheetOf(overlay);
    this.shutBackground(true);
    try { sheet.focus({ preventScroll: true }); } catch { sheet.focus(); }
  }

  closed(overlay) {
    const i = this.open.findIndex((o) => o.overlay === overlay);
    if (i < 0) return;
    const [{ returnTo }] = this.open.splice(i, 1);
    if (!this.open.length) this.shutBackground(false);
    // Give the focus back only when it was in the closing sheet (or nowhere), never steal it.
    const active = this.doc.activeElement;
    const inside = !active || active === this.doc.body || overlay.contains(active);
    if (!inside) return;
    const target = returnTo && returnTo.isConnected && !returnTo.disabled && !returnTo.closest('.hidden, [inert]')
      ? returnTo
      : (this.open.length ? SheetFocus.sheetOf(this.open[this.open.length - 1].overlay) : null);
    if (target) {
      try { target.focus({ preventScroll: true }); } catch { target.focus(); }
    } else if (active && active !== this.doc.body && typeof active.blur === 'function') {
      active.blur();
    }
  }

  shutBackground(shut) {
    if (shut && !this.inerted.length) {
      this.inerted = Array.from(this.doc.querySelectorAll(SHEET_BACKGROUND)).filter((el) => !el.hasAttribute('inert'));
      for (const el of this.inerted) el.setAttribute('inert', '');
    } else if (!shut) {
      for (const el of this.inerted) el.removeAttribute('inert');
      this.inerted = [];
    }
  }

  // The controls of a sheet that Tab visits, in document order.
  static focusables(sheet) {
    return Array.from(sheet.querySelectorAll(SHEET_FOCUSABLE)).filter((el) => el.tabIndex >= 0
      && !el.disabled && !el.closest('.hidden, [hidden], [inert]')
      && getComputedStyle(el).display !== 'none' && getComputedStyle(el).visibility !== 'hidden');
  }

  onKey(e) {
    const top = this.open[this.open.length - 1];
    if (!top || e.defaultPrevented) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      const close = top.overlay.querySelector('.history-header button');
      if (close) close.click();
      else { top.overlay.classList.add('hidden'); this.closed(top.overlay); }
      return;
    }
    if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
    const sheet = SheetFocus.sheetOf(top.overlay);
    const items = SheetFocus.focusables(sheet);
    const active = this.doc.activeElement;
    if (!items.length) { e.preventDefault(); sheet.focus(); return; }
    const first = items[0];
    const last = items[items.length - 1];
    const outside = !sheet.contains(active);
    if (e.shiftKey && (active === first || active === sheet || outside)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || outside)) {
      e.preventDefault();
      first.focus();
    }
  }
}

class UIManager {
  // `imageCache`: handed to the cover area.
  constructor({ imageCache = null } = {}) {
    this.mediaArea = new MediaAreaUI({ imageCache });
    this.statusPill = document.getElementById('status-pill');
    this.titleText = document.getElementById('current-title');
    this.artistText = document.getElementById('current-artist');
    this.nextTrackText = document.getElementById('next-track-text');
    this.liveShow = document.getElementById('live-show');
    this.historyOverlay = document.getElementById('history-overlay');
    this.announcer = document.getElementById('now-announce');
    this.announced = null;
    this.sheets = new SheetFocus(document);
    this.heldStatus = null;
  }

  updateMetadataUI(item) {
    if (!item) return;
    const np = item.nowPlaying || {};
    if (this.titleText) {
      const title = this.titleText;
      title.textContent = np.title || item.name || '';
      const check = () => this.checkMarquee(title);
      // A hidden page runs no animation frames: each one asked for would wait, with its closure,
      // until the window shows again (a day in the tray: thousands). The check at 500 ms covers it.
      if (typeof requestAnimationFrame === 'function') { if (!document.hidden) requestAnimationFrame(check); }
      else setTimeout(check, 0);
      setTimeout(check, 500);
    }
    if (this.artistText) this.artistText.textContent = np.artist || '';
    this.announceSong(item);
    if (this.nextTrackText) {
      const next = item.nextPlaying;
      this.nextTrackText.textContent = (next && next.title && next.title !== 'Unknown')
        ? `Als Nächstes: ${next.artist || ''} – ${next.title}`
        : '';
    }
    this.updateLiveShow(item.live || null);
  }

  // The live show on air above the song: its picture, its name and since when it runs.
  updateLiveShow(live) {
    const box = this.liveShow;
    if (!box) return;
    box.classList.toggle('hidden', !live);
    document.body.classList.toggle('live-show-on', !!live);
    const name = document.getElementById('live-show-name');
    const since = document.getElementById('live-show-since');
    const art = document.getElementById('live-show-art');
    if (!live) {
      if (art && art.getAttribute('src')) art.removeAttribute('src');
      return;
    }
    if (name) name.textContent = live.name;
    if (since) since.textContent = liveShowSince(live);
    if (art) {
      art.classList.toggle('hidden', !live.art);
      if (live.art && art.getAttribute('src') !== live.art) art.src = live.art;
    }
    box.setAttribute('aria-label', `Live-Sendung: ${live.name}`);
  }

  // A screen reader hears the song once per change on the channel being heard (the live region is
  // polite and written only then), not at every refresh or poll. Each announcement is a new
  // element: WebKit tells AT-SPI of an element added to a live region, not of changed text.
  announceSong(item) {
    const np = item.nowPlaying;
    if (!this.announcer || !item.isPlaying || !np || !np.title) return;
    const key = `${item.id}|${np.artist || ''}|${np.title}`;
    if (key === this.announced) return;
    this.announced = key;
    const line = document.createElement('p');
    line.textContent = np.artist ? `Jetzt: ${np.artist} – ${np.title}` : `Jetzt: ${np.title}`;
    this.announcer.replaceChildren(line);
  }

  updateTunerUI(tuned, playing) {
    if (!tuned) return;
    const here = !!tuned.isPlaying;
    const elsewhere = !!playing && String(playing.id) !== String(tuned.id);

    const iconPlay = document.getElementById('icon-play');
    const iconPause = document.getElementById('icon-pause');
    if (iconPlay) iconPlay.classList.toggle('hidden', here);
    if (iconPause) iconPause.classList.toggle('hidden', !here);

    const btn = document.getElementById('play-pause-btn');
    if (btn) {
      let label = 'Play';
      if (here) label = 'Pause';
      else if (elsewhere) label = `Zu ${tuned.shortName} wechseln`;
      btn.setAttribute('aria-label', label);
      btn.setAttribute('aria-pressed', String(here));
    }

    const body = document.body;
    body.classList.toggle('playing', here);
    // Asked for but not heard (connecting, buffering, reconnecting): the level bars and the live
    // badge keep still.
    body.classList.toggle('silent', here && tuned.isHeard === false);
    body.classList.toggle('tuned-elsewhere', elsewhere);
    body.classList.toggle('radio-on', here || !!playing);

    const preview = document.getElementById('tuner-preview');
    if (preview) {
      const np = tuned.nowPlaying;
      preview.textContent = (elsewhere && np && np.title)
        ? `Jetzt: ${np.artist || ''} – ${np.title}`
        : '';
    }
  }

  checkMarquee(el) {
    if (!el) return;
    el.classList.remove('scrolling-var');
    el.style.removeProperty('--scroll-dist');
    const box = el.parentElement || el;
    const available = box.clientWidth;
    const full = el.scrollWidth;
    if (full > available) {
      const dist = full - available + 50;
      el.style.setProperty('--scroll-dist', `-${dist}px`);
      el.classList.add('scrolling-var');
    }
  }

  // Shows a message in the status pill for 3 seconds; each call starts its own timer and none is
  // cancelled. A held message ({ hold: true }: the player's reconnecting notice) stays until
  // releaseStatus(text); a message shown meanwhile passes over it and the held one comes back.
  showStatus(text, opts) {
    const pill = this.statusPill;
    if (!pill) return;
    pill.textContent = text;
    pill.classList.remove('hidden');
    if (opts && opts.hold) {
      this.heldStatus = text;
      return;
    }
    setTimeout(() => {
      if (this.heldStatus) pill.textContent = this.heldStatus;
      else pill.classList.add('hidden');
    }, 3000);
  }

  releaseStatus(text) {
    if (this.heldStatus !== text) return;
    this.heldStatus = null;
    const pill = this.statusPill;
    if (pill && pill.textContent === text) pill.classList.add('hidden');
  }

  // Shows a sheet's overlay as a modal dialog.
  openSheet(overlay) {
    if (!overlay) return;
    overlay.classList.remove('hidden');
    this.sheets.opened(overlay);
  }

  // Hides a sheet's overlay; the focus goes back where it was before the sheet opened.
  closeSheet(overlay) {
    if (!overlay) return;
    overlay.classList.add('hidden');
    this.sheets.closed(overlay);
  }

  openHistory() {
    this.openSheet(this.historyOverlay);
  }

  closeHistory() {
    this.closeSheet(this.historyOverlay);
  }
}

Object.assign(globalThis, { UIManager });
})();
