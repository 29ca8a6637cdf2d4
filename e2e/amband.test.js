'use strict';
// The AM band in the real program: the band switch moves from a live FM stream to a video channel,
// whose clips play one after another on the video stage over the cover, with the played clips in
// the playlist sheet and exactly one clip held in memory as a blob: address at a time.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor, sleep, sheetSettled, ARTIFACTS } = require('./lib/app');
const { startRig, writePrefs } = require('./lib/rig');

const FM_ID = 3;  // VELMORAN Rock, 92.3 MHz

const AUDIO = `const a = radioPlayer.audio;
  return { paused: a.paused, time: a.currentTime, isPlaying: radioPlayer.isPlaying, error: a.error && a.error.code };`;

// Everything the AM screen is made of, read in one go so that the parts belong together.
const STAGE = `const v = document.getElementById('video-stage');
  const b = document.body;
  const boxEl = document.querySelector('.art-container');
  const outer = boxEl.getBoundingClientRect();
  // The area inside the box's border.
  const box = { left: outer.left + boxEl.clientLeft, top: outer.top + boxEl.clientTop, width: boxEl.clientWidth, height: boxEl.clientHeight };
  const p = hub.playing;
  const bars = document.getElementById('equalizer-container');
  const scan = getComputedStyle(bars, '::after');
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  const r = v ? v.getBoundingClientRect() : null;
  return {
    playing: p && p.id, now: p && p.nowPlaying, history: p ? p.history : [],
    videoOn: b.classList.contains('video-on'), visual: b.dataset.visual || null, bodyPlaying: b.classList.contains('playing'),
    stage: v && {
      src: v.getAttribute('src'), time: v.currentTime, paused: v.paused, ended: v.ended, w: v.videoWidth,
      error: v.error && v.error.code, display: getComputedStyle(v).display,
      inBox: !!v.closest('.art-container'), onTop: document.elementFromPoint(cx, cy) === v,
      rect: [r.left, r.top, r.width, r.height].map(Math.round).join(','), box: [box.left, box.top, box.width, box.height].map(Math.round).join(','),
      covers: Math.abs(r.left - box.left) < 1 && Math.abs(r.top - box.top) < 1
        && Math.abs(r.width - box.width) < 1 && Math.abs(r.height - box.height) < 1,
    },
    scanner: { animation: scan.animationName, content: scan.content,
      barsShown: Array.from(bars.querySelectorAll('span')).filter((s) => getComputedStyle(s).display !== 'none').length },
    likeDisabled: document.getElementById('like-btn').disabled,
    eqDisabled: document.getElementById('eq-btn').disabled,
  };`;

// Counts the blob: addresses the page makes and revokes, by the type of what they hold.
const WATCH_BLOBS = `if (!window.__liveBlobs) {
    const live = new Map();
    const create = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (o) => { const u = create(o); live.set(u, (o && o.type) || ''); return u; };
    URL.revokeObjectURL = (u) => { live.delete(u); return revoke(u); };
    window.__liveBlobs = live;
  }`;
const LIVE_VIDEO_BLOBS = `return Array.from(window.__liveBlobs).filter(([, t]) => t.startsWith('video/')).map(([u]) => u);`;

const hhmm = (unix) => {
  const d = new Date(unix * 1000);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};

