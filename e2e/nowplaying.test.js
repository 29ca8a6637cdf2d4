'use strict';
// Now playing on time, in the real program: the song on screen and in MPRIS switches when the new
// song is heard (a tone that switches at a song boundary, heard through a PulseAudio null sink),
// and the songs come pushed by AzuraCast's feed, with polling only while the feed is down.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { launch, makeHome, removeHome, waitFor, sleep } = require('./lib/app');
const { startRig, writePrefs } = require('./lib/rig');
const { startPulse } = require('./lib/audible');

const ID = 1;  // the tone station; the lowest id, so the one a fresh home starts on too
let rig;
let pulse;
let ear;
let app;
let home;

before(async () => {
  rig = await startRig({ tone: ID });
  rig.azura.feed.ping = 2;
  pulse = await startPulse();
  ear = pulse.listen();
  home = makeHome('nowplaying');
  writePrefs(home, { vm_station: String(ID) });
  app = await launch({ name: 'nowplaying', home, env: { ...rig.env, ...pulse.env } });
  await waitFor(() => app.driver.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
    { timeout: 60000, what: 'the boot to end' });
});

after(async () => {
  if (ear) ear.stop();
  if (app) await app.stop();
  if (home) removeHome(home.HOME);
  if (pulse) await pulse.stop();
  if (rig) await rig.stop();
});

const nowPlayingPolls = (since) => rig.azura.requests.filter((r) => r.path.startsWith('/api/nowplaying') && r.at >= since).length;

test('the feed is live: the page subscribed to its stations over the web view\'s EventSource and asks for no now-playing', async () => {
  const d = app.driver;
  await waitFor(() => d.exec('return appFeed && appFeed.live'), { timeout: 30000, what: 'the feed to be live' });
  const channels = rig.azura.feed.connects.at(-1).channels.slice().sort();
  assert.deepEqual(channels, rig.azura.stationObjects.map((s) => `station:${s.shortcode}`).sort());
  const since = Date.now();
  await sleep(12000);
  assert.equal(nowPlayingPolls(since), 0, 'no poll in more than one poll interval');
});

test('the title, the next song and MPRIS switch when the new song is heard', async () => {
  const d = app.driver;
  await d.exec(`window.__titles = [];
    new MutationObserver(() => window.__titles.push({ at: Date.now(), title: document.getElementById('current-title').textContent }))
      .observe(document.getElementById('current-title'), { childList: true, characterData: true, subtree: true });
    hub.play(hub.tuned); updateUI();`);
  await ear.switchTo(440, { timeout: 30000 });
  const mpris = spawn('playerctl', ['-p', 'velmoran', 'metadata', '--follow', '--format', '{{title}}'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const mprisTitles = [];
  mpris.stdout.on('data', (b) => { for (const line of String(b).split('\n').filter(Boolean)) mprisTitles.push({ at: Date.now(), title: line }); });
  try {
    let freq = 440;
    for (let k = 0; k < 3; k++) {
      freq = freq === 440 ? 880 : 440;
      const at = Math.ceil(Date.now() / 1000) + 2;
      const heardP = ear.switchTo(freq, { since: at * 1000 - 1000, timeout: 20000 });
      const { now, playedAt } = await rig.changeSongAt(at, freq);
      const pending = await waitFor(() => d.exec('const s = dataManager.getStationById(arguments[0]); return s.pending ? s.pending.showAt : null', ID),
        { timeout: 3000, what: 'the pushed song to wait for its moment' });
      const heard = await heardP;
      const shown = await waitFor(() => d.exec('return window.__titles.find((t) => t.title === arguments[0]) || null', now.title),
        { timeout: 15000, what: `title ${now.title}` });
      const inMpris = await waitFor(() => mprisTitles.find((t) => t.title === now.title), { timeout: 15000, what: `MPRIS title ${now.title}` });
      // The page waited for the stream's lag (the Icecast burst alone is 4.1 s here), and the
      // title came with the sound: before the lag was measured it came about 3 s early. The
      // margins are wide because an overloaded machine delays the rig's own encoder as well.
      assert.ok(pending - playedAt >= 4, `lag ${pending - playedAt}`);
      assert.ok(shown.at - heard > -2000 && shown.at - heard < 1500, `screen ${shown.at - heard} ms from the sound`);
      assert.ok(inMpris.at - heard > -2000 && inMpris.at - heard < 2000, `MPRIS ${inMpris.at - heard} ms from the sound`);
      assert.equal(await d.exec('return document.getElementById("next-track-text").textContent'),
        `Als Nächstes: ${rig.azura.entry(ID).playing_next.song.artist} – ${rig.azura.entry(ID).playing_next.song.title}`);
    }
  } finally {
    mpris.kill('SIGTERM');
  }
});

test('a feed that fails: polling at once, the feed again when it is back, then no more polls', async () => {
  const d = app.driver;
  const feed = rig.azura.feed;
  feed.status = 503;
  const since = Date.now();
  feed.drop();
  await waitFor(() => nowPlayingPolls(since) >= 1, { timeout: 5000, what: 'a poll right after the feed failed' });
  await waitFor(async () => nowPlayingPolls(since) >= 2 && !(await d.exec('return appFeed.live')), { timeout: 20000, what: 'polling' });
  // Song changes still reach the page by polling.
  const change = rig.azura.nextSong(ID, { inSeconds: -10 });
  await waitFor(() => d.exec('return dataManager.getStationById(arguments[0]).nowPlaying.title === arguments[1]', ID, change.now.title),
    { timeout: 25000, what: 'the polled song' });

  const connects = feed.connects.length;
  feed.status = 0;
  await waitFor(() => d.exec('return appFeed.live'), { timeout: 90000, what: 'the feed to be back' });
  assert.ok(feed.connects.length > connects);
  await sleep(1000);
  const back = Date.now();
  await sleep(12000);
  assert.equal(nowPlayingPolls(back), 0, 'no polls once the feed is back');

  // Garbage: down and polling again.
  feed.mode = 'garbage';
  const g = Date.now();
  rig.azura.nextSong(ID, { inSeconds: -10 });
  await waitFor(() => nowPlayingPolls(g) >= 1, { timeout: 5000, what: 'a poll after garbage' });
  feed.mode = 'ok';
});
