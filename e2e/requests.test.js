'use strict';
// Song requests and the programme in the real program against the loopback AzuraCast (no streams:
// nothing plays here): a request found, sent and refused, the requested song marked when it comes on
// air, and the Sendeplan sheet; screenshots of both sheets at 430×900 and 1920×1080.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor, sleep, sheetSettled, windowsOf, ARTIFACTS } = require('./lib/app');
const { startAzura, startMusic, writePrefs } = require('./lib/rig');

const ID = 1;        // takes requests and has a programme
const PLAIN = 4;     // neither
let app;
let azura;
let music;
let home;

const SONGS = [
  { id: 'rq-abba', artist: 'ABBA', title: 'Waterloo', album: 'Waterloo' },
  { id: 'rq-queen', artist: 'Queen', title: 'Radio Ga Ga', album: 'The Works' },
  { id: 'rq-alpha', artist: 'Alphaville', title: 'Forever Young', album: 'Forever Young' },
  { id: 'rq-nena', artist: 'Nena', title: '99 Luftballons', album: '99 Luftballons' },
  { id: 'rq-falco', artist: 'Falco', title: 'Rock Me Amadeus', album: 'Falco 3' },
];

const shot = async (name) => {
  await app.driver.evalAsync('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  return app.driver.screenshot(path.join(ARTIFACTS, `${name}.png`));
};
const exec = (...a) => app.driver.exec(...a);
const click = async (id) => app.driver.click(await app.driver.find(`#${id}`));
const isHidden = (id) => exec('return document.getElementById(arguments[0]).classList.contains("hidden")', id);
let resize;

before(async () => {
  const t = Math.floor(Date.now() / 1000);
  azura = await startAzura({
    streamOrigin: 'http://127.0.0.1:9',
    requestable: { [ID]: SONGS },
    programme: { [ID]: [
      { name: 'Morgenmagazin', start: t - 1800, end: t + 1800 },
      { name: 'Mittagsmix', start: t + 1800, end: t + 9000 },
      { name: 'Live am Abend mit DJ Kora', start: t + 9000, end: t + 16200, type: 'streamer' },
      { name: 'Nachtfahrt', start: t + 16200, end: t + 30600 },
    ] },
  });
  music = await startMusic({ songInfo: (key) => azura.songs.get(key) });
  home = makeHome('requests');
  writePrefs(home, { vm_station: String(ID) });
  app = await launch({ name: 'requests', home, env: {
    VELMORAN_RADIO_API_URL: azura.apiBase, VELMORAN_MUSIC_API_URL: music.apiBase, VELMORAN_SITE_URL: azura.origin,
  } });
  await waitFor(() => exec(`return !!(hub && tuner) && hub.tuned && hub.tuned.id === ${ID}
    && document.getElementById('splash-screen').style.display === 'none'`), { timeout: 30000, what: 'the boot to end' });
  const [win] = windowsOf(app.proc.pid);
  resize = async (w, h) => {
    execFileSync('xdotool', ['windowsize', win, String(w), String(h)]);
    await waitFor(async () => (await exec('return innerWidth + "x" + innerHeight')) === `${w}x${h}`, { what: `a window of ${w}×${h}` });
    await sleep(400);
  };
  await resize(430, 900);
});

after(async () => {
  if (app) await app.stop();
  if (azura) await azura.stop();
  if (music) await music.stop();
  if (home) removeHome(home.HOME);
});

const rows = () => exec(`return Array.from(document.querySelectorAll('#request-list .request-item')).map((r) => ({
  title: r.querySelector('.history-title').textContent, label: r.querySelector('.request-label').textContent,
  answer: r.querySelector('.request-answer').textContent, disabled: r.disabled }))`);

test('a request found, sent and refused: AzuraCast\'s own answers in the pill and on the row', async () => {
  assert.equal(await isHidden('request-btn'), false, 'the station takes requests');
  await exec(`selectStation(${PLAIN})`);
  assert.equal(await isHidden('request-btn'), true, 'a station that does not has no button');
  await exec(`selectStation(${ID})`);
  await shot('requests-main-430x900');

  await click('request-btn');
  await sheetSettled(app.driver, 'request-overlay');
  await waitFor(async () => (await rows()).length === SONGS.length, { what: 'the requestable songs' });
  assert.deepEqual((await rows()).map((r) => r.title), ['Waterloo', 'Forever Young', 'Rock Me Amadeus', '99 Luftballons', 'Radio Ga Ga']);

  const search = await app.driver.find('#request-search');
  await app.driver.cmd('POST', app.driver.s(`/element/${search}/value`), { text: 'radio' });  // typed, key by key
  await waitFor(async () => (await rows()).length === 1, { what: 'the search' });
  assert.ok(azura.requests.some((r) => /\/api\/station\/1\/requests\?.*searchPhrase=radio/.test(r.path)));
  const queen = await app.driver.find('#request-list .request-item');
  await app.driver.click(queen);
  await waitFor(() => azura.songRequests.length === 1, { what: 'the request at the server' });
  const sent = azura.songRequests[0];
  assert.deepEqual([sent.requestId, sent.method, sent.language], ['rq-queen', 'POST', 'de']);
  await waitFor(async () => (await rows())[0].label === 'Gewünscht', { what: 'the row marked' });
  const pill = () => exec(`const p = document.getElementById('request-pill'); const r = p.getBoundingClientRect();
    return { text: p.textContent, shown: !p.classList.contains('hidden') && r.height > 0 && r.bottom <= innerHeight }`);
  assert.deepEqual(await pill(), { text: 'Dein Musikwunsch wurde übermittelt und wird bald gespielt.', shown: true });
  await shot('sheet-requests-sent-430x900');

  // The same listener again within the station's delay: refused, in AzuraCast's words.
  await exec(`const i = document.getElementById('request-search'); i.value = ''; i.dispatchEvent(new Event('input'));`);
  await waitFor(async () => (await rows()).length === SONGS.length, { what: 'all songs again' });
  await app.driver.click(await app.driver.find('#request-list .request-item'));
  await waitFor(async () => (await rows())[0].label === 'Abgelehnt', { what: 'the refusal' });
  const refused = (await rows())[0];
  assert.match(refused.answer, /^Musikwunsch nicht möglich: Du hast gerade erst einen Wunsch abgeschickt! Bitte warte \d+ Minuten\.$/);
  assert.deepEqual(await pill(), { text: refused.answer, shown: true });
  assert.equal(refused.disabled, false, 'a refused song can be asked for again');
  assert.equal(azura.songRequests.length, 1);
  await shot('sheet-requests-refused-430x900');
  await resize(1920, 1080);
  await shot('sheet-requests-1920x1080');
  await resize(430, 900);
  await click('request-close-btn');
  assert.equal(await isHidden('request-overlay'), true);
});

test('the requested song on air is marked in the playlist', async () => {
  const on = azura.playRequest(ID, 'rq-queen');
  await waitFor(() => exec('return dataManager.getStationById(arguments[0]).nowPlaying.title', ID).then((t) => t === on.now.title),
    { timeout: 20000, what: 'the requested song on air' });
  await click('history-toggle-btn');
  await sheetSettled(app.driver, 'history-overlay');
  const now = await exec(`const r = document.querySelector('#history-list .is-now');
    return { title: r.querySelector('.history-title').textContent, wish: !!r.querySelector('.history-wish'), badge: (r.querySelector('.history-wish') || {}).textContent }`);
  assert.deepEqual(now, { title: 'Radio Ga Ga', wish: true, badge: 'Musikwunsch' });
  await shot('sheet-playlist-request-430x900');
  await click('history-close-btn');
});

test('the Sendeplan sheet: the station\'s shows, the current one "läuft gerade"; none for a station without', async () => {
  await click('history-toggle-btn');
  await sheetSettled(app.driver, 'history-overlay');
  assert.equal(await isHidden('programme-btn'), false);
  await click('programme-btn');
  await sheetSettled(app.driver, 'programme-overlay');
  assert.equal(await isHidden('history-overlay'), true, 'the programme takes the playlist\'s place');
  const shows = await exec(`return Array.from(document.querySelectorAll('#programme-list .programme-item')).map((r) => ({
    name: r.querySelector('.history-title').textContent, now: r.classList.contains('is-now'),
    label: r.querySelector('.history-time') ? r.querySelector('.history-time').textContent : '',
    time: r.querySelector('.history-artist').textContent }))`);
  assert.deepEqual(shows.map((s) => [s.name, s.now, s.label]), [
    ['Morgenmagazin', true, 'läuft gerade'], ['Mittagsmix', false, ''], ['Live am Abend mit DJ Kora', false, ''], ['Nachtfahrt', false, '']]);
  for (const s of shows) assert.match(s.time, /^(Heute|Morgen|\S\S, \d\d\.\d\d\.) \d\d:\d\d–/);
  await shot('sheet-programme-430x900');
  await resize(1920, 1080);
  await shot('sheet-programme-1920x1080');
  await resize(430, 900);
  await click('programme-close-btn');

  await exec(`selectStation(${PLAIN})`);
  await waitFor(() => azura.requests.some((r) => r.path === `/api/station/${PLAIN}/schedule`), { what: 'the other station\'s schedule asked for' });
  await sleep(500);
  await click('history-toggle-btn');
  assert.equal(await isHidden('programme-btn'), true, 'no programme, no button');
  await click('history-close-btn');
});
