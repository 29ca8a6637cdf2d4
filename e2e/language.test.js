'use strict';
// One language: what the real program shows a listener is German, but for the few English texts of
// its own design ("Up next", "Now", "Connecting..." and their like). Every text on the main page, in
// each sheet, in the status pill, on the mini page and in the tray menu and tooltip is read and
// looked at for English words; what comes from the servers (titles, artists, station names, band
// texts) and the debug console's log lines are not the program's words and are left out.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor, sheetSettled, ARTIFACTS } = require('./lib/app');
const { startRig, writePrefs } = require('./lib/rig');

const ID = 3;

// The program's own English texts, which stay as they are.
const OWN_ENGLISH = new Set(['Streaming live from Solvena...', 'Loading...', 'Ready', 'Connecting...', 'Buffering...',
  'Stream Error', 'No Stream URL', 'Like not saved', 'Error: No Station', 'No information available.', 'Recently played',
  'Up next', 'Now', 'Unknown', 'Close', 'CLOSE', 'Music Server', 'Album Art Back', 'Album Art Front', 'Play / Pause',
  'Play drücken', 'Play', 'Pause']);
const OWN_ENGLISH_PREFIX = [/^DEBUG LOGS \(v[^)]*\)$/];
// Words of English sentences that German does not use.
const ENGLISH = /\b(the|this|that|after|before|at|off|on|of|and|or|to|is|are|while|when|with|without|from|stops?|stopped|plays?|playing|minutes?|hours?|sleep|notifications?|held|fading|reconnecting|connecting|buffering|loading|error|not|no|available|unavailable|failed|retry|settings|listening|ends?|open|window|next|previous|station|volume|quit|song end)\b/i;

function english(texts) {
  return [...new Set(texts)].filter((t) => !OWN_ENGLISH.has(t) && !OWN_ENGLISH_PREFIX.some((re) => re.test(t)) && (ENGLISH.test(t) || /\d min\b/.test(t)));
}

// Every text node and every text attribute of a document, outside the parts that show server data.
const COLLECT = `
  const SERVER_DATA = '#current-title, #current-artist, #next-track-text, .history-title, .history-artist, #history-station,'
    + ' #band-sheet-name, #band-sheet-body, #info-content, #tuner-station, #tuner-preview, #tuner-peek, #tuner-scale,'
    + ' #debug-logs, script, style, #station, #title, #artist';
  function collect(doc) {
    const out = [];
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let n = walker.currentNode; n; n = walker.nextNode()) {
      if (n.nodeType === Node.TEXT_NODE) {
        const el = n.parentElement;
        const t = n.textContent.trim();
        if (t && !(el && el.closest(SERVER_DATA))) out.push(t);
        continue;
      }
      if (n.closest(SERVER_DATA)) continue;
      for (const a of ['aria-label', 'title', 'alt', 'placeholder', 'aria-valuetext', 'aria-roledescription']) {
        const v = n.getAttribute(a);
        if (v && v.trim() && !(a === 'aria-valuetext' && n.id === 'tuner-wheel')) out.push(v.trim());
      }
    }
    if (doc.title) out.push(doc.title);
    return out;
  }`;

let rig;
let app;
let home;
let trayer;
let d;

before(async () => {
  rig = await startRig();
  home = makeHome('language');
  writePrefs(home, { vm_station: String(ID) });
  trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24',
    '--SetDockType', 'true', '--transparent', 'false'], { stdio: 'ignore' });
  app = await launch({ name: 'language', home, env: rig.env });
  d = app.driver;
  await waitFor(() => d.exec(`return !!(hub && tuner && sleepTimer) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'
    && hub.tuned && hub.tuned.id === ${ID}`), { timeout: 60000, what: 'the boot to end on the stored station' });
  await waitFor(() => app.log().includes('[tray] icon shown'), { what: 'the tray icon' });
});

after(async () => {
  if (app) await app.stop();
  if (home) removeHome(home.HOME);
  if (trayer && trayer.exitCode === null) trayer.kill('SIGTERM');
  if (rig) await rig.stop();
});

