'use strict';
// Song requests and the programme, in the main page with its real scripts against an AzuraCast
// that answers as AzuraCast does.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page');
const { indexHTML, pageScripts, installMediaStubs, installImageStub } = require('./app-fixtures');

const BASE = 'https://radio.velmoran.example/api';
const ROCK = { id: 1, name: 'VELMORAN Rock', shortcode: 'velmoran_rock', listen_url: 'https://r.example/rock.mp3', requests_enabled: true };
const EIGHTIES = { id: 2, name: 'VELMORAN 80s', shortcode: 'velmoran_80s', listen_url: 'https://r.example/80s.mp3', requests_enabled: false };

const row = (id, artist, title, url = `/api/station/1/request/${id}`) => ({
  request_id: id, request_url: url,
  song: { id, text: `${artist} - ${title}`, artist, title, album: 'Album', art: `https://radio.velmoran.example/api/station/velmoran_rock/art/${id}.jpg` },
});

async function startPage(t, { requests = () => [], submit = () => null, schedule = () => [], entries = null } = {}) {
  const page = await makePage({
    html: indexHTML(),
    fakeTimers: true,
    prefs: { vm_station: '1' },
    beforeScripts: (w) => {
      w.EventSource = undefined;
      installMediaStubs(w);
      installImageStub(w);
      w.fetch = async () => ({ ok: true, status: 200, blob: async () => new w.Blob(['mp3']) });
    },
    scripts: pageScripts(),
  });
  t.after(() => page.close());
  const now = () => Math.floor(page.window.Date.now() / 1000);
  const entry = (o) => ({
    station: o, now_playing: { song: { id: `s${o.id}`, title: `Song ${o.id}`, artist: 'Band' }, played_at: now() - 20, duration: 600, elapsed: 20, is_request: false },
    playing_next: null, song_history: [],
  });
  page.shell.handle('http_request', ({ req }) => {
    const url = new URL(req.url);
    const ok = (data, status = 200) => ({ status, headers: {}, url: req.url, data });
    if (url.pathname.endsWith('/stations')) return ok([ROCK, EIGHTIES]);
    if (url.pathname.endsWith('/nowplaying')) return ok((entries || entry)([ROCK, EIGHTIES].map(entry)));
    if (url.pathname.includes('/nowplaying_static/')) return ok(null, 404);
    let m = url.pathname.match(/\/station\/(\d+)\/requests$/);
    if (m) return ok(requests(Number(m[1]), url.searchParams));
    m = url.pathname.match(/\/station\/(\d+)\/request\/(.+)$/);
    if (m) return submit(req, m[2]) || ok({ success: true, message: 'Dein Wunsch kommt bald.', formatted_message: 'Dein Wunsch kommt bald.' });
    m = url.pathname.match(/\/station\/(\d+)\/schedule$/);
    if (m) return ok(schedule(Number(m[1]), now()));
    return ok({ message: 'not found' }, 404);
  });
  for (let i = 0; i < 40 && !page.get('hub'); i++) await settle(page, 50);
  await settle(page, 300);
  const $ = (id) => page.document.getElementById(id);
  const calls = (re) => page.shell.calls.filter((c) => c.cmd === 'http_request' && re.test(c.args.req.url));
  return { page, $, calls, now };
}

