'use strict';
// A hostile or broken server against the real program: answers without end, a body of 1 GiB made
// on the fly, a picture that names 16000x16000 pixels, a drip on 40 pictures while the radio server
// must still answer; and a home whose prefs.json is broken and whose prefs.tmp is a planted link.
// Each case prints the host's peak memory (VmHWM, cumulative over the run) and the web process's.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const zlib = require('node:zlib');
const { launch, makeHome, removeHome, waitFor, sleep, ARTIFACTS } = require('./lib/app');
const { startRig, APP_ID } = require('./lib/rig');
const { startFakeDesktop } = require('./lib/fake_desktop');
const { tree, roleOf } = require('./lib/procs');
const { spawn, execFileSync } = require('node:child_process');

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;

let rig;
let hostile;
let covers;  // another host: the drip holds every connection to the first
let fake;
let app;
let home;
let outside;
let trayer;

const gdbus = (...args) => execFileSync('gdbus', ['call', '--session', ...args.map(String)], { encoding: 'utf8' }).trim();

// PNG chunks, for a picture that is small on the wire and huge in pixels.
const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  let c = 0xffffffff;
  for (const b of body) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE((c ^ 0xffffffff) >>> 0, 8 + data.length);
  return out;
}
// A grey picture of side x side pixels, all black: its rows compress about a thousand to one.
async function hugePng(side) {
  const deflate = zlib.createDeflate({ level: 9 });
  const parts = [];
  deflate.on('data', (d) => parts.push(d));
  const done = new Promise((r) => deflate.on('end', r));
  const row = Buffer.alloc(side + 1);
  for (let y = 0; y < side; y++) {
    if (!deflate.write(row)) await new Promise((r) => deflate.once('drain', r));
  }
  deflate.end();
  await done;
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr[8] = 8; // 8 bits, greyscale
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', Buffer.concat(parts)), chunk('IEND', Buffer.alloc(0))]);
}

// /endless: a picture that never ends; /gib: 1 GiB of JSON-looking text, chunked, made as it goes;
// /huge.png: the picture above; /drip/N: one byte a second. Counts what it sent.
async function startHostile(png) {
  const state = { sent: 0, drips: 0 };
  const block = Buffer.alloc(256 * 1024, 0x20);
  const server = http.createServer((req, res) => {
    const pump = (limit) => {
      let sent = 0;
      const more = () => {
        while (sent < limit) {
          sent += block.length;
          state.sent += block.length;
          if (!res.write(block)) { res.once('drain', more); return; }
        }
        res.end();
      };
      res.on('close', () => { sent = Infinity; });
      more();
    };
    if (req.url === '/endless') {
      res.writeHead(200, { 'content-type': 'image/png' });
      pump(Infinity);
    } else if (req.url === '/gib') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.write('["');
      pump(GiB);
    } else if (req.url === '/huge.png') {
      res.writeHead(200, { 'content-type': 'image/png', 'content-length': png.length });
      res.end(png);
    } else if (req.url.startsWith('/drip/')) {
      state.drips += 1;
      res.writeHead(200, { 'content-type': 'image/jpeg' });
      const tick = setInterval(() => res.write('x'), 1000);
      res.on('close', () => clearInterval(tick));
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    state,
    origin: `http://127.0.0.1:${server.address().port}`,
    stop: () => { server.closeAllConnections(); return new Promise((r) => server.close(r)); },
  };
}

function peakKiB(pid) {
  try {
    return Number(/^VmHWM:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch { return 0; }
}
function report(what) {
  const host = peakKiB(app.proc.pid);
  const web = tree(app.proc.pid).filter((p) => roleOf(p, app.proc.pid) === 'web').map((p) => peakKiB(p.pid));
  console.log(`${what}: peak host ${(host / 1024).toFixed(0)} MiB, web ${(Math.max(0, ...web) / 1024).toFixed(0)} MiB`);
  return host * 1024;
}

// CapacitorHttp from the page: what it resolved with ({status, size}) or the rejection's text.
function request(req) {
  return app.driver.evalAsync(`
    try {
      const r = await window.Capacitor.Plugins.CapacitorHttp.request(arguments[0]);
      return { status: r.status, size: JSON.stringify(r.data).length };
    } catch (e) { return { error: String((e && e.message) || e) }; }`, req);
}

const PREFS = { vm_device_id: 'dev-keep-me', vm_eq: '{"preset":"rock"}', vm_liked: 42 };

before(async () => {
  const png = await hugePng(16000);
  hostile = await startHostile(png);
  covers = await startHostile(png);
  fake = await startFakeDesktop(['org.freedesktop.Notifications']);
  // A tray, so that the window can be closed into it: notifications are for a hidden window.
  trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24',
    '--SetDockType', 'true', '--transparent', 'false'], { stdio: 'ignore' });
  rig = await startRig();
  home = makeHome('hostile');
  const dir = path.join(home.XDG_CONFIG_HOME, APP_ID);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'prefs.json'), JSON.stringify(PREFS));
  outside = path.join(home.HOME, 'not-the-prefs.txt');
  fs.writeFileSync(outside, 'mine');
  fs.symlinkSync(outside, path.join(dir, 'prefs.tmp'));
  app = await launch({ name: 'hostile', home, env: rig.env });
  await waitFor(() => app.driver.exec('return !!(hub && tuner)'), { timeout: 60000, what: 'the boot to end' });
  await app.driver.cmd('POST', app.driver.s('/timeouts'), { script: 180000 });
  report('booted');
});

