'use strict';
// The listener's comforts in the real program: the idle inhibitor while the radio plays, the sleep
// timer ("after this song" and a timed choice with its fade), and song notifications while the
// window is hidden. What is heard comes from a PulseAudio null sink (a tone station whose tone
// switches at song boundaries); the session manager and the notification server are fakes on the
// test bus that record what the program asks of them.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor, sleep, ARTIFACTS } = require('./lib/app');
const { startRig, writePrefs, APP_ID } = require('./lib/rig');
const { startPulse } = require('./lib/audible');
const { startFakeDesktop } = require('./lib/fake_desktop');

const ID = 1;  // the tone station
const INHIBIT_IDLE = 8;
let rig;
let pulse;
let ear;
let app;
let home;
let fake;
let trayer;

const gdbus = (...args) => execFileSync('gdbus', ['call', '--session', ...args.map(String)], { encoding: 'utf8' }).trim();
const appPath = `/${APP_ID.replaceAll('.', '/')}`;
const itemName = () => `org.kde.StatusNotifierItem-${app.proc.pid}-1`;

// A tray menu item, clicked as a StatusNotifierItem host does it: by id through the exported menu.
function clickMenuItem(label) {
  const layout = gdbus('--dest', itemName(), '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.GetLayout',
    '0', 'int32 -1', '[]');
  const m = layout.match(new RegExp(`\\((\\d+), \\{[^}]*'label': <'${label}'>`));
  assert.ok(m, `menu item ${label} in ${layout}`);
  gdbus('--dest', itemName(), '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event', m[1], 'clicked', '<0>', '0');
}

const tooltip = () => gdbus('--dest', itemName(), '--object-path', '/StatusNotifierItem', '--method',
  'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'ToolTip');

// One of the application's actions, as any D-Bus caller activates it.
const appAction = (name, param) => gdbus('--dest', APP_ID, '--object-path', appPath, '--method', 'org.gtk.Actions.Activate',
  name, param === undefined ? '@av []' : `[<'${param}'>]`, '@a{sv} {}');

// When silence began in the ear after `since`: the first of 300 ms without a tone.
function silenceAfter(since, timeout = 30000) {
  return waitFor(() => {
    const h = ear.heard;
    const from = h.findIndex((w) => w.at >= since);
    if (from < 0) return null;
    for (let i = from; i + 15 <= h.length; i++) {
      if (h.slice(i, i + 15).every((w) => w.hz === 0)) return h[i].at;
    }
    return null;
  }, { timeout, what: 'silence' });
}

// The median level heard between two instants.
function level(from, to) {
  const peaks = ear.heard.filter((w) => w.at >= from && w.at <= to).map((w) => w.peak).sort((a, b) => a - b);
  return peaks.length ? peaks[Math.floor(peaks.length / 2)] : 0;
}

async function startTrayer() {
  const proc = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24',
    '--SetDockType', 'true', '--transparent', 'false'], { stdio: 'ignore' });
  return { stop: () => new Promise((r) => { if (proc.exitCode !== null) r(); else { proc.once('exit', r); proc.kill('SIGTERM'); } }) };
}

const title = () => app.driver.exec('return document.getElementById("current-title").textContent');
let tone = 440;

// A song change on the tone station; resolves once its title is on screen (the change is heard).
async function changeSong() {
  tone = tone === 440 ? 880 : 440;
  const at = Math.ceil(Date.now() / 1000) + 2;
  const change = await rig.changeSongAt(at, tone);
  await waitFor(async () => (await title()) === change.now.title, { timeout: 20000, what: `title ${change.now.title}` });
  return change;
}

async function play() {
  await app.driver.exec('if (!hub.playing) hub.play(hub.tuned); updateUI();');
  await waitFor(() => app.driver.exec('return !!(hub.playing && hub.playing.isAudible)'), { timeout: 30000, what: 'the radio to be heard' });
  await ear.switchTo(tone, { timeout: 30000 });
}

