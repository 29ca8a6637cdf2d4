// The main page's controller: starts the page once and makes its parts, handing each the others it
// needs (the page globals below are what it made), runs the boot sequence, and owns the one screen
// refresh `updateUI` and the glue between the buttons, the wheel, the media keys and the channels.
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
var sleepTimer = null;
var songNotifier = null;
var radioAlarm = null;

// What the cover area shows: "<channel id>|<songKey>".
var shownMediaKey = null;

if (window.appStarted === undefined) window.appStarted = false;

const APP_JINGLE_PATH = 'sounds/velmoran/jingle1.mp3';
const APP_LINK_FAILED = 'Link konnte nicht geöffnet werden';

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
    isFallback: () => !!(dataManager && dataManager.demo),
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
    // At its end the element lets go of its source too, which ends its media pipeline: an
    // element that merely ended keeps its decoder and its sound-server stream for as long as
    // it lives, and the page lives for days.
    const release = () => {
      if (released) return;
      released = true;
      URL.revokeObjectURL(url);
      audio.removeAttribute('src');
      try { audio.load(); } catch (_) { /* nothing loaded */ }
      if (appJingle === audio) appJingle = null;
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
  // The boot measures what it lays out: the page under the splash gets its layout now.
  document.body.classList.remove('preboot');
  initDebugConsole();
  console.log('v' + APP_VERSION + ' STARTING (' + 'Device' + ')');
  try {
    console.log('Checking Config...');
    if (typeof AZURA_CONFIG === 'undefined' || !AZURA_CONFIG) {
      throw new Error('Config.js missing! AZURA_CONFIG undefined.');
    }

    await Settings.load();

    console.log('Instantiating Managers...');
    // A media key pressed at start may have made it already (appQuickStart).
    if (!radioPlayer) radioPlayer = appMakePlayer();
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
      () => {
        if (sleepTimer) sleepTimer.playPressed();
        appMediaPlay();
      },
      () => {
        if (hub) hub.stopAll(); else appCancelEarlyPlay();
        if (sleepTimer) sleepTimer.userStopped();
        if (radioAlarm) { radioAlarm.userStopped(); updateUI(); }
      },
      desktop ? () => stepStation(1) : null,
      desktop ? () => stepStation(-1) : null,
    );

    appJingle = playJingle();

    const boot = new AppBootstrapper(dataManager, uiManager, {
      version: APP_VERSION, settings: Settings, imageCache, onStation: appBootStationKnown,
    });
    await boot.boot();

    equalizer = new Equalizer(radioPlayer, {
      settings: Settings,
      findStation: (id) => dataManager.getStationById(id),
    });

    hub = appMakeHub();
    hub.setBand('fm', appRadioChannels(dataManager.stations));
    hub.setBand('am', amBandChannels({ onChange: channelChanged, showStatus: (text) => appShowStatus(text) }));
    hub.tune(boot.stationId);

    tuner = new Tuner(onTune, renderTunerPeek);
    tuner.setChannels('fm', hub.bands.fm);
    tuner.setChannels('am', hub.bands.am);
    const tuned = hub.tuned;
    if (tuned) {
      tuner.tuneTo(tuned.id, false);
      document.body.dataset.station = tuned.shortcode || '';
    }

    appStartListening();
    await appStartAlarm();
    appPoller = appMakePoller();
    appPoller.startTimers();
    appPoller.startFeed();
    appFeed = appPoller.feed;
    appResumeAfterReload();
    if (appPlayAfterBoot) {
      appPlayAfterBoot = false;
      appTakeOverEarlyPlay();
      updateUI();
    }
    appPoller.retryStationList();

    bindUIEvents();
    // The like button shows the stored like at once, not only after the first poll: a press in
    // between would otherwise take back a like the user meant to give.
    updateLikeButton(hub.shown);
  } catch (e) {
    console.error('CRITICAL INIT ERROR:', e);
    debugAddErrorLine('ERROR: ' + (e && e.message ? e.message : String(e)));
  }
}

