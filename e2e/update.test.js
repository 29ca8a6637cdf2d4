'use strict';
// The self-update from start to restart: a copy of velmoran-radio-update-e2e in a per-user style
// folder finds version 9.0.0 on a loopback HTTPS server with a test CA, downloads it at once, holds
// the installation while the page reports playing, installs when playback stops and starts the
// new file in its own place. The "new" build is the same executable with a marker line appended.
//
// velmoran-radio-update-e2e (cmake/UpdateE2E.cmake) trusts the key in e2e/fixtures/update/ and
// asks the manifest URL written into its deployment.h; both are build settings, not run-time ones.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..');
const BUILD = process.env.VELMORAN_UPDATE_E2E_BUILD || path.join(ROOT, 'build');
const TARGET = 'velmoran-radio-update-e2e';
const FIXTURES = path.join(__dirname, 'fixtures', 'update');

// The program runs from a folder of its own, as in a per-user install, never from the build tree.
// lib/app starts whatever VELMORAN_BINARY names, so it is set before lib/app is loaded.
const INSTALL_DIR = fs.mkdtempSync(path.join(os.tmpdir(), 'velmoran-e2e-update-'));
process.on('exit', () => fs.rmSync(INSTALL_DIR, { recursive: true, force: true }));
const PROGRAM = path.join(INSTALL_DIR, 'bin', 'velmoran-radio');
process.env.VELMORAN_BINARY = PROGRAM;

const { launch, waitFor, sleep } = require('./lib/app');
const { makeTestCa } = require('./lib/stream');

const ARCH = { x64: 'x86_64', arm64: 'aarch64', ia32: 'i686', arm: 'armv7', riscv64: 'riscv64' }[process.arch];
const NEW_VERSION = '9.0.0';

// The build settings of the test program, as its generated header has them.
function testBuildSettings() {
  const header = fs.readFileSync(path.join(BUILD, 'generated', 'update-e2e', 'deployment.h'), 'utf8');
  const value = (name) => {
    const m = new RegExp(`${name} = "([^"]*)"`).exec(header);
    if (!m) throw new Error(`${name} missing from the test build's deployment.h`);
    return m[1];
  };
  return { manifestUrl: new URL(value('kUpdateManifestUrl')), version: value('kAppVersion') };
}

function portFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

function busNameOwner(name) {
  try {
    const out = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
      '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetNameOwner', name],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return /'([^']+)'/.exec(out)[1];
  } catch { return null; }
}

// The package: the program's own bytes and a marker line, signed with the test key.
// The release step names the version in the trusted comment; `signedVersion` lets a test sign an
// old package that a manifest then offers as new.
function makePackage(dir, original, signedVersion = NEW_VERSION) {
  const marker = `\nVELMORAN e2e update package ${NEW_VERSION} ${crypto.randomUUID()}\n`;
  const bytes = Buffer.concat([original, Buffer.from(marker)]);
  const file = path.join(dir, `velmoran-radio-${NEW_VERSION}-${ARCH}`);
  fs.writeFileSync(file, bytes);
  execFileSync('minisign', ['-S', '-s', path.join(FIXTURES, 'minisign.key'), '-m', file, '-x', `${file}.minisig`,
    '-t', `timestamp:1765800000\tfile:${path.basename(file)}\tversion:${signedVersion}`],
  { stdio: ['ignore', 'ignore', 'pipe'] });
  return { bytes, marker, signature: fs.readFileSync(`${file}.minisig`).toString('base64'), name: path.basename(file) };
}

