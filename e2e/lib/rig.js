'use strict';
// The outside world of the program for end-to-end runs, all on loopback and on free ports:
// - an AzuraCast-compatible radio API serving the recorded answers with live times,
// - a music server (song media, likes, pictures),
// - a real Icecast 2 server fed by ffmpeg, one mount per station, behind a TLS front whose
//   certificate the program trusts for 127.0.0.1 alone (rig.env names it).
// Every piece has its own stop(); startRig() puts them together and rig.stop() takes them down.
//
//   const rig = await startRig({ cors: true });
//   const app = await launch({ name, home, env: rig.env });   // env: the servers and the trusted certificate
//   rig.azura.nextSong(3, { inSeconds: 12 });                  // station 3 moves on to its next song
//   rig.tls.openStreams(rig.mountOf(3));                        // stream connections now open
//   await app.stop(); await rig.stop();

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const zlib = require('node:zlib');
const { ROOT, freePort } = require('./app');
const stream = require('./stream');

const FIXTURES = path.join(ROOT, 'www', 'tests', 'fixtures');
const CAPTURED_AT = 1797336000;  // when the AzuraCast answers were recorded (Unix seconds)
const { APP_ID } = require('../../tools/deployment');

const nowSec = () => Date.now() / 1000;

// ---- Pictures ------------------------------------------------------------------------------------

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// A square RGB picture whose colours follow from `seed`: a diagonal two-colour gradient with a
// lighter disc in the middle, so different covers are easy to tell apart on a screenshot.
function makePng(seed, size = 240) {
  const h = crypto.createHash('sha1').update(String(seed)).digest();
  const a = [h[0], h[1], h[2]];
  const b = [h[3], h[4], h[5]];
  const raw = Buffer.alloc((size * 3 + 1) * size);
  const r2 = (size * 0.28) ** 2;
  for (let y = 0; y < size; y++) {
    const row = y * (size * 3 + 1);
    raw[row] = 0;
    for (let x = 0; x < size; x++) {
      const t = (x + y) / (2 * size);
      const disc = (x - size / 2) ** 2 + (y - size / 2) ** 2 < r2;
      for (let c = 0; c < 3; c++) {
        let v = a[c] * (1 - t) + b[c] * t;
        if (disc) v = 255 - (255 - v) * 0.35;
        raw[row + 1 + x * 3 + c] = v;
      }
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr), pngChunk('IDAT', zlib.deflateSync(raw)), pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

const pictureCache = new Map();
function picture(seed) {
  if (!pictureCache.has(seed)) pictureCache.set(seed, makePng(seed));
  return pictureCache.get(seed);
}

// ---- Small HTTP helpers --------------------------------------------------------------------------

function send(res, status, body, type = 'application/json', extra = {}) {
  const data = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': data.length, ...extra });
  res.end(data);
}

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', () => resolve(''));
  });
}

async function listen(server) {
  const port = await freePort();
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(port, '127.0.0.1', resolve); });
  const sockets = new Set();
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((r) => { for (const s of sockets) s.destroy(); server.close(() => r()); }),
  };
}

// ---- AzuraCast -----------------------------------------------------------------------------------

