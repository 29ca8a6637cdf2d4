'use strict';
// The cost of one tuner frame while the wheel is dragged and while it coasts.
//
//   node bench/tuner-frame.js            jsdom (script time only), then headless Chromium when
//                                        it is installed (script time plus layout reads)
//   chromium --headless --no-sandbox --virtual-time-budget=20000 --dump-dom \
//     --allow-file-access-from-files file://$PWD/bench/tuner-frame.html
//
// It drives a scripted drag (one pointer move per animation frame, back and forth across the
// band), then a release that coasts and glides to rest. Per frame it times the tuner's script
// and counts the calls that read layout (getBoundingClientRect, offset/client sizes,
// getComputedStyle): each of them forces a synchronous layout when styles were written before.
// It prints figures only.

// ---- in the page ------------------------------------------------------------------------------
function runInPage(win, done) {
  const doc = win.document;
  const reads = { n: 0 };
  const wrapMethod = (proto, name) => {
    const orig = proto[name];
    proto[name] = function wrapped(...a) { reads.n++; return orig.apply(this, a); };
  };
  const wrapGetter = (proto, name) => {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    if (!d || !d.get) return;
    Object.defineProperty(proto, name, { ...d, get() { reads.n++; return d.get.call(this); } });
  };
  wrapMethod(win.Element.prototype, 'getBoundingClientRect');
  for (const n of ['offsetWidth', 'offsetHeight', 'offsetLeft', 'offsetTop']) wrapGetter(win.HTMLElement.prototype, n);
  for (const n of ['clientWidth', 'clientHeight']) wrapGetter(win.Element.prototype, n);
  const gcs = win.getComputedStyle;
  win.getComputedStyle = function counted(...a) { reads.n++; return gcs.apply(this, a); };

  const FM = [['Radio', 88.6], ['Rock', 92.3], ['Brit', 96.0], ['80s', 99.7], ['Softlumen', 103.4], ['Pimbo', 107.1]]
    .map(([name, mhz], i) => ({ id: i + 1, name, mhz }));
  const make = new win.Function('a', 'b', 'return new Tuner(a, b);');
  const tuner = make(() => {}, () => {});
  tuner.setChannels('fm', FM);
  tuner.tuneTo(1, false);
  const wheel = doc.getElementById('tuner-wheel');
  const Ev = win.PointerEvent || win.MouseEvent;
  const fire = (type, x) => wheel.dispatchEvent(new Ev(type, { clientX: x, pointerId: 1, bubbles: true, cancelable: true, button: 0, pointerType: 'mouse' }));

  // Time the loop's frames too.
  const coast = [];
  const coastReads = [];
  const origFrame = tuner.frame.bind(tuner);
  tuner.frame = () => {
    const r0 = reads.n;
    const t0 = win.performance.now();
    origFrame();
    if (!tuner.dragging) { coast.push(win.performance.now() - t0); coastReads.push(reads.n - r0); }
  };

  const drag = [];
  const dragReads = [];
  const styleLayout = [];
  const FRAMES = 600;
  let x = 200;
  let i = 0;
  const startReads = reads.n;
  fire('pointerdown', x);
  const step = () => {
    if (i < FRAMES) {
      // 9 px per frame, back and forth across the band
      x += (Math.floor(i / 150) % 2 === 0 ? -9 : 9);
      const r0 = reads.n;
      const t0 = win.performance.now();
      fire('pointermove', x);
      const t1 = win.performance.now();
      drag.push(t1 - t0);
      dragReads.push(reads.n - r0);
      // What the frame's rendering pays for the writes: style and layout, forced here (not counted).
      void doc.documentElement.scrollHeight;
      styleLayout.push(win.performance.now() - t1);
      i++;
      win.requestAnimationFrame(step);
      return;
    }
    // a fling and release
    fire('pointermove', x - 60);
    fire('pointerup', x - 60);
    const wait = () => {
      if (tuner.running) { win.requestAnimationFrame(wait); return; }
      done(report(drag, dragReads, coast, coastReads, reads.n - startReads, tuner, styleLayout));
    };
    win.requestAnimationFrame(wait);
  };
  win.requestAnimationFrame(step);
}

function stats(a) {
  const s = [...a].sort((p, q) => p - q);
  const pick = (f) => s[Math.min(s.length - 1, Math.floor(f * s.length))] || 0;
  const sum = s.reduce((p, q) => p + q, 0);
  return { n: s.length, mean: s.length ? sum / s.length : 0, median: pick(0.5), p95: pick(0.95), max: s[s.length - 1] || 0, sum };
}

