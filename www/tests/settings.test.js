'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page');

const SCRIPTS = ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/Settings.js'];
// jsdom gives the app:// origin no local storage; an http origin on the same host name has one.
const URL = 'http://localhost/index.html';
const same = (actual, expected, msg) => assert.deepEqual(structuredClone(actual), expected, msg);
const prefsWrites = (page) => page.shell.calls.filter((c) => c.cmd === 'prefs_set').map((c) => [c.args.key, c.args.value]);

test('load reads the six keys one after the other, in list order, then a feature\'s own key; preferences first, old local-storage values moved over', async () => {
  const page = await makePage({
    url: URL,
    scripts: [...SCRIPTS, 'js/SongNotifier.js'],
    prefs: { vm_station: '4', vm_eq: '{"gains":[1,2,3,4,5],"preset":null}', vm_notify: '0' },
    localStorage: { vm_eq: '{"gains":[0,0,0,0,0],"preset":"flat"}', vm_liked: '["4:abc"]', other_key: 'x' },
  });
  const keys = ['vm_device_id', 'vm_liked', 'vm_eq', 'vm_station', 'vm_update_checked', 'vm_update_snooze'];
  assert.deepEqual([...page.get('SETTINGS_KEYS')], keys);
  // Each answer is held: the next key may be asked for only once the one before was answered.
  const held = [];
  page.shell.handle('prefs_get', ({ key }) => new Promise((resolve) => held.push({ key, resolve })));
  const Settings = page.get('Settings');
  const loading = Settings.load();
  for (const [i, key] of [...keys, 'vm_notify'].entries()) {
    await settle(page);
    assert.deepEqual(held.map((h) => h.key), [...keys, 'vm_notify'].slice(0, i + 1), `only ${key} asked for now`);
    held[i].resolve(page.prefs.has(key) ? page.prefs.get(key) : null);
  }
  await loading;
  await settle(page);

  assert.equal(Settings.get('vm_notify'), '0', 'the song-notification switch has its own key, loaded after the list');
  assert.equal(Settings.get('vm_eq'), '{"gains":[1,2,3,4,5],"preset":null}', 'the preferences file wins');
  assert.equal(Settings.get('vm_station'), '4');
  assert.equal(Settings.get('vm_liked'), '["4:abc"]', 'found only in local storage');
  assert.deepEqual(prefsWrites(page), [['vm_liked', '["4:abc"]']], 'only the local-only value is moved');
  assert.equal(page.prefs.get('vm_liked'), '["4:abc"]');
  assert.equal(Settings.get('other_key'), null, 'keys outside the list are not loaded');
  assert.equal(Settings.get('vm_device_id'), null);
  same(Settings.getJSON('vm_eq', null), { gains: [1, 2, 3, 4, 5], preset: null });
  assert.ok(page.logged('[Settings] Loaded: vm_liked, vm_eq, vm_station'), page.logs.map((l) => l.text).join('\n'));
  page.close();
});

test('getJSON falls back on a missing key or a text that is not JSON', async () => {
  const page = await makePage({ url: URL, scripts: SCRIPTS, prefs: { vm_liked: '["1:a",' } });
  const Settings = page.get('Settings');
  await Settings.load();
  const fallback = [];
  assert.equal(Settings.getJSON('vm_liked', fallback), fallback);
  assert.equal(Settings.getJSON('vm_eq', 'fb'), 'fb');
  Settings.setJSON('vm_eq', { gains: [0, 1, 2, 3, 4], preset: 'Rock' });
  assert.equal(Settings.get('vm_eq'), '{"gains":[0,1,2,3,4],"preset":"Rock"}');
  same(Settings.getJSON('vm_eq', null), { gains: [0, 1, 2, 3, 4], preset: 'Rock' });
  page.close();
});

test('set writes cache, local storage and preferences; a failed preferences write only warns', async () => {
  const page = await makePage({ url: URL, scripts: SCRIPTS });
  const Settings = page.get('Settings');
  await Settings.load();
  assert.ok(page.logged('[Settings] Loaded: (none)'));

  Settings.set('vm_station', 6);
  assert.equal(Settings.get('vm_station'), '6', 'values are text');
  assert.equal(page.window.localStorage.getItem('vm_station'), '6');
  Settings.set('vm_custom', 'x'); // a key outside the list still goes to both stores
  await settle(page);
  assert.deepEqual(prefsWrites(page), [['vm_station', '6'], ['vm_custom', 'x']]);
  assert.equal(page.window.localStorage.getItem('vm_custom'), 'x');

  page.shell.handle('prefs_set', () => { throw 'disk full'; });
  Settings.set('vm_station', '2');
  assert.equal(Settings.get('vm_station'), '2', 'the cache follows at once');
  await settle(page);
  assert.equal(page.window.localStorage.getItem('vm_station'), '2');
  assert.ok(page.logs.some((l) => l.level === 'warn' && l.text === '[Settings] save failed: disk full'));

  // A fresh page reads the list only.
  const next = await makePage({ url: URL, scripts: SCRIPTS, prefs: Object.fromEntries(page.prefs) });
  await next.get('Settings').load();
  assert.equal(next.get('Settings').get('vm_custom'), null);
  assert.equal(next.get('Settings').get('vm_station'), '6');
  next.close();
  page.close();
});

test('failed preference reads, no bridge and broken local storage all degrade quietly', async () => {
  // Preferences read refused: the local-storage mirror is used.
  const refused = await makePage({ url: URL, scripts: SCRIPTS, localStorage: { vm_station: '5' } });
  refused.shell.handle('prefs_get', () => { throw 'no prefs'; });
  await refused.get('Settings').load();
  assert.equal(refused.get('Settings').get('vm_station'), '5');
  refused.close();

  // No bridge: local storage only, nothing sent, nothing reported.
  const plain = await makePage({ url: URL, scripts: SCRIPTS, bridge: false, localStorage: { vm_eq: '{}' } });
  const S = plain.get('Settings');
  await S.load();
  assert.equal(S.native, null);
  assert.equal(S.get('vm_eq'), '{}');
  S.set('vm_station', '4');
  assert.equal(plain.window.localStorage.getItem('vm_station'), '4');
  assert.deepEqual(plain.shell.calls, []);
  assert.ok(!plain.logs.some((l) => l.level === 'warn' || l.level === 'error'));
  plain.close();

  // Local storage that throws on every access.
  const broken = await makePage({
    url: URL,
    scripts: SCRIPTS,
    prefs: { vm_station: '2' },
    beforeScripts: (w) => { Object.defineProperty(w, 'localStorage', { get() { throw new Error('denied'); } }); },
  });
  const B = broken.get('Settings');
  await B.load();
  assert.equal(B.get('vm_station'), '2');
  B.set('vm_station', '4');
  assert.equal(B.get('vm_station'), '4');
  await settle(broken);
  assert.equal(broken.prefs.get('vm_station'), '4');
  assert.ok(!broken.logs.some((l) => l.level === 'warn' || l.level === 'error'));
  broken.close();
});