// Serves /api/stations?hydrate=1 and /api/nowplaying from the recorded answers, moved to the present:
// each song keeps its recorded elapsed time at the moment the server starts and runs for at least
// `remaining` more seconds, so nothing ends by itself during a test. Stream addresses point at
// `streamOrigin` (given as http://, as AzuraCast often reports them; the page makes them https).
// Song pictures and the site's fallback cover are served from this server.
// `schedule` (the demo): station id -> { songs: [{ song, duration }], startedAt }: that station plays its
// songs in a loop from `startedAt` (Unix seconds, when the first one reaches the stream) and its
// now-playing, next song and history follow the clock. `streamers`: station id -> the name of a live
// streamer that station reports.
// `requestable`: station id -> the songs listeners may request there ({ id, artist, title, album });
// those stations report `requests_enabled`. `programme`: station id -> its schedule rows
// ({ name, start, end } in Unix seconds; `type` and `title` optional) for /api/station/{id}/schedule.
async function startAzura({ streamOrigin, remaining = 900, schedule = {}, streamers = {}, requestable = {}, programme = {} } = {}) {
  const server = http.createServer();
  const net = await listen(server);
  const origin = net.origin;
  const load = (name) => JSON.parse(fs.readFileSync(path.join(FIXTURES, 'azuracast', name), 'utf8')
    .split('https://radio.velmoran.example/listen/').join(`${streamOrigin}/listen/`)
    .split('https://radio.velmoran.example').join(origin)
    .split('https://www.velmoran.example').join(origin));
  const stationObjects = load('stations.json');
  for (const o of stationObjects) o.requests_enabled = !!requestable[o.id];
  const recorded = load('nowplaying.json');
  const shift = nowSec() - CAPTURED_AT;
  const startedAt = nowSec();
  let counter = 0;
  // Live shows on air: station id -> { name, start (Unix seconds), art (address or null) }.
  const shows = new Map(Object.entries(streamers).map(([id, name]) => [Number(id), { name, start: Math.round(startedAt), art: null }]));
  let showCounter = 0;

  // Per station: the song on air, the one after it and the history, in absolute (present) times.
  const live = new Map();
  for (const e of recorded) {
    const np = e.now_playing;
    const playedAt = np ? np.played_at + shift : null;
    const elapsed = np ? nowSec() - playedAt : 0;
    live.set(e.station.id, {
      entry: e,
      now: np ? { song: np.song, playedAt, duration: Math.max(np.duration, Math.ceil(elapsed + remaining)) } : null,
      next: e.playing_next ? { song: e.playing_next.song, duration: e.playing_next.duration } : null,
      history: (e.song_history || []).map((h) => ({ song: h.song, playedAt: h.played_at + shift, duration: h.duration })),
    });
  }

  const songs = new Map();  // song id -> song object, for the music server's answers
  const remember = (s) => { if (s && s.id) songs.set(s.id, s); };
  for (const st of live.values()) { remember(st.now && st.now.song); remember(st.next && st.next.song); st.history.forEach((h) => remember(h.song)); }
  for (const [id, plan] of Object.entries(schedule)) {
    const station = stationObjects.find((x) => String(x.id) === String(id));
    for (const x of plan.songs) {
      if (!x.song.art) x.song.art = `${origin}/api/station/${station.shortcode}/art/${x.song.id}.png`;
      remember(x.song);
    }
  }

  function makeSong(stationId) {
    counter += 1;
    const id = crypto.createHash('md5').update(`rig-${stationId}-${counter}`).digest('hex');
    const s = {
      id, art: `${origin}/api/station/rig/art/${id}.jpg`, custom_fields: {}, text: '',
      artist: `Rig Artist ${counter}`, title: `Rig Song ${counter}`, album: `Rig Album ${counter}`, genre: '', isrc: '', lyrics: '',
    };
    s.text = `${s.artist} - ${s.title}`;
    remember(s);
    return s;
  }

  // A scheduled station's state at time t: the song on air, the one after it and the five before it.
  function followSchedule(id, t) {
    const plan = schedule[id];
    const st = live.get(id);
    if (!plan || !st) return;
    const total = plan.songs.reduce((sum, x) => sum + x.duration, 0);
    const loop = Math.floor((t - plan.startedAt) / total);
    let start = plan.startedAt + loop * total;
    let i = 0;
    while (start + plan.songs[i].duration <= t) { start += plan.songs[i].duration; i += 1; }
    const at = (k) => plan.songs[((k % plan.songs.length) + plan.songs.length) % plan.songs.length];
    st.now = { song: at(i).song, playedAt: start, duration: at(i).duration };
    st.next = { song: at(i + 1).song, duration: at(i + 1).duration };
    st.history = [];
    for (let k = i - 1, p = start; k >= i - 5; k--) {
      p -= at(k).duration;
      st.history.push({ song: at(k).song, playedAt: p, duration: at(k).duration });
    }
  }

  function entryFor(id, t) {
    followSchedule(id, t);
    const st = live.get(id);
    const e = JSON.parse(JSON.stringify(st.entry));
    if (st.now) {
      const p = st.now.playedAt;
      e.now_playing = {
        ...e.now_playing, sh_id: 10000 + counter, song: st.now.song, played_at: Math.round(p), duration: st.now.duration,
        elapsed: Math.max(0, Math.floor(t - p)), remaining: Math.max(0, Math.ceil(p + st.now.duration - t)),
        is_request: !!st.now.isRequest,
      };
    } else {
      e.now_playing = null;
    }
    const show = shows.get(id);
    if (show) {
      e.live = { is_live: true, streamer_name: show.name, broadcast_start: show.start, art: show.art };
      if (e.now_playing) e.now_playing.streamer = show.name;
    } else {
      e.live = { is_live: false, streamer_name: '', broadcast_start: null, art: null };
    }
    e.playing_next = st.next && st.now ? {
      cued_at: Math.round(st.now.playedAt + st.now.duration - 12), played_at: Math.round(st.now.playedAt + st.now.duration),
      duration: st.next.duration, playlist: 'Rotation', is_request: false, song: st.next.song,
    } : null;
    e.song_history = st.history.map((h, i) => ({
      sh_id: 9000 - i, played_at: Math.round(h.playedAt), duration: h.duration, playlist: 'Rotation', streamer: '', is_request: false, song: h.song,
    }));
    return e;
  }

  // AzuraCast's High-Performance Now Playing feed: Centrifugo's unidirectional SSE behind
  // /api/live/nowplaying/sse, one channel "station:<shortcode>" per station. A connection names its
  // channels in the cf_connect query ({"subs":{"station:x":{"recover":true}}}); the first message
  // is the connect push with the last publication of each channel, then come publications and
  // empty pings. Like Centrifugo, the answer echoes the request's Origin for CORS.
  // Fault switches: `status` (answer every new connection with it), `mode` "garbage" (sends text
  // that is not JSON), "garbled" (a good hello, then publications whose data holds no entry) or
  // "stall" (sends nothing more, the connection stays open), `drop()`. `shape` "data": the hello of
  // servers from December 2023 to May 2024, the initial rows in connect.data as
  // { channel, pub: { data, offset } }, and no connect.time.
  let offset = 0;
  let failing = 0;
  const shortcodeOf = (id) => (stationObjects.find((o) => o.id === id) || {}).shortcode;
  const idOf = (channel) => { const o = stationObjects.find((x) => `station:${x.shortcode}` === channel); return o ? o.id : null; };
  const feed = {
    enabled: true,
    status: 0,
    mode: 'ok',
    ping: 25,              // seconds between pings (Centrifugo's default)
    shape: 'subs',         // where the hello carries the initial rows: "subs" or "data"
    connections: new Set(),
    connects: [],          // { at, channels }
    publications: [],      // { at, id }
    message(id) {
      const entry = entryFor(id, nowSec());
      return { np: entry, triggers: [], current_time: Math.floor(nowSec()) };
    },
    write(c, text) { if (!c.res.writableEnded) c.res.write(`data: ${text}\n\n`); },
    publish(id) {
      const channel = `station:${shortcodeOf(id)}`;
      offset += 1;
      const at = Date.now();
      let sent = false;
      for (const c of feed.connections) {
        if (!c.channels.includes(channel) || feed.mode === 'stall') continue;
        const data = feed.mode === 'garbled' ? { np: 'np: <garbage>', triggers: [], current_time: Math.floor(nowSec()) } : feed.message(id);
        feed.write(c, feed.mode === 'garbage' ? 'np: <garbage>' : JSON.stringify({ channel, pub: { data, offset } }));
        sent = true;
      }
      if (sent) feed.publications.push({ at, id });
    },
    drop() { for (const c of feed.connections) c.res.destroy(); feed.connections.clear(); },
    handle(req, res, url) {
      if (!feed.enabled) return send(res, 404, { message: 'not found' });
      if (feed.status || failing) return send(res, feed.status || failing, { message: 'rig feed failure' });
      let subs;
      try { subs = JSON.parse(url.searchParams.get('cf_connect') || '{}').subs || {}; } catch { return send(res, 400, { message: 'bad cf_connect' }); }
      const channels = Object.keys(subs);
      const cors = req.headers.origin ? { 'Access-Control-Allow-Origin': req.headers.origin, 'Access-Control-Allow-Credentials': 'true' } : {};
      res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'private, no-cache, no-store, must-revalidate, max-age=0', ...cors });
      const c = { res, channels };
      feed.connections.add(c);
      feed.connects.push({ at: Date.now(), channels });
      const subsOut = {};
      for (const ch of channels) {
        const id = idOf(ch);
        subsOut[ch] = id === null ? {} : { recoverable: true, epoch: 'rig', offset, publications: [{ data: feed.message(id), offset }] };
      }
      if (feed.mode === 'garbage') feed.write(c, '{"connect": <garbage');
      else if (feed.mode !== 'stall' && feed.shape === 'data') {
        const rows = channels.filter((ch) => idOf(ch) !== null).map((ch) => ({ channel: ch, pub: { data: feed.message(idOf(ch)), offset } }));
        feed.write(c, JSON.stringify({ connect: { client: crypto.randomUUID(), version: 'rig', data: rows, subs: {}, ping: feed.ping, session: crypto.randomUUID() } }));
      } else if (feed.mode !== 'stall') {
        feed.write(c, JSON.stringify({ connect: { client: crypto.randomUUID(), version: 'rig', subs: subsOut, ping: feed.ping, session: crypto.randomUUID(), time: Date.now() } }));
      }
      const timer = setInterval(() => { if (feed.mode === 'ok') feed.write(c, '{}'); }, feed.ping * 1000);
      const end = () => { clearInterval(timer); feed.connections.delete(c); };
      res.on('close', end);
      req.on('close', end);
    },
  };

  const azura = {
    origin,
    feed,
    apiBase: `${origin}/api`,
    requests: [],          // { path, at }
    // An HTTP status to answer every API request with, 0 for normal answers. A failing server
    // also ends the feed's connections and refuses new ones.
    get failing() { return failing; },
    set failing(v) { failing = v; if (v) feed.drop(); },
    emptyNowPlaying: false, // answer /nowplaying with [] (as right after a server restart)
    stationObjects,        // the /stations answer; tests may change it
    songs,
    // What /nowplaying reports now for one station.
    entry: (id) => entryFor(id, nowSec()),
    // The song on air as the server reports it: { id, artist, title, playedAt }.
    current(id) {
      followSchedule(id, nowSec());
      const st = live.get(id);
      return st && st.now ? { ...st.now.song, playedAt: st.now.playedAt } : null;
    },
    // Moves a station on to its next song. `inSeconds`: when the new song starts, from now (AzuraCast
    // reports songs a little ahead of the audio: its played_at already includes the playback delay).
    // Returns { now, next, playedAt } of the new state.
    // `at` instead of `inSeconds`: the start as Unix seconds.
    // `song`: the song to play instead of the next one (`isRequest`: a listener asked for it).
    nextSong(id, { inSeconds = 0, at = null, duration = 600, song = null, isRequest = false } = {}) {
      const st = live.get(id);
      if (!st) throw new Error(`no station ${id}`);
      if (st.now) st.history.unshift({ song: st.now.song, playedAt: st.now.playedAt, duration: st.now.duration });
      st.history = st.history.slice(0, 5);
      const playedAt = at === null ? Math.round(nowSec() + inSeconds) : at;
      st.now = { song: song || (st.next ? st.next.song : makeSong(id)), playedAt, duration, isRequest };
      st.next = { song: makeSong(id), duration: 200.5 };
      feed.publish(id);
      return { now: st.now.song, next: st.next.song, playedAt: st.now.playedAt };
    },
    // Shortens the song on air of a station so that it ends at `at` (Unix seconds), as AzuraCast
    // reports a song whose end is near.
    endSongAt(id, at) {
      const st = live.get(id);
      if (st && st.now) st.now.duration = at - st.now.playedAt;
    },
    // A live streamer goes on air on a station, as AzuraCast reports one: `live` with the
    // streamer's name, the broadcast's start and the streamer's picture (`art: false` for none).
    // With `song`, the station moves on to a new song as it starts (see nextSong). The feed's
    // listeners are told.
    startShow(id, { name = 'Rig Live Show', art = true, song = false } = {}) {
      showCounter += 1;
      shows.set(id, {
        name, start: Math.round(nowSec()),
        art: art ? `${origin}/api/station/${id}/streamer/${showCounter}|${Math.round(nowSec())}/art` : null,
      });
      if (song) return azura.nextSong(id, song === true ? {} : song);
      feed.publish(id);
      return shows.get(id);
    },
    endShow(id) {
      shows.delete(id);
      feed.publish(id);
    },
    show: (id) => shows.get(id) || null,
    // Stream paths of the stations, in the order of the /stations answer.
    mounts: () => stationObjects.map((s) => new URL(s.listen_url).pathname),
    stop: () => { clearInterval(scheduleTimer); return net.close(); },
  };

  // ---- Static now-playing files, song requests, the programme ----
  // As AzuraCast serves them: /api/nowplaying_static/<shortcode>.json is the station's entry,
  // rewritten at every sync and sent by nginx with `expires 10s` and CORS for everyone
  // (`azura.staticFiles` false: a server without them, 404). /api/station/{id}/requests lists the
  // requestable songs, all at once or, with per_page (at most 25 without an account) and page, as
  // { page, per_page, total, total_pages, links, rows }, searched with searchPhrase over title,
  // artist and album; each row is { request_id, request_url, song }. GET or POST on a row's
  // request_url submits it: { success, message, formatted_message }, or AzuraCast's error record
  // (HTTP 500, "Cannot submit request: ...") when the song waits already, played too recently, or
  // the same listener asked less than `requestDelay` seconds ago. German answers for a client that
  // asks for German. /api/station/{id}/schedule lists the programme's current and next rows.
  azura.staticFiles = true;
  azura.requestDelay = 300;
  azura.songRequests = [];   // { stationId, requestId, at, method, language }
  const texts = {
    en: {
      ok: 'Your request has been submitted and will be played soon.',
      prefix: 'Cannot submit request: ',
      pending: 'This song was already requested and will play soon.',
      played: 'This song or artist has been played too recently. Wait a while before requesting it again.',
      soon: (m) => `You have submitted a request too recently! Please wait ${m} minutes before submitting another one.`,
      missing: 'Record not found',
    },
    de: {
      ok: 'Dein Musikwunsch wurde übermittelt und wird bald gespielt.',
      prefix: 'Musikwunsch nicht möglich: ',
      pending: 'Dieser Titel wurde bereits gewünscht und läuft bald.',
      played: 'Dieser Titel oder Künstler lief erst vor Kurzem. Bitte warte eine Weile.',
      soon: (m) => `Du hast gerade erst einen Wunsch abgeschickt! Bitte warte ${m} Minuten.`,
      missing: 'Eintrag nicht gefunden',
    },
  };
  const songRow = (stationId, x) => {
    const station = stationObjects.find((o) => o.id === stationId);
    const song = {
      id: x.id, art: `${origin}/api/station/${station.shortcode}/art/${x.id}.png`, custom_fields: [], text: `${x.artist} - ${x.title}`,
      artist: x.artist, title: x.title, album: x.album || '', genre: '', isrc: '', lyrics: '',
    };
    return { request_id: x.id, request_url: `/api/station/${stationId}/request/${x.id}`, song };
  };
  const requestableSongs = new Map(Object.entries(requestable).map(([id, songs]) => [Number(id), songs]));
  for (const [id, songs] of requestableSongs) for (const x of songs) remember(songRow(id, x).song);
  const stationByKey = (key) => stationObjects.find((o) => String(o.id) === key || o.shortcode === key);
  const apiError = (code, message, type = 'Error') => ({ code, type, message, formatted_message: message, extra_data: [], success: false });

  async function stationRoute(req, res, url) {
    const lang = /^de\b/i.test(req.headers['accept-language'] || '') ? 'de' : 'en';
    const T = texts[lang];
    const file = url.pathname.match(/^\/api\/nowplaying_static\/([^/]+)\.json$/);
    if (file) {
      const o = stationByKey(file[1]);
      if (!azura.staticFiles || !o || !live.has(o.id)) return send(res, 404, apiError(404, 'Not found'));
      const expires = new Date(Date.now() + 10000).toUTCString();
      return send(res, 200, entryFor(o.id, nowSec()), 'application/json',
        { 'Cache-Control': 'max-age=10', Expires: expires, 'Access-Control-Allow-Origin': '*' });
    }
    const m = url.pathname.match(/^\/api\/station\/([^/]+)(\/.*)?$/);
    const o = m && stationByKey(decodeURIComponent(m[1]));
    if (!o) return send(res, 404, apiError(404, T.missing));
    const rest = m[2] || '';
    if (rest === '/schedule') {
      const t = nowSec();
      const rows = (programme[o.id] || []).filter((r) => r.end > t).sort((a, b) => a.start - b.start)
        .slice(0, Number(url.searchParams.get('rows')) || 5)
        .map((r, i) => ({
          id: 100 + i, type: r.type || 'playlist', name: r.name, title: r.title || r.name,
          description: `${(r.type || 'playlist') === 'streamer' ? 'Streamer' : 'Playlist'}: ${r.name}`,
          start_timestamp: Math.round(r.start), start: new Date(r.start * 1000).toISOString(),
          end_timestamp: Math.round(r.end), end: new Date(r.end * 1000).toISOString(), is_now: r.start <= t && t < r.end,
        }));
      return send(res, 200, rows);
    }
    const songs = requestableSongs.get(o.id);
    if (rest === '/requests') {
      if (!songs) return send(res, 500, apiError(500, 'This station does not support requests.', 'StationUnsupportedException'));
      const phrase = (url.searchParams.get('searchPhrase') || '').trim().toLowerCase();
      const rows = songs.filter((x) => !phrase || [x.title, x.artist, x.album || ''].some((f) => f.toLowerCase().includes(phrase)))
        .sort((a, b) => a.artist.localeCompare(b.artist) || a.title.localeCompare(b.title))
        .map((x) => songRow(o.id, x));
      const perPage = url.searchParams.get('per_page') ?? url.searchParams.get('rowCount');
      if (perPage === null) return send(res, 200, rows);
      const per = Math.min(Number(perPage) > 0 ? Number(perPage) : Infinity, 25);
      const pages = Math.max(1, Math.ceil(rows.length / per));
      const page = Math.min(Math.max(1, Number(url.searchParams.get('page') ?? url.searchParams.get('current')) || 1), pages);
      const link = (n) => `${origin}${url.pathname}?${new URLSearchParams({ ...Object.fromEntries(url.searchParams), page: n })}`;
      return send(res, 200, {
        page, per_page: per, total: rows.length, total_pages: pages,
        links: { first: link(1), previous: link(Math.max(1, page - 1)), next: link(Math.min(pages, page + 1)), last: link(pages) },
        rows: rows.slice((page - 1) * per, page * per),
      });
    }
    const sub = rest.match(/^\/request\/([^/]+)$/);
    if (sub && (req.method === 'GET' || req.method === 'POST')) {
      if (!songs) return send(res, 500, apiError(500, 'This station does not support requests.', 'StationUnsupportedException'));
      const id = decodeURIComponent(sub[1]);
      if (!songs.some((x) => x.id === id)) return send(res, 404, apiError(404, T.missing, 'NotFoundException'));
      const refuse = (why) => send(res, 500, apiError(500, T.prefix + why, 'CannotCompleteActionException'));
      const t = nowSec();
      const kept = azura.songRequests.filter((r) => r.accepted);
      if (kept.some((r) => r.stationId === o.id && r.requestId === id && !r.played)) return refuse(T.pending);
      const cur = live.get(o.id) && live.get(o.id).now;
      if (cur && cur.song && cur.song.id === id) return refuse(T.played);
      const last = kept.filter((r) => t - r.at < azura.requestDelay).pop();
      if (last) return refuse(T.soon(Math.ceil((last.at + azura.requestDelay - t) / 60)));
      azura.songRequests.push({ stationId: o.id, requestId: id, at: t, method: req.method, language: lang, accepted: true });
      return send(res, 200, { success: true, message: T.ok, formatted_message: T.ok });
    }
    return send(res, 404, apiError(404, T.missing));
  }
  // The requested song `requestId` of station `id` comes on air (its now_playing says is_request).
  azura.playRequest = (id, requestId) => {
    const x = (requestableSongs.get(id) || []).find((s) => s.id === requestId);
    if (!x) throw new Error(`no requestable song ${requestId}`);
    for (const r of azura.songRequests) if (r.stationId === id && r.requestId === requestId) r.played = true;
    return azura.nextSong(id, { song: songRow(id, x).song, isRequest: true });
  };

  // A scheduled station moves on by the clock; like AzuraCast, tell the feed's listeners when the
  // song on air changes (without it, a page on the feed would never see the change).
  const onAir = new Map();
  const scheduleTimer = setInterval(() => {
    for (const id of Object.keys(schedule).map(Number)) {
      if (!schedule[id].startedAt) continue;
      const song = azura.current(id);
      const key = song ? `${song.id}@${song.playedAt}` : '';
      if (onAir.has(id) && onAir.get(id) !== key) feed.publish(id);
      onAir.set(id, key);
    }
  }, 500);
  scheduleTimer.unref();

  server.on('request', (req, res) => {
    const url = new URL(req.url, origin);
    if (url.pathname.startsWith('/api/station/') && url.pathname.includes('/art/')) {
      return send(res, 200, picture(url.pathname), 'image/png');
    }
    if (/^\/api\/station\/[^/]+\/streamer\/[^/]+\/art$/.test(url.pathname)) {
      return send(res, 200, picture(decodeURIComponent(url.pathname)), 'image/png');
    }
    if (url.pathname === '/apple-icon.png') return send(res, 200, picture('site-fallback'), 'image/png');
    if (url.pathname === '/api/status') return send(res, 200, { online: true, timestamp: Math.round(nowSec()) });
    azura.requests.push({ path: url.pathname + url.search, at: Date.now() });
    if (url.pathname === '/api/live/nowplaying/sse') return feed.handle(req, res, url);
    if (azura.failing && url.pathname.startsWith('/api/')) return send(res, azura.failing, { message: 'rig failure' });
    if (url.pathname === '/api/stations') return send(res, 200, stationObjects);
    if (url.pathname.startsWith('/api/nowplaying_static/') || url.pathname.startsWith('/api/station/')) {
      return stationRoute(req, res, url);
    }
    if (url.pathname === '/api/nowplaying') {
      if (azura.emptyNowPlaying) return send(res, 200, [], 'application/json', { 'Cache-Control': 'max-age=15' });
      const t = nowSec();
      return send(res, 200, [...live.keys()].map((id) => entryFor(id, t)), 'application/json', { 'Cache-Control': 'max-age=15' });
    }
    return send(res, 404, { message: 'not found' });
  });
  return azura;
}

