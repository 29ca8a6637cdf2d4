'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page');
const { indexHTML, pageScripts, installMediaStubs, installImageStub } = require('./app-fixtures');

const BASE = 'https://radio.velmoran.example/api';

// An EventSource double: every instance is kept; the test speaks for the server.
function installEventSource(window) {
  const sources = [];
  class FakeEventSource {
    constructor(url) { this.url = url; this.closed = false; this.onmessage = null; this.onerror = null; sources.push(this); }
    close() { this.closed = true; }
    send(data) { if (this.onmessage) this.onmessage({ data: typeof data === 'string' ? data : JSON.stringify(data) }); }
    fail() { if (this.onerror) this.onerror(new window.Event('error')); }
  }
  window.EventSource = FakeEventSource;
  return sources;
}

// A now-playing entry; `now` (Unix seconds) gives it the elapsed time AzuraCast adds.
const np = (id, shortcode, songId, title, playedAt, now = playedAt) => ({
  station: { id, shortcode, name: 'VELMORAN ' + shortcode },
  now_playing: { song: { id: songId, title, artist: 'Band ' + id }, played_at: playedAt, duration: 200, elapsed: Math.round(now - playedAt) },
  playing_next: null,
  song_history: [],
});
const hello = (ping, ...entries) => ({
  connect: {
    client: 'c', version: '5', ping, session: 's', time: 0,
    subs: Object.fromEntries(entries.map((e) => [`station:${e.station.shortcode}`, { publications: [{ data: { np: e, triggers: [], current_time: 0 }, offset: 1 }] }])),
  },
});
const pub = (entry) => ({ channel: `station:${entry.station.shortcode}`, pub: { data: { np: entry, triggers: ['song_changed'], current_time: 0 }, offset: 2 } });

test('parseFeedMessage reads the Centrifugo messages AzuraCast sends and refuses text that is not JSON', async (t) => {
  const page = await makePage({ scripts: ['js/api/NowPlayingFeed.js'] });
  t.after(() => page.close());
  const parse = page.get('parseFeedMessage');
  const a = np(1, 'a', 's1', 'One', 100);
  const b = np(2, 'b', 's2', 'Two', 100);
  const ids = (r) => r.entries.map((e) => e.np.station.id);
  const at = (r) => r.entries.map((e) => e.currentTime);
  const row = (e, t) => ({ channel: `station:${e.station.shortcode}`, pub: { data: { np: e, triggers: [], current_time: t }, offset: 1 } });
  // text, type, entry ids, their current_time, ping, connect time (s), garbled publications
  const cases = [
    ['{}', 'ping', [], [], null, null, 0],
    ['null', 'ping', [], [], null, null, 0],
    [JSON.stringify(hello(25, a, b)), 'connect', [1, 2], [0, 0], 25, null, 0],
    [JSON.stringify({ connect: { time: 1700000000500, subs: { 'station:a': {} } } }), 'connect', [], [], null, 1700000000.5, 0],
    // servers from December 2023 to May 2024: the initial rows as connect.data
    [JSON.stringify({ connect: { ping: 25, time: 1700000030000, data: [row(a, 1700000000), row(b, 1700000010)] } }), 'connect', [1, 2], [1700000000, 1700000010], 25, 1700000030, 0],
    [JSON.stringify({ connect: { data: [{ channel: 'station:a', data: { np: a } }] } }), 'connect', [], [], null, null, 1],
    [JSON.stringify(pub(b)), 'pub', [2], [0], null, null, 0],
    [JSON.stringify({ channel: 'station:a', pub: { data: { np: a } } }), 'pub', [1], [null], null, null, 0],
    [JSON.stringify({ channel: 'station:a', pub: { data: { np: { now_playing: {} } } } }), 'pub', [], [], null, null, 1],
    [JSON.stringify({ channel: 'station:a', pub: { data: 'text' } }), 'pub', [], [], null, null, 1],
    [JSON.stringify({ connect: { subs: { 'station:a': { publications: [{ data: { np: a } }, 'x'] } } } }), 'connect', [1], [null], null, null, 1],
    [JSON.stringify({ channel: 'station:a', join: {} }), 'other', [], [], null, null, 0],
    ['[1,2]', 'other', [], [], null, null, 0],
  ];
  for (const [text, type, entryIds, times, ping, time, garbled] of cases) {
    const r = parse(text);
    assert.equal(r.type, type, text);
    assert.deepEqual([...ids(r)], entryIds, text);
    assert.deepEqual([...at(r)], times, text);
    assert.equal(r.ping, ping, text);
    assert.equal(r.time, time, text);
    assert.equal(r.garbled, garbled, text);
  }
  for (const bad of ['np: <garbage>', '{"connect": <garbage', '']) assert.throws(() => parse(bad), undefined, bad);
});

