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
const { launch, makeHome, removeHome, waitFor, sleep, sheetSettled, ROOT, ARTIFACTS } = require('./lib/app');

const DEMO = path.join(ROOT, 'tools', 'demo.js');
// The stations' music is made once and kept between runs, as for a user.
const CACHE = path.join(ARTIFACTS, 'demo-cache');

let wm;
before(async () => {
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await sleep(500);
});
after(() => { if (wm) wm.kill(); });

// The processes below `pid` (all generations, or the children alone), with their command names,
// leaving out zombies (ended, not yet reaped).
function descendants(pid, all = true) {
  const out = [];
  let children = [];
  try { children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number); } catch { /* gone */ }
  for (const c of children) {
    const stat = readStat(c);
    if (stat && stat.state !== 'Z') out.push({ pid: c, name: stat.name });
    if (all) out.push(...descendants(c));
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
  const music = () => { try { return fs.readdirSync(CACHE).filter((f) => f.endsWith('.mp3')); } catch { return []; } };
  const kept = new Set(music());
  const app = await launch({
    name: 'demo', home, command: [process.execPath, DEMO], env: { VELMORAN_DEMO_CACHE: CACHE }, startTimeout: 300000,
  });
  let servers = [];
  let tree = [];
  try {
    await waitFor(() => /\[demo\] broadcaster on http:\/\/127\.0\.0\.1:\d+\/api/.test(app.log()), { what: 'demo broadcaster' });
    assert.match(app.log(), /\[shell\] trusting the certificate \S+ for 127\.0\.0\.1 only/);
    // The line about making the music only when some is made.
    const made = music().filter((f) => !kept.has(f));
    assert.equal(/\[demo\] making the stations' music/.test(app.log()), made.length > 0, `made: ${made}`);
    const player = await waitFor(() => descendants(app.proc.pid).find((p) => p.name === 'velmoran-radio'), { what: 'player process' });
    servers = descendants(app.proc.pid, false).filter((p) => p.pid !== player.pid);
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
    await sheetSettled(app.driver, 'band-overlay');
    await waitFor(() => app.driver.exec(`return !document.getElementById('band-overlay').classList.contains('hidden')
      && document.querySelectorAll('#band-sheet-body a[href^="https://"]').length > 0`), { what: 'band text with links' });
    await waitFor(() => app.driver.exec(`const img = document.getElementById('band-hero-img');
      return document.getElementById('band-hero').dataset.hasImage === 'true' && img.complete && img.naturalWidth > 0`),
    { what: 'artist picture' });
    await sleep(800);
    await app.driver.screenshot(path.join(ARTIFACTS, 'demo-band.png'));
    await app.driver.click(await app.driver.find('#band-close-btn'));

    // A like reaches the demo's music server and stays.
    // (The song may change around the click: the like is for the one on screen just before or after.)
    const before = await text(app, 'current-title');
    await app.driver.click(await app.driver.find('#like-btn'));
    const after = await text(app, 'current-title');
    await waitFor(() => /\[demo\] like: /.test(app.log()), { what: 'like at the music server' });
    const liked = app.log().match(/\[demo\] like: (.+) \(station (\d+)\)/);
    assert.ok([before, after].some((t) => liked[1].endsWith(` - ${t}`)), `liked "${liked[1]}", on screen "${before}"/"${after}"`);
    await sleep(1000);  // a refused like would be taken out of the list again by now
    const likes = await app.driver.exec(`return likeStore.liked`);
    assert.ok(likes.some((k) => k.startsWith(`${liked[2]}:`)), `stored likes: ${likes}`);

    // The next song reaches the screen within 90 s.
    const change = await waitFor(async () => { const now = await text(app, 'current-title'); return now !== after && now; },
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
    assert.equal(descendants(app.proc.pid, false).length, servers.length + 1, 'no second demo');
    tree = descendants(app.proc.pid);

    // Ctrl+Q quits the player, and the demo with it.
    if (app.driver) { await app.driver.stop(); app.driver = null; }
    execFileSync('xdotool', ['windowactivate', '--sync', id, 'key', '--clearmodifiers', 'ctrl+q']);
    const end = await Promise.race([app.exited, sleep(30000).then(() => null)]);
    assert.deepEqual(end, { code: 0, signal: null }, 'the demo ends with the player');
    assert.match(app.log(), /\[demo\] stopped/);
    await waitFor(() => tree.every((p) => !alive(p.pid)), { timeout: 10000, what: `nothing of the demo left: ${JSON.stringify(tree)}` });
  } finally {
    for (const p of [...servers, ...tree]) if (alive(p.pid)) process.kill(p.pid, 'SIGKILL');
    await app.stop();
    removeHome(home.HOME);
  }
});

test('demo mode: Ctrl+C in the terminal ends the player and every demo server', { timeout: 300000 }, async () => {
  const home = makeHome('demo-int');
  // A terminal's Ctrl+C goes to its whole foreground process group: the launcher leads one here.
  const proc = spawn(process.execPath, [DEMO], {
    env: { ...process.env, ...home, VELMORAN_DEMO_CACHE: CACHE }, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
  });
  let output = '';
  proc.stdout.on('data', (d) => { output += d; });
  proc.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
  let tree = [];
  try {
    await waitFor(() => /\[shell\] trusting the certificate/.test(output), { timeout: 240000, what: 'player started on the demo' });
    tree = descendants(proc.pid);
    assert.ok(tree.some((p) => p.name === 'velmoran-radio') && tree.some((p) => /^icecast/.test(p.name)), JSON.stringify(tree));
    process.kill(-proc.pid, 'SIGINT');
    const end = await Promise.race([exited, sleep(30000).then(() => null)]);
    assert.ok(end, 'the launcher ends');
    assert.match(output, /\[demo\] stopped/);
    await waitFor(() => tree.every((p) => !alive(p.pid)), { timeout: 10000, what: `demo processes gone: ${JSON.stringify(tree)}` });
  } finally {
    for (const p of tree) if (alive(p.pid)) process.kill(p.pid, 'SIGKILL');
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    removeHome(home.HOME);
  }
});
