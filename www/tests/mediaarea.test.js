'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page');
const { indexHTML, installImageStub } = require('./app-fixtures');

const COVER = 'https://m.example/cover.jpg';
const P1 = 'https://m.example/p1.jpg';
const P2 = 'https://m.example/p2.jpg';
const P3 = 'https://m.example/p3.jpg';
const ICON = 'assets/icon.webp';

// The cover area with an image cache that hands out "local:" addresses.
async function areaPage() {
  let img;
  const page = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    beforeScripts: (w) => { img = installImageStub(w); },
    scripts: ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/MediaAreaUI.js'],
  });
  page.run(`
    var cacheFails = false;
    var imageCache = { get: async (u) => { if (cacheFails) throw new Error('idb'); return 'local:' + u; } };
    var area = new MediaAreaUI({ imageCache });`);
  const area = page.get('area');
  const $ = (id) => page.document.getElementById(id);
  const front = () => page.document.querySelector('.art-layer.active').getAttribute('src');
  return { page, area, img, $, front, box: page.document.querySelector('.art-container') };
}

test('update builds the rotation and the frame from the media record', async (t) => {
  const { page, area, box, front } = await areaPage();
  t.after(() => page.close());
  const cases = [
    { name: 'cover only', rec: { album_cover: COVER }, rotation: [COVER], bright: false, show: COVER },
    { name: 'cover only with band text', rec: { album_cover: COVER, band_info: '<p>x</p>' }, rotation: [COVER], bright: true, show: COVER },
    { name: 'cover and one photo', rec: { album_cover: COVER, artist_image: P1 }, rotation: [COVER, P1], bright: true, show: COVER },
    {
      name: 'cover, two photos, duplicates and empties dropped',
      rec: { album_cover: COVER, artist_images: [P1, '', P2], artist_image: P1, album_images: [P2, null] },
      rotation: [COVER, P1, COVER, P2, COVER], bright: true, show: COVER,
    },
    { name: 'three', rec: { album_cover: COVER, artist_images: [P1, P2], album_images: [P3] }, rotation: [COVER, P1, COVER, P2, COVER, P3, COVER], bright: true, show: COVER },
    { name: 'photos only', rec: { artist_images: [P1, P2] }, rotation: [P1, P2], bright: true, show: P1 },
    { name: 'nothing usable', rec: { artist_images: [] }, rotation: [], bright: false, show: ICON },
  ];
  for (const c of cases) {
    area.update(c.rec);
    await settle(page, 1);
    assert.deepEqual([...area.slideshowImages], c.rotation, c.name);
    assert.equal(box.classList.contains('music-server-active'), c.bright, c.name + ': frame');
    assert.equal(area.slideshowTimer !== null, c.rotation.length > 1, c.name + ': slideshow');
    assert.equal(area.currentUrl, c.show, c.name + ': shown');
    assert.equal(front(), c.show.includes('assets/') ? c.show : 'local:' + c.show, c.name + ': front layer');
  }
});

test('slideshow: every 8 s, the closing cover and the opening cover make one 16 s showing', async (t) => {
  const { page, area, img } = await areaPage();
  t.after(() => page.close());
  area.update({ album_cover: COVER, artist_images: [P1, P2] });
  await settle(page, 1);
  const seen = [area.currentUrl];
  const fades = [img.loads.length];
  for (let i = 0; i < 6; i++) {
    await settle(page, 8000);
    seen.push(area.currentUrl);
    fades.push(img.loads.length);
  }
  assert.deepEqual(seen, [COVER, P1, COVER, P2, COVER, COVER, P1]);
  assert.equal(fades[5], fades[4], 'the wrap from the last cover to the first loads nothing');

  // A new update stops the old rotation.
  area.update({ album_cover: P3 });
  await settle(page, 1);
  await settle(page, 30000);
  assert.equal(area.currentUrl, P3);
});

test('crossfade swaps the layers; the same picture again does nothing', async (t) => {
  const { page, area, img, $ } = await areaPage();
  t.after(() => page.close());
  const back = $('art-layer-back');
  const frontEl = $('art-layer-front');
  const p = area.setImage(COVER);
  await settle(page, 1);
  assert.equal(await p, true);
  assert.ok(back.classList.contains('active') && !frontEl.classList.contains('active'));
  assert.equal(back.getAttribute('src'), 'local:' + COVER);
  const loads = img.loads.length;
  assert.equal(await area.setImage(COVER), true);
  assert.equal(img.loads.length, loads);
  assert.ok(back.classList.contains('active'), 'no second swap');

  area.setImageDirect(P1);
  assert.equal(frontEl.getAttribute('src'), P1);
  assert.equal(back.getAttribute('src'), P1);
  assert.equal(page.document.querySelectorAll('.art-layer.active').length, 1);
  assert.equal(area.currentUrl, P1);
});

test('failures: a broken picture shows the icon, a broken icon is not retried, a cache failure loads directly', async (t) => {
  const { page, area, img, front } = await areaPage();
  t.after(() => page.close());
  img.failing.add('local:' + P2);
  const p = area.setImage(P2);
  await settle(page, 1);
  assert.equal(await p, false);
  assert.equal(area.currentUrl, ICON);
  assert.ok(page.logged('[MediaAreaUI] Failed to load: ' + P2));

  area.setImageDirect(COVER);
  img.failing.add(ICON);
  img.failing.add('local:' + P3);
  const loads = img.loads.length;
  area.setImage(P3);
  await settle(page, 1000);
  assert.equal(img.loads.length - loads, 2, 'the picture, then the icon once');
  assert.equal(front(), COVER, 'the box keeps its last picture');

  page.run('cacheFails = true;');
  area.setImage(P1);
  await settle(page, 1);
  assert.equal(front(), P1);
  assert.ok(page.logged('[MediaAreaUI] Cache failed, using direct URL'));
});

