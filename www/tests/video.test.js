'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page.js');

const SCRIPTS = ['js/Utils.js', 'js/LiveShow.js', 'js/channels/Channel.js', 'js/channels/VideoChannel.js', 'js/channels/amclips.js', 'js/channels/amband.js'];
const HTML = '<!doctype html><html lang="de"><body><main><div class="art-container"></div></main></body></html>';

// jsdom has no media playback: the video element's methods are stubs, its events are sent by
// the test. Clip fetches go to a fake that fails for the paths listed in `media.broken` and
// otherwise follows `media.plan` ('ok' or 'fail' per fetch, in order) while it has entries.
async function videoPage() {
  const media = { broken: new Set(), plan: [], fetches: [], plays: 0, refuse: null, status: [] };
  const page = await makePage({
    scripts: SCRIPTS,
    html: HTML,
    fakeTimers: true,
    beforeScripts(window) {
      const proto = window.HTMLMediaElement.prototype;
      proto.play = function play() {
        media.plays++;
        if (media.refuse) { const name = media.refuse; return Promise.reject(Object.assign(new Error(name), { name })); }
        return Promise.resolve();
      };
      proto.pause = function pause() {};
      proto.load = function load() {};
      window.fetch = async (path) => {
        media.fetches.push(path);
        const planned = media.plan.length ? media.plan.shift() : null;
        if (planned === 'fail' || media.broken.has(path)) return { ok: false, status: 404, blob: async () => new window.Blob([]) };
        return { ok: true, status: 200, blob: async () => new window.Blob([path], { type: 'video/mp4' }) };
      };
    },
  });
  const chans = page.window.amBandChannels({ showStatus: (m) => media.status.push(m) });
  const byId = Object.fromEntries(chans.map((c) => [c.id, c]));
  const stage = () => page.get('VideoStage');
  const el = () => stage().el;
  const send = (type) => el().dispatchEvent(new page.window.Event(type));
  let ended = false;
  const h = {
    page, media, byId, stage, el,
    code: (ch) => ch.nowPlaying.id.split('/')[1],
    // The clip started: the stage reports playing.
    async started() { await settle(page); ended = false; send('playing'); await settle(page); },
    // The clip ran to its end; the next one starts 900 ms later.
    async finish() {
      ended = true;
      send('pause');
      send('ended');
      await settle(page, 900);
      await h.started();
    },
    send,
    setEnded(v) { ended = v; },
    hookEnded() { Object.defineProperty(el(), 'ended', { configurable: true, get: () => ended }); },
  };
  return h;
}

async function playing(h, ch) {
  ch.play();
  h.hookEnded();
  await h.started();
}

test('rotation: full cycles, no clip twice in a row, stop and play resume the same clip', async () => {
  for (const id of ['am-a4', 'am-a3']) {
    const h = await videoPage();
    const ch = h.byId[id];
    const n = ch.def.clips.length;
    const firstNext = ch.nextPlaying.id;
    await playing(h, ch);
    assert.equal(ch.nowPlaying.id, firstNext, 'first play starts the announced clip');
    assert.equal(ch.played.length, 0, 'first play records nothing');

    const seq = [h.code(ch)];
    for (let k = 1; k < n * 12; k++) {
      if (k % 7 === 0) {
        // stop and play again: same clip, from its beginning, same clip next
        const now = ch.nowPlaying.id; const next = ch.nextPlaying.id; const playsBefore = h.media.plays;
        ch.stop();
        assert.equal(ch.isPlaying, false);
        assert.equal(h.el().hasAttribute('src'), false, 'stopping empties the stage');
        await playing(h, ch);
        assert.equal(ch.nowPlaying.id, now);
        assert.equal(ch.nextPlaying.id, next);
        assert.equal(h.media.plays, playsBefore + 1, 'the clip is loaded and started again');
      }
      const left = ch.nowPlaying.id;
      await h.finish();
      assert.equal(ch.history[0].id, left, 'each move records the clip it leaves');
      seq.push(h.code(ch));
    }
    for (let i = 1; i < seq.length; i++) assert.notEqual(seq[i], seq[i - 1], `${id}: clip ${i} repeats`);
    for (let i = 0; i + n <= seq.length; i += n) {
      assert.equal(new Set(seq.slice(i, i + n)).size, n, `${id}: run from ${i} holds every clip once`);
    }
    assert.equal(ch.played.length, 20, 'played list capped at 20');
    assert.equal(ch.history.length, 20);
    assert.ok(ch.history.every((e) => Number.isInteger(e.played_at) && e.played_at > 1.7e9));
    h.page.close();
  }
});

