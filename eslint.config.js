// Lint: ESLint's recommended rules everywhere. A name a file uses without declaring it is an
// error, unless it is listed here. The page's
// scripts share one global scope; `pageShared` lists what each of them offers to the others, so
// that every coupling through a global is written down in one place.
'use strict';
const js = require('@eslint/js');
const globals = require('globals');

const pageShared = {
  'www/js/Host.js': ['Host'],
  'www/js/Config.js': ['isLocal', 'useMockData', 'AZURA_CONFIG', 'MUSIC_SERVER_CONFIG', 'DEPLOYMENT_DEFAULTS'],
  'www/js/Utils.js': [
    'escapeHTML', 'stationNameHTML', 'sanitizeInfoHTML', 'getShortName', 'resolveUrl', 'resolveBitrate',
    'parseNowPlaying', 'parseNextPlaying', 'parseHistory', 'getMockStations', 'songKey',
  ],
  'www/js/LiveShow.js': ['parseLive', 'liveShowKey', 'liveShowSince'],
  'www/js/BackgroundWander.js': ['WANDER_PATHS', 'wanderAt', 'BackgroundWander', 'backgroundWander'],
  'www/js/Settings.js': ['Settings'],
  'www/js/QuickStart.js': ['QuickStart'],
  'www/js/ImageCache.js': ['imageCache'],
  'www/js/api/AzuraClient.js': ['AzuraClient'],
  'www/js/api/NowPlayingFeed.js': ['NowPlayingFeed'],
  'www/js/api/MusicClient.js': ['MusicClient'],
  'www/js/Likes.js': ['LikeStore', 'LikeButton', 'updateLikeButton', 'toggleLike'],
  'www/js/MediaProvider.js': ['MediaProvider'],
  'www/js/MediaAreaUI.js': ['MediaAreaUI'],
  'www/js/RadioPlayer.js': ['RadioPlayer'],
  'www/js/MediaControls.js': ['MediaControls'],
  'www/js/TunerMath.js': ['TunerMath', 'TunerMotion'],
  'www/js/Tuner.js': ['Tuner'],
  'www/js/Equalizer.js': ['Equalizer'],
  'www/js/DataManager.js': ['DataManager'],
  'www/js/UIManager.js': ['UIManager'],
  'www/js/StatusMonitor.js': ['StatusMonitor'],
  'www/js/AppBootstrapper.js': ['AppBootstrapper'],
  'www/js/Sheets.js': ['Sheets'],
  'www/js/DebugConsole.js': [
    'initDebugConsole', 'bindDebugConsole', 'debugAddErrorLine',
    // Reached by the tests.
    'showDebugConsole', 'debugLines', 'DEBUG_MAX_LINES',
  ],
  'www/js/PollScheduler.js': ['PollScheduler'],
  'www/js/SleepTimer.js': ['SleepTimer', 'sleepTimerLabel'],
  'www/js/SongNotifier.js': ['SongNotifier', 'NOTIFY_SETTING'],
  'www/js/ListeningPanel.js': ['ListeningPanel'],
  'www/js/SongRequests.js': ['SongRequests'],
  'www/js/ProgrammeSheet.js': ['ProgrammeSheet', 'programmeTimeText'],
  'www/js/RadioAlarm.js': ['RadioAlarm', 'ALARM_SETTING', 'ALARM_WEEK', 'alarmLabel', 'normalizeAlarm', 'nextAlarmAt'],
  'www/js/AlarmSheet.js': ['AlarmSheet'],
  'www/js/channels/Channel.js': ['Channel', 'channelChanged'],
  'www/js/channels/RadioChannel.js': ['RadioChannel'],
  'www/js/channels/VideoChannel.js': ['VideoChannel', 'VideoStage'],
  'www/js/channels/amclips.js': ['AM_BASE', 'AM_CLIPS', 'AM_EPISODES', 'AM_SERIES_TITLE'],
  'www/js/channels/amband.js': ['amBandChannels'],
  'www/js/channels/ChannelHub.js': ['ChannelHub'],
  'www/js/EarlyPlay.js': ['EarlyPlay'],
  'www/js/AppController.js': ['AppController'],
  'www/js/PageViews.js': ['ScreenHooks', 'CoverView', 'TunerPeekView'],
  'www/js/Jingle.js': ['playJingle', 'AlarmJingle', 'builtinMediaUrl'],
  'www/app.js': [
    'radioPlayer', 'uiManager', 'dataManager', 'likeStore', 'mediaControls', 'equalizer', 'hub', 'tuner', 'APP_VERSION',
    'shownMediaKey', 'startApp', 'updateUI', 'updateFooterState', 'togglePlay', 'onTune',
    'renderTunerPeek', 'selectStation', 'stepStation', 'poll', 'refreshStationList', 'renderHistoryList',
    'renderBandInfo', 'bindUIEvents',
    // Reached by the end-to-end tests and the benchmarks.
    'sleepTimer', 'songNotifier', 'radioAlarm', 'appPoller', 'appFeed', 'appSheets', 'appJingle', 'appOpenInfo',
  ],
};

// What a page script may use of the others: everything listed but its own names.
const pageGlobalsFor = (file) => Object.fromEntries(Object.entries(pageShared)
  .filter(([f]) => f !== file).flatMap(([, names]) => names).map((name) => [name, 'writable']));

module.exports = [
  {
    ignores: ['node_modules/', 'build*/', 'e2e/.artifacts/', 'dist/'],
  },
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.node },
    },
    rules: {
      ...js.configs.recommended.rules,
      'no-undef': 'error',
      // A name starting with "_" is unused on purpose (a caught error, an argument of the interface).
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_', ignoreRestSiblings: true }],
      // Node scripts may take a module under a built-in's name (`crypto`).
      'no-redeclare': ['error', { builtinGlobals: false }],
    },
  },
  {
    // Scripts that run in the web view. Their top-level names are shared by all of them, so only
    // names inside a function count as unused.
    files: ['www/**/*.js', 'host/shell/*.js', 'bench/tuner-frame.js'],
    ignores: ['www/tests/**'],
    languageOptions: {
      globals: { ...globals.browser },
    },
    rules: {
      'no-unused-vars': ['error', { vars: 'local', argsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_', ignoreRestSiblings: true }],
      // A page script declares no name that another one hands out.
      'no-redeclare': ['error', { builtinGlobals: true }],
    },
  },
  // Each page script sees what the others hand out; one that hands out names, not its own.
  {
    files: ['www/**/*.js', 'host/shell/*.js', 'bench/tuner-frame.js'],
    ignores: ['www/tests/**', ...Object.keys(pageShared)],
    languageOptions: { globals: pageGlobalsFor(null) },
  },
  ...Object.keys(pageShared).map((file) => ({
    files: [file],
    languageOptions: { globals: pageGlobalsFor(file) },
  })),
];
