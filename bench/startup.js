'use strict';
// Time from exec of the program to the main page's load event, over several cold runs.
// Run under a display and a session bus: dbus-run-session -- xvfb-run -a node bench/startup.js [runs]
const { launch, waitFor } = require('../e2e/lib/app');

(async () => {
  const runs = Number(process.argv[2] || 7);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const started = Date.now();
    const app = await launch({ name: `bench-${i}` });
    const loadAt = await waitFor(() => app.driver.exec(
      'const n = performance.getEntriesByType("navigation")[0]; return n && n.loadEventEnd > 0 ? performance.timeOrigin + n.loadEventEnd : 0'),
    { what: 'load event' });
    times.push(loadAt - started);
    await app.stop();
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`exec -> main page load event, ${runs} runs: median ${median.toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times[times.length - 1].toFixed(0)} ms`);
})().catch((e) => { console.error(e); process.exit(1); });
