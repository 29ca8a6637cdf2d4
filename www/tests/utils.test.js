'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makePage, settle } = require('./helpers/page');

const T = 1797336000; // the moment the AzuraCast fixtures were captured
const fixture = (name) => JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', 'azuracast', name), 'utf8'));
const SCRIPTS = ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js'];
// Page objects come from another realm; compare them as plain data.
const same = (actual, expected, msg) => assert.deepEqual(structuredClone(actual), expected, msg);

// Serialises a fragment to markup.
function markup(page, fragment) {
  const div = page.document.createElement('div');
  div.appendChild(fragment);
  return div.innerHTML;
}

test('escapeHTML and stationNameHTML', async () => {
  const page = await makePage({ scripts: SCRIPTS });
  const escapeHTML = page.get('escapeHTML');
  const stationNameHTML = page.get('stationNameHTML');
  const LC = '<span class="lc">s</span>';

  assert.equal(escapeHTML(null), '');
  assert.equal(escapeHTML(undefined), '');
  assert.equal(escapeHTML(0), '0');
  assert.equal(escapeHTML(`Tom & "Jerry's" <b>`), 'Tom &amp; &quot;Jerry&#39;s&quot; &lt;b&gt;');
  assert.equal(escapeHTML('&lt;'), '&amp;lt;', 'ampersand first, so entities are not left as they were');

  for (const [name, html] of [
    ['VELMORAN 80s', `VELMORAN 80${LC}`],
    ['80S Hits', `80${LC} Hits`],
    ['70s, 90s', `70${LC}, 90${LC}`],
    ['Softlumen', 'Softlumen'],
    ['1980s', '1980s'],
    ['80sx', '80sx'],
    ['x80s', 'x80s'],
    ['85s', '85s'],
    ['<80s>', `&lt;80${LC}&gt;`],
    [null, ''],
  ]) assert.equal(stationNameHTML(name), html, String(name));
  page.close();
});

test('sanitizeInfoHTML keeps simple formatting and https links only, without running anything', async () => {
  const page = await makePage({ scripts: SCRIPTS });
  const clean = (html) => markup(page, page.get('sanitizeInfoHTML')(html));

  // Script, picture with an event handler, a div holding a p, a non-https link with onclick.
  const out = clean('<script>window.__ran = 1</script><img src="x.png" onerror="window.__ran = 2">'
    + '<div class="bio"><p style="color:red">Bio</p></div>'
    + '<a href="http://insecure.example/" onclick="window.__ran = 3">more</a>');
  assert.equal(out, 'window.__ran = 1<p>Bio</p><a target="_blank" rel="noopener">more</a>');
  await settle(page);
  assert.equal(page.window.__ran, undefined, 'nothing ran while or after cleaning');

  for (const [input, expected] of [
    ['<h3 id="t">Band</h3><p>Eins<br>Zwei</p><hr><b>b</b><strong>s</strong><i>i</i><em>e</em>',
      '<h3>Band</h3><p>Eins<br>Zwei</p><hr><b>b</b><strong>s</strong><i>i</i><em>e</em>'],
    ['<a href="https://band.example/x" title="t" target="_self">x</a>', '<a href="https://band.example/x" target="_blank" rel="noopener">x</a>'],
    ['<a href="javascript:alert(1)">x</a>', '<a target="_blank" rel="noopener">x</a>'],
    ['<a href=" https://band.example/">x</a>', '<a target="_blank" rel="noopener">x</a>'],
    ['<span><em>nested <u>under</u></em></span>', '<em>nested under</em>'],
    ['a<!-- hidden -->b', 'ab'],
    ['<iframe src="https://evil.example"></iframe><object data="x"></object>ok', 'ok'],
    ['<svg><a href="https://band.example/"><text>svg</text></a></svg>', 'svg'],
    ['</div><p>after a stray close tag</p>', '<p>after a stray close tag</p>'],
    ['<template><p>hidden</p></template>shown', 'shown'],
    ['', ''],
    [null, ''],
  ]) assert.equal(clean(input), expected, String(input));

  // The result belongs to the page's document and can be inserted directly.
  const frag = page.get('sanitizeInfoHTML')('<p>x</p>');
  assert.equal(frag.ownerDocument, page.document);
  page.close();
});

