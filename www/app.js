// The main page's controller: starts the page once, runs the boot sequence, keeps the
// page's single instances, runs the timers that keep now-playing fresh, and owns the one
// screen refresh `updateUI`. Also the sheets, the playlist and the debug console.
console.log('[App] Loading...');

// The program's version: the build's, handed in by the host.
const APP_VERSION = (window.VELMORAN_DEPLOYMENT && typeof window.VELMORAN_DEPLOYMENT.version === 'string')
  ? window.VELMORAN_DEPLOYMENT.version : '';

// Page globals, created by startApp in this order.
var radioPlayer = null;
var uiManager = null;
var dataManager = null;
var likeStore = null;
var mediaControls = null;
var equalizer = null;
var hub = null;
var tuner = null;

// What the cover area shows: "<channel id>|<songKey>".
var shownMediaKey = null;

if (window.appStarted === undefined) window.appStarted = false;

const APP_POLL_MS = 10000;
const APP_PENDING_MS = 500;
const APP_STATION_REFRESH_MS = 300000;
const APP_JINGLE_PATH = 'sounds/velmoran/jingle1.mp3';

// Back-off of the station-list retries while the page shows the demo stations.
const APP_STATION_RETRY_MS = [2000, 4000, 8000, 15000, 30000];

let appExtraPollTimer = null;
let appStationRetryTimer = null;
let appStationRetries = 0;
// The station list the hub's FM band was built from (DataManager.listVersion), and whether
// it was the demo list.
let appListVersion;
let appListDemo = false;
// The start jingle's element, kept so that it is not collected while it plays.
let appJingle = null;

function appById(id) { return document.getElementById(id); }

function appShowStatus(text, opts) {
  if (uiManager) uiManager.showStatus(text, opts);
}

// The radio player. It is made first; what it needs of the later parts it reaches when it asks.
function appMakePlayer() {
  return new RadioPlayer({
    findStation: (id) => (dataManager ? dataManager.getStationById(id) : null),
    status: {
      showStatus: (text, opts) => appShowStatus(text, opts),
      releaseStatus: (text) => { if (uiManager) uiManager.releaseStatus(text); },
    },
    onChange: () => updateUI(),
  });
}

// The channel hub, which keeps the current station.
function appMakeHub() {
  return new ChannelHub({
    player: radioPlayer,
    // A demo station (started without the radio server) never replaces the stored one.
    onStation: (id) => { if (!(dataManager && dataManager.demo)) Settings.set('vm_station', String(id)); },
  });
}

// The FM channels of a station list, with what they need to play and to find their songs.
function appRadioChannels(stations) {
  return RadioChannel.fromStations(stations, { dataManager, player: radioPlayer, equalizer });
}

// Channels call this after any change of their own state.
function channelChanged() {
  updateUI();
}

// The like button, made with the like store.
let appLikeButton = null;

function updateLikeButton(channel) {
  if (appLikeButton) appLikeButton.update(channel);
}

function toggleLike() {
  return appLikeButton ? appLikeButton.toggle() : Promise.resolve();
}

// ---------------------------------------------------------------------------------------
// Built-in media

// Media elements cannot load the program's own scheme, so built-in sounds and videos are
// played from blob: URLs. Resolves to a new object URL for the file at `path` (relative to
// the page); the caller owns it and revokes it (URL.revokeObjectURL) once the element's
// source is replaced or playback ends. Rejects when the file cannot be read.
async function builtinMediaUrl(path) {
  const res = await fetch(path);
  if (!res.ok) throw new Error('HTTP ' + res.status + ' from ' + path);
  const blob = await res.blob();
  return URL.createObjectURL(blob);
}

function playJingle() {
  const audio = new Audio();
  builtinMediaUrl(APP_JINGLE_PATH).then((url) => {
    let released = false;
    const release = () => {
      if (released) return;
      released = true;
      URL.revokeObjectURL(url);
    };
    audio.addEventListener('ended', release, { once: true });
    audio.addEventListener('error', release, { once: true });
    audio.src = url;
    let started;
    try { started = audio.play(); } catch (_) { release(); return; }
    if (started && typeof started.catch === 'function') started.catch(release);
  }).catch(() => { /* no jingle: nothing to tell */ });
  return audio;
}

