'use strict';
// The bottom sheets (playlist, equalizer, band information, info) and the main screen's measures in
// a tall and in a 740 px high window, in the real program against a loopback radio API and music
// server (no streams: nothing plays here).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { buildVersion } = require('../tools/version');
const { launch, makeHome, removeHome, waitFor, sleep, sheetSettled, windowsOf, ARTIFACTS } = require('./lib/app');
const { startAzura, startMusic, writePrefs } = require('./lib/rig');

let app;
let azura;
let music;
let home;

const STATION = 1;  // VELMORAN Radio: a next song and three songs in its history
const BAND_TEXT = '<h3>Über die Band</h3><p>Seit 1999 auf Tour. <a href="https://www.velmoran.example/band">Mehr</a></p><hr><h3>Diskografie</h3><p>Drei Alben.</p>';

// A screenshot once the page has painted two more frames (the last step of a fade included).
const shot = async (name) => {
  await app.driver.evalAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  return app.driver.screenshot(path.join(ARTIFACTS, `${name}.png`));
};
const byId = (id) => app.driver.find(`#${id}`);
const click = async (id) => app.driver.click(await byId(id));
const isHidden = (id) => app.driver.exec(`return document.getElementById(arguments[0]).classList.contains('hidden')`, id);
const hasOn = (id) => app.driver.exec(`return document.getElementById(arguments[0]).classList.contains('on')`, id);

// A click on the backdrop above the sheet (the backdrop's centre may lie under a tall sheet).
const clickBackdropTop = () => app.driver.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
  { type: 'pointerMove', origin: 'viewport', x: 215, y: 60, duration: 0 },
  { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
] }]);

const settled = (overlayId) => sheetSettled(app.driver, overlayId);

// Where the open sheet of an overlay lies, and how it stacks.
const sheetBox = (overlayId) => app.driver.exec(`
  const o = document.getElementById(arguments[0]);
  const r = o.querySelector('.history-sheet').getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, height: r.height, winH: innerHeight, z: getComputedStyle(o).zIndex }`, overlayId);

function assertBottomSheet(box) {
  assert.equal(box.z, '900');
  assert.ok(Math.abs(box.bottom - box.winH) < 1, `the sheet stands on the window's bottom edge (${box.bottom} of ${box.winH})`);
  assert.ok(box.height <= box.winH * 0.78 + 1, `at most 78 % of the window high (${box.height})`);
}

before(async () => {
  azura = await startAzura({ streamOrigin: 'http://127.0.0.1:9' });
  music = await startMusic({ songInfo: (key) => azura.songs.get(key) });
  const plain = music.recordFor;
  music.recordFor = (key) => ({ ...plain(key), band_info: BAND_TEXT });
  home = makeHome('sheets');
  writePrefs(home, { vm_station: String(STATION) });
  app = await launch({ name: 'sheets', home, env: {
    VELMORAN_RADIO_API_URL: azura.apiBase, VELMORAN_MUSIC_API_URL: music.apiBase, VELMORAN_SITE_URL: azura.origin,
  } });
  await waitFor(() => app.driver.exec(`return typeof tuner === 'object' && tuner !== null && hub && hub.tuned
    && hub.tuned.id === ${STATION} && tuner.bandStations.fm.length === 4
    && document.getElementById('splash-screen').style.display === 'none'`), { timeout: 30000, what: 'the page started on the loopback stations' });
});

after(async () => {
  if (app) await app.stop();
  if (azura) await azura.stop();
  if (music) await music.stop();
  if (home) removeHome(home.HOME);
});

