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
  const x = Number(layer.style.getPropertyValue('--wander-x'));
  assert.ok(Math.abs(x - 0.1) < 0.002, `at 5 s the layer is at the first keyframe's place (${x})`);

  setHidden(page, true);
  assert.equal(wander.running, false);
  assert.equal(page.clock.countTimers(), 0, 'a hidden page schedules nothing');
  page.clock.tick(60000);
  assert.equal(layer.style.getPropertyValue('--wander-x'), x.toFixed(4), 'nothing moves while hidden');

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
