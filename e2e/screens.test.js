'use strict';
// The main screen and every sheet at two phone sizes and two desktop sizes, in one run of the real
// program: a screenshot of each under e2e/.artifacts/screens-*, the phone layout exactly as it was,
// a centred column of bounded width in a wide window with the background filling it, and the AM
// poster in exactly the cover's box.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor, sheetSettled, windowsOf, ARTIFACTS } = require('./lib/app');
const { startAzura, startMusic, writePrefs } = require('./lib/rig');

const STATION = 1;  // VELMORAN Radio: a next song, a history, a band text
const BAND_TEXT = '<h3>Über die Band</h3><p>Seit 1999 auf Tour.</p><hr><h3>Diskografie</h3><p>Drei Alben.</p>';

const SHEETS = [
  ['history-toggle-btn', 'history-overlay', 'history-close-btn'],
  ['eq-btn', 'eq-overlay', 'eq-close-btn'],
  ['band-info-btn', 'band-overlay', 'band-close-btn'],
  ['info-btn', 'info-sheet-overlay', 'info-close-btn'],
];

// The boxes of the main screen's parts, as left, top, width, height rounded to the pixel.
const MAIN_PARTS = ['.header-top-row', '.logo-container', 'main', '.art-container', '.now-text', '.actions-row',
  '#tuner', '.tuner-readout', '#tuner-scale', '#tuner-wheel'];
const BOXES = `const box = (r, keys) => keys.map((k) => Math.round(k === 'below' ? innerHeight - r.bottom : r[k])).join(',');
  const sheet = arguments[1] && document.getElementById(arguments[1]).querySelector('.history-sheet');
  // A sheet's height follows its content; its place across the window and its header's size do not.
  if (sheet) return { sheet: box(sheet.getBoundingClientRect(), ['left', 'width', 'below']),
    header: box(sheet.querySelector('.history-header').getBoundingClientRect(), ['left', 'width', 'height']) };
  return Object.fromEntries(arguments[0].map((s) => [s, box(document.querySelector(s).getBoundingClientRect(), ['left', 'top', 'width', 'height'])]));`;

// The phone layout as it stood before wide windows had a layout of their own.
const PHONE = {
  '360x640': {
    main: {
      '.header-top-row': '0,0,360,24', '.logo-container': '0,24,360,50', main: '0,74,360,320', '.art-container': '116,88,127,127',
      '.now-text': '20,229,320,67', '.actions-row': '59,296,241,60', '#tuner': '0,394,360,246', '.tuner-readout': '16,408,328,56',
      '#tuner-scale': '16,474,328,84', '#tuner-wheel': '16,568,328,58',
    },
    sheets: {
      'history-overlay': { sheet: '0,360,0', header: '0,360,59' },
      'eq-overlay': { sheet: '0,360,0', header: '0,360,59' },
      'band-overlay': { sheet: '0,360,0', header: '0,360,59' },
      'info-sheet-overlay': { sheet: '0,360,0', header: '0,360,59' },
    },
  },
  '430x900': {
    main: {
      '.header-top-row': '0,0,430,24', '.logo-container': '0,24,430,50', main: '0,74,430,580', '.art-container': '65,143,300,300',
      '.now-text': '45,457,340,67', '.actions-row': '93,523,245,68', '#tuner': '0,654,430,246', '.tuner-readout': '16,668,398,56',
      '#tuner-scale': '16,734,398,84', '#tuner-wheel': '16,828,398,58',
    },
    sheets: {
      'history-overlay': { sheet: '0,430,0', header: '0,430,59' },
      'eq-overlay': { sheet: '0,430,0', header: '0,430,59' },
      'band-overlay': { sheet: '0,430,0', header: '0,430,59' },
      'info-sheet-overlay': { sheet: '0,430,0', header: '0,430,59' },
    },
  },
};

let app;
let azura;
let music;
let home;
let win;