before(async () => {
  // The session manager is there before the program starts: GTK looks for it once, at start-up.
  fake = await startFakeDesktop(['org.gnome.SessionManager', 'org.freedesktop.Notifications']);
  rig = await startRig({ tone: ID });
  rig.azura.feed.ping = 2;
  pulse = await startPulse();
  ear = pulse.listen();
  trayer = await startTrayer();
  home = makeHome('sleep');
  writePrefs(home, { vm_station: String(ID) });
  app = await launch({ name: 'sleep', home, env: { ...rig.env, ...pulse.env } });
  await waitFor(() => app.driver.exec(`return !!(hub && tuner && sleepTimer) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
    { timeout: 60000, what: 'the boot to end' });
  await waitFor(() => app.driver.exec('return appFeed && appFeed.live'), { timeout: 30000, what: 'the feed to be live' });
  // With a tray, closing the window hides it into the tray.
  await waitFor(() => app.log().includes('[tray] icon shown'), { what: 'the tray icon' });
});

after(async () => {
  if (ear) ear.stop();
  if (app) await app.stop();
  if (home) removeHome(home.HOME);
  if (trayer) await trayer.stop();
  if (pulse) await pulse.stop();
  if (rig) await rig.stop();
  if (fake) await fake.stop();
});

test('the idle inhibitor is held while the radio plays and released on stop; the info sheet shows it', async () => {
  const d = app.driver;
  assert.equal(fake.of('Inhibit').length, 0, 'nothing held before playing');
  await play();
  const held = await waitFor(() => fake.of('Inhibit')[0], { what: 'the inhibitor' });
  assert.equal(held.flags, INHIBIT_IDLE, 'idle only: a suspend the user asks for is never held up');
  assert.equal(held.reason, 'Das Radio spielt');
  await waitFor(() => d.exec('return !document.getElementById("standby-note").classList.contains("hidden")'), { what: 'the standby note' });

  await d.exec('togglePlay()');
  const released = await waitFor(() => fake.of('Uninhibit')[0], { what: 'the release' });
  assert.equal(released.cookie, held.cookie);
  await waitFor(() => d.exec('return document.getElementById("standby-note").classList.contains("hidden")'), { what: 'the note to go' });
  assert.equal(fake.of('Inhibit').length, 1);
  assert.match(app.log(), /\[power\] idle suspend held off while the radio plays/);
});

test('"after this song" from the tray menu stops the radio within 1 s of the song\'s audible end', async (t) => {
  const d = app.driver;
  await play();
  // The stream's own delay on this connection, from a song change heard without the timer.
  const first = Math.ceil(Date.now() / 1000) + 2;
  const nextTone = tone === 440 ? 880 : 440;
  const heardP = ear.switchTo(nextTone, { since: first * 1000 - 1000, timeout: 20000 });
  const change = await rig.changeSongAt(first, nextTone);
  tone = nextTone;
  const delay = (await heardP) - change.switchedAt;
  await waitFor(async () => (await title()) === change.now.title, { timeout: 20000, what: 'the new title' });

  clickMenuItem('Nach diesem Song');
  await waitFor(() => d.exec('return sleepTimer.choice === "song"'), { what: 'the timer set from the tray' });
  await waitFor(() => tooltip().includes('Schlaf-Timer: stoppt nach diesem Song'), { what: 'the tooltip line' });
  assert.equal(await d.exec('return document.getElementById("sleep-indicator-text").textContent'), 'Songende');
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await d.exec('appOpenInfo()');
  await sleep(600);
  await d.screenshot(path.join(ARTIFACTS, 'sleep-timer-sheet.png'));
  await d.exec('appSheets.close("info-sheet-overlay")');

  const at = Math.ceil(Date.now() / 1000) + 3;
  const end = await rig.changeSongAt(at, tone === 440 ? 880 : 440);
  tone = tone === 440 ? 880 : 440;
  const audibleEnd = end.switchedAt + delay;
  const silent = await silenceAfter(audibleEnd - 6000);
  t.diagnostic(`silence ${silent - audibleEnd} ms from the song's audible end; stream delay ${delay} ms`);
  assert.ok(Math.abs(silent - audibleEnd) < 1000, `silence ${silent - audibleEnd} ms from the song's audible end (delay ${delay} ms)`);
  assert.equal(await d.exec('return hub.playing === null && sleepTimer.choice === "off"'), true);
  await waitFor(() => !tooltip().includes('Schlaf-Timer'), { what: 'the tooltip without the timer' });
});

test('a timed choice (its minutes shortened by the hidden test setting) fades the sound out, then stops', async (t) => {
  const d = app.driver;
  await play();
  // 15 of the timer's minutes last 3 s here.
  await d.exec('sleepTimer.minuteMs = 200');
  appAction('sleep-timer', '15');
  await waitFor(() => d.exec('return sleepTimer.choice === "15"'), { what: 'the timer set by the application action' });
  await d.screenshot(path.join(ARTIFACTS, 'sleep-timer-indicator.png'));
  const fadeFrom = await waitFor(() => d.exec('return sleepTimer.fadeStartedAt'), { timeout: 15000, what: 'the fade' });
  const stopped = await waitFor(() => d.exec('return hub.playing ? null : Date.now()'), { timeout: 40000, what: 'the stop' });
  assert.ok(stopped - fadeFrom >= 9900, `the fade took ${stopped - fadeFrom} ms`);
  await silenceAfter(stopped - 1000);
  const full = level(fadeFrom - 2500, fadeFrom);
  const middle = level(fadeFrom + 4000, fadeFrom + 6000);
  const late = level(fadeFrom + 7500, fadeFrom + 9000);
  t.diagnostic(`fade ${stopped - fadeFrom} ms; levels ${full} -> ${middle} -> ${late}`);
  assert.ok(full > 2000, `level before the fade ${full}`);
  assert.ok(middle < full * 0.8 && late < middle, `levels ${full} -> ${middle} -> ${late}`);
  assert.equal(await d.exec('return radioPlayer.audio.volume'), 1, 'the next play is at full volume');
  assert.equal(await d.exec('return sleepTimer.choice'), 'off');
});

test('one notification per song change heard while the window is hidden, none while it is shown', async () => {
  const d = app.driver;
  const notes = () => fake.of('Notify');
  await play();

  await changeSong();
  await sleep(1500);
  assert.equal(notes().length, 0, 'none while the window is shown');

  appAction('close-window');
  await waitFor(() => d.exec('return document.visibilityState === "hidden"'), { what: 'the window hidden' });
  const first = await changeSong();
  const n1 = await waitFor(() => notes()[0], { timeout: 15000, what: 'a notification' });
  assert.equal(n1.summary, first.now.title);
  assert.equal(n1.body, first.now.artist);
  assert.equal(n1.app, 'VELMORAN Radio');
  assert.equal(n1.replaces_id, 0);
  assert.equal(n1.hints['suppress-sound'], true);
  assert.equal(n1.hints['desktop-entry'], APP_ID);
  assert.ok(n1.hints['image-data'] && n1.hints['image-data'].width > 0, `the cover as image data: ${JSON.stringify(n1.hints)}`);

  const second = await changeSong();
  const n2 = await waitFor(() => notes()[1], { timeout: 15000, what: 'the second notification' });
  assert.equal(n2.summary, second.now.title);
  assert.equal(n2.replaces_id, n1.id, 'replaces the first');

  // Switched off in the settings: none.
  await d.exec('Settings.set("vm_notify", "0")');
  await changeSong();
  await d.exec('Settings.set("vm_notify", "1")');

  gdbus('--dest', APP_ID, '--object-path', appPath, '--method', 'org.freedesktop.Application.Activate', '@a{sv} {}');
  await waitFor(() => d.exec('return document.visibilityState === "visible"'), { what: 'the window shown again' });
  // The cover area drew nothing while hidden; shown, it has the cover of the song on air.
  const key = await d.exec('return hub.shown.songKey()');
  await waitFor(() => d.exec('return uiManager.mediaArea.currentUrl').then((u) => u === rig.music.coverUrl(key)),
    { what: 'the cover of the song on air' });
  await d.screenshot(path.join(ARTIFACTS, 'shown-after-hidden-songs.png'));
  await changeSong();
  await sleep(1500);
  assert.equal(notes().length, 2, 'exactly one per change while hidden');
  await d.exec('togglePlay()');
});

test('play, then the window closed at once: the stream that was still starting is heard, hidden', async () => {
  const d = app.driver;
  await d.exec('if (hub.playing) hub.stopAll(); updateUI();');
  await sleep(1500);
  // A listener who starts the radio and closes the window to the tray in one go: the web view
  // suspends what makes no sound yet as its window hides.
  const since = Date.now();
  appAction('play');
  appAction('close-window');
  await ear.switchTo(tone, { since, timeout: 20000 });
  await sleep(3000);
  const last = [...ear.heard].reverse().find((w) => w.hz > 0);
  assert.ok(last && Date.now() - last.at < 1000, 'still heard 3 s later');

  gdbus('--dest', APP_ID, '--object-path', appPath, '--method', 'org.freedesktop.Application.Activate', '@a{sv} {}');
  await waitFor(() => d.exec('return document.visibilityState === "visible"'), { what: 'the window shown again' });
  assert.equal(await d.exec('return !!(hub.playing && radioPlayer.isPlaying)'), true);
  await d.exec('togglePlay()');
});

test('a media key at start plays the kept stream, and a kept stream that moved gives way to the list\'s: heard either way', async () => {
  const kept = JSON.parse(await app.driver.exec("return localStorage.getItem('vm_quick_start')"));
  assert.equal(kept.id, ID, 'the current station\'s stream is kept');
  // The station's stream moved since the last run: the kept address is gone.
  await app.driver.exec(`localStorage.setItem('vm_quick_start', ${JSON.stringify(JSON.stringify({ ...kept, url: 'https://127.0.0.1:9/gone.mp3' }))})`);
  await sleep(1500);  // the web view writes its storage a moment later
  // The next start, with play pressed as soon as the player is on the bus (a media key at login).
  // The stream then starts while the page loads and holds its load event back for good: the web
  // driver's session still comes (it waits for the page's DOM alone), and the page is asked what
  // it plays.
  const restart = async (name) => {
    await app.stop();
    const since = Date.now();
    const pressed = waitFor(() => { try { execFileSync('playerctl', ['-p', 'velmoran', 'play'], { stdio: 'ignore' }); return true; } catch { return false; } },
      { timeout: 20000, interval: 50, what: 'the player on the bus' });
    app = await launch({ name, home, env: { ...rig.env, ...pulse.env } });
    await pressed;
    await ear.switchTo(tone, { since, timeout: 20000 });
    await sleep(3000);
    const last = [...ear.heard].reverse().find((w) => w.hz > 0);
    if (!(last && Date.now() - last.at < 1000)) {
      // What the page did meanwhile, for the report.
      const lines = await app.driver.exec('return debugLines.slice(-40).map((l) => l.at + " " + l.text)').catch(() => []);
      assert.fail(`${name}: still heard 3 s later (last heard ${last ? Date.now() - last.at : '-'} ms ago)\n${lines.join('\n')}`);
    }
    const page = await app.driver.exec('return { loaded: document.readyState, playing: !!(hub && hub.playing && radioPlayer.isPlaying), station: radioPlayer.currentStationId }');
    assert.deepEqual({ playing: page.playing, station: page.station }, { playing: true, station: ID }, `${name}: the page plays the station`);
    console.log(`# ${name}: the page's document is ${page.loaded}`);
  };
  await restart('sleep-quick-moved');
  // That start kept the list's address again; this one plays it before the boot.
  await restart('sleep-quick');
});
