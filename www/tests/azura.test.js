'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makePage, settle } = require('./helpers/page');

const fixture = (name) => JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', 'azuracast', name), 'utf8'));
const HTML = '<!doctype html><html><body>'
  + '<span id="status-azura" class="status-dot status-ok"></span><span id="status-music" class="status-dot status-ok"></span>'
  + '</body></html>';
const SCRIPTS = ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/api/AzuraClient.js', 'js/StatusMonitor.js'];
const BASE = 'https://radio.velmoran.example/api';

async function radioPage(opts = {}) {
  const page = await makePage({ html: HTML, scripts: SCRIPTS, ...opts });
  page.get('StatusMonitor').init();
  page.dot = () => page.document.getElementById('status-azura').className.replace('status-dot', '').trim();
  page.errors = () => page.logs.filter((l) => l.level === 'error').map((l) => l.text);
  return page;
}

test('the two requests go through the host as JSON GETs and report green', async () => {
  const page = await radioPage({ fakeTimers: true });
  const stations = fixture('stations.json');
  page.shell.handle('http_request', ({ req }) => ({
    status: 200, headers: {}, url: req.url,
    data: req.url.includes('/stations') ? stations : fixture('nowplaying.json'),
  }));
  const client = new (page.get('AzuraClient'))({ status: page.get('StatusMonitor') });
  assert.equal(client.baseUrl, BASE);
  assert.ok(page.logged('[AzuraClient] Loading...'));

  page.get('StatusMonitor').setAzura('err');
  const answer = await client.getStations();
  assert.equal(answer.length, 4);
  assert.equal(page.dot(), 'status-ok');
  const now = Date.UTC(2026, 11, 15, 12, 0, 0);
  await client.getNowPlaying();
  page.clock.tick(1234);
  await client.getNowPlaying();

  const reqs = page.shell.calls.map((c) => c.args.req);
  assert.deepEqual(reqs.map((r) => [r.method, r.url, r.headers && r.headers['Content-Type']]), [
    ['GET', `${BASE}/stations?hydrate=1`, 'application/json'],
    ['GET', `${BASE}/nowplaying?t=${now}`, 'application/json'],
    ['GET', `${BASE}/nowplaying?t=${now + 1234}`, 'application/json'],
  ]);
  assert.ok(page.logged('[Azura] Request: /stations?hydrate=1'));
  page.close();
});

test('error statuses and refused commands fail, turn the dot red and log the two lines', async () => {
  const page = await radioPage();
  const client = new (page.get('AzuraClient'))({ status: page.get('StatusMonitor') });
  const cases = [
    // host answer (or thrown error), expected rejection, expected "[Azura] Fail: " text
    [() => ({ status: 429, headers: {}, data: fixture('stations-429.json'), url: '' }), `HTTP 429 from ${BASE}/stations?hydrate=1`],
    [() => ({ status: 503, headers: {}, data: '<html>Service Unavailable</html>', url: '' }), `HTTP 503 from ${BASE}/stations?hydrate=1`],
    [() => { throw 'error sending request for url'; }, 'error sending request for url'],
    [() => null, `HTTP undefined from ${BASE}/stations?hydrate=1`],
  ];
  for (const [answer, message] of cases) {
    page.logs.length = 0;
    page.shell.handle('http_request', answer);
    page.get('StatusMonitor').setAzura('ok');
    await assert.rejects(client.getStations(), (e) => (e.message || e) === message);
    assert.equal(page.dot(), 'status-err', message);
    assert.deepEqual(page.errors(), [`[Azura] Fail: ${message}`, `[Azura] URL: ${BASE}/stations?hydrate=1`]);
  }

  // The next successful poll turns it green again; a body that is not JSON is passed on as text.
  page.shell.handle('http_request', () => ({ status: 200, headers: {}, data: 'maintenance', url: '' }));
  assert.equal(await client.getNowPlaying(), 'maintenance');
  assert.equal(page.dot(), 'status-ok');
  page.close();
});

test('without the bridge the web view fetches the URL itself', async () => {
  let answer;
  const fetched = [];
  const page = await radioPage({
    bridge: false,
    beforeScripts: (w) => { w.fetch = async (url, init) => { fetched.push([url, init]); return answer(); }; },
  });
  const client = new (page.get('AzuraClient'))({ status: page.get('StatusMonitor') });

  answer = () => ({ ok: true, status: 200, json: async () => [] });
  assert.deepEqual(structuredClone(await client.getStations()), []);
  assert.deepEqual(fetched, [[`${BASE}/stations?hydrate=1`, undefined]]);
  assert.equal(page.dot(), 'status-ok');

  answer = () => ({ ok: false, status: 500, json: async () => ({}) });
  await assert.rejects(client.getStations(), { message: 'HTTP 500' });
  assert.equal(page.dot(), 'status-err');
  answer = () => ({ ok: true, status: 200, json: async () => { throw new SyntaxError('Unexpected token'); } });
  page.get('StatusMonitor').setAzura('ok');
  await assert.rejects(client.getStations(), SyntaxError);
  assert.equal(page.dot(), 'status-err');
  assert.deepEqual(page.errors(), []);
  page.close();
});

test('without a status indicator the client still works', async () => {
  const page = await makePage({ scripts: ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/api/AzuraClient.js'] });
  const client = new (page.get('AzuraClient'))();
  page.shell.handle('http_request', () => ({ status: 500, headers: {}, data: '', url: '' }));
  await assert.rejects(client.getStations(), /HTTP 500/);
  page.shell.handle('http_request', () => ({ status: 200, headers: {}, data: [], url: '' }));
  await client.getStations();
  await settle(page);
  page.close();
});
