'use strict';
// What a screen reader is told over AT-SPI (an accessibility bus of this file's own),
// read by e2e/lib/atspi_events.py: the play button's pressed state and name follow playback, and
// a song heard is announced once, as an element added to a polite live region, not at every poll.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, makeHome, removeHome, waitFor } = require('./lib/app');
const { startRig, writePrefs } = require('./lib/rig');
const { stopProc } = require('./lib/desktop');

const A11Y_CONF = '/usr/share/defaults/at-spi2/accessibility.conf';
const missing = [A11Y_CONF, '/usr/lib/python3/dist-packages/pyatspi'].filter((f) => !fs.existsSync(f));

// The accessibility bus is this file's own daemon on a socket in its own folder, named to the
// program and the listener by AT_SPI_BUS_ADDRESS, which both read before anything else. Not the
// one org.a11y.Bus names on the session bus: that bus is shared by every file of the run, and an
// earlier program there (WebKit asks org.a11y.Bus for the address even with the bridge off) has
// already had a launcher activated, which keeps the name and puts its socket at a path in
// ~/.cache/at-spi/ that every session of the user on the machine uses: another session's launcher
// replaces or removes it, and the address given is then a dead or a stranger's socket.
let a11yDir;
let a11y;
let a11yAddress;
let wm;
before(async () => {
  if (missing.length) return;
  a11yDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmoran-a11y-'));
  a11yAddress = `unix:path=${path.join(a11yDir, 'bus')}`;
  // The registry it starts finds its bus by the same variable.
  a11y = spawn('dbus-daemon', [`--config-file=${A11Y_CONF}`, '--nofork', '--print-address=1', `--address=${a11yAddress}`],
    { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, AT_SPI_BUS_ADDRESS: a11yAddress } });
  let out = '';
  a11y.stdout.on('data', (d) => { out += d; });
  await waitFor(() => out.includes('\n'), { what: 'the accessibility bus' });
  wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
});
after(async () => {
  await stopProc(wm);
  await stopProc(a11y);
  if (a11yDir) removeHome(a11yDir);
});

// Who holds the registry's name on the accessibility bus, and its process.
function registryOwner() {
  const bus = (method, arg) => execFileSync('gdbus', ['call', '--address', a11yAddress, '--dest', 'org.freedesktop.DBus',
    '--object-path', '/org/freedesktop/DBus', '--method', `org.freedesktop.DBus.${method}`, arg], { encoding: 'utf8', timeout: 5000 });
  try {
    const name = /'([^']+)'/.exec(bus('GetNameOwner', 'org.a11y.atspi.Registry'))[1];
    const pid = /uint32 (\d+)/.exec(bus('GetConnectionUnixProcessID', name))[1];
    let cmd;
    try { cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ').trim(); } catch { cmd = '(gone)'; }
    return `${name}, pid ${pid} ${cmd}`;
  } catch (e) {
    return `none (${String(e.stderr || e.message).trim()})`;
  }
}

function listen(app) {
  const proc = spawn('/usr/bin/python3', [path.join(__dirname, 'lib', 'atspi_events.py'), path.basename(app.proc.spawnfile)],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, AT_SPI_BUS_ADDRESS: a11yAddress } });
  const events = [];
  let rest = '';
  let errors = '';
  proc.stderr.on('data', (d) => { errors += d; });
  proc.stdout.on('data', (d) => {
    const lines = (rest + d).split('\n');
    rest = lines.pop();
    for (const line of lines.filter(Boolean)) events.push(JSON.parse(line));
  });
  // Why it is not ready yet, for a failure to say.
  const why = () => `${proc.exitCode !== null || proc.signalCode !== null ? `ended (${proc.exitCode ?? proc.signalCode})` : 'still running'}; `
    + `accessibility bus ${a11yAddress}, registry ${registryOwner()}; its stderr: ${errors.trim() || 'nothing'}`;
  return { events, why, stop: () => stopProc(proc) };
}

test('the play button is pressed while heard and a song is announced once per change',
  { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, async () => {
    const rig = await startRig();
    const home = makeHome('screenreader');
    writePrefs(home, { vm_station: '4' });
    // The accessibility bridge on, which the other end-to-end files keep off.
    const app = await launch({ name: 'screenreader', home, env: { ...rig.env, NO_AT_BRIDGE: '0', AT_SPI_BUS_ADDRESS: a11yAddress } });
    let heard;
    try {
      const d = app.driver;
      await waitFor(() => d.exec(`return !!(hub && tuner) && getComputedStyle(document.getElementById('splash-screen')).display === 'none'`),
        { timeout: 45000, what: 'the boot to end' });
      heard = listen(app);
      await waitFor(() => heard.events.some((e) => e.event === 'ready'), { what: 'the AT-SPI listener' })
        .catch((e) => { throw new Error(`${e.message}: ${heard.why()}`); });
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
