'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage } = require('./helpers/page');

const HTML = '<!doctype html><html><body><header>'
  + '<span id="status-azura" class="status-dot status-ok" title="AzuraCast"></span>'
  + '<span id="status-music" class="status-dot status-ok" title="Music Server"></span>'
  + '</header></body></html>';

test('the dots take the class of the last report; other values leave them grey', async () => {
  const page = await makePage({ html: HTML, scripts: ['js/StatusMonitor.js'] });
  const monitor = page.get('StatusMonitor');
  const azura = page.document.getElementById('status-azura');
  const music = page.document.getElementById('status-music');
  assert.ok(page.logged('[StatusMonitor] Loading...'));
  assert.equal(monitor.constructor, page.get('StatusMonitorClass'));

  monitor.setAzura('err'); // before init: nothing changes
  assert.equal(azura.className, 'status-dot status-ok');

  monitor.init();
  for (const [status, cls] of [['err', 'status-dot status-err'], ['ok', 'status-dot status-ok'], ['busy', 'status-dot'], [undefined, 'status-dot'], ['err', 'status-dot status-err']]) {
    monitor.setAzura(status);
    assert.equal(azura.className, cls, String(status));
  }
  assert.equal(music.className, 'status-dot status-ok', 'the other dot is untouched');
  monitor.setMusic('err');
  assert.equal(music.className, 'status-dot status-err');
  page.close();
});

test('missing dot elements are ignored', async () => {
  const page = await makePage({ scripts: ['js/StatusMonitor.js'] });
  const monitor = page.get('StatusMonitor');
  monitor.init();
  assert.equal(monitor.azuraDot, null);
  assert.equal(monitor.musicDot, null);
  monitor.setAzura('ok');
  monitor.setMusic('err');
  monitor.updateDot(undefined, 'ok');
  page.close();
});
