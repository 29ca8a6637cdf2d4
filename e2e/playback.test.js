'use strict';
// Start-up, playback and now-playing in the real program against the loopback rig: an AzuraCast-like
// radio API, a music server and a real Icecast stream behind TLS.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor, sleep, ARTIFACTS } = require('./lib/app');
const { startRig, writePrefs, readPrefs } = require('./lib/rig');

let rig;

before(async () => { rig = await startRig(); });
after(async () => { if (rig) await rig.stop(); });

const SCREEN = `const $ = (id) => document.getElementById(id);
  return {
    title: $('current-title').textContent, artist: $('current-artist').textContent, next: $('next-track-text').textContent,
    splash: getComputedStyle($('splash-screen')).display,
    freq: $('tuner-freq').textContent, station: $('tuner-station').textContent,
    playIconHidden: $('icon-play').classList.contains('hidden'), pauseIconHidden: $('icon-pause').classList.contains('hidden'),
    label: $('play-pause-btn').getAttribute('aria-label'),
    azuraDot: $('status-azura').className, musicDot: $('status-music').className,
  };`;

// The bytes of the picture on top of the cover area, as a SHA-256 digest (the layers show blob:
// addresses of the picture cache, which the page can read back).
const SHOWN_PICTURE = `const img = document.querySelector('.art-layer.active');
  if (!img || !img.src || !img.complete || !img.naturalWidth) return null;
  try {
    const bytes = await (await fetch(img.src)).arrayBuffer();
    const d = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return Array.from(d, (x) => x.toString(16).padStart(2, '0')).join('');
  } catch (e) { return 'unreadable ' + img.src; }`;

const AUDIO = `const a = radioPlayer.audio;
  return { src: a.src, paused: a.paused, time: a.currentTime, ready: a.readyState, error: a.error && a.error.code,
    isPlaying: radioPlayer.isPlaying, station: radioPlayer.currentStationId };`;

async function startedApp(name, prefs) {
  const home = makeHome(name);
  if (prefs) writePrefs(home, prefs);
  const app = await launch({ name, home, env: rig.env });
  const stop = app.stop;
  app.stop = async () => { await stop(); removeHome(home.HOME); };
  try {
    await waitFor(() => app.driver.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
      { timeout: 45000, what: 'the boot to end' });
  } catch (e) {
    await app.stop();
    throw e;
  }
  return { app, home };
}

// Waits until the audio element's play position has moved on by `seconds` of media time.
async function audioAdvances(d, seconds) {
  const start = (await d.exec(AUDIO)).time;
  return waitFor(async () => {
    const a = await d.exec(AUDIO);
    return !a.paused && a.time >= start + seconds && a;
  }, { timeout: 20000, what: `the stream to play ${seconds} s on` });
}

test('a stored station that is gone: the page starts on the first station of the list and stores it', async () => {
  const { app, home } = await startedApp('boot-gone', { vm_station: '99' });
  try {
    const s = await app.driver.exec(SCREEN);
    // Station 1 has the lowest id; the list is sorted by id.
    assert.equal(s.title, 'Night Signal');
    assert.equal(s.artist, 'Lumen Harbor');
    assert.equal(s.next, 'Als Nächstes: Ferrowind – Paper Moons');
    assert.equal(s.station, 'Radio');
    assert.equal(s.freq, '88,6');
    await waitFor(() => (readPrefs(home) || {}).vm_station === '1', { what: 'vm_station rewritten to 1' });
  } finally {
    await app.stop();
  }
});

