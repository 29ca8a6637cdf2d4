// Small views of the main page that the screen refresh fans out to, each handed its elements and
// rendering only what it owns: the body's style hooks and the buttons beside the cover, the cover
// area's record for the channel on air, and the tuner's peek overlay.
'use strict';
(() => {
console.log('[PageViews] Loading...');

// The body's hooks for the style sheet (`data-station`, `data-visual`, `video-on`), the equalizer
// button, and the play button while the alarm's jingle rings (then it is the button that ends it).
class ScreenHooks {
  constructor({ body, eqButton = null, playButton = null, playIcon = null, pauseIcon = null }) {
    this.body = body;
    this.eqButton = eqButton;
    this.playButton = playButton;
    this.playIcon = playIcon;
    this.pauseIcon = pauseIcon;
  }

  renderBody(shown) {
    const body = this.body;
    body.dataset.station = shown.shortcode || '';
    body.dataset.visual = shown.visual;
    body.classList.toggle('video-on', shown.visual === 'video' && !!shown.isPlaying);
  }

  // Drawn after the tuner area, over what it drew for the play button.
  renderAlarm(ringing) {
    if (!ringing) return;
    if (this.playIcon) this.playIcon.classList.add('hidden');
    if (this.pauseIcon) this.pauseIcon.classList.remove('hidden');
    if (this.playButton) this.playButton.setAttribute('aria-label', 'Wecker aus');
  }

  renderButtons(shown) {
    if (this.eqButton) this.eqButton.disabled = !shown.can('eq');
  }
}

// The cover area's record: asked of the channel on air once per song; the newest request wins.
// `key` is what the area shows: "<channel id>|<songKey>".
class CoverView {
  // `area`: the cover area (`update(record)`). `onRecord()`: told after a record was shown.
  constructor({ area = null, onRecord = () => {}, log = () => {} }) {
    this.area = area;
    this.onRecord = onRecord;
    this.log = log;
    this.key = null;
  }

  render(shown) {
    const key = `${shown.id}|${shown.songKey()}`;
    if (key === this.key) return;
    this.log('[App] On air: ' + key);
    this.key = key;
    Promise.resolve()
      .then(() => shown.media())
      .then((rec) => {
        if (this.key !== key) return;
        if (this.area) this.area.update(rec);
        this.onRecord();
      })
      .catch((e) => console.error('Media Fetch Error:', e));
    try { shown.prefetch(); } catch (e) { console.warn('[App] Prefetch failed:', e); }
  }
}

// The tuner's peek overlay: what is on air on the channel under the needle while the wheel turns.
class TunerPeekView {
  constructor(root) {
    const find = (sel) => (root ? root.querySelector(sel) : null);
    this.station = find('#peek-station');
    this.title = find('#peek-title');
    this.artist = find('#peek-artist');
    this.cover = find('#peek-cover');
  }

  show(channel) {
    const np = channel.nowPlaying || {};
    if (this.station) this.station.innerHTML = stationNameHTML(channel.shortName);
    if (this.title) this.title.textContent = np.title || channel.name || '';
    if (this.artist) this.artist.textContent = np.artist || '';
    if (this.cover) this.cover.src = np.art || channel.poster || 'assets/icon.webp';
  }

  // A sharper cover for the channel shown.
  sharpen(url) {
    if (this.cover) this.cover.src = url;
  }
}

Object.assign(globalThis, { ScreenHooks, CoverView, TunerPeekView });
})();