test('song requests: the button where the station takes them; search and pages; the answer, accepted or refused, in the pill and on the row', async (t) => {
  const songs = [row('a1', 'Abba', 'Waterloo'), row('q1', 'Queen', 'Radio Ga Ga'),
    row('x1', 'Evil', 'Elsewhere', 'https://evil.example/api/station/1/request/x1'),
    row('x2', 'Evil', 'Up', '/api/../../admin/request/x2'), row('x3', 'Evil', 'Other', '/other/station/1/request/x3'),
    row('x4', 'Evil', 'Query', '/api/station/1/request/x4?next=https://evil.example'),
    row('a2', 'Newer', 'Absolute', 'https://radio.velmoran.example/api/station/1/request/a2')];
  const answers = [];
  const { page, $, calls } = await startPage(t, {
    requests: (id, q) => {
      const phrase = (q.get('searchPhrase') || '').toLowerCase();
      const hits = songs.filter((s) => !phrase || s.song.title.toLowerCase().includes(phrase));
      const page = Number(q.get('page'));
      if (phrase === 'many') {
        return { page, per_page: 25, total: 30, total_pages: 2, links: {},
          rows: Array.from({ length: page === 1 ? 25 : 5 }, (_, i) => row(`m${page}-${i}`, 'Many', `Song ${page}-${i}`)) };
      }
      return hits;  // an older server: all rows at once, unpaged
    },
    submit: () => answers.shift(),
  });
  const rows = () => [...$('request-list').querySelectorAll('.request-item')];

  assert.equal($('request-btn').classList.contains('hidden'), false, 'station 1 takes requests');
  page.run('selectStation(2);');
  assert.equal($('request-btn').classList.contains('hidden'), true, 'station 2 does not');
  page.run('selectStation(1);');

  $('request-btn').click();
  await settle(page, 0);
  assert.equal($('request-overlay').classList.contains('hidden'), false);
  assert.equal($('request-station').textContent, 'Rock');
  // Rows whose request address leads elsewhere than the radio server's station requests are not offered.
  assert.deepEqual(rows().map((r) => r.querySelector('.history-title').textContent), ['Waterloo', 'Radio Ga Ga', 'Absolute']);
  assert.equal(rows()[0].dataset.url, `${BASE}/station/1/request/a1`);
  const listAsk = new URL(calls(/\/requests\?/).at(-1).args.req.url);
  assert.equal(listAsk.searchParams.get('per_page'), '25');
  assert.equal(listAsk.searchParams.get('page'), '1');

  // Typing searches once the keys rest.
  const input = $('request-search');
  input.value = 'radio';
  input.dispatchEvent(new page.window.Event('input'));
  input.value = 'radio g';
  input.dispatchEvent(new page.window.Event('input'));
  await settle(page, 300);
  assert.equal(calls(/searchPhrase=radio\+g/).length, 1);
  assert.equal(calls(/searchPhrase=radio&/).length, 0, 'no request for a phrase still being typed');
  assert.deepEqual(rows().map((r) => r.querySelector('.history-title').textContent), ['Radio Ga Ga']);

  // Pages: the next one is added below.
  input.value = 'many';
  input.dispatchEvent(new page.window.Event('input'));
  await settle(page, 300);
  assert.equal(rows().length, 25);
  assert.equal($('request-more').classList.contains('hidden'), false);
  $('request-more').click();
  await settle(page, 0);
  assert.equal(rows().length, 30);
  assert.equal($('request-more').classList.contains('hidden'), true);

  // Send: a POST to the row's address, German asked for; AzuraCast's text in the pill and on the row.
  input.value = '';
  input.dispatchEvent(new page.window.Event('input'));
  await settle(page, 300);
  const refusal = 'Cannot submit request: This song was already requested and will play soon.';
  answers.push(null, { status: 500, headers: {}, url: '', data: { code: 500, type: 'CannotCompleteActionException', message: refusal, formatted_message: refusal, success: false } },
    { status: 429, headers: {}, url: '', data: '<html>Too Many Requests</html>' });
  rows()[0].click();
  await settle(page, 0);
  const sent = calls(/\/request\/a1$/).at(-1).args.req;
  assert.equal(sent.method, 'POST');
  assert.match(sent.headers['Accept-Language'], /^de/);
  assert.equal($('status-pill').textContent, 'Dein Wunsch kommt bald.');
  assert.equal($('request-pill').textContent, 'Dein Wunsch kommt bald.', 'the sheet\'s own pill: the page\'s lies under the sheet');
  assert.equal($('request-pill').classList.contains('hidden'), false);
  assert.equal(rows()[0].disabled, true, 'a requested song waits for its turn');
  assert.equal(rows()[0].querySelector('.request-label').textContent, 'Gewünscht');
  rows()[0].click();
  await settle(page, 0);
  assert.equal(calls(/\/request\/a1$/).length, 1);

  rows()[1].click();
  await settle(page, 0);
  assert.equal($('status-pill').textContent, refusal);
  assert.equal($('request-pill').textContent, refusal);
  assert.equal(rows()[1].querySelector('.request-answer').textContent, refusal);
  assert.equal(rows()[1].querySelector('.request-label').textContent, 'Abgelehnt');
  rows()[1].click();
  await settle(page, 0);
  assert.equal($('status-pill').textContent, 'Musikwunsch abgelehnt.', 'a refusal without a text of its own');
  assert.ok($('status-azura').classList.contains('status-ok'), 'a refusal is no fault of the server');

  await settle(page, 3000);
  assert.equal($('request-pill').classList.contains('hidden'), true, 'three seconds, as the page\'s pill');
  $('request-close-btn').click();
  assert.equal($('request-overlay').classList.contains('hidden'), true);
});

