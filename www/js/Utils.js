// Shared page helpers: HTML escaping, station-name markup, the band-text cleaner,
// the AzuraCast parsing functions and the demo station list.
console.log('[Utils] Loading...');

(() => {
  // ---------------------------------------------------------------------------
  // HTML helpers
  // ---------------------------------------------------------------------------

  function escapeHTML(value) {
    const text = value === null || value === undefined ? '' : String(value);
    return text
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  // "80s" keeps a lower-case s even where the style sheet sets labels in capitals.
  function stationNameHTML(name) {
    return escapeHTML(name).replace(/\b(\d)0[sS]\b/g, (_, digit) => digit + '0<span class="lc">s</span>');
  }

  const SANITIZE_ALLOWED_TAGS = new Set(['H3', 'P', 'BR', 'HR', 'B', 'STRONG', 'I', 'EM', 'A']);
  const HTML_NS = 'http://www.w3.org/1999/xhtml';

  // Cleans a band text from the music server. The text is parsed into a document that has
  // no browsing context (DOMParser), so no script runs and no picture or frame loads while
  // it is cleaned. Only simple formatting tags and https links survive.
  function sanitizeInfoHTML(html) {
    const fragment = document.createDocumentFragment();
    if (html === null || html === undefined || html === '') return fragment;

    const inert = new DOMParser().parseFromString('<!doctype html><html><body></body></html>', 'text/html');
    const wrapper = inert.createElement('div');
    // innerHTML of an element of the inert document: parsed in a div context, so a stray
    // closing tag in the text cannot end the wrapper early.
    wrapper.innerHTML = String(html);
    cleanChildren(wrapper);

    while (wrapper.firstChild) fragment.appendChild(document.adoptNode(wrapper.firstChild));
    return fragment;
  }

  function cleanChildren(parent) {
    for (const node of Array.from(parent.childNodes)) {
      if (node.nodeType === 3 /* text */) continue;
      if (node.nodeType !== 1 /* element */) {
        parent.removeChild(node);
        continue;
      }
      cleanChildren(node);
      const allowed = node.namespaceURI === HTML_NS && SANITIZE_ALLOWED_TAGS.has(node.tagName.toUpperCase());
      if (!allowed) {
        while (node.firstChild) parent.insertBefore(node.firstChild, node);
        parent.removeChild(node);
        continue;
      }
      const href = node.tagName.toUpperCase() === 'A' ? node.getAttribute('href') : null;
      for (const attr of Array.from(node.attributes)) node.removeAttribute(attr.name);
      if (node.tagName.toUpperCase() === 'A') {
        if (href && href.startsWith('https://')) node.setAttribute('href', href);
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener');
      }
    }
  }

  // ---------------------------------------------------------------------------
  // AzuraCast parsing
  // ---------------------------------------------------------------------------

  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

  // A text field: strings and numbers count, everything else (and the empty text) gives the default.
  function azuraText(value, dflt) {
    if (typeof value === 'string') return value === '' ? dflt : value;
    if (isNumber(value)) return String(value);
    return dflt;
  }

  function getShortName(name) {
    if (name === null || name === undefined || name === '') return '';
    const text = String(name);
    const short = text.replace(/^velmoran\s+/i, '').trim();
    return short === '' ? text : short;
  }

  function resolveUrl(station) {
    if (!isRecord(station)) return '';
    let url = azuraText(station.listen_url, '');
    if (!url) {
      const mounts = Array.isArray(station.mounts) ? station.mounts : [];
      url = isRecord(mounts[0]) ? azuraText(mounts[0].url, '') : '';
    }
    // Streams always go over TLS.
    return url.replace(/^http:\/\//i, 'https://');
  }

  // The bitrate (kbit/s) of the stream resolveUrl picks: the mount with that address, else the
  // default mount, else the first; null when none names a positive number.
  function resolveBitrate(station) {
    if (!isRecord(station) || !Array.isArray(station.mounts)) return null;
    const mounts = station.mounts.filter(isRecord);
    const https = (u) => azuraText(u, '').replace(/^http:\/\//i, 'https://');
    const url = resolveUrl(station);
    const mount = mounts.find((m) => url && https(m.url) === url)
      || mounts.find((m) => m.is_default === true) || mounts[0];
    const kbps = mount ? Number(mount.bitrate) : NaN;
    return Number.isFinite(kbps) && kbps > 0 ? kbps : null;
  }

  function songTimes(np) {
    if (!isRecord(np)) return { playedAt: null, endsAt: null };
    const now = Date.now() / 1000;
    const byElapsed = isNumber(np.elapsed) ? now - np.elapsed : null;
    const playedAtServer = isNumber(np.played_at) && np.played_at !== 0 ? np.played_at : null;

    // played_at is exact but depends on the device clock agreeing with the server's; elapsed
    // needs no clock but the answer may be some seconds old. Trust played_at unless the
    // device clock is off by 30 s or more.
    let playedAt;
    if (playedAtServer !== null && (byElapsed === null || Math.abs(playedAtServer - byElapsed) < 30)) {
      playedAt = playedAtServer;
    } else {
      playedAt = byElapsed;
    }
    const endsAt = playedAt && isNumber(np.duration) && np.duration !== 0 ? playedAt + np.duration : null;
    return { playedAt, endsAt };
  }

  function parseNowPlaying(entry) {
    if (!isRecord(entry)) return { title: 'Velmoran', artist: 'Radio', art: null };
    const np = isRecord(entry.now_playing) ? entry.now_playing : null;
    const song = np && isRecord(np.song) ? np.song : {};
    const times = songTimes(np);
    return {
      id: azuraText(song.id, null),
      title: azuraText(song.title, 'Unknown Title'),
      artist: azuraText(song.artist, 'Unknown Artist'),
      album: azuraText(song.album, ''),
      art: azuraText(song.art, null),
      playedAt: times.playedAt,
      endsAt: times.endsAt,
      // A listener's song request (marked in the playlist); absent for the rest.
      ...(np && np.is_request === true ? { isRequest: true } : {}),
    };
  }

  function parseNextPlaying(entry) {
    const next = isRecord(entry) && isRecord(entry.playing_next) ? entry.playing_next : null;
    if (!next || !isRecord(next.song)) return { title: 'Unknown', artist: 'Unknown' };
    const song = next.song;
    return {
      id: azuraText(song.id, null),
      title: azuraText(song.title, 'Unknown'),
      artist: azuraText(song.artist, 'Unknown'),
      art: azuraText(song.art, null),
    };
  }

  function parseHistory(entry) {
    if (!isRecord(entry) || !Array.isArray(entry.song_history)) return [];
    return entry.song_history
      .filter((item) => isRecord(item) && isRecord(item.song))
      .map((item) => ({
        title: item.song.title,
        artist: item.song.artist,
        art: item.song.art,
        played_at: item.played_at,
        ...(item.is_request === true ? { is_request: true } : {}),
      }));
  }

  // The Song key: the identity of a song, for noticing a change and for asking the music server
  // about it. The song's id, else its artist text followed directly by its title text; an empty
  // text when there is no song.
  function songKey(song) {
    if (!isRecord(song)) return '';
    if (song.id) return String(song.id);
    return String(song.artist ?? '') + String(song.title ?? '');
  }

  // The demo streams live on the radio server's host. During local development the API base
  // is a relative path, so the deployment's radio address gives the host.
  function radioServerOrigin() {
    const candidates = [
      typeof AZURA_CONFIG !== 'undefined' && AZURA_CONFIG ? AZURA_CONFIG.BASE_URL : null,
      Host.deployment().radioApiBase,
      typeof DEPLOYMENT_DEFAULTS !== 'undefined' ? DEPLOYMENT_DEFAULTS.radioApiBase : null,
    ];
    for (const base of candidates) {
      if (typeof base === 'string' && /^https:\/\//i.test(base)) {
        try { return new URL(base).origin; } catch { /* try the next one */ }
      }
    }
    return '';
  }

  function getMockStations() {
    const origin = radioServerOrigin();
    const demo = [
      [2, 'velmoran_radio', 'VELMORAN Radio', 'Radio', '/listen/velmoran_radio/velmoran.mp3', 'Demo Mode (Main)', 'Next Song Demo'],
      [4, 'velmoran_80s', 'VELMORAN 80s', '80s', '/listen/velmoran_80s/radio.mp3', '80s Hits (Demo)', 'Next 80s Hit'],
      [5, 'velmoran_softlumen', 'VELMORAN Softlumen', 'Softlumen', '/listen/velmoran_softlumen/radio.mp3', 'Love Songs (Demo)', 'Next Love Song'],
      [6, 'velmoran_pimbo', 'VELMORAN Pimbo', 'Pimbo', '/listen/velmoran_pimbo/radio.mp3', 'Pimbo-Modus (Demo)', 'Next Pimbo Song'],
    ];
    return demo.map(([id, shortcode, name, shortName, path, title, nextTitle]) => ({
      id,
      name,
      shortcode,
      shortName,
      url: origin + path,
      nowPlaying: { title, artist: 'Velmoran', art: 'assets/icon.webp' },
      nextPlaying: { title: nextTitle, artist: 'Artist', art: null },
      history: [],
    }));
  }

  Object.assign(window, {
    escapeHTML,
    stationNameHTML,
    sanitizeInfoHTML,
    getShortName,
    resolveUrl,
    resolveBitrate,
    songTimes,
    parseNowPlaying,
    parseNextPlaying,
    parseHistory,
    songKey,
    getMockStations,
  });
})();