test('the feed: one channel per station, live on the hello; garbage, errors and silence put it down, it comes back after a back-off', async (t) => {
  let sources;
  const page = await makePage({ fakeTimers: true, beforeScripts: (w) => { sources = installEventSource(w); }, scripts: ['js/api/NowPlayingFeed.js'] });
  t.after(() => page.close());
  const events = [];
  page.window.__events = events;
  page.run(`var feed = new NowPlayingFeed('${BASE}/', {
    onEntries: (e) => window.__events.push('entries ' + e.map((x) => x.station.id).join()),
    onLive: () => window.__events.push('live'),
    onDown: () => window.__events.push('down'),
  });`);
  const feed = page.get('feed');
  const a = np(1, 'velmoran_rock', 's1', 'One', 100);
  const b = np(2, 'velmoran_80s', 's2', 'Two', 100);

  feed.subscribe(['velmoran_rock', 'velmoran_80s', 'velmoran_rock', '']);
  assert.equal(sources.length, 1);
  const url = new URL(sources[0].url);
  assert.equal(url.origin + url.pathname, `${BASE}/live/nowplaying/sse`);
  assert.deepEqual(JSON.parse(url.searchParams.get('cf_connect')),
    { subs: { 'station:velmoran_80s': { recover: true }, 'station:velmoran_rock': { recover: true } } });
  feed.subscribe(['velmoran_80s', 'velmoran_rock']);
  assert.equal(sources.length, 1, 'the same stations keep the connection');

  sources[0].send(hello(2, a, b));
  sources[0].send(pub(a));
  sources[0].send({});
  assert.deepEqual(events, ['live', 'entries 1,2', 'entries 1']);
  assert.equal(feed.live, true);

  // Each way of failing: down once, then polling until the next try; a feed that is back and
  // delivers a publication starts the back-off afresh.
  const failures = [
    ['garbage', (s) => s.send('np: <garbage>')],
    ['a publication without an entry', (s) => s.send({ channel: 'station:velmoran_rock', pub: { data: { np: 'x' } } })],
    ['an error', (s) => s.fail()],
    ['silence beyond the ping interval', () => page.clock.tick(2000 + 15000)],
  ];
  for (const [what, fail] of failures) {
    const s = sources.at(-1);
    events.length = 0;
    page.clock.tick(1000);
    s.send({});
    fail(s);
    assert.deepEqual(events, ['down'], what);
    assert.equal(feed.live, false, what);
    assert.equal(s.closed, true, what);
    const n = sources.length;
    page.clock.tick(4999);
    assert.equal(sources.length, n, `${what}: no new try before 5 s`);
    page.clock.tick(1);
    assert.equal(sources.length, n + 1, `${what}: tried again after 5 s`);
    sources.at(-1).send(hello(2, b));
    sources.at(-1).send(pub(b));
    assert.deepEqual(events, ['down', 'live', 'entries 2', 'entries 2'], `${what}: back`);
  }

  // A server that stays away: tries after 5, 15, 30, then every 60 s; an answer without a hello
  // is no answer.
  events.length = 0;
  sources.at(-1).fail();
  const gaps = [];
  let last = page.window.Date.now();
  for (let i = 0; i < 5; i++) {
    const n = sources.length;
    while (sources.length === n) page.clock.tick(500);
    gaps.push((page.window.Date.now() - last) / 1000);
    last = page.window.Date.now();
    if (i === 2) sources.at(-1).send(pub(a));  // out of order: fails at once
    else sources.at(-1).fail();
  }
  assert.deepEqual(gaps, [5, 15, 30, 60, 60]);
  assert.deepEqual(events, ['down'], 'no entries and no live from a feed without its hello');

  // A connection that never says hello counts as failed after 10 s.
  const n = sources.length;
  while (sources.length === n) page.clock.tick(500);
  page.clock.tick(10000);
  assert.equal(sources.at(-1).closed, true);

  feed.stop();
  const count = sources.length;
  page.clock.tick(120000);
  assert.equal(sources.length, count, 'stopped: no more tries');
});

