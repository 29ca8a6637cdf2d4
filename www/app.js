// The main page's root: starts the page once, makes its parts in order and hands each the others
// it needs, and runs the boot. What the buttons, the wheel and the media keys do is the
// controller's (js/AppController.js); a play pressed during the boot is js/EarlyPlay.js's; the
// one screen refresh `updateUI` fans out to the views, each rendering what it owns.
'use strict';

// The page's parts, null until the start makes them (in this order). They are the page's
// globals: other scripts and the tests reach them by these names.
var radioPlayer = null;
var uiManager = null;
var dataManager = null;
var likeStore = null;
var mediaControls = null;
var equalizer = null;
var hub = null;
var tuner = null;
// Parts the end-to-end tests and the benchmarks look into.
var sleepTimer = null;
var songNotifier = null;
var radioAlarm = null;
var appPoller = null;
var appFeed = null;
var appSheets = null;
// The start jingle's element while it plays.
var appJingle = null;

(() => {
console.log('[App] Loading...');

// The program's version: the build's, handed in by the host.
const APP_VERSION = Host.deploymentText('version') || '';

const LINK_FAILED = 'Link konnte nicht geöffnet werden';

// The start comes 200 ms after the document is ready. While a stream that a media key started at
// once (the quick start) is still connecting, it waits for that stream's sound, at most until
// QUICK_HOLD_MS after the document was ready: the boot's work on the page's thread slowed that
// stream's start by half a second and more, behind a splash that nobody reads. A stream that failed
// (a kept address that is gone) holds nothing up: the boot's list has the one to play.
const START_DELAY_MS = 200;
const QUICK_HOLD_MS = 1500;

if (window.appStarted === undefined) window.appStarted = false;

const byId = (id) => document.getElementById(id);

// The status pill, once the UI manager exists.
const status = {
  showStatus: (text, opts) => { if (uiManager) uiManager.showStatus(text, opts); },
  releaseStatus: (text) => { if (uiManager) uiManager.releaseStatus(text); },
};

// ---------------------------------------------------------------------------------------
// The parts that exist from the script's load

const peekView = new TunerPeekView(byId('tuner-peek'));
const screenHooks = new ScreenHooks({
  body: document.body, eqButton: byId('eq-btn'), playButton: byId('play-pause-btn'),
  playIcon: byId('icon-play'), pauseIcon: byId('icon-pause'),
});
const cover = new CoverView({
  area: { update: (rec) => { if (uiManager && uiManager.mediaArea) uiManager.mediaArea.update(rec); } },
  onRecord: () => {
    const band = byId('band-overlay');
    if (band && !band.classList.contains('hidden')) renderBandInfo();
  },
  log: (line) => console.log(line),
});
// What the cover area shows: "<channel id>|<songKey>".
Object.defineProperty(globalThis, 'shownMediaKey', { get: () => cover.key, configurable: true });

// The controller drives the page's parts as they exist, by their page names.
const controller = new AppController({
  parts: {
    get hub() { return hub; },
    get tuner() { return tuner; },
    get dataManager() { return dataManager; },
    get player() { return radioPlayer; },
    get mediaControls() { return mediaControls; },
    get sleepTimer() { return sleepTimer; },
    get radioAlarm() { return radioAlarm; },
    get early() { return early; },
  },
  refresh: () => updateUI(),
  showStatus: (text) => status.showStatus(text),
  settings: Settings,
  channelsOf: (stations) => RadioChannel.fromStations(stations, { dataManager, player: radioPlayer, equalizer }),
  peekView,
  log: (line) => console.log(line),
});

// The radio player. It is made first; what it needs of the later parts it reaches when it asks.
function makePlayer() {
  radioPlayer = new RadioPlayer({
    findStation: (id) => (dataManager ? dataManager.getStationById(id) : null),
    status,
    onChange: () => updateUI(),
    isFallback: () => !!(dataManager && dataManager.demo),
  });
  return radioPlayer;
}

const early = new EarlyPlay({
  player: () => radioPlayer || makePlayer(),
  hasPlayer: () => !!radioPlayer,
  isFlat: () => Equalizer.storedIsFlat(Settings),
  onStart: () => AppBootstrapper.mark('early-play'),
  log: (line) => console.log(line),
});

// ---------------------------------------------------------------------------------------
// Start

function startApp() {
  if (window.appStarted) return Promise.resolve();
  window.appStarted = true;
  return runStart();
}

async function runStart() {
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
    // A media key pressed at start may have made it already (the quick start).
    if (!radioPlayer) makePlayer();
    uiManager = new UIManager({ imageCache });
    dataManager = new DataManager({ player: radioPlayer, status: StatusMonitor, imageCache });
    likeStore = new LikeStore(dataManager.mediaProvider.musicClient, Settings);

    mediaControls = new MediaControls();
    const desktop = Host.isDesktop();
    mediaControls.bindHandlers(
      () => controller.mediaPlayPressed(),
      () => controller.mediaStop(),
      desktop ? () => stepStation(1) : null,
      desktop ? () => stepStation(-1) : null,
    );

    appJingle = playJingle((audio) => { if (appJingle === audio) appJingle = null; });

    const boot = new AppBootstrapper(dataManager, uiManager, {
      version: APP_VERSION, settings: Settings, imageCache, onStation: (st) => early.bootStationKnown(st),
    });
    await boot.boot();

    equalizer = new Equalizer(radioPlayer, {
      settings: Settings,
      findStation: (id) => dataManager.getStationById(id),
    });

    hub = new ChannelHub({
      player: radioPlayer,
      // A demo station (started without the radio server) never replaces the stored one.
      onStation: (id) => { if (!(dataManager && dataManager.demo)) Settings.set('vm_station', String(id)); },
    });
    hub.setBand('fm', controller.channelsOf(dataManager.stations));
    hub.setBand('am', amBandChannels({ onChange: channelChanged, showStatus: status.showStatus }));
    hub.tune(boot.stationId);

    tuner = new Tuner(onTune, renderTunerPeek, byId('tuner'));
    tuner.setChannels('fm', hub.bands.fm);
    tuner.setChannels('am', hub.bands.am);
    const tuned = hub.tuned;
    if (tuned) {
      tuner.tuneTo(tuned.id, false);
      document.body.dataset.station = tuned.shortcode || '';
    }

    startListening();
    await startAlarm();
    appPoller = new PollScheduler({
      dataManager,
      player: radioPlayer,
      currentStation: () => hub.stationId,
      onUpdate: () => updateUI(),
      onStationList: (afterDemo) => controller.applyStationList(afterDemo),
      useFeed: !useMockData,
      status: StatusMonitor,
    });
    appPoller.startTimers();
    appPoller.startFeed();
    appFeed = appPoller.feed;
    controller.resumeAfterReload(Host.recovery());
    controller.takeOverEarlyPlay();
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

// The sleep timer, the listening panel (timer and song notifications) and the notifier.
function startListening() {
  const shell = Host.shell();
  let panel = null;
  sleepTimer = new SleepTimer({
    player: {
      isPlaying: () => !!(hub && hub.playing),
      heardSong: () => controller.heardSong(),
      setVolume: (share) => {
        radioPlayer.setVolumeShare(share);
        if (VideoStage.el) VideoStage.el.volume = share;
      },
      // As the listener's stop from the media keys.
      stop: () => controller.stopAll(),
    },
    onChange: (timer) => { if (panel) panel.showTimer(timer); },
  });
  panel = new ListeningPanel({ timer: sleepTimer, settings: Settings, shell, openInfo: appOpenInfo });
  panel.showTimer(sleepTimer.status());
  // A link that the desktop could not hand to a browser.
  if (shell && shell.event && typeof shell.event.listen === 'function') {
    Promise.resolve(shell.event.listen('link-failed', () => status.showStatus(LINK_FAILED)))
      .catch(() => {});
  }
  if (shell && shell.core) {
    songNotifier = new SongNotifier({
      send: (song) => shell.core.invoke('notify_song', { song }),
      enabled: () => panel.notificationsOn(),
    });
  }
}

// The radio alarm and its sheet.
async function startAlarm() {
  if (typeof RadioAlarm !== 'function' || typeof AlarmSheet !== 'function') return;
  const shell = Host.shell();
  let stored = null;
  try { stored = (await Settings.peek([ALARM_SETTING]))[ALARM_SETTING]; } catch { stored = null; }
  const jingle = new AlarmJingle({ status, onStart: () => updateUI() });
  let sheet = null;
  radioAlarm = new RadioAlarm({
    store: {
      load: () => { try { return stored ? JSON.parse(stored) : null; } catch { return null; } },
      save: (record) => Settings.setJSON(ALARM_SETTING, record),
    },
    player: {
      play: (id) => controller.playStation(id),
      isAudible: () => !!(hub && hub.playing && hub.playing.isAudible),
      setVolume: (share) => {
        radioPlayer.setVolumeShare(share);
        jingle.setVolume(share);
      },
      stop: () => controller.stopAll(),
      playJingle: () => jingle.start(),
      stopJingle: () => jingle.stop(),
    },
    onChange: (alarm) => {
      if (sheet) sheet.show(alarm);
      updateUI();
    },
  });
  sheet = new AlarmSheet({
    alarm: radioAlarm,
    stations: () => (hub ? hub.bands.fm.map((c) => ({ id: c.id, name: c.name })) : []),
    currentStation: () => (hub ? hub.stationId : null),
    ui: uiManager,
    shell,
  });
  sheet.show(radioAlarm.status());
}

// The info sheet, as its button opens it (the sleep timer's indicator does too).
function appOpenInfo() {
  const btn = byId('info-btn');
  if (btn) btn.click();
}

// The build's version in the header and the debug console's title.
function showVersion() {
  const number = byId('version-number');
  if (number) number.textContent = 'v.' + APP_VERSION;
  const title = byId('debug-title');
  if (title) title.textContent = 'DEBUG LOGS (v' + APP_VERSION + ')';
}

// The info sheet's links follow the deployment's web site.
function applySiteLinks() {
  const given = Host.deploymentText('siteUrl');
  const site = given && /^https?:\/\//.test(given) ? given.replace(/\/+$/, '') : null;
  if (!site) return;
  document.querySelectorAll('.info-links a[data-site-path]').forEach((a) => {
    a.href = site + a.getAttribute('data-site-path');
  });
}

// ---------------------------------------------------------------------------------------
// The screen refresh and the page's functions

function updateUI() {
  if (!dataManager || !uiManager || !hub) return;
  const tuned = hub.tuned;
  if (!tuned) return;
  const s = hub.shown;
  screenHooks.renderBody(s);
  uiManager.updateMetadataUI(s);
  uiManager.updateTunerUI(tuned, hub.playing);
  screenHooks.renderAlarm(!!(radioAlarm && radioAlarm.ringingJingle));
  cover.render(s);
  rememberQuickStart();
  updateLikeButton(s);
  screenHooks.renderButtons(s);
  updateFooterState();
  const ho = uiManager.historyOverlay;
  if (ho && !ho.classList.contains('hidden')) renderHistoryList();
  if (sleepTimer) sleepTimer.check();
  if (songNotifier) songNotifier.observe(hub.playing);
  updateStationSheets();
}

function updateFooterState() { controller.updateFooterState(); }
function togglePlay() { controller.togglePlay(); }
function onTune(id) { controller.onTune(id); }
function renderTunerPeek(id) { controller.peek(id); }
function selectStation(id) { controller.selectStation(id); }
function stepStation(dir) { controller.stepStation(dir); }
function poll() { return appPoller ? appPoller.poll() : Promise.resolve(); }
function refreshStationList() { return appPoller ? appPoller.refreshStationList() : Promise.resolve(); }
function renderHistoryList() { if (appSheets) appSheets.renderHistory(); }
function renderBandInfo() { return appSheets ? appSheets.renderBandInfo() : Promise.resolve(); }

// The page's current station is kept for the quick start of the next start, at every screen
// refresh. A demo station list is never kept.
function rememberQuickStart() {
  if (!hub || !dataManager || dataManager.demo || typeof QuickStart !== 'object') return;
  const st = dataManager.getStationById(hub.stationId);
  if (st && st.url) QuickStart.keep(st);
}

// ---------------------------------------------------------------------------------------
// Buttons, sheets, song requests and the programme

let songRequests = null;
let programme = null;

// The station record of the FM channel on screen, or null (an AM channel).
function shownStation() {
  const s = hub ? hub.shown : null;
  return s && s.band === 'fm' && dataManager ? dataManager.getStationById(s.id) || null : null;
}

function bindUIEvents() {
  const play = byId('play-pause-btn');
  if (play) play.addEventListener('click', () => togglePlay());
  const like = byId('like-btn');
  if (like) like.addEventListener('click', () => toggleLike());

  appSheets = new Sheets({ shown: () => (hub ? hub.shown : null), ui: uiManager, version: APP_VERSION });
  appSheets.bind();
  if (typeof SongRequests === 'function') {
    songRequests = new SongRequests({ client: dataManager.azuraClient, station: shownStation, ui: uiManager });
    songRequests.bind();
  }
  if (typeof ProgrammeSheet === 'function') {
    programme = new ProgrammeSheet({ client: dataManager.azuraClient, station: shownStation, ui: uiManager });
    programme.bind();
  }
  updateStationSheets();
  bindDebugConsole();
}

function updateStationSheets() {
  if (songRequests) songRequests.update();
  if (programme && !(dataManager && dataManager.demo)) programme.update();
}

// ---------------------------------------------------------------------------------------
// Page start

// At page ready, before the start's wait: with a quick-start record and the stored settings that
// agree with it, play and pause are heard now.
async function quickStart() {
  if (typeof QuickStart !== 'object' || !QuickStart.record || !QuickStart.stored || typeof MediaControls !== 'function') return;
  const rec = QuickStart.record;
  new MediaControls().bindHandlers(() => controller.mediaPlay(), () => early.cancel(), null, null);
  const stored = await QuickStart.stored;
  if (!stored) return;
  const view = { get: (key) => (stored[key] === undefined ? null : stored[key]), getJSON: Settings.getJSON };
  if (Number(stored.vm_station) !== rec.id || !Equalizer.storedIsFlat(view)) return;
  if (!hub) early.quickStationKnown(rec);
}

function startOnceHeard() {
  const until = performance.now() + QUICK_HOLD_MS - START_DELAY_MS;
  const check = () => {
    const p = radioPlayer;
    const connecting = early.started && !!p && p.isPlaying && !p.isAudible && !p.reconnecting;
    if (!connecting || performance.now() >= until) {
      startApp();
      return;
    }
    setTimeout(check, 50);
  };
  check();
}

function onPageReady() {
  quickStart();  // first: it binds the media keys, and plays a key the host has handed over
  StatusMonitor.init();
  initDebugConsole();
  applySiteLinks();
  showVersion();
  console.log('Browser env detected. Auto-start.');
  setTimeout(startOnceHeard, START_DELAY_MS);
}

Object.assign(globalThis, {
  APP_VERSION, startApp, updateUI, updateFooterState, togglePlay, onTune, renderTunerPeek,
  selectStation, stepStation, poll, refreshStationList, renderHistoryList, renderBandInfo, bindUIEvents,
  appOpenInfo,
});

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', onPageReady);
else onPageReady();
})();
