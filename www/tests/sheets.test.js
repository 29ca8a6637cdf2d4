'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle, DEPLOYMENT } = require('./helpers/page');
const { ROOT_SCRIPTS, HUB_SOURCE, indexHTML, installMediaStubs, installImageStub, fakeChannelSource, dataManagerSource } = require('./app-fixtures');

const SCRIPTS = ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/Settings.js', 'js/StatusMonitor.js', 'js/MediaAreaUI.js', 'js/RadioPlayer.js', 'js/UIManager.js',
  'js/AppBootstrapper.js', 'js/PollScheduler.js', 'js/Sheets.js', 'js/DebugConsole.js', 'js/channels/Channel.js', 'js/channels/RadioChannel.js', 'js/channels/ChannelHub.js', ...ROOT_SCRIPTS];

// The main page with the controller's functions, held before the automatic start, a hub
// with channel doubles whose songs the test sets, and the buttons bound.
async function sheetPage({ console: withConsole = false } = {}) {
  const page = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    beforeScripts: (w) => { w.appStarted = true; if (!withConsole) w.consoleShimmed = true; installMediaStubs(w); installImageStub(w); },
    scripts: SCRIPTS,
  });
  page.run(`
    ${fakeChannelSource()}
    ${dataManagerSource()}
    var infoAnswers = [];
    class SongChannel extends FakeChannel {
      get nowPlaying() { return this.now || null; }
      get nextPlaying() { return this.next || null; }
      get history() { return this.past || []; }
      info() { return new Promise((resolve, reject) => infoAnswers.push({ id: this.id, resolve, reject })); }
    }
    dataManager = new FakeDataManager([]);
    uiManager = new UIManager();
    hub = ${HUB_SOURCE};
    var c1 = new SongChannel(1, 'fm', 99.7, { shortName: '80s' });
    var c2 = new SongChannel(2, 'fm', 88.6, { shortName: 'Rock' });
    hub.setBand('fm', [c1, c2]);
    hub.tune(1);
    bindUIEvents();`);
  const $ = (id) => page.document.getElementById(id);
  return { page, $, click: (id) => $(id).click() };
}

test('playlist rows: Up next only with a real title, Now with the level meter, times as HH:MM, all escaped', async (t) => {
  const { page, $, click } = await sheetPage();
  t.after(() => page.close());
  const at = (h, m) => new page.window.Date(2026, 11, 15, h, m, 0).getTime() / 1000;
  page.run(`
    c1.next = { title: 'Next <Song>', artist: 'N & M', art: null };
    c1.now = { title: 'Now "Song"', artist: '', art: 'https://r.example/a.jpg?x=1&y="2"' };
    c1.past = [
      { title: 'Earlier', artist: 'E', art: 'https://r.example/e.jpg', played_at: ${at(9, 5)} },
      { title: '', artist: null, art: null, played_at: ${at(23, 59)} },
      { title: 'No time', artist: 'Z', art: null },
    ];`);
  click('history-toggle-btn');
  assert.equal($('history-overlay').classList.contains('hidden'), false);
  assert.ok($('history-toggle-btn').classList.contains('on'));
  assert.equal($('history-station').innerHTML, '80<span class="lc">s</span>');

  const rows = [...$('history-list').children].map((r) => ({
    cls: r.className,
    img: r.querySelector('img').getAttribute('src'),
    title: r.querySelector('.history-title').textContent,
    artist: r.querySelector('.history-artist').textContent,
    time: r.querySelector('.history-time') ? r.querySelector('.history-time').textContent : null,
  }));
  assert.deepEqual(rows, [
    { cls: 'history-item is-next', img: 'assets/icon.webp', title: 'Next <Song>', artist: 'N & M', time: 'Up next' },
    { cls: 'history-item is-now', img: 'https://r.example/a.jpg?x=1&y="2"', title: 'Now "Song"', artist: 'Unknown', time: 'Now' },
    { cls: 'history-item', img: 'https://r.example/e.jpg', title: 'Earlier', artist: 'E', time: '09:05' },
    { cls: 'history-item', img: 'assets/icon.webp', title: 'Unknown', artist: 'Unknown', time: '23:59' },
    { cls: 'history-item', img: 'assets/icon.webp', title: 'No time', artist: 'Z', time: null },
  ]);
  const live = $('history-list').querySelector('.is-now .history-time .history-live');
  assert.equal(live.querySelectorAll('i').length, 3);
  assert.equal($('history-list').querySelectorAll('script, b').length, 0);
  assert.equal($('history-list').querySelector('img').getAttribute('loading'), 'lazy');

  // A station whose next song is unknown starts with the Now row; the open sheet follows updateUI.
  page.run(`c1.next = { title: 'Unknown', artist: 'Unknown' }; c1.past = []; updateUI();`);
  assert.deepEqual([...$('history-list').children].map((r) => r.className), ['history-item is-now']);

  click('history-backdrop');
  assert.equal($('history-overlay').classList.contains('hidden'), true);
  assert.equal($('history-toggle-btn').classList.contains('on'), false);
});