test('getShortName and resolveUrl', async () => {
  const page = await makePage({ scripts: SCRIPTS });
  const getShortName = page.get('getShortName');
  const resolveUrl = page.get('resolveUrl');
  for (const [name, short] of [
    ['VELMORAN 80s', '80s'],
    ['velmoran   Softlumen', 'Softlumen'],
    ['VELMORAN', 'VELMORAN'],
    ['VELMORANX Rock', 'VELMORANX Rock'],
    ['Other Radio ', 'Other Radio'],
    ['', ''],
    [undefined, ''],
  ]) assert.equal(getShortName(name), short, String(name));

  for (const [station, url] of [
    [{ listen_url: 'https://r.example/listen/a/radio.mp3' }, 'https://r.example/listen/a/radio.mp3'],
    [{ listen_url: 'http://r.example/listen/a/radio.mp3' }, 'https://r.example/listen/a/radio.mp3'],
    [{ listen_url: '', mounts: [{ url: 'http://r.example/m.mp3' }, { url: 'https://other' }] }, 'https://r.example/m.mp3'],
    [{ listen_url: null, mounts: [] }, ''],
    [{ mounts: [null] }, ''],
    [{ mounts: 'nope' }, ''],
    [{}, ''],
    [null, ''],
  ]) assert.equal(resolveUrl(station), url, JSON.stringify(station));

  const resolveBitrate = page.get('resolveBitrate');
  const m = (url, bitrate, isDefault = false) => ({ url, bitrate, is_default: isDefault });
  for (const [station, kbps] of [
    [{ listen_url: 'http://r.example/b.mp3', mounts: [m('http://r.example/a.mp3', 320, true), m('http://r.example/b.mp3', 64)] }, 64],
    [{ listen_url: 'https://r.example/x.mp3', mounts: [m('https://r.example/a.mp3', 320), m('https://r.example/b.mp3', 192, true)] }, 192],
    [{ listen_url: '', mounts: [m('https://r.example/a.mp3', 96)] }, 96],
    [{ mounts: [m('https://r.example/a.mp3', 0)] }, null],
    [{ mounts: [m('https://r.example/a.mp3', 'fast')] }, null],
    [{ listen_url: 'https://r.example/a.mp3' }, null],
    [null, null],
  ]) assert.equal(resolveBitrate(station), kbps, JSON.stringify(station));
  page.close();
});

test('songTimes trusts played_at unless the device clock is off by 30 s or more', async () => {
  const page = await makePage({ scripts: SCRIPTS, fakeTimers: true, now: T * 1000 });
  const songTimes = page.get('songTimes');
  const at = (clock, np) => { page.clock.setSystemTime(clock * 1000); return songTimes(np); };

  same(at(T + 80, { played_at: T, elapsed: 20, duration: 200 }), { playedAt: T + 60, endsAt: T + 260 });
  same(at(T + 25, { played_at: T, elapsed: 20, duration: 200 }), { playedAt: T, endsAt: T + 200 });
  same(at(T + 49.5, { played_at: T, elapsed: 20, duration: 200 }), { playedAt: T, endsAt: T + 200 }, '29.5 s off');
  same(at(T + 50, { played_at: T, elapsed: 20, duration: 200 }), { playedAt: T + 30, endsAt: T + 230 }, '30 s off');
  same(at(T - 40, { played_at: T, elapsed: 20, duration: 200 }), { playedAt: T - 60, endsAt: T + 140 }, 'clock behind');
  same(at(T + 10, { played_at: T, duration: 180 }), { playedAt: T, endsAt: T + 180 }, 'no elapsed');
  same(at(T + 10, { played_at: 0, elapsed: 10, duration: 180 }), { playedAt: T, endsAt: T + 180 }, 'played_at zero');
  same(at(T + 10, { played_at: T, elapsed: 10, duration: 0 }), { playedAt: T, endsAt: null });
  same(at(T + 10, { played_at: T, elapsed: 10 }), { playedAt: T, endsAt: null });
  same(at(T + 10, { played_at: T, elapsed: '10', duration: 180.5 }), { playedAt: T, endsAt: T + 180.5 });
  same(at(T, {}), { playedAt: null, endsAt: null });
  same(at(T, null), { playedAt: null, endsAt: null });
  same(at(T, undefined), { playedAt: null, endsAt: null });
  page.close();
});

