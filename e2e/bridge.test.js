'use strict';
// The page bridge in the real web view: plug-ins over the host's commands, events through the
// host to every window, and what the desktop's media controls receive.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, makeHome, removeHome, waitFor } = require('./lib/app');

let app;
let home;
let server;
const seen = [];

before(async () => {
  server = http.createServer((req, res) => {
    seen.push({ method: req.method, url: req.url });
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify({ method: req.method }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  home = makeHome('bridge');
  app = await launch({ name: 'bridge', home });
  // The controller binds its own media-session handlers while it starts: let it finish first.
  await waitFor(() => app.driver.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
    { timeout: 45000, what: 'the boot to end' });
});

after(async () => {
  if (app) await app.stop();
  if (server) server.close();
  removeHome(home.HOME);
});

const playerctl = (...args) => execFileSync('playerctl', ['--player=velmoran', ...args], { encoding: 'utf8' }).trim();

test('Preferences: values become text in prefs.json; unknown keys read as null', async () => {
  const r = await app.driver.evalAsync(`
    const P = window.Capacitor.Plugins.Preferences;
    await P.set({ key: 'e2e_num', value: 3 });
    await P.set({ key: 'e2e_null', value: null });
    await P.set({ key: 'e2e_text', value: 'a "quoted" \\\\ line\\nÄ' });
    return { unknown: await P.get({ key: 'e2e_never' }), num: await P.get({ key: 'e2e_num' }) };`);
  assert.deepEqual(r.unknown, { value: null });
  assert.deepEqual(r.num, { value: '3' });
  const file = JSON.parse(fs.readFileSync(path.join(home.XDG_CONFIG_HOME, 'com.velmoran.radio', 'prefs.json'), 'utf8'));
  assert.equal(file.e2e_num, '3');
  assert.equal(file.e2e_null, 'null');
  assert.equal(file.e2e_text, 'a "quoted" \\ line\nÄ');
});

test('CapacitorHttp: get sends GET whatever method it is given; answers carry JSON data', async () => {
  const url = `http://127.0.0.1:${server.address().port}/probe`;
  const r = await app.driver.evalAsync(`
    const H = window.Capacitor.Plugins.CapacitorHttp;
    const viaGet = await H.get({ url: arguments[0], method: 'POST' });
    const viaRequest = await H.request({ url: arguments[0], method: 'DELETE' });
    return { viaGet, viaRequest };`, url);
  assert.equal(r.viaGet.status, 200);
  assert.deepEqual(r.viaGet.data, { method: 'GET' });
  assert.deepEqual(r.viaRequest.data, { method: 'DELETE' });
  assert.deepEqual(seen.slice(-2).map((s) => s.method), ['GET', 'DELETE']);
});

test('media-action words reach the page\'s handlers through the host; toggle follows the last state', async () => {
  // Replace the controller's handlers with recorders (the bridge keeps the last one per action).
  const calls = await app.driver.evalAsync(`
    const got = [];
    const MS = window.Capacitor.Plugins.MediaSession;
    for (const a of ['play', 'pause', 'nexttrack', 'previoustrack', 'stop']) await MS.setActionHandler({ action: a }, () => got.push(a));
    const send = (w) => window.__VELMORAN__.event.emit('media-action', w);
    const settle = () => new Promise((r) => setTimeout(r, 150));
    await MS.setPlaybackState({ playbackState: 'none' });
    await send('toggle'); await settle();
    await MS.setPlaybackState({ playbackState: 'playing' });
    await send('toggle'); await settle();
    await send('next'); await send('previous'); await send('bogus'); await settle();
    await MS.setPlaybackState({ playbackState: 'paused' });
    await send('toggle'); await settle();
    return got;`);
  assert.deepEqual(calls, ['play', 'pause', 'nexttrack', 'previoustrack', 'play']);
});

test('metadata: page pictures become the fallback cover; the media controls show the song', async () => {
  const pushed = await app.driver.evalAsync(`
    const states = [];
    await window.__VELMORAN__.event.listen('mini-state', (e) => states.push(e.payload));
    const MS = window.Capacitor.Plugins.MediaSession;
    await MS.setMetadata({ title: '', artist: 'Band', album: 'VELMORAN Rock', artwork: [{ src: 'assets/icon.webp' }] });
    await MS.setPlaybackState({ playbackState: 'playing' });
    await MS.setMetadata({ title: 'Song', artist: 'Band', album: 'VELMORAN Rock', artwork: [{ src: 'https://music.example.org/c.jpg' }] });
    await new Promise((r) => setTimeout(r, 200));
    return states;`);
  assert.ok(pushed.length >= 3, JSON.stringify(pushed));
  assert.equal(pushed[0].title, '');
  assert.match(pushed[0].cover, /^https:\/\/.*\/apple-icon\.png$/);
  assert.equal(pushed[pushed.length - 1].cover, 'https://music.example.org/c.jpg');
  assert.equal(pushed[pushed.length - 1].state, 'playing');
  await waitFor(() => playerctl('metadata', '--format', '{{title}}|{{artist}}|{{album}}|{{mpris:artUrl}}')
    === 'Song|Band|VELMORAN Rock|https://music.example.org/c.jpg', { what: 'MPRIS metadata' });
  assert.equal(playerctl('status'), 'Playing');
});
