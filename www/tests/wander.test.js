'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page');

const HTML = '<!doctype html><html><body class="starting"><div class="bg-art"></div></body></html>';

function setHidden(page, hidden) {
  Object.defineProperty(page.document, 'hidden', { configurable: true, get: () => hidden });
  page.document.dispatchEvent(new page.window.Event('visibilitychange'));
}

test('the wander runs only while the page shows: not under the splash, not while hidden', async () => {
  const page = await makePage({ html: HTML, scripts: ['js/BackgroundWander.js'], fakeTimers: true });
  const wander = page.get('backgroundWander');
  const layer = page.document.querySelector('.bg-art');
  assert.ok(page.logged('[BackgroundWander] Loading...'));
  assert.equal(wander.running, false, 'waits while the splash covers the page');
  assert.equal(page.clock.countTimers(), 0);

  page.document.body.classList.remove('starting');
  await settle(page);
  assert.equal(wander.running, true);
  page.clock.tick(5000);
  const held = layer.style.getPropertyValue('--wander-x');
  const x = Number(held);
  assert.ok(Math.abs(x - 0.1) < 0.002, `at 5 s the layer is at the first keyframe's place (${x})`);

  setHidden(page, true);
  assert.equal(wander.running, false);
  assert.equal(page.clock.countTimers(), 0, 'a hidden page schedules nothing');
  page.clock.tick(60000);
  assert.equal(layer.style.getPropertyValue('--wander-x'), held, 'nothing moves while hidden');

  setHidden(page, false);
  assert.equal(wander.running, true);
  page.clock.tick(5000);
  const y = Number(layer.style.getPropertyValue('--wander-y'));
  assert.ok(Math.abs(y - 0.1) < 0.002, `the path goes on where it stood: at 10 s of it (${y})`);
  page.close();
});

test('the path alternates, and each property eases between the keyframes that name it', async () => {
  const page = await makePage({ html: '<!doctype html><html><body></body></html>', scripts: ['js/BackgroundWander.js'] });
  const at = page.get('wanderAt');
  const paths = page.get('WANDER_PATHS');
  const near = (a, b) => Math.abs(a - b) < 1e-6;
  for (const [name, path] of Object.entries(paths)) {
    for (const t of [0, 1234, path.period / 3, path.period - 1]) {
      // The second run goes back along the first.
      const there = at(path, t);
      const back = at(path, 2 * path.period - t);
      for (const k of Object.keys(there)) assert.ok(near(there[k], back[k]), `${name} ${k} at ${t} ms`);
    }
  }
  // Scale is named at 0 %, 50 % and 100 % only: a quarter in, it is half-way (ease-in-out is
  // symmetric), not at a keyframe of its own.
  assert.ok(near(at(paths.default, 5000).s, 1.05));
  assert.ok(near(at(paths.default, 10000).s, 1.1));
  assert.deepEqual(Object.keys(at(paths.velmoran_pimbo, 0)).sort(), ['o', 'x', 'y']);
  assert.ok(near(at(paths.velmoran_pimbo, 9000).o, 0.3));
  page.close();
});

test('the layer moves in whole pixels of the window, and a step that moves no pixel is not taken', async () => {
  const page = await makePage({ html: HTML, scripts: ['js/BackgroundWander.js'], fakeTimers: true });
  const { window } = page;
  // The picture's size as the style sheet makes it: 150vw square (default), 78vw (Pimbo).
  const looks = { default: 1.5, velmoran_pimbo: 0.78 };
  let side = 0;
  const realStyle = window.getComputedStyle.bind(window);
  window.getComputedStyle = (el, pseudo) => (pseudo === '::before' ? { width: `${side}px`, height: `${side}px` } : realStyle(el, pseudo));
  const layer = page.document.querySelector('.bg-art');
  const wander = page.get('backgroundWander');
  const at = page.get('wanderAt');
  const paths = page.get('WANDER_PATHS');
  for (const [name, share] of Object.entries(looks)) {
    for (const [w, h] of [[430, 900], [1920, 1080]]) {
      window.innerWidth = w;
      window.innerHeight = h;
      side = share * w;
      window.dispatchEvent(new window.Event('resize'));
      page.document.body.dataset.station = name === 'default' ? 'velmoran_rock' : name;
      page.document.body.classList.remove('starting');
      await settle(page);
      side = share * w;
      const px = { x: Math.abs(w - side), y: Math.abs(h - side), s: Math.hypot(w, h) / 2, o: 255 };
      const base = { x: 0, y: 0, s: 1, o: 0 };
      let steps = 0;
      let moves = 0;
      let last = '';
      for (let t = 0; t < paths[name].period; t += 100) {
        page.clock.tick(100);
        const now = wander.elapsed + window.performance.now() - wander.since;
        const want = at(paths[name], now);
        const placed = {};
        for (const k of Object.keys(want)) {
          placed[k] = Number(layer.style.getPropertyValue(`--wander-${k}`));
          const pixels = (placed[k] - base[k]) * px[k];
          const where = `${name} ${w}x${h} ${k} at ${now} ms: ${placed[k]} for ${want[k]}`;
          assert.ok(Math.abs(pixels - Math.round(pixels)) < 1e-3, `${where}, on the grid`);
          assert.ok(Math.abs((placed[k] - want[k]) * px[k]) <= 0.5 + 1e-3, `${where}, within half a pixel`);
        }
        const key = JSON.stringify(placed);
        steps += 1;
        if (key !== last) moves += 1;
        last = key;
      }
      // At 430x900 the default look moves by about 5 px a second: a quarter of the steps move nothing.
      assert.ok(moves < steps, `${name} ${w}x${h}: ${moves} of ${steps} steps moved the layer`);
      if (w === 430 && name === 'default') assert.ok(moves < steps * 0.8, `${moves} of ${steps} steps at 430x900`);
    }
  }
  page.close();
});
