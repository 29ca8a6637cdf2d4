'use strict';
// Honest about silence, in the real program: the level bars and the live badge move only while the
// stream is heard, the notice of trying stays up while it lasts and goes at the first sound, and a
// station that cannot play says so at once and is left alone until the station list changes.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor, freePort, ARTIFACTS } = require('./lib/app');
const { startRig, writePrefs } = require('./lib/rig');

const SCREEN = `const body = document.body.classList;
  const pill = document.getElementById('status-pill');
  return { heard: !!(radioPlayer && radioPlayer.isHeard), wish: !!(radioPlayer && radioPlayer.isPlaying),
    playing: body.contains('playing'), silent: body.contains('silent'),
    live: getComputedStyle(document.querySelector('.tuner-live')).display !== 'none',
    label: document.getElementById('play-pause-btn').getAttribute('aria-label'),
    pill: pill.classList.contains('hidden') ? null : pill.textContent, pills: window.__pills ? window.__pills.slice() : [],
    attempts: debugLines.filter((l) => l.text.startsWith('[RadioPlayer] Playing:')).length };`;

// How many different looks the four level bars take over 0.7 s of animation frames.
const BAR_LOOKS = `const done = arguments[arguments.length - 1];
  const bars = [...document.querySelectorAll('#equalizer-container span')];
  const looks = new Set();
  const t0 = performance.now();
  const frame = () => {
    looks.add(bars.map((b) => { const s = getComputedStyle(b); return s.transform + '/' + s.height; }).join('|'));
    if (performance.now() - t0 < 700) requestAnimationFrame(frame); else done(looks.size);
  };
  requestAnimationFrame(frame);`;

const RECORD_PILLS = `window.__pills = [];
  const pill = document.getElementById('status-pill');
  new MutationObserver(() => { if (!pill.classList.contains('hidden')) window.__pills.push(pill.textContent); })
    .observe(pill, { childList: true, characterData: true, subtree: true, attributes: true });`;

async function booted(d, what) {
  await waitFor(() => d.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
    { timeout: 60000, what });
}

describe('a stream that stalls', () => {
  const ID = 3;
  let rig;
  let app;
  let home;
  let d;
  const screen = () => d.exec(SCREEN);

  before(async () => {
    rig = await startRig();
    home = makeHome('silence');
    writePrefs(home, { vm_station: String(ID) });
    app = await launch({ name: 'silence', home, env: rig.env });
    d = app.driver;
    await booted(d, 'the boot');
    await d.exec(RECORD_PILLS);
  });
  after(async () => {
    if (app) await app.stop();
    if (home) removeHome(home.HOME);
    if (rig) { rig.tls.flow(); await rig.stop(); }
  });

  test('the first sound takes the pill away at once; bars and badge move while heard', async () => {
    await d.click(await d.find('#play-pause-btn'));
    const first = await waitFor(async () => { const s = await screen(); return s.heard && s; }, { timeout: 30000, what: 'the first sound' });
    assert.equal(first.pill, null, `the pill at the first sound: ${first.pill}`);
    assert.ok(first.pills.includes('Connecting...'), `pill texts: ${first.pills}`);
    assert.deepEqual([first.playing, first.silent, first.live, first.label], [true, false, true, 'Pause']);
    assert.ok(await d.execAsync(BAR_LOOKS) > 1, 'the level bars move');
  });

  test('bytes held back: the bars lie still, the badge goes, the pill says it is trying, the button keeps the wish', async () => {
    await waitFor(async () => (await screen()).heard, { timeout: 30000, what: 'sound before the stall' });
    rig.tls.stall();
    try {
      const s = await waitFor(async () => { const v = await screen(); return v.silent && v; }, { timeout: 20000, what: 'the screen to fall silent' });
      assert.deepEqual([s.heard, s.wish, s.playing, s.live, s.label], [false, true, true, false, 'Pause']);
      assert.equal(await d.execAsync(BAR_LOOKS), 1, 'the level bars keep still');
      const trying = await waitFor(async () => { const v = await screen(); return v.pill === 'Verbinde erneut...' && v; },
        { timeout: 20000, what: 'the reconnecting notice' });
      assert.equal(trying.label, 'Pause');
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await d.screenshot(path.join(ARTIFACTS, 'silence-reconnecting.png'));
    } finally {
      rig.tls.flow();
    }
    const back = await waitFor(async () => { const v = await screen(); return v.heard && v; }, { timeout: 30000, what: 'the sound back' });
    assert.deepEqual([back.silent, back.live, back.pill], [false, true, null]);
    assert.ok(await d.execAsync(BAR_LOOKS) > 1, 'the level bars move again');
  });

  test('an address its server refuses (a mount that is not there) says so at once and is not tried again', async () => {
    const other = rig.azura.stationObjects.find((s) => s.id !== ID);
    const url = new URL(other.listen_url);
    url.pathname = '/listen/gone/radio.mp3';
    other.listen_url = url.href;
    await d.exec('return refreshStationList()');
    await waitFor(() => d.exec(`const s = dataManager.getStationById(${other.id}); return s && s.url.includes('/listen/gone/')`),
      { what: 'the changed address in the list' });
    const before = (await screen()).attempts;
    await d.exec(`window.__pills.length = 0; selectStation(${other.id}); togglePlay();`);
    const s = await waitFor(async () => { const v = await screen(); return v.pills.includes('Sender nicht verfügbar') && v; },
      { timeout: 20000, what: 'the station to say it cannot play' });
    assert.equal(s.attempts, before + 1, 'one attempt');
    assert.deepEqual([s.wish, s.label], [false, 'Play']);
    assert.ok(rig.tls.requests.some((r) => r.path && r.path.startsWith('/listen/gone/') && /^HTTP\/1\.[01] 404/.test(r.answer || '')),
      'the server answered 404');
    assert.equal(await d.exec('return radioPlayer._retryTimer'), null, 'no retry planned');
  });
});