after(async () => {
  if (app) await app.stop();
  if (home) removeHome(home.HOME);
  if (fake) await fake.stop();
  if (trayer && trayer.exitCode === null) trayer.kill('SIGTERM');
  if (hostile) await hostile.stop();
  if (covers) await covers.stop();
  if (rig) await rig.stop();
});

test('a broken prefs.json keeps its texts and is kept aside; a planted prefs.tmp link leads nowhere', async () => {
  const dir = path.join(home.XDG_CONFIG_HOME, APP_ID);
  const prefs = path.join(dir, 'prefs.json');
  // The page stores what it changes; the device id it read back is the one of the broken file.
  const read = await app.driver.evalAsync(
    'return (await window.Capacitor.Plugins.Preferences.get({ key: "vm_device_id" })).value;');
  assert.equal(read, PREFS.vm_device_id);
  const written = await app.driver.evalAsync(`
    await window.Capacitor.Plugins.Preferences.set({ key: 'vm_station', value: 'probe' });
    return true;`);
  assert.equal(written, true);
  const now = JSON.parse(fs.readFileSync(prefs, 'utf8'));
  assert.equal(now.vm_device_id, PREFS.vm_device_id);
  assert.equal(now.vm_eq, PREFS.vm_eq);
  assert.equal(now.vm_station, 'probe');
  const aside = fs.readdirSync(dir).filter((n) => n.startsWith('prefs.json.broken-'));
  assert.equal(aside.length, 1, fs.readdirSync(dir).join(' '));
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dir, aside[0]), 'utf8')), PREFS);
  assert.match(app.log(), /\[prefs\] prefs\.json had 1 value\(s\) that are not texts or too long \(vm_liked\); kept as prefs\.json\.broken-/);
  assert.equal(fs.readFileSync(outside, 'utf8'), 'mine', 'the link target is untouched');
  assert.ok(!fs.existsSync(path.join(dir, 'prefs.tmp')), 'no temporary file left');

  // A value past its bound is refused with the reason, and not stored.
  const refused = await app.driver.evalAsync(`
    try { await window.Capacitor.Plugins.Preferences.set({ key: 'vm_big', value: 'x'.repeat(2 * 1024 * 1024) }); return 'stored'; }
    catch (e) { return String((e && e.message) || e); }`);
  assert.equal(refused, 'value too large: more than 1048576 bytes');
  assert.equal(JSON.parse(fs.readFileSync(prefs, 'utf8')).vm_big, undefined);
});

test('an endless picture and a 1 GiB body end at their bounds, and the host stays small', async () => {
  const cover = await request({ url: `${hostile.origin}/endless`, responseType: 'blob' });
  assert.deepEqual(cover, { error: 'answer too large: more than 8388608 bytes' });
  const afterCover = report('endless picture');
  const body = await request({ url: `${hostile.origin}/gib`, headers: { 'Content-Type': 'application/json' } });
  assert.deepEqual(body, { error: 'answer too large: more than 4194304 bytes' });
  const afterBody = report('1 GiB body');
  assert.ok(hostile.state.sent < 64 * MiB, `the server sent ${hostile.state.sent} bytes`);
  assert.ok(Math.max(afterCover, afterBody) < 600 * MiB, `host peak ${afterBody}`);
  assert.match(app.log(), /\[http\] answer too large: more than 8388608 bytes from http:\/\/127\.0\.0\.1:\d+\/endless/);
  assert.match(app.log(), /\[http\] answer too large: more than 4194304 bytes from http:\/\/127\.0\.0\.1:\d+\/gib/);
});

