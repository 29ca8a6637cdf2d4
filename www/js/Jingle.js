// The start jingle, and the alarm's jingle that rings until it is ended. Each plays on an audio
// element of its own, not the radio player's.
'use strict';
(() => {
console.log('[Jingle] Loading...');

const JINGLE_PATH = 'sounds/velmoran/jingle1.mp3';
const JINGLE_ALARM_STATUS = 'Wecker: Sender nicht erreichbar';

// Media elements cannot load the program's own scheme, so built-in sounds are played from blob:
// URLs. Resolves to a new object URL for the file at `path` (relative to the page); the caller
// owns it and revokes it (URL.revokeObjectURL) once the element's source is replaced or playback
// ends. Rejects when the file cannot be read.
async function builtinMediaUrl(path) {
  const res = await fetch(path);
  if (!res.ok) throw new Error('HTTP ' + res.status + ' from ' + path);
  const blob = await res.blob();
  return URL.createObjectURL(blob);
}

// Plays the jingle once; a refused start is ignored silently. Answers its element, which the
// caller keeps so that it is not collected while it plays; `onReleased()` is told when it let go.
function playJingle(onReleased = () => {}) {
  const audio = new Audio();
  builtinMediaUrl(JINGLE_PATH).then((url) => {
    let released = false;
    // At its end the element lets go of its source too, which ends its media pipeline: an
    // element that merely ended keeps its decoder and its sound-server stream for as long as
    // it lives, and the page lives for days.
    const release = () => {
      if (released) return;
      released = true;
      URL.revokeObjectURL(url);
      audio.removeAttribute('src');
      try { audio.load(); } catch { /* nothing loaded */ }
      onReleased(audio);
    };
    audio.addEventListener('ended', release, { once: true });
    audio.addEventListener('error', release, { once: true });
    audio.src = url;
    let started;
    try { started = audio.play(); } catch { release(); return; }
    if (started && typeof started.catch === 'function') started.catch(release);
  }).catch(() => { /* no jingle: nothing to tell */ });
  return audio;
}

// The alarm's jingle: looped until stopped, with the status pill saying why it rings.
class AlarmJingle {
  // `status`: { showStatus(text, opts), releaseStatus(text) }. `onStart()`: told once it rings.
  constructor({ status = null, onStart = () => {} } = {}) {
    this.status = status;
    this.onStart = onStart;
    this.held = null;  // { audio, url } while it rings
    this.volume = 1;
  }

  setVolume(share) {
    this.volume = share;
    if (this.held) this.held.audio.volume = share;
  }

  start() {
    this.stop();
    const audio = new Audio();
    audio.volume = this.volume;
    const held = { audio, url: null };
    // Looped by loading it afresh at each end: in a hidden window the element's own loop stands
    // still at the start after the first round (measured: silence from the second round on).
    audio.addEventListener('ended', () => {
      if (this.held !== held || !held.url) return;
      audio.src = held.url;
      const again = audio.play();
      if (again && typeof again.catch === 'function') again.catch((e) => console.error('[RadioAlarm] Jingle not played again:', e));
    });
    this.held = held;
    if (this.status) this.status.showStatus(JINGLE_ALARM_STATUS, { hold: true });
    builtinMediaUrl(JINGLE_PATH).then((url) => {
      if (this.held !== held) { URL.revokeObjectURL(url); return; }
      held.url = url;
      audio.src = url;
      const started = audio.play();
      if (started && typeof started.catch === 'function') started.catch((e) => console.error('[RadioAlarm] Jingle not played:', e));
    }).catch((e) => console.error('[RadioAlarm] No jingle:', e));
    this.onStart();
  }

  stop() {
    const held = this.held;
    if (!held) return;
    this.held = null;
    if (this.status) this.status.releaseStatus(JINGLE_ALARM_STATUS);
    held.audio.pause();
    held.audio.removeAttribute('src');
    try { held.audio.load(); } catch { /* nothing loaded */ }
    if (held.url) URL.revokeObjectURL(held.url);
  }
}

Object.assign(globalThis, { playJingle, AlarmJingle, builtinMediaUrl });
})();