describe('the AM band', () => {
  let rig;
  let app;
  let d;
  let home;
  const seenSources = [];

  before(async () => {
    rig = await startRig();
    home = makeHome('amband');
    writePrefs(home, { vm_station: String(FM_ID) });
    app = await launch({ name: 'amband', home, env: rig.env });
    d = app.driver;
    await waitFor(() => d.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
      { timeout: 45000, what: 'the boot to end' });
    await d.exec(WATCH_BLOBS);
  });

  after(async () => {
    if (app) await app.stop();
    if (rig) await rig.stop();
    if (home) removeHome(home.HOME);
  });

  test('the band switch leaves the playing FM stream for the first AM channel, shown on the video stage', async () => {
    await d.click(await d.find('#play-pause-btn'));
    const fmStart = await waitFor(async () => { const a = await d.exec(AUDIO); return a.isPlaying && !a.paused && a.time > 0 && a; },
      { timeout: 20000, what: 'the FM stream to play' });
    await waitFor(async () => (await d.exec(AUDIO)).time > fmStart.time + 1, { timeout: 20000, what: 'the FM stream to advance' });
    const fm = await d.exec(STAGE);
    assert.equal(fm.visual, 'cover');
    assert.equal(fm.videoOn, false);
    assert.equal(fm.scanner.barsShown, 4, 'level bars while FM plays');
    assert.equal(fm.scanner.content, 'none', 'no scanner light while FM plays');

    await d.click(await d.find('.band-toggle'));

    // The first clip of am-a1 plays on the stage: the picture moves on and frames are decoded.
    const first = await waitFor(async () => {
      const s = await d.exec(STAGE);
      return s.playing === 'am-a1' && s.stage && !s.stage.paused && s.stage.time > 0.2 && s;
    }, { timeout: 20000, what: 'the AM clip to play' });
    await waitFor(async () => {
      const s = await d.exec(STAGE);
      return s.stage.src === first.stage.src && s.stage.time > first.stage.time + 0.5;
    }, { timeout: 10000, what: 'the clip\'s play position to advance' });
    assert.match(first.stage.src, /^blob:/);
    assert.equal(first.stage.error, null);
    assert.ok(first.stage.w > 0, 'video frames decoded');
    assert.equal(first.now.src, `am/a1/${first.now.id.split('/')[1]}.mp4`);
    seenSources.push(first.stage.src);

    // The FM stream stopped: paused, its position stands still.
    const a = await d.exec(AUDIO);
    assert.equal(a.isPlaying, false);
    assert.equal(a.paused, true);
    await sleep(1200);
    assert.equal((await d.exec(AUDIO)).time, a.time, 'the FM play position stands still');
    assert.equal(await d.exec(`return radioPlayer.isPlayingStation(${FM_ID}) || !!hub.get(${FM_ID}).isPlaying`), false);

    // The stage lies over the cover; the level bars became the scanner light; like and equalizer are off.
    const s = await d.exec(STAGE);
    assert.equal(s.visual, 'video');
    assert.equal(s.videoOn, true);
    assert.equal(s.bodyPlaying, true);
    assert.equal(s.stage.display, 'block');
    assert.equal(s.stage.inBox, true);
    assert.equal(s.stage.covers, true, `the stage fills the cover area (stage ${s.stage.rect}, box ${s.stage.box})`);
    assert.equal(s.stage.onTop, true, 'the stage is the top element in the middle of the cover area');
    assert.equal(s.scanner.animation, 'am-scan');
    assert.equal(s.scanner.barsShown, 0);
    assert.equal(s.likeDisabled, true);
    assert.equal(s.eqDisabled, true);
    const dial = await d.exec(`return { freq: document.getElementById('tuner-freq').textContent,
      station: document.getElementById('tuner-station').textContent, band: document.getElementById('tuner').dataset.band }`);
    assert.deepEqual(dial, { freq: '630', station: 'Teil 1', band: 'am' });

    await d.screenshot(path.join(ARTIFACTS, 'am.png'));
  });

  test('when a clip ends the next one starts, and each change leaves exactly one clip in memory', async () => {
    // What the stage element reports from here on, with the source it had at that moment.
    await d.exec(`window.__stageEvents = [];
      const v = document.getElementById('video-stage');
      for (const type of ['ended', 'error']) v.addEventListener(type, () => window.__stageEvents.push({ type, src: v.getAttribute('src') }));`);

    let last = await d.exec(STAGE);
    const seen = [last.stage.src];
    if (!seenSources.includes(last.stage.src)) seenSources.push(last.stage.src);
    for (let change = 0; change < 3; change++) {
      const next = await waitFor(async () => {
        const s = await d.exec(STAGE);
        return s.now && s.now.id !== last.now.id && s.stage.src && s.stage.src !== last.stage.src && !s.stage.paused && s;
      }, { timeout: 20000, what: `clip change ${change + 1}` });
      assert.equal(next.playing, 'am-a1', 'the same channel plays on');
      assert.equal(next.history[0].id, last.now.id, 'the clip left behind heads the played list');
      assert.ok(Math.abs(next.history[0].played_at - Date.now() / 1000) < 10, 'left just now');
      assert.equal(next.history.length, last.history.length + 1);
      seen.push(next.stage.src);
      seenSources.push(next.stage.src);
      const live = await d.exec(LIVE_VIDEO_BLOBS);
      assert.deepEqual(live, [next.stage.src], 'only the clip on the stage is held as a blob: address');
      last = next;
    }
    // Each clip left behind had played to its end; none failed.
    const events = await d.exec('return window.__stageEvents');
    assert.deepEqual(events.filter((e) => e.type === 'error'), []);
    const endedSources = events.filter((e) => e.type === 'ended').map((e) => e.src);
    for (const src of seen.slice(0, -1)) assert.ok(endedSources.includes(src), 'the clip played to its end before the next one');
    const ids = [last.now.id, ...last.history.map((h) => h.id)];
    for (let i = 1; i < ids.length; i++) assert.notEqual(ids[i], ids[i - 1], 'no clip follows itself');

    // The addresses of the clips left behind are gone for good.
    const reachable = await d.evalAsync(`
      const out = [];
      for (const u of __args[0]) { try { await (await fetch(u)).arrayBuffer(); out.push(true); } catch (e) { out.push(false); } }
      return out;`, seenSources);
    assert.deepEqual(reachable, [...seenSources.slice(0, -1).map(() => false), true]);
  });

  test('the playlist sheet shows the next clip, the clip on air and the played clips with their clock times', async () => {
    await d.click(await d.find('#history-toggle-btn'));
    await sheetSettled(d, 'history-overlay');
    const sheet = await waitFor(() => d.exec(`
      const ov = document.getElementById('history-overlay');
      if (ov.classList.contains('hidden')) return null;
      const p = hub.playing;
      return {
        station: document.getElementById('history-station').textContent,
        next: p.nextPlaying, now: p.nowPlaying, history: p.history,
        rows: Array.from(document.querySelectorAll('#history-list .history-item')).map((r) => ({
          cls: r.className, title: r.querySelector('.history-title').textContent,
          artist: r.querySelector('.history-artist').textContent,
          time: (r.querySelector('.history-time') || {}).textContent || '',
          img: r.querySelector('img').getAttribute('src'),
        })),
      };`), { what: 'the playlist sheet' });
    assert.equal(sheet.station, 'Teil 1');
    assert.ok(sheet.history.length >= 3, `played clips: ${sheet.history.length}`);
    const [nextRow, nowRow, ...playedRows] = sheet.rows;
    assert.match(nextRow.cls, /is-next/);
    assert.equal(nextRow.title, sheet.next.title);
    assert.equal(nextRow.time, 'Up next');
    assert.match(nowRow.cls, /is-now/);
    assert.equal(nowRow.title, sheet.now.title);
    assert.match(nowRow.time, /Now$/);
    assert.deepEqual(playedRows.map((r) => ({ title: r.title, time: r.time, img: r.img })),
      sheet.history.map((h) => ({ title: h.title, time: hhmm(h.played_at), img: h.art })));
    for (const r of sheet.rows) {
      assert.match(r.title, /^„.+“$/, 'captions in German quotation marks');
      assert.equal(r.artist, 'Funkstube Solvena');
    }
    await d.screenshot(path.join(ARTIFACTS, 'am-playlist.png'));
    await d.click(await d.find('#history-close-btn'));
    await waitFor(() => d.exec(`return document.getElementById('history-overlay').classList.contains('hidden')`), { what: 'the sheet to close' });
  });

  test('pause stops the clip and lets go of it; play starts the same clip again from its beginning', async () => {
    await d.click(await d.find('#play-pause-btn'));
    const stopped = await waitFor(async () => { const s = await d.exec(STAGE); return !s.playing && s; }, { what: 'the channel to stop' });
    assert.equal(stopped.videoOn, false);
    assert.equal(stopped.visual, 'video', 'the AM channel stays shown');
    assert.equal(stopped.stage.src, null, 'the stage is emptied');
    assert.equal(stopped.stage.display, 'none');
    assert.equal(stopped.scanner.content, 'none');
    assert.deepEqual(await d.exec(LIVE_VIDEO_BLOBS), [], 'no clip held in memory');
    assert.equal((await d.exec(AUDIO)).isPlaying, false, 'FM does not come back by itself');
    const nowId = await d.exec('return hub.tuned.nowPlaying && hub.tuned.nowPlaying.id');
    assert.ok(nowId, 'the current clip is kept');
    await sleep(1500);
    assert.equal(await d.exec('return hub.tuned.nowPlaying.id'), nowId, 'no clip change while stopped');

    await d.click(await d.find('#play-pause-btn'));
    const again = await waitFor(async () => {
      const s = await d.exec(STAGE);
      return s.playing === 'am-a1' && s.stage.src && !s.stage.paused && s.stage.time > 0 && s;
    }, { timeout: 20000, what: 'the channel to play again' });
    assert.equal(again.now.id, nowId);
    assert.ok(again.stage.time < 3.5, `started from its beginning (at ${again.stage.time} s)`);
    assert.equal((await d.exec(LIVE_VIDEO_BLOBS)).length, 1);
  });

  test('the band switch back to FM stops the video and plays the FM station', async () => {
    await d.click(await d.find('.band-toggle'));
    await waitFor(async () => {
      const a = await d.exec(AUDIO);
      return a.isPlaying && !a.paused && a.time > 0.5;
    }, { timeout: 20000, what: 'the FM stream to play again' });
    const s = await d.exec(STAGE);
    assert.equal(s.playing, FM_ID);
    assert.equal(s.visual, 'cover');
    assert.equal(s.videoOn, false);
    assert.equal(s.stage.src, null);
    assert.equal(s.scanner.barsShown, 4);
    assert.deepEqual(await d.exec(LIVE_VIDEO_BLOBS), []);
  });
});