// ---- Music server --------------------------------------------------------------------------------

// GET /api/v1/song/<key> answers a record with pictures on this server (artist, title and band text
// taken from `songInfo(key)` when it knows the song); POST and DELETE /api/v1/like are recorded.
async function startMusic({ songInfo = () => null, onLike = () => {} } = {}) {
  const server = http.createServer();
  const net = await listen(server);
  const origin = net.origin;
  const music = {
    origin,            // where the records point (the TLS front's origin when the rig puts one in front)
    port: net.port,
    apiBase: `${origin}/api/v1`,
    requests: [],      // { method, path, at }
    likes: [],         // { method, body }
    failing: 0,        // status for every /song/ request, 0 for normal answers
    likeStatus: 200,   // status for like calls
    overrides: new Map(), // song key -> the answer body to send instead
    pictureRequests: [],
    recordFor(key) {
      const s = songInfo(key) || {};
      const k = encodeURIComponent(key);
      const origin = music.origin;
      return {
        song_id: key,
        artist: s.artist || 'Rig Band',
        title: s.title || '',
        album_cover: `${origin}/media/covers/${k}.png`,
        artist_image: `${origin}/media/artists/${k}-1.png`,
        artist_images: [`${origin}/media/artists/${k}-1.png`, `${origin}/media/artists/${k}-2.png`],
        artist_banners: [`${origin}/media/banners/${k}.png`],
        album_images: [],
        band_info: s.band_info || `<h3>${s.artist || 'Rig Band'}</h3><p>Band text for the loopback rig.</p>`,
      };
    },
    coverUrl: (key) => `${music.origin}/media/covers/${encodeURIComponent(key)}.png`,
    // SHA-256 digests (hex) of the pictures the record of `key` names: the cover and the artist photos.
    pictureDigests(key) {
      const r = music.recordFor(key);
      return [r.album_cover, ...r.artist_images]
        .map((u) => crypto.createHash('sha256').update(picture(new URL(u).pathname)).digest('hex'));
    },
    stop: () => net.close(),
  };
  server.on('request', async (req, res) => {
    const url = new URL(req.url, origin);
    if (url.pathname.startsWith('/media/')) {
      music.pictureRequests.push(url.pathname);
      return send(res, 200, picture(url.pathname), 'image/png');
    }
    music.requests.push({ method: req.method, path: url.pathname, at: Date.now() });
    const songPrefix = '/api/v1/song/';
    if (req.method === 'GET' && url.pathname.startsWith(songPrefix)) {
      if (music.failing) return send(res, music.failing, { success: false });
      const key = decodeURIComponent(url.pathname.slice(songPrefix.length));
      if (music.overrides.has(key)) return send(res, 200, music.overrides.get(key));
      return send(res, 200, { success: true, data: music.recordFor(key) });
    }
    if (url.pathname === '/api/v1/like' && (req.method === 'POST' || req.method === 'DELETE')) {
      const text = await readBody(req);
      let body;
      try { body = JSON.parse(text); } catch { body = text; }
      music.likes.push({ method: req.method, body, contentType: req.headers['content-type'] || '' });
      onLike(req.method, body, music.likeStatus);
      return send(res, music.likeStatus, { success: music.likeStatus < 400 });
    }
    return send(res, 404, { message: 'not found' });
  });
  return music;
}

