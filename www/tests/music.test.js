'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makePage } = require('./helpers/page');

const music = (name) => JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', 'music', name), 'utf8'));
const BASE = 'https://music.velmoran.example/api/v1';
const SCRIPTS = ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/api/MusicClient.js', 'js/StatusMonitor.js'];
const HTML = '<!doctype html><html><body><span id="status-azura" class="status-ok"></span><span id="status-music" class="status-ok"></span></body></html>';
const plain = (v) => structuredClone(v);

async function musicPage(opts = {}) {
  const page = await makePage({ html: HTML, scripts: SCRIPTS, ...opts });
  const monitor = page.get('StatusMonitor');
  monitor.init();
  // Every report the dot receives, in order.
  page.reports = [];
  const set = monitor.setMusic.bind(monitor);
  monitor.setMusic = (s) => { page.reports.push(s); set(s); };
  page.dot = () => page.document.getElementById('status-music').className;
  page.client = new (page.get('MusicClient'))({ status: monitor });
  return page;
}

test('the envelope is unpacked into one record or none', async () => {
  const page = await musicPage();
  const parse = (a) => page.client._parseResponse(a);
  const list = music('song-list.json');
  assert.deepEqual(plain(parse(list)), list.data[0]);
  assert.deepEqual(plain(parse(music('song-record.json'))), music('song-record.json').data);
  const flat = music('song-flat.json');
  assert.equal(parse(flat), flat);
  for (const answer of [music('song-empty.json'), { data: 'not found' }, { data: 42 }, { data: ['x'] }, { data: [null] },
    { success: false, message: 'no such song' }, {}, null, undefined, 'Not Found', [flat]]) {
    assert.equal(parse(answer), null, JSON.stringify(answer));
  }
  // An empty list with flat fields of its own, and a null data with them, count as flat.
  const own = { data: [], song_id: 's', album_cover: 'https://c' };
  assert.equal(parse(own), own);
  const nulled = { data: null, artist: 'A' };
  assert.equal(parse(nulled), nulled);
  page.close();
});

test('getEnrichedMetadata asks the host for the encoded song key and reports green', async () => {
  const page = await musicPage();
  page.shell.handle('http_request', ({ req }) => ({ status: 200, headers: {}, url: req.url, data: music('song-list.json') }));
  const record = await page.client.getEnrichedMetadata('AC/DC Thunder?&');
  assert.equal(record.song_id, music('song-list.json').data[0].song_id);
  const req = page.shell.calls[0].args.req;
  assert.deepEqual(plain(req), { url: `${BASE}/song/AC%2FDC%20Thunder%3F%26`, headers: { 'Content-Type': 'application/json' }, method: 'GET' });
  assert.deepEqual(page.reports, ['ok']);
  for (const line of ['[MusicClient] getEnrichedMetadata: AC/DC Thunder?&', '[MusicClient] _fetch: /song/AC%2FDC%20Thunder%3F%26',
    '[Music] Request: /song/AC%2FDC%20Thunder%3F%26']) assert.ok(page.logged(line), line);
  assert.ok(page.logs.some((l) => l.text.startsWith('[MusicClient] Response: {')));

  for (const key of ['', null, undefined]) assert.equal(await page.client.getEnrichedMetadata(key), null);
  assert.equal(page.shell.calls.length, 1, 'no key, no request');
  page.close();
});

