// Page bridge: gives the main page the native plug-in objects it knows from the phone builds
// (window.Capacitor with CapacitorHttp, Preferences and MediaSession), backed by host commands, and
// keeps the tray mini player in step with what the page reports to the system media controls.
// Injected into the main window's top frame before any page script; everything but
// window.Capacitor stays inside this function scope. The host replaces '@FALLBACK_COVER@' (quotes
// included) with the web site's "/apple-icon.png" address as an escaped string literal.
(() => {
  'use strict';

  const FALLBACK_COVER = '@FALLBACK_COVER@';
  const ACTION = new Map([['next', 'nexttrack'], ['previous', 'previoustrack']]);
  const handlers = new Map();
  let state = 'none';
  let mini = { station: '', title: '', artist: '', cover: FALLBACK_COVER, state: 'none' };
  let listening = false;

  // The shell's page interface is looked up at call time: its own scripts may run after this one.
  const shell = () => window.__VELMORAN__;
  const invoke = (command, args) => shell().core.invoke(command, args);

  // Fire and forget: a failed emission never stops the command that follows it.
  const emit = (event, payload) => {
    try {
      Promise.resolve(shell().event.emit(event, payload)).catch(() => {});
    } catch (_) {
      // no page interface: nothing to tell
    }
  };

  const pushMini = () => emit('mini-state', { ...mini });

  const textOrEmpty = (v) => (v === undefined || v === null || v === '' ? '' : v);
  const textOrNull = (v) => (v === undefined || v === null || v === '' ? null : v);

  // The cover that the host and the mini window can load: an absolute http(s) address on a host other
  // than localhost, or the web site's icon.
  const coverOf = (artwork) => {
    const first = artwork && artwork.length ? artwork[0] : null;
    const src = first ? first.src : undefined;
    if (src === undefined || src === null || src === '') return FALLBACK_COVER;
    let url;
    try {
      url = new URL(String(src), window.location.href);
    } catch (_) {
      return FALLBACK_COVER;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return FALLBACK_COVER;
    if (/(^|\.)localhost$/.test(url.hostname)) return FALLBACK_COVER;
    return url.href;
  };

  // A play, pause or stop that comes before the page has a handler for it (a media key pressed while
  // the program starts) waits for that handler; a later such action replaces it.
  const KEPT = new Set(['play', 'pause', 'stop']);
  let waiting = null;

  const onMediaAction = (event) => {
    let action = event ? event.payload : undefined;
    if (ACTION.has(action)) action = ACTION.get(action);
    if (action === 'toggle') action = state === 'playing' ? 'pause' : 'play';
    const fn = handlers.get(action);
    if (typeof fn === 'function') {
      waiting = null;
      fn();
    } else if (KEPT.has(action)) {
      waiting = action;
    }
  };

  // media-action is heard from the start, so that an early press is not lost; mini-ready is
  // answered once the page has registered its first handler.
  let hearing = false;
  const hear = () => {
    if (hearing) return;
    hearing = true;
    Promise.resolve(shell().event.listen('media-action', onMediaAction)).catch(() => {});
  };
  try {
    hear();
  } catch (_) {
    hearing = false;  // no page interface yet: the first handler subscribes
  }

  const listen = () => {
    if (listening) return;
    const events = shell().event;
    listening = true;
    hear();
    Promise.resolve(events.listen('mini-ready', () => pushMini())).catch(() => {});
  };

  const CapacitorHttp = {
    request: async (options) => invoke('http_request', { req: options }),
    get: async (options) => invoke('http_request', { req: { ...options, method: 'GET' } }),
  };

  const Preferences = {
    get: async ({ key } = {}) => {
      const value = await invoke('prefs_get', { key });
      return { value: value === undefined ? null : value };
    },
    set: async ({ key, value } = {}) => {
      await invoke('prefs_set', { key, value: String(value) });
      return null;
    },
  };

  const MediaSession = {
    setActionHandler: ({ action } = {}, fn) => {
      handlers.set(action, fn);
      try {
        listen();
      } catch (_) {
        // no page interface: the handler stays registered
      }
      if (waiting !== null && waiting === action && typeof fn === 'function') {
        waiting = null;
        fn();
      }
      return Promise.resolve();
    },
    setMetadata: async (m = {}) => {
      const meta = m || {};
      const { live: _shown, ...kept } = mini;
      mini = {
        ...kept,
        // A live show names itself as the album; the mini player shows the station beside it.
        station: textOrEmpty(meta.live ? meta.station : meta.album),
        title: textOrEmpty(meta.title),
        artist: textOrEmpty(meta.artist),
        cover: coverOf(meta.artwork),
      };
      if (textOrEmpty(meta.live)) mini.live = meta.live;
      pushMini();
      await invoke('media_set_metadata', {
        meta: {
          title: textOrNull(meta.title),
          artist: textOrNull(meta.artist),
          album: textOrNull(meta.album),
          cover: mini.cover,
        },
      });
      return null;
    },
    setPlaybackState: async ({ playbackState } = {}) => {
      state = playbackState;
      mini = { ...mini, state: playbackState };
      pushMini();
      await invoke('media_set_state', { state: playbackState });
      return null;
    },
  };

  window.Capacitor = {
    isNativePlatform: () => true,
    getPlatform: () => 'desktop',
    Plugins: { CapacitorHttp, Preferences, MediaSession },
  };
})();