// The page with its real scripts and an AzuraCast that offers the feed: the songs come pushed, no
// poll runs while the feed is live, polling takes over when it fails and stops when it is back.
test('controller: pushed songs take the pending road, polls only while the feed is down', async (t) => {
  let sources;
  const scripts = pageScripts();
  const page = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    prefs: { vm_station: '1' },
    beforeScripts: (w) => {
      sources = installEventSource(w);
      installMediaStubs(w);
      installImageStub(w);
      w.fetch = async () => ({ ok: true, status: 200, blob: async () => new w.Blob(['mp3']) });
    },
    scripts,
  });
  t.after(() => page.close());
  const now = () => page.window.Date.now() / 1000;
  const rock = { id: 1, name: 'VELMORAN Rock', shortcode: 'velmoran_rock', listen_url: 'https://r.example/rock.mp3' };
  let polled = np(1, 'velmoran_rock', 'old', 'Old Song', now() - 50, now());
  polled.station = rock;
  let held = null;  // a poll answer the test holds back
  page.shell.handle('http_request', ({ req }) => {
    if (req.url.includes('/stations')) return { status: 200, headers: {}, url: req.url, data: [rock] };
    const copy = JSON.parse(JSON.stringify(polled));
    // The station's static file holds its entry; /nowplaying lists them.
    const answer = { status: 200, headers: {}, url: req.url, data: req.url.includes('/nowplaying_static/') ? copy : [copy] };
    if (held) return new Promise((resolve) => { held.push(() => resolve(answer)); });
    return answer;
  });
  const polls = () => page.shell.calls.filter((c) => c.cmd === 'http_request' && c.args.req.url.includes('/nowplaying')).length;
  const $ = (id) => page.document.getElementById(id);

  for (let i = 0; i < 40 && !page.get('hub'); i++) await settle(page, 50);
  await settle(page, 200);
  assert.equal($('current-title').textContent, 'Old Song');
  assert.equal(sources.length, 1, 'the feed is asked for at the start');
  assert.deepEqual(Object.keys(JSON.parse(new URL(sources[0].url).searchParams.get('cf_connect')).subs), ['station:velmoran_rock']);

  // Down at first (no hello yet): the page polls.
  const p0 = polls();
  await settle(page, 10000);
  assert.equal(polls(), p0 + 1);
  const src = () => sources.at(-1);
  for (let i = 0; i < 40 && src().closed; i++) await settle(page, 500);  // the next try

  // Live: an hour without polls, and a pushed song that is audible at once is shown at once.
  src().send(hello(25, { ...np(1, 'velmoran_rock', 'old', 'Old Song', now() - 60, now()), station: rock }));
  assert.equal(page.get('appFeed').live, true);
  const p1 = polls();
  for (let i = 0; i < 144; i++) {
    await settle(page, 25000);
    src().send({});
  }
  assert.equal(polls(), p1, 'no now-playing request while the feed is live');
  src().send(pub({ ...np(1, 'velmoran_rock', 'pushed', 'Pushed Song', now() - 5, now()), station: rock }));
  await settle(page, 0);
  assert.equal($('current-title').textContent, 'Pushed Song');

  // While the radio plays, a pushed song waits for its moment (the lag), like a polled one.
  page.run('hub.toggleTuned();');
  const lag = page.get('radioPlayer').getLag();
  assert.equal(lag, 1.5, 'the element reports nothing here: the fixed delay');
  src().send(pub({ ...np(1, 'velmoran_rock', 'next', 'Next Song', now(), now()), station: rock }));
  await settle(page, 1400);
  assert.equal($('current-title').textContent, 'Pushed Song');
  await settle(page, 100);
  assert.equal($('current-title').textContent, 'Next Song');

  // A poll answer asked for before a pushed record never takes it back.
  held = [];
  src().fail();
  await settle(page, 0);                 // the feed went down: one poll at once, held back
  assert.equal(held.length, 1);
  polled = { ...np(1, 'velmoran_rock', 'next', 'Next Song', now() - 2, now()), station: rock };
  await settle(page, 5000);
  src().send(hello(25, { ...np(1, 'velmoran_rock', 'newest', 'Newest Song', now() - 30, now()), station: rock }));
  await settle(page, 0);
  assert.equal($('current-title').textContent, 'Newest Song');
  held.forEach((release) => release());
  held = null;
  await settle(page, 0);
  assert.equal($('current-title').textContent, 'Newest Song', 'the late answer was dropped');
  const p2 = polls();
  for (let i = 0; i < 4; i++) {
    await settle(page, 25000);
    src().send({});
  }
  assert.equal(polls(), p2, 'live again: polling stopped');
});