// ---- The whole rig -------------------------------------------------------------------------------

// Starts everything. `cors`: Icecast adds Access-Control-Allow-Origin "*" (needed by the equalizer's
// audio graph). Frequencies of the station tones go up from 330 Hz in the /stations order.
// `tone`: the id of a station whose mount plays a tone that `rig.changeSongAt` switches at a song
// boundary (440 Hz at first); the other mounts play their fixed tones.
// The demo (tools/demo.js) also passes `schedule` and `streamers` (see startAzura), `songInfo(key)`
// (music records), `onLike(method, body, status)` and `feed(mounts, stations)`, the feeder's mounts
// ({ path, file }); scheduled stations start their first song when the feed goes live. `httpsMusic`: the
// music server is reached through a TLS front of its own (the page shows band pictures from https only).
// `requestable` and `programme`: see startAzura.
async function startRig({ cors = false, tone = null, schedule = {}, streamers = {}, songInfo = null, feed = null,
  onLike, httpsMusic = false, requestable = {}, programme = {} } = {}) {
  const parts = [];
  const rig = { parts };
  rig.stop = async () => {
    for (const p of parts.reverse()) {
      try { await p(); } catch (e) { console.error('[rig] stop failed:', e.message); }
    }
    parts.length = 0;
  };
  try {
    const ca = stream.makeTestCa();
    parts.push(async () => fs.rmSync(ca.dir, { recursive: true, force: true }));
    rig.ca = ca;

    rig.icecast = await stream.startIcecast({ cors });
    parts.push(() => rig.icecast.stop());
    rig.tls = await stream.startTlsFront({ key: ca.key, cert: ca.cert, targetPort: rig.icecast.port });
    parts.push(() => rig.tls.stop());

    rig.azura = await startAzura({ streamOrigin: `http://127.0.0.1:${rig.tls.port}`, schedule, streamers, requestable, programme });
    parts.push(() => rig.azura.stop());
    rig.music = await startMusic({ songInfo: (key) => (songInfo && songInfo(key)) || rig.azura.songs.get(key), onLike });
    parts.push(() => rig.music.stop());
    if (httpsMusic) {
      const front = await stream.startTlsFront({ key: ca.key, cert: ca.cert, targetPort: rig.music.port });
      parts.push(() => front.stop());
      rig.music.origin = front.origin;
      rig.music.apiBase = `${front.origin}/api/v1`;
    }

    const toneObject = tone === null ? null : rig.azura.stationObjects.find((s) => s.id === tone);
    const toneMount = toneObject ? new URL(toneObject.listen_url).pathname : null;
    const mounts = rig.azura.mounts();
    rig.feeder = await stream.startFeeder(rig.icecast, feed ? feed(mounts, rig.azura.stationObjects)
      : mounts.map((p, i) => ({ path: p, frequency: 330 + 110 * i })).filter((m) => m.path !== toneMount));
    parts.push(() => rig.feeder.stop());
    const live = nowSec();
    for (const plan of Object.values(schedule)) plan.startedAt = live;
    if (toneMount) {
      rig.tone = await stream.startToneFeeder(rig.icecast, { path: toneMount, frequency: 440 });
      parts.push(() => rig.tone.stop());
    }
  } catch (e) {
    await rig.stop();
    throw e;
  }
  rig.env = {
    VELMORAN_RADIO_API_URL: rig.azura.apiBase,
    VELMORAN_MUSIC_API_URL: rig.music.apiBase,
    VELMORAN_SITE_URL: rig.azura.origin,
    VELMORAN_TRUST_CERT: rig.ca.certFile,
    VELMORAN_TRUST_HOST: '127.0.0.1',
  };
  // A song boundary at the whole second `at` (Unix seconds) on the tone station: the song on air
  // ends then, the tone switches to `frequency` at that instant and the API reports the next song
  // with `at` as its played_at (and pushes it on the feed). Resolves to { switchedAt (ms), song }.
  rig.changeSongAt = async (at, frequency) => {
    if (!rig.tone) throw new Error('the rig has no tone station');
    rig.azura.endSongAt(tone, at);
    const switched = rig.tone.switchTo(frequency, at * 1000);
    await stream.sleep(Math.max(0, at * 1000 - Date.now()));
    const change = rig.azura.nextSong(tone, { at });
    return { switchedAt: await switched, ...change };
  };
  // The stream path of a station.
  rig.mountOf = (id) => new URL(rig.azura.stationObjects.find((s) => s.id === id).listen_url).pathname;
  return rig;
}

// Writes the preferences file of a fresh home (see makeHome in app.js): an object of texts.
function writePrefs(dirs, values) {
  const dir = path.join(dirs.XDG_CONFIG_HOME, APP_ID);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'prefs.json'), JSON.stringify(values));
}

function readPrefs(dirs) {
  try { return JSON.parse(fs.readFileSync(path.join(dirs.XDG_CONFIG_HOME, APP_ID, 'prefs.json'), 'utf8')); } catch { return null; }
}

module.exports = { startRig, startAzura, startMusic, writePrefs, readPrefs, makePng, APP_ID, CAPTURED_AT };