// ---------------------------------------------------------------------------------------
// Start

function startApp() {
  if (window.appStarted) return Promise.resolve();
  window.appStarted = true;
  return appRunStart();
}

async function appRunStart() {
  initDebugConsole();
  console.log('v' + APP_VERSION + ' STARTING (' + 'Device' + ')');
  try {
    console.log('Checking Config...');
    if (typeof AZURA_CONFIG === 'undefined' || !AZURA_CONFIG) {
      throw new Error('Config.js missing! AZURA_CONFIG undefined.');
    }

    await Settings.load();

    console.log('Instantiating Managers...');
    radioPlayer = appMakePlayer();
    uiManager = new UIManager({ imageCache });
    dataManager = new DataManager({ player: radioPlayer, status: StatusMonitor, imageCache });
    likeStore = new LikeStore(dataManager.mediaProvider.musicClient, Settings);
    appLikeButton = new LikeButton({
      store: likeStore,
      shown: () => (hub ? hub.shown : null),
      showStatus: (text) => appShowStatus(text),
    });

    mediaControls = new MediaControls();
    const desktop = !!(window.Capacitor && typeof window.Capacitor.getPlatform === 'function'
      && window.Capacitor.getPlatform() === 'desktop');
    mediaControls.bindHandlers(
      () => appMediaPlay(),
      () => { if (hub) hub.stopAll(); else appPlayAfterBoot = false; },
      desktop ? () => stepStation(1) : null,
      desktop ? () => stepStation(-1) : null,
    );

    appJingle = playJingle();

    const boot = new AppBootstrapper(dataManager, uiManager, { version: APP_VERSION, settings: Settings, imageCache });
    await boot.boot();

    equalizer = new Equalizer(radioPlayer, {
      settings: Settings,
      findStation: (id) => dataManager.getStationById(id),
    });

    hub = appMakeHub();
    hub.setBand('fm', appRadioChannels(dataManager.stations));
    appListVersion = dataManager.listVersion;
    appListDemo = !!dataManager.demo;
    hub.setBand('am', amBandChannels({ onChange: channelChanged, showStatus: (text) => appShowStatus(text) }));
    hub.tune(boot.stationId);

    tuner = new Tuner(onTune, renderTunerPeek);
    tuner.setChannels('fm', hub.bands.fm);
    tuner.setChannels('am', hub.bands.am);
    const tuned = hub.tuned;
    if (tuned) {
      if (tuner) tuner.tuneTo(tuned.id, false);
      document.body.dataset.station = tuned.shortcode || '';
    }

    appStartTimers();
    appStartFeed();
    appResumeAfterReload();
    if (appPlayAfterBoot) {
      appPlayAfterBoot = false;
      appMediaPlay();
      updateUI();
    }
    appRetryStationList();

    bindUIEvents();
    // The like button shows the stored like at once, not only after the first poll: a press in
    // between would otherwise take back a like the user meant to give.
    updateLikeButton(hub.shown);
  } catch (e) {
    console.error('CRITICAL INIT ERROR:', e);
    debugAddErrorLine('ERROR: ' + (e && e.message ? e.message : String(e)));
  }
}

function appStartTimers() {
  // While the radio server's feed pushes the songs, the page asks for none.
  setInterval(() => { if (!appFeedLive()) poll(); }, APP_POLL_MS);
  setInterval(appCheckPending, APP_PENDING_MS);
  setInterval(refreshStationList, APP_STATION_REFRESH_MS);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refreshStationList();
  });
  // Back online: the demo stations give way to the real ones at once.
  window.addEventListener('online', () => appRetryStationList(true));
  const shell = window.__VELMORAN__;
  if (shell && shell.event && typeof shell.event.listen === 'function') {
    Promise.resolve(shell.event.listen('network-changed', (e) => {
      if (e && e.payload && e.payload.available) appRetryStationList(true);
    })).catch(() => {});
  }
}

