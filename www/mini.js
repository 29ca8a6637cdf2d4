// The mini player under the tray: shows the main page's `mini-state` (station, song, cover, play
// state) and the sleep timer, and hands its buttons to the main page as `media-action` events.
'use strict';
(() => {
const FALLBACK_COVER = 'assets/icon.webp';
const PLAY_PATH = 'M7 4v16l13-8z';
const PAUSE_PATH = 'M6 4h4v16H6zM14 4h4v16h-4z';
const NBSP = '\u00a0';

const host = Host.shell();
const { listen, emit } = host.event;

const $ = (id) => document.getElementById(id);
const cover = $('cover');
const station = $('station');
const title = $('title');
const artist = $('artist');
const toggle = $('toggle');
const icon = $('icon');

// Only non-empty strings count; anything else (missing, null, numbers, objects) is "not given".
const text = (v) => (typeof v === 'string' && v !== '' ? v : '');

// Hidden under the tray for days, the page follows the songs without drawing them (no cover
// fetched, no text laid out for nobody): the state that arrives is kept, and the latest one is
// put on screen when the window is shown.
let pending = null;  // { state } that arrived while hidden
const hidden = () => document.visibilityState === 'hidden';
document.addEventListener('visibilitychange', () => {
  if (hidden() || !pending) return;
  const { state } = pending;
  pending = null;
  render(state);
});

function render(s) {
  const state = s && typeof s === 'object' ? s : {};
  const playing = state.state === 'playing';
  // A live show names itself in the station's line.
  const live = text(state.live);
  station.textContent = live ? `Live · ${live}` : (text(state.station) || 'VELMORAN Radio');
  station.title = live ? text(state.station) : '';
  title.textContent = text(state.title) || 'Play drücken';
  artist.textContent = text(state.artist) || NBSP;
  const src = text(state.cover);
  if (src && src !== cover.getAttribute('src')) cover.setAttribute('src', src);
  icon.setAttribute('d', playing ? PAUSE_PATH : PLAY_PATH);
  toggle.setAttribute('aria-label', playing ? 'Pause' : 'Play');
}

// A cover that cannot be loaded shows the built-in icon (once: the icon itself is not retried).
cover.addEventListener('error', () => {
  if (cover.getAttribute('src') !== FALLBACK_COVER) cover.setAttribute('src', FALLBACK_COVER);
});

// Failures of the host interface are not the user's business: the buttons simply do nothing.
const quietly = (promise) => { if (promise && promise.catch) promise.catch(() => {}); };

$('prev').addEventListener('click', () => quietly(emit('media-action', 'previous')));
toggle.addEventListener('click', () => quietly(emit('media-action', 'toggle')));
$('next').addEventListener('click', () => quietly(emit('media-action', 'next')));
$('open').addEventListener('click', () => quietly(host.core.invoke('open_main_window', {})));

quietly(listen('mini-state', (event) => {
  const state = event && event.payload;
  if (hidden()) pending = { state };
  else render(state);
}));
// The main page's sleep timer: { label } while it runs, an empty label when it is off.
quietly(listen('sleep-timer-state', (event) => {
  const label = text(event && event.payload ? event.payload.label : '');
  $('sleep-text').textContent = label;
  $('sleep').hidden = !label;
}));
quietly(emit('mini-ready'));
})();
