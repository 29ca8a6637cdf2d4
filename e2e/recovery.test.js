'use strict';
// Playback that heals itself, in the real program against a real Icecast stream behind the rig's TLS
// front, whose fault switches play the network: every connection cut, bytes held back with the
// sockets open, connections refused for a while. At each step the play button shows what the listener
// asked for, the status pill and the system's media controls (playerctl) what is really heard.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor, sleep, ARTIFACTS } = require('./lib/app');
const { startRig, writePrefs } = require('./lib/rig');

const ID = 3;

function playerctl(...args) {
  return new Promise((resolve, reject) => {
    execFile('playerctl', args, { timeout: 10000 }, (err, stdout, stderr) => {
      if (err && !/No players found/.test(stderr)) reject(new Error(`playerctl ${args.join(' ')}: ${stderr || err.message}`));
      else resolve(err ? '' : stdout.trim());
    });
  });
}

const STATE = `const a = radioPlayer.audio;
  const pill = document.getElementById('status-pill');
  return { time: a.currentTime, paused: a.paused, src: a.src, wish: radioPlayer.isPlaying,
    reconnecting: radioPlayer.reconnecting, label: document.getElementById('play-pause-btn').getAttribute('aria-label'),
    pill: pill.classList.contains('hidden') ? null : pill.textContent, pills: window.__pills.slice() };`;