// While the page shows the demo stations, asks for the real list again with back-off
// (at once with `now`), until it is there.
function appRetryStationList(now = false) {
  if (!dataManager || !dataManager.demo) return;
  if (now) appStationRetries = 0;
  clearTimeout(appStationRetryTimer);
  const wait = now ? 0 : APP_STATION_RETRY_MS[Math.min(appStationRetries, APP_STATION_RETRY_MS.length - 1)];
  appStationRetries += 1;
  appStationRetryTimer = setTimeout(async () => {
    appStationRetryTimer = null;
    await refreshStationList();
    if (dataManager.demo) appRetryStationList();
    else appStationRetries = 0;
  }, wait);
}

// The host loads the page again when its web process ended; if the radio played then, the
// stored station plays again.
function appResumeAfterReload() {
  const recovery = window.VELMORAN_RECOVERY;
  if (!recovery || !recovery.resumePlayback || !hub || !hub.tuned) return;
  console.log('[App] Page loaded again after a crash: playing ' + hub.tuned.id + ' again');
  hub.play(hub.tuned);
  updateUI();
}

// The build's version in the header and the debug console's title.
function appShowVersion() {
  const number = appById('version-number');
  if (number) number.textContent = 'v.' + APP_VERSION;
  const title = appById('debug-title');
  if (title) title.textContent = 'DEBUG LOGS (v' + APP_VERSION + ')';
}

// The info sheet's links follow the deployment's web site.
function appApplySiteLinks() {
  const dep = window.VELMORAN_DEPLOYMENT;
  const site = dep && typeof dep.siteUrl === 'string' && /^https?:\/\//.test(dep.siteUrl)
    ? dep.siteUrl.replace(/\/+$/, '') : null;
  if (!site) return;
  document.querySelectorAll('.info-links a[data-site-path]').forEach((a) => {
    a.href = site + a.getAttribute('data-site-path');
  });
}

// ---------------------------------------------------------------------------------------
// Main loop

async function poll() {
  if (!dataManager) return;
  try { await dataManager.updateMetadata(); } catch (e) { console.error('[App] Poll failed:', e); }
  updateUI();
  appSchedulePending();

  if (appExtraPollTimer) clearTimeout(appExtraPollTimer);
  appExtraPollTimer = null;
  if (appFeedLive()) return;

  const watchId = (radioPlayer && radioPlayer.isPlaying) ? radioPlayer.currentStationId : (hub ? hub.stationId : null);
  const endsAt = dataManager.songEndsAt(watchId);
  if (!endsAt) return;
  const wait = endsAt * 1000 - Date.now() + 1500;
  if (wait > 0 && wait < APP_POLL_MS) {
    appExtraPollTimer = setTimeout(poll, wait);
  } else if (wait > -20000 && wait <= 0) {
    // The song on record has ended; ask again until the next one is reported.
    appExtraPollTimer = setTimeout(poll, 3000);
  }
}

function appCheckPending() {
  if (dataManager && dataManager.applyPending()) updateUI();
}

// The radio server's now-playing feed (pushed song changes), when the server offers it.
let appFeed = null;

function appFeedLive() {
  return !!(appFeed && appFeed.live);
}

function appStartFeed() {
  if (!dataManager || useMockData) return;
  appFeed = new NowPlayingFeed(dataManager.azuraClient.baseUrl, {
    onEntries: (entries) => {
      if (!dataManager.applyFeedEntries(entries)) return;
      updateUI();
      appSchedulePending();
    },
    // Pushed now: the extra polls at a song's end are not needed.
    onLive: () => {
      StatusMonitor.setAzura('ok');
      clearTimeout(appExtraPollTimer);
      appExtraPollTimer = null;
    },
    // Back to polling, at once, so that nothing pushed in between is missed.
    onDown: () => { poll(); },
  });
  appFeedFollow();
}

// The feed follows the stations of the list (none while the list is the demo list).
function appFeedFollow() {
  if (!appFeed || !dataManager) return;
  appFeed.subscribe(dataManager.demo ? [] : (dataManager.stations || []).map((s) => s.shortcode));
}

