'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage } = require('./helpers/page');
const { indexHTML, installImageStub } = require('./app-fixtures');

async function uiPage() {
  const page = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    beforeScripts: (w) => installImageStub(w),
    scripts: ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/MediaAreaUI.js', 'js/UIManager.js'],
  });
  page.run('var ui = new UIManager();');
  return { page, ui: page.get('ui'), $: (id) => page.document.getElementById(id) };
}

const ch = (id, shortName, nowPlaying, extra = {}) => ({ id, shortName, name: 'VELMORAN ' + shortName, nowPlaying, isPlaying: false, ...extra });

test('song texts: plain text, title falls back to the name, no "Unknown" next song', async (t) => {
  const { page, ui, $ } = await uiPage();
  t.after(() => page.close());
  const cases = [
    {
      item: { name: 'VELMORAN Rock', nowPlaying: { title: '<b>Song</b>', artist: 'A & B' }, nextPlaying: { title: 'Next', artist: 'C' } },
      title: '<b>Song</b>', artist: 'A & B', next: 'Als Nächstes: C – Next',
    },
    { item: { name: 'VELMORAN Rock', nowPlaying: null, nextPlaying: { title: 'Unknown', artist: 'Unknown' } }, title: 'VELMORAN Rock', artist: '', next: '' },
    { item: { name: 'X', nowPlaying: { title: '', artist: 'Y' }, nextPlaying: { title: '', artist: 'Z' } }, title: 'X', artist: 'Y', next: '' },
  ];
  for (const c of cases) {
    ui.updateMetadataUI(c.item);
    assert.equal($('current-title').textContent, c.title);
    assert.equal($('current-artist').textContent, c.artist);
    assert.equal($('next-track-text').textContent, c.next);
  }
  assert.equal($('current-title').children.length, 0, 'never markup');
  ui.updateMetadataUI(null);
  assert.equal($('current-title').textContent, 'X');
});

test('screen reader: the play button is pressed while heard; a song is announced once per heard change', async (t) => {
  const { page, ui, $ } = await uiPage();
  t.after(() => page.close());
  const btn = $('play-pause-btn');
  const a = ch(1, 'Rock', { title: 'Glasshouse', artist: 'Mira' });
  const b = ch(2, '80s', { title: 'Eighties', artist: 'E' });
  const said = () => $('now-announce').textContent;
  assert.equal($('now-announce').getAttribute('aria-live'), 'polite');
  assert.deepEqual(btn.getAttribute('aria-describedby').split(' ').map((id) => $(id).textContent), ['VELMORAN', 'Radio']);

  // Tuned but silent: not pressed, nothing announced.
  ui.updateMetadataUI(a);
  ui.updateTunerUI(a, null);
  assert.equal(btn.getAttribute('aria-pressed'), 'false');
  assert.equal(said(), '');

  // Heard: pressed, announced; the same song again (the next poll, a refresh) says nothing new.
  a.isPlaying = true;
  const writes = [];
  new page.window.MutationObserver((m) => writes.push(...m)).observe($('now-announce'), { childList: true, characterData: true, subtree: true });
  for (let i = 0; i < 3; i++) { ui.updateMetadataUI(a); ui.updateTunerUI(a, a); }
  assert.equal(btn.getAttribute('aria-pressed'), 'true');
  assert.equal(said(), 'Jetzt: Mira – Glasshouse');
  await Promise.resolve();
  assert.equal(writes.length, 1, 'written once');
  assert.deepEqual(btn.getAttribute('aria-describedby').split(' ').map((id) => $(id).textContent), ['Glasshouse', 'Mira'],
    'the artist on air is in the button\'s description');

  // A new song on the heard channel is announced; one without an artist too.
  a.nowPlaying = { title: 'Tin Sky', artist: '' };
  ui.updateMetadataUI(a);
  assert.equal(said(), 'Jetzt: Tin Sky');
  // Another channel's song while it is only tuned (A still heard elsewhere) is not.
  ui.updateMetadataUI(b);
  ui.updateTunerUI(b, a);
  assert.equal(said(), 'Jetzt: Tin Sky');
  assert.equal(btn.getAttribute('aria-pressed'), 'false');
});

