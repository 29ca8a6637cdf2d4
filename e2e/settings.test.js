'use strict';
// A real radio server without rebuilding: the addresses come from the command line, the settings
// file in the config folder or the environment before the build settings; bad ones are logged and
// the player still starts, on demo data when no usable radio server is left.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { buildVersion } = require('../tools/version');
const { launch, makeHome, removeHome, waitFor, BINARY } = require('./lib/app');
const { startAzura, startMusic, APP_ID } = require('./lib/rig');

let azura;
let music;

before(async () => {
  azura = await startAzura({ streamOrigin: 'http://127.0.0.1:9' });
  music = await startMusic();
});
after(async () => {
  if (music) await music.stop();
  if (azura) await azura.stop();
});

// A home whose settings file holds `settings` (an object, or a text written as it is).
function homeWith(name, settings) {
  const home = makeHome(name);
  const dir = path.join(home.XDG_CONFIG_HOME, APP_ID);
  fs.mkdirSync(dir, { recursive: true });
  if (settings !== undefined) {
    fs.writeFileSync(path.join(dir, 'settings.json'), typeof settings === 'string' ? settings : JSON.stringify(settings));
  }
  return home;
}

// The environment of a user who set nothing: none of the test variables.
function plainEnv(home) {
  const env = { ...process.env, ...home };
  for (const k of ['VELMORAN_RADIO_API_URL', 'VELMORAN_MUSIC_API_URL', 'VELMORAN_SITE_URL']) delete env[k];
  return env;
}

function printSettings(home, args = [], extra = {}) {
  const out = execFileSync(BINARY, ['--print-settings', ...args], { env: { ...plainEnv(home), ...extra }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  return JSON.parse(out);
}

test('each address from the first source that gives a usable one', () => {
  const file = { radio_api: 'https://radio.file.org/api', music_api: 'https://music.file.org/v1', site: 'gopher://site' };
  const home = homeWith('settings-order', file);
  try {
    const cases = [
      { args: [], env: {}, radio: ['https://radio.file.org/api', 'settings file'], site: ['https://www.velmoran.example', 'build settings'] },
      { args: ['--radio-api=https://radio.cli.org/api'], env: { VELMORAN_RADIO_API_URL: 'https://radio.env.org/api' }, radio: ['https://radio.cli.org/api', 'command line'] },
      { args: ['--radio-api', 'ftp://radio.cli.org/api'], env: { VELMORAN_RADIO_API_URL: 'https://radio.env.org/api' }, radio: ['https://radio.env.org/api', 'environment'] },
      { args: ['--site', 'https://site.cli.org'], env: {}, site: ['https://site.cli.org', 'command line'] },
    ];
    for (const c of cases) {
      const s = printSettings(home, c.args, c.env);
      if (c.radio) assert.deepEqual([s.radio_api.url, s.radio_api.from], c.radio, JSON.stringify(c));
      if (c.site) assert.deepEqual([s.site.url, s.site.from], c.site, JSON.stringify(c));
      assert.equal(s.placeholder, false);
    }
    const none = makeHome('settings-none');
    assert.equal(printSettings(none).placeholder, true);
    removeHome(none.HOME);
  } finally {
    removeHome(home.HOME);
  }
});

test('the settings file points the player at a real server', async () => {
  const home = homeWith('settings-file', { radio_api: azura.apiBase, music_api: music.apiBase, site: azura.origin });
  const app = await launch({ name: 'settings-file', home, env: plainEnv(home) });
  try {
    const dep = await app.driver.exec('return window.VELMORAN_DEPLOYMENT');
    assert.deepEqual(dep, { radioApiBase: azura.apiBase, musicApiBase: music.apiBase, siteUrl: azura.origin, version: buildVersion() });
    await waitFor(() => azura.requests.some((r) => r.path.startsWith('/api/nowplaying')), { timeout: 45000, what: 'now-playing requests' });
    const titles = azura.stationObjects.map((st) => azura.entry(st.id).now_playing.song.title);
    await waitFor(async () => titles.includes(await app.driver.exec(`return document.getElementById('current-title').textContent`)),
      { timeout: 45000, what: `one of ${titles} on screen` });
    assert.doesNotMatch(app.log(), /\[config\]/);
  } finally {
    await app.stop();
    removeHome(home.HOME);
  }
});

test('bad addresses: one log line each, then demo data and no crash', async () => {
  const home = homeWith('settings-bad', '{"radio_api": "https://radio.file.org/api",');
  // The music server is no AzuraCast server: its /status answers 404.
  const notAzura = `${music.origin}/api`;
  const app = await launch({
    name: 'settings-bad', home, env: plainEnv(home),
    command: [BINARY, '--radio-api', notAzura, '--music-api', 'file:///etc/passwd', '--volume=11'],
  });
  try {
    await waitFor(() => /does not answer like an AzuraCast server/.test(app.log()), { what: 'the radio API check' });
    const lines = app.log().split('\n').filter((l) => l.startsWith('[config]'));
    assert.deepEqual(lines, [
      '[config] unknown option --volume=11 ignored',
      '[config] settings.json is not a JSON object; ignored',
      '[config] music server address "file:///etc/passwd" from the command line is not used: it is not an http or https address',
      `[config] radio API ${notAzura} (command line) does not answer like an AzuraCast server (GET /status: HTTP 404); showing the demo stations`,
    ]);
    await waitFor(async () => /Demo/.test(await app.driver.exec(`return document.getElementById('current-title').textContent`)),
      { timeout: 45000, what: 'demo data on screen' });
    assert.equal(app.proc.exitCode, null);
  } finally {
    await app.stop();
    removeHome(home.HOME);
  }
});
