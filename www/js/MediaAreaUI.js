// The cover area: two stacked picture layers crossfaded in 0.8 s, an 8-second slideshow
// of cover and band pictures, and the band biography laid over the picture on a click.
//
// While the window is hidden (in the tray) nobody sees the pictures: the area loads and
// decodes none, runs no slideshow, and keeps only the latest record, which it draws when the
// window is shown again.
'use strict';
(() => {
console.log('[MediaAreaUI] Loading...');

class MediaAreaUI {
  // `imageCache`: where the pictures are kept (none: they load from the network).
  constructor({ imageCache = null } = {}) {
    this.imageCache = imageCache;
    this.slideshowImages = [];
    this.slideshowIndex = 0;
    this.slideshowTimer = null;
    this.currentUrl = null;
    this.frontLayer = document.getElementById('art-layer-front');
    this.backLayer = document.getElementById('art-layer-back');
    this.artContainer = document.querySelector('.art-container');
    this.infoOverlay = document.getElementById('info-overlay');
    this.infoContent = document.getElementById('info-content');
    this._loadSeq = 0;
    // The record that came while the window was hidden, drawn when it is shown: { record }.
    this.pending = null;

    document.addEventListener('visibilitychange', () => this._visibilityChanged());

    if (this.artContainer) {
      this.artContainer.addEventListener('click', () => {
        // The video stage covers the box while a video plays.
        if (document.body.classList.contains('video-on')) return;
        this.toggleInfoMode();
      });
      // Focused, the cover is a button: Enter and Space do what a click does.
      this.artContainer.addEventListener('keydown', (e) => {
        if (e.target !== this.artContainer || (e.key !== 'Enter' && e.key !== ' ')) return;
        e.preventDefault();
        this.artContainer.click();
      });
    }
  }

  static hidden() {
    return document.visibilityState === 'hidden';
  }

  _visibilityChanged() {
    if (MediaAreaUI.hidden()) {
      this.stopSlideshow();
      return;
    }
    if (this.pending) {
      const { record } = this.pending;
      this.pending = null;
      this.update(record);
    } else if (this.slideshowImages.length > 1 && !this.slideshowTimer) {
      this.startSlideshow();
    }
  }

  update(record) {
    this.stopSlideshow();
    if (MediaAreaUI.hidden()) {
      this.pending = { record };
      return;
    }
    this.pending = null;
    this.slideshowImages = [];

    if (!record) {
      console.log('[MediaAreaUI] No data, showing fallback');
      this.setImage(MediaAreaUI.ICON);
      this.updateInfo(null);
      if (this.artContainer) this.artContainer.classList.remove('music-server-active');
      return;
    }

    const primary = record.album_cover || '';
    const list = (v) => (Array.isArray(v) ? v : []);
    const secondaries = [];
    for (const u of [...list(record.artist_images), record.artist_image, ...list(record.album_images)]) {
      if (u && !secondaries.includes(u)) secondaries.push(u);
    }

    const rotation = [];
    if (primary && secondaries.length) {
      rotation.push(primary);
      for (const s of secondaries) {
        rotation.push(s);
        if (secondaries.length >= 2) rotation.push(primary);
      }
    } else if (secondaries.length) {
      rotation.push(...secondaries);
    } else if (primary) {
      rotation.push(primary);
    }
    this.slideshowImages = rotation;

    console.log(`[MediaAreaUI] Images: ${rotation.length}, Primary: ${String(primary).substring(0, 50)}`);

    if (rotation.length > 1) this.startSlideshow();
    else this.setImage(rotation[0] || MediaAreaUI.ICON);

    if (this.artContainer) {
      this.artContainer.classList.toggle('music-server-active', rotation.length > 1 || !!record.band_info);
    }
    this.updateInfo(record.band_info);
  }

  startSlideshow() {
    this.stopSlideshow();
    this.slideshowIndex = 0;
    if (!this.slideshowImages.length) return;
    this.setImage(this.slideshowImages[0]);
    this.slideshowTimer = setInterval(() => {
      const n = this.slideshowImages.length;
      if (!n) return;
      this.slideshowIndex = (this.slideshowIndex + 1) % n;
      this.setImage(this.slideshowImages[this.slideshowIndex]);
    }, 8000);
  }

  stopSlideshow() {
    if (this.slideshowTimer) clearInterval(this.slideshowTimer);
    this.slideshowTimer = null;
  }

  _findLayers() {
    if (!this.frontLayer) this.frontLayer = document.getElementById('art-layer-front');
    if (!this.backLayer) this.backLayer = document.getElementById('art-layer-back');
    return !!(this.frontLayer && this.backLayer);
  }

  async setImage(url) {
    const asked = url || MediaAreaUI.ICON;
    // Only the newest request may put its picture on top; a superseded load is dropped.
    const seq = ++this._loadSeq;
    if (asked === this.currentUrl) return true;

    let src = asked;
    if (!asked.includes('assets/') && this.imageCache) {
      try {
        src = (await this.imageCache.get(asked)) || asked;
      } catch (_) {
        console.warn('[MediaAreaUI] Cache failed, using direct URL');
        src = asked;
      }
    }
    if (seq !== this._loadSeq) return false;

    if (!this._findLayers()) {
      console.error('[MediaAreaUI] Image layers not found!');
      return false;
    }

    return new Promise((resolve) => {
      let done = false;
      const finish = (v) => { if (!done) { done = true; clearTimeout(timer); resolve(v); } };
      const timer = setTimeout(() => finish(false), 5000);
      const img = new Image();
      img.onload = () => {
        if (seq !== this._loadSeq) { finish(false); return; }
        const back = this.backLayer;
        const front = this.frontLayer;
        back.src = src;
        back.classList.add('active');
        front.classList.remove('active');
        this.frontLayer = back;
        this.backLayer = front;
        this.currentUrl = asked;
        finish(true);
      };
      img.onerror = () => {
        console.error('[MediaAreaUI] Failed to load: ' + asked);
        finish(false);
        if (seq === this._loadSeq && asked !== MediaAreaUI.ICON) this.setImage(MediaAreaUI.ICON);
      };
      img.src = src;
    });
  }

  setImageDirect(url) {
    const u = url || MediaAreaUI.ICON;
    if (!this._findLayers()) {
      console.error('[MediaAreaUI] Image layers not found!');
      return;
    }
    this._loadSeq += 1;
    this.frontLayer.src = u;
    this.frontLayer.classList.add('active');
    this.backLayer.src = u;
    this.backLayer.classList.remove('active');
    this.currentUrl = u;
  }

  toggleInfoMode() {
    if (!this.infoOverlay) return;
    const shown = !this.infoOverlay.classList.toggle('hidden');
    if (this.artContainer) this.artContainer.setAttribute('aria-expanded', shown ? 'true' : 'false');
  }

  updateInfo(html) {
    if (!this.infoContent) return;
    if (html && typeof sanitizeInfoHTML === 'function') {
      this.infoContent.replaceChildren(sanitizeInfoHTML(html));
    } else if (html) {
      this.infoContent.textContent = String(html);
    } else {
      this.infoContent.textContent = 'No information available.';
    }
  }
}

MediaAreaUI.ICON = 'assets/icon.webp';

Object.assign(globalThis, { MediaAreaUI });
})();
