'use strict';
// What a screen reader is told over AT-SPI (the accessibility bus of this file's own session),
// read by e2e/lib/atspi_events.py: the play button's pressed state and name follow playback, and
// a song heard is announced once, as an element added to a polite live region, not at every poll.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor } = require('./lib/app');
const { startRig, writePrefs } = require('./lib/rig');
const { stopProc } = require('./lib/desktop');

const LAUNCHER = '/usr/libexec/at-spi-bus-launcher';
const missing = [LAUNCHER, '/usr/lib/python3/dist-packages/pyatspi'].filter((f) => !fs.existsSync(f));

let launcher;
let wm;
before(() => {
  if (missing.length) return;
  launcher = spawn(LAUNCHER, ['--launch-immediately'], { stdio: 'ignore' });
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
});
after(async () => {
  await stopProc(wm);
  await stopProc(launcher);
});

function listen(app) {
  const proc = spawn('/usr/bin/python3', [path.join(__dirname, 'lib', 'atspi_events.py'), path.basename(app.proc.spawnfile)],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const events = [];
  let rest = '';
  proc.stdout.on('data', (d) => {
    const lines = (rest + d).split('\n');
    rest = lines.pop();
    for (const line of lines.filter(Boolean)) events.push(JSON.parse(line));
  });
  return { events, stop: () => stopProc(proc) };
}

test('the play button is pressed while heard and a song is announced once per change',
  { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, async () => {
    const rig = await startRig();
    const home = makeHome('screenreader');
    writePrefs(home, { vm_station: '4' });
    // The accessibility bridge on, which the other end-to-end files keep off.
    const app = await launch({ name: 'screenreader', home, env: { ...rig.env, NO_AT_BRIDGE: '0' } });
    let heard;
    try {
      const d = app.driver;
      await waitFor(() => d.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
        { timeout: 45000, what: 'the boot to end' });
      heard = listen(app);
      await waitFor(() => heard.events.some((e) => e.event === 'ready'), { what: 'the AT-SPI listener' });
      const win = execFileSync('xdotool', ['search', '--pid', String(app.proc.pid), '--name', '^VELMORAN Radio$'], { encoding: 'utf8' }).split('\n')[0];
      await waitFor(() => { try { execFileSync('xdotool', ['windowactivate', '--sync', win]); return true; } catch { return false; } },
        { what: 'the window manager to activate the window' });
      const pressedEvents = () => heard.events.filter((e) => e.event.startsWith('object:state-changed:pressed'));
      const announced = () => heard.events.filter((e) => e.event.startsWith('object:children-changed:add')).map((e) => e.added);

      // Focus on the play button: its name, and the song on air as its description.
      await d.exec(`document.getElementById('play-pause-btn').focus(); return 1`);
      const focused = await waitFor(() => heard.events.find((e) => e.event.includes('focused') && e.role === 'toggle button'),
        { what: 'the play button focused' });
      assert.equal(focused.name, 'Play');
      assert.equal(focused.pressed, false);
      const song = await d.exec('const s = hub.tuned.nowPlaying; return { title: s.title, artist: s.artist }');
      assert.equal(focused.description, `${song.title} ${song.artist}`, 'the artist on air is in the accessible text');

      // Play: pressed, named "Pause", and the song announced politely once.
      execFileSync('xdotool', ['key', 'space']);
      const on = await waitFor(() => pressedEvents().find((e) => e.pressed), { timeout: 30000, what: 'the pressed state' });
      assert.equal(on.name, 'Pause');
      await waitFor(() => announced().length === 1, { timeout: 30000, what: 'the song announced' });
      assert.deepEqual(announced(), [`Jetzt: ${song.artist} – ${song.title}`]);
      const live = heard.events.find((e) => e.added);
      assert.equal(live.live, 'polite');

      // The next song, when it is heard: one more announcement; the polls between add none.
      rig.azura.nextSong(4, { inSeconds: 1 });
      await waitFor(() => announced().length === 2, { timeout: 40000, what: 'the next song announced' });
      const next = await d.exec('const s = hub.playing.nowPlaying; return { title: s.title, artist: s.artist }');
      assert.equal(announced()[1], `Jetzt: ${next.artist} – ${next.title}`);
      // Screen refreshes with the same song (a poll's answer, a button) say nothing new. Then pause:
      // not pressed, named "Play" again; its event comes after any the refreshes would have caused.
      assert.equal(await d.exec('for (let i = 0; i < 3; i++) updateUI(); return typeof updateUI'), 'function');
      execFileSync('xdotool', ['key', 'space']);
      const off = await waitFor(() => pressedEvents().slice(1).find((e) => !e.pressed), { what: 'pressed state off' });
      assert.equal(off.name, 'Play');
      assert.equal(announced().length, 2, 'a refresh with the same song announces nothing');
    } finally {
      if (heard) await heard.stop();
      await app.stop();
      await rig.stop();
      removeHome(home.HOME);
    }
  });
