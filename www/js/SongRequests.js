// Song requests ("Musikwunsch"): where the station takes them, the listener searches its
// requestable songs in a sheet, picks one and sends the request, without an account, as
// AzuraCast's public page does. What the server answers, accepted or refused, is shown as it
// says it, in the status pill and on the song's row.
'use strict';
(() => {
console.log('[SongRequests] Loading...');

// Waits after the last key press before the search is asked for.
const REQUESTS_SEARCH_DELAY_MS = 300;
const REQUESTS_PER_PAGE = 25;

class SongRequests {
  // `client`: the radio server's client (getRequestable, submitRequest). `station()`: the station
  // record on screen, or null (an AM channel). `ui`: opens and closes sheets and shows the status
  // pill. `doc`: the page's document.
  constructor({ client, station, ui = null, doc = document }) {
    this.client = client;
    this.station = station;
    this.ui = ui;
    this.doc = doc;
    this.stationId = null;   // the station whose songs the sheet lists
    this.search = '';
    this.page = 1;
    this.pages = 1;
    this.seq = 0;            // the newest list asked for; older answers are dropped
    this.searchTimer = null;
    this.sending = false;
    this.pillTimer = null;
  }

  el(id) { return this.doc.getElementById(id); }

  bind() {
    const btn = this.el('request-btn');
    if (btn) btn.addEventListener('click', () => this.open());
    for (const id of ['request-close-btn', 'request-backdrop']) {
      const el = this.el(id);
      if (el) el.addEventListener('click', () => this.close());
    }
    const input = this.el('request-search');
    if (input) {
      input.addEventListener('input', () => {
        clearTimeout(this.searchTimer);
        this.searchTimer = setTimeout(() => this.load(input.value.trim(), 1), REQUESTS_SEARCH_DELAY_MS);
      });
      input.addEventListener('keydown', (e) => {
        if (e.key !== 'Enter') return;
        clearTimeout(this.searchTimer);
        this.load(input.value.trim(), 1);
      });
    }
    const more = this.el('request-more');
    if (more) more.addEventListener('click', () => this.load(this.search, this.page + 1));
    const list = this.el('request-list');
    if (list) {
      list.addEventListener('click', (e) => {
        const row = e.target && e.target.closest ? e.target.closest('.request-item') : null;
        if (row) this.send(row);
      });
    }
  }

  // The button shows where the station on screen takes requests; the open sheet closes when the
  // screen moves to a station that does not.
  update() {
    const st = this.station();
    const on = !!(st && st.requestsEnabled);
    const btn = this.el('request-btn');
    if (btn) btn.classList.toggle('hidden', !on);
    const row = btn ? btn.parentElement : null;
    if (row) row.classList.toggle('has-request', on);
    if (this.isOpen() && (!on || st.id !== this.stationId)) this.close();
  }

  isOpen() {
    const o = this.el('request-overlay');
    return !!o && !o.classList.contains('hidden');
  }

  open() {
    const st = this.station();
    if (!st || !st.requestsEnabled) return;
    this.stationId = st.id;
    const head = this.el('request-station');
    if (head) head.innerHTML = stationNameHTML(st.shortName || st.name || '');
    const input = this.el('request-search');
    if (input) input.value = '';
    const overlay = this.el('request-overlay');
    if (this.ui) this.ui.openSheet(overlay); else if (overlay) overlay.classList.remove('hidden');
    const btn = this.el('request-btn');
    if (btn) btn.classList.add('on');
    this.load('', 1);
  }

  close() {
    clearTimeout(this.searchTimer);
    this.seq += 1;
    const overlay = this.el('request-overlay');
    if (this.ui) this.ui.closeSheet(overlay); else if (overlay) overlay.classList.add('hidden');
    const btn = this.el('request-btn');
    if (btn) btn.classList.remove('on');
  }

  // Lists page `page` of the songs matching `search`; a later page is added below the rows shown.
  async load(search, page) {
    const seq = ++this.seq;
    const stationId = this.stationId;
    const list = this.el('request-list');
    const more = this.el('request-more');
    if (!list) return;
    if (page === 1) this.note('Titel werden geladen …');
    if (more) more.disabled = true;
    let answer;
    try {
      answer = await this.client.getRequestable(stationId, { search, page, perPage: REQUESTS_PER_PAGE });
    } catch (e) {
      if (seq !== this.seq) return;
      console.warn('[SongRequests] List failed:', e);
      if (page === 1) this.note('Die Wunschliste ist gerade nicht erreichbar.');
      if (more) more.disabled = false;
      return;
    }
    if (seq !== this.seq) return;
    this.search = search;
    this.page = answer.page;
    this.pages = answer.pages;
    if (page === 1) list.replaceChildren();
    for (const song of answer.songs) list.appendChild(this.row(song));
    if (page === 1 && !answer.songs.length) this.note(search ? 'Keine Titel gefunden.' : 'Gerade sind keine Titel wünschbar.');
    if (more) {
      more.disabled = false;
      more.classList.toggle('hidden', !(this.page < this.pages));
    }
  }

  // The answer in the status pill: the sheet's own while it is open (the page's lies under it), and
  // the page's, for when the sheet is closed.
  showStatus(text) {
    if (this.ui) this.ui.showStatus(text);
    const pill = this.el('request-pill');
    if (!pill) return;
    pill.textContent = text;
    pill.classList.remove('hidden');
    clearTimeout(this.pillTimer);
    this.pillTimer = setTimeout(() => pill.classList.add('hidden'), 3000);
  }

  note(text) {
    const list = this.el('request-list');
    if (!list) return;
    const p = this.doc.createElement('p');
    p.className = 'request-note';
    p.textContent = text;
    list.replaceChildren(p);
  }

  row(song) {
    const d = this.doc;
    const row = d.createElement('button');
    row.type = 'button';
    row.className = 'history-item request-item';
    row.dataset.url = song.url;
    const img = d.createElement('img');
    img.alt = '';
    img.loading = 'lazy';
    img.src = song.art || 'assets/icon.webp';
    img.addEventListener('error', () => { img.src = 'assets/icon.webp'; }, { once: true });
    const info = d.createElement('span');
    info.className = 'history-info';
    const title = d.createElement('span');
    title.className = 'history-title';
    title.textContent = song.title;
    const artist = d.createElement('span');
    artist.className = 'history-artist';
    artist.textContent = song.album ? `${song.artist} · ${song.album}` : song.artist;
    const answer = d.createElement('span');
    answer.className = 'request-answer hidden';
    info.append(title, artist, answer);
    const label = d.createElement('span');
    label.className = 'history-time request-label';
    label.textContent = 'Wünschen';
    row.append(img, info, label);
    row.setAttribute('aria-label', `${song.title} von ${song.artist || 'Unbekannt'} wünschen`);
    return row;
  }

  // Sends the request of a row; one at a time.
  async send(row) {
    if (this.sending || row.disabled) return;
    this.sending = true;
    row.disabled = true;
    row.classList.add('is-sending');
    const label = row.querySelector('.request-label');
    if (label) label.textContent = 'Wird gesendet …';
    let result;
    try {
      result = await this.client.submitRequest(row.dataset.url);
    } catch (_) {
      result = { ok: false, message: null, failed: true };
    }
    this.sending = false;
    row.classList.remove('is-sending');
    const text = result.message
      || (result.ok ? 'Musikwunsch gesendet.' : (result.failed ? 'Musikwunsch nicht gesendet: keine Verbindung.' : 'Musikwunsch abgelehnt.'));
    this.showStatus(text);
    row.classList.add(result.ok ? 'is-requested' : 'is-refused');
    if (label) label.textContent = result.ok ? 'Gewünscht' : 'Abgelehnt';
    const answer = row.querySelector('.request-answer');
    if (answer) {
      answer.textContent = text;
      answer.classList.remove('hidden');
    }
    // A refused song may be asked for again later; an accepted one waits for its turn.
    if (!result.ok) row.disabled = false;
    console.log('[SongRequests] ' + (result.ok ? 'Sent: ' : 'Refused: ') + text);
  }
}

Object.assign(globalThis, { SongRequests });
})();
