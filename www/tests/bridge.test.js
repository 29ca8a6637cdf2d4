'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, makeShell, settle, FALLBACK_COVER } = require('./helpers/page.js');

// Values from the page's realm, as plain data of this realm.
const plain = (v) => JSON.parse(JSON.stringify(v));

const cmds = (page, name) => page.shell.calls.filter((c) => c.cmd === name).map((c) => plain(c.args));
const miniStates = (page) => page.shell.emitted.filter((e) => e.event === 'mini-state').map((e) => plain(e.payload));

async function bridgePage() {
  const page = await makePage();
  page.shell.handle('media_set_metadata', () => null).handle('media_set_state', () => null);
  const cap = page.window.Capacitor;
  return { page, cap, MS: cap.Plugins.MediaSession };
}

test('Capacitor is there for the first page script, says desktop, and nothing else leaks', async () => {
  const page = await makePage();
  page.run('window.__seen = [Capacitor.getPlatform(), Capacitor.isNativePlatform(), Object.keys(Capacitor.Plugins)];');
  assert.deepEqual(plain(page.window.__seen), ['desktop', true, ['CapacitorHttp', 'Preferences', 'MediaSession']]);
  const privates = ['FALLBACK_COVER', 'ACTION', 'handlers', 'state', 'mini', 'listening', 'invoke', 'emit', 'coverOf'];
  page.run(`window.__types = [${privates.map((n) => `typeof ${n}`).join(', ')}];`);
  assert.deepEqual(plain(page.window.__types), privates.map(() => 'undefined'));
  for (const name of ['KeepAwake', 'Haptics', 'AppUpdate']) assert.equal(page.window.Capacitor.Plugins[name], undefined);
  page.close();
});

test('the page interface is looked up when a member is called, not at load', async () => {
  const page = await makePage();
  const later = makeShell();
  later.handle('prefs_get', () => 'from-later');
  page.window.__VELMORAN__ = later.iface;
  const got = await page.window.Capacitor.Plugins.Preferences.get({ key: 'vm_eq' });
  assert.deepEqual(plain(got), { value: 'from-later' });
  assert.equal(page.shell.calls.length, 0);
  page.close();
});

test('Preferences: set stores the plain string form, get answers a record with null for unknown keys', async () => {
  const page = await makePage({ prefs: { vm_station: 'fm-3' } });
  const P = page.window.Capacitor.Plugins.Preferences;
  const cases = [[3, '3'], [null, 'null'], ['text "q" \\', 'text "q" \\'], [true, 'true'], [undefined, 'undefined'], [{ a: 1 }, '[object Object]']];
  for (const [value, stored] of cases) {
    assert.equal(await P.set({ key: 'k', value }), null);
    assert.deepEqual(cmds(page, 'prefs_set').at(-1), { key: 'k', value: stored });
  }
  assert.deepEqual(plain(await P.get({ key: 'nope' })), { value: null });
  assert.deepEqual(plain(await P.get({ key: 'vm_station' })), { value: 'fm-3' });
  assert.deepEqual(cmds(page, 'prefs_get').at(-1), { key: 'vm_station' });

  page.shell.handle('prefs_set', () => { throw 'Permission denied'; });
  await assert.rejects(P.set({ key: 'k', value: 'v' }), (e) => e === 'Permission denied');
  page.close();
});

test('CapacitorHttp: request passes the record unchanged, get forces GET on a copy', async () => {
  const page = await makePage();
  const answer = { status: 200, headers: {}, data: [1], url: 'https://radio.example/api' };
  page.shell.handle('http_request', () => answer);
  const H = page.window.Capacitor.Plugins.CapacitorHttp;
  const req = { url: 'https://radio.example/api', method: 'POST', headers: { 'Content-Type': 'application/json' }, data: { a: 1 }, responseType: 'blob' };
  assert.deepEqual(plain(await H.request(req)), answer);
  assert.deepEqual(cmds(page, 'http_request')[0], { req });
  await H.get(req);
  assert.deepEqual(cmds(page, 'http_request')[1], { req: { ...req, method: 'GET' } });
  assert.equal(req.method, 'POST', 'the caller\'s record is not changed');
  await H.get({ url: 'https://x.example/' });
  assert.deepEqual(cmds(page, 'http_request')[2], { req: { url: 'https://x.example/', method: 'GET' } });

  page.shell.handle('http_request', () => { throw 'Could not resolve host: x.example'; });
  await assert.rejects(H.request({ url: 'https://x.example/' }), (e) => e === 'Could not resolve host: x.example');
  page.close();
});

