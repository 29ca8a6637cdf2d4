'use strict';
// The system media controls as a desktop sees them: the real playerctl on the session bus against the
// real program playing the loopback rig's live streams.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const { launch, makeHome, removeHome, waitFor } = require('./lib/app');
const { startRig, writePrefs } = require('./lib/rig');

function playerctl(...args) {
  return new Promise((resolve, reject) => {
    execFile('playerctl', args, { timeout: 10000 }, (err, stdout, stderr) => {
      if (err && !/No players found/.test(stderr)) reject(new Error(`playerctl ${args.join(' ')}: ${stderr || err.message}`));
      else resolve(err ? '' : stdout.trim());
    });
  });
}

const players = async () => (await playerctl('-l')).split('\n').filter(Boolean);

const AUDIO = `const a = radioPlayer.audio;
  return { src: a.src, paused: a.paused, time: a.currentTime, isPlaying: radioPlayer.isPlaying,
    current: radioPlayer.currentStationId, tuned: hub.tuned && hub.tuned.id,
    dial: document.getElementById('tuner-station').textContent };`;

describe('media keys and the now-playing panel through MPRIS', () => {
  let rig;
  let app;
  let d;
  let player;
  let home;
  const meta = async () => {
    const out = await playerctl('-p', player, 'metadata', '--format', '{{xesam:album}}\n{{xesam:artist}}\n{{xesam:title}}');
    const [album, artist, title] = out.split('\n');
    return { album, artist, title };
  };
  const status = () => playerctl('-p', player, 'status');

  // Waits until the given station is heard: its stream is current and the play position moves on.
  async function hearing(id) {
    const first = await waitFor(async () => {
      const a = await d.exec(AUDIO);
      return a.current === id && a.isPlaying && !a.paused && a;
    }, { timeout: 20000, what: `station ${id} to play` });
    return waitFor(async () => {
      const a = await d.exec(AUDIO);
      return a.current === id && !a.paused && a.time >= first.time + 1 && a;
    }, { timeout: 20000, what: `station ${id}'s stream to advance` });
  }

  before(async () => {
    rig = await startRig();
    home = makeHome('mediakeys');
    writePrefs(home, { vm_station: '4' });  // VELMORAN 80s, 99.7 MHz: third of four on the dial
    app = await launch({ name: 'mediakeys', home, env: rig.env });
    d = app.driver;
    await waitFor(() => d.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
      { timeout: 45000, what: 'the boot to end' });
  });
  after(async () => {
    if (app) await app.stop();
    if (home) removeHome(home.HOME);
    if (rig) await rig.stop();
  });

  test('one player on the bus, ours, also while a stream plays; it shows station, artist and title', async () => {
    const idle = await waitFor(async () => { const l = await players(); return l.length && l; }, { what: 'a player on the bus' });
    assert.equal(idle.length, 1, `players: ${idle}`);
    [player] = idle;
    assert.match(player, /velmoran/i);

    // "play" with nothing played before resumes the tuned station.
    await playerctl('-p', player, 'play');
    await hearing(4);
    // The web view's media stack may announce a player of its own once a media element plays.
    assert.deepEqual(await players(), [player]);
    await waitFor(async () => (await status()) === 'Playing', { what: 'status Playing' });
    await waitFor(async () => (await meta()).title === 'Cassette Heart', { what: 'the song in the metadata' });
    assert.deepEqual(await meta(), { album: 'VELMORAN 80s', artist: 'Neon Parade', title: 'Cassette Heart' });
    assert.deepEqual(await players(), [player]);
  });

  test('play-pause stops the stream and starts it again', async () => {
    await playerctl('-p', player, 'play-pause');
    await waitFor(async () => { const a = await d.exec(AUDIO); return !a.isPlaying && a.paused; }, { what: 'the stream to stop' });
    await waitFor(async () => (await status()) === 'Paused', { what: 'status Paused' });

    const before1 = await d.exec(AUDIO);
    await playerctl('-p', player, 'play-pause');
    const again = await hearing(4);
    assert.notEqual(again.src, before1.src, 'a fresh connection to the live point');
    await waitFor(async () => (await status()) === 'Playing', { what: 'status Playing again' });
  });

  test('next and previous tune and play the neighbouring station in dial order, wrapping at both ends', async () => {
    // FM dial: Radio 88.6 (1), Rock 92.3 (3), 80s 99.7 (4), Pimbo 107.1 (6).
    const steps = [
      ['next', 6, 'Pimbo', { album: 'VELMORAN Pimbo', artist: 'Pimbo & Friends', title: 'Hüpf mit!' }],
      ['next', 1, 'Radio', { album: 'VELMORAN Radio', artist: 'Lumen Harbor', title: 'Night Signal' }],
      ['previous', 6, 'Pimbo', { album: 'VELMORAN Pimbo', artist: 'Pimbo & Friends', title: 'Hüpf mit!' }],
    ];
    let from = 4;
    for (const [command, id, dial, want] of steps) {
      await playerctl('-p', player, command);
      const a = await hearing(id);
      assert.equal(a.tuned, id, `${command} from ${from} tunes ${id}`);
      // The needle glides there frame by frame: on a busy machine it may still be on its way.
      await waitFor(async () => (await d.exec(AUDIO)).dial === dial, { what: `the dial to read ${dial}` });
      assert.equal(new URL(a.src).pathname, rig.mountOf(id));
      await waitFor(async () => (await meta()).title === want.title, { what: `metadata of station ${id}` });
      assert.deepEqual(await meta(), want);
      // The old station's stream is let go: one stream at a time.
      await waitFor(() => rig.tls.openStreams(rig.mountOf(from)).length === 0, { what: `station ${from}'s stream to close` });
      assert.equal(rig.tls.openStreams(rig.mountOf(id)).length, 1);
      from = id;
    }
    assert.equal(await status(), 'Playing');
  });

  test('a song change reaches the now-playing panel once it is audible, not before', async () => {
    const ID = 6;
    const old = await meta();
    assert.equal(old.album, 'VELMORAN Pimbo');
    // Reported 12 s ahead of its start, so the page learns of it before it can be heard.
    const change = rig.azura.nextSong(ID, { inSeconds: 12 });
    const seen = [];
    let showAt = null;
    await waitFor(async () => {
      if (showAt === null) {
        showAt = await d.exec(`const s = dataManager.getStationById(${ID}); return s.pending ? s.pending.showAt : null;`);
      }
      const m = await meta();
      seen.push({ at: Date.now() / 1000, title: m.title });
      return m.title === change.now.title;
    }, { timeout: 45000, interval: 250, what: 'the new song in the metadata' });
    assert.ok(showAt !== null, 'the change was held back as pending');
    const early = seen.filter((s) => s.title === change.now.title && s.at < showAt);
    assert.deepEqual(early, [], `nothing new before ${showAt}`);
    assert.ok(seen.some((s) => s.title === old.title), 'the old song was shown while the change was pending');
    assert.deepEqual(await meta(), { album: 'VELMORAN Pimbo', artist: change.now.artist, title: change.now.title });
  });
});
