// The bottom sheets: the playlist of the channel on screen, its band info, the equalizer and the
// info sheet; their buttons open and close them.
'use strict';
(() => {
console.log('[Sheets] Loading...');

function sheetsPad2(n) { return String(n).padStart(2, '0'); }

function sheetsHistoryRowHTML(song, rowClass, labelHTML) {
  const art = escapeHTML(song.art || 'assets/icon.webp');
  const title = escapeHTML(song.title || 'Unknown');
  const artist = escapeHTML(song.artist || 'Unknown');
  // A listener's song request is marked as such.
  const wish = song.isRequest || song.is_request;
  const cls = (rowClass ? `history-item ${rowClass}` : 'history-item') + (wish ? ' is-request' : '');
  const label = labelHTML ? `<span class="history-time">${labelHTML}</span>` : '';
  const badge = wish ? '<span class="history-wish">Musikwunsch</span>' : '';
  return `<div class="${cls}"><img src="${art}" loading="lazy" alt="">`
    + `<div class="history-info"><span class="history-title">${title}</span>`
    + `<span class="history-artist">${artist}</span>${badge}</div>${label}</div>`;
}

class Sheets {
  // `shown()`: the channel on screen; `ui`: the UI manager, which opens and closes the sheets as
  // modal dialogs; `version`: the program's version, for the info sheet.
  constructor({ shown, ui = null, version = '' }) {
    this.shown = shown;
    this.ui = ui;
    this.version = version;
    this.bandInfoSeq = 0;
  }

  static el(id) { return document.getElementById(id); }

  renderHistory() {
    const s = this.shown();
    const list = Sheets.el('history-list');
    if (!s || !list) return;
    const head = Sheets.el('history-station');
    if (head) head.innerHTML = stationNameHTML(s.shortName || s.name || '');

    const rows = [];
    const next = s.nextPlaying;
    if (next && next.title && next.title !== 'Unknown') rows.push(sheetsHistoryRowHTML(next, 'is-next', 'Up next'));
    const now = s.nowPlaying;
    if (now) rows.push(sheetsHistoryRowHTML(now, 'is-now', '<span class="history-live"><i></i><i></i><i></i>Now</span>'));
    for (const h of s.history || []) {
      if (!h) continue;
      let label = '';
      if (h.played_at) {
        const d = new Date(h.played_at * 1000);
        label = `${sheetsPad2(d.getHours())}:${sheetsPad2(d.getMinutes())}`;
      }
      rows.push(sheetsHistoryRowHTML(h, '', label));
    }
    list.innerHTML = rows.join('');
  }

  async renderBandInfo() {
    const c = this.shown();
    if (!c) return;
    const seq = ++this.bandInfoSeq;
    let info;
    try { info = await c.info(); } catch (_) { info = null; }
    info = info || {};
    const now = this.shown();
    if (seq !== this.bandInfoSeq || !now || String(now.id) !== String(c.id)) return;

    const eyebrow = Sheets.el('band-sheet-eyebrow');
    if (eyebrow) eyebrow.textContent = info.eyebrow || '';
    const name = Sheets.el('band-sheet-name');
    if (name) name.textContent = info.name || '';

    const heroBox = Sheets.el('band-hero');
    const hero = info.hero || '';
    if (heroBox) {
      heroBox.dataset.hasImage = hero ? 'true' : 'false';
      heroBox.dataset.kind = info.heroKind || 'photo';
    }
    const heroImg = Sheets.el('band-hero-img');
    if (heroImg && (heroImg.getAttribute('src') || '') !== hero) {
      if (hero) heroImg.setAttribute('src', hero);
      else heroImg.removeAttribute('src');
    }

    const gallery = Sheets.el('band-gallery');
    if (gallery) {
      gallery.replaceChildren();
      for (const url of Array.isArray(info.gallery) ? info.gallery : []) {
        const img = document.createElement('img');
        img.alt = '';
        img.loading = 'lazy';
        img.addEventListener('error', () => img.remove());
        img.src = url;
        gallery.appendChild(img);
      }
    }

    const body = Sheets.el('band-sheet-body');
    if (body) {
      body.replaceChildren();
      if (!info.html) body.textContent = info.empty || '';
      else body.appendChild(sanitizeInfoHTML(info.html));
    }
  }

  open(id) {
    const el = Sheets.el(id);
    if (this.ui) this.ui.openSheet(el);
    else if (el) el.classList.remove('hidden');
  }

  close(id) {
    const el = Sheets.el(id);
    if (this.ui) this.ui.closeSheet(el);
    else if (el) el.classList.add('hidden');
  }

  bind() {
    const click = (id, fn) => {
      const el = Sheets.el(id);
      if (el) el.addEventListener('click', fn);
    };
    const markOn = (id, on) => { const el = Sheets.el(id); if (el) el.classList.toggle('on', on); };

    click('history-toggle-btn', () => {
      this.renderHistory();
      if (this.ui) this.ui.openHistory();
      markOn('history-toggle-btn', true);
    });
    const closeHistory = () => {
      if (this.ui) this.ui.closeHistory();
      markOn('history-toggle-btn', false);
    };
    click('history-close-btn', closeHistory);
    click('history-backdrop', closeHistory);

    click('band-info-btn', () => {
      this.renderBandInfo();
      this.open('band-overlay');
    });
    click('band-close-btn', () => this.close('band-overlay'));
    click('band-backdrop', () => this.close('band-overlay'));

    click('eq-btn', () => { this.open('eq-overlay'); markOn('eq-btn', true); });
    const closeEq = () => { this.close('eq-overlay'); markOn('eq-btn', false); };
    click('eq-close-btn', closeEq);
    click('eq-backdrop', closeEq);

    click('info-btn', () => {
      const v = Sheets.el('info-version');
      if (v) v.textContent = 'Version ' + this.version;
      this.open('info-sheet-overlay');
    });
    click('info-close-btn', () => this.close('info-sheet-overlay'));
    click('info-sheet-backdrop', () => this.close('info-sheet-overlay'));
  }
}

Object.assign(globalThis, { Sheets });
})();