test('media-action: toggle follows the last state, next/previous map to track actions, unknown words do nothing', async () => {
  const { page, MS } = await bridgePage();
  const called = [];
  for (const a of ['play', 'pause', 'stop', 'nexttrack', 'previoustrack']) {
    await MS.setActionHandler({ action: a }, () => called.push(a));
  }
  const steps = [
    [null, 'toggle', 'play'],
    ['playing', 'toggle', 'pause'],
    ['paused', 'toggle', 'play'],
    ['none', 'toggle', 'play'],
    ['playing', 'next', 'nexttrack'],
    ['playing', 'previous', 'previoustrack'],
    ['playing', 'stop', 'stop'],
    ['playing', 'play', 'play'],
    ['playing', 'nexttrack', 'nexttrack'],
  ];
  for (const [state, word, expected] of steps) {
    if (state) await MS.setPlaybackState({ playbackState: state });
    called.length = 0;
    page.shell.deliver('media-action', word);
    assert.deepEqual(called, [expected], `${state} ${word}`);
  }
  called.length = 0;
  for (const word of ['seekforward', 'constructor', '__proto__', 'toString', '', undefined, 42]) {
    page.shell.deliver('media-action', word);
  }
  assert.deepEqual(called, []);
  page.close();
});

test('a play, pause or stop before its handler exists waits for it; the latest one wins; others are dropped', async () => {
  for (const [words, expected] of [
    [['play'], ['play']],
    [['toggle'], ['play']],
    [['play', 'pause'], ['pause']],
    [['pause', 'play'], ['play']],
    [['next', 'seekforward'], []],
  ]) {
    const { page, MS } = await bridgePage();
    const called = [];
    for (const w of words) page.shell.deliver('media-action', w);
    for (const a of ['play', 'pause', 'stop', 'nexttrack']) await MS.setActionHandler({ action: a }, () => called.push(a));
    page.shell.deliver('mini-ready');
    await MS.setActionHandler({ action: 'play' }, () => called.push('play again'));
    assert.deepEqual(called, expected, words.join(' then '));
    page.close();
  }
});

test('next without a nexttrack handler does nothing; subscriptions are made once', async () => {
  const { page, MS } = await bridgePage();
  let plays = 0;
  for (let i = 0; i < 3; i++) await MS.setActionHandler({ action: 'play' }, () => plays++);
  page.shell.deliver('media-action', 'next');
  page.shell.deliver('media-action', 'play');
  assert.equal(plays, 1, 'one subscription, the latest handler');
  page.shell.deliver('mini-ready');
  assert.equal(miniStates(page).length, 1);
  page.close();
});

test('mini-ready before the first handler goes unanswered; afterwards it gets the current record', async () => {
  const { page, MS } = await bridgePage();
  page.shell.deliver('mini-ready');
  page.shell.deliver('media-action', 'play');
  assert.deepEqual(miniStates(page), []);
  await MS.setActionHandler({ action: 'play' }, () => {});
  page.shell.deliver('mini-ready');
  assert.deepEqual(miniStates(page), [{ station: '', title: '', artist: '', cover: FALLBACK_COVER, state: 'none' }]);
  await MS.setMetadata({ title: 'Song', artist: 'Band', album: 'VELMORAN Rock', artwork: [{ src: 'https://cdn.example/c.jpg' }] });
  await MS.setPlaybackState({ playbackState: 'playing' });
  page.shell.deliver('mini-ready');
  const last = miniStates(page).at(-1);
  assert.deepEqual(Object.keys(last), ['station', 'title', 'artist', 'cover', 'state']);
  assert.deepEqual(last, { station: 'VELMORAN Rock', title: 'Song', artist: 'Band', cover: 'https://cdn.example/c.jpg', state: 'playing' });
  page.close();
});