test('a requested song on air is marked in the playlist, in the Now row and in the history', async (t) => {
  const { page, $ } = await startPage(t, {
    entries: (list) => list.map((e) => (e.station.id !== 1 ? e : {
      ...e,
      now_playing: { ...e.now_playing, is_request: true },
      song_history: [{ played_at: e.now_playing.played_at - 200, is_request: true, song: { title: 'Wished', artist: 'B' } },
        { played_at: e.now_playing.played_at - 400, is_request: false, song: { title: 'Plain', artist: 'C' } }],
    })),
  });
  await settle(page, 10000);
  $('history-toggle-btn').click();
  const marks = [...$('history-list').children].map((r) => [r.querySelector('.history-title').textContent, !!r.querySelector('.history-wish'), r.classList.contains('is-request')]);
  assert.deepEqual(marks, [['Song 1', true, true], ['Wished', true, true], ['Plain', false, false]]);
});

test('the programme: offered where the station has shows, the current one "läuft gerade", German times', async (t) => {
  const { page, $ } = await startPage(t, {
    schedule: (id, now) => (id !== 1 ? [] : [
      { id: 2, type: 'streamer', name: 'DJ Nacht', title: 'Nachtfahrt', start_timestamp: now + 3600, end_timestamp: now + 7200, is_now: false },
      { id: 1, type: 'playlist', name: 'Morgen', title: 'Morgenshow', start_timestamp: now - 600, end_timestamp: now + 30, is_now: true },
      { id: 3, type: 'playlist', name: 'x', title: '', start_timestamp: 'soon', end_timestamp: now + 9000 },
    ]),
  });
  assert.equal($('programme-btn').classList.contains('hidden'), false, 'station 1 has shows');
  page.run('selectStation(2);');
  await settle(page, 0);
  assert.equal($('programme-btn').classList.contains('hidden'), true, 'station 2 has none');
  page.run('selectStation(1);');
  $('history-toggle-btn').click();
  $('programme-btn').click();
  assert.equal($('programme-overlay').classList.contains('hidden'), false);
  assert.equal($('history-overlay').classList.contains('hidden'), true, 'the programme takes the playlist\'s place');
  assert.equal($('history-toggle-btn').classList.contains('on'), false);
  const shows = [...$('programme-list').children].map((r) => [
    r.querySelector('.history-title').textContent, r.classList.contains('is-now'),
    (r.querySelector('.history-time') || {}).textContent || '', r.querySelector('.history-artist').textContent]);
  const clock = (s) => { const d = new page.window.Date(s * 1000); return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`; };
  const now = Math.floor(page.window.Date.now() / 1000);
  assert.deepEqual(shows.map((s) => s.slice(0, 3)), [['Morgenshow', true, 'läuft gerade'], ['Nachtfahrt', false, '']]);
  assert.equal(shows[0][3], `Heute ${clock(now - 600)}–${clock(now + 30)}`);

  // The show ends: the next one is the current one.
  await settle(page, 31000);
  $('programme-close-btn').click();
  $('history-toggle-btn').click();
  $('programme-btn').click();
  assert.deepEqual([...$('programme-list').children].map((r) => r.querySelector('.history-title').textContent), ['Nachtfahrt']);
});

test('programme times: today, tomorrow, a weekday, across midnight', async (t) => {
  const page = await makePage({ scripts: ['js/Utils.js', 'js/ProgrammeSheet.js'] });
  t.after(() => page.close());
  const text = page.get('programmeTimeText');
  const at = (d, h, m) => new page.window.Date(2027, 0, d, h, m).getTime() / 1000;
  const now = new page.window.Date(2027, 0, 4, 12, 0).getTime();  // a Monday
  const cases = [
    [at(4, 14, 0), at(4, 16, 30), 'Heute 14:00–16:30'],
    [at(5, 6, 5), at(5, 9, 0), 'Morgen 06:05–09:00'],
    [at(6, 20, 0), at(6, 22, 0), 'Mi, 06.01. 20:00–22:00'],
    [at(4, 23, 0), at(5, 1, 0), 'Heute 23:00–Morgen 01:00'],
  ];
  for (const [start, end, want] of cases) assert.equal(text({ start, end }, now), want);
});