test('band info: fills the sheet, drops a late answer for another channel, follows a song change', async (t) => {
  const { page, $, click } = await sheetPage();
  t.after(() => page.close());
  const answers = page.get('infoAnswers');
  page.run('c1.now = { id: "a", title: "A", artist: "Band A" };');
  click('band-info-btn');
  assert.equal($('band-overlay').classList.contains('hidden'), false);
  answers[0].resolve({
    eyebrow: 'Bandinfo', name: 'Band A', hero: 'https://m.example/hero.jpg', heroKind: 'banner',
    gallery: ['https://m.example/g1.jpg', 'https://m.example/g2.jpg'], html: '<p>Text<script>x()</script></p>', empty: 'none',
  });
  await settle(page);
  assert.equal($('band-sheet-eyebrow').textContent, 'Bandinfo');
  assert.equal($('band-sheet-name').textContent, 'Band A');
  assert.equal($('band-hero').dataset.hasImage, 'true');
  assert.equal($('band-hero').dataset.kind, 'banner');
  assert.equal($('band-hero-img').getAttribute('src'), 'https://m.example/hero.jpg');
  const gallery = [...$('band-gallery').querySelectorAll('img')];
  assert.deepEqual(gallery.map((i) => i.getAttribute('src')), ['https://m.example/g1.jpg', 'https://m.example/g2.jpg']);
  gallery[0].dispatchEvent(new page.window.Event('error'));
  assert.equal($('band-gallery').children.length, 1, 'a broken gallery picture removes itself');
  assert.equal($('band-sheet-body').innerHTML, '<p>Textx()</p>', 'through the band-text cleaner');

  // The shown channel changes while its answer is on the way: the late answer is dropped.
  page.get('renderBandInfo')();
  page.run('hub.play(c2);');
  answers[1].resolve({ eyebrow: 'Bandinfo', name: 'Stale', hero: '', html: '', empty: 'x' });
  await settle(page);
  assert.equal($('band-sheet-name').textContent, 'Band A');

  // The song of the shown channel changes while the sheet is open: re-rendered for the new band.
  page.run('c2.now = { id: "b", title: "B", artist: "Band B" }; updateUI();');
  await settle(page);
  const last = answers.at(-1);
  assert.equal(last.id, 2);
  last.resolve({ eyebrow: 'Bandinfo', name: 'Band B', hero: '', heroKind: 'photo', gallery: [], html: '', empty: 'Zu dieser Band haben wir noch keine Infos.' });
  await settle(page);
  assert.equal($('band-sheet-name').textContent, 'Band B');
  assert.equal($('band-hero').dataset.hasImage, 'false');
  assert.equal($('band-hero-img').getAttribute('src'), null);
  assert.equal($('band-gallery').children.length, 0);
  assert.equal($('band-sheet-body').textContent, 'Zu dieser Band haben wir noch keine Infos.');

  // A failing lookup counts as an empty record.
  page.get('renderBandInfo')();
  answers.at(-1).reject(new Error('down'));
  await settle(page);
  assert.equal($('band-sheet-name').textContent, '');
  assert.equal($('band-sheet-body').textContent, '');

  click('band-backdrop');
  assert.equal($('band-overlay').classList.contains('hidden'), true);
});

test('buttons: play toggles the tuned channel; equalizer and info sheets open and close', async (t) => {
  const { page, $, click } = await sheetPage();
  t.after(() => page.close());
  click('play-pause-btn');
  assert.equal(page.get('c1').isPlaying, true);
  click('play-pause-btn');
  assert.equal(page.get('c1').isPlaying, false);

  click('eq-btn');
  assert.equal($('eq-overlay').classList.contains('hidden'), false);
  assert.ok($('eq-btn').classList.contains('on'));
  click('eq-backdrop');
  assert.equal($('eq-overlay').classList.contains('hidden'), true);
  assert.equal($('eq-btn').classList.contains('on'), false);

  click('info-btn');
  assert.equal($('info-sheet-overlay').classList.contains('hidden'), false);
  assert.ok($('info-version').textContent === `Version ${DEPLOYMENT.version}`);
  click('info-close-btn');
  assert.equal($('info-sheet-overlay').classList.contains('hidden'), true);
  assert.ok(page.logged('[App] Debug Close Button Bound.'));
});