const shot = async (name) => {
  await app.driver.evalAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  return app.driver.screenshot(path.join(ARTIFACTS, `screens-${name}.png`));
};
const click = async (id) => app.driver.click(await app.driver.find(`#${id}`));

async function resize(w, h) {
  execFileSync('xdotool', ['windowsize', win, String(w), String(h)]);
  await waitFor(async () => (await app.driver.exec('return innerWidth + "x" + innerHeight')) === `${w}x${h}`,
    { what: `a window of ${w}×${h}` });
  // The tuner lays its dial out again on the next frame after a resize.
  await app.driver.evalAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
}

// Opens each sheet in turn, hands its measures to `check`, shoots it and closes it again.
async function eachSheet(size, check) {
  for (const [opener, overlay, close] of SHEETS) {
    await click(opener);
    await sheetSettled(app.driver, overlay);
    await check(overlay, await app.driver.exec(BOXES, [], overlay));
    await shot(`${size}-${overlay.replace(/-overlay$/, '')}`);
    await click(close);
    await waitFor(() => app.driver.exec(`return document.getElementById(arguments[0]).classList.contains('hidden')`, overlay),
      { what: `${overlay} closed` });
  }
}

before(async () => {
  azura = await startAzura({ streamOrigin: 'http://127.0.0.1:9' });
  music = await startMusic({ songInfo: (key) => azura.songs.get(key) });
  const plain = music.recordFor;
  music.recordFor = (key) => ({ ...plain(key), band_info: BAND_TEXT });
  home = makeHome('screens');
  writePrefs(home, { vm_station: String(STATION) });
  app = await launch({ name: 'screens', home, env: {
    VELMORAN_RADIO_API_URL: azura.apiBase, VELMORAN_MUSIC_API_URL: music.apiBase, VELMORAN_SITE_URL: azura.origin,
  } });
  await waitFor(() => app.driver.exec(`return typeof tuner === 'object' && tuner !== null && hub && hub.tuned
    && hub.tuned.id === ${STATION} && document.getElementById('splash-screen').style.display === 'none'
    && document.getElementById('current-artist').textContent !== ''`), { timeout: 30000, what: 'the page started on the loopback stations' });
  [win] = windowsOf(app.proc.pid);
});

after(async () => {
  if (app) await app.stop();
  if (azura) await azura.stop();
  if (music) await music.stop();
  if (home) removeHome(home.HOME);
});

async function bandSwitch() {
  await app.driver.click(await app.driver.find('.band-toggle'));
}

// The AM poster, tuned and not playing, takes the FM cover's box, and the texts below stay put.
async function posterInCoverBox(size) {
  const fm = await app.driver.exec(BOXES, ['.art-container', '.now-text', '.actions-row']);
  await bandSwitch();
  await waitFor(() => app.driver.exec(`return hub.tuned.band === 'am' && !hub.playing
    && /poster\\.jpg$/.test(document.querySelector('.art-layer.active').src)
    && Array.from(document.querySelectorAll('.art-layer')).every((l) => l.getAnimations().length === 0)`),
  { what: 'the AM poster on the cover, its crossfade over' });
  const am = await app.driver.exec(BOXES, ['.art-container', '.now-text', '.actions-row']);
  // A square picture: the square box shows all of it, its lettering included.
  const [pw, ph] = await app.driver.exec(`const i = document.querySelector('.art-layer.active'); return [i.naturalWidth, i.naturalHeight]`);
  assert.ok(pw > 0 && pw === ph, `the poster is ${pw}×${ph}`);
  await shot(`${size}-am`);
  await bandSwitch();
  await waitFor(() => app.driver.exec(`return hub.tuned.band === 'fm' && hub.tuned.id === arguments[0]
    && !/poster\\.jpg$/.test(document.querySelector('.art-layer.active').src)
    && Array.from(document.querySelectorAll('.art-layer')).every((l) => l.getAnimations().length === 0)`, STATION),
  { what: 'FM tuned again, its cover back' });
  assert.deepEqual(am, fm, `at ${size} the AM poster and the texts below take the FM places`);
}