// Besides the 500 ms check, a timer at the moment the next pending change becomes audible, so
// that the title switches with the sound and not up to half a second later.
let appPendingTimer = null;
function appSchedulePending() {
  clearTimeout(appPendingTimer);
  appPendingTimer = null;
  const at = dataManager ? dataManager.nextShowAt() : null;
  if (at === null) return;
  appPendingTimer = setTimeout(() => { appPendingTimer = null; appCheckPending(); }, Math.max(0, at * 1000 - Date.now()));
}

async function refreshStationList() {
  if (!dataManager) return;
  let changed = false;
  try { changed = await dataManager.refreshStations(); } catch (_) { changed = false; }
  // A load that landed on its own (a slow start) counts as a change too.
  if (!changed && dataManager.listVersion === appListVersion) return;
  appListVersion = dataManager.listVersion;
  const fromDemo = appListDemo;
  appListDemo = !!dataManager.demo;

  const list = dataManager.stations || [];
  let stationId = hub ? hub.stationId : null;
  if (fromDemo && !dataManager.demo) {
    // The real list after a start without it: back on the stored station.
    const saved = Number(Settings.get('vm_station')) || 0;
    if (list.some((s) => s.id === saved)) stationId = saved;
    console.log('[App] Station list loaded after the start');
  }
  if (!list.some((s) => s.id === stationId) && list.length) stationId = list[0].id;

  if (hub) {
    hub.setBand('fm', appRadioChannels(list));
    const t = hub.tuned;
    if (t && t.band === 'am') {
      // The wheel stays on the AM band; the FM station is the one it comes back to.
      hub.stationId = stationId;
      hub.tune(t.id);
    } else {
      hub.tune(stationId);
    }
    if (tuner) {
      tuner.setChannels('fm', hub.bands.fm);
      const now = hub.tuned;
      if (now && now.band === 'fm') tuner.tuneTo(now.id, false);
    }
  }
  appFeedFollow();

  try { await dataManager.updateMetadata(); } catch (_) { /* logged by the DataManager */ }
  updateUI();
  appSchedulePending();
}

// ---------------------------------------------------------------------------------------
// Screen refresh

function displayStation() {
  return hub ? hub.shown : null;
}

function updateUI() {
  if (!dataManager || !uiManager || !hub) return;
  const tuned = hub.tuned;
  if (!tuned) return;
  const s = hub.shown;
  const playing = hub.playing;

  const body = document.body;
  body.dataset.station = s.shortcode || '';
  body.dataset.visual = s.visual;
  body.classList.toggle('video-on', s.visual === 'video' && !!s.isPlaying);

  uiManager.updateMetadataUI(s);
  uiManager.updateTunerUI(tuned, playing);

  const key = `${s.id}|${s.songKey()}`;
  if (key !== shownMediaKey) {
    console.log('[App] On air: ' + key);
    shownMediaKey = key;
    Promise.resolve()
      .then(() => s.media())
      .then((rec) => {
        if (shownMediaKey !== key) return;
        if (uiManager.mediaArea) uiManager.mediaArea.update(rec);
        const band = appById('band-overlay');
        if (band && !band.classList.contains('hidden')) renderBandInfo();
      })
      .catch((e) => console.error('Media Fetch Error:', e));
    try { s.prefetch(); } catch (e) { console.warn('[App] Prefetch failed:', e); }
  }

  updateLikeButton(s);
  const eqBtn = appById('eq-btn');
  if (eqBtn) eqBtn.disabled = !s.can('eq');

  updateFooterState();

  const ho = uiManager.historyOverlay;
  if (ho && !ho.classList.contains('hidden')) renderHistoryList();
}

// A play asked for while the page still boots (a media key pressed right after the start) is
// carried out once the channel hub exists; a pause or stop in between takes it back.
let appPlayAfterBoot = false;

// Play from the media keys, the tray or the mini player: resumes when nothing plays, and starts a
// fresh connection when the playing channel is not heard (a stream that stalls or reconnects).
function appMediaPlay() {
  if (!hub) {
    appPlayAfterBoot = true;
    return;
  }
  const p = hub.playing;
  if (!p) hub.resume();
  else if (!p.isAudible) hub.play(p);
}

