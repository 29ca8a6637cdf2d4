// The AM band: one video channel per episode that has clips.
'use strict';
(() => {
console.log('[AMBand] Loading...');

// `deps`: what each channel is given (see VideoChannel; optional).
function amBandChannels(deps = {}) {
  const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return AM_EPISODES
    .filter((ep) => (AM_CLIPS[ep.dir] || []).length > 0)
    .map((ep) => {
      const clips = AM_CLIPS[ep.dir];
      return new VideoChannel({
        id: ep.id,
        dir: ep.dir,
        name: ep.name,
        khz: ep.khz,
        artist: AM_SERIES_TITLE,
        clips,
        about: `<p>${esc(ep.name)} rund um die Uhr: ${clips.length} Szenen in zufälliger Reihenfolge.</p>`,
      }, AM_BASE, deps);
    });
}

Object.assign(globalThis, { amBandChannels });
})();