test('cover rule: absolute http(s) pictures off localhost pass, everything else gets the fallback', async () => {
  const { page, MS } = await bridgePage();
  const cases = [
    [[{ src: 'assets/icon.webp' }], FALLBACK_COVER],
    [[{ src: '/assets/icon.webp' }], FALLBACK_COVER],
    [[{ src: 'https://cdn.example/c.jpg' }, { src: 'https://other.example/x.png' }], 'https://cdn.example/c.jpg'],
    [[{ src: 'http://Music.Example/a b.png' }], 'http://music.example/a%20b.png'],
    [[{ src: 'http://localhost:8080/c.png' }], FALLBACK_COVER],
    [[{ src: 'http://img.localhost/c.png' }], FALLBACK_COVER],
    [[{ src: 'https://LOCALHOST/c.png' }], FALLBACK_COVER],
    [[{ src: 'http://notlocalhost/c.png' }], 'http://notlocalhost/c.png'],
    [[{ src: 'https://localhost.example/c.png' }], 'https://localhost.example/c.png'],
    [[{ src: '//cdn.example/c.png' }], FALLBACK_COVER],
    [[{ src: 'data:image/png;base64,AAAA' }], FALLBACK_COVER],
    [[{ src: 'blob:app://localhost/1' }], FALLBACK_COVER],
    [[{ src: 'http://[bad' }], FALLBACK_COVER],
    [[{ src: '' }], FALLBACK_COVER],
    [[{}], FALLBACK_COVER],
    [[null], FALLBACK_COVER],
    [[], FALLBACK_COVER],
    [undefined, FALLBACK_COVER],
  ];
  for (const [artwork, cover] of cases) {
    await MS.setMetadata({ title: 't', artwork });
    assert.equal(miniStates(page).at(-1).cover, cover, JSON.stringify(artwork));
    assert.equal(cmds(page, 'media_set_metadata').at(-1).meta.cover, cover, JSON.stringify(artwork));
  }
  page.close();
});

test('setMetadata: empty or missing texts are empty for the mini player and null for the host', async () => {
  const { page, MS } = await bridgePage();
  await MS.setPlaybackState({ playbackState: 'paused' });
  assert.equal(await MS.setMetadata({ title: '', artist: 'Band', artwork: [] }), null);
  assert.deepEqual(miniStates(page).at(-1), { station: '', title: '', artist: 'Band', cover: FALLBACK_COVER, state: 'paused' });
  assert.deepEqual(cmds(page, 'media_set_metadata').at(-1), { meta: { title: null, artist: 'Band', album: null, cover: FALLBACK_COVER } });
  page.close();
});

test('state changes are pushed before the host command, and kept when the command fails', async () => {
  const { page, MS } = await bridgePage();
  const order = [];
  const emit = page.shell.iface.event.emit;
  page.shell.iface.event.emit = (e, p) => { order.push(`emit ${e}`); return emit(e, p); };
  page.shell.handle('media_set_state', ({ state }) => { order.push(`invoke ${state}`); throw 'media controls gone'; });
  page.shell.handle('media_set_metadata', () => { order.push('invoke meta'); return null; });
  let plays = 0, pauses = 0;
  await MS.setActionHandler({ action: 'play' }, () => plays++);
  await MS.setActionHandler({ action: 'pause' }, () => pauses++);

  await assert.rejects(MS.setPlaybackState({ playbackState: 'playing' }), (e) => e === 'media controls gone');
  await MS.setMetadata({ title: 'x' });
  assert.deepEqual(order, ['emit mini-state', 'invoke playing', 'emit mini-state', 'invoke meta']);
  page.shell.deliver('media-action', 'toggle');
  assert.deepEqual([plays, pauses], [0, 1]);
  assert.equal(miniStates(page).at(-1).state, 'playing');
  page.close();
});

test('a failing mini-state emission does not stop the host command', async () => {
  const { page, MS } = await bridgePage();
  page.shell.iface.event.emit = () => { throw new Error('no windows'); };
  assert.equal(await MS.setPlaybackState({ playbackState: 'playing' }), null);
  page.shell.iface.event.emit = () => Promise.reject(new Error('no windows'));
  assert.equal(await MS.setMetadata({ title: 'x' }), null);
  await settle(page);
  assert.deepEqual(cmds(page, 'media_set_state'), [{ state: 'playing' }]);
  assert.equal(cmds(page, 'media_set_metadata').length, 1);
  page.close();
});