describe('the stored station, played live', () => {
  let app;
  let d;
  const ID = 3;  // VELMORAN Rock: 92.3 MHz, a next song on record

  before(async () => {
    ({ app } = await startedApp('playback', { vm_station: String(ID) }));
    d = app.driver;
  });
  after(async () => { if (app) await app.stop(); });

  test('boots onto the stored station: splash gone, song, artist, next song and its cover', async () => {
    const s = await d.exec(SCREEN);
    const song = rig.azura.current(ID);
    assert.equal(s.splash, 'none');
    assert.equal(s.title, 'Gravel Road');
    assert.equal(s.artist, 'Iron Lantern');
    assert.match(s.next, /^Als Nächstes: .+ – Ashfall$/);
    assert.equal(s.station, 'Rock');
    assert.equal(s.freq, '92,3');
    assert.equal(s.playIconHidden, false);
    assert.equal(s.pauseIconHidden, true);
    assert.ok(rig.music.requests.some((r) => r.path === `/api/v1/song/${song.id}`), 'media of the song asked for');
    const digests = rig.music.pictureDigests(song.id);
    const shown = await waitFor(() => d.evalAsync(SHOWN_PICTURE), { what: 'a cover on screen' });
    assert.ok(digests.includes(shown), `the cover area shows a picture of the song (${shown})`);
    // Nothing plays before the user asks for it.
    assert.equal(rig.tls.requests.length, 0);
  });

  test('the play button plays the live stream and stops it', async () => {
    const mount = rig.mountOf(ID);
    await d.click(await d.find('#play-pause-btn'));
    const playing = await audioAdvances(d, 2);
    assert.equal(playing.isPlaying, true);
    assert.equal(playing.station, ID);
    assert.equal(playing.error, null);
    // The http:// address of the station list was made https and got a fresh "nov" value.
    const src = new URL(playing.src);
    assert.equal(src.protocol, 'https:');
    assert.equal(src.pathname, mount);
    assert.match(src.searchParams.get('nov'), /^\d{13}$/);
    const streams = rig.tls.openStreams(mount);
    assert.equal(streams.length, 1, 'one open stream connection');
    assert.ok(streams[0].bytes > 16000, `stream bytes delivered (${streams[0].bytes})`);

    const s = await waitFor(async () => { const v = await d.exec(SCREEN); return v.playIconHidden && v; }, { what: 'the pause icon' });
    assert.equal(s.pauseIconHidden, false);
    assert.equal(s.label, 'Pause');
    assert.equal(await d.exec('return document.body.classList.contains("playing") && document.body.classList.contains("radio-on")'), true);
    await d.screenshot(path.join(ARTIFACTS, 'playing.png'));

    await d.click(await d.find('#play-pause-btn'));
    const stopped = await waitFor(async () => { const a = await d.exec(AUDIO); return a.paused && !a.isPlaying && a; }, { what: 'the stream to stop' });
    await sleep(1500);
    assert.equal((await d.exec(AUDIO)).time, stopped.time, 'the play position stands still');
    const after1 = await d.exec(SCREEN);
    assert.equal(after1.playIconHidden, false);
    assert.equal(after1.label, 'Play');
    assert.equal(await d.exec('return radioPlayer.currentStationId'), ID, 'the station stays current after a stop');

    // Play again: a new connection to the live point.
    await d.click(await d.find('#play-pause-btn'));
    const again = await audioAdvances(d, 1);
    assert.notEqual(again.src, playing.src);
  });

  test('a song change is held back until the stream has played up to it, then title, next song and cover switch', async () => {
    assert.equal((await d.exec(AUDIO)).isPlaying, true, 'still playing from the last test');
    const before1 = await d.exec(SCREEN);
    // Watch the title from inside the page: when it changed and what the next-song line said then.
    await d.exec(`window.__titleChanges = [];
      new MutationObserver(() => window.__titleChanges.push({ at: Date.now() / 1000,
        title: document.getElementById('current-title').textContent,
        next: document.getElementById('next-track-text').textContent }))
        .observe(document.getElementById('current-title'), { childList: true, characterData: true, subtree: true });`);

    // The server reports the new song 12 s ahead of its start, longer than one poll interval, so
    // the page sees it before it can be heard.
    const change = rig.azura.nextSong(ID, { inSeconds: 12 });
    const pending = await waitFor(() => d.exec(`const s = dataManager.getStationById(${ID});
      return s.pending ? { showAt: s.pending.showAt, title: s.pending.nowPlaying.title } : null;`),
    { timeout: 25000, what: 'the change to be pending' });
    assert.equal(pending.title, change.now.title);
    assert.equal((await d.exec(SCREEN)).title, before1.title, 'the old title stays while the change is pending');
    // showAt = start of the song + what the listener lags behind (at least the fixed server delay).
    const lag = pending.showAt - change.playedAt;
    assert.ok(lag >= 1.5 && lag < 121.5, `lag ${lag}`);

    const shown = await waitFor(() => d.exec('return window.__titleChanges.find((c) => c.title !== arguments[0]) || null', before1.title),
      { timeout: 40000, what: 'the new title' });
    assert.equal(shown.title, change.now.title);
    assert.ok(shown.at >= pending.showAt, `shown at ${shown.at}, audible from ${pending.showAt}`);
    assert.equal(shown.next, `Als Nächstes: ${change.next.artist} – ${change.next.title}`, 'the next song switched with the title');
    const s = await d.exec(SCREEN);
    assert.equal(s.artist, change.now.artist);
    assert.equal(await d.exec(`return dataManager.getStationById(${ID}).history[0].title`), 'Gravel Road');

    const digests = rig.music.pictureDigests(change.now.id);
    await waitFor(async () => digests.includes(await d.evalAsync(SHOWN_PICTURE)), { timeout: 15000, what: 'the new song\'s cover' });
  });

  test('the status dots follow the answers of the radio and the music server', async () => {
    const dots = async () => { const s = await d.exec(SCREEN); return { azura: s.azuraDot, music: s.musicDot }; };
    const has = (cls, want) => cls.split(/\s+/).includes(want);
    assert.ok(has((await dots()).azura, 'status-ok'));
    assert.ok(has((await dots()).music, 'status-ok'));

    // A new song whose media the music server refuses.
    rig.music.failing = 503;
    rig.azura.nextSong(ID);
    await waitFor(async () => has((await dots()).music, 'status-err'), { timeout: 30000, what: 'the music dot to turn red' });
    assert.ok(has((await dots()).azura, 'status-ok'));

    rig.azura.failing = 503;
    await waitFor(async () => has((await dots()).azura, 'status-err'), { timeout: 20000, what: 'the radio dot to turn red' });

    rig.azura.failing = 0;
    rig.music.failing = 0;
    rig.azura.nextSong(ID);
    await waitFor(async () => { const v = await dots(); return has(v.azura, 'status-ok') && has(v.music, 'status-ok'); },
      { timeout: 30000, what: 'both dots green again' });
  });
});
