'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage } = require('./helpers/page');

test('isLocal and useMockData follow the origin and the mock key', async () => {
  const cases = [
    // url, isLocal, useMockData, radio base, music base
    ['http://localhost:8000/index.html?mock=1', true, true, '/api', '/music/api/v1'],
    ['http://127.0.0.1:3000/index.html?x=2&mock', true, true, '/api', '/music/api/v1'],
    ['http://localhost:8000/index.html', true, false, '/api', '/music/api/v1'],
    ['http://localhost:5000/index.html?mock=1', false, false, 'https://radio.velmoran.example/api', 'https://music.velmoran.example/api/v1'],
    ['http://localhost/index.html?mock=1', false, false, 'https://radio.velmoran.example/api', 'https://music.velmoran.example/api/v1'],
    ['app://localhost/index.html?mock=1', false, false, 'https://radio.velmoran.example/api', 'https://music.velmoran.example/api/v1'],
    ['https://example.org:8000/index.html?mock=1', false, false, 'https://radio.velmoran.example/api', 'https://music.velmoran.example/api/v1'],
  ];
  for (const [url, local, mock, radio, music] of cases) {
    const page = await makePage({ url, scripts: ['js/Config.js'] });
    assert.equal(page.get('isLocal'), local, url);
    assert.equal(page.get('useMockData'), mock, url);
    assert.equal(page.get('AZURA_CONFIG').BASE_URL, radio, url);
    assert.equal(page.get('MUSIC_SERVER_CONFIG').BASE_URL, music, url);
    page.close();
  }
});

test('service addresses come from the deployment settings, with defaults when absent', async () => {
  const custom = await makePage({
    scripts: ['js/Config.js'],
    beforeScripts: (w) => {
      w.VELMORAN_DEPLOYMENT = Object.freeze({ radioApiBase: 'https://127.0.0.1:9443/api', musicApiBase: 'https://127.0.0.1:9444/api/v1' });
    },
  });
  assert.equal(custom.get('AZURA_CONFIG.BASE_URL'), 'https://127.0.0.1:9443/api');
  assert.equal(custom.get('MUSIC_SERVER_CONFIG.BASE_URL'), 'https://127.0.0.1:9444/api/v1');
  custom.close();

  const none = await makePage({ scripts: ['js/Config.js'], beforeScripts: (w) => { delete w.VELMORAN_DEPLOYMENT; } });
  assert.equal(none.get('AZURA_CONFIG.BASE_URL'), 'https://radio.velmoran.example/api');
  assert.equal(none.get('MUSIC_SERVER_CONFIG.BASE_URL'), 'https://music.velmoran.example/api/v1');
  none.close();
});

test('the globals are read-only and the load is logged', async () => {
  const page = await makePage({ scripts: ['js/Config.js'] });
  page.run('try { isLocal = true; } catch (_) {} try { AZURA_CONFIG.BASE_URL = "https://evil.example"; } catch (_) {} try { window.MUSIC_SERVER_CONFIG = {}; } catch (_) {}');
  assert.equal(page.get('isLocal'), false);
  assert.equal(page.get('AZURA_CONFIG.BASE_URL'), 'https://radio.velmoran.example/api');
  assert.equal(page.get('MUSIC_SERVER_CONFIG.BASE_URL'), 'https://music.velmoran.example/api/v1');
  assert.deepEqual(page.logs.map((l) => l.text).filter((t) => t.startsWith('[Config]')), ['[Config] Loading...', '[Config] Host: localhost Port:  -> isLocal: false']);
  page.close();
});
