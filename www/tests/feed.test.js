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
  const ids = (r) => r.entries.map((e) => e.station.id);
  const cases = [
    ['{}', 'ping', [], null],
    ['null', 'ping', [], null],
    [JSON.stringify(hello(25, a, b)), 'connect', [1, 2], 25],
    [JSON.stringify({ connect: { subs: { 'station:a': {} } } }), 'connect', [], null],
    // older servers: the initial rows as connect.data
    [JSON.stringify({ connect: { data: [{ channel: 'station:a', data: { np: a } }] } }), 'connect', [1], null],
    [JSON.stringify(pub(b)), 'pub', [2], null],
    [JSON.stringify({ channel: 'station:a', pub: { data: { np: { now_playing: {} } } } }), 'pub', [], null],
    [JSON.stringify({ channel: 'station:a', pub: { data: 'text' } }), 'pub', [], null],
    [JSON.stringify({ channel: 'station:a', join: {} }), 'other', [], null],
    ['[1,2]', 'other', [], null],
  ];
  for (const [text, type, entryIds, ping] of cases) {
    const r = parse(text);
    assert.equal(r.type, type, text);
    assert.deepEqual([...ids(r)], entryIds, text);
    assert.equal(r.ping, ping, text);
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

  // Each way of failing: down once, then polling until the next try.
  const failures = [
    ['garbage', (s) => s.send('np: <garbage>')],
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
    assert.deepEqual(events, ['down', 'live', 'entries 2'], `${what}: back`);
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
    const answer = { status: 200, headers: {}, url: req.url, data: [JSON.parse(JSON.stringify(polled))] };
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
