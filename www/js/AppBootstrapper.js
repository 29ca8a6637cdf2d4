// The boot sequence: splash screen, first station load, the station the user had last,
// and its cover on screen before the splash goes.
'use strict';
(() => {
console.log('[AppBootstrapper] Loading...');

// Every wait of the boot is bounded, and all of them together by BOOT_SPLASH_MS: the splash
// goes within seconds whatever the network does, and the screen fills in as answers arrive.
const BOOT_SPLASH_MS = 6000;
const BOOT_STORAGE_MS = 2000;
const BOOT_STATIONS_MS = 4000;
const BOOT_MEDIA_MS = 2500;
const BOOT_IMAGE_MS = 2500;

class AppBootstrapper {
  // `version`: the program's version, for the log; `settings`: the stored station;
  // `imageCache`: where the first cover is kept (none: the covers load from the network).
  // `onStation(station)`: told of the start station as soon as it is known, before its cover loads.
  constructor(dataManager, uiManager, { version = '', settings = null, imageCache = null, onStation = null } = {}) {
    this.dataManager = dataManager;
    this.uiManager = uiManager;
    this.version = version;
    this.settings = settings;
    this.imageCache = imageCache;
    this.onStation = onStation;
    // The station the page starts on, chosen by boot().
    this.stationId = null;
    this.deadline = 0;
  }

  // Resolves with the promise's value, or with `fallback` once `ms` (and at most the time left
  // before the splash goes) have passed. The promise runs on either way.
  within(promise, ms, fallback) {
    const limit = Math.max(0, Math.min(ms, this.deadline - Date.now()));
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve(fallback), limit);
      Promise.resolve(promise).then(
        (v) => { clearTimeout(timer); resolve(v); },
        () => { clearTimeout(timer); resolve(fallback); },
      );
    });
  }

  async boot() {
    const dm = this.dataManager;
    const ui = this.uiManager;
    try {
      console.log('[Bootstrapper] Starting v' + this.version + '...');
      this.deadline = Date.now() + BOOT_SPLASH_MS;
      AppBootstrapper.mark('boot');
      const imageCache = this.imageCache;
      // The picture store opens while the stations load: the list does not need it, and on a
      // first start the open alone takes about a second. It is waited for before its first use.
      const storage = imageCache
        ? this.within(imageCache.init().then(() => true), BOOT_STORAGE_MS, false).then((opened) => {
          if (!opened) console.warn('[Bootstrapper] Image store not ready - going on without it');
        })
        : Promise.resolve();

      console.log('[Bootstrapper] Fetching stations...');
      const [ok] = await Promise.all([
        this.within(dm.fetchAll(), BOOT_STATIONS_MS, null).finally(() => AppBootstrapper.mark('stations')),
        storage.finally(() => AppBootstrapper.mark('store')),
      ]);
      if (ok === null) {
        console.warn('[Bootstrapper] No station list yet - starting with fallback stations');
        if (!dm.stations || !dm.stations.length) dm.useDemoStations();
      }
      const stations = dm.stations || [];
      if (!stations.length) throw new Error('No stations loaded');
      if (!ok) {
        console.warn('[Bootstrapper] AzuraCast unreachable - continuing with fallback stations');
        if (ui) ui.showStatus('Offline - Demo-Daten');
      }
      console.log('[Bootstrapper] ' + stations.length + ' stations loaded');

      const savedId = Number(this.settings ? this.settings.get('vm_station') : 0) || 0;
      const station = stations.find((s) => s.id === savedId) || stations[0];
      if (this.onStation) {
        try { this.onStation(station); } catch (e) { console.warn('[Bootstrapper] start station listener failed:', e); }
      }

      const np = station.nowPlaying;
      const key = songKey(np);
      const fallback = (np && np.art) || 'assets/icon.webp';
      console.log('[Bootstrapper] Loading cover for: ' + key);

      const media = dm.mediaProvider ? await this.within(dm.mediaProvider.getMedia(key, fallback), BOOT_MEDIA_MS, null) : null;
      AppBootstrapper.mark('media');
      let cover = (media && media.album_cover) || fallback;
      console.log('[Bootstrapper] Cover: ' + String(cover).substring(0, 60));

      if (cover && !cover.includes('assets/') && imageCache) {
        cover = (await this.within(imageCache.get(cover), BOOT_IMAGE_MS, null)) || cover;
      }
      await AppBootstrapper.waitForImage(cover, Math.max(0, Math.min(BOOT_IMAGE_MS, this.deadline - Date.now())));

      AppBootstrapper.mark('cover');
      const area = ui && ui.mediaArea;
      if (area) area.setImageDirect(cover);

      // The list may have been replaced meanwhile (a slow answer landing after the demo list).
      const current = dm.stations || [];
      const chosen = current.includes(station) ? station : (current.find((s) => s.id === savedId) || current[0] || station);
      this.stationId = chosen.id;
      if (ui) ui.updateMetadataUI(chosen);
      if (area) area.updateInfo(media ? media.band_info : null);

      AppBootstrapper.hideSplash();
      this.preloadAll();

      AppBootstrapper.mark('ready');
      console.log('[Bootstrapper] Ready!');
      return true;
    } catch (e) {
      console.error('[Bootstrapper] Failed:', e);
      AppBootstrapper.hideSplash();
      if (ui) ui.showStatus('Fehler beim Laden');
      return false;
    }
  }

  // The boot's steps as performance marks ("boot:stations" and so on), for the start benchmark.
  static mark(step) {
    try { performance.mark('boot:' + step); } catch (_) { /* no timeline */ }
  }

  // Resolves once the picture has loaded, failed, or the time is up.
  static waitForImage(url, ms) {
    if (!url || url.includes('assets/icon.webp')) return Promise.resolve();
    return new Promise((resolve) => {
      let done = false;
      const finish = () => { if (!done) { done = true; clearTimeout(timer); resolve(); } };
      const timer = setTimeout(finish, ms);
      const img = new Image();
      img.onload = finish;
      img.onerror = () => { console.log('[Bootstrapper] Image failed: ' + url); finish(); };
      img.src = url;
    });
  }

  static hideSplash() {
    // What the splash covered shows as it fades (see body.starting in the styles).
    document.body.classList.remove('starting');
    const splash = document.getElementById('splash-screen');
    if (!splash) return;
    splash.classList.add('fade-out');
    setTimeout(() => { splash.style.display = 'none'; }, 500);
  }

  preloadAll() {
    const dm = this.dataManager;
    console.log('[Bootstrapper] Preloading all stations...');
    const jobs = (dm.stations || []).filter((st) => st.nowPlaying).map(async (st) => {
      try {
        const np = st.nowPlaying;
        const rec = await dm.mediaProvider.getMedia(songKey(np), np.art || 'assets/icon.webp');
        if (rec && rec.album_cover && !rec.album_cover.includes('assets/') && this.imageCache) {
          await this.imageCache.get(rec.album_cover);
        }
      } catch (e) {
        console.warn('[Bootstrapper] Preload failed for station ' + st.id, e);
      }
    });
    return Promise.allSettled(jobs).then(() => console.log('[Bootstrapper] All stations preloaded'));
  }
}

Object.assign(globalThis, { AppBootstrapper });
})();
