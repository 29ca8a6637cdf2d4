'use strict';
// What one listener costs the broadcaster's server per hour, the page as it was and as it is, side
// by side in one run: the main page's real scripts in jsdom on a simulated clock, against an
// AzuraCast with four stations whose songs last 200 s (the server learns of each new song 3 s after
// it began). Two servers:
//   no feed  - the pushed feed is not there (the SSE address fails); the static files are;
//   garbled  - the feed's hello is fine, pings come every 25 s, and every 12 s a publication that
//              is not JSON; "garbled JSON": the same publications as JSON whose data holds no entry.
// Per listener-hour: requests no cache can answer (/api/nowplaying?t=...), requests a cache or
// nginx can answer (/api/nowplaying_static/<shortcode>.json), and connections to the feed.
//   node bench/feed_requests.js [BASE_REVISION]   (default: the merge base with main)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { makePage, settle } = require('../www/tests/helpers/page');
const { installMediaStubs, installImageStub } = require('../www/tests/app-fixtures');

const ROOT = path.resolve(__dirname, '..');
const HOUR_S = 3600;
const SONG_S = 200;
const LEARN_S = 3;

function wwwOf(rev) {
  if (!rev) return path.join(ROOT, 'www');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmoran-feed-bench-'));
  execFileSync('sh', ['-c', `git -C "${ROOT}" archive ${rev} www | tar -x -C "${dir}"`]);
  return path.join(dir, 'www');
}

async function run(www, scenario) {
  const html = fs.readFileSync(path.join(www, 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => path.join(www, m[1]));
  const sources = [];
  const page = await makePage({
    html: html.replace(/<script\b[^>]*><\/script>\s*/g, ''),
    fakeTimers: true,
    prefs: { vm_station: '1' },
    beforeScripts: (w) => {
      w.EventSource = class {
        constructor(url) { this.url = url; this.onmessage = null; this.onerror = null; sources.push(this); w.setTimeout(() => this.open(), 50); }
        close() { this.closed = true; }
        send(data) { if (!this.closed && this.onmessage) this.onmessage({ data: typeof data === 'string' ? data : JSON.stringify(data) }); }
        open() {
          if (scenario === 'no feed') { if (this.onerror) this.onerror(new w.Event('error')); return; }
          this.send({ connect: { client: 'c', version: 'b', ping: 25, time: w.Date.now(), subs: {} } });
        }
      };
      installMediaStubs(w);
      installImageStub(w);
      w.fetch = async () => ({ ok: true, status: 200, blob: async () => new w.Blob(['mp3']) });
    },
    scripts,
  });
  const now = () => page.window.Date.now() / 1000;
  const t0 = now();
  const objects = [1, 2, 3, 4].map((id) => ({ id, name: `VELMORAN S${id}`, shortcode: `velmoran_s${id}`, listen_url: `https://r.example/s${id}.mp3` }));
  const entryOf = (o) => {
    const off = o.id * 37;  // the stations' songs end at different moments
    const k = Math.max(0, Math.floor((now() - t0 + off - LEARN_S) / SONG_S));
    const playedAt = t0 - off + k * SONG_S;
    return {
      station: o, now_playing: { song: { id: `${o.id}-${k}`, title: `Song ${k}`, artist: 'Band' }, played_at: Math.round(playedAt),
        duration: SONG_S, elapsed: Math.floor(now() - playedAt), remaining: Math.ceil(playedAt + SONG_S - now()) },
      playing_next: null, song_history: [],
    };
  };
  const counts = { list: 0, files: 0 };
  page.shell.handle('http_request', ({ req }) => {
    const url = new URL(req.url);
    const ok = (data, status = 200) => ({ status, headers: {}, url: req.url, data });
    if (url.pathname.endsWith('/stations')) return ok(objects);
    const m = url.pathname.match(/\/nowplaying_static\/([^/]+)\.json$/);
    if (m) { counts.files += 1; return ok(entryOf(objects.find((o) => o.shortcode === m[1]))); }
    if (url.pathname.endsWith('/nowplaying')) { counts.list += 1; return ok(objects.map(entryOf)); }
    return ok({ message: 'not found' }, 404);
  });
  for (let i = 0; i < 40 && !page.get('hub'); i++) await settle(page, 50);
  await settle(page, 1000);
  const start = { ...counts, connects: sources.length };
  let nextPub = now() + 12;
  let nextPing = now() + 25;
  while (now() - t0 < HOUR_S) {
    await settle(page, 1000);
    if (scenario !== 'no feed' && now() >= nextPing) {
      nextPing += 25;
      for (const s of sources) s.send({});
    }
    if (scenario !== 'no feed' && now() >= nextPub) {
      nextPub += 12;
      const pub = scenario === 'garbled' ? 'np: <garbage>'
        : { channel: 'station:velmoran_s1', pub: { data: { np: 'garbage', current_time: Math.floor(now()) }, offset: 1 } };
      for (const s of sources) s.send(pub);
    }
  }
  const hours = (now() - t0) / HOUR_S;
  const result = {
    list: Math.round((counts.list - start.list) / hours),
    files: Math.round((counts.files - start.files) / hours),
    connects: Math.round((sources.length - start.connects) / hours),
  };
  page.close();
  return result;
}

(async () => {
  let base = process.argv[2];
  if (!base) base = execFileSync('git', ['-C', ROOT, 'merge-base', 'HEAD', 'main']).toString().trim();
  const before = wwwOf(base);
  const now = wwwOf(null);
  console.log(`per listener-hour, page at ${base.slice(0, 10)} (before) and the working tree (now), 4 stations, ${SONG_S} s songs`);
  console.log('scenario     page     uncachable /nowplaying?t=   cachable static files   feed connections');
  for (const scenario of ['no feed', 'garbled', 'garbled JSON']) {
    const rows = [];
    for (const [name, www] of [['before', before], ['now', now]]) rows.push([name, await run(www, scenario)]);
    for (const [name, r] of rows) {
      console.log(`${scenario.padEnd(12)} ${name.padEnd(8)} ${String(r.list).padStart(24)}   ${String(r.files).padStart(21)}   ${String(r.connects).padStart(16)}`);
    }
    const [b, n] = rows.map((x) => x[1]);
    console.log(`${''.padEnd(12)} ratio    ${(n.list / Math.max(1, b.list)).toFixed(3).padStart(24)}   ${''.padStart(21)}   ${(n.connects / Math.max(1, b.connects)).toFixed(3).padStart(16)}`);
  }
  if (before !== path.join(ROOT, 'www')) fs.rmSync(path.dirname(before), { recursive: true, force: true });
})();
