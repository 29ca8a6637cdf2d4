'use strict';
// Round trip of prefs_get through the real page interface of the running program: N calls (1000),
// timed inside the page once the boot has ended and the page is quiet, with the window shown and
// again hidden. Run under a display and a session bus:
//   dbus-run-session -- xvfb-run -a node bench/prefs_roundtrip.js [N]
// The floor beside it: build/velmoran_bench_bare --echo N, a handler that answers at once.
const { execFileSync, spawn } = require('node:child_process');
const path = require('node:path');
const { launch, waitFor, sleep, ROOT } = require('../e2e/lib/app');

const N = Number(process.argv[2] || 1000);
const ROUND = `const N = ${N};
  // The page's clock is coarse (about 1 ms), so the mean over the whole run is reported too.
  const times = [];
  const start = performance.now();
  for (let i = 0; i < N; i++) {
    const t0 = performance.now();
    await window.__VELMORAN__.core.invoke('prefs_get', { key: 'bench' });
    times.push(performance.now() - t0);
  }
  const mean = (performance.now() - start) / N;
  const viaBridge = [];
  for (let i = 0; i < N; i++) {
    const t0 = performance.now();
    await window.Capacitor.Plugins.Preferences.get({ key: 'bench' });
    viaBridge.push(performance.now() - t0);
  }
  const q = (a, p) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
  return { mean, median: q(times, 0.5), p99: q(times, 0.99), bridgeMedian: q(viaBridge, 0.5), bridgeP99: q(viaBridge, 0.99) };`;

function report(what, r) {
  console.log(`${what}: prefs_get round trip, ${N} calls: mean ${r.mean.toFixed(3)} ms, median ${r.median.toFixed(3)} ms, p99 ${r.p99.toFixed(3)} ms`);
  console.log(`${what}: Preferences.get through the bridge, ${N} calls: median ${r.bridgeMedian.toFixed(3)} ms, p99 ${r.bridgeP99.toFixed(3)} ms`);
}

(async () => {
  // The floor: a bare WebKitGTK view whose handler answers at once (build/velmoran_bench_bare).
  const bare = JSON.parse(execFileSync(path.join(ROOT, 'build', 'velmoran_bench_bare'), ['--echo', String(N)], { encoding: 'utf8' }));
  console.log(`bare reply handler: round trip, ${N} calls: mean ${bare.mean.toFixed(3)} ms, median ${bare.median.toFixed(3)} ms, p99 ${bare.p99.toFixed(3)} ms`);
  // A tray for the program's icon: without one, closing its window would end it.
  const tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'], { stdio: 'ignore' });
  const app = await launch({ name: 'bench-prefs' });
  try {
    await waitFor(() => app.driver.exec(`return !!hub && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
      { timeout: 60000, what: 'the boot to end' });
    await app.driver.cmd('POST', app.driver.s('/timeouts'), { script: 600000 });  // a slow round is a figure too
    await app.driver.evalAsync(`await window.__VELMORAN__.core.invoke('prefs_set', { key: 'bench', value: 'x'.repeat(64) });`);
    await sleep(2000);
    report('window shown', await app.driver.evalAsync(ROUND));
    execFileSync('gdbus', ['call', '--session', '--dest', 'com.velmoran.radio', '--object-path', '/com/velmoran/radio',
      '--method', 'org.gtk.Actions.Activate', 'close-window', '[]', '{}'], { env: app.env, stdio: 'ignore' });
    await sleep(1000);
    report('window hidden', await app.driver.evalAsync(ROUND));
  } catch (e) {
    console.error(app.log().split('\n').filter((l) => !/portal|dbus-daemon/.test(l)).slice(-30).join('\n'));
    throw e;
  } finally {
    await app.stop();
    tray.kill();
  }
})().catch((e) => { console.error(e); process.exit(1); });