test('a channel with a single clip repeats it', async () => {
  const h = await videoPage();
  const VideoChannel = h.page.get('VideoChannel');
  const one = new VideoChannel({ id: 'am-x', dir: 'x', name: 'X', khz: 700, artist: 'S', clips: [{ code: '0000000a', caption: 'a' }], about: '' }, 'am');
  await playing(h, one);
  for (let k = 0; k < 3; k++) await h.finish();
  assert.equal(one.nowPlaying.id, 'am-x/0000000a');
  assert.equal(one.nextPlaying.id, 'am-x/0000000a');
  assert.equal(one.played.length, 3);
  h.page.close();
});

test('natural end: the pause at the end is no stop, the next clip comes 900 ms later', async () => {
  const h = await videoPage();
  const ch = h.byId['am-a1'];
  await playing(h, ch);
  const first = ch.nowPlaying.id;
  const next = ch.nextPlaying.id;
  h.hookEnded();
  Object.defineProperty(h.el(), 'ended', { configurable: true, get: () => true });
  h.send('pause');
  h.send('ended');
  await settle(h.page, 899);
  assert.equal(ch.isPlaying, true);
  assert.equal(ch.nowPlaying.id, first);
  await settle(h.page, 1);
  assert.equal(ch.nowPlaying.id, next);
  assert.equal(h.el().getAttribute('poster'), ch.nowPlaying.art);
  h.page.close();
});

test('pause from outside stops the channel; the pause of its own source change does not', async () => {
  const h = await videoPage();
  const ch = h.byId['am-a2'];
  ch.play();
  h.hookEnded();
  await settle(h.page);
  h.send('pause'); // caused by the channel setting a new source (switching)
  assert.equal(ch.isPlaying, true);
  await h.started();
  assert.equal(ch.switching, false);
  h.send('pause');
  assert.equal(ch.isPlaying, false);
  assert.equal(h.stage().owner, null);
  h.page.close();
});

test('failures in a row: the channel stops after as many failed clips as it has; a good clip resets the count', async () => {
  // Per clip: 'fetch' = it cannot be fetched, 'error' = the element reports an error,
  // 'ok' = it plays to its end.
  const cases = [
    { steps: ['error', 'error', 'error'], stopsAfter: 3 },
    { steps: ['fetch', 'error', 'fetch'], stopsAfter: 3 },
    { steps: ['error', 'error', 'ok', 'error', 'error', 'ok', 'fetch', 'error'], stopsAfter: null },
    { steps: ['error', 'ok', 'error', 'fetch', 'error'], stopsAfter: 5 },
  ];
  for (const { steps, stopsAfter } of cases) {
    const h = await videoPage();
    const ch = h.byId['am-a4'];
    let stoppedAt = null;
    let gap = 0;
    for (let i = 0; i < steps.length && stoppedAt === null; i++) {
      const step = steps[i];
      h.media.plan.push(step === 'fetch' ? 'fail' : 'ok');
      h.setEnded(false);
      if (i === 0) { ch.play(); h.hookEnded(); } else await settle(h.page, gap);
      await settle(h.page);
      const current = ch.nowPlaying.id;
      if (step === 'error') h.send('error');
      if (step === 'ok') { h.send('playing'); h.setEnded(true); h.send('pause'); h.send('ended'); }
      gap = step === 'ok' ? 900 : 300;
      if (!ch.isPlaying) stoppedAt = i + 1;
      else if (step !== 'ok') {
        await settle(h.page, 299);
        assert.equal(ch.nowPlaying.id, current, 'the failed clip is skipped after 300 ms, not before');
        gap = 1;
      }
    }
    assert.equal(stoppedAt, stopsAfter, steps.join(','));
    assert.deepEqual(h.media.status, stopsAfter ? ['Video nicht verfügbar'] : []);
    if (stopsAfter) {
      assert.ok(h.page.logged('[VideoChannel] clip failed:'));
      const now = ch.nowPlaying.id;
      await settle(h.page, 5000);
      assert.equal(ch.nowPlaying.id, now, 'no skip is pending after the stop');
      ch.play(); // a new play counts afresh
      await settle(h.page);
      assert.equal(ch.failures, 0);
      assert.equal(ch.isPlaying, true);
    }
    h.page.close();
  }
});

