'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page.js');

const plain = (v) => JSON.parse(JSON.stringify(v));

// Records what reaches the bridge's MediaSession plug-in; the calls still go on to the bridge.
// `fail` names plug-in members that reject instead.
async function mcPage({ fail = [] } = {}) {
  const seen = { handlers: [], metadata: [], states: [] };
  const page = await makePage({
    scripts: ['js/MediaControls.js'],
    beforeScripts(window) {
      const ms = window.Capacitor.Plugins.MediaSession;
      const orig = { ...ms };
      const wrap = (name, record) => {
        ms[name] = (...args) => {
          record(...args);
          if (fail.includes(name)) return Promise.reject(new Error(`${name} broke`));
          return orig[name].apply(ms, args);
        };
      };
      wrap('setActionHandler', (opts, fn) => seen.handlers.push([opts.action, fn]));
      wrap('setMetadata', (m) => seen.metadata.push(plain(m)));
      wrap('setPlaybackState', (s) => seen.states.push(s.playbackState));
    },
  });
  page.shell.handle('media_set_metadata', () => null);
  page.shell.handle('media_set_state', () => null);
  const mc = new (page.get('MediaControls'))();
  return { page, seen, mc };
}

test('bindHandlers registers once, next and previous only when given', async () => {
  const h = await mcPage();
  const calls = [];
  const cb = (name) => (...args) => calls.push([name, args.length]);
  h.mc.bindHandlers(cb('play'), cb('pause'), cb('next'), cb('prev'));
  h.mc.bindHandlers(cb('x'), cb('x'), cb('x'), cb('x'));
  assert.deepEqual(h.seen.handlers.map(([a]) => a), ['play', 'pause', 'stop', 'nexttrack', 'previoustrack']);
  for (const [, fn] of h.seen.handlers) fn({ action: 'ignored' });
  assert.deepEqual(calls, [['play', 0], ['pause', 0], ['pause', 0], ['next', 0], ['prev', 0]]);
  assert.equal(h.mc.handlersBound, true);
  h.page.close();

  const phone = await mcPage();
  phone.mc.bindHandlers(() => {}, () => {}, null, null);
  assert.deepEqual(phone.seen.handlers.map(([a]) => a), ['play', 'pause', 'stop']);
  phone.page.close();
});

test('metadata: passed on only when channel, artist or title change; the record fills gaps', async () => {
  const h = await mcPage();
  const fm = { id: 5, name: 'VELMORAN Rock' };
  const other = { id: 6, name: 'VELMORAN Brit' };
  const song = { id: 'x', title: 'Song', artist: 'Band', art: 'https://music.example/c.jpg' };
  const steps = [
    [fm, song],
    [fm, { ...song, art: 'https://music.example/other.jpg' }], // new cover, same song
    [other, song], // same song on another station
    [other, { title: 'Song', artist: 'Band' }], // same text, no art: same identity
    [other, { title: 'Next', artist: 'Band', art: '' }],
    [other, null],
    [null, null],
    [null, null],
  ];
  for (const [st, so] of steps) await h.mc.setMetadata(st, so);
  assert.deepEqual(h.seen.metadata, [
    { title: 'Song', artist: 'Band', album: 'VELMORAN Rock', artwork: [{ src: 'https://music.example/c.jpg', sizes: '512x512' }] },
    { title: 'Song', artist: 'Band', album: 'VELMORAN Brit', artwork: [{ src: 'https://music.example/c.jpg', sizes: '512x512' }] },
    { title: 'Next', artist: 'Band', album: 'VELMORAN Brit', artwork: [{ src: 'assets/icon.webp', sizes: '512x512' }] },
    { title: 'VELMORAN Brit', artist: 'Radio', album: 'VELMORAN Brit', artwork: [{ src: 'assets/icon.webp', sizes: '512x512' }] },
    { title: 'VELMORAN', artist: 'Radio', album: 'VELMORAN Radio', artwork: [{ src: 'assets/icon.webp', sizes: '512x512' }] },
  ]);
  assert.equal(h.mc.lastKey, 'null|null|null');
  await h.mc.setMetadata({ id: 'am-a1', name: 'Teil 1' }, { title: 'T' });
  assert.equal(h.mc.lastKey, 'am-a1|undefined|T');
  h.page.close();
});

test('state: passed on only when it changes', async () => {
  const h = await mcPage();
  for (const s of ['playing', 'playing', 'paused', 'playing', 'playing', 'none']) await h.mc.setState(s);
  assert.deepEqual(h.seen.states, ['playing', 'paused', 'playing', 'none']);
  h.page.close();
});

test('plug-in failures are logged and not retried for the same values', async () => {
  const h = await mcPage({ fail: ['setActionHandler', 'setMetadata', 'setPlaybackState'] });
  h.mc.bindHandlers(() => {}, () => {}, null, null);
  await assert.doesNotReject(h.mc.setMetadata({ id: 1, name: 'A' }, { title: 't', artist: 'a' }));
  await assert.doesNotReject(h.mc.setMetadata({ id: 1, name: 'A' }, { title: 't', artist: 'a' }));
  await assert.doesNotReject(h.mc.setState('playing'));
  await assert.doesNotReject(h.mc.setState('playing'));
  await settle(h.page);
  assert.equal(h.seen.metadata.length, 1);
  assert.equal(h.seen.states.length, 1);
  for (const line of ['[MediaControls] Handler setup failed:', '[MediaControls] Metadata update failed:', '[MediaControls] State update failed:']) {
    assert.ok(h.page.logged(line), line);
  }
  h.page.close();
});

test('without the bridge nothing fails', async () => {
  const page = await makePage({ scripts: ['js/MediaControls.js'], bridge: false });
  const mc = new (page.get('MediaControls'))();
  assert.equal(mc.native, null);
  mc.bindHandlers(() => {}, () => {}, null, null);
  await mc.setMetadata({ id: 1, name: 'A' }, null);
  await mc.setState('paused');
  assert.equal(mc.lastState, 'paused');
  page.close();
});
