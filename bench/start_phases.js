'use strict';
// Where the time from exec to the page's "Ready" goes, and to the first sound when the media key
// "play" is pressed at start, against the loopback rig: the page's own navigation and resource
// timings plus the moments the controller's objects appear, sampled every 20 ms through WebDriver
// (attach mode slows the start a little; compare runs of the same build). Medians over the runs.
// A run is a listener's usual start: its home has seen one untimed start before, so the per-user
// font cache and the web view's storage are in place. --cold gives each run a fresh home instead.
// Runs as root (the rig trusts its test CA): dbus-run-session -- xvfb-run -a node bench/start_phases.js [runs] [--cold]
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const { launch, makeHome, sleep } = require('../e2e/lib/app');
const { startRig, writePrefs } = require('../e2e/lib/rig');

const PROBE = `const s = document.getElementById('splash-screen');
  return { t: performance.timeOrigin + performance.now(), ready: document.readyState,
    started: !!window.appStarted, managers: typeof dataManager !== 'undefined' && !!dataManager,
    imagedb: typeof imageCache !== 'undefined' && !!imageCache && !!imageCache.db,
    stations: !!(typeof dataManager !== 'undefined' && dataManager && dataManager.stations && dataManager.stations.length),
    hub: typeof hub !== 'undefined' && !!hub, splash: !!s && s.classList.contains('fade-out'),
    playing: typeof radioPlayer !== 'undefined' && !!radioPlayer && !!radioPlayer.audio && !radioPlayer.audio.paused
      && radioPlayer.audio.currentTime > 0 };`;

const FLAGS = ['started', 'managers', 'imagedb', 'stations', 'splash', 'hub', 'playing'];

(async () => {
  const runs = Number(process.argv.slice(2).find((a) => !a.startsWith('--')) || 5);
  const cold = process.argv.includes('--cold');
  const rig = await startRig();
  const rows = [];
  try {
    for (let i = 0; i < runs; i++) {
      const home = makeHome(`phases-${i}`);
      writePrefs(home, { vm_station: String(rig.azura.stationObjects[0].id) });
      if (!cold) {
        const warm = await launch({ name: `phases-${i}-warm`, home, env: rig.env });
        await warm.stop();
        await sleep(500);
      }
      const exec = Date.now();
      const app = await launch({ name: `phases-${i}`, home, env: rig.env, waitLoaded: false });
      const first = {};
      let pressing = true;
      // One press, as soon as the player is on the bus: a second press while the stream connects
      // would start it afresh.
      const press = (async () => {
        while (pressing) {
          const sent = await new Promise((r) => execFile('playerctl', ['-p', 'velmoran', 'play'], { env: app.env }, (e) => r(!e)));
          if (sent) return;
          await sleep(50);
        }
      })();
      const end = Date.now() + 40000;
      while (Date.now() < end && !first.playing) {
        let p;
        try { p = await app.driver.exec(PROBE); } catch { await sleep(20); continue; }
        if (!first.page) first.page = p.t;
        for (const f of FLAGS) if (p[f] && !first[f]) first[f] = p.t;
        await sleep(20);
      }
      pressing = false;
      await press;
      const timing = await app.driver.exec(`const n = performance.getEntriesByType('navigation')[0];
        const res = performance.getEntriesByType('resource');
        const end = (re) => Math.max(0, ...res.filter((r) => re.test(r.name.split('?')[0])).map((r) => r.responseEnd));
        return { origin: performance.timeOrigin, dcl: n ? n.domContentLoadedEventEnd : 0, html: n ? n.responseEnd : 0,
          scripts: end(/\\.js$/), css: end(/\\.css$/), fonts: end(/\\.ttf$/), images: end(/\\.(webp|svg|png|jpg)$/),
          marks: Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime])) };`);
      await app.stop();
      await sleep(500);  // the web processes end after the program
      fs.rmSync(home.HOME, { recursive: true, force: true, maxRetries: 5 });
      const rel = (t) => (t ? t - exec : NaN);
      const row = {
        'exec -> page clock starts': timing.origin - exec,
        'index.html received': rel(timing.origin + timing.html),
        'last script received': rel(timing.origin + timing.scripts),
        'DOMContentLoaded done': rel(timing.origin + timing.dcl),
        'fonts received': timing.fonts ? rel(timing.origin + timing.fonts) : NaN,
        'controller started': rel(first.started),
        'settings loaded': rel(first.managers),
        'picture store open': rel(first.imagedb),
        'stations loaded': rel(first.stations),
        'boot: stations loaded': timing.marks['boot:stations'] ? rel(timing.origin + timing.marks['boot:stations']) : NaN,
        'boot: picture store open': timing.marks['boot:store'] ? rel(timing.origin + timing.marks['boot:store']) : NaN,
        'boot: cover ready': timing.marks['boot:cover'] ? rel(timing.origin + timing.marks['boot:cover']) : NaN,
        'splash fades (Ready)': rel(first.splash),
        'channel hub made': rel(first.hub),
        'stream playing (media key)': rel(first.playing),
      };
      rows.push(row);
      console.log(`# run ${i + 1}: ${Object.entries(row).map(([k, v]) => `${k} ${Number.isFinite(v) ? v.toFixed(0) : '-'}`).join(', ')}`);
    }
  } finally {
    await rig.stop();
  }
  const median = (a) => { const s = a.filter(Number.isFinite).sort((x, y) => x - y); return s.length ? s[Math.floor(s.length / 2)] : NaN; };
  console.log(`\nms from exec, median of ${runs} runs:`);
  for (const k of Object.keys(rows[0])) console.log(`  ${k.padEnd(28)} ${median(rows.map((r) => r[k])).toFixed(0)}`);
})().catch((e) => { console.error(e); process.exit(1); });