test('a superseded picture load does not cover the newer one; a slow load times out false', async (t) => {
  const { page, area, img, front } = await areaPage();
  t.after(() => page.close());
  img.hold('local:' + P1);
  const slow = area.setImage(P1);
  await settle(page, 1);
  const fast = area.setImage(P2);
  await settle(page, 1);
  assert.equal(await fast, true);
  await settle(page, 5000);
  assert.equal(await slow, false, 'no answer within 5 s');
  img.release('local:' + P1);
  await settle(page, 1);
  assert.equal(front(), 'local:' + P2);
  assert.equal(area.currentUrl, P2);

  // Asking again for the picture on show also supersedes a pending load.
  img.hold('local:' + P3);
  area.setImage(P3);
  await settle(page, 1);
  area.setImage(P2);
  img.release('local:' + P3);
  await settle(page, 1);
  assert.equal(area.currentUrl, P2);
});

test('biography overlay: click toggles, ignored while a video plays; band text is cleaned', async (t) => {
  const { page, area, box, $ } = await areaPage();
  t.after(() => page.close());
  const overlay = $('info-overlay');
  box.click();
  assert.equal(overlay.classList.contains('hidden'), false);
  page.document.body.classList.add('video-on');
  box.click();
  assert.equal(overlay.classList.contains('hidden'), false, 'a click during video changes nothing');
  page.document.body.classList.remove('video-on');
  box.click();
  assert.equal(overlay.classList.contains('hidden'), true);

  // focused, the cover is a button: Enter and Space toggle the overlay too, and it says so
  const key = (k, target = box) => {
    const e = new page.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  assert.equal(box.getAttribute('aria-expanded'), 'false');
  assert.equal(key('Enter'), true);
  assert.deepEqual([overlay.classList.contains('hidden'), box.getAttribute('aria-expanded')], [false, 'true']);
  assert.equal(key(' '), true);
  assert.deepEqual([overlay.classList.contains('hidden'), box.getAttribute('aria-expanded')], [true, 'false']);
  assert.equal(key('a'), false);
  assert.equal(key('Enter', $('info-content')), false, 'keys on a link in the overlay are its own');
  assert.equal(overlay.classList.contains('hidden'), true);

  area.updateInfo('<p onclick="x()">Hi<script>alert(1)</script></p><img src=x onerror=y()><a href="http://x">l</a>');
  const content = $('info-content');
  assert.equal(content.querySelector('script, img, [onclick]'), null);
  assert.equal(content.querySelector('a').hasAttribute('href'), false);
  assert.ok(content.textContent.startsWith('Hi'));

  area.update(null);
  await settle(page, 1);
  assert.equal(content.textContent, 'No information available.');
  assert.equal(area.currentUrl, ICON);
  assert.equal(box.classList.contains('music-server-active'), false);
  assert.ok(page.logged('[MediaAreaUI] No data, showing fallback'));
});

test('while the window is hidden no picture loads and no slideshow runs; shown, the latest record is drawn', async (t) => {
  const { page, area, img, box } = await areaPage();
  t.after(() => page.close());
  const doc = page.document;
  let visibility = 'visible';
  Object.defineProperty(doc, 'visibilityState', { configurable: true, get: () => visibility });
  const show = (v) => { visibility = v; doc.dispatchEvent(new page.window.Event('visibilitychange')); };

  area.update({ album_cover: COVER, artist_images: [P1] });
  await settle(page, 1);
  show('hidden');
  const loads = img.loads.length;
  await settle(page, 30000);
  assert.equal(img.loads.length, loads, 'the slideshow stops with the window');

  area.update({ album_cover: P2, band_info: 'two' });
  area.update({ album_cover: P3, artist_images: [P1], band_info: 'three' });
  await settle(page, 30000);
  assert.equal(img.loads.length, loads, 'no picture loads while hidden');
  assert.equal(area.currentUrl, COVER, 'the box keeps what it showed');
  assert.notEqual(doc.getElementById('info-content').textContent, 'three');

  show('visible');
  await settle(page, 1);
  assert.equal(area.currentUrl, P3, 'the latest record, not the one before');
  assert.deepEqual([...area.slideshowImages], [P3, P1]);
  assert.equal(doc.getElementById('info-content').textContent, 'three');
  await settle(page, 8000);
  assert.equal(area.currentUrl, P1, 'its slideshow runs');

  // Hidden and shown again with nothing new: the slideshow goes on from the cover.
  show('hidden');
  await settle(page, 30000);
  assert.equal(area.currentUrl, P1);
  show('visible');
  await settle(page, 1);
  assert.equal(area.currentUrl, P3);
  await settle(page, 8000);
  assert.equal(area.currentUrl, P1);

  // An empty record that came while hidden is drawn too: the icon and no frame.
  show('hidden');
  area.update(null);
  show('visible');
  await settle(page, 1);
  assert.equal(area.currentUrl, ICON);
  assert.equal(box.classList.contains('music-server-active'), false);
});