test('the feed: a server whose hello is fine but whose publications are garbled is tried with back-off, not every 5 s', async (t) => {
  let sources;
  const page = await makePage({ fakeTimers: true, beforeScripts: (w) => { sources = installEventSource(w); }, scripts: ['js/api/NowPlayingFeed.js'] });
  t.after(() => page.close());
  page.run(`var feed = new NowPlayingFeed('${BASE}', {});`);
  const feed = page.get('feed');
  const a = np(1, 'velmoran_rock', 's1', 'One', 100);
  feed.subscribe(['velmoran_rock']);
  const garbled = [
    'np: <garbage>',
    JSON.stringify({ channel: 'station:velmoran_rock', pub: { data: { np: null } } }),
    JSON.stringify({ channel: 'station:velmoran_rock', pub: { data: { np: { station: 'x' } } } }),
  ];
  const gaps = [];
  let last = page.window.Date.now();
  for (let i = 0; i < 6; i++) {
    const s = sources.at(-1);
    s.send(hello(25, a));
    assert.equal(feed.live, true);
    s.send(garbled[i % garbled.length]);
    assert.equal(feed.live, false);
    const n = sources.length;
    while (sources.length === n) page.clock.tick(500);
    gaps.push((page.window.Date.now() - last) / 1000);
    last = page.window.Date.now();
  }
  assert.deepEqual(gaps, [5, 15, 30, 60, 60, 60]);
  // A hello whose own publications are garbled is no hello.
  const events = [];
  feed.handlers = { onLive: () => events.push('live'), onEntries: () => events.push('entries') };
  sources.at(-1).send({ connect: { subs: { 'station:velmoran_rock': { publications: [{ data: { np: 'garbage' } }] } } } });
  assert.deepEqual(events, []);
  assert.equal(sources.at(-1).closed, true);
});

test('the feed: a pushed elapsed time is brought to the moment it arrives, by the hello\'s time and the page\'s clock', async (t) => {
  let sources;
  const page = await makePage({ fakeTimers: true, beforeScripts: (w) => { sources = installEventSource(w); }, scripts: ['js/api/NowPlayingFeed.js'] });
  t.after(() => page.close());
  const got = [];
  page.window.__got = got;
  page.run(`var feed = new NowPlayingFeed('${BASE}', { onEntries: (e) => window.__got.push(...e) });`);
  const feed = page.get('feed');
  const now = () => page.window.Date.now() / 1000;
  // One station's entry as the server made it at `made` (its clock), 40 s into the song.
  const entry = () => ({ ...np(1, 'velmoran_rock', 's1', 'One', 0), now_playing: { song: { id: 's1', title: 'One' }, played_at: 1, duration: 200, elapsed: 40, remaining: 160 } });
  const made = (e, t) => ({ np: e, triggers: [], current_time: t });
  const elapsed = () => got.at(-1).now_playing.elapsed;
  feed.subscribe(['velmoran_rock']);
  const s = sources[0];

  // The server's clock runs 300 s ahead of the page's.
  const ahead = 300;
  s.send({ connect: { ping: 25, time: (now() + ahead) * 1000, subs: { 'station:velmoran_rock': { publications: [{ data: made(entry(), now() + ahead - 25), offset: 1 }] } } } });
  assert.equal(elapsed(), 65, 'the hello\'s recovered entry, 25 s old by the hello\'s own time');
  assert.equal(got.at(-1).now_playing.remaining, 135);
  const cases = [
    // age by the server's clock at arrival (seconds), elapsed taken
    [0, 40],
    [16, 56],
    [-3, 40],       // made "after" it arrived: clocks this far apart say nothing
    [500, 40],      // older than any feed keeps: taken as it came
  ];
  for (const [age, want] of cases) {
    page.clock.tick(1000);
    s.send({ channel: 'station:velmoran_rock', pub: { data: made(entry(), now() + ahead - age), offset: 2 } });
    assert.equal(elapsed(), want, `age ${age}`);
  }
  s.send({ channel: 'station:velmoran_rock', pub: { data: { np: entry() }, offset: 3 } });
  assert.equal(elapsed(), 40, 'no current_time: as it came');
  assert.equal(entry().now_playing.elapsed, 40);

  // An older server's hello without its time: the page's clock stands in for the server's.
  feed.stop();
  feed.subscribe(['velmoran_rock']);
  sources.at(-1).send({ connect: { ping: 25, data: [{ channel: 'station:velmoran_rock', pub: { data: made(entry(), now() - 20) } }] } });
  assert.equal(elapsed(), 60, 'connect.data rows are read and aged');
});