const gdbus = (...args) => execFileSync('gdbus', ['call', '--session', ...args.map(String)], { encoding: 'utf8', env: app.env }).trim();
const itemName = () => `org.kde.StatusNotifierItem-${app.proc.pid}-1`;

test('the main page, its sheets, the pill, the mini page and the tray speak German', async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const texts = [];
  const read = async () => texts.push(...await d.exec(`${COLLECT}\nreturn collect(document);`));

  // The pill's messages and the mini window's timer badge, as they come.
  await d.exec(`window.__pills = []; window.__miniLabels = [];
    const pill = document.getElementById('status-pill');
    new MutationObserver(() => window.__pills.push(pill.textContent)).observe(pill, { childList: true, characterData: true, subtree: true });
    window.__VELMORAN__.event.listen('sleep-timer-state', (e) => window.__miniLabels.push(e.payload && e.payload.label));`);
  await read();
  await d.click(await d.find('#play-pause-btn'));
  await waitFor(() => d.exec('return !!(hub.playing && hub.playing.isHeard)'), { timeout: 30000, what: 'the radio to be heard' });
  await read();

  // Each sheet, open.
  const sheets = [['history-toggle-btn', 'history-overlay', 'history-close-btn'], ['eq-btn', 'eq-overlay', 'eq-close-btn'],
    ['band-info-btn', 'band-overlay', 'band-close-btn'], ['info-btn', 'info-sheet-overlay', 'info-close-btn']];
  for (const [button, overlay, close] of sheets) {
    await d.click(await d.find(`#${button}`));
    await sheetSettled(d, overlay);
    if (overlay === 'info-sheet-overlay') {
      // The timer's texts: after this song, then a time.
      for (const choice of ['song', '15']) {
        await d.click(await d.find(`[data-sleep="${choice}"]`));
        await waitFor(() => d.exec(`return document.getElementById('sleep-status').textContent !== ''`), { what: `the timer's note (${choice})` });
        await read();
      }
      assert.match(await d.exec(`return document.getElementById('sleep-status').textContent`), /^Stoppt um \d\d:\d\d$/);
    }
    await read();
    await d.screenshot(path.join(ARTIFACTS, `language-${overlay}.png`));
    await d.click(await d.find(`#${close}`));
  }

  // The tray: its menu (with the timer's submenu) and its tooltip.
  const layout = gdbus('--dest', itemName(), '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.GetLayout', '0', 'int32 -1', '[]');
  const menu = [...layout.matchAll(/'label': <'([^']*)'>/g)].map((m) => m[1]).filter(Boolean);
  assert.ok(menu.includes('Schlaf-Timer') && menu.includes('Nach diesem Song') && menu.includes('15 Minuten'), `menu: ${menu}`);
  texts.push(...menu);
  const tip = await waitFor(() => {
    const t = gdbus('--dest', itemName(), '--object-path', '/StatusNotifierItem', '--method',
      'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'ToolTip');
    return /Schlaf-Timer: stoppt um \d\d:\d\d/.test(t) && t;
  }, { what: 'the timer in the tooltip' });
  assert.doesNotMatch(tip, /Sleep timer/i);

  // The mini page as the program serves it, and what the main page sends it.
  texts.push(...await d.execAsync(`${COLLECT}
    const done = arguments[arguments.length - 1];
    fetch('mini.html').then((r) => r.text()).then((html) => done(collect(new DOMParser().parseFromString(html, 'text/html'))));`));
  texts.push(...(await d.exec('return window.__miniLabels')).filter(Boolean));
  texts.push(...await d.exec('return window.__pills'));

  // The debug console's own texts (its lines are the log's).
  await d.exec(`for (let i = 0; i < 5; i++) document.getElementById('version-text').click();`);
  await read();

  const found = english(texts);
  assert.deepEqual(found, [], `English texts: ${JSON.stringify(found)}`);
  assert.ok(texts.includes('Schlaf-Timer') && texts.includes('Song-Hinweise') && texts.includes('Aus'), 'the sheet\'s own words were read');
  assert.ok(texts.includes('Songende') || texts.some((t) => /^\d\d:\d\d$/.test(t)), 'the mini window\'s timer badge was read');
});

