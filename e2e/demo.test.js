'use strict';
// The README's first command in demo mode: tools/demo.js (what tools/run.sh starts after building)
// with no real radio server configured brings up the demo broadcaster and the player pointed at it.
// The stream plays, the songs change on the screen in step with the schedule, a like reaches the
// music server and sticks, a second start only brings the window back, and Ctrl+Q in the player ends
// every demo server.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, makeHome, waitFor, sleep, ROOT, ARTIFACTS } = require('./lib/app');

const DEMO = path.join(ROOT, 'tools', 'demo.js');
// The stations' music is made once and kept between runs, as for a user.
const CACHE = path.join(ARTIFACTS, 'demo-cache');

let wm;
before(async () => {
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await sleep(500);
});
after(() => { if (wm) wm.kill(); });

// Every process below `pid`, with its command name, leaving out zombies (ended, not yet reaped).
function descendants(pid) {
  const out = [];
  let children = [];
  try { children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number); } catch { /* gone */ }
  for (const c of children) {
    const stat = readStat(c);
    if (stat && stat.state !== 'Z') out.push({ pid: c, name: stat.name });
    out.push(...descendants(c));
  }
  return out;
}

function readStat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return { name: s.slice(s.indexOf('(') + 1, s.lastIndexOf(')')), state: s.slice(s.lastIndexOf(')') + 2)[0] };
  } catch { return null; }
}

const alive = (pid) => { const s = readStat(pid); return !!s && s.state !== 'Z'; };

function mainWindow(pid) {
  try {
    return execFileSync('xdotool', ['search', '--pid', String(pid), '--name', '^VELMORAN Radio$'], { encoding: 'utf8' })
      .split('\n').filter(Boolean)
      .find((id) => /_NET_WM_WINDOW_TYPE_NORMAL/.test(execFileSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8' })));
  } catch { return null; }
}

const text = (app, id) => app.driver.exec(`return document.getElementById('${id}').textContent`);

test('demo mode: the stream plays, songs change on screen, a like sticks, Ctrl+Q ends every server', { timeout: 600000 }, async () => {
  const home = makeHome('demo');
  const app = await launch({
    name: 'demo', home, command: [process.execPath, DEMO], env: { VELMORAN_DEMO_CACHE: CACHE }, startTimeout: 300000,
  });
  let servers = [];
  try {
    await waitFor(() => /\[demo\] broadcaster on http:\/\/127\.0\.0\.1:\d+\/api/.test(app.log()), { what: 'demo broadcaster' });
    assert.match(app.log(), /\[shell\] trusting the certificate \S+ for 127\.0\.0\.1 only/);
    const player = await waitFor(() => descendants(app.proc.pid).find((p) => p.name === 'velmoran-radio'), { what: 'player process' });
    servers = descendants(app.proc.pid).filter((p) => p.pid !== player.pid);
    const names = servers.map((p) => p.name);
    assert.ok(names.some((n) => /^icecast/.test(n)) && names.includes('ffmpeg'), `demo servers: ${names}`);

    // Boot on the demo's stations, then play.
    await waitFor(() => app.driver.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
      { timeout: 60000, what: 'boot' });
    await app.driver.click(await app.driver.find('#play-pause-btn'));
    const t0 = await waitFor(() => app.driver.exec('return radioPlayer.audio && !radioPlayer.audio.paused && radioPlayer.audio.currentTime'),
      { timeout: 30000, what: 'stream playing' });
    await waitFor(() => app.driver.exec(`return radioPlayer.audio.currentTime > ${t0 + 2}`), { timeout: 30000, what: 'audio clock moving' });
    const first = await text(app, 'current-title');
    assert.ok(first && first !== 'VELMORAN', `a demo song on screen: "${first}"`);

    // The cover and the band text from the music server.
    await waitFor(() => app.driver.exec(`const img = document.querySelector('.art-layer.active');
      return img.complete && img.naturalWidth > 0 && !/icon\\.webp/.test(img.src);`), { what: 'cover shown' });
    await app.driver.screenshot(path.join(ARTIFACTS, 'demo-playing.png'));
    await app.driver.click(await app.driver.find('#band-info-btn'));
    await waitFor(() => app.driver.exec(`return !document.getElementById('band-overlay').classList.contains('hidden')
      && document.querySelectorAll('#band-sheet-body a[href^="https://"]').length > 0`), { what: 'band text with links' });
    await waitFor(() => app.driver.exec(`const img = document.getElementById('band-hero-img');
      return document.getElementById('band-hero').dataset.hasImage === 'true' && img.complete && img.naturalWidth > 0`),
    { what: 'artist picture' });
    await sleep(800);
    await app.driver.screenshot(path.join(ARTIFACTS, 'demo-band.png'));
    await app.driver.click(await app.driver.find('#band-close-btn'));

    // A like reaches the demo's music server and stays.
    const likeBtn = await app.driver.find('#like-btn');
    await app.driver.click(likeBtn);
    await waitFor(() => /\[demo\] like: /.test(app.log()), { what: 'like at the music server' });
    const liked = app.log().match(/\[demo\] like: (.+) \(station (\d+)\)/);
    assert.ok(liked[1].endsWith(` - ${first}`), `liked "${liked[1]}", on screen "${first}"`);
    await sleep(1000);
    assert.equal(await app.driver.exec(`return document.getElementById('like-btn').getAttribute('aria-pressed')`), 'true');

    // The next song reaches the screen within 90 s.
    const change = await waitFor(async () => { const now = await text(app, 'current-title'); return now !== first && now; },
      { timeout: 90000, interval: 500, what: 'a song change on screen' });
    assert.ok(change.length > 0);

    // A second start only brings the window back.
    const id = await waitFor(() => mainWindow(player.pid), { what: 'main window' });
    execFileSync('xdotool', ['windowminimize', id]);
    await waitFor(() => /Iconic/.test(execFileSync('xprop', ['-id', id, 'WM_STATE'], { encoding: 'utf8' })), { what: 'minimised' });
    const env = { ...app.env };
    delete env.VELMORAN_AUTOMATION;
    delete env.WEBKIT_INSPECTOR_SERVER;
    const second = spawnSync(process.execPath, [DEMO], { env, encoding: 'utf8', timeout: 60000 });
    assert.equal(second.status, 0, second.stderr);
    assert.match(second.stderr, /\[demo\] VELMORAN Radio is already running/);
    assert.doesNotMatch(second.stderr, /broadcaster on/);
    await waitFor(() => /Normal/.test(execFileSync('xprop', ['-id', id, 'WM_STATE'], { encoding: 'utf8' })), { what: 'window back' });
    assert.equal(descendants(app.proc.pid).length, servers.length + 1, 'no second demo');

    // Ctrl+Q quits the player, and the demo with it.
    if (app.driver) { await app.driver.stop(); app.driver = null; }
    execFileSync('xdotool', ['windowactivate', '--sync', id, 'key', '--clearmodifiers', 'ctrl+q']);
    const end = await Promise.race([app.exited, sleep(30000).then(() => null)]);
    assert.deepEqual(end, { code: 0, signal: null }, 'the demo ends with the player');
    assert.match(app.log(), /\[demo\] stopped/);
    const left = [player, ...servers].filter((p) => alive(p.pid));
    assert.deepEqual(left, [], 'nothing of the demo left running');
  } finally {
    for (const p of servers) if (alive(p.pid)) process.kill(p.pid, 'SIGKILL');
    await app.stop();
    fs.rmSync(home.HOME, { recursive: true, force: true });
  }
});