// The host loads the page again when its web process ended; if the radio played then, the
// stored station plays again.
function appResumeAfterReload() {
  const recovery = window.VELMORAN_RECOVERY;
  if (!recovery || !recovery.resumePlayback || !hub || !hub.tuned) return;
  if (hub.playing === hub.tuned) return;  // already started by a media key during the boot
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
// Now-playing and the station list

// Keeps now-playing and the station list fresh; made once the channel hub exists.
let appPoller = null;
// The radio server's now-playing feed, when the poller follows it.
let appFeed = null;

function appMakePoller() {
  return new PollScheduler({
    dataManager,
    player: radioPlayer,
    currentStation: () => (hub ? hub.stationId : null),
    onUpdate: () => updateUI(),
    onStationList: (afterDemo) => appApplyStationList(afterDemo),
    useFeed: !useMockData,
    status: StatusMonitor,
  });
}

function poll() {
  return appPoller ? appPoller.poll() : Promise.resolve();
}

function refreshStationList() {
  return appPoller ? appPoller.refreshStationList() : Promise.resolve();
}

// A new station list: the FM band is made again and the dial follows. After the demo list the
// stored station is tuned again.
function appApplyStationList(afterDemo) {
  const list = dataManager.stations || [];
  let stationId = hub ? hub.stationId : null;
  if (afterDemo) {
    // The real list after a start without it: back on the stored station.
    const saved = Number(Settings.get('vm_station')) || 0;
    if (list.some((s) => s.id === saved)) stationId = saved;
    console.log('[App] Station list loaded after the start');
  }
  // A station that could not play waits for this list: the wheel goes back to it.
  const waiting = radioPlayer && radioPlayer.unplayable ? radioPlayer.unplayable.id : null;
  if (afterDemo && list.some((s) => s.id === waiting)) stationId = waiting;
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
  if (radioPlayer) radioPlayer.stationListChanged();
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
  appShowAlarmRinging();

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

  appRememberQuickStart();
  updateLikeButton(s);
  const eqBtn = appById('eq-btn');
  if (eqBtn) eqBtn.disabled = !s.can('eq');

  updateFooterState();

  const ho = uiManager.historyOverlay;
  if (ho && !ho.classList.contains('hidden')) renderHistoryList();

  if (sleepTimer) sleepTimer.check();
  if (songNotifier) songNotifier.observe(hub.playing);
  appUpdateStationSheets();
}

// A play asked for while the page still boots (a media key pressed right after the start): the
// start station's stream starts as soon as it is known, without waiting for its cover, and the
// channel hub takes it over once it exists. A pause or stop in between takes it back.
// It is known from the station list, or sooner from the quick-start record (below).
let appPlayAfterBoot = false;
let appStartStation = null;  // the boot's start station, once known
let appEarlyStationId = null;  // the station started before the hub existed
let appEarlyUrl = null;  // and the address it was started on

function appBootStationKnown(station) {
  appStartStation = station;
  if (!appPlayAfterBoot) return;
  if (appEarlyStationId !== null && (appEarlyStationId !== station.id || appEarlyUrl !== station.url)) {
    // The quick start played what the list no longer names: the start station plays instead.
    console.log('[App] The station list changed the start station: playing station ' + station.id);
    appEarlyStationId = null;
  }
  appStartEarly();
}

// Only while the equalizer will be flat: a shaped stream needs the audio graph, which is made
// after the boot and would start the stream again.
function appStartEarly() {
  const st = appStartStation || appQuickStation;
  if (!st || !st.url || appEarlyStationId !== null) return;
  // The quick-start record was checked against the stored settings when it was taken.
  if (appStartStation && (!radioPlayer || !Equalizer.storedIsFlat(Settings))) return;
  if (!radioPlayer) radioPlayer = appMakePlayer();
  console.log('[App] Media key during the start: playing station ' + st.id + ' now');
  appEarlyStationId = st.id;
  appEarlyUrl = st.url;
  AppBootstrapper.mark('early-play');
  radioPlayer.play(st);
}

function appCancelEarlyPlay() {
  appPlayAfterBoot = false;
  if (appEarlyStationId !== null) {
    appEarlyStationId = null;
    if (radioPlayer) radioPlayer.stop();
  }
}

// The hub now exists: the stream started during the boot becomes the tuned channel's play, as if
// play had been pressed now, without starting the stream again.
function appTakeOverEarlyPlay() {
  const early = appEarlyStationId;
  appEarlyStationId = null;
  const p = hub.playing;
  if (early !== null && p && p === hub.tuned) {
    hub.lastPlayed = p;
    return;
  }
  if (p && p !== hub.tuned) hub.stopAll();
  appMediaPlay();
}

// ---------------------------------------------------------------------------------------
// Quick start

// What a media key at start plays at once (js/QuickStart.js): the kept record, once checked
// against the stored settings. The boot's station list has the last word (appBootStationKnown).
let appQuickStation = null;

// Called at every screen refresh. A demo station list is never kept.
function appRememberQuickStart() {
  if (!hub || !dataManager || dataManager.demo || typeof QuickStart !== 'object') return;
  const st = dataManager.getStationById(hub.stationId);
  if (st && st.url) QuickStart.keep(st);
}

// At page ready, before the start's wait: with a quick-start record and the stored settings that
// agree with it, play and pause are heard now.
async function appQuickStart() {
  if (typeof QuickStart !== 'object' || !QuickStart.record || !QuickStart.stored || typeof MediaControls !== 'function') return;
  const rec = QuickStart.record;
  new MediaControls().bindHandlers(() => appMediaPlay(), () => appCancelEarlyPlay(), null, null);
  const stored = await QuickStart.stored;
  if (!stored) return;
  const view = { get: (key) => (stored[key] === undefined ? null : stored[key]), getJSON: Settings.getJSON };
  if (Number(stored.vm_station) !== rec.id || !Equalizer.storedIsFlat(view)) return;
  appQuickStation = rec;
  if (appPlayAfterBoot && !hub) appStartEarly();
}

// Play from the media keys, the tray or the mini player: resumes when nothing plays, and starts a
// fresh connection when the playing channel is not heard (a stream that stalls or reconnects).
function appMediaPlay() {
  if (!hub) {
    appPlayAfterBoot = true;
    appStartEarly();
    return;
  }
  const p = hub.playing;
  if (!p) hub.resume();
  else if (!p.isAudible) hub.play(p);
}

function updateFooterState() {
  if (!mediaControls || !hub) return;
  if (radioAlarm && radioAlarm.ringingJingle) {
    // The alarm's jingle is what plays: pause (a media key, the tray, the mini player) ends it.
    mediaControls.setMetadata(null, { title: 'Wecker', artist: 'VELMORAN Radio', art: null });
    mediaControls.setState('playing');
    return;
  }
  const p = hub.playing;
  if (p) {
    mediaControls.setMetadata(p, p.nowPlaying);
    // The system hears "playing" only while the sound really plays; a stream that is starting or
    // reconnecting is "buffering" (paused to the system, so that Play from it starts afresh; still
    // on for the host, so that no update cuts it off).
    mediaControls.setState(p.isAudible ? 'playing' : 'buffering');
  } else if (hub.lastPlayed || (radioPlayer && radioPlayer.currentStationId !== null && radioPlayer.currentStationId !== undefined)) {
    // Paused, the tray and the mini player show the song the window shows.
    const s = hub.shown;
    if (s) mediaControls.setMetadata(s, s.nowPlaying);
    mediaControls.setState('paused');
  }
}

function togglePlay() {
  if (radioAlarm && radioAlarm.ringingJingle) {
    radioAlarm.userStopped();
    updateUI();
    return;
  }
  if (!hub || !hub.tuned) {
    appShowStatus('Error: No Station');
    return;
  }
  const stopping = hub.tuned.isPlaying;
  hub.toggleTuned();
  if (stopping && sleepTimer) sleepTimer.userStopped();
  if (stopping && radioAlarm) radioAlarm.userStopped();
}

// ---------------------------------------------------------------------------------------
// Radio alarm

let appAlarmSheet = null;
const APP_ALARM_JINGLE_STATUS = 'Wecker: Sender nicht erreichbar';
// The alarm's jingle while it rings: { audio, url }.
let appAlarmJingle = null;
let appAlarmVolume = 1;

async function appStartAlarm() {
  if (typeof RadioAlarm !== 'function' || typeof AlarmSheet !== 'function') return;
  const shell = window.__VELMORAN__ || null;
  let stored = null;
  try { stored = (await Settings.peek([ALARM_SETTING]))[ALARM_SETTING]; } catch (_) { stored = null; }
  radioAlarm = new RadioAlarm({
    store: {
      load: () => { try { return stored ? JSON.parse(stored) : null; } catch (_) { return null; } },
      save: (record) => Settings.setJSON(ALARM_SETTING, record),
    },
    player: {
      play: (id) => {
        const ch = hub ? hub.get(id) : null;
        if (!ch || ch.band !== 'fm') return false;
        selectStation(ch.id);
        hub.play(ch);
        updateUI();
        return true;
      },
      isAudible: () => !!(hub && hub.playing && hub.playing.isAudible),
      setVolume: (share) => {
        appAlarmVolume = share;
        radioPlayer.setVolumeShare(share);
        if (appAlarmJingle) appAlarmJingle.audio.volume = share;
      },
      stop: () => {
        if (hub) hub.stopAll();
        updateUI();
      },
      playJingle: () => appAlarmJingleStart(),
      stopJingle: () => appAlarmJingleStop(),
    },
    onChange: (status) => {
      if (appAlarmSheet) appAlarmSheet.show(status);
      updateUI();
    },
  });
  appAlarmSheet = new AlarmSheet({
    alarm: radioAlarm,
    stations: () => (hub ? hub.bands.fm.map((c) => ({ id: c.id, name: c.name })) : []),
    currentStation: () => (hub ? hub.stationId : null),
    ui: uiManager,
    shell,
  });
  appAlarmSheet.show(radioAlarm.status());
}

// While the alarm's jingle rings, the play button is the button that ends it.
function appShowAlarmRinging() {
  if (!radioAlarm || !radioAlarm.ringingJingle) return;
  const play = appById('icon-play');
  const pause = appById('icon-pause');
  if (play) play.classList.add('hidden');
  if (pause) pause.classList.remove('hidden');
  const btn = appById('play-pause-btn');
  if (btn) btn.setAttribute('aria-label', 'Wecker aus');
}

function appAlarmJingleStart() {
  appAlarmJingleStop();
  const audio = new Audio();
  audio.volume = appAlarmVolume;
  const held = { audio, url: null };
  // Looped by loading it afresh at each end: in a hidden window the element's own loop stands
  // still at the start after the first round (measured: silence from the second round on).
  audio.addEventListener('ended', () => {
    if (appAlarmJingle !== held || !held.url) return;
    audio.src = held.url;
    const again = audio.play();
    if (again && typeof again.catch === 'function') again.catch((e) => console.error('[RadioAlarm] Jingle not played again:', e));
  });
  appAlarmJingle = held;
  if (uiManager) uiManager.showStatus(APP_ALARM_JINGLE_STATUS, { hold: true });
  builtinMediaUrl(APP_JINGLE_PATH).then((url) => {
    if (appAlarmJingle !== held) { URL.revokeObjectURL(url); return; }
    held.url = url;
    audio.src = url;
    const started = audio.play();
    if (started && typeof started.catch === 'function') started.catch((e) => console.error('[RadioAlarm] Jingle not played:', e));
  }).catch((e) => console.error('[RadioAlarm] No jingle:', e));
  updateUI();
}

function appAlarmJingleStop() {
  const held = appAlarmJingle;
  if (!held) return;
  appAlarmJingle = null;
  if (uiManager) uiManager.releaseStatus(APP_ALARM_JINGLE_STATUS);
  held.audio.pause();
  held.audio.removeAttribute('src');
  try { held.audio.load(); } catch (_) { /* nothing loaded */ }
  if (held.url) URL.revokeObjectURL(held.url);
}

// ---------------------------------------------------------------------------------------
// Sleep timer and song notifications

let appListening = null;

function appStartListening() {
  const shell = window.__VELMORAN__ || null;
  sleepTimer = new SleepTimer({
    player: {
      isPlaying: () => !!(hub && hub.playing),
      heardSong: appHeardSong,
      setVolume: (share) => {
        radioPlayer.setVolumeShare(share);
        if (VideoStage.el) VideoStage.el.volume = share;
      },
      // As the listener's stop from the media keys.
      stop: () => {
        if (hub) hub.stopAll();
        updateUI();
      },
    },
    onChange: (status) => { if (appListening) appListening.showTimer(status); },
  });
  appListening = new ListeningPanel({ timer: sleepTimer, settings: Settings, shell, openInfo: appOpenInfo });
  appListening.showTimer(sleepTimer.status());
  // A link that the desktop could not hand to a browser.
  if (shell && shell.event && typeof shell.event.listen === 'function') {
    Promise.resolve(shell.event.listen('link-failed', () => appShowStatus(APP_LINK_FAILED)))
      .catch(() => {});
  }
  if (shell && shell.core) {
    songNotifier = new SongNotifier({
      send: (song) => shell.core.invoke('notify_song', { song }),
      enabled: () => appListening.notificationsOn(),
    });
  }
}

// The song now heard, for the sleep timer: its channel, its key and when it ends in the ear (ms).
function appHeardSong() {
  const p = hub ? hub.playing : null;
  if (!p) return null;
  let endsAt = null;
  if (p.band === 'fm' && dataManager) {
    const at = dataManager.heardSongEndsAt(p.id);
    endsAt = at === null ? null : at * 1000;
  }
  return { channel: p.id, key: p.songKey(), endsAt };
}

// The info sheet, as its button opens it (the sleep timer's indicator does too).
function appOpenInfo() {
  const btn = appById('info-btn');
  if (btn) btn.click();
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
  appStartStationSheets();
  bindDebugConsole();
}

// ---------------------------------------------------------------------------------------
// Song requests and the programme

let appSongRequests = null;
let appProgramme = null;

// The station record of the FM channel on screen, or null (an AM channel).
function appShownStation() {
  const s = hub ? hub.shown : null;
  return s && s.band === 'fm' && dataManager ? dataManager.getStationById(s.id) || null : null;
}

function appStartStationSheets() {
  if (typeof SongRequests === 'function') {
    appSongRequests = new SongRequests({ client: dataManager.azuraClient, station: appShownStation, ui: uiManager });
    appSongRequests.bind();
  }
  if (typeof ProgrammeSheet === 'function') {
    appProgramme = new ProgrammeSheet({ client: dataManager.azuraClient, station: appShownStation, ui: uiManager });
    appProgramme.bind();
  }
  appUpdateStationSheets();
}

function appUpdateStationSheets() {
  if (appSongRequests) appSongRequests.update();
  if (appProgramme && !(dataManager && dataManager.demo)) appProgramme.update();
}

// ---------------------------------------------------------------------------------------
// Page start

function appOnPageReady() {
  appQuickStart();  // first: it binds the media keys, and plays a key the host has handed over
  StatusMonitor.init();
  initDebugConsole();
  appApplySiteLinks();
  appShowVersion();
  console.log('Browser env detected. Auto-start.');
  setTimeout(appStartOnceHeard, 200);
}

// The start comes 200 ms after the document is ready. While a stream that a media key started at
// once (the quick start) is still connecting, it waits for that stream's sound, at most until
// APP_QUICK_HOLD_MS after the document was ready: the boot's work on the page's thread slowed that
// stream's start by half a second and more, behind a splash that nobody reads. A stream that failed
// (a kept address that is gone) holds nothing up: the boot's list has the one to play.
const APP_QUICK_HOLD_MS = 1500;

function appStartOnceHeard() {
  const until = performance.now() + APP_QUICK_HOLD_MS - 200;
  const check = () => {
    const p = radioPlayer;
    const connecting = appEarlyStationId !== null && !!p && p.isPlaying && !p.isAudible && !p.reconnecting;
    if (!connecting || performance.now() >= until) {
      startApp();
      return;
    }
    setTimeout(check, 50);
  };
  check();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', appOnPageReady);
else appOnPageReady();
