// Writes the song texts of the main screen, the tuner's play state, the status pill,
// and opens and closes the playlist sheet.
console.log('[UIManager] Loading...');

class UIManager {
  constructor() {
    this.mediaArea = new MediaAreaUI();
    this.statusPill = document.getElementById('status-pill');
    this.titleText = document.getElementById('current-title');
    this.artistText = document.getElementById('current-artist');
    this.nextTrackText = document.getElementById('next-track-text');
    this.historyOverlay = document.getElementById('history-overlay');
  }

  updateMetadataUI(item) {
    if (!item) return;
    const np = item.nowPlaying || {};
    if (this.titleText) {
      const title = this.titleText;
      title.textContent = np.title || item.name || '';
      const check = () => this.checkMarquee(title);
      if (typeof requestAnimationFrame === 'function') requestAnimationFrame(check);
      else setTimeout(check, 0);
      setTimeout(check, 500);
    }
    if (this.artistText) this.artistText.textContent = np.artist || '';
    if (this.nextTrackText) {
      const next = item.nextPlaying;
      this.nextTrackText.textContent = (next && next.title && next.title !== 'Unknown')
        ? `Als Nächstes: ${next.artist || ''} – ${next.title}`
        : '';
    }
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
    }

    const body = document.body;
    body.classList.toggle('playing', here);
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

  showStatus(text) {
    const pill = this.statusPill;
    if (!pill) return;
    pill.textContent = text;
    pill.classList.remove('hidden');
    setTimeout(() => pill.classList.add('hidden'), 3000);
  }

  openHistory() {
    if (this.historyOverlay) this.historyOverlay.classList.remove('hidden');
  }

  closeHistory() {
    if (this.historyOverlay) this.historyOverlay.classList.add('hidden');
  }
}
