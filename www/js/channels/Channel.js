// Base of every station on the dial. FM and AM channels offer the same fields and
// operations, so the screen, the tuner, the media controls and the controller never ask
// which kind a channel is.
'use strict';
(() => {
console.log('[Channel] Loading...');

class Channel {
  constructor({ id, band, name, shortName, mhz } = {}) {
    this.id = id;
    this.band = band;
    this.name = name || '';
    this.shortName = shortName || this.name;
    this.mhz = mhz;
  }

  get nowPlaying() { return null; }
  get nextPlaying() { return null; }
  get history() { return []; }
  get queue() { return []; }
  // The live show on air ({ name, startedAt, art }), or null.
  get live() { return null; }
  get isPlaying() { return false; }
  // Whether its sound is really heard now; for most channels the same as isPlaying.
  get isAudible() { return this.isPlaying; }
  // Whether sound comes out this moment: what the level bars and the live badge show.
  get isHeard() { return this.isAudible; }
  get visual() { return 'cover'; }

  // can(feature): whether the channel offers a feature ("like", "eq"); none here.
  can() { return false; }
  play() {}
  stop() {}

  // Identity of what is on air, used to notice song changes: the song's id, else its artist and
  // title joined by "|", or an empty text when nothing is on air.
  songKey() {
    const np = this.nowPlaying;
    if (!np) return '';
    if (np.id) return String(np.id);
    return String(np.artist ?? '') + '|' + String(np.title ?? '');
  }

  prefetch() {}
  async media() { return null; }
  async info() { return null; }
}

// Channel code calls this after any change of its own state: the page's one screen refresh.
function channelChanged() {
  if (typeof updateUI === 'function') updateUI();
}

Object.assign(globalThis, { Channel, channelChanged });
})();
