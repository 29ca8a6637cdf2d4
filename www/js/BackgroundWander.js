'use strict';
(() => {
console.log('[BackgroundWander] Loading...');

// The background layer's slow drift. It moves a few pixels a second: painted at the display's
// rate, without a GPU, it kept one to six cores busy for a motion the eye takes in at a tenth of
// that. So the layer is placed ten times a second from its keyframes, with their ease-in-out
// timing and alternating direction, through custom properties of `.bg-art` that its picture layer
// reads (--wander-x and --wander-y as fractions of the spans a background position covers,
// --wander-s the scale, --wander-o the opacity). Nothing runs while the window is hidden or the
// splash covers the page: the drift goes on where it stood.
//
// The layer is placed in whole pixels of the window (the scale so that the window's corners move
// by whole pixels, the opacity in steps of 1/255): a step that would move nothing by a pixel is
// not taken, and each step taken costs a repaint of the window.
//
// Each path lists, per property, keyframes as [progress, value]; a property is eased between the
// keyframes that name it, as in a CSS animation.
const WANDER_PATHS = {
  // Background position 45 %/45 %, 55 %/45 % (25 %), 55 %/55 % with scale 1.1 (50 %), 45 %/55 %
  // (75 %), back to 45 %/45 % with scale 1; 20 s, alternating.
  default: {
    period: 20000,
    x: [[0, 0], [0.25, 0.1], [0.5, 0.1], [0.75, 0], [1, 0]],
    y: [[0, 0], [0.25, 0], [0.5, 0.1], [0.75, 0.1], [1, 0]],
    s: [[0, 1], [0.5, 1.1], [1, 1]],
  },
  // Background position 20 %/58 % at opacity .14, 80 %/63 % at .3, 35 %/67 % at .18; 18 s.
  velmoran_pimbo: {
    period: 18000,
    x: [[0, 0], [0.5, 0.6], [1, 0.15]],
    y: [[0, 0], [0.5, 0.05], [1, 0.09]],
    o: [[0, 0.14], [0.5, 0.3], [1, 0.18]],
  },
};

const WANDER_STEP_MS = 100;

// CSS ease-in-out, cubic-bezier(.42, 0, .58, 1): the curve's x solved for t by bisection (the
// curve is monotonic), then its y.
function wanderEase(x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const bez = (t, p1, p2) => 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (bez(mid, 0.42, 0.58) < x) lo = mid;
    else hi = mid;
  }
  return bez((lo + hi) / 2, 0, 1);
}

function wanderValue(frames, p) {
  for (let i = 1; i < frames.length; i++) {
    const [b, vb] = frames[i];
    if (p <= b || i === frames.length - 1) {
      const [a, va] = frames[i - 1];
      return va + (vb - va) * wanderEase((p - a) / (b - a));
    }
  }
  return frames[0][1];
}

// Where a path stands `ms` after it began: { x, y, s, o } (absent where the path has none).
function wanderAt(path, ms) {
  const iteration = Math.floor(ms / path.period);
  let p = (ms - iteration * path.period) / path.period;
  if (iteration % 2 === 1) p = 1 - p;
  const at = {};
  for (const key of ['x', 'y', 's', 'o']) {
    if (path[key]) at[key] = wanderValue(path[key], p);
  }
  return at;
}

class BackgroundWander {
  constructor(layer = document.querySelector('.bg-art')) {
    this.layer = layer;
    this.timer = null;
    this.pathName = null;
    this.elapsed = 0;  // ms of the current path shown so far
    this.since = 0;    // when the running stretch began (performance.now())
    this.grid = null;  // the pixel grid of the layer at this window size (see placed())
    if (!this.layer) return;
    const update = () => this.update();
    document.addEventListener('visibilitychange', update);
    window.addEventListener('resize', () => { this.grid = null; });
    new MutationObserver(update).observe(document.body, { attributes: true, attributeFilter: ['class', 'data-station'] });
    this.update();
  }

  get running() { return this.timer !== null; }

  // Starts or stops the steps as the page now asks: running while the window shows the page.
  update() {
    const name = WANDER_PATHS[document.body.dataset.station] ? document.body.dataset.station : 'default';
    if (name !== this.pathName) {
      // Another station's look starts its own path from the beginning, as a new animation would.
      this.pathName = name;
      this.grid = null;
      this.elapsed = 0;
      this.since = performance.now();
      this.layer.style.removeProperty('--wander-o');
      this.layer.style.removeProperty('--wander-s');
    }
    const shown = !document.hidden && !document.body.classList.contains('starting');
    if (shown && !this.timer) {
      this.since = performance.now();
      this.timer = setInterval(() => this.step(), WANDER_STEP_MS);
      this.step();
    } else if (!shown && this.timer) {
      this.elapsed += performance.now() - this.since;
      clearInterval(this.timer);
      this.timer = null;
    }
  }

  // The size of one pixel in each property's units at this window size: the spans of the
  // position (the window's size less the picture's), the scale about the window's centre (half
  // its diagonal) and the opacity. A span under a pixel leaves its property as it is.
  gridOf() {
    if (this.grid) return this.grid;
    const picture = getComputedStyle(this.layer, '::before');
    const w = innerWidth;
    const h = innerHeight;
    const unit = (span) => (Math.abs(span) >= 1 ? 1 / Math.abs(span) : 0);
    this.grid = {
      x: unit(w - parseFloat(picture.width)),
      y: unit(h - parseFloat(picture.height)),
      s: unit(Math.hypot(w, h) / 2),
      o: 1 / 255,
    };
    return this.grid;
  }

  // Where the layer stands at `ms` of its path, on the pixel grid.
  placed(ms) {
    const at = wanderAt(WANDER_PATHS[this.pathName], ms);
    const grid = this.gridOf();
    for (const key of Object.keys(at)) {
      const unit = grid[key];
      if (!(unit > 0)) continue;
      const base = key === 's' ? 1 : 0;
      at[key] = base + Math.round((at[key] - base) / unit) * unit;
    }
    return at;
  }

  step() {
    const at = this.placed(this.elapsed + performance.now() - this.since);
    const style = this.layer.style;
    for (const key of ['x', 'y', 's', 'o']) {
      if (at[key] === undefined) continue;
      // A value that did not change is not set again: it would restyle the layer for nothing.
      const value = at[key].toFixed(6);
      if (style.getPropertyValue(`--wander-${key}`) !== value) style.setProperty(`--wander-${key}`, value);
    }
  }
}

Object.assign(globalThis, { WANDER_PATHS, wanderAt, BackgroundWander });
// The layer is in the markup before the scripts: the drift starts with the page.
if (document.querySelector('.bg-art')) globalThis.backgroundWander = new BackgroundWander();
})();
