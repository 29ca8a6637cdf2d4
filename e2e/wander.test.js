'use strict';
// The background layer's wander in the real program: stepped ten times a second, it follows the
// design's keyframes (as WebKit itself would animate them) at every sampled time, looks as the
// filtered picture did, and stops while the window is hidden. Runs on the demo stations.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const path = require('node:path');
const { launch, waitFor, sleep, windowsOf, ARTIFACTS } = require('./lib/app');

let app;
let wm;
let tray;

before(async () => {
  // A window manager and a tray, so that closing the window hides it.
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'], { stdio: 'ignore' });
  await sleep(500);
  app = await launch({ name: 'wander' });
  await waitFor(() => app.log().includes('[tray] icon shown'), { what: 'the tray icon' });
  await waitFor(() => app.driver.exec(`return !document.body.classList.contains('starting')
    && !!window.backgroundWander && backgroundWander.running`), { what: 'the page started' });
});

after(async () => {
  if (app) await app.stop();
  if (tray) tray.kill();
  if (wm) wm.kill();
});

// The design's keyframes, as WebKit animates them (per-keyframe ease-in-out, alternating), each
// span a fraction times 1000 px so that the computed values read back as the fractions.
const KEYFRAMES = {
  default: [
    { offset: 0, translate: '0px 0px', scale: '1', easing: 'ease-in-out' },
    { offset: 0.25, translate: '100px 0px', easing: 'ease-in-out' },
    { offset: 0.5, translate: '100px 100px', scale: '1.1', easing: 'ease-in-out' },
    { offset: 0.75, translate: '0px 100px', easing: 'ease-in-out' },
    { offset: 1, translate: '0px 0px', scale: '1' },
  ],
  velmoran_pimbo: [
    { offset: 0, translate: '0px 0px', opacity: 0.14, easing: 'ease-in-out' },
    { offset: 0.5, translate: '600px 50px', opacity: 0.3, easing: 'ease-in-out' },
    { offset: 1, translate: '150px 90px', opacity: 0.18 },
  ],
};
const SAMPLES = [0, 700, 2500, 4999, 5000, 7300, 10000, 12600, 17950, 18000, 20000, 23300, 31000, 39900, 47200];

test('the stepped wander stands where the keyframes would at every sampled time, for both looks', async () => {
  const rows = await app.driver.exec(`
    const out = [];
    for (const [name, frames] of Object.entries(arguments[0])) {
      const probe = document.createElement('div');
      document.body.appendChild(probe);
      const anim = probe.animate(frames, { duration: WANDER_PATHS[name].period, iterations: Infinity, direction: 'alternate' });
      anim.pause();
      for (const t of arguments[1]) {
        anim.currentTime = t;
        const c = getComputedStyle(probe);
        const [tx, ty] = c.translate.split(' ').map((v) => parseFloat(v) / 1000);
        const want = { x: tx, y: ty || 0, s: c.scale === 'none' ? 1 : parseFloat(c.scale), o: parseFloat(c.opacity) };
        out.push({ name, t, want, got: wanderAt(WANDER_PATHS[name], t) });
      }
      anim.cancel();
      probe.remove();
    }
    return out;`, KEYFRAMES, SAMPLES);
  for (const { name, t, want, got } of rows) {
    const at = `${name} at ${t} ms: keyframes ${JSON.stringify(want)}, stepped ${JSON.stringify(got)}`;
    assert.ok(Math.abs(got.x - want.x) < 2e-4 && Math.abs(got.y - want.y) < 2e-4, at);
    if (got.s !== undefined) assert.ok(Math.abs(got.s - want.s) < 2e-4, at);
    if (got.o !== undefined) assert.ok(Math.abs(got.o - want.o) < 2e-4, at);
  }
});