test('the playlist sheet lists the next song, the song on air and the history with its times', async () => {
  await click('history-toggle-btn');
  await settled('history-overlay');
  assert.equal(await hasOn('history-toggle-btn'), true);
  assertBottomSheet(await sheetBox('history-overlay'));

  const rows = await app.driver.exec(`return Array.from(document.querySelectorAll('#history-list .history-item')).map((r) => ({
    cls: r.className, title: r.querySelector('.history-title').textContent,
    label: r.querySelector('.history-time') ? r.querySelector('.history-time').textContent : null,
    live: r.querySelectorAll('.history-live i').length }))`);
  const e = azura.entry(STATION);
  const hhmm = (t) => { const d = new Date(t * 1000); return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`; };
  assert.deepEqual(rows, [
    { cls: 'history-item is-next', title: e.playing_next.song.title, label: 'Up next', live: 0 },
    { cls: 'history-item is-now', title: e.now_playing.song.title, label: 'Now', live: 3 },
    ...e.song_history.map((h) => ({ cls: 'history-item', title: h.song.title, label: hhmm(h.played_at), live: 0 })),
  ]);
  assert.equal(await app.driver.exec(`return document.getElementById('history-station').textContent`), 'Radio');
  await shot('sheet-playlist');

  await clickBackdropTop();
  assert.equal(await isHidden('history-overlay'), true, 'the backdrop closes the sheet');
  assert.equal(await hasOn('history-toggle-btn'), false);
});

test('the equalizer sheet opens with its presets and five bands, and its close button closes it', async () => {
  await click('eq-btn');
  await settled('eq-overlay');
  assert.equal(await hasOn('eq-btn'), true);
  assertBottomSheet(await sheetBox('eq-overlay'));
  const eq = await app.driver.exec(`return { presets: document.querySelectorAll('#eq-presets button').length,
    bands: document.getElementById('eq-bands').children.length, bandsH: document.getElementById('eq-bands').getBoundingClientRect().height,
    note: document.querySelector('#eq-overlay .eq-note').textContent }`);
  assert.ok(eq.presets >= 2, `${eq.presets} presets`);
  assert.equal(eq.bands, 5);
  assert.equal(eq.bandsH, 200);
  assert.equal(eq.note, 'Gilt für alle Sender');
  await shot('sheet-equalizer');

  await click('eq-close-btn');
  assert.equal(await isHidden('eq-overlay'), true);
  assert.equal(await hasOn('eq-btn'), false);
});

test('the band-info sheet shows the band of the song on air with its text', async () => {
  await click('band-info-btn');
  await settled('band-overlay');
  assertBottomSheet(await sheetBox('band-overlay'));
  const artist = azura.entry(STATION).now_playing.song.artist;
  await waitFor(() => app.driver.exec(`return document.querySelector('#band-sheet-body h3') !== null`), { what: 'the band text' });
  const band = await app.driver.exec(`const b = document.getElementById('band-sheet-body');
    return { eyebrow: document.getElementById('band-sheet-eyebrow').textContent, name: document.getElementById('band-sheet-name').textContent,
      headings: Array.from(b.querySelectorAll('h3')).map((h) => [h.textContent, getComputedStyle(h).color, getComputedStyle(h).textTransform]),
      rule: getComputedStyle(b.querySelector('hr')).backgroundColor, link: getComputedStyle(b.querySelector('a')).color,
      scrolls: getComputedStyle(document.querySelector('#band-overlay .band-scroll')).overflowY }`);
  assert.equal(band.eyebrow, 'Bandinfo');
  assert.equal(band.name, artist);
  assert.deepEqual(band.headings, [['Über die Band', 'rgb(255, 107, 107)', 'uppercase'], ['Diskografie', 'rgb(255, 107, 107)', 'uppercase']]);
  assert.equal(band.link, 'rgb(255, 138, 138)');
  assert.equal(band.scrolls, 'auto');
  await shot('sheet-bandinfo');

  await clickBackdropTop();
  assert.equal(await isHidden('band-overlay'), true);
});

test('the info sheet links the web site\'s legal and contact pages in a new browsing context', async () => {
  await click('info-btn');
  await settled('info-sheet-overlay');
  assertBottomSheet(await sheetBox('info-sheet-overlay'));
  const links = await app.driver.exec(`return Array.from(document.querySelectorAll('#info-sheet-overlay .info-links a'))
    .map((a) => [a.textContent, a.href, a.target, a.rel])`);
  assert.deepEqual(links, [
    ['Datenschutz', `${azura.origin}/datenschutz`, '_blank', 'noopener'],
    ['Impressum', `${azura.origin}/impressum`, '_blank', 'noopener'],
    ['Support & Kontakt', `${azura.origin}/support`, '_blank', 'noopener'],
  ]);
  assert.deepEqual(await app.driver.exec(`return [document.getElementById('info-version').textContent,
    document.getElementById('version-number').textContent]`), [`Version ${buildVersion()}`, `v.${buildVersion()}`], 'the build\'s version');
  await shot('sheet-info');

  await click('info-close-btn');
  assert.equal(await isHidden('info-sheet-overlay'), true);
});

test('the main screen in a tall and in a 740 px high window', async () => {
  const measure = () => app.driver.exec(`const box = (s) => document.querySelector(s).getBoundingClientRect();
    return { winH: innerHeight, cover: box('.art-container').height, coverW: box('.art-container').width, circle: box('.action-ic').width,
      actionsPad: getComputedStyle(document.querySelector('.actions-row')).paddingTop,
      actionsBottom: box('.actions-row').bottom, tunerTop: box('#tuner').top, tunerBottom: box('#tuner').bottom,
      scale: box('#tuner-scale').height, wheel: box('#tuner-wheel').height, play: box('#play-pause-btn').width }`);
  const [win] = windowsOf(app.proc.pid);
  const resize = async (h) => {
    execFileSync('xdotool', ['windowsize', win, '430', String(h)]);
    await waitFor(async () => (await app.driver.exec('return innerHeight')) === h, { what: `a window ${h} px high` });
    await sleep(300);
  };
  // [window height, cover side, action circle, padding above the actions]
  const cases = [[900, 300, 44, '12px'], [740, 222, 40, '8px']];
  try {
    for (const [h, cover, circle, pad] of cases) {
      await resize(h);
      const m = await measure();
      assert.equal(m.cover, cover, `cover at ${h} px`);
      assert.equal(m.coverW, cover, 'the cover is square');
      assert.equal(m.circle, circle, `action circle at ${h} px`);
      assert.equal(m.actionsPad, pad);
      assert.deepEqual([m.scale, m.wheel, m.play], [84, 58, 56]);
      assert.equal(m.tunerBottom, h, 'the tuner stands on the bottom edge');
      assert.ok(m.actionsBottom <= m.tunerTop, `the actions (${m.actionsBottom}) stay above the tuner (${m.tunerTop})`);
      if (h === 740) await shot('small-window');
    }
  } finally {
    await resize(900);
  }
});

// Every control of the main screen and of each sheet, and the song texts, lie inside the window,
// and nothing covers them: the point at a control's centre belongs to the control. The status pill
// lets the pointer through, so it is checked by its box: it must not overlap a control or a caption.
const LAYOUT_CHECK = `
  const W = innerWidth, H = innerHeight;
  const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden' && !el.closest('.hidden');
  const scope = arguments[0] ? document.getElementById(arguments[0]).querySelector('.history-sheet') : document;
  const controls = Array.from(scope.querySelectorAll('button, a[href], [tabindex]:not([tabindex="-1"])'))
    .filter((el) => visible(el) && !el.closest('[inert]') && !el.closest('#debug-console, #splash-screen'));
  const texts = arguments[0] ? [] : Array.from(document.querySelectorAll('#current-title, #current-artist, #next-track-text, .action-label, #tuner-station, #tuner-freq'))
    .filter(visible);
  const name = (el) => el.id || el.className || el.textContent;
  const faults = [];
  for (const el of [...controls, ...texts]) {
    const r = el.getBoundingClientRect();
    if (r.left < 0 || r.top < 0 || r.right > W + 0.5 || r.bottom > H + 0.5) faults.push(name(el) + ' sticks out of the window');
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    const owner = controls.includes(el) ? el : el.closest('button, [tabindex]') || el;
    if (!hit || !(owner === hit || owner.contains(hit) || (hit.closest('.now-title') && owner.closest('.now-title')))) {
      faults.push(name(el) + ' is covered by ' + (hit ? name(hit) : 'nothing'));
    }
  }
  const tunerTop = document.getElementById('tuner').getBoundingClientRect().top;
  if (!arguments[0]) for (const el of texts.filter((t) => !t.closest('#tuner'))) {
    if (el.getBoundingClientRect().bottom > tunerTop + 0.5) faults.push(name(el) + ' runs under the tuner');
  }
  const pill = document.getElementById('status-pill');
  if (!arguments[0] && visible(pill)) {
    const p = pill.getBoundingClientRect();
    for (const el of [...controls, ...texts]) {
      const r = el.getBoundingClientRect();
      if (r.left < p.right && p.left < r.right && r.top < p.bottom && p.top < r.bottom) faults.push('the status pill covers ' + name(el));
    }
  }
  // Every station's name fits on the station line beside the live badge, on either band, and so do
  // the names of the demo stations shown while the radio server is out of reach.
  if (!arguments[0]) {
    const names = [...tuner.bandStations.fm, ...tuner.bandStations.am].map((s) => s.name)
      .concat(getMockStations().map((s) => s.shortName));
    const label = document.getElementById('tuner-station');
    const before = label.innerHTML;
    const wasPlaying = document.body.classList.contains('playing');
    document.body.classList.add('playing');
    for (const n of names) {
      label.innerHTML = stationNameHTML(n);
      if (label.scrollWidth > label.clientWidth) faults.push('the station name ' + n + ' is cut off');
    }
    label.innerHTML = before;
    document.body.classList.toggle('playing', wasPlaying);
  }
  return { faults, controls: controls.length, texts: texts.length };`;

test('from 360×640 up, nothing on the main screen or in a sheet is clipped or covered', async () => {
  const [win] = windowsOf(app.proc.pid);
  const resize = async (w, h) => {
    execFileSync('xdotool', ['windowsize', win, String(w), String(h)]);
    await waitFor(async () => (await app.driver.exec('return innerWidth + "x" + innerHeight')) === `${w}x${h}`, { what: `a window of ${w}×${h}` });
    await sleep(400);
  };
  const sheets = [['history-toggle-btn', 'history-overlay', 'history-close-btn'], ['eq-btn', 'eq-overlay', 'eq-close-btn'],
    ['band-info-btn', 'band-overlay', 'band-close-btn'], ['info-btn', 'info-sheet-overlay', 'info-close-btn']];
  try {
    for (const [w, h] of [[360, 640], [430, 900], [1280, 900]]) {
      await resize(w, h);
      // The longest status text stays up while the screen is checked.
      await app.driver.exec(`uiManager.showStatus('Offline - Demo-Daten'); document.getElementById('status-pill').classList.remove('hidden')`);
      const main = await app.driver.exec(LAYOUT_CHECK, null);
      assert.deepEqual(main.faults, [], `main screen at ${w}×${h}`);
      assert.ok(main.controls >= 9 && main.texts >= 6, `${main.controls} controls and ${main.texts} texts checked`);
      await shot(`layout-${w}x${h}`);
      await app.driver.exec(`document.getElementById('status-pill').classList.add('hidden')`);
      for (const [opener, overlay, close] of sheets) {
        await click(opener);
        await settled(overlay);
        const r = await app.driver.exec(LAYOUT_CHECK, overlay);
        assert.deepEqual(r.faults, [], `${overlay} at ${w}×${h}`);
        if (w === 360) await shot(`layout-${w}x${h}-${overlay}`);
        await click(close);
      }
    }
  } finally {
    await resize(430, 900);
  }
});
