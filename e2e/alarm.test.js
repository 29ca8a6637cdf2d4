'use strict';
// The radio alarm in the real program, hidden in the tray: set a few seconds ahead, it holds idle
// suspend off, shows itself in the tray's tooltip and on the main screen, tunes its station and
// fades it in over 30 s, measured at a PulseAudio null sink; with the radio server down it plays
// the jingle, looped, until the listener pauses it.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { resizeMainWindow, launch, makeHome, removeHome, waitFor, sleep, sheetSettled, ARTIFACTS } = require('./lib/app');
const { startRig, writePrefs, APP_ID } = require('./lib/rig');
const { startPulse } = require('./lib/audible');
const { startFakeDesktop } = require('./lib/fake_desktop');

const TONE = 3;   // the alarm's station: its mount plays a steady tone
const START = 1;  // the station on the dial before
let rig;
let pulse;
let ear;
let app;
let home;
let fake;
let trayer;

const gdbus = (...args) => execFileSync('gdbus', ['call', '--session', ...args.map(String)], { encoding: 'utf8' }).trim();
const appPath = `/${APP_ID.replaceAll('.', '/')}`;
const appAction = (name) => gdbus('--dest', APP_ID, '--object-path', appPath, '--method', 'org.gtk.Actions.Activate',
  name, '@av []', '@a{sv} {}');