function updateFooterState() {
  if (!mediaControls || !hub) return;
  const p = hub.playing;
  if (p) {
    mediaControls.setMetadata(p, p.nowPlaying);
    // The system hears "playing" only while the sound really plays; a stream that is starting or
    // reconnecting is "buffering" (paused to the system, so that Play from it starts afresh; still
    // on for the host, so that no update cuts it off).
    mediaControls.setState(p.isAudible ? 'playing' : 'buffering');
  } else if (hub.lastPlayed || (radioPlayer && radioPlayer.currentStationId !== null && radioPlayer.currentStationId !== undefined)) {
    mediaControls.setState('paused');
  }
}

function togglePlay() {
  if (!hub || !hub.tuned) {
    appShowStatus('Error: No Station');
    return;
  }
  hub.toggleTuned();
}

// ---------------------------------------------------------------------------------------
// Tuner glue

function onTune(id) {
  if (hub && hub.tune(id)) updateUI();
}

function renderTunerPeek(id) {
  const ch = hub ? hub.get(id) : null;
  if (!ch) return;
  const np = ch.nowPlaying || {};
  const st = appById('peek-station');
  if (st) st.innerHTML = stationNameHTML(ch.shortName);
  const title = appById('peek-title');
  if (title) title.textContent = np.title || ch.name || '';
  const artist = appById('peek-artist');
  if (artist) artist.textContent = np.artist || '';
  const cover = appById('peek-cover');
  if (cover) cover.src = np.art || ch.poster || 'assets/icon.webp';
  if (np.title) {
    Promise.resolve()
      .then(() => ch.media())
      .then((rec) => {
        if (!tuner || String(tuner.peekId) !== String(ch.id)) return;
        if (rec && rec.album_cover && cover) cover.src = rec.album_cover;
      })
      .catch(() => { /* the AzuraCast cover stays */ });
  }
}

function selectStation(id) {
  if (!hub || !hub.tune(id)) return;
  const t = hub.tuned;
  if (tuner && t && String(tuner.tunedId) !== String(t.id)) tuner.tuneTo(t.id);
  updateUI();
}

function stepStation(dir) {
  if (!hub) return;
  const t = hub.tuned;
  if (!t) return;
  let list;
  if (tuner && tuner.bandStations && Array.isArray(tuner.bandStations[t.band])) {
    list = tuner.bandStations[t.band];
  } else {
    list = hub.bands[t.band] || [];
  }
  const ids = list.slice().sort((a, b) => a.mhz - b.mhz).map((c) => c.id);
  const n = ids.length;
  if (n < 2) return;
  const wasPlaying = !!hub.playing;
  const i = ids.findIndex((x) => String(x) === String(t.id));
  const next = ids[(((i + dir) % n) + n) % n];
  selectStation(next);
  if (wasPlaying) hub.play(hub.tuned);
  updateUI();
}

// ---------------------------------------------------------------------------------------
// Buttons and sheets

// The sheets (playlist, band info, equalizer, info), made with the buttons.
let appSheets = null;

function renderHistoryList() {
  if (appSheets) appSheets.renderHistory();
}

function renderBandInfo() {
  return appSheets ? appSheets.renderBandInfo() : Promise.resolve();
}

function bindUIEvents() {
  const play = appById('play-pause-btn');
  if (play) play.addEventListener('click', () => togglePlay());
  const like = appById('like-btn');
  if (like) like.addEventListener('click', () => toggleLike());

  appSheets = new Sheets({ shown: () => (hub ? hub.shown : null), ui: uiManager, version: APP_VERSION });
  appSheets.bind();
  bindDebugConsole();
}

// ---------------------------------------------------------------------------------------
// Page start

function appOnPageReady() {
  StatusMonitor.init();
  initDebugConsole();
  appApplySiteLinks();
  appShowVersion();
  console.log('Browser env detected. Auto-start.');
  setTimeout(startApp, 200);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', appOnPageReady);
else appOnPageReady();
