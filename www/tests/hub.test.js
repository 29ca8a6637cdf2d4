'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage } = require('./helpers/page');
const { fakeChannelSource, installMediaStubs, station, dataManagerSource } = require('./app-fixtures');

// A hub with two FM and two AM channel doubles, a settings store and a DataManager double.
async function hubPage() {
  const page = await makePage({
    scripts: ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/Settings.js', 'js/channels/Channel.js', 'js/channels/ChannelHub.js'],
  });
  page.run(`
    ${fakeChannelSource()}
    ${dataManagerSource()}
    var hub = new ChannelHub({ onStation: (id) => Settings.set('vm_station', String(id)) });
    var fm1 = new FakeChannel(1, 'fm', 88.6), fm2 = new FakeChannel(2, 'fm', 92.3);
    var am1 = new FakeChannel('am-a1', 'am', 630), am2 = new FakeChannel('am-a2', 'am', 900);
    hub.setBand('fm', [fm1, fm2]);
    hub.setBand('am', [am1, am2]);`);
  await page.get('Settings').load();
  const g = (n) => page.get(n);
  return { page, hub: g('hub'), fm1: g('fm1'), fm2: g('fm2'), am1: g('am1'), am2: g('am2') };
}

test('lookup: ids compared as text, tuned falls back to the first FM channel', async (t) => {
  const { page, hub, fm1, fm2, am1 } = await hubPage();
  t.after(() => page.close());
  assert.equal(hub.get('2'), fm2);
  assert.equal(hub.get(2), fm2);
  assert.equal(hub.get('am-a1'), am1);
  assert.equal(hub.get(99), null);
  assert.deepEqual([...hub.all().map((c) => String(c.id))], ['1', '2', 'am-a1', 'am-a2']);
  assert.equal(hub.tuned, fm1, 'no tunedId yet');

  assert.equal(hub.tune('2'), true);
  assert.equal(hub.tunedId, 2, 'the channel\'s own id type');
  assert.equal(hub.tune(42), false);
  assert.equal(hub.tuned, fm2, 'an unknown id changes nothing');

  page.run('hub.setBand("fm", [fm1]);');
  assert.equal(hub.tuned, fm1, 'a removed station falls back to the first FM channel');
  page.run('hub.setBand("fm", []);');
  assert.equal(page.get('hub').tuned, null);
});

test('tune stores FM stations only and follows the band rule', async (t) => {
  const { page, hub, fm1, fm2, am1, am2 } = await hubPage();
  t.after(() => page.close());
  const Settings = page.get('Settings');

  // The very first tune never starts playback, even on another band.
  hub.tune('am-a1');
  assert.equal(am1.plays, 0);
  assert.equal(Settings.get('vm_station'), null, 'AM is never stored');

  hub.tune(1);
  assert.equal(fm1.plays, 0, 'nothing was playing: nothing starts');
  assert.equal(hub.stationId, 1);
  assert.equal(Settings.get('vm_station'), '1');

  // Within a band tuning never changes what is heard.
  hub.play(fm1);
  hub.tune(2);
  assert.equal(fm1.isPlaying, true);
  assert.equal(fm2.plays, 0);
  assert.equal(hub.tuned, fm2);
  assert.equal(hub.shown, fm1, 'the top shows what is heard');
  assert.equal(hub.playing, fm1);
  assert.equal(Settings.get('vm_station'), '2');

  // Across bands with something playing: the new band plays at once, the radio stops.
  hub.tune('am-a2');
  assert.equal(am2.isPlaying, true);
  assert.equal(fm1.isPlaying, false);
  assert.equal(hub.stationId, 2, 'the last FM station stays the current one while AM plays');
  assert.equal(hub.shown, am2);

  // And back.
  hub.tune(1);
  assert.equal(fm1.isPlaying, true);
  assert.equal(am2.isPlaying, false);

  // Back to FM from an AM tuning while FM plays: nothing of the new band's stream changes.
  hub.tune('am-a1');
  hub.play(fm2);
  hub.tune(1);
  assert.equal(fm2.isPlaying, true, 'the playing channel is on the new band: it keeps playing');
  assert.equal(fm1.isPlaying, false);
});

test('toggleTuned, resume and the last played channel', async (t) => {
  const { page, hub, fm1, fm2, am1 } = await hubPage();
  t.after(() => page.close());

  hub.tune(2);
  hub.toggleTuned();
  assert.equal(fm2.isPlaying, true);
  assert.equal(hub.lastPlayed, fm2);
  hub.tune(1);
  hub.toggleTuned();
  assert.equal(fm1.isPlaying, true);
  assert.equal(fm2.isPlaying, false, 'play stops whatever else plays');
  hub.toggleTuned();
  assert.equal(fm1.isPlaying, false);

  // resume on the same band plays the last played channel, not the tuned one.
  hub.play(fm2);
  hub.stopAll();
  hub.tune(1);
  hub.resume();
  assert.equal(fm2.isPlaying, true);
  assert.equal(fm1.isPlaying, false);
  hub.stopAll();

  // An AM channel played and stopped, then the band switched to FM with nothing playing:
  // resume plays the tuned FM channel.
  hub.tune('am-a1');
  hub.toggleTuned();
  hub.toggleTuned();
  assert.equal(am1.isPlaying, false);
  hub.tune(2);
  assert.equal(fm2.isPlaying, false, 'nothing played, nothing starts');
  hub.resume();
  assert.equal(fm2.isPlaying, true);
  assert.equal(am1.isPlaying, false);
});

test('stopAll stops a stream whose station left the list', async (t) => {
  let media;
  const page = await makePage({
    beforeScripts: (w) => { media = installMediaStubs(w); },
    scripts: ['js/Config.js', 'js/Utils.js', 'js/LiveShow.js', 'js/Settings.js', 'js/RadioPlayer.js',
      'js/channels/Channel.js', 'js/channels/RadioChannel.js', 'js/channels/ChannelHub.js'],
  });
  t.after(() => page.close());
  const a = station(1, 'velmoran_rock');
  const b = station(2, 'velmoran_brit');
  page.run(`
    ${dataManagerSource()}
    var dataManager = new FakeDataManager(${JSON.stringify([a, b])});
    var radioPlayer = new RadioPlayer({ findStation: (id) => dataManager.getStationById(id) });
    var hub = new ChannelHub({ player: radioPlayer });
    var deps = { dataManager, player: radioPlayer };
    hub.setBand('fm', RadioChannel.fromStations(dataManager.stations, deps));
    hub.tune(2);
    hub.toggleTuned();
    // The list is refreshed without station 2.
    dataManager.stations = dataManager.stations.filter((s) => s.id !== 2);
    hub.setBand('fm', RadioChannel.fromStations(dataManager.stations, deps));`);
  const hub = page.get('hub');
  const rp = page.get('radioPlayer');
  assert.equal(rp.isPlaying, true);
  assert.equal(hub.playing, null, 'no channel claims the orphaned stream');
  hub.stopAll();
  assert.equal(rp.isPlaying, false);
  assert.equal(media.calls.at(-1).op, 'pause');
  // lastPlayed still holds the old channel; resuming it finds no station and plays nothing.
  const plays = media.plays().length;
  page.run('hub.tune(1)');
  hub.resume();
  assert.equal(media.plays().length, plays);
});
