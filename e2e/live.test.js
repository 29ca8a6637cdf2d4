'use strict';
// Live shows in the real program: a streamer who goes on air on the station heard is told by a
// desktop notification while the window is hidden, named on MPRIS (playerctl) as the album with
// the streamer's picture as the art, and shown above the song on the main screen.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { resizeMainWindow, launch, makeHome, removeHome, waitFor, sleep, ARTIFACTS } = require('./lib/app');
const { startRig, writePrefs, APP_ID } = require('./lib/rig');
const { startFakeDesktop } = require('./lib/fake_desktop');

const ID = 1;  // VELMORAN Radio
const SHOW = 'Die Abendschicht';
let rig;
let app;
let home;
let fake;
let trayer;

const gdbus = (...args) => execFileSync('gdbus', ['call', '--session', ...args.map(String)], { encoding: 'utf8' }).trim();
const appPath = `/${APP_ID.replaceAll('.', '/')}`;
const appAction = (name) => gdbus('--dest', APP_ID, '--object-path', appPath, '--method', 'org.gtk.Actions.Activate',
  name, '@av []', '@a{sv} {}');

function playerctl(...args) {
  return new Promise((resolve, reject) => {
    execFile('playerctl', args, { timeout: 10000 }, (err, stdout, stderr) => {
      if (err && !/No players found/.test(stderr)) reject(new Error(`playerctl ${args.join(' ')}: ${stderr || err.message}`));
      else resolve(err ? '' : stdout.trim());
    });
  });
}

async function metadata() {
  const out = await playerctl('metadata', '--format', '{{xesam:album}}\n{{xesam:title}}\n{{mpris:artUrl}}');
  const [album, title, art] = out.split('\n');
  return { album, title, art };
}


const shot = async (name) => {
  await app.driver.evalAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  return app.driver.screenshot(path.join(ARTIFACTS, `${name}.png`));
};

before(async () => {
  fake = await startFakeDesktop(['org.freedesktop.Notifications']);
  rig = await startRig();
  rig.azura.feed.ping = 2;
  trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24',
    '--SetDockType', 'true', '--transparent', 'false'], { stdio: 'ignore' });
  home = makeHome('live');
  writePrefs(home, { vm_station: String(ID) });
  app = await launch({ name: 'live', home, env: rig.env });
  await waitFor(() => app.driver.exec(`return !!(hub && tuner && songNotifier) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
    { timeout: 60000, what: 'the boot to end' });
  await waitFor(() => app.driver.exec('return appFeed && appFeed.live'), { timeout: 30000, what: 'the feed to be live' });
  await waitFor(() => app.log().includes('[tray] icon shown'), { what: 'the tray icon' });
});

after(async () => {
  if (app) await app.stop();
  if (home) removeHome(home.HOME);
  if (trayer && trayer.exitCode === null) { trayer.kill('SIGTERM'); await new Promise((r) => trayer.once('exit', r)); }
  if (rig) await rig.stop();
  if (fake) await fake.stop();
});

test('a show that starts on the station heard: notified while hidden, the album and art on MPRIS, the line on screen', async () => {
  const d = app.driver;
  const notes = () => fake.of('Notify');
  await d.exec('if (!hub.playing) hub.play(hub.tuned); updateUI();');
  await waitFor(() => d.exec('return !!(hub.playing && hub.playing.isAudible)'), { timeout: 30000, what: 'the radio to be heard' });
  await waitFor(async () => (await metadata()).album === 'VELMORAN Radio', { what: 'the station as the album' });
  assert.equal(await d.exec('return document.getElementById("live-show").classList.contains("hidden")'), true);

  appAction('close-window');
  await waitFor(() => d.exec('return document.visibilityState === "hidden"'), { what: 'the window hidden' });
  const before = notes().length;
  const change = rig.azura.startShow(ID, { name: SHOW, song: { inSeconds: 0 } });
  const show = rig.azura.show(ID);
  const note = await waitFor(() => notes().slice(before).find((n) => n.summary === `Jetzt live: ${SHOW}`),
    { timeout: 20000, what: 'the show\'s notification' });
  assert.equal(note.body, 'VELMORAN Radio');
  assert.ok(note.hints['image-data'] && note.hints['image-data'].width > 0, 'the streamer\'s picture as image data');
  // The show is told instead of its first song: that song has no notification of its own.
  await waitFor(async () => (await metadata()).title === change.now.title, { what: 'the show\'s first song on MPRIS' });
  await sleep(1500);
  assert.deepEqual(notes().slice(before).map((n) => n.summary), [`Jetzt live: ${SHOW}`]);

  const m = await metadata();
  assert.equal(m.album, SHOW);
  assert.equal(m.art, show.art);

  gdbus('--dest', APP_ID, '--object-path', appPath, '--method', 'org.freedesktop.Application.Activate', '@a{sv} {}');
  await waitFor(() => d.exec('return document.visibilityState === "visible"'), { what: 'the window shown again' });
  const line = await d.exec(`const $ = (id) => document.getElementById(id);
    return { hidden: $('live-show').classList.contains('hidden'), name: $('live-show-name').textContent,
      since: $('live-show-since').textContent, art: $('live-show-art').getAttribute('src') };`);
  assert.equal(line.hidden, false);
  assert.equal(line.name, SHOW);
  assert.match(line.since, /^seit \d\d:\d\d$/);
  assert.equal(line.art, show.art);
  await waitFor(() => d.exec('const i = document.getElementById("live-show-art"); return i.complete && i.naturalWidth > 0'),
    { what: 'the streamer\'s picture drawn' });

  fs.mkdirSync(ARTIFACTS, { recursive: true });
  for (const [w, h] of [[430, 900], [1920, 1080]]) {
    await resizeMainWindow(app, w, h);
    await sleep(500);
    await shot(`live-show-${w}x${h}`);
  }
  await resizeMainWindow(app, 430, 900);

  // The show ends: the line goes and the station is the album again.
  rig.azura.endShow(ID);
  await waitFor(() => d.exec('return document.getElementById("live-show").classList.contains("hidden")'), { timeout: 20000, what: 'the line to go' });
  await waitFor(async () => (await metadata()).album === 'VELMORAN Radio', { what: 'the station as the album again' });
  await d.exec('togglePlay()');
});
