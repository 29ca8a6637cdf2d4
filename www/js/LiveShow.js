// Live shows: AzuraCast reports a streamer on air in each now-playing entry's `live` record
// ({ is_live, streamer_name, broadcast_start, art }; when nobody is live: false, "", null, null).
// The page keeps it beside the songs as the station's `live` field: { name, startedAt, art }, or
// null when the station plays its rotation.
'use strict';
(() => {
console.log('[LiveShow] Loading...');

// The name AzuraCast gives a streamer it cannot name.
const LIVE_DEFAULT_NAME = 'Live DJ';

// The live show of a now-playing entry, or null.
function parseLive(entry) {
  const live = entry && typeof entry === 'object' ? entry.live : null;
  if (!live || typeof live !== 'object' || live.is_live !== true) return null;
  const name = typeof live.streamer_name === 'string' && live.streamer_name.trim() ? live.streamer_name.trim() : LIVE_DEFAULT_NAME;
  const start = Number(live.broadcast_start);
  const art = typeof live.art === 'string' && /^https?:\/\//i.test(live.art) ? live.art : null;
  return { name, startedAt: Number.isFinite(start) && start > 0 ? start : null, art };
}

// The identity of a show: a new broadcast of the same streamer is a new show.
function liveShowKey(live) {
  if (!live) return '';
  return `${live.name}@${live.startedAt === null ? '' : live.startedAt}`;
}

// "seit 19:00" for a show whose start is known, "" otherwise.
function liveShowSince(live, toClock = (ms) => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}) {
  if (!live || live.startedAt === null) return '';
  return `seit ${toClock(live.startedAt * 1000)}`;
}

Object.assign(globalThis, { parseLive, liveShowKey, liveShowSince });
})();
