'use strict';
// How fast the player heals a broken stream, in the real program against the loopback rig: a real
// Icecast stream behind the TLS front, whose fault switches break the connection again and again.
// Per fault it prints when the stream was reachable again, how long the sound was gone (the element's
// clock standing still) and when it moved again; then the median and worst of "reachable again ->
// clock moving" and the longest time the system controls heard "playing" while the clock stood still.
//
//   dbus-run-session -- xvfb-run -a node bench/recovery.js [faults] [mode]
//   mode: cut (every connection closed, the server reachable at once; default),
//         refuse:MS (closed, then new connections refused for MS), stall:MS (bytes held back for MS)
// Needs root for the rig's test CA, like the e2e suite.
const { launch, makeHome, waitFor, sleep } = require('../e2e/lib/app');
const { startRig, writePrefs } = require('../e2e/lib/rig');

const ID = 3;

// In the page: every 50 ms, note whether the clock moved; keep the stretches it stood still and
// the longest "playing" reported to the system while it stood still.
const SAMPLER = `
  const r = window.__bench = { gaps: [], lastT: -1, lastSrc: '', lastMoveAt: Date.now(), silentPlaying: 0, lastTick: Date.now(), late: 0 };
  setInterval(() => {
    const a = radioPlayer.audio;
    const now = Date.now();
    r.late = Math.max(r.late, now - r.lastTick - 50);
    r.lastTick = now;
    const moved = a.src === r.lastSrc ? a.currentTime > r.lastT : a.currentTime > 0;
    if (moved) {
      if (now - r.lastMoveAt > 1000) r.gaps.push({ from: r.lastMoveAt, to: now });
      r.lastMoveAt = now;
    }
    r.lastT = a.currentTime;
    r.lastSrc = a.src;
    if (mediaControls && mediaControls.lastState === 'playing') r.silentPlaying = Math.max(r.silentPlaying, now - r.lastMoveAt);
  }, 50);`;

function parseMode(text) {
  const [kind, ms] = String(text || 'cut').split(':');
  if (!['cut', 'refuse', 'stall'].includes(kind)) throw new Error(`unknown mode ${text}`);
  return { kind, ms: Number(ms || (kind === 'cut' ? 0 : 3000)) };
}

const quantile = (list, q) => { const s = [...list].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const sec = (ms) => (ms / 1000).toFixed(2);

(async () => {
  const faults = Number(process.argv[2] || 20);
  const mode = parseMode(process.argv[3]);
  const rig = await startRig();
  const home = makeHome('bench-recovery');
  writePrefs(home, { vm_station: String(ID) });
  const app = await launch({ name: 'bench-recovery', home, env: rig.env });
  const d = app.driver;
  const bench = () => d.exec('const r = window.__bench; return { gaps: r.gaps, lastMoveAt: r.lastMoveAt, silentPlaying: r.silentPlaying, late: r.late }');
  try {
    await waitFor(() => d.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'
      && hub.tuned && hub.tuned.id === ${ID}`), { timeout: 45000, what: 'boot' });
    await d.exec(SAMPLER);
    await d.exec('togglePlay()');
    const results = [];
    for (let i = 0; i < faults; i++) {
      // Steady playback first: the clock has moved for 3 s without a gap.
      await waitFor(async () => { const b = await bench(); return Date.now() - b.lastMoveAt < 300 && !b.gaps.some((g) => g.to > Date.now() - 3000); },
        { timeout: 60000, interval: 200, what: 'steady playback' });
      const at = Date.now();
      let reachableAt = at;
      if (mode.kind === 'stall') {
        rig.tls.stall();
        await sleep(mode.ms);
        rig.tls.flow();
        reachableAt = Date.now();
      } else {
        if (mode.kind === 'refuse') rig.tls.refuse(mode.ms);
        rig.tls.cut();
        reachableAt = at + mode.ms;
      }
      // Back: a gap that began after the fault has ended and the clock moved for 2 s since.
      const gap = await waitFor(async () => {
        const b = await bench();
        const g = b.gaps.find((x) => x.from >= at - 1000);
        return g && Date.now() - g.to > 2000 && Date.now() - b.lastMoveAt < 500 && g;
      }, { timeout: 90000, interval: 200, what: `recovery from fault ${i + 1}` }).catch(() => null);
      if (!gap) { console.log(`fault ${i + 1}: no recovery within 90 s`); results.push({ back: Infinity, silence: Infinity }); continue; }
      const r = { back: Math.max(0, gap.to - reachableAt), silence: gap.to - gap.from, soundLeftAfter: gap.from - at };
      results.push(r);
      console.log(`fault ${i + 1}: sound went ${sec(r.soundLeftAfter)} s after the fault (buffer), silent ${sec(r.silence)} s, `
        + `clock moving ${sec(r.back)} s after the stream was reachable again`);
    }
    const back = results.map((r) => r.back);
    const silence = results.map((r) => r.silence);
    const b = await bench();
    console.log(`\n${faults} faults, mode ${mode.kind}${mode.ms ? ` ${mode.ms} ms` : ''}:`);
    console.log(`  reachable again -> clock moving: median ${sec(quantile(back, 0.5))} s, worst ${sec(Math.max(...back))} s (targets 2 s / 5 s)`);
    console.log(`  silence per fault: median ${sec(quantile(silence, 0.5))} s, worst ${sec(Math.max(...silence))} s`);
    console.log(`  longest "playing" while the clock stood still: ${sec(b.silentPlaying)} s (target 5 s)`);
    console.log(`  (the page's 50 ms timer ran up to ${sec(b.late)} s late)`);
  } finally {
    await app.stop();
    await rig.stop();
  }
})().catch((e) => { console.error(e); process.exit(1); });