function report(drag, dragReads, coast, coastReads, totalReads, tuner, styleLayout) {
  const f = (v) => v.toFixed(3);
  const d = stats(drag);
  const c = stats(coast);
  return [
    `drag frames: ${d.n}, script per frame ms: median ${f(d.median)}, p95 ${f(d.p95)}, max ${f(d.max)}`,
    `drag layout reads: ${stats(dragReads).sum} in ${d.n} frames`,
    `style+layout after each move ms: median ${f(stats(styleLayout).median)}, p95 ${f(stats(styleLayout).p95)}`,
    `coast/glide frames: ${c.n}, script per frame ms: median ${f(c.median)}, p95 ${f(c.p95)}, max ${f(c.max)}`,
    `coast layout reads: ${stats(coastReads).sum} in ${c.n} frames`,
    `layout reads over the whole run (incl. name fitting after rebuilds): ${totalReads}`,
    `rest: ${tuner.freq} (${tuner.band}), tuned ${tuner.tunedId}`,
  ].join('\n');
}

if (typeof window !== 'undefined' && typeof module === 'undefined') {
  // Loaded by tuner-frame.html; the node runner awaits window.benchResult.
  window.benchResult = new Promise((resolve) => {
    window.addEventListener('load', () => {
      runInPage(window, (text) => {
        document.getElementById('out').textContent = `chromium\n${text}`;
        console.log(text);
        resolve(text);
      });
    });
  });
} else {
  // Node: jsdom first, then Chromium when it is there.
  const path = require('node:path');
  const fs = require('node:fs');
  const { execFileSync, spawn } = require('node:child_process');

  // Opens the page in headless Chromium over the DevTools pipe and waits for its result.
  const inChromium = (bin, url) => new Promise((resolve, reject) => {
    const proc = spawn(bin, ['--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars',
      '--allow-file-access-from-files', '--window-size=430,900', '--remote-debugging-pipe', 'about:blank'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
    const [toChrome, fromChrome] = [proc.stdio[3], proc.stdio[4]];
    let seq = 0;
    const pending = new Map();
    const send = (method, params = {}, sessionId) => new Promise((res, rej) => {
      const id = ++seq;
      pending.set(id, { res, rej });
      toChrome.write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
    });
    let buf = '';
    fromChrome.on('data', (chunk) => {
      buf += chunk.toString('utf8');
      let i;
      while ((i = buf.indexOf('\0')) >= 0) {
        const msg = JSON.parse(buf.slice(0, i));
        buf = buf.slice(i + 1);
        const p = msg.id && pending.get(msg.id);
        if (!p) continue;
        pending.delete(msg.id);
        if (msg.error) p.rej(new Error(msg.error.message)); else p.res(msg.result);
      }
    });
    const timer = setTimeout(() => { proc.kill(); reject(new Error('chromium: timed out')); }, 120000);
    (async () => {
      const { targetInfos } = await send('Target.getTargets');
      const page = targetInfos.find((t) => t.type === 'page');
      const { sessionId } = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
      await send('Page.navigate', { url }, sessionId);
      let result = null;
      for (let k = 0; k < 100 && !result; k++) {
        await new Promise((r) => setTimeout(r, 200));
        const r = await send('Runtime.evaluate', { expression: 'window.benchResult', awaitPromise: true, returnByValue: true }, sessionId)
          .catch(() => null);
        if (r && r.result && typeof r.result.value === 'string') result = r.result.value;
      }
      return result || 'no result';
    })().then((text) => { clearTimeout(timer); proc.kill(); resolve(text); }, (e) => { clearTimeout(timer); proc.kill(); reject(e); });
  });
  const { JSDOM, VirtualConsole } = require('jsdom');
  const root = path.resolve(__dirname, '..');
  (async () => {
    const dom = new JSDOM(fs.readFileSync(path.join(__dirname, 'tuner-frame.html'), 'utf8').replace(/<script src=[^>]+><\/script>/g, ''),
      { runScripts: 'dangerously', pretendToBeVisual: true, virtualConsole: new VirtualConsole() });
    const w = dom.window;
    Object.defineProperty(w.HTMLElement.prototype, 'clientWidth', { configurable: true, get() { return this.id === 'tuner-wheel' ? 398 : 0; } });
    for (const f of ['www/js/Utils.js', 'www/js/TunerMath.js', 'www/js/Tuner.js']) {
      const p = path.join(root, f);
      if (!fs.existsSync(p)) continue;
      const s = w.document.createElement('script');
      s.textContent = fs.readFileSync(p, 'utf8');
      w.document.body.appendChild(s);
    }
    const text = await new Promise((resolve) => runInPage(w, resolve));
    console.log(`jsdom (no layout engine: script time only)\n${text}\n`);
    w.close();

    let chromium = null;
    for (const c of ['chromium', 'chromium-browser', 'google-chrome']) {
      try { execFileSync('which', [c], { stdio: 'ignore' }); chromium = c; break; } catch (_) { /* next */ }
    }
    if (!chromium) { console.log('chromium: not installed, skipped'); return; }
    console.log(`chromium (real frames, layout engine)\n${await inChromium(chromium, `file://${path.join(__dirname, 'tuner-frame.html')}`)}`);
  })().catch((e) => { console.error(e); process.exit(1); });
}