for (const size of Object.keys(PHONE)) {
  test(`at ${size} the main screen and the sheets are laid out as on a phone`, async () => {
    const [w, h] = size.split('x').map(Number);
    await resize(w, h);
    const want = PHONE[size];
    assert.deepEqual(await app.driver.exec(BOXES, MAIN_PARTS), want.main, `main screen at ${size}`);
    await shot(`${size}-main`);
    await eachSheet(size, (overlay, got) => assert.deepEqual(got, want.sheets[overlay], `${overlay} at ${size}`));
    await posterInCoverBox(size);
  });
}

// What a wide window shows: the background fills it, the column of cover, texts, tuner and sheets
// stands in its middle and grows no wider than a phone held sideways.
const WIDE = `const r = (s) => document.querySelector(s).getBoundingClientRect();
  const bg = r('.bg-art');
  return { bg: [bg.left, bg.top, bg.width, bg.height].map(Math.round).join(','),
    parts: ['main', '#tuner', '.header-top-row'].map((s) => { const b = r(s); return { s, left: b.left, right: b.right, width: b.width }; }) };`;
const MAX_COLUMN = 600;

for (const [w, h] of [[1280, 800], [1920, 1080]]) {
  const size = `${w}x${h}`;
  test(`at ${size} the page is a centred column with the background across the window`, async () => {
    await resize(w, h);
    const m = await app.driver.exec(WIDE);
    assert.equal(m.bg, `0,0,${w},${h}`, 'the background layer fills the window');
    for (const p of m.parts) {
      assert.ok(p.width <= MAX_COLUMN, `${p.s} is ${p.width} px wide`);
      assert.ok(Math.abs(p.left - (w - p.right)) <= 1, `${p.s} stands in the middle (${p.left} to ${p.right})`);
    }
    await shot(`${size}-main`);
    await eachSheet(size, (overlay, got) => {
      const [left, width, below] = got.sheet.split(',').map(Number);
      assert.ok(width <= MAX_COLUMN, `${overlay} is ${width} px wide`);
      assert.ok(Math.abs(left - (w - left - width)) <= 1, `${overlay} stands in the middle (left ${left}, width ${width})`);
      assert.equal(below, 0, `${overlay} stands on the window's bottom edge`);
    });
    await posterInCoverBox(size);
  });
}

// The mini page in the main window's family: loaded in a frame of the main page (the driver reaches
// only the main view), it lays its texts out in the same faces, loaded from the built-in fonts.
test('the mini page uses the main window\'s fonts', async () => {
  await resize(430, 900);
  const fonts = await app.driver.evalAsync(`
    const f = document.createElement('iframe');
    f.id = 'mini-probe';
    f.style.cssText = 'position:fixed;left:20px;top:90px;width:340px;height:124px;border:0;z-index:99990';
    const loaded = new Promise((r) => f.addEventListener('load', r, { once: true }));
    f.src = 'mini.html';
    document.body.append(f);
    await loaded;
    const doc = f.contentDocument;
    await doc.fonts.ready;
    const family = (sel) => f.contentWindow.getComputedStyle(doc.querySelector(sel)).fontFamily;
    return { main: getComputedStyle(document.body).fontFamily, mini: [family('body'), family('.title'), family('.station')],
      loaded: Array.from(doc.fonts).filter((x) => x.status === 'loaded').map((x) => x.family.replace(/"/g, '') + ' ' + x.weight).sort() };`);
  try {
    await shot('mini');
  } finally {
    await app.driver.exec(`document.getElementById('mini-probe').remove()`);
  }
  for (const f of fonts.mini) assert.equal(f, fonts.main, 'the same family as the main window');
  assert.deepEqual(fonts.loaded, ['Futura PT 400', 'Futura PT 600', 'Futura PT 700'], 'its faces loaded from the built-in fonts');
});
