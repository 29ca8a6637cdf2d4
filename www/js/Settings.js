// The few text values that survive a restart. They live in the host's preferences file
// (through the bridge's Preferences plug-in) with a mirror in local storage; after load()
// the in-memory cache is what the running page goes by.
'use strict';
(() => {
console.log('[Settings] Loading...');

// The keys load() reads, in this order. Keys of later features are added with loadAlso.
const SETTINGS_KEYS = Object.freeze([
  'vm_device_id',
  'vm_liked',
  'vm_eq',
  'vm_station',
  'vm_update_checked',
  'vm_update_snooze',
]);

var Settings = {
  cache: new Map(),
  native: null,

  // Keys of later features that load() reads after SETTINGS_KEYS (see loadAlso).
  extraKeys: [],

  async load() {
    this.native = Host.plugin('Preferences');
    // One key after the other, in list order; then the keys the features asked for.
    for (const key of [...SETTINGS_KEYS, ...this.extraKeys]) await this._loadOne(key);
    const keys = Array.from(this.cache.keys());
    console.log('[Settings] Loaded:', keys.length ? keys.join(', ') : '(none)');
  },

  // A feature's own key, outside SETTINGS_KEYS, that load() is to read as well (after those, in
  // the order asked for). Asked for when the feature's script loads, before load() runs.
  loadAlso(key) {
    if (!SETTINGS_KEYS.includes(key) && !this.extraKeys.includes(key)) this.extraKeys.push(key);
  },

  async _loadOne(key) {
    let value = await this._readNative(key);
    if (value === null) {
      value = this._readLocal(key);
      // A value saved only in local storage by an older version moves into the preferences file.
      if (value !== null && this.native) this._writeNative(key, value, false);
    }
    if (value !== null) this.cache.set(key, value);
  },

  // The stored values of `keys` ({ key: text or null }), read from the preferences file (local
  // storage when the file has none) without filling the cache: for the start's first look, before
  // load() has run.
  async peek(keys) {
    const native = Host.plugin('Preferences');
    const values = await Promise.all(keys.map(async (key) => {
      const value = await this._readNative(key, native);
      return value === null ? this._readLocal(key) : value;
    }));
    return Object.fromEntries(keys.map((key, i) => [key, values[i]]));
  },

  get(key) {
    return this.cache.has(key) ? this.cache.get(key) : null;
  },

  set(key, value) {
    const text = String(value);
    this.cache.set(key, text);
    try {
      window.localStorage.setItem(key, text);
    } catch {
      // Local storage unavailable or full: the cache and the preferences file still hold it.
    }
    if (this.native) this._writeNative(key, text, true);
  },

  getJSON(key, fallback) {
    const text = this.get(key);
    if (text === null) return fallback;
    try {
      return JSON.parse(text);
    } catch {
      return fallback;
    }
  },

  setJSON(key, value) {
    this.set(key, JSON.stringify(value));
  },

  async _readNative(key, native = this.native) {
    if (!native) return null;
    try {
      const answer = await native.get({ key });
      if (answer && answer.value !== undefined && answer.value !== null) return String(answer.value);
    } catch {
      // Unreadable: local storage is asked instead.
    }
    return null;
  },

  _readLocal(key) {
    try {
      const v = window.localStorage.getItem(key);
      return v === null || v === undefined ? null : v;
    } catch {
      return null;
    }
  },

  // Fire-and-forget write to the preferences file. A synchronous throw and a rejected
  // promise are handled alike; only the page's own writes report a failure.
  _writeNative(key, value, report) {
    const warn = (e) => { if (report) console.warn('[Settings] save failed:', e); };
    try {
      Promise.resolve(this.native.set({ key, value })).catch(warn);
    } catch (e) {
      warn(e);
    }
  },
};

Object.assign(globalThis, { SETTINGS_KEYS, Settings });
})();