describe('recovery from a broken stream', () => {
  let rig;
  let app;
  let d;
  let home;
  let player;
  const mount = () => rig.mountOf(ID);
  const state = () => d.exec(STATE);
  const status = () => playerctl('-p', player, 'status');

  // The element's clock moves on by a second of media time, and the system hears "Playing".
  async function heard(what) {
    const first = await waitFor(async () => { const s = await state(); return !s.paused && s; },
      { timeout: 30000, what: `${what}: the element to play` });
    const s = await waitFor(async () => { const v = await state(); return !v.paused && v.time >= first.time + 1 && v; },
      { timeout: 30000, what: `${what}: the clock to move` });
    await waitFor(async () => (await status()) === 'Playing', { what: `${what}: MPRIS status Playing` });
    assert.equal(s.label, 'Pause');
    return s;
  }

  // While the sound is gone: the button keeps the wish, pill and system tell the truth.
  async function reconnecting(what) {
    const s = await waitFor(async () => { const v = await state(); return v.reconnecting && v.pill === 'Verbinde erneut...' && v; },
      { timeout: 20000, what: `${what}: the reconnecting notice` });
    assert.equal(s.wish, true);
    assert.equal(s.label, 'Pause', 'the play button shows what the listener asked for');
    await waitFor(async () => (await status()) === 'Paused', { what: `${what}: MPRIS status Paused` });
    return s;
  }

  before(async () => {
    rig = await startRig({ cors: true });
    home = makeHome('recovery');
    writePrefs(home, { vm_station: String(ID) });
    app = await launch({ name: 'recovery', home, env: rig.env });
    d = app.driver;
    await waitFor(() => d.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'
      && hub.tuned && hub.tuned.id === ${ID}`), { timeout: 45000, what: 'the boot to end on the stored station' });
    // Every text the status pill shows, in order.
    await d.exec(`window.__pills = [];
      const pill = document.getElementById('status-pill');
      new MutationObserver(() => { if (window.__pills.at(-1) !== pill.textContent) window.__pills.push(pill.textContent); })
        .observe(pill, { childList: true, characterData: true, subtree: true });`);
    player = (await waitFor(async () => (await playerctl('-l')).split('\n').find((p) => /velmoran/i.test(p)),
      { what: 'our player on the bus' }));
    await d.click(await d.find('#play-pause-btn'));
    await heard('first start');
  });
  after(async () => {
    // The page's own log (the debug console, newest line first) for a look after a failure.
    if (d) {
      const text = await d.exec(`return debugLines.map((l) => (l.at ? l.at.toISOString() + ' ' : '') + l.text).join('\\n')`)
        .catch((e) => String(e));
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      fs.writeFileSync(path.join(ARTIFACTS, 'recovery-console.txt'), text);
    }
    if (rig) fs.writeFileSync(path.join(ARTIFACTS, 'recovery-requests.json'), JSON.stringify(rig.tls.requests, null, 1));
    if (app) await app.stop();
    if (home) removeHome(home.HOME);
    if (rig) {
      rig.tls.flow();
      rig.tls.refuse(0);
      await rig.stop();
    }
  });

  test('every connection cut: the sound comes back by itself on a fresh connection', async () => {
    const before1 = await state();
    await d.exec('window.__pills.length = 0');
    rig.tls.cut();
    const back = await waitFor(async () => { const v = await state(); return v.src && v.src !== before1.src && v; },
      { timeout: 20000, what: 'a new connection' });
    assert.notEqual(new URL(back.src).searchParams.get('nov'), new URL(before1.src).searchParams.get('nov'));
    const s = await heard('after the cut');
    assert.ok(s.pills.includes('Verbinde erneut...'), `pill texts: ${s.pills}`);
    assert.equal(rig.tls.openStreams(mount()).length, 1, 'one open stream connection');
    await waitFor(async () => (await state()).pill === null, { timeout: 10000, what: 'the pill to go' });
  });

  test('bytes stop with the socket open: honest state while silent, media-key Play connects afresh, sound back when bytes flow', async () => {
    await heard('before the stall');
    rig.tls.stall();
    await reconnecting('stall');
    // Play from the system while the page wants to play: a fresh connection now, not ignored.
    const requests = rig.tls.requests.length;
    await d.exec('window.__pills.length = 0');
    await playerctl('-p', player, 'play');
    try {
      await waitFor(async () => (await state()).pills.includes('Connecting...'), { timeout: 5000, what: 'a new start from the media key' });
      await waitFor(() => rig.tls.requests.length > requests, { timeout: 10000, what: 'a new request at the server' });
      await sleep(2000);
      assert.equal((await state()).label, 'Pause');
    } finally {
      rig.tls.flow();
    }
    await heard('after the stall');
  });

  test('connections refused for 6 s after a cut: reconnecting throughout, then back within the back-off', async (t) => {
    await heard('before the refusal');
    rig.tls.refuse(6000);
    rig.tls.cut();
    t.after(() => rig.tls.refuse(0));
    const t0 = Date.now();
    await reconnecting('refused');
    await d.screenshot(path.join(ARTIFACTS, 'recovery-reconnecting.png'));
    while (Date.now() - t0 < 5000) {
      const v = await state();
      assert.equal(v.label, 'Pause');
      assert.equal(v.reconnecting, true);
      await sleep(500);
    }
    await heard('after the refusal');
    // Back-off 0.5, 1, 2, 4 s (each +-20 %): the 4th try comes at most 9 s after the cut.
    assert.ok(Date.now() - t0 < 20000, `back after ${Date.now() - t0} ms`);
  });

  test('stop during the back-off ends every retry at once; play connects again', async (t) => {
    await heard('before the stop');
    rig.tls.refuse(60000);
    rig.tls.cut();
    t.after(() => rig.tls.refuse(0));
    await reconnecting('refused for a minute');
    await d.click(await d.find('#play-pause-btn'));
    const stopped = await waitFor(async () => { const v = await state(); return !v.wish && v; }, { what: 'the stop' });
    assert.equal(stopped.label, 'Play');
    assert.equal(stopped.reconnecting, false);
    assert.equal(stopped.pill, null, 'the notice goes with the stop');
    await waitFor(async () => (await status()) === 'Paused', { what: 'MPRIS Paused after the stop' });
    const tries = (await d.exec('return radioPlayer._startSeq'));
    rig.tls.refuse(0);
    await sleep(10000);
    assert.equal(await d.exec('return radioPlayer._startSeq'), tries, 'no try after the stop');
    assert.equal(rig.tls.openStreams(mount()).length, 0);
    await d.click(await d.find('#play-pause-btn'));
    await heard('play after the stop');
  });

  test('the equalizer keeps processing across a reconnect', async () => {
    await d.click(await d.find('#eq-btn'));
    await waitFor(() => d.exec(`const o = document.getElementById('eq-overlay'); return !o.classList.contains('hidden')`), { what: 'eq sheet' });
    await sleep(800);
    await d.click(await d.find('#eq-presets button[data-p="Rock"]'));
    await d.click(await d.find('#eq-close-btn'));
    await heard('routed');
    const routed = await d.exec('return equalizer.routedEl === radioPlayer.audio && radioPlayer.audio.crossOrigin');
    assert.equal(routed, 'anonymous');
    rig.tls.cut();
    await reconnecting('routed cut');
    await heard('routed, after the cut');
    assert.equal(await d.exec('return equalizer.routedEl === radioPlayer.audio && !!equalizer.filters'), true);
    // Sound comes out of the filter chain.
    const level = await d.evalAsync(`
      const ctx = equalizer.ctx, post = ctx.createAnalyser();
      post.fftSize = 2048;
      equalizer.filters[equalizer.filters.length - 1].connect(post);
      await new Promise((r) => setTimeout(r, 1000));
      const buf = new Float32Array(post.fftSize); post.getFloatTimeDomainData(buf);
      equalizer.filters[equalizer.filters.length - 1].disconnect(post);
      return Math.max(...buf.map(Math.abs));`);
    assert.ok(level > 0.01, `peak after the filters ${level}`);
  });
});
