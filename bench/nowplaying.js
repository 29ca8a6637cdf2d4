'use strict';
// Now playing on time, in the real program on the loopback rig: over song changes at known
// instants (a tone that switches at each song boundary, heard through a PulseAudio null sink),
// the time from the new song being heard to its title on screen and in MPRIS; the now-playing
// requests per listener-hour with the feed and with polling; the time from a song change at the
// server to the new record in the page with the feed.
//
// Two runs of the program, one after the other:
//   before - the page as it was: polling, the fixed 1.5 s lag, the 500 ms pending check
//            (the feed refused by the server, getLag and the pending timer replaced in the page);
//   now    - the page as it is: the feed, the measured lag, the pending timer.
// Run: dbus-run-session -- xvfb-run -a node bench/nowplaying.js [changes per run, default 10]
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { launch, makeHome, waitFor, sleep } = require('../e2e/lib/app');
const { startRig, writePrefs } = require('../e2e/lib/rig');
const { startPulse, listenStream } = require('../e2e/lib/audible');

const ID = 1;
const CHANGES = Number(process.argv[2] || 10);
const QUIET_S = 60;

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const worst = (xs) => xs.reduce((w, x) => (Math.abs(x) > Math.abs(w) ? x : w), 0);
const sec = (ms) => (ms / 1000).toFixed(2);

async function run(name, rig, pulse, { before }) {
  rig.azura.feed.enabled = !before;
  const home = makeHome(`bench-np-${name}`);
  writePrefs(home, { vm_station: String(ID) });
  const app = await launch({ name: `bench-np-${name}`, home, env: { ...rig.env, ...pulse.env } });
  const d = app.driver;
  const ear = pulse.listen();
  // The same tone straight from Icecast: when a change reached the live edge.
  const edge = listenStream(`${rig.icecast.base}${rig.tone.mount}`);
  const mpris = spawn('playerctl', ['-p', 'velmoran', 'metadata', '--follow', '--format', '{{title}}'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const mprisTitles = [];
  mpris.stdout.on('data', (b) => { for (const l of String(b).split('\n').filter(Boolean)) mprisTitles.push({ at: Date.now(), title: l }); });
  try {
    await waitFor(() => d.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
      { timeout: 90000, what: 'the boot to end' });
    if (before) {
      await d.exec(`if (appFeed) appFeed.stop();
        radioPlayer.getLag = function () { return (!this.isPlaying || !this.audio || this.audio.paused) ? 0 : 1.5; };
        appPoller.schedulePending = function () {};`);
    } else {
      await waitFor(() => d.exec('return appFeed && appFeed.live'), { timeout: 30000, what: 'the feed' });
    }
    await d.exec(`window.__titles = []; window.__records = [];
      new MutationObserver(() => window.__titles.push({ at: Date.now(), title: document.getElementById('current-title').textContent }))
        .observe(document.getElementById('current-title'), { childList: true, characterData: true, subtree: true });
      const apply = dataManager.applyFeedEntries.bind(dataManager);
      dataManager.applyFeedEntries = (entries) => { window.__records.push({ at: Date.now(), ids: entries.map((e) => e.now_playing && e.now_playing.song.id) }); return apply(entries); };
      hub.play(hub.tuned); updateUI();`);
    await ear.switchTo(440, { timeout: 30000 });

    const screen = [];
    const inMpris = [];
    const pushed = [];
    const atServer = [];   // live edge after the boundary
    const behindEdge = []; // heard after the live edge
    let freq = 440;
    for (let k = 0; k < CHANGES; k++) {
      freq = freq === 440 ? 880 : 440;
      // The song's end is known 12 s ahead, as AzuraCast reports it (duration), so the page's
      // extra poll at a song's end has its chance.
      const at = Math.ceil(Date.now() / 1000) + 12;
      const change = rig.changeSongAt(at, freq);
      const atEdge = edge.switchTo(freq, { since: at * 1000 - 1000, timeout: 30000 });
      const heard = await ear.switchTo(freq, { since: at * 1000 - 1000, timeout: 30000 });
      const edgeAt = await atEdge;
      const { now } = await change;
      const pub = rig.azura.feed.publications.find((p) => p.id === ID && p.at >= at * 1000 - 100);
      const publishedAt = pub ? pub.at : at * 1000;
      const shown = await waitFor(() => d.exec('return window.__titles.find((t) => t.title === arguments[0]) || null', now.title),
        { timeout: 20000, what: `title ${now.title}` });
      const m = await waitFor(() => mprisTitles.find((t) => t.title === now.title), { timeout: 20000, what: `MPRIS ${now.title}` });
      atServer.push(edgeAt - at * 1000);
      behindEdge.push(heard - edgeAt);
      screen.push(shown.at - heard);
      inMpris.push(m.at - heard);
      if (!before) {
        const rec = await d.exec('return window.__records.find((r) => r.ids.includes(arguments[0])) || null', now.id);
        if (rec) pushed.push(rec.at - publishedAt);
      }
      console.log(`  ${name} change ${k + 1}: at the live edge ${sec(edgeAt - at * 1000)} s and heard ${sec(heard - edgeAt)} s after it; title ${sec(shown.at - heard)} s, MPRIS ${sec(m.at - heard)} s from the sound`);
      await sleep(1500);
    }

    // A quiet stretch: the now-playing requests one listener makes.
    const since = Date.now();
    await sleep(QUIET_S * 1000);
    const requests = rig.azura.requests.filter((r) => r.at >= since && r.path.startsWith('/api/nowplaying')).length;
    const connects = rig.azura.feed.connects.filter((c) => c.at >= since).length;
    return { screen, inMpris, pushed, atServer, behindEdge, perHour: (requests * 3600) / QUIET_S, connectsPerHour: (connects * 3600) / QUIET_S };
  } finally {
    mpris.kill('SIGTERM');
    ear.stop();
    edge.stop();
    await app.stop();
    fs.rmSync(home.HOME, { recursive: true, force: true });
  }
}

(async () => {
  const rig = await startRig({ tone: ID });
  const pulse = await startPulse();
  try {
    const results = {};
    for (const [name, before] of [['before', true], ['now', false]]) results[name] = await run(name, rig, pulse, { before });
    console.log(`\nTitle switch minus audible switch, ${CHANGES} song changes each (negative: the title came first)`);
    for (const name of ['before', 'now']) {
      const r = results[name];
      console.log(`  ${name.padEnd(6)} (the rig: live edge ${sec(median(r.atServer))} s after the boundary, heard ${sec(median(r.behindEdge))} s after the live edge, medians)`);
      console.log(`  ${name.padEnd(6)} screen: median ${sec(median(r.screen))} s, worst ${sec(worst(r.screen))} s; MPRIS: median ${sec(median(r.inMpris))} s, worst ${sec(worst(r.inMpris))} s`);
    }
    const b = results.before;
    const n = results.now;
    console.log(`\nNow-playing requests per listener-hour (${QUIET_S} s without song changes, scaled): polling ${b.perHour.toFixed(0)}, feed ${n.perHour.toFixed(0)} (+ ${n.connectsPerHour.toFixed(0)} feed connections); ratio ${(n.perHour / b.perHour).toFixed(3)}`);
    if (n.pushed.length) console.log(`Song change at the server -> record in the page, feed: median ${sec(median(n.pushed))} s, worst ${sec(worst(n.pushed))} s over ${n.pushed.length}`);
  } finally {
    await pulse.stop();
    await rig.stop();
  }
})().catch((e) => { console.error(e); process.exit(1); });