const tooltip = () => gdbus('--dest', `org.kde.StatusNotifierItem-${app.proc.pid}-1`, '--object-path', '/StatusNotifierItem', '--method',
  'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'ToolTip');

// The median peak heard between two instants (ms since 1970).
function level(from, to) {
  const peaks = ear.heard.filter((w) => w.at >= from && w.at <= to).map((w) => w.peak).sort((a, b) => a - b);
  return peaks.length ? peaks[Math.floor(peaks.length / 2)] : 0;
}

// "HH:MM:SS", `ms` from now, local time.
function clockIn(ms) {
  const d = new Date(Date.now() + ms);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}


const shot = async (name) => {
  await app.driver.evalAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  return app.driver.screenshot(path.join(ARTIFACTS, `${name}.png`));
};

const showWindow = async () => {
  gdbus('--dest', APP_ID, '--object-path', appPath, '--method', 'org.freedesktop.Application.Activate', '@a{sv} {}');
  await waitFor(() => app.driver.exec('return document.visibilityState === "visible"'), { what: 'the window shown' });
};
const hideWindow = async () => {
  appAction('close-window');
  await waitFor(() => app.driver.exec('return document.visibilityState === "hidden"'), { what: 'the window hidden' });
};

before(async () => {
  fake = await startFakeDesktop(['org.gnome.SessionManager']);
  rig = await startRig();
  pulse = await startPulse();
  ear = pulse.listen();
  trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24',
    '--SetDockType', 'true', '--transparent', 'false'], { stdio: 'ignore' });
  home = makeHome('alarm');
  writePrefs(home, { vm_station: String(START) });
  app = await launch({ name: 'alarm', home, env: { ...rig.env, ...pulse.env } });
  await waitFor(() => app.driver.exec(`return !!(hub && tuner && radioAlarm) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
    { timeout: 60000, what: 'the boot to end' });
  await waitFor(() => app.log().includes('[tray] icon shown'), { what: 'the tray icon' });
});

after(async () => {
  if (ear) ear.stop();
  if (app) await app.stop();
  if (home) removeHome(home.HOME);
  if (trayer && trayer.exitCode === null) { trayer.kill('SIGTERM'); await new Promise((r) => trayer.once('exit', r)); }
  if (pulse) await pulse.stop();
  if (rig) await rig.stop();
  if (fake) await fake.stop();
});

test('the sheet sets an alarm; the main screen and the tray show it; it survives a restart', async () => {
  const d = app.driver;
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await d.exec('appOpenInfo()');
  await sheetSettled(d, 'info-sheet-overlay');
  await shot('alarm-info-line');
  await d.click(await d.find('#alarm-open-btn'));
  await sheetSettled(d, 'alarm-overlay');
  assert.equal(await d.exec('return document.getElementById("info-sheet-overlay").classList.contains("hidden")'), true, 'in place of the info sheet');
  // As the listener fills the form: a time, Monday to Friday, the tone station.
  await d.exec(`const t = document.getElementById('alarm-time'); t.value = '06:45'; t.dispatchEvent(new Event('change'));
    for (const day of ['1', '2', '3', '4', '5']) document.querySelector('#alarm-days [data-day="' + day + '"]').click();
    const s = document.getElementById('alarm-station'); s.value = '${TONE}'; s.dispatchEvent(new Event('change'));`);
  const alarm = await d.exec('return radioAlarm.status().alarm');
  assert.deepEqual(alarm, { on: true, time: '06:45', days: [1, 2, 3, 4, 5], stationId: TONE, volume: 1 });
  assert.match(await d.exec('return document.getElementById("alarm-status").textContent'), /^Nächster Wecker: (heute|morgen|Mo|Di|Mi|Do|Fr) 06:45 · VELMORAN/);
  for (const [w, h] of [[360, 640], [430, 900], [1920, 1080]]) {
    await resizeMainWindow(app, w, h);
    await sleep(500);
    await shot(`alarm-sheet-${w}x${h}`);
  }
  await resizeMainWindow(app, 430, 900);
  await d.click(await d.find('#alarm-close-btn'));
  const indicator = await d.exec('const i = document.getElementById("alarm-indicator"); return { hidden: i.classList.contains("hidden"), text: document.getElementById("alarm-indicator-text").textContent }');
  assert.equal(indicator.hidden, false, 'the main screen shows the next alarm');
  assert.match(indicator.text, /06:45$/);
  await shot('alarm-indicator');
  await waitFor(() => /Wecker: (heute|morgen|Mo|Di|Mi|Do|Fr) 06:45/.test(tooltip()), { what: 'the tooltip\'s alarm line' });

  // Kept in the preferences file under its own key.
  await waitFor(() => {
    const prefs = JSON.parse(fs.readFileSync(path.join(home.XDG_CONFIG_HOME, APP_ID, 'prefs.json'), 'utf8'));
    return prefs.vm_alarm && JSON.parse(prefs.vm_alarm).time === '06:45';
  }, { what: 'the alarm in prefs.json' });
  await app.stop();
  app = await launch({ name: 'alarm', home, env: { ...rig.env, ...pulse.env } });
  await waitFor(() => app.driver.exec('return !!radioAlarm && radioAlarm.status().alarm && radioAlarm.status().alarm.time'), { timeout: 60000, what: 'the alarm after the restart' })
    .then((t) => assert.equal(t, '06:45'));
  await waitFor(() => app.log().includes('[tray] icon shown'), { what: 'the tray icon' });
  await waitFor(() => app.driver.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
    { timeout: 60000, what: 'the boot to end' });
});

test('at its time, hidden in the tray: idle held off, the station tuned and faded in over 30 s at the sink', async (t) => {
  const d = app.driver;
  await hideWindow();
  const inhibitsBefore = fake.of('Inhibit').length;
  await d.exec(`radioAlarm.set({ on: true, time: '${clockIn(8000)}', days: [], stationId: ${TONE}, volume: 1 })`);
  // Less than a minute ahead: the machine is kept awake at once.
  const held = await waitFor(() => fake.of('Inhibit')[inhibitsBefore], { what: 'the inhibitor' });
  assert.equal(held.reason, 'Der Radiowecker klingelt gleich');
  assert.equal(held.flags, 8, 'idle only');
  // The program logs it once the desktop has answered; the fake has the call a moment before.
  await waitFor(() => /\[power\] idle suspend held off: the radio alarm is due/.test(app.log()), { what: 'the log line' });

  const fadeFrom = await waitFor(() => d.exec('return radioAlarm.fadeStartedAt'), { timeout: 40000, what: 'the station heard' });
  assert.equal(await d.exec('return hub.playing && hub.playing.id'), TONE, 'the alarm\'s station plays');
  assert.equal(await d.exec('return hub.tuned.id'), TONE, 'and is on the dial');
  await waitFor(() => d.exec('return !radioAlarm.ringing'), { timeout: 40000, what: 'the fade to end' });
  await sleep(3000);
  const early = level(fadeFrom + 1000, fadeFrom + 4000);
  const middle = level(fadeFrom + 13500, fadeFrom + 16500);
  const late = level(fadeFrom + 25000, fadeFrom + 28000);
  const full = level(fadeFrom + 31000, fadeFrom + 33000);
  t.diagnostic(`levels: 1-4 s ${early}, 13.5-16.5 s ${middle}, 25-28 s ${late}, after ${full}`);
  assert.ok(full > 2000, `the station is heard at full volume: ${full}`);
  assert.ok(early < full * 0.2, `starts near silence: ${early} of ${full}`);
  assert.ok(middle > full * 0.35 && middle < full * 0.65, `half way at 15 s: ${middle} of ${full}`);
  assert.ok(late > middle && late < full, `still rising at 26 s: ${late}`);
  // Heard now: the machine stays awake because the radio plays, not for the alarm.
  assert.equal(fake.of('Uninhibit').filter((u) => u.cookie === held.cookie).length, 0);
  assert.equal(await d.exec('return radioAlarm.status().alarm.on'), false, 'a one-time alarm is off once it went off');

  await showWindow();
  await d.exec('togglePlay()');
  await waitFor(() => fake.of('Uninhibit').some((u) => u.cookie === held.cookie), { what: 'the release' });
  assert.equal(await d.exec('return radioPlayer._volumeShare'), 1, 'the next play is at full volume');
});

test('with the radio server down at its time, the jingle plays, looped and fading in, until paused', async (t) => {
  const d = app.driver;
  await hideWindow();
  rig.azura.failing = 503;
  rig.tls.refuse(Infinity);
  try {
    await d.exec(`radioAlarm.set({ on: true, time: '${clockIn(4000)}', days: [], stationId: ${TONE}, volume: 1 })`);
    await waitFor(() => d.exec('return radioAlarm.ringing'), { timeout: 20000, what: 'the alarm to go off' });
    const jingleFrom = await waitFor(() => d.exec('return radioAlarm.ringingJingle ? radioAlarm.fadeStartedAt : null'),
      { timeout: 40000, what: 'the jingle instead' });
    assert.equal(await d.exec('return hub.playing'), null, 'the station is given up');
    // The jingle lasts 2.8 s; heard 35 s on, it loops.
    await waitFor(() => Date.now() > jingleFrom + 36000, { timeout: 60000, interval: 500, what: 'time to pass' });
    const early = level(jingleFrom + 500, jingleFrom + 5000);
    const rounds = [[10000, 15000], [20000, 25000], [31000, 36000]].map(([a, b]) => level(jingleFrom + a, jingleFrom + b));
    const late = rounds[2];
    t.diagnostic(`jingle levels: 0.5-5 s ${early}, 10-15 s ${rounds[0]}, 20-25 s ${rounds[1]}, 31-36 s ${late}`);
    assert.ok(rounds.every((l) => l > 1000), `heard round after round, hidden in the tray: ${rounds}`);
    assert.ok(early < late * 0.5, `faded in: ${early} then ${late}`);
    assert.equal(await d.exec('return document.body.classList.contains("alarm-ringing")'), true);
    await showWindow();
    assert.equal(await d.exec('return document.getElementById("play-pause-btn").getAttribute("aria-label")'), 'Wecker aus');
    await waitFor(() => d.exec('return document.getElementById("status-pill").textContent === "Wecker: Sender nicht erreichbar"'), { what: 'the pill' });
    await shot('alarm-ringing-jingle');
    await hideWindow();

    // The media keys' pause (or the tray's Play / Pause) ends it.
    appAction('toggle');
    await waitFor(() => d.exec('return !radioAlarm.ringing'), { what: 'the alarm stopped' });
    assert.equal(await d.exec('return document.getElementById("status-pill").classList.contains("hidden")'), true, 'the pill goes with it');
    const stopped = Date.now();
    await sleep(2000);
    assert.ok(level(stopped + 1000, stopped + 2000) < 500, 'silence');
    assert.equal(await d.exec('return hub.playing'), null, 'and the radio does not start instead');
  } finally {
    rig.azura.failing = 0;
    rig.tls.refuse(0);
  }
});