// The update server: the first manifest offers the package, every later one the current version
// (or, with `always`, the package again, as a broken or hostile server would). The package is held
// back until `release()`, so the test decides when the download can end.
async function startUpdateServer({ ca, manifestUrl, currentVersion, pkg, always = false }) {
  const base = manifestUrl.pathname.replace(/[^/]*$/, '');
  const packagePath = base + pkg.name;
  let release;
  const released = new Promise((r) => { release = r; });
  const state = { manifests: 0, packageRequests: [], packageSent: false };
  const server = https.createServer({ key: ca.key, cert: ca.cert }, async (req, res) => {
    if (req.method === 'GET' && req.url === manifestUrl.pathname) {
      state.manifests += 1;
      const offer = always || state.manifests === 1;
      const body = {
        version: offer ? NEW_VERSION : currentVersion,
        notes: 'e2e',
        pub_date: '2026-12-01T00:00:00Z',
        platforms: { [`linux-${ARCH}`]: { url: `${manifestUrl.origin}${packagePath}`, signature: pkg.signature } },
      };
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify(body));
    } else if (req.method === 'GET' && req.url === packagePath) {
      state.packageRequests.push({ accept: req.headers.accept });
      await released;
      res.setHeader('content-type', 'application/octet-stream');
      res.setHeader('content-length', pkg.bytes.length);
      res.on('finish', () => { state.packageSent = true; });
      res.end(pkg.bytes);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  server.on('tlsClientError', () => {});
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(Number(manifestUrl.port || 443), manifestUrl.hostname, resolve);
  });
  return {
    state,
    release,
    stop: () => { server.closeAllConnections(); return new Promise((r) => server.close(() => r())); },
  };
}

const count = (text, part) => text.split(part).length - 1;

test('an update found while playing installs after playback stops and the new file runs', async (t) => {
  if (!fs.existsSync(path.join(BUILD, 'CMakeFiles', `${TARGET}.dir`))) {
    t.skip(`${BUILD} has no target ${TARGET}: configure it with cmake/UpdateE2E.cmake included and ` +
      'VELMORAN_BUILD_UPDATE_E2E=ON');
    return;
  }
  if (!ARCH) { t.skip(`no platform key for ${process.arch}`); return; }
  // Up to date with the sources (a no-op when the normal build has made it).
  execFileSync('cmake', ['--build', BUILD, '--target', TARGET, '-j', String(os.availableParallelism())],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  const { manifestUrl, version } = testBuildSettings();
  if (!(await portFree(Number(manifestUrl.port)))) {
    t.skip(`port ${manifestUrl.port} on 127.0.0.1 is taken; the test build asks ${manifestUrl.href}`);
    return;
  }

  const original = fs.readFileSync(path.join(BUILD, TARGET));
  fs.mkdirSync(path.dirname(PROGRAM));
  fs.writeFileSync(PROGRAM, original, { mode: 0o755 });
  const pkg = makePackage(INSTALL_DIR, original);
  const ca = makeTestCa();
  // The server offers 9.0.0 at every round, and the new program still names the old version.
  const server = await startUpdateServer({ ca, manifestUrl, currentVersion: version, pkg, always: true });
  const app = await launch({ name: 'update', env: { VELMORAN_TEST_CA_FILE: ca.caFile } });
  try {
    const { pid } = app.proc;
    const downloading = `[update] downloading ${NEW_VERSION}`;
    const installing = `[update] installing ${NEW_VERSION}`;

    // Found at start and logged before the download, which the server still holds.
    await waitFor(() => server.state.packageRequests.length === 1, { timeout: 30000, what: 'package request' });
    assert.equal(server.state.packageRequests[0].accept, 'application/octet-stream');
    await waitFor(() => app.log().includes(downloading), { what: 'downloading line' });

    // The page reports playing once its boot is done (nothing of its own changes the state after it).
    await waitFor(() => app.driver.exec('return typeof tuner !== "undefined" && tuner !== null'),
      { timeout: 60000, what: 'page boot' });
    await app.driver.evalAsync(
      "await window.Capacitor.Plugins.MediaSession.setPlaybackState({ playbackState: 'playing' }); return true;");
    const mprisOwner = busNameOwner('org.mpris.MediaPlayer2.velmoran');
    assert.ok(mprisOwner, 'MPRIS player on the bus');

    // The whole package goes out; while playing, nothing is installed.
    server.release();
    await waitFor(() => server.state.packageSent, { timeout: 30000, what: 'package sent' });
    await sleep(5000);
    assert.ok(!app.log().includes(installing), 'no installation while playing');
    assert.ok(fs.readFileSync(PROGRAM).equals(original), 'installed file untouched while playing');

    // Playback stops: within a minute the installation runs and the program restarts in place.
    const stoppedAt = app.log().length;
    await app.driver.evalAsync(
      "await window.Capacitor.Plugins.MediaSession.setPlaybackState({ playbackState: 'paused' }); return true;");
    await waitFor(() => app.log().includes(installing), { timeout: 120000, interval: 500, what: 'installing line' });
    assert.ok(app.log().indexOf(installing) >= stoppedAt, 'installing only after playback stopped');

    // The restarted program (same process, exec keeps the pid) runs the new file and asks again.
    await waitFor(() => server.state.manifests >= 2, { timeout: 60000, what: 'manifest asked by the new program' });
    assert.equal(app.proc.exitCode, null, 'process alive');
    assert.equal(app.proc.signalCode, null, 'process alive');
    const running = fs.readFileSync(`/proc/${pid}/exe`);
    assert.ok(running.subarray(-pkg.marker.length).toString() === pkg.marker, 'running file ends with the marker');
    assert.ok(running.equals(pkg.bytes), 'running file is the package');
    assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), PROGRAM);
    assert.ok(fs.readFileSync(PROGRAM).equals(pkg.bytes), 'installed file is the package');
    assert.deepEqual(fs.readdirSync(path.dirname(PROGRAM)), ['velmoran-radio'], 'no temporary file left');

    // Its page loads again (same environment, same WebDriver target) and its player is back on the bus.
    await app.driver.stop();
    await waitFor(async () => { await app.driver.start(); return true; },
      { timeout: 60000, interval: 500, what: 'webdriver session after restart' });
    await waitFor(() => app.driver.exec('return document.readyState === "complete" && location.href'),
      { timeout: 30000, what: 'main page after restart' });
    const newOwner = await waitFor(() => busNameOwner('org.mpris.MediaPlayer2.velmoran'),
      { what: 'MPRIS player after restart' });
    assert.notEqual(newOwner, mprisOwner, 'owned by the new program');

    // The new program is offered 9.0.0 again: it refuses what it installed once, and never loops.
    const refused = `[update] refused ${NEW_VERSION}: installed once already, and this program is still ${version}`;
    await waitFor(() => app.log().includes(refused), { timeout: 30000, what: 'refusal of a second installation' });
    const log = app.log();
    assert.equal(count(log, downloading), 1, log);
    assert.equal(count(log, installing), 1, log);
    assert.equal(count(log, '[update] check failed'), 0, log);
    assert.equal(server.state.packageRequests.length, 1);
  } finally {
    await app.stop();
    await server.stop();
  }
});