test('the debug console: its close button stays in reach however far the log scrolls; Escape closes it', async () => {
  await d.exec(`showDebugConsole(); for (let i = 0; i < 300; i++) console.log('[e2e] line ' + i);
    document.getElementById('debug-logs').scrollTop = 1e6;`);
  const inReach = await d.exec(`const box = document.getElementById('debug-console').getBoundingClientRect();
    const b = document.getElementById('debug-close-btn').getBoundingClientRect();
    const logs = document.getElementById('debug-logs');
    return { scrolled: logs.scrollTop > 0, inside: b.top >= box.top && b.bottom <= box.bottom && b.height > 0,
      hit: document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2) === document.getElementById('debug-close-btn') };`);
  assert.deepEqual(inReach, { scrolled: true, inside: true, hit: true });
  await d.screenshot(path.join(ARTIFACTS, 'language-debug-console.png'));
  await d.actions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }]);
  await waitFor(() => d.exec(`return document.getElementById('debug-console').classList.contains('hidden')`), { what: 'Escape to close it' });
});

test('paused, the tray tooltip and the mini player show the song the window shows', async () => {
  await d.exec(`window.__mini = []; window.__VELMORAN__.event.listen('mini-state', (e) => window.__mini.push(e.payload));`);
  if (await d.exec('return !!hub.playing')) await d.exec('togglePlay()');
  await waitFor(() => d.exec('return !hub.playing'), { what: 'paused' });
  const other = await d.exec(`const ids = hub.bands.fm.map((c) => c.id).filter((id) => id !== hub.tuned.id); selectStation(ids[0]);
    return { title: hub.shown.nowPlaying.title, artist: hub.shown.nowPlaying.artist, shown: document.getElementById('current-title').textContent };`);
  assert.equal(other.shown, other.title);
  const mini = await waitFor(async () => (await d.exec('return window.__mini')).find((s) => s.title === other.title), { what: 'the mini state' });
  assert.deepEqual([mini.artist, mini.state], [other.artist, 'paused']);
  await waitFor(() => gdbus('--dest', itemName(), '--object-path', '/StatusNotifierItem', '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'ToolTip').includes(`${other.artist} – ${other.title}`),
  { what: 'the tooltip with the shown song' });

  // A look at the mini window under the tray icon, with the timer's badge.
  await d.exec('sleepTimer.set("song")');
  const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8', env: app.env }).trim();
  const geometry = (w) => Object.fromEntries(xdo('getwindowgeometry', '--shell', w).split('\n').map((l) => l.split('=')).map(([k, v]) => [k, +v]));
  const tray = await waitFor(() => { const w = xdo('search', '--onlyvisible', '--class', 'trayer').split('\n')[0]; const g = w && geometry(w); return g && g.WIDTH >= 16 && g; },
    { what: 'the icon in the tray' });
  xdo('mousemove', tray.X + Math.floor(tray.WIDTH / 2), tray.Y + Math.floor(tray.HEIGHT / 2));
  xdo('click', 1);
  const box = await waitFor(() => xdo('search', '--onlyvisible', '--pid', app.proc.pid).split('\n').filter(Boolean)
    .map(geometry).find((g) => g.WIDTH === 340 && g.HEIGHT === 124), { what: 'the mini window' });
  await waitFor(() => d.exec('return window.__miniLabels.at(-1) === "Songende"'), { what: 'the badge sent' });
  execFileSync('import', ['-window', 'root', '-crop', `340x124+${box.X}+${box.Y}`, '+repage', path.join(ARTIFACTS, 'language-mini.png')], { env: app.env });
  xdo('mousemove', 10, 400);
  xdo('click', 1);
});
