'use strict';
// The alarm's sheet with the real RadioAlarm: the form becomes the alarm's record, the header's
// indicator and the info sheet's line show the next alarm, and the host hears what it needs.
process.env.TZ = 'Europe/Berlin';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, settle } = require('./helpers/page.js');

const HTML = `<!doctype html><html><body>
  <button id="alarm-indicator" class="hidden"><span id="alarm-indicator-text"></span></button>
  <div id="alarm-info-text"></div><button id="alarm-open-btn"></button>
  <div id="alarm-overlay" class="hidden"><input type="checkbox" id="alarm-on"><input id="alarm-time" value="07:00">
    <div id="alarm-days"></div><select id="alarm-station"></select><input id="alarm-volume" value="100"><span id="alarm-volume-text"></span>
    <div id="alarm-status"></div><button id="alarm-close-btn"></button></div>
</body></html>`;

test('the form sets the alarm; the indicator, the info line and the host follow', async () => {
  const now = new Date('2027-01-04T22:00:00').getTime();  // a Monday evening
  const page = await makePage({ html: HTML, scripts: ['js/RadioAlarm.js', 'js/AlarmSheet.js'], fakeTimers: true, now });
  const host = [];
  page.shell.handle('alarm_state', ({ state }) => { host.push(state); return null; });
  const saved = [];
  const player = { play: () => true, isAudible: () => false, setVolume: () => {}, stop: () => {}, playJingle: () => {}, stopJingle: () => {} };
  const alarm = new (page.get('RadioAlarm'))({ player, store: { load: () => null, save: (r) => saved.push(r) } });
  const sheet = new (page.get('AlarmSheet'))({
    alarm, shell: page.shell.iface,
    stations: () => [{ id: 1, name: 'VELMORAN Radio' }, { id: 3, name: 'VELMORAN Rock' }],
    currentStation: () => 3,
  });
  alarm.onChange = (s) => sheet.show(s);
  const $ = (id) => page.document.getElementById(id);
  sheet.show();
  assert.equal($('alarm-indicator').classList.contains('hidden'), true);
  assert.equal($('alarm-info-text').textContent, 'Aus');

  $('alarm-open-btn').click();
  assert.equal($('alarm-overlay').classList.contains('hidden'), false);
  assert.equal($('alarm-station').value, '3', 'a new alarm starts on the station on the dial');
  assert.deepEqual(Array.from($('alarm-days').children).map((b) => b.textContent), ['Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa', 'So']);
  $('alarm-time').value = '06:30';
  $('alarm-time').dispatchEvent(new page.window.Event('change'));
  assert.equal($('alarm-on').checked, true, 'a time set is an alarm on');
  page.document.querySelector('#alarm-days [data-day="3"]').click();  // Wednesday only
  $('alarm-volume').value = '60';
  $('alarm-volume').dispatchEvent(new page.window.Event('change'));
  assert.deepEqual(JSON.parse(JSON.stringify(saved.at(-1))), { on: true, time: '06:30', days: [3], stationId: 3, volume: 0.6 });
  assert.equal($('alarm-status').textContent, 'Nächster Wecker: Mi 06:30 · VELMORAN Rock');
  assert.equal($('alarm-indicator').classList.contains('hidden'), false);
  assert.equal($('alarm-indicator-text').textContent, 'Mi 06:30');
  assert.equal($('alarm-info-text').textContent, 'Nächster Wecker: Mi 06:30');
  await settle(page);
  assert.deepEqual(JSON.parse(JSON.stringify(host.at(-1))), { next_at: new Date('2027-01-06T06:30:00').getTime(), wake: false, ringing: false });

  $('alarm-on').checked = false;
  $('alarm-on').dispatchEvent(new page.window.Event('change'));
  await settle(page);
  assert.equal($('alarm-indicator').classList.contains('hidden'), true);
  assert.deepEqual(JSON.parse(JSON.stringify(host.at(-1))), { next_at: null, wake: false, ringing: false });
  page.close();
});