// The page with its real scripts, without the feed (the server has none): the regular poll asks
// for each station's static file, the runs at a song's end for the watched station's alone, and the
// list no cache answers only when the files fail.
test('controller: without the feed, polls read the stations\' static files and fall back to /nowplaying only when they fail', async (t) => {
  let sources;
  const page = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    prefs: { vm_station: '1' },
    beforeScripts: (w) => {
      sources = installEventSource(w);
      installMediaStubs(w);
      installImageStub(w);
      w.fetch = async () => ({ ok: true, status: 200, blob: async () => new w.Blob(['mp3']) });
    },
    scripts: pageScripts(),
  });
  t.after(() => page.close());
  const now = () => page.window.Date.now() / 1000;
  const objects = [
    { id: 1, name: 'VELMORAN Rock', shortcode: 'velmoran_rock', listen_url: 'https://r.example/rock.mp3' },
    { id: 2, name: 'VELMORAN 80s', shortcode: 'velmoran_80s', listen_url: 'https://r.example/80s.mp3' },
  ];
  const t0 = now();
  // Each station plays 300 s songs from t0 on; the server learns of a new song 4 s after it began.
  const entryOf = (o) => {
    const k = Math.max(0, Math.floor((now() - t0 - 4) / 300));
    const e = np(o.id, o.shortcode, `${o.id}-${k}`, `Song ${o.id}-${k}`, t0 + k * 300, now());
    e.now_playing.duration = 300;
    return { ...e, station: o };
  };
  let files = 'ok';  // 'ok', 'missing' (404) or 'wrong' (another station's entry)
  page.shell.handle('http_request', ({ req }) => {
    const ok = (data) => ({ status: 200, headers: {}, url: req.url, data });
    if (req.url.includes('/stations')) return ok(objects);
    const m = req.url.match(/\/nowplaying_static\/([^/?]+)\.json$/);
    if (m) {
      if (files === 'missing') return { status: 404, headers: {}, url: req.url, data: { code: 404, message: 'Not found' } };
      const o = files === 'wrong' ? objects[1] : objects.find((x) => x.shortcode === m[1]);
      return ok(entryOf(o));
    }
    if (req.url.includes('/nowplaying?t=')) return ok(objects.map(entryOf));
    return { status: 404, headers: {}, url: req.url, data: null };
  });
  const seen = page.shell.calls.length;
  const requests = () => page.shell.calls.slice(seen).filter((c) => c.cmd === 'http_request').map((c) => new URL(c.args.req.url));
  const count = (since) => {
    const r = requests().slice(since);
    return {
      files: r.filter((u) => u.pathname.includes('/nowplaying_static/')).map((u) => u.pathname.split('/').pop()),
      list: r.filter((u) => u.pathname.endsWith('/nowplaying')).length,
    };
  };
  const $ = (id) => page.document.getElementById(id);

  for (let i = 0; i < 40 && !page.get('hub'); i++) await settle(page, 50);
  await settle(page, 200);
  sources.forEach((s) => s.fail());  // the server offers no feed
  await settle(page, 0);
  assert.equal($('current-title').textContent, 'Song 1-0');

  // An interval run: one file per station, no list.
  let mark = requests().length;
  await settle(page, 10000);
  assert.deepEqual(count(mark).files.slice().sort(), ['velmoran_80s.json', 'velmoran_rock.json']);
  assert.equal(count(mark).list, 0);

  // Around the end of the song on air, the extra runs ask for that station's file alone.
  while (now() < t0 + 300 - 9) await settle(page, 1000);
  mark = requests().length;
  while (now() < t0 + 300 + 8) await settle(page, 250);
  const extra = count(mark);
  assert.equal(extra.list, 0);
  assert.ok(extra.files.filter((f) => f === 'velmoran_rock.json').length > extra.files.filter((f) => f === 'velmoran_80s.json').length,
    `the watched station's file: ${extra.files.join(' ')}`);
  assert.equal($('current-title').textContent, 'Song 1-1');

  // Files that fail or name another station: the list, once a run; the files rest five minutes.
  for (const fault of ['missing', 'wrong']) {
    files = fault;
    await settle(page, 12000);
    mark = requests().length;
    for (let i = 0; i < 6; i++) await settle(page, 10000);
    const during = count(mark);
    assert.ok(during.list >= 6 && during.list <= 8, `${fault}: ${during.list} list requests in a minute`);
    assert.equal(during.files.length, 0, `${fault}: the files rest`);
    files = 'ok';
    await settle(page, 300000);
    mark = requests().length;
    await settle(page, 10000);
    assert.equal(count(mark).list, 0, `${fault}: the files again after their rest`);
    assert.equal(count(mark).files.length, 2);
  }
  assert.ok($('status-azura').classList.contains('status-ok'), 'a file that failed is no fault of the server');
});