test('sheets are modal dialogs: focus moves in, Tab stays inside, Escape closes like the close button, focus goes back', async (t) => {
  const { page, $ } = await sheetPage();
  t.after(() => page.close());
  const d = page.document;
  const active = () => d.activeElement;
  const key = (k, shiftKey = false) => {
    const e = new page.window.KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true });
    (d.activeElement || d.body).dispatchEvent(e);
    return e.defaultPrevented;
  };
  const background = () => ['.app-header', 'main', '#tuner'].map((s) => d.querySelector(s).hasAttribute('inert'));

  // [opener, overlay, the button marked "on" while open, how it is closed]
  const cases = [
    ['history-toggle-btn', 'history-overlay', 'history-toggle-btn', 'Escape'],
    ['eq-btn', 'eq-overlay', 'eq-btn', 'Escape'],
    ['band-info-btn', 'band-overlay', null, 'Escape'],
    ['info-btn', 'info-sheet-overlay', null, 'Escape'],
    ['eq-btn', 'eq-overlay', 'eq-btn', 'eq-backdrop'],
    ['info-btn', 'info-sheet-overlay', null, 'info-close-btn'],
  ];
  for (const [opener, id, marked, closeBy] of cases) {
    const what = `${id} closed by ${closeBy}`;
    const sheet = $(id).querySelector('.history-sheet');
    $(opener).focus();
    $(opener).click();
    assert.equal($(id).classList.contains('hidden'), false, what);
    assert.deepEqual([sheet.getAttribute('role'), sheet.getAttribute('aria-modal')], ['dialog', 'true']);
    assert.equal(active(), sheet, `${what}: the sheet takes the focus`);
    assert.deepEqual(background(), [true, true, true], `${what}: the page behind is shut off`);

    // Tab wraps from the last control to the first, Shift+Tab from the first (or the sheet) to the last
    const items = [...sheet.querySelectorAll('button, a[href]')].filter((el) => !el.closest('.hidden'));
    assert.ok(items.length >= 1);
    assert.equal(key('Tab', true), true);
    assert.equal(active(), items[items.length - 1]);
    assert.equal(key('Tab'), true);
    assert.equal(active(), items[0]);
    if (items.length > 1) {
      assert.equal(key('Tab'), false, 'inside the sheet Tab moves on its own');
      items[items.length - 1].focus();
      assert.equal(key('Tab'), true);
      assert.equal(active(), items[0]);
    }
    assert.equal(key('Tab', true), true);
    assert.equal(active(), items[items.length - 1]);

    if (closeBy === 'Escape') assert.equal(key('Escape'), true);
    else $(closeBy).click();
    assert.equal($(id).classList.contains('hidden'), true, what);
    if (marked) assert.equal($(marked).classList.contains('on'), false, `${what}: the mark goes with the sheet`);
    assert.equal(active(), $(opener), `${what}: the focus is back on the opener`);
    assert.deepEqual(background(), [false, false, false]);
  }
  assert.equal(key('Escape'), false, 'with no sheet open Escape is not taken');
  assert.equal(key('Tab'), false);

  // the playlist's own open and close (UI manager) keep the same rules
  $('like-btn').focus();
  page.get('uiManager').openHistory();
  assert.equal(active(), $('history-overlay').querySelector('.history-sheet'));
  page.get('uiManager').closeHistory();
  assert.equal(active(), $('like-btn'));

  // an opener that is gone by the time the sheet closes: the focus is let go, not left in the hidden sheet
  $('eq-btn').focus();
  $('eq-btn').click();
  $('eq-btn').disabled = true;
  key('Escape');
  assert.equal(active(), d.body);
  $('eq-btn').disabled = false;
});

