'use strict';
// Links out of the page (the info sheet's legal pages, a link in a band text) open in the
// listener's browser through the desktop's handler for web addresses. The handler here is a stand-in
// desktop file in the test home that writes down what it was asked to open; a home without one
// shows what a listener sees when nothing can open a link.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor, sheetSettled } = require('./lib/app');
const { startAzura, startMusic, writePrefs } = require('./lib/rig');

const STATION = 1;
const BAND_LINK = 'https://www.velmoran.example/band';
const BAND_TEXT = `<h3>Über die Band</h3><p>Seit 1999 auf Tour. <a href="${BAND_LINK}">Mehr</a></p>`;

let azura;
let music;

before(async () => {
  azura = await startAzura({ streamOrigin: 'http://127.0.0.1:9' });
  music = await startMusic({ songInfo: (key) => azura.songs.get(key) });
  const plain = music.recordFor;
  music.recordFor = (key) => ({ ...plain(key), band_info: BAND_TEXT });
});

after(async () => {
  if (azura) await azura.stop();
  if (music) await music.stop();
});

// A browser stand-in: the default handler of http and https links in `home`, which appends each
// address it is given to a file.
function installBrowser(home) {
  const record = path.join(home.HOME, 'opened.txt');
  const script = path.join(home.HOME, 'browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(home.XDG_DATA_HOME, 'applications'), { recursive: true });
  fs.writeFileSync(path.join(home.XDG_DATA_HOME, 'applications', 'stand-in-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Stand-in browser', `Exec=${script} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', 'NoDisplay=true', '',
  ].join('\n'));
  fs.writeFileSync(path.join(home.XDG_CONFIG_HOME, 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=stand-in-browser.desktop',
    'x-scheme-handler/https=stand-in-browser.desktop', '',
  ].join('\n'));
  return () => { try { return fs.readFileSync(record, 'utf8').split('\n').filter(Boolean); } catch { return []; } };
}

async function start(name, home) {
  writePrefs(home, { vm_station: String(STATION) });
  const app = await launch({ name, home, env: {
    VELMORAN_RADIO_API_URL: azura.apiBase, VELMORAN_MUSIC_API_URL: music.apiBase, VELMORAN_SITE_URL: azura.origin,
  } });
  await waitFor(() => app.driver.exec(`return typeof tuner === 'object' && tuner !== null && hub && hub.tuned
    && document.getElementById('splash-screen').style.display === 'none'`), { timeout: 30000, what: 'the page started' });
  return app;
}

const clickLink = async (app, overlay, text) => {
  const links = await app.driver.exec(`return Array.from(document.querySelectorAll(arguments[0] + ' a')).map((a) => a.textContent)`, `#${overlay}`);
  const index = links.indexOf(text);
  assert.ok(index >= 0, `a link "${text}" in ${overlay} (${links})`);
  await app.driver.click(await app.driver.find(`#${overlay} a:nth-of-type(${index + 1})`));
};

test('the legal pages and a band text\'s link open in the browser', async () => {
  const home = makeHome('links');
  const opened = installBrowser(home);
  const app = await start('links', home);
  try {
    await app.driver.click(await app.driver.find('#info-btn'));
    await sheetSettled(app.driver, 'info-sheet-overlay');
    await app.driver.click(await app.driver.find('#info-sheet-overlay .info-links a[data-site-path="/datenschutz"]'));
    await waitFor(() => opened().includes(`${azura.origin}/datenschutz`), { what: 'the privacy page handed to the browser' });
    await app.driver.click(await app.driver.find('#info-close-btn'));

    await app.driver.click(await app.driver.find('#band-info-btn'));
    await sheetSettled(app.driver, 'band-overlay');
    await waitFor(() => app.driver.exec(`return document.querySelector('#band-sheet-body a') !== null`), { what: 'the band text' });
    await clickLink(app, 'band-sheet-body', 'Mehr');
    await waitFor(() => opened().includes(BAND_LINK), { what: 'the band link handed to the browser' });
    // The page itself stays where it is.
    assert.equal(await app.driver.exec('return location.href'), 'app://localhost/index.html');
    assert.deepEqual(opened(), [`${azura.origin}/datenschutz`, BAND_LINK], 'each link once');
    assert.match(app.log(), /\[shell\] opened https:\/\/www\.velmoran\.example\/band in the browser/);
  } finally {
    await app.stop();
    removeHome(home);
  }
});

test('a link that nothing can open says so in the pill', async () => {
  const home = makeHome('links-none');
  const app = await start('links-none', home);
  try {
    await app.driver.click(await app.driver.find('#info-btn'));
    await sheetSettled(app.driver, 'info-sheet-overlay');
    await app.driver.click(await app.driver.find('#info-sheet-overlay .info-links a[data-site-path="/impressum"]'));
    await waitFor(() => app.driver.exec(`const p = document.getElementById('status-pill');
      return !p.classList.contains('hidden') && p.textContent === 'Link konnte nicht geöffnet werden'`),
    { what: 'the pill saying the link could not be opened' });
    assert.match(app.log(), new RegExp(`\\[shell\\] could not open ${azura.origin}/impressum: `));
  } finally {
    await app.stop();
    removeHome(home);
  }
});
