'use strict';
// Likes in the real program against a loopback radio API and music server: the like button sends
// the song, the station and the installation's device id, shows the like at once, keeps it across
// a restart, undoes a refused change with a message, and stays off on the AM band.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, makeHome, removeHome, waitFor } = require('./lib/app');
const { startAzura, startMusic, writePrefs, readPrefs } = require('./lib/rig');

const STATION = 3;  // VELMORAN Rock

const BUTTON = `const b = document.getElementById('like-btn');
  return { disabled: b.disabled, pressed: b.getAttribute('aria-pressed'), liked: b.classList.contains('liked'),
    pop: b.classList.contains('pop'), song: hub.shown && hub.shown.nowPlaying && hub.shown.nowPlaying.id, shown: hub.shown && hub.shown.id };`;

// Records, inside the page, every change of the button's aria-pressed and every text the status
// pill shows, so that states that last only a moment are seen too. Running it again starts the
// records afresh.
const WATCH = `const b = document.getElementById('like-btn');
  window.__pressed = []; window.__pressedLast = b.getAttribute('aria-pressed'); window.__pill = [];
  if (window.__watching) return;
  window.__watching = true;
  new MutationObserver(() => {
    const v = b.getAttribute('aria-pressed');
    if (v !== window.__pressedLast) { window.__pressed.push(v); window.__pressedLast = v; }
  }).observe(b, { attributes: true, attributeFilter: ['aria-pressed'] });
  const pill = document.getElementById('status-pill');
  new MutationObserver(() => { if (!pill.classList.contains('hidden')) window.__pill.push(pill.textContent); })
    .observe(pill, { attributes: true, childList: true, characterData: true, subtree: true });`;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('likes', () => {
  let azura;
  let music;
  let home;
  let app;
  let d;
  let env;
  let songId;
  let deviceId;

  async function start() {
    app = await launch({ name: 'likes', home, env });
    d = app.driver;
    await waitFor(() => d.exec(`return !!(hub && tuner && likeStore) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
      { timeout: 45000, what: 'the boot to end' });
    await d.exec(WATCH);
  }

  const likesSoFar = () => music.likes.length;
  const nextLike = (n) => waitFor(() => music.likes.length > n && music.likes[n], { what: `like request ${n + 1}` });
  const clickLike = async () => d.click(await d.find('#like-btn'));

  before(async () => {
    // The radio API's stream addresses are never opened here: nothing is played.
    azura = await startAzura({ streamOrigin: 'http://127.0.0.1:9' });
    music = await startMusic({ songInfo: (key) => azura.songs.get(key) });
    env = { VELMORAN_RADIO_API_URL: azura.apiBase, VELMORAN_MUSIC_API_URL: music.apiBase, VELMORAN_SITE_URL: azura.origin };
    home = makeHome('likes');
    writePrefs(home, { vm_station: String(STATION) });
    songId = azura.current(STATION).id;
    await start();
  });

  after(async () => {
    if (app) await app.stop();
    if (music) await music.stop();
    if (azura) await azura.stop();
    if (home) removeHome(home.HOME);
  });

  test('the like button sends the song, the station and the device id, and shows the like', async () => {
    const b0 = await d.exec(BUTTON);
    assert.deepEqual([b0.shown, b0.song], [STATION, songId]);
    assert.deepEqual([b0.disabled, b0.pressed, b0.liked], [false, 'false', false]);
    deviceId = await waitFor(() => (readPrefs(home) || {}).vm_device_id, { what: 'the device id in the preferences file' });
    assert.match(deviceId, UUID);

    const n = likesSoFar();
    await clickLike();
    const like = await nextLike(n);
    assert.equal(like.method, 'POST');
    assert.match(like.contentType, /^application\/json/);
    assert.deepEqual(like.body, { song_id: songId, station_id: STATION, device_id: deviceId });

    const b1 = await waitFor(async () => { const b = await d.exec(BUTTON); return b.pressed === 'true' && b; }, { what: 'the button to show the like' });
    assert.equal(b1.liked, true);
    assert.equal(b1.pop, true, 'the pop animation ran');
    assert.deepEqual(await d.exec('return window.__pressed'), ['true'], 'pressed at once and stays pressed');
    await waitFor(() => (readPrefs(home) || {}).vm_liked === JSON.stringify([`${STATION}:${songId}`]),
      { what: 'the like in the preferences file' });
    assert.equal(music.likes.length, n + 1, 'one request per press');
  });

  test('the like survives a restart with the same device id; pressing again takes it back', async () => {
    await app.stop();
    app = null;
    const n = likesSoFar();
    await start();
    // The start draws the screen without the buttons; the first screen refresh (at the latest with
    // the first now-playing poll, 10 s after start) brings the like back.
    const b = await waitFor(async () => { const v = await d.exec(BUTTON); return v.song === songId && v.pressed === 'true' && v; },
      { timeout: 25000, what: 'the like on screen after the restart' });
    assert.deepEqual([b.disabled, b.liked], [false, true]);
    assert.equal(await d.exec('return likeStore.deviceId'), deviceId);
    assert.equal(music.likes.length, n, 'nothing sent at start');

    await clickLike();
    const unlike = await nextLike(n);
    assert.equal(unlike.method, 'DELETE');
    assert.deepEqual(unlike.body, { song_id: songId, station_id: STATION, device_id: deviceId });
    const after1 = await waitFor(async () => { const v = await d.exec(BUTTON); return v.pressed === 'false' && v; }, { what: 'the button to let go' });
    assert.equal(after1.liked, false);
    await waitFor(() => (readPrefs(home) || {}).vm_liked === '[]', { what: 'the like gone from the preferences file' });
  });

  test('a refused like is undone with "Like not saved"; so is a refused take-back', async () => {
    await d.exec(WATCH);
    music.likeStatus = 500;
    let n = likesSoFar();
    await clickLike();
    assert.equal((await nextLike(n)).method, 'POST');
    await waitFor(() => d.exec(`return window.__pill.includes('Like not saved')`), { what: '"Like not saved"' });
    let b = await waitFor(async () => { const v = await d.exec(BUTTON); return v.pressed === 'false' && v; }, { what: 'the button to return' });
    assert.equal(b.liked, false);
    assert.deepEqual(await d.exec('return window.__pressed'), ['true', 'false'], 'shown at once, then undone');
    assert.equal(await d.exec(`return likeStore.isLiked(${STATION}, arguments[0])`, songId), false);
    await waitFor(() => (readPrefs(home) || {}).vm_liked === '[]', { what: 'nothing kept in the preferences file' });

    // Liked again (accepted), then a refused take-back keeps the like.
    music.likeStatus = 200;
    n = likesSoFar();
    await clickLike();
    await nextLike(n);
    await waitFor(async () => (await d.exec(BUTTON)).pressed === 'true', { what: 'liked again' });
    await d.exec(WATCH);
    music.likeStatus = 500;
    n = likesSoFar();
    await clickLike();
    assert.equal((await nextLike(n)).method, 'DELETE');
    await waitFor(() => d.exec(`return window.__pill.includes('Like not saved')`), { what: '"Like not saved" after the take-back' });
    b = await waitFor(async () => { const v = await d.exec(BUTTON); return v.pressed === 'true' && (await d.exec('return window.__pressed')).length >= 2 && v; },
      { what: 'the like to come back' });
    assert.equal(b.liked, true);
    assert.deepEqual(await d.exec('return window.__pressed'), ['false', 'true']);
    await waitFor(() => (readPrefs(home) || {}).vm_liked === JSON.stringify([`${STATION}:${songId}`]), { what: 'the like kept in the preferences file' });
    music.likeStatus = 200;
  });

  test('on the AM band the like button is disabled and liking sends nothing', async () => {
    await d.click(await d.find('.band-toggle'));
    const tuned = await waitFor(async () => { const v = await d.exec(BUTTON); return String(v.shown).startsWith('am-') && v; }, { what: 'an AM channel shown' });
    assert.equal(tuned.disabled, true);
    assert.equal(tuned.pressed, 'false');

    // Playing it, with a clip on air, changes nothing.
    await d.click(await d.find('#play-pause-btn'));
    const playing = await waitFor(async () => {
      const v = await d.exec(BUTTON);
      return v.song && (await d.exec('return !!(hub.playing && hub.playing.band === "am")')) && v;
    }, { timeout: 20000, what: 'the AM channel to play' });
    assert.equal(playing.disabled, true);
    assert.equal(playing.liked, false);
    const n = likesSoFar();
    await d.evalAsync('await toggleLike();');
    assert.equal(music.likes.length, n);
    assert.equal((await d.exec(BUTTON)).disabled, true);

    // Stopped and back on FM, the like of the song there shows again.
    await d.click(await d.find('#play-pause-btn'));
    await waitFor(() => d.exec('return !hub.playing'), { what: 'the AM channel to stop' });
    await d.click(await d.find('.band-toggle'));
    const fm = await waitFor(async () => { const v = await d.exec(BUTTON); return v.shown === STATION && v; }, { what: 'the FM station shown again' });
    assert.deepEqual([fm.disabled, fm.pressed], [false, 'true']);
  });
});