test('debug console: five clicks within 1.5 s each open it; newest line first, coloured, capped', async (t) => {
  const { page, $, click } = await sheetPage({ console: true });
  t.after(() => page.close());
  const consoleEl = $('debug-console');
  const open = () => !consoleEl.classList.contains('hidden');

  // Four clicks, then a pause of 1.5 s: the count starts again.
  for (let i = 0; i < 4; i++) { click('version-text'); page.clock.tick(1400); }
  page.clock.tick(100);
  click('version-text');
  assert.equal(open(), false);
  // Clicks on the info button and the status dots count too.
  for (const id of ['info-btn', 'status-azura', 'status-music', 'version-text']) { page.clock.tick(1499); click(id); }
  assert.equal(open(), true);
  click('debug-close-btn');
  assert.equal(open(), false);

  const logs = $('debug-logs');
  page.get('debugLines').length = 0;
  const w = page.window;
  w.console.log('first', 3, { a: 1 });
  w.console.warn('second');
  const err = new w.Error('boom');
  w.console.error('third', err);
  const cyclic = {}; cyclic.self = cyclic;
  w.console.log('cyclic', cyclic);
  // Kept, but no element exists while nobody looks.
  assert.equal(logs.children.length, 0);
  const openConsole = () => { for (let i = 0; i < 5; i++) click('version-text'); assert.equal(open(), true); };
  openConsole();
  let lines = [...logs.children];
  assert.equal(lines.length, 4);
  assert.match(lines[3].textContent, /^\[[^\] ]+\] first 3 \{"a":1\}$/);
  // The locale's time of day up to its first space, as the page's clock shows it.
  assert.equal(lines[3].textContent.slice(1, lines[3].textContent.indexOf(']')),
    new w.Date().toLocaleTimeString().split(' ')[0]);
  assert.match(lines[2].textContent, /\] second$/);
  assert.ok(lines[1].textContent.includes('third boom\n'), 'an error shows its message and stack');
  assert.ok(lines[0].textContent.includes('cyclic'), 'an object that cannot be JSON still makes a line');
  assert.deepEqual(lines.slice(1).map((l) => l.style.color), ['rgb(255, 68, 68)', 'rgb(255, 187, 51)', 'rgb(0, 255, 0)']);
  assert.equal(lines[3].style.borderBottom, '1px solid rgb(51, 51, 51)');
  assert.ok(page.logged('first 3'), 'the original log function still runs');
  // The time is the one of the log, not of the opening.
  page.clock.tick(5000);
  click('debug-close-btn');
  assert.equal(logs.children.length, 0, 'a closed console lets its elements go');
  openConsole();
  assert.equal(logs.lastElementChild.textContent, lines[3].textContent);
  // An open console shows a new line at the top at once.
  w.console.log('while open');
  assert.ok(logs.firstElementChild.textContent.endsWith('] while open'));
  assert.equal(logs.children.length, 5);

  for (let i = 0; i < 620; i++) w.console.log('line ' + i);
  assert.equal(logs.children.length, 500);
  assert.ok(logs.firstElementChild.textContent.endsWith('line 619'));
  assert.ok(logs.lastElementChild.textContent.endsWith('line 120'));
  click('debug-close-btn');
  for (let i = 620; i < 700; i++) w.console.log('line ' + i);
  assert.equal(page.get('debugLines').length, 500, 'the kept lines are capped while closed too');
  openConsole();
  lines = [...logs.children];
  assert.equal(lines.length, 500);
  assert.ok(lines[0].textContent.endsWith('line 699'));
  assert.ok(lines[499].textContent.endsWith('line 200'));
  click('debug-close-btn');

  // Installed once.
  page.get('initDebugConsole')();
  w.console.log('once');
  assert.equal(page.get('debugLines').filter((l) => l.text === 'once').length, 1);
});

test('debug console: errors of every kind print their message; Escape closes it before any sheet', async (t) => {
  const { page, $, click } = await sheetPage({ console: true });
  t.after(() => page.close());
  const w = page.window;
  page.run(`
    class MediaError { get code() { return 4; } get message() { return 'Failed to load resource'; } }
    class SilentMediaError { get code() { return 2; } get message() { return ''; } }
    class PlainEvent { get type() { return 'error'; } }
    window.__kinds = {
      error: new Error('boom'),
      domException: new DOMException('The operation is not supported.', 'NotSupportedError'),
      noStack: Object.assign(Object.create(Error.prototype), { message: 'no stack here' }),
      mediaError: new MediaError(),
      silentMediaError: new SilentMediaError(),
      event: new PlainEvent(),
      record: { a: 1 },
      nothing: undefined,
    };`);
  const kinds = page.get('__kinds');
  const cases = [
    ['error', /^\[RadioPlayer\] Error: boom\n\S/],
    ['domException', /^\[RadioPlayer\] Error: The operation is not supported\.(\n|$)/],
    ['noStack', /^\[RadioPlayer\] Error: no stack here$/],
    ['mediaError', /^\[RadioPlayer\] Error: MediaError 4: Failed to load resource$/],
    ['silentMediaError', /^\[RadioPlayer\] Error: SilentMediaError 2$/],
    ['event', /^\[RadioPlayer\] Error: \[PlainEvent error\]$/],
    ['record', /^\[RadioPlayer\] Error: \{"a":1\}$/],
    ['nothing', /^\[RadioPlayer\] Error: undefined$/],
  ];
  for (const [name, expected] of cases) {
    page.get('debugLines').length = 0;
    w.console.error('[RadioPlayer] Error:', kinds[name]);
    assert.match(page.get('debugLines')[0].text, expected, name);
  }

  // Open over an open sheet: the close button has the focus, Escape closes the console alone.
  click('info-btn');
  for (let i = 0; i < 5; i++) click('version-text');
  assert.equal(page.document.activeElement, $('debug-close-btn'));
  const escape = () => page.document.activeElement.dispatchEvent(new w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  escape();
  assert.equal($('debug-console').classList.contains('hidden'), true);
  assert.equal($('info-sheet-overlay').classList.contains('hidden'), false, 'the sheet under it stays');
  escape();
  assert.equal($('info-sheet-overlay').classList.contains('hidden'), true, 'the next Escape is the sheet\'s');
});
