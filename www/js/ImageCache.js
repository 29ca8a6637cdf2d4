// Pictures from the outside servers, fetched through the host (outside the web view's
// cross-origin rules), kept as blobs in IndexedDB for one hour and handed out as local
// object URLs, so that a picture already seen shows at once.
'use strict';
(() => {
console.log('[ImageCache] Loading...');

class ImageCache {
  constructor() {
    this.dbName = 'VelmoranImageCache';
    this.storeName = 'images';
    this.maxAge = 3600000;
    this.db = null;
    // Remote URL -> object URL, in least-recently-used order (oldest first).
    //
    // The page runs for days in the tray, so the map is bounded: once it holds more than
    // `maxObjectUrls` entries, the least recently used ones are dropped and their object
    // URLs revoked. An object URL that an element of the page still shows (the src or
    // poster of an img, video, audio or source element, or a blob: URL in an inline style)
    // is never revoked; it stays in the map and is looked at again on the next trim. The
    // URL being handed out is never a candidate. A dropped picture is still in IndexedDB
    // (within the hour) or on the network, and gets a fresh object URL when asked again.
    this.memoryCache = new Map();
    this.maxObjectUrls = 100;
    // Expired records are deleted at start and then, while pictures are being stored, at
    // most once every `cleanEvery`, so the store does not grow over days of running.
    this.cleanEvery = 600000;
    this._lastCleanAt = 0;
    // When each record this page knows of was stored (remote URL -> ms): the fresh ones the
    // start's walk found and every one stored since. The later cleans delete the expired ones
    // by key and read nothing back. A walk reads every record, and each one read makes a blob:
    // with 2880 pictures in the store, half of them expired, one walk left the web and network
    // processes 6 and 8 MiB larger for good.
    this._storedAt = new Map();
    // Pictures the host refused for their size bound or deadline (remote URL -> ms): for an
    // hour they are answered with the program's icon at once. Asked again at every poll, an
    // endless picture would otherwise cost the bound's 8 MiB each time. At most
    // `maxRefused` are kept, the oldest dropped first.
    this._refused = new Map();
    this.maxRefused = 100;
  }

  init() {
    if (this.db) return Promise.resolve();
    return new Promise((resolve) => {
      const fail = (e) => {
        console.error('[ImageCache] Failed to open IndexedDB', e);
        resolve();
      };
      let request;
      try {
        if (!window.indexedDB) throw new Error('IndexedDB not available');
        request = window.indexedDB.open(this.dbName, 1);
      } catch (e) {
        fail(e);
        return;
      }
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(this.storeName)) {
          db.createObjectStore(this.storeName, { keyPath: 'url' });
          console.log('[ImageCache] Store created');
        }
      };
      request.onsuccess = () => {
        this.db = request.result;
        this.db.onclose = () => { this.db = null; };
        console.log('[ImageCache] IndexedDB ready');
        this._cleanExpired();
        resolve();
      };
      request.onerror = () => fail(request.error);
    });
  }

  async get(url) {
    if (!url) return null;
    if (typeof url !== 'string' || !/^https?:\/\//.test(url)) return url;

    if (this._isRefused(url)) return ImageCache.REFUSED_PICTURE;
    try {
      const known = this._recall(url);
      if (known) return known;

      const record = await this._getFromDB(url);
      if (record && record.blob && !this._isExpired(record)) {
        // Another call may have made an object URL for it meanwhile: share that one.
        const raced = this._recall(url);
        if (raced) return raced;
        const objectUrl = URL.createObjectURL(record.blob);
        this._remember(url, objectUrl);
        console.log('[ImageCache] HIT: ' + url.substring(0, 50) + '...');
        return objectUrl;
      }

      let blob = null;
      try {
        blob = await this._fetchImage(url);
      } catch (e) {
        console.warn('[ImageCache] Fetch failed: ' + url, e);
        return url;
      }
      // Refused by the host: not handed to a picture element either, which would load the
      // same answer itself, without the host's bounds.
      if (!blob) return this._isRefused(url) ? ImageCache.REFUSED_PICTURE : url;

      await this._saveToDB({ url, blob, timestamp: Date.now() });
      this._maybeCleanExpired();
      const raced = this._recall(url);
      if (raced) return raced;
      const objectUrl = URL.createObjectURL(blob);
      this._remember(url, objectUrl);
      console.log('[ImageCache] CACHED: ' + url.substring(0, 50) + '...');
      return objectUrl;
    } catch (e) {
      console.warn('[ImageCache] Fetch failed: ' + url, e);
      return url;
    }
  }

  async preload(urls) {
    if (!Array.isArray(urls) || urls.length === 0) return;
    await Promise.all(urls.filter((u) => u).map((u) => this.get(u).catch(() => null)));
  }

  async _fetchImage(url) {
    const http = Host.plugin('CapacitorHttp');
    if (http) {
      try {
        const res = await http.get({ url, responseType: 'blob' });
        if (res && res.status === 200 && res.data) {
          const headers = res.headers || {};
          const blob = this._base64ToBlob(res.data, headers['content-type'] || '');
          const picture = await ImageCache._asPicture(blob);
          if (picture) return picture;
          console.warn('[ImageCache] Not a picture (' + (headers['content-type'] || 'no type') + '): ' + url);
          return null;
        }
      } catch (e) {
        // The host refused a picture past its size bound or deadline: the web view would only
        // load the same endless answer itself.
        if (/^(answer too large|timed out:)/.test(String((e && e.message) || e))) {
          console.warn('[ImageCache] Refused by the host: ' + url, e);
          this._refuse(url);
          return null;
        }
        console.warn('[ImageCache] CapacitorHttp failed, using fetch', e);
      }
    }
    const response = await fetch(url);
    if (!response.ok) throw new Error('HTTP ' + response.status);
    return ImageCache._asPicture(await response.blob());
  }

  // The blob as a picture, or null when the answer is something else (an error page, a portal's
  // login page): only pictures are stored. An answer that names no type is a picture of type
  // "image/webp", unless it is recognisably none: empty, an HTML page or JSON. A neutral
  // "application/octet-stream" is told by its first bytes.
  static async _asPicture(blob) {
    const type = String(blob.type || '').split(';')[0].trim().toLowerCase();
    if (type.startsWith('image/')) return blob;
    if (type && type !== 'application/octet-stream') return null;
    if (!blob.size) return null;
    const head = await ImageCache._firstBytes(blob, 64);
    if (ImageCache._isNoPicture(head)) return null;
    if (!type) return new Blob([blob], { type: 'image/webp' });
    const text = (from, to) => String.fromCharCode(...head.slice(from, to));
    let sniffed = null;
    if (head[0] === 0xff && head[1] === 0xd8 && head[2] === 0xff) sniffed = 'image/jpeg';
    else if (text(0, 4) === '\x89PNG') sniffed = 'image/png';
    else if (text(0, 4) === 'GIF8') sniffed = 'image/gif';
    else if (text(0, 4) === 'RIFF' && text(8, 12) === 'WEBP') sniffed = 'image/webp';
    else if (text(4, 8) === 'ftyp') sniffed = 'image/avif';
    return sniffed ? new Blob([blob], { type: sniffed }) : null;
  }

  // Whether the first bytes of an answer show a text that is no picture: an HTML page (a doctype
  // or an HTML element first) or JSON (an object or a list first), after any byte order mark and
  // white space.
  static _isNoPicture(head) {
    let i = 0;
    if (head[0] === 0xef && head[1] === 0xbb && head[2] === 0xbf) i = 3;
    while (i < head.length && (head[i] === 0x20 || head[i] === 0x09 || head[i] === 0x0a || head[i] === 0x0d)) i += 1;
    const rest = String.fromCharCode(...head.slice(i)).toLowerCase();
    if (rest.startsWith('{') || rest.startsWith('[')) return true;
    return /^<(!doctype\s+html|!--|(html|head|body|meta|title|script|div|p|h1)[\s>/])/.test(rest);
  }

  static _firstBytes(blob, n) {
    const part = blob.slice(0, n);
    if (typeof part.arrayBuffer === 'function') return part.arrayBuffer().then((b) => new Uint8Array(b));
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(new Uint8Array(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(part);
    });
  }

  _base64ToBlob(base64, type) {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new Blob([bytes], { type });
  }

  _isExpired(record) {
    const age = Date.now() - record.timestamp;
    return !(age <= this.maxAge);
  }

  _getFromDB(url) {
    if (!this.db) return Promise.resolve(null);
    return new Promise((resolve) => {
      try {
        const request = this.db.transaction(this.storeName, 'readonly').objectStore(this.storeName).get(url);
        request.onsuccess = () => resolve(request.result || null);
        request.onerror = () => resolve(null);
      } catch {
        resolve(null);
      }
    });
  }

  _saveToDB(record) {
    if (!this.db) return Promise.resolve(false);
    return new Promise((resolve) => {
      try {
        const tx = this.db.transaction(this.storeName, 'readwrite');
        tx.oncomplete = () => resolve(true);
        tx.onerror = () => resolve(false);
        tx.onabort = () => resolve(false);
        tx.objectStore(this.storeName).put(record);
        this._noteStored(record.url, record.timestamp);
      } catch {
        resolve(false);
      }
    });
  }

  // Runs `work(store)` in one read-write transaction of a clean; resolves when it has ended,
  // however it ended.
  _inCleanup(work) {
    return new Promise((resolve) => {
      try {
        const tx = this.db.transaction(this.storeName, 'readwrite');
        tx.oncomplete = () => resolve();
        tx.onerror = () => resolve();
        tx.onabort = () => resolve();
        work(tx.objectStore(this.storeName));
      } catch (e) {
        console.warn('[ImageCache] Cleanup failed', e);
        resolve();
      }
    });
  }

  _cleanExpired() {
    if (!this.db) return Promise.resolve();
    this._lastCleanAt = Date.now();
    return this._inCleanup((store) => {
      const request = store.openCursor();
      // The expired keys are deleted once the walk has ended. Deleting during the walk is
      // several times slower: with 1440 of 2880 records expired, the start's clean took 166 s
      // that way, against 37 s.
      const expired = [];
      request.onsuccess = () => {
        const cursor = request.result;
        if (!cursor) {
          for (const url of expired) store.delete(url);
          return;
        }
        const record = cursor.value;
        if (this._isExpired(record)) {
          console.log('[ImageCache] Expired: ' + String(record.url).substring(0, 30) + '...');
          expired.push(cursor.primaryKey);
        } else {
          this._noteStored(record.url, record.timestamp);
        }
        cursor.continue();
      };
    });
  }

  _maybeCleanExpired() {
    if (this.db && Date.now() - this._lastCleanAt >= this.cleanEvery) this._deleteExpired();
  }

  _noteStored(url, timestamp) {
    this._storedAt.set(url, timestamp);
  }

  // Deletes the records known to have expired, by key, in one read-write transaction.
  _deleteExpired() {
    if (!this.db) return Promise.resolve();
    this._lastCleanAt = Date.now();
    const expired = [];
    for (const [url, timestamp] of this._storedAt) {
      if (this._isExpired({ timestamp })) expired.push(url);
    }
    if (!expired.length) return Promise.resolve();
    return this._inCleanup((store) => {
      for (const url of expired) {
        this._storedAt.delete(url);
        console.log('[ImageCache] Expired: ' + url.substring(0, 30) + '...');
        store.delete(url);
      }
    });
  }

  _refuse(url) {
    this._refused.delete(url);
    this._refused.set(url, Date.now());
    while (this._refused.size > this.maxRefused) this._refused.delete(this._refused.keys().next().value);
  }

  _isRefused(url) {
    const at = this._refused.get(url);
    if (at === undefined) return false;
    if (Date.now() - at < this.maxAge) return true;
    this._refused.delete(url);
    return false;
  }

  _recall(url) {
    const objectUrl = this.memoryCache.get(url);
    if (objectUrl === undefined) return null;
    this.memoryCache.delete(url);
    this.memoryCache.set(url, objectUrl);
    return objectUrl;
  }

  _remember(url, objectUrl) {
    this.memoryCache.delete(url);
    this.memoryCache.set(url, objectUrl);
    if (this.memoryCache.size <= this.maxObjectUrls) return;

    const onScreen = this._objectUrlsOnScreen();
    for (const [key, value] of this.memoryCache) {
      if (this.memoryCache.size <= this.maxObjectUrls) break;
      if (value === objectUrl || onScreen.has(value)) continue;
      this.memoryCache.delete(key);
      URL.revokeObjectURL(value);
    }
  }

  _objectUrlsOnScreen() {
    const inUse = new Set();
    if (typeof document === 'undefined') return inUse;
    for (const el of document.querySelectorAll('img, video, audio, source, [style*="blob:"]')) {
      for (const v of [el.getAttribute('src'), el.currentSrc, el.getAttribute('poster')]) {
        if (v && v.startsWith('blob:')) inUse.add(v);
      }
      const style = el.getAttribute('style');
      if (style) for (const m of style.matchAll(/blob:[^"')\s]+/g)) inUse.add(m[0]);
    }
    return inUse;
  }
}

// What a refused picture is shown as: the program's icon, as for any picture that cannot be shown.
ImageCache.REFUSED_PICTURE = 'assets/icon.webp';

var imageCache = new ImageCache();

Object.assign(globalThis, { ImageCache, imageCache });
})();