test('parsing a real now-playing answer', async () => {
  const page = await makePage({ scripts: SCRIPTS, fakeTimers: true, now: (T + 5) * 1000 });
  const [parseNowPlaying, parseNextPlaying, parseHistory] = ['parseNowPlaying', 'parseNextPlaying', 'parseHistory'].map(page.get);
  const list = fixture('nowplaying.json');
  const main = list.find((e) => e.station.id === 1);
  const eighties = list.find((e) => e.station.id === 4);

  const np = parseNowPlaying(main);
  same(np, {
    id: main.now_playing.song.id,
    title: 'Night Signal',
    artist: 'Lumen Harbor',
    album: 'Coastal Lines',
    art: main.now_playing.song.art,
    playedAt: T - 100,
    endsAt: T - 100 + 215,
  });
  same(parseNextPlaying(main), { id: main.playing_next.song.id, title: 'Paper Moons', artist: 'Ferrowind', art: main.playing_next.song.art });
  same(parseNextPlaying(eighties), { title: 'Unknown', artist: 'Unknown' }, 'playing_next null');
  const history = parseHistory(main);
  assert.equal(history.length, 3);
  same(history[0], { title: 'Glasshouse', artist: 'Aster Vale', art: main.song_history[0].song.art, played_at: T - 331 });
  page.close();
});

test('parsing tolerates missing and malformed parts at every level', async () => {
  const page = await makePage({ scripts: SCRIPTS });
  const [parseNowPlaying, parseNextPlaying, parseHistory] = ['parseNowPlaying', 'parseNextPlaying', 'parseHistory'].map(page.get);
  const PLACEHOLDER = { title: 'Velmoran', artist: 'Radio', art: null };
  const EMPTY_SONG = { id: null, title: 'Unknown Title', artist: 'Unknown Artist', album: '', art: null, playedAt: null, endsAt: null };
  const NEXT = { title: 'Unknown', artist: 'Unknown' };

  for (const entry of [undefined, null, 'text', 42, []]) {
    same(parseNowPlaying(entry), PLACEHOLDER, String(entry));
    same(parseNextPlaying(entry), NEXT);
    same(parseHistory(entry), []);
  }
  for (const entry of [{}, { now_playing: null }, { now_playing: {} }, { now_playing: { song: null } }, { now_playing: 'x' },
    { now_playing: { song: { id: '', title: '', artist: null, album: null, art: '' } } }]) {
    same(parseNowPlaying(entry), EMPTY_SONG, JSON.stringify(entry));
  }
  same(parseNextPlaying({ playing_next: { song: null } }), NEXT);
  same(parseNextPlaying({ playing_next: { song: {} } }), { id: null, title: 'Unknown', artist: 'Unknown', art: null });
  same(parseHistory({ song_history: 'nope' }), []);
  same(parseHistory({ song_history: [null, { played_at: 1 }, { song: null }, { song: { title: 'A' }, played_at: 5 }] }),
    [{ title: 'A', artist: undefined, art: undefined, played_at: 5 }]);
  page.close();
});

test('demo stations', async () => {
  const page = await makePage({ scripts: SCRIPTS });
  const a = page.get('getMockStations')();
  const b = page.get('getMockStations')();
  assert.notEqual(a, b, 'a new list on every call');
  assert.notEqual(a[0], b[0]);
  same(a.map((s) => [s.id, s.shortcode, s.name, s.shortName, s.url, s.nowPlaying.title, s.nextPlaying.title]), [
    [2, 'velmoran_radio', 'VELMORAN Radio', 'Radio', 'https://radio.velmoran.example/listen/velmoran_radio/velmoran.mp3', 'Demo Mode (Main)', 'Next Song Demo'],
    [4, 'velmoran_80s', 'VELMORAN 80s', '80s', 'https://radio.velmoran.example/listen/velmoran_80s/radio.mp3', '80s Hits (Demo)', 'Next 80s Hit'],
    [5, 'velmoran_softlumen', 'VELMORAN Softlumen', 'Softlumen', 'https://radio.velmoran.example/listen/velmoran_softlumen/radio.mp3', 'Love Songs (Demo)', 'Next Love Song'],
    [6, 'velmoran_pimbo', 'VELMORAN Pimbo', 'Pimbo', 'https://radio.velmoran.example/listen/velmoran_pimbo/radio.mp3', 'Pimbo-Modus (Demo)', 'Next Pimbo Song'],
  ]);
  for (const s of a) {
    same(s.nowPlaying, { title: s.nowPlaying.title, artist: 'Velmoran', art: 'assets/icon.webp' });
    assert.equal(s.nextPlaying.artist, 'Artist');
    assert.equal(s.nextPlaying.art, null);
    same(s.history, []);
  }
  page.close();

  // The demo streams follow the radio server's host of the deployment, also in local development.
  const local = await makePage({
    url: 'http://localhost:8000/index.html',
    scripts: SCRIPTS,
    beforeScripts: (w) => { w.VELMORAN_DEPLOYMENT = Object.freeze({ radioApiBase: 'https://127.0.0.1:9443/api' }); },
  });
  assert.equal(local.get('getMockStations')()[0].url, 'https://127.0.0.1:9443/listen/velmoran_radio/velmoran.mp3');
  local.close();
});