test('tuner area: A playing with B tuned, then B playing, then nothing', async (t) => {
  const { page, ui, $ } = await uiPage();
  t.after(() => page.close());
  const body = page.document.body;
  const a = ch(1, 'Rock', { title: 'Rock Song', artist: 'R' }, { isPlaying: true });
  const b = ch(2, '80s', { title: 'Eighties', artist: 'E' });
  const state = () => ({
    play: !$('icon-play').classList.contains('hidden'),
    pause: !$('icon-pause').classList.contains('hidden'),
    label: $('play-pause-btn').getAttribute('aria-label'),
    classes: ['playing', 'tuned-elsewhere', 'radio-on'].filter((c) => body.classList.contains(c)).join(' '),
    preview: $('tuner-preview').textContent,
  });

  ui.updateTunerUI(b, a);
  assert.deepEqual(state(), { play: true, pause: false, label: 'Zu 80s wechseln', classes: 'tuned-elsewhere radio-on', preview: 'Jetzt: E – Eighties' });

  a.isPlaying = false; b.isPlaying = true;
  ui.updateTunerUI(b, b);
  assert.deepEqual(state(), { play: false, pause: true, label: 'Pause', classes: 'playing radio-on', preview: '' });

  b.isPlaying = false;
  ui.updateTunerUI(b, null);
  assert.deepEqual(state(), { play: true, pause: false, label: 'Play', classes: '', preview: '' });

  // Elsewhere, but the tuned channel has no title: no preview.
  ui.updateTunerUI(ch(3, 'X', null), a);
  assert.equal($('tuner-preview').textContent, '');
});

test('status pill: each message hides 3 s after the earlier timer, none is cancelled', async (t) => {
  const { page, ui, $ } = await uiPage();
  t.after(() => page.close());
  const pill = $('status-pill');
  ui.showStatus('Connecting...');
  assert.equal(pill.classList.contains('hidden'), false);
  page.clock.tick(1000);
  ui.showStatus('Buffering...');
  assert.equal(pill.textContent, 'Buffering...');
  page.clock.tick(1999);
  assert.equal(pill.classList.contains('hidden'), false);
  page.clock.tick(1);
  assert.equal(pill.classList.contains('hidden'), true, 'hidden 2 s after the second message');
});

test('status pill: a held message stays, comes back after a short one, and goes when released', async (t) => {
  const { page, ui, $ } = await uiPage();
  t.after(() => page.close());
  const pill = $('status-pill');
  const shown = () => (pill.classList.contains('hidden') ? null : pill.textContent);
  ui.showStatus('Connecting...');
  page.clock.tick(1000);
  ui.showStatus('Verbinde erneut...', { hold: true });
  page.clock.tick(10000);
  assert.equal(shown(), 'Verbinde erneut...', 'the earlier timer does not hide a held message');
  ui.showStatus('Like not saved');
  page.clock.tick(3000);
  assert.equal(shown(), 'Verbinde erneut...');
  ui.releaseStatus('Something else');
  assert.equal(shown(), 'Verbinde erneut...');
  ui.releaseStatus('Verbinde erneut...');
  assert.equal(shown(), null);
});

test('title marquee: a wide title scrolls, a fitting one stands still', async (t) => {
  const { page, ui, $ } = await uiPage();
  t.after(() => page.close());
  const title = $('current-title');
  Object.defineProperty(title.parentElement, 'clientWidth', { configurable: true, value: 300 });
  let width = 420;
  Object.defineProperty(title, 'scrollWidth', { configurable: true, get: () => width });

  ui.updateMetadataUI({ name: 'n', nowPlaying: { title: 'A very long title', artist: 'x' } });
  page.clock.tick(20);
  assert.ok(title.classList.contains('scrolling-var'));
  assert.equal(title.style.getPropertyValue('--scroll-dist'), '-170px');

  width = 200;
  ui.updateMetadataUI({ name: 'n', nowPlaying: { title: 'Short', artist: 'x' } });
  page.clock.tick(500);
  assert.equal(title.classList.contains('scrolling-var'), false);
  assert.equal(title.style.getPropertyValue('--scroll-dist'), '');
});

test('title marquee while hidden: no animation frames pile up, the title still scrolls', async (t) => {
  const { page, ui, $ } = await uiPage();
  t.after(() => page.close());
  // As WebKit does for a hidden page: animation frames are held until it shows again.
  const held = [];
  page.window.requestAnimationFrame = (fn) => held.push(fn);
  Object.defineProperty(page.document, 'hidden', { configurable: true, get: () => true });
  const title = $('current-title');
  Object.defineProperty(title.parentElement, 'clientWidth', { configurable: true, value: 300 });
  Object.defineProperty(title, 'scrollWidth', { configurable: true, get: () => 420 });
  for (let i = 0; i < 50; i++) ui.updateMetadataUI({ name: 'n', nowPlaying: { title: `A very long title ${i}`, artist: 'x' } });
  page.clock.tick(500);
  assert.equal(held.length, 0, 'a day of song changes in the tray holds no frames');
  assert.ok(title.classList.contains('scrolling-var'));
  assert.equal(title.style.getPropertyValue('--scroll-dist'), '-170px');
});

test('playlist sheet opens and closes', async (t) => {
  const { page, ui, $ } = await uiPage();
  t.after(() => page.close());
  assert.equal(ui.historyOverlay, $('history-overlay'));
  ui.openHistory();
  assert.equal($('history-overlay').classList.contains('hidden'), false);
  ui.closeHistory();
  assert.equal($('history-overlay').classList.contains('hidden'), true);
});
