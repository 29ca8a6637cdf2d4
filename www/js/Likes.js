// Likes: the songs this installation liked, kept on the device and sent to the music server
// together with the installation's random device id (there is no account).
'use strict';
(() => {
console.log('[Likes] Loading...');

const LIKES_MAX = 500;
const LIKES_KEY = 'vm_liked';
const DEVICE_ID_KEY = 'vm_device_id';

class LikeStore {
  // `musicClient`: sends likes to the music server; `settings`: where the likes and the device
  // id are kept (Settings when not given).
  constructor(musicClient, settings = null) {
    this.musicClient = musicClient;
    if (!settings) settings = typeof Settings !== 'undefined' ? Settings : null;
    if (!settings) throw new Error('LikeStore needs the settings store');
    this.settings = settings;
    this.deviceId = LikeStore.deviceIdFrom(settings);
    const stored = settings.getJSON(LIKES_KEY, []);
    this.liked = Array.isArray(stored) ? stored.filter((k) => typeof k === 'string') : [];
  }

  // The installation's device id: made once, then kept in the settings.
  static deviceIdFrom(settings) {
    const known = settings.get(DEVICE_ID_KEY);
    if (known) return known;
    let id;
    const c = window.crypto;
    if (c && typeof c.randomUUID === 'function') {
      id = c.randomUUID();
    } else {
      id = `d-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 12)}`;
    }
    settings.set(DEVICE_ID_KEY, id);
    return id;
  }
  // The song id a channel offers for liking, or null.
  static songIdOf(channel) {
    if (!channel || typeof channel.can !== 'function' || !channel.can('like')) return null;
    const np = channel.nowPlaying;
    return np && np.id ? np.id : null;
  }

  static key(stationId, songId) {
    return `${stationId}:${songId}`;
  }

  isLiked(stationId, songId) {
    return this.liked.includes(LikeStore.key(stationId, songId));
  }

  // Resolves true when the song is now liked, false when the like was taken back, and null when
  // the server did not accept the change and it was undone.
  async toggle(stationId, songId) {
    const key = LikeStore.key(stationId, songId);
    const wasLiked = this.liked.includes(key);
    if (wasLiked) this.remove(key);
    else this.liked.push(key);
    this.save();
    try {
      await this.musicClient.sendLike(wasLiked ? 'DELETE' : 'POST', songId, stationId, this.deviceId);
      return !wasLiked;
    } catch (e) {
      console.warn('[Likes] Server refused:', e);
      this.remove(key);
      if (wasLiked) this.liked.push(key);
      this.save();
      return null;
    }
  }

  remove(key) {
    this.liked = this.liked.filter((k) => k !== key);
  }

  save() {
    if (this.liked.length > LIKES_MAX) this.liked = this.liked.slice(-LIKES_MAX);
    this.settings.setJSON(LIKES_KEY, this.liked);
  }
}

// The like button: shows whether the song on screen is liked, and likes it or takes the like
// back when pressed.
class LikeButton {
  // `store`: the LikeStore; `shown()`: the channel on screen; `showStatus(text)`: a message in the
  // status pill.
  constructor({ store, shown, showStatus, el = document.getElementById('like-btn') }) {
    this.store = store;
    this.shown = shown;
    this.showStatus = showStatus;
    this.el = el;
  }

  update(channel) {
    const btn = this.el;
    if (!btn) return;
    const songId = LikeStore.songIdOf(channel);
    btn.disabled = !songId;
    const on = !!songId && this.store.isLiked(channel.id, songId);
    btn.classList.toggle('liked', on);
    btn.setAttribute('aria-pressed', on ? 'true' : 'false');
  }

  async toggle() {
    const s = this.shown();
    const songId = LikeStore.songIdOf(s);
    if (!songId) return;
    const pending = this.store.toggle(s.id, songId);
    this.update(s);
    const btn = this.el;
    if (btn && this.store.isLiked(s.id, songId)) {
      btn.classList.remove('pop');
      void btn.offsetWidth; // restart the animation
      btn.classList.add('pop');
    }
    const result = await pending;
    if (result === null) {
      this.showStatus('Like not saved');
      this.update(this.shown());
    }
  }
}

// The like button of the main screen as the page's own functions: the button on the page's
// likeStore, the channel on screen from the hub, the message in the UI manager's status pill.
let likesPageButton = null;

function likesButton() {
  const store = typeof likeStore !== 'undefined' ? likeStore : null;
  if (!store) return null;
  if (!likesPageButton || likesPageButton.store !== store) {
    likesPageButton = new LikeButton({
      store,
      shown: () => (typeof hub !== 'undefined' && hub ? hub.shown : null),
      showStatus: (text) => { if (typeof uiManager !== 'undefined' && uiManager) uiManager.showStatus(text); },
    });
  }
  return likesPageButton;
}

// Shows whether the song of `channel` is liked; disabled when it cannot be liked.
function updateLikeButton(channel) {
  const button = likesButton();
  if (button) button.update(channel);
}

// Likes the song on screen, or takes the like back.
function toggleLike() {
  const button = likesButton();
  return button ? button.toggle() : Promise.resolve();
}

Object.assign(globalThis, { LikeStore, LikeButton, updateLikeButton, toggleLike });
})();