test('a cover the host refused for its size is not loaded by the web view instead', async () => {
  // The song's cover as the cover area gets it: through the image cache, whose answer the
  // picture elements load. Refused by the host, it must not reach an element.
  const url = `${hostile.origin}/endless`;
  const given = await app.driver.evalAsync('return await imageCache.get(arguments[0]);', url);
  assert.equal(given, 'assets/icon.webp');
  const sent = hostile.state.sent;
  await app.driver.evalAsync('await uiManager.mediaArea.setImage(arguments[0]); return true;', url);
  await sleep(3000);
  assert.ok(hostile.state.sent - sent < MiB, `the server sent ${hostile.state.sent - sent} more bytes`);
  assert.equal(await app.driver.exec('return document.getElementById("art-layer-front").getAttribute("src")'), 'assets/icon.webp');
  // Asked again (the next poll), the refusal is remembered: no second download.
  assert.equal(await app.driver.evalAsync('return await imageCache.get(arguments[0]);', url), 'assets/icon.webp');
  assert.ok(hostile.state.sent - sent < MiB, `the server sent ${hostile.state.sent - sent} more bytes`);
  report('refused cover');
});

test('a drip on 40 pictures leaves the radio server its connections', async () => {
  await app.driver.exec(`
    window.__drips = [];
    for (let i = 0; i < 40; i++) {
      window.__drips.push(window.Capacitor.Plugins.CapacitorHttp.get({ url: arguments[0] + '/drip/' + i, responseType: 'blob' })
        .then(() => 'answered', (e) => String((e && e.message) || e)));
    }`, hostile.origin);
  await waitFor(() => hostile.state.drips >= 6, { what: 'the drips to hold their connections' });
  for (let i = 0; i < 3; i++) {
    const np = await request({ url: `${rig.azura.apiBase}/nowplaying?t=${i}`, headers: { 'Content-Type': 'application/json' } });
    assert.equal(np.status, 200, JSON.stringify(np));
  }
  assert.equal(hostile.state.drips, 6, 'six connections to the dripping host at most');
  report('40 dripping pictures');
});

test('a notification cover of 16000x16000 pixels is not decoded; the notification comes without it', async () => {
  await waitFor(() => app.log().includes('[tray] icon shown'), { what: 'the tray icon' });
  gdbus('--dest', APP_ID, '--object-path', `/${APP_ID.replaceAll('.', '/')}`, '--method', 'org.gtk.Actions.Activate',
    'close-window', '@av []', '@a{sv} {}');
  await waitFor(() => app.driver.exec('return document.visibilityState === "hidden"'), { what: 'the window hidden' });
  const before = fake.of('Notify').length;
  for (const [title, cover] of [['Huge', `${covers.origin}/huge.png`], ['Endless', `${covers.origin}/endless`]]) {
    await app.driver.evalAsync(
      'await window.__VELMORAN__.core.invoke("notify_song", { song: arguments[0] }); return true;',
      { title, artist: 'Probe', album: 'FM', cover });
    const note = await waitFor(() => fake.of('Notify').find((n) => n.summary === title), { timeout: 60000, what: `the ${title} notification` });
    assert.equal(note.hints['image-data'], undefined, JSON.stringify(note.hints));
  }
  assert.equal(fake.of('Notify').length, before + 2);
  assert.match(app.log(), /\[notify\] cover refused: 16000x16000 pixels/);
  assert.match(app.log(), /\[http\] answer too large: more than 4194304 bytes from http:\/\/127\.0\.0\.1:\d+\/endless/);
  assert.ok(report('huge and endless covers') < 600 * MiB);
});

test('a site address with quotes, a script end and a line separator stays text in the page', async () => {
  await app.stop();
  app = null;
  const site = "https://127.0.0.1:1/it's'+(window.__injected=1)+'</script>\u2028x";
  app = await launch({ name: 'hostile-site', env: { ...rig.env, VELMORAN_SITE_URL: site } });
  const seen = await app.driver.exec(`return {
    platform: window.Capacitor && window.Capacitor.getPlatform(),
    injected: typeof window.__injected,
    site: window.VELMORAN_DEPLOYMENT.siteUrl,
  }`);
  assert.deepEqual(seen, { platform: 'desktop', injected: 'undefined', site: seen.site });
  assert.ok(seen.site.includes("it's'+(window.__injected=1)+'"), seen.site);
  await waitFor(() => app.driver.exec(`return !!(hub && tuner)
    && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`), { timeout: 60000, what: 'the boot to end' });
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await app.driver.screenshot(path.join(ARTIFACTS, 'hostile-site.png'));
});
