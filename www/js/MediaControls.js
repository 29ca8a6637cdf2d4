// Connects the player to the system media controls through the bridge's MediaSession plug-in.
// It is called at every screen refresh and passes on only real changes.
'use strict';
(() => {
console.log('[MediaControls] Loading...');

const MEDIA_DEFAULT_ART = 'assets/icon.webp';

class MediaControls {
  constructor() {
    this.native = Host.plugin('MediaSession');
    this.lastKey = null;
    this.lastState = null;
    this.handlersBound = false;
  }

  // Registers the buttons once; next and previous only when given.
  bindHandlers(onPlay, onPause, onNext, onPrevious) {
    if (this.handlersBound) return;
    this.handlersBound = true;
    const failed = (e) => console.warn('[MediaControls] Handler setup failed:', e);
    try {
      if (this.native) {
        const register = (action, fn) => {
          const p = this.native.setActionHandler({ action }, () => { fn(); });
          if (p && typeof p.catch === 'function') p.catch(failed);
        };
        register('play', onPlay);
        register('pause', onPause);
        register('stop', onPause);
        if (onNext) register('nexttrack', onNext);
        if (onPrevious) register('previoustrack', onPrevious);
      } else if (typeof navigator !== 'undefined' && navigator.mediaSession) {
        navigator.mediaSession.setActionHandler('play', () => { onPlay(); });
        navigator.mediaSession.setActionHandler('pause', () => { onPause(); });
      }
    } catch (e) {
      failed(e);
    }
  }

  static metadataKey(station, song) {
    const live = station && station.live ? `|${station.live.name}|${station.live.art}` : '';
    return `${station ? station.id : null}|${song ? song.artist : null}|${song ? song.title : null}${live}`;
  }

  static metadataRecord(station, song) {
    let title = 'VELMORAN';
    if (song) title = song.title;
    else if (station) title = station.name;
    const record = {
      title,
      artist: song ? song.artist : 'Radio',
      album: station ? station.name : 'VELMORAN Radio',
      artwork: [{ src: song && song.art ? song.art : MEDIA_DEFAULT_ART, sizes: '512x512' }],
    };
    // A live show: its name is the album and its picture the art; the mini player names the
    // station beside the show.
    const live = station ? station.live : null;
    if (live) {
      record.album = live.name;
      if (live.art) record.artwork = [{ src: live.art, sizes: '512x512' }];
      record.station = station.name;
      record.live = live.name;
    }
    return record;
  }

  async setMetadata(station, song) {
    const key = MediaControls.metadataKey(station, song);
    if (key === this.lastKey) return;
    this.lastKey = key;
    const meta = MediaControls.metadataRecord(station, song);
    try {
      if (this.native) {
        await this.native.setMetadata(meta);
      } else if (typeof navigator !== 'undefined' && navigator.mediaSession && typeof MediaMetadata === 'function') {
        navigator.mediaSession.metadata = new MediaMetadata(meta);
      }
    } catch (e) {
      console.warn('[MediaControls] Metadata update failed:', e);
    }
  }

  async setState(state) {
    if (state === this.lastState) return;
    this.lastState = state;
    try {
      if (this.native) {
        await this.native.setPlaybackState({ playbackState: state });
      } else if (typeof navigator !== 'undefined' && navigator.mediaSession) {
        navigator.mediaSession.playbackState = state === 'buffering' ? 'paused' : state;
      }
    } catch (e) {
      console.warn('[MediaControls] State update failed:', e);
    }
  }
}

Object.assign(globalThis, { MediaControls });
})();