test('the baked picture looks as the filtered one did at the same moments', async () => {
  // Holds the layer at `t` ms of its path: the stepped version, then the former filtered picture
  // at the same time. Screenshots of both are compared.
  const hold = (t) => app.driver.exec(`
    clearInterval(backgroundWander.timer); backgroundWander.timer = null;
    backgroundWander.update = () => {};  // held until the comparison ends
    backgroundWander.elapsed = arguments[0]; backgroundWander.since = performance.now();
    backgroundWander.step();`, t);
  // The former look: the filtered picture, placed where WebKit's own animation of the keyframes
  // stands at `t` (read from a paused animation of a probe element, scaled to the layer's spans).
  const former = (t, name) => app.driver.exec(`
    const [t, name, frames] = arguments;
    const layer = document.querySelector('.bg-art');
    const dx = innerWidth - parseFloat(getComputedStyle(layer, '::before').width);
    const dy = innerHeight - parseFloat(getComputedStyle(layer, '::before').height);
    const probe = document.createElement('div');
    document.body.appendChild(probe);
    const anim = probe.animate(frames, { duration: WANDER_PATHS[name].period, iterations: Infinity, direction: 'alternate' });
    anim.pause();
    anim.currentTime = t;
    const c = getComputedStyle(probe);
    const [x, y] = c.translate.split(' ').map((v) => parseFloat(v) / 1000);
    const place = 'translate: ' + (x * dx) + 'px ' + ((y || 0) * dy) + 'px !important; scale: ' + c.scale + ' !important;'
      + (name === 'velmoran_pimbo' ? ' opacity: ' + c.opacity + ' !important;' : '');
    anim.cancel();
    probe.remove();
    const style = document.createElement('style');
    style.id = 'former-look';
    style.textContent = '.bg-art::before { ' + place + (name === 'velmoran_pimbo'
      ? ' background-image: url("assets/pimbo_logo.svg") !important; filter: brightness(0) invert(1); }'
      : ' background-image: url("assets/icon.webp") !important; filter: grayscale(1); opacity: 0.1; }');
    document.head.appendChild(style);`, t, name, KEYFRAMES[name]);
  const undo = () => app.driver.exec(`document.getElementById('former-look').remove();`);
  const frame = async (file) => {
    await app.driver.evalAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    return app.driver.screenshot(path.join(ARTIFACTS, file));
  };
  // Only the layer differs between the two: the rest of the page is hidden for the comparison.
  await app.driver.exec(`const s = document.createElement('style'); s.id = 'only-layer';
    s.textContent = 'body > :not(.bg-art) { visibility: hidden !important; }'; document.head.appendChild(s);`);
  try {
    for (const name of ['default', 'velmoran_pimbo']) {
      // Tuned to Pimbo for its look, to the first station for the default one.
      await app.driver.exec(`const fm = hub.bands.fm;
        const c = arguments[0] === 'default' ? fm.find((x) => x.shortcode !== 'velmoran_pimbo') : fm.find((x) => x.shortcode === arguments[0]);
        onTune(c.id);`, name);
      await app.driver.exec('delete backgroundWander.update; backgroundWander.update();');
      await waitFor(() => app.driver.exec(`return (document.body.dataset.station === 'velmoran_pimbo') === (arguments[0] !== 'default')
        && backgroundWander.pathName === arguments[0]`, name), { what: `the ${name} look` });
      // At rest at the path's start, and mid-way with scale or opacity between keyframes.
      for (const t of [0, 12600]) {
        await hold(t);
        const now = await frame(`wander-${name}-${t}-stepped.png`);
        await former(t, name);
        const then = await frame(`wander-${name}-${t}-former.png`);
        await undo();
        // Resampled before or after the colour change, antialiased edge pixels differ a little; a
        // picture a pixel out of place differs along every edge, in other colours everywhere. At
        // most 0.1 % of the pixels may differ by more than 8 % (ImageMagick's compare).
        let out = '';
        try {
          out = execFileSync('compare', ['-metric', 'AE', '-fuzz', '8%', now, then, 'null:'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
        } catch (e) { out = String(e.stderr); }
        const differing = Number(out.trim().split(/\s/)[0]);
        const size = await app.driver.exec('return innerWidth * innerHeight');
        assert.ok(differing <= size / 1000, `${name} at ${t} ms: ${out.trim()} pixels differ by more than 8 %`);
      }
    }
  } finally {
    await app.driver.exec(`document.getElementById('only-layer').remove(); delete backgroundWander.update;
      backgroundWander.update();`);
  }
});

test('nothing steps while the window is hidden; shown again, the wander goes on where it stood', async () => {
  const [id] = windowsOf(app.proc.pid).filter((w) => execFileSync('xdotool', ['getwindowname', w], { encoding: 'utf8' }).trim() === 'VELMORAN Radio');
  assert.ok(id, 'main window visible');
  execFileSync('wmctrl', ['-i', '-c', id]);
  await waitFor(() => app.driver.exec('return document.hidden && !backgroundWander.running'), { what: 'the wander stopped' });
  const x0 = await app.driver.exec(`return document.querySelector('.bg-art').style.getPropertyValue('--wander-x')`);
  const elapsed = await app.driver.exec('return backgroundWander.elapsed');
  await sleep(1500);
  assert.equal(await app.driver.exec(`return document.querySelector('.bg-art').style.getPropertyValue('--wander-x')`), x0);
  spawn(app.proc.spawnfile, [], { env: app.env, stdio: 'ignore' });
  await waitFor(() => app.driver.exec('return !document.hidden && backgroundWander.running'), { what: 'the wander running again' });
  // The hidden time is not counted: the path goes on from the time it had reached.
  const shownFor = await app.driver.exec('return backgroundWander.elapsed + performance.now() - backgroundWander.since');
  assert.ok(shownFor - elapsed < 1400, `the path went on from ${elapsed} ms to ${shownFor} ms`);
});