test('a manifest that offers an old signed package as newer is refused before any download', async (t) => {
  if (!fs.existsSync(path.join(BUILD, 'CMakeFiles', `${TARGET}.dir`)) || !ARCH) {
    t.skip(`${BUILD} has no target ${TARGET}, or no platform key for ${process.arch}`);
    return;
  }
  execFileSync('cmake', ['--build', BUILD, '--target', TARGET, '-j', String(os.availableParallelism())],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  const { manifestUrl, version } = testBuildSettings();
  if (!(await portFree(Number(manifestUrl.port)))) {
    t.skip(`port ${manifestUrl.port} on 127.0.0.1 is taken; the test build asks ${manifestUrl.href}`);
    return;
  }
  const original = fs.readFileSync(path.join(BUILD, TARGET));
  fs.mkdirSync(path.dirname(PROGRAM), { recursive: true });
  fs.writeFileSync(PROGRAM, original, { mode: 0o755 });
  const dir = fs.mkdtempSync(path.join(INSTALL_DIR, 'old-'));
  const pkg = makePackage(dir, original, '1.0.0');  // a genuine old release, signed as 1.0.0
  const ca = makeTestCa();
  const server = await startUpdateServer({ ca, manifestUrl, currentVersion: version, pkg, always: true });
  server.release();
  const app = await launch({ name: 'update-downgrade', env: { VELMORAN_TEST_CA_FILE: ca.caFile } });
  try {
    const refused = `[update] refused ${NEW_VERSION}: the package is signed as 1.0.0`;
    await waitFor(() => app.log().includes(refused), { timeout: 30000, what: 'refusal of the downgrade' });
    assert.equal(server.state.packageRequests.length, 0, 'never downloaded');
    assert.ok(!app.log().includes('[update] downloading'), app.log());
    assert.ok(fs.readFileSync(PROGRAM).equals(original), 'installed file untouched');
    assert.equal(app.proc.exitCode, null, 'still running');
  } finally {
    await app.stop();
    await server.stop();
  }
});