// The radio server cannot be reached at the start: the page offers its built-in stations, whose
// addresses cannot play. A gate in front of the radio API refuses every connection until opened.
describe('the built-in fallback stations', () => {
  const ID = 4;  // in the built-in list and in the rig's
  let rig;
  let app;
  let home;
  let d;
  let gate;
  let open = false;
  let refused = 0;
  const screen = () => d.exec(SCREEN);

  before(async () => {
    rig = await startRig();
    const port = await freePort();
    gate = net.createServer((client) => {
      if (!open) { refused += 1; client.destroy(); return; }
      const upstream = net.connect(Number(new URL(rig.azura.origin).port), '127.0.0.1');
      client.pipe(upstream).pipe(client);
      const close = () => { client.destroy(); upstream.destroy(); };
      client.on('error', close);
      upstream.on('error', close);
    });
    await new Promise((resolve) => gate.listen(port, '127.0.0.1', resolve));
    const api = new URL(rig.azura.apiBase);
    api.port = String(port);
    home = makeHome('fallback');
    writePrefs(home, { vm_station: String(ID) });
    app = await launch({ name: 'fallback', home, env: { ...rig.env, VELMORAN_RADIO_API_URL: api.href.replace(/\/$/, '') } });
    d = app.driver;
    await booted(d, 'the boot on the built-in stations');
    assert.equal(await d.exec('return dataManager.demo && hub.tuned.id'), ID);
    await d.exec(RECORD_PILLS);
  });
  after(async () => {
    // The page's log, for a look after a failure.
    if (d) {
      const text = await d.exec(`return debugLines.map((l) => (l.at ? l.at.toISOString() + ' ' : '') + l.text).join('\\n')`).catch((e) => String(e));
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      fs.writeFileSync(path.join(ARTIFACTS, 'silence-fallback-console.txt'), text);
    }
    if (app) await app.stop();
    if (home) removeHome(home.HOME);
    if (gate) gate.close();
    if (rig) await rig.stop();
  });

  test('play says at once that the station is not available and makes no more attempts; the real list plays it', async () => {
    await d.click(await d.find('#play-pause-btn'));
    const s = await waitFor(async () => { const v = await screen(); return v.pills.includes('Sender nicht verfügbar') && v; },
      { timeout: 20000, what: 'the station to say it cannot play' });
    assert.equal(s.attempts, 1, 'told after the first attempt');
    assert.deepEqual([s.wish, s.playing, s.silent, s.label], [false, false, false, 'Play']);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await d.screenshot(path.join(ARTIFACTS, 'silence-unplayable.png'));

    // While the page asks the radio server for its list twice more, the stream is not tried again.
    const asked = refused;
    await waitFor(() => refused >= asked + 2, { timeout: 30000, what: 'two more questions for the station list' });
    const quiet = await screen();
    assert.equal(quiet.attempts, 1, 'no more attempts');
    assert.deepEqual(await d.exec('return [radioPlayer.unplayable && radioPlayer.unplayable.id, radioPlayer._retryTimer, radioPlayer.isPlaying]'),
      [ID, null, false]);

    // The radio server is back: its list names the station's real address, which plays.
    open = true;
    const heard = await waitFor(async () => { const v = await screen(); return v.heard && v; }, { timeout: 60000, what: 'the real station to be heard' });
    assert.equal(heard.attempts, 2);
    assert.equal(await d.exec('return !dataManager.demo && hub.playing && hub.playing.id'), ID);
    assert.match(await d.exec('return radioPlayer.audio.src'), new RegExp(`^https://127\\.0\\.0\\.1:${rig.tls.port}/`));
  });
});
