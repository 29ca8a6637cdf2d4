'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle, DEPLOYMENT } = require('./helpers/page.js');

const HTML = `<!doctype html><html lang="de"><body>
  <button id="like-btn" class="action-btn like-btn" aria-pressed="false"></button>
</body></html>`;
const SCRIPTS = ['js/Config.js', 'js/Settings.js', 'js/api/MusicClient.js', 'js/Likes.js'];
const LIKE_URL = `${DEPLOYMENT.musicApiBase}/like`;

const plain = (v) => JSON.parse(JSON.stringify(v));

// A fake music server behind the host's http_request: answers /like with `server.status`
// (or fails like a dead network when it is 0) and records every request.
async function likesPage({ prefs = {} } = {}) {
  const server = { status: 200, requests: [], hold: null };
  const page = await makePage({ html: HTML, scripts: SCRIPTS, prefs });
  page.shell.handle('http_request', async ({ req }) => {
    server.requests.push(req);
    if (server.hold) await server.hold;
    if (req.url !== LIKE_URL) return { status: 404, headers: {}, data: null, url: req.url };
    if (server.status === 0) throw 'error sending request';
    return { status: server.status, headers: {}, data: { ok: server.status < 400 }, url: req.url };
  });
  await page.get('Settings').load();
  const status = [];
  page.window.onStatus = (m) => status.push(m);
  page.run(`var likeStore = new LikeStore(new MusicClient(), Settings);
    var shownChannel = null;
    var likeButton = new LikeButton({ store: likeStore, shown: () => shownChannel, showStatus: onStatus });`);
  const store = page.get('likeStore');
  const liked = () => JSON.parse(page.prefs.get('vm_liked') || '[]');
  return { page, server, store, status, liked };
}

test('device id: made once and stored, then reused unchanged', async () => {
  const first = await likesPage();
  const id = first.store.deviceId;
  assert.match(id, /^[0-9a-f-]{36}$|^d-[0-9a-z]+-[0-9a-z]{1,10}$/);
  assert.equal(first.page.prefs.get('vm_device_id'), id);
  first.page.close();

  const again = await likesPage({ prefs: { vm_device_id: id } });
  assert.equal(again.store.deviceId, id);
  assert.equal(again.page.shell.calls.filter((c) => c.cmd === 'prefs_set' && c.args.key === 'vm_device_id').length, 0);
  again.page.close();

  const empty = await likesPage({ prefs: { vm_device_id: '' } });
  assert.ok(empty.store.deviceId && empty.store.deviceId !== '');
  empty.page.close();
});

test('like and take-back reach the server with song, station and device; the list changes at once', async () => {
  const h = await likesPage();
  let release;
  h.server.hold = new Promise((r) => { release = r; });
  const liking = h.store.toggle(3, 'abc123');
  assert.equal(h.store.isLiked(3, 'abc123'), true, 'optimistic');
  assert.deepEqual(h.liked(), ['3:abc123']);
  release();
  h.server.hold = null;
  assert.equal(await liking, true);
  const dev = h.store.deviceId;
  assert.deepEqual(plain(h.server.requests[0]), {
    method: 'POST', url: LIKE_URL, headers: { 'Content-Type': 'application/json' },
    data: { song_id: 'abc123', station_id: 3, device_id: dev },
  });
  assert.equal(await h.store.toggle(3, 'abc123'), false);
  assert.equal(h.server.requests[1].method, 'DELETE');
  assert.deepEqual(plain(h.server.requests[1].data), { song_id: 'abc123', station_id: 3, device_id: dev });
  assert.equal(h.store.isLiked(3, 'abc123'), false);
  assert.deepEqual(h.liked(), []);
  h.page.close();
});

test('a refused change is undone; a refused take-back puts the key back at the newest end', async () => {
  for (const status of [500, 0]) {
    const h = await likesPage({ prefs: { vm_liked: JSON.stringify(['1:a', '1:b', '2:c']) } });
    h.server.status = status;
    assert.equal(await h.store.toggle(1, 'z'), null, `like refused (${status})`);
    assert.deepEqual(h.liked(), ['1:a', '1:b', '2:c']);
    assert.equal(await h.store.toggle(1, 'a'), null, `take-back refused (${status})`);
    assert.deepEqual(h.liked(), ['1:b', '2:c', '1:a']);
    assert.equal(h.store.isLiked(1, 'a'), true);
    assert.ok(h.page.logged('[Likes] Server refused:'));
    h.page.close();
  }
});

test('the list keeps the newest 500 keys', async () => {
  const full = Array.from({ length: 500 }, (_, i) => `1:s${i}`);
  const h = await likesPage({ prefs: { vm_liked: JSON.stringify(full) } });
  assert.equal(await h.store.toggle(1, 'new'), true);
  const saved = h.liked();
  assert.equal(saved.length, 500);
  assert.equal(saved[0], '1:s1');
  assert.equal(saved[499], '1:new');
  assert.equal(h.store.isLiked(1, 's0'), false);
  h.page.close();
});

test('a broken vm_liked gives an empty list', async () => {
  for (const stored of ['[not json', '{"1:a":true}', '"1:a"', 'null']) {
    const h = await likesPage({ prefs: { vm_liked: stored } });
    assert.deepEqual(plain(h.store.liked), [], stored);
    assert.equal(await h.store.toggle(1, 'a'), true);
    assert.deepEqual(h.liked(), ['1:a']);
    h.page.close();
  }
});

test('like button: disabled without a likeable song; liked state, pop and "Like not saved"', async () => {
  const h = await likesPage();
  const btn = h.page.document.getElementById('like-btn');
  const radio = (id, song) => ({ id, can: (f) => f === 'like', nowPlaying: song });
  const video = { id: 'am-a1', can: () => false, nowPlaying: { id: 'am-a1/4bcfc339', title: 'x' } };
  const button = h.page.get('likeButton');
  const update = (ch) => button.update(ch);
  for (const [ch, disabled] of [[null, true], [radio(1, null), true], [radio(1, { title: 't', artist: 'a' }), true], [video, true], [radio(1, { id: 'q1' }), false]]) {
    update(ch);
    assert.equal(btn.disabled, disabled, JSON.stringify(ch && ch.nowPlaying));
    assert.equal(btn.getAttribute('aria-pressed'), 'false');
  }

  const shown = radio(2, { id: 's9' });
  h.page.window.shownChannel = shown;
  const toggleLike = () => button.toggle();
  await toggleLike();
  assert.equal(btn.classList.contains('liked'), true);
  assert.equal(btn.getAttribute('aria-pressed'), 'true');
  assert.equal(btn.classList.contains('pop'), true, 'liking plays the pop');
  btn.classList.remove('pop');
  await toggleLike();
  assert.equal(btn.classList.contains('liked'), false);
  assert.equal(btn.classList.contains('pop'), false, 'taking back plays none');

  h.server.status = 503;
  await toggleLike();
  await settle(h.page);
  assert.deepEqual(h.status, ['Like not saved']);
  assert.equal(btn.classList.contains('liked'), false, 'the button shows the restored state');
  assert.equal(btn.getAttribute('aria-pressed'), 'false');
  assert.equal(h.store.isLiked(2, 's9'), false);

  h.page.window.shownChannel = video;
  const before = h.server.requests.length;
  await toggleLike();
  assert.equal(h.server.requests.length, before, 'a video channel cannot be liked');
  h.page.close();
});