test('a failed first attempt falls back to the web view fetch: red, then green', async () => {
  const fetched = [];
  let fetchAnswer;
  const page = await musicPage({ beforeScripts: (w) => { w.fetch = async (url, init) => { fetched.push([url, init]); return fetchAnswer(); }; } });
  const ok = (body) => () => ({ ok: true, status: 200, json: async () => body });

  const firstFailures = [
    () => ({ status: 502, headers: {}, data: '<html>Bad Gateway</html>', url: '' }),
    () => { throw 'operation timed out'; },
  ];
  for (const failure of firstFailures) {
    page.reports.length = 0;
    fetched.length = 0;
    page.shell.handle('http_request', failure);
    fetchAnswer = ok(music('song-record.json'));
    const record = await page.client.getEnrichedMetadata('k1');
    assert.equal(record.artist, 'Neon Parade');
    assert.deepEqual(page.reports, ['err', 'ok']);
    assert.equal(page.dot(), 'status-ok');
    assert.deepEqual(fetched, [[`${BASE}/song/k1`, undefined]], 'the fallback sends no extra headers');
    assert.ok(page.logs.some((l) => l.level === 'warn' && l.text.startsWith('[MusicClient] Native Request Failed, using fallback:')));
    assert.ok(page.logged(`[MusicClient] Using Fallback Fetch for: ${BASE}/song/k1`));
  }

  // Refused by the host for its size or deadline: not asked of the web view again.
  for (const why of ['answer too large: more than 4194304 bytes', 'timed out: no complete answer within 30 s']) {
    page.reports.length = 0;
    fetched.length = 0;
    page.shell.handle('http_request', () => { throw why; });
    assert.equal(await page.client.getEnrichedMetadata('k-refused'), null);
    assert.deepEqual(fetched, [], why);
    assert.deepEqual(page.reports, ['err', 'err'], why);
  }
  page.shell.handle('http_request', firstFailures[1]);

  // Both attempts fail: null, red, and one more red report.
  page.reports.length = 0;
  page.logs.length = 0;
  fetchAnswer = () => ({ ok: false, status: 404, json: async () => ({}) });
  assert.equal(await page.client.getEnrichedMetadata('k2'), null);
  assert.deepEqual(page.reports, ['err', 'err', 'err']);
  assert.equal(page.dot(), 'status-err');
  assert.ok(page.logs.some((l) => l.level === 'error' && l.text === '[MusicClient] Fetch Failed: Error: HTTP 404'));

  // A body that is not JSON: the fetch fails to parse it, which is a failed attempt too.
  page.reports.length = 0;
  fetchAnswer = () => ({ ok: true, status: 200, json: async () => { throw new SyntaxError('Unexpected token N'); } });
  assert.equal(await page.client.getEnrichedMetadata('k3'), null);
  assert.deepEqual(page.reports, ['err', 'err', 'err']);
  page.close();
});

test('an answer without a usable record resolves to null without failing', async () => {
  const page = await musicPage();
  for (const data of ['Not Found', music('song-empty.json'), { data: 'x' }, null, 7]) {
    page.shell.handle('http_request', () => ({ status: 200, headers: {}, data, url: '' }));
    assert.equal(await page.client.getEnrichedMetadata('k'), null, JSON.stringify(data));
  }
  page.close();
});

test('sendLike posts or deletes the like record and passes failures on, without reports', async () => {
  const page = await musicPage();
  page.shell.handle('http_request', ({ req }) => ({ status: 201, headers: {}, data: { ok: true, method: req.method }, url: req.url }));
  assert.deepEqual(plain(await page.client.sendLike('POST', 'abc123', 4, 'dev-1')), { ok: true, method: 'POST' });
  await page.client.sendLike('DELETE', 'abc123', 4, 'dev-1');
  assert.deepEqual(page.shell.calls.map((c) => plain(c.args.req)), ['POST', 'DELETE'].map((method) => ({
    method, url: `${BASE}/like`, headers: { 'Content-Type': 'application/json' },
    data: { song_id: 'abc123', station_id: 4, device_id: 'dev-1' },
  })));

  page.shell.handle('http_request', () => ({ status: 409, headers: {}, data: '', url: '' }));
  await assert.rejects(page.client.sendLike('POST', 'abc123', 4, 'dev-1'), { message: 'HTTP 409' });
  page.shell.handle('http_request', () => { throw 'connection refused'; });
  await assert.rejects(page.client.sendLike('DELETE', 'abc123', 4, 'dev-1'), (e) => e === 'connection refused');
  assert.deepEqual(page.reports, []);
  assert.deepEqual(page.logs.filter((l) => l.text.startsWith('[Music') && !l.text.endsWith('Loading...')).map((l) => l.text), []);
  page.close();

  // Without the bridge: the web view's request with the JSON text as body.
  const sent = [];
  const plainPage = await musicPage({
    bridge: false,
    beforeScripts: (w) => { w.fetch = async (url, init) => { sent.push([url, init]); return { ok: true, status: 204, text: async () => '' }; }; },
  });
  assert.equal(await plainPage.client.sendLike('POST', 's', 2, 'd'), null);
  assert.deepEqual(plain(sent), [[`${BASE}/like`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"song_id":"s","station_id":2,"device_id":"d"}' }]]);
  plainPage.close();
});