test('an error of the emptied stage is not the clip\'s', async () => {
  const h = await videoPage();
  const ch = h.byId['am-a4'];
  await playing(h, ch);
  h.el().removeAttribute('src');
  h.send('error');
  assert.equal(ch.failures, 0);
  h.page.close();
});

test('object URLs: one alive while playing, none after the stop, also across many clips and channels', async () => {
  const h = await videoPage();
  const a1 = h.byId['am-a1'];
  const a3 = h.byId['am-a3'];
  await playing(h, a1);
  for (let k = 0; k < 60; k++) {
    await h.finish();
    assert.equal(h.page.objectUrls.size, 1);
    assert.ok(h.page.objectUrls.has(h.el().getAttribute('src')), 'the live URL is the one on the stage');
  }
  // a clip that fails to load after a good one: the old URL stays the only one
  h.media.broken.add(a1.nextPlaying.src);
  await h.finish().catch(() => {});
  assert.ok(h.page.objectUrls.size <= 1);
  await playing(h, a3);
  assert.equal(a1.isPlaying, false);
  assert.equal(h.page.objectUrls.size, 1);
  a3.stop();
  assert.equal(h.page.objectUrls.size, 0);
  h.page.close();
});

test('a load replaced or stopped while its clip is fetched leaves no trace', async () => {
  const h = await videoPage();
  const ch = h.byId['am-a1'];
  ch.play();
  ch.stop(); // before the fetch answered
  await settle(h.page);
  assert.equal(h.page.objectUrls.size, 0);
  assert.equal(h.media.plays, 0);
  assert.equal(h.el().hasAttribute('src'), false);
  h.page.close();
});

test('playing another AM channel stops the first, which keeps its clip for later', async () => {
  const h = await videoPage();
  const a1 = h.byId['am-a1'];
  const a2 = h.byId['am-a2'];
  await playing(h, a1);
  const kept = a1.nowPlaying.id;
  await playing(h, a2);
  assert.equal(a1.isPlaying, false);
  assert.equal(a2.isPlaying, true);
  assert.equal(h.stage().owner, a2);
  assert.equal(a1.nowPlaying.id, kept);
  assert.equal(a1.played.length, 0);
  assert.deepEqual(JSON.parse(JSON.stringify(await a1.media())), { album_cover: a1.nowPlaying.art });
  await playing(h, a1);
  assert.equal(a1.nowPlaying.id, kept);
  assert.equal(a2.isPlaying, false);
  h.page.close();
});

test('a refused start stops the channel unless it was replaced (AbortError)', async () => {
  for (const [name, stops] of [['NotAllowedError', true], ['AbortError', false]]) {
    const h = await videoPage();
    h.media.refuse = name;
    const ch = h.byId['am-a3'];
    ch.play();
    await settle(h.page);
    assert.equal(ch.isPlaying, !stops, name);
    assert.equal(h.page.logged('[VideoChannel] play refused:'), stops, name);
    h.page.close();
  }
});

test('the stage is made once, inside the cover area, with inline playback', async () => {
  const h = await videoPage();
  await playing(h, h.byId['am-a1']);
  await playing(h, h.byId['am-a2']);
  const all = h.page.document.querySelectorAll('video');
  assert.equal(all.length, 1);
  const v = all[0];
  assert.equal(v.id, 'video-stage');
  assert.equal(v.parentElement.className, 'art-container');
  assert.ok(v.hasAttribute('playsinline'));
  assert.equal(v.preload, 'auto');
  assert.ok(h.media.fetches.every((p) => /^am\/a[1-4]\/[0-9a-f]{8}\.mp4$/.test(p)));
  h.page.close();
});
