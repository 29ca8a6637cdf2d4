'use strict';
// Three players side by side in one run, playing the same 128 kbps Icecast stream behind TLS on the
// loopback rig into a PulseAudio null sink, each with its window hidden:
//   - Goodvibes (a native GStreamer radio player; Debian package "goodvibes", for this bench only),
//   - a bare WebKitGTK window whose <audio> plays the stream (build/velmoran_bench_bare: the floor),
//   - this program, with the station stored and started by one press of the media key "play"
//     through MPRIS, as soon as its player is on the bus.
// Rounds alternate the order. Per player it prints the median over the rounds of
//   exec -> audio playing: from the spawn to the first 50 ms of the stream's tone in the null sink,
//   CPU seconds per minute of the whole process tree while hidden and playing,
//   PSS of the whole process tree (smaps_rollup of every process), and where it sits,
// and the ratios of this program to the bare window.
//
// A start is a listener's usual start: each player has its own home for the whole run and has been
// started once before (untimed), so caches that every program fills once (GStreamer's plugin registry,
// the web view's storage) are in place. --cold gives each start a fresh home instead: the first start
// after installing.
//
// --against=PATH adds another build of this program (its velmoran-radio binary) as a fourth player,
// "against", started the same way: a change measured beside the build before it, in one run.
//
// Runs as root (for Goodvibes the rig's test CA is trusted system-wide while the bench runs):
//   node bench/players.js [--rounds=3] [--window=30] [--only=bare,program] [--cold] [--against=PATH]
//     [--smaps=DIR]  (keeps each measured process's smaps in DIR, as round-player-command-pid)
//     [--as-listener]  (without the test suite's rendering settings, as a listener runs it)
// It starts its own private session bus and X display; it needs the packages goodvibes, pulseaudio
// and pulseaudio-utils beside the test packages (it installs them with apt-get when they are missing).
const { spawn, spawnSync, execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const opts = Object.fromEntries(process.argv.slice(2).map((a) => a.replace(/^--/, '').split('=')));
const ROUNDS = Number(opts.rounds || 3);
const WINDOW_S = Number(opts.window || 30);
const SETTLE_MS = 5000;
const COLD = 'cold' in opts;
const AGAINST = opts.against ? path.resolve(opts.against) : null;
const SMAPS_DIR = opts.smaps ? path.resolve(opts.smaps) : null;

if (!process.env.VELMORAN_BENCH_INNER) {
  const missing = ['goodvibes', 'pulseaudio', 'parec'].filter((b) => spawnSync('sh', ['-c', `command -v ${b}`]).status !== 0);
  if (missing.length) {
    console.log(`# installing the bench's players: apt-get install goodvibes pulseaudio pulseaudio-utils`);
    const r = spawnSync('apt-get', ['install', '-y', '--no-install-recommends', 'goodvibes', 'pulseaudio', 'pulseaudio-utils'],
      { stdio: 'inherit', env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
    if (r.status !== 0) process.exit(1);
  }
}
const { tree, memoryOfTree, reexecUnderDisplay } = require('../e2e/lib/procs');

reexecUnderDisplay(__filename);
// As on a listener's machine without a GPU: without the tests' rendering settings (software GL, no
// compositing), which would hide the program's own choice of renderer.
if ('as-listener' in opts) {
  delete process.env.LIBGL_ALWAYS_SOFTWARE;
  delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
}

const { makeHome, waitFor, sleep, ROOT, BINARY } = require('../e2e/lib/app');
const { startRig, writePrefs } = require('../e2e/lib/rig');
const { stopChild, tempDir } = require('../e2e/lib/stream');

const BARE = path.join(ROOT, 'build', 'velmoran_bench_bare');

// ---- process tree figures ------------------------------------------------------------------------

const TICK = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;
const cpuSeconds = (root) => tree(root).reduce((s, p) => s + p.ticks, 0) / TICK;

function pssOfTree(root) {
  const parts = memoryOfTree(root);
  const sum = (k) => parts.reduce((s, p) => s + p[k], 0) / 1024;
  return { total: sum('pss'), own: sum('own'), parts };
}

// ---- the null sink and its ear -------------------------------------------------------------------

async function startPulse(runtime) {
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: runtime };
  const proc = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
    '--disable-shm=yes', '-L', 'module-native-protocol-unix auth-anonymous=1', '-L', 'module-null-sink sink_name=bench',
    '-L', 'module-always-sink'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  proc.stderr.on('data', (d) => { log += d; });
  const server = `unix:${runtime}/pulse/native`;
  await waitFor(() => spawnSync('pactl', ['--server', server, 'info']).status === 0,
    { timeout: 15000, what: `pulseaudio (${log.trim()})` });
  spawnSync('pactl', ['--server', server, 'set-default-sink', 'bench']);
  return { proc, server, runtime, stop: () => stopChild(proc) };
}

// Listens to the null sink's monitor and reports when a tone of `frequency` is heard: two windows of
// 50 ms in a row whose energy sits mostly at that frequency (Goertzel), loud enough to be sound, or
// that hold the tone at least at half the feeder's amplitude (ffmpeg's sine: 1/8) whatever else
// sounds: the program's start jingle may still play when the station starts under it. The bench's
// station plays 440 Hz, where the jingle holds under 2 % of that power (330 Hz: up to 37 %).
const TONE_FLOOR = 0.25 * ((1 / 8) ** 2 / 2);  // the power of a sine at half the feeder's amplitude

function startEar(server, frequency) {
  const RATE = 8000;
  const N = 400;
  const proc = spawn('parec', ['--server', server, '-d', 'bench.monitor', '--format=s16le', `--rate=${RATE}`,
    '--channels=1', '--latency-msec=20', '--raw'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const coeff = 2 * Math.cos((2 * Math.PI * frequency) / RATE);
  let pending = Buffer.alloc(0);
  let streak = 0;
  let firstAt = 0;
  let waiter = null;
  const ear = {
    heardAt: 0,
    lastHitAt: 0,
    lastHit: () => ear.lastHitAt,
    reset() { streak = 0; firstAt = 0; ear.heardAt = 0; },
    heard(after) { return new Promise((resolve) => { waiter = { after, resolve }; ear.check(); }); },
    check() { if (waiter && ear.heardAt >= waiter.after) { waiter.resolve(ear.heardAt); waiter = null; } },
    stop: () => stopChild(proc),
  };
  proc.stdout.on('data', (chunk) => {
    const now = Date.now();
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= N * 2) {
      let s1 = 0;
      let s2 = 0;
      let energy = 0;
      for (let i = 0; i < N; i++) {
        const x = pending.readInt16LE(i * 2) / 32768;
        energy += x * x;
        const s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      pending = pending.subarray(N * 2);
      const tone = (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (N / 2);  // energy at the frequency
      const hit = (energy / N > 1e-4 && tone / energy > 0.6) || tone / N > TONE_FLOOR;
      if (hit) {
        ear.lastHitAt = now;
        if (streak === 0) firstAt = now - Math.round((N / RATE) * 1000 * (pending.length / (N * 2) + 1));
        streak += 1;
        if (streak === 2 && !ear.heardAt) { ear.heardAt = firstAt; ear.check(); }
      } else {
        streak = 0;
      }
    }
  });
  return ear;
}

// ---- the three players ---------------------------------------------------------------------------

// Goodvibes reads only the system's trust store (GStreamer, libsoup, GnuTLS): the rig's test CA goes
// in there for the length of the bench and out again when it ends, however it ends.
function trustSystemWide(caFile) {
  const target = `/usr/local/share/ca-certificates/velmoran-bench-${process.pid}.crt`;
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.copyFileSync(caFile, target);
  spawnSync('update-ca-certificates', [], { stdio: 'ignore' });
  let removed = false;
  const untrust = () => {
    if (removed) return;
    removed = true;
    fs.rmSync(target, { force: true });
    spawnSync('update-ca-certificates', [], { stdio: 'ignore' });
  };
  process.on('exit', untrust);
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => { untrust(); process.exit(1); });
  return untrust;
}

function run(cmd, args, env) {
  return new Promise((resolve) => execFile(cmd, args, { env, timeout: 5000 }, (err, out) => resolve(err ? null : out)));
}

const PLAYERS = {
  goodvibes: {
    label: 'Goodvibes',
    start: ({ url, env }) => spawn('goodvibes', [url], { env, stdio: 'ignore' }),
    // Goodvibes opens with its window hidden; nothing to do.
    hide: async () => {},
  },
  bare: {
    label: 'bare WebKitGTK',
    start: ({ url, env, rig }) => spawn(BARE, [url, rig.ca.certFile], { env, stdio: 'ignore' }),
    hide: async (proc) => { proc.kill('SIGUSR1'); },
  },
  program: {
    label: 'this program',
    start: ({ env, home, stationId, binary = BINARY }) => {
      writePrefs(home, { vm_station: String(stationId) });
      return spawn(binary, [], { env, stdio: 'ignore' });
    },
    // The media key "play", pressed once, as soon as the program's player is on the bus (playerctl
    // fails while there is none); the page plays it once its boot has made the channel hub.
    whilePending: async ({ env, done }) => {
      while (!done()) {
        if (await run('playerctl', ['-p', 'velmoran', 'play'], env) !== null) return;
        await sleep(50);
      }
    },
    // What the window's close button does: the application's close-window action.
    hide: async (proc, env) => {
      await run('gdbus', ['call', '--session', '--dest', 'com.velmoran.radio', '--object-path', '/com/velmoran/radio',
        '--method', 'org.gtk.Actions.Activate', 'close-window', '[]', '{}'], env);
    },
  },
};
// The other build: this program's ways, its own binary.
PLAYERS.against = { ...PLAYERS.program, label: 'other build', start: (a) => PLAYERS.program.start({ ...a, binary: AGAINST }) };

function keepSmaps(root, prefix) {
  fs.mkdirSync(SMAPS_DIR, { recursive: true });
  for (const p of tree(root)) {
    try {
      fs.writeFileSync(path.join(SMAPS_DIR, `${prefix}-${p.comm}-${p.pid}`), fs.readFileSync(`/proc/${p.pid}/smaps`));
    } catch { /* gone */ }
  }
}

// `home`: the player's home (a fresh one when none is given, removed afterwards); `warmup`: start
// until heard, untimed, and stop.
async function measure(name, { rig, pulse, ear, url, stationId, home = null, warmup = false, round = 0 }) {
  const player = PLAYERS[name];
  const dirs = home || makeHome(`bench-${name}`);
  // One runtime folder for all: the sound server's socket is there, where the web processes' sandbox
  // looks for it.
  const env = { ...process.env, ...dirs, ...rig.env, XDG_RUNTIME_DIR: pulse.runtime, PULSE_SERVER: pulse.server };
  ear.reset();
  const t0 = Date.now();
  const proc = player.start({ url, env, home: dirs, stationId, rig });
  let playing = false;
  const pressing = player.whilePending ? player.whilePending({ env, done: () => playing || proc.exitCode !== null }) : null;
  const heardAt = await Promise.race([ear.heard(t0), sleep(60000).then(() => 0)]);
  playing = true;
  await pressing;
  const result = { name, start: heardAt ? heardAt - t0 : NaN };
  if (heardAt && !warmup) {
    await player.hide(proc, env);
    await sleep(SETTLE_MS);
    const c0 = cpuSeconds(proc.pid);
    const w0 = Date.now();
    await sleep(WINDOW_S * 1000);
    const stillHeard = Date.now() - ear.lastHit() < 1000;
    result.cpu = ((cpuSeconds(proc.pid) - c0) / ((Date.now() - w0) / 1000)) * 60;
    const pss = pssOfTree(proc.pid);
    result.pss = pss.total;
    result.own = pss.own;
    result.parts = pss.parts;
    result.kept = stillHeard;
    if (SMAPS_DIR) keepSmaps(proc.pid, `${round + 1}-${name}`);
  }
  const leftovers = tree(proc.pid).map((p) => p.pid);
  await stopChild(proc);
  for (const pid of leftovers) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
  if (!home) fs.rmSync(dirs.HOME, { recursive: true, force: true });
  await sleep(1000);
  return result;
}

const median = (a) => {
  const s = a.filter((x) => Number.isFinite(x)).sort((x, y) => x - y);
  if (!s.length) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function pad(text, n) { return String(text).padEnd(n); }

(async () => {
  if (!fs.existsSync(BARE)) throw new Error(`${BARE} is missing: run tools/build.sh first`);
  const names = (opts.only ? opts.only.split(',') : ['goodvibes', 'bare', 'program']);
  if (AGAINST) {
    if (!fs.existsSync(AGAINST)) throw new Error(`--against: ${AGAINST} is missing`);
    if (!names.includes('against')) names.push('against');
  }
  const runtime = tempDir('bench-pulse');
  fs.chmodSync(runtime, 0o700);
  process.env.XDG_RUNTIME_DIR = runtime;
  const pulse = await startPulse(runtime);
  // A tray for the program's icon: without one, closing its window would end it.
  const tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'], { stdio: 'ignore' });
  const rig = await startRig({});
  const untrust = names.includes('goodvibes') ? trustSystemWide(rig.ca.caFile) : () => {};
  const station = rig.azura.stationObjects[1];
  const stationId = station.id;
  const url = `https://127.0.0.1:${rig.tls.port}${rig.mountOf(stationId)}`;
  const ear = startEar(pulse.server, 440);  // the second station's tone (see startRig in e2e/lib/rig.js)
  const results = Object.fromEntries(names.map((n) => [n, []]));
  const homes = COLD ? {} : Object.fromEntries(names.map((n) => [n, makeHome(`bench-${n}`)]));
  try {
    for (const name of COLD ? [] : names) {
      const r = await measure(name, { rig, pulse, ear, url, stationId, home: homes[name], warmup: true });
      console.log(`# warm-up ${pad(name, 9)} start ${r.start.toFixed(0)} ms (first start in its home, not counted)`);
    }
    for (let round = 0; round < ROUNDS; round++) {
      const order = names.map((_, i) => names[(i + round) % names.length]);
      for (const name of order) {
        const r = await measure(name, { rig, pulse, ear, url, stationId, home: homes[name], round });
        results[name].push(r);
        const where = (r.parts || []).filter((p) => p.pss > 1024)
          .map((p) => `${p.comm} ${(p.pss / 1024).toFixed(0)}/${(p.own / 1024).toFixed(0)}`).join(', ');
        console.log(`# round ${round + 1} ${pad(name, 9)} start ${r.start.toFixed(0)} ms, cpu ${r.cpu?.toFixed(2)} s/min, ` +
          `pss ${r.pss?.toFixed(0)} MiB, private ${r.own?.toFixed(0)} MiB (pss/private: ${where})${r.kept === false ? ', SOUND STOPPED' : ''}`);
      }
    }
  } finally {
    await ear.stop();
    tray.kill();
    untrust();
    await rig.stop();
    await pulse.stop();
    for (const dirs of Object.values(homes)) fs.rmSync(dirs.HOME, { recursive: true, force: true });
  }
  const m = (name, key) => median((results[name] || []).map((r) => r[key]));
  const cols = names.map((n) => PLAYERS[n].label);
  const ratio = (key) => (results.program && results.bare ? `${(m('program', key) / m('bare', key)).toFixed(2)}x` : '-');
  console.log(`\n${ROUNDS} alternating rounds, ${COLD ? 'each start in a fresh home (first start)' : 'each player in its own home, started once before'}, ` +
    `${WINDOW_S} s hidden and playing per player and round; medians:`);
  console.log(`| median | ${cols.join(' | ')} | program / bare |`);
  console.log(`|---|${cols.map(() => '---|').join('')}---|`);
  console.log(`| exec -> audio playing | ${names.map((n) => `${m(n, 'start').toFixed(0)} ms`).join(' | ')} | ${ratio('start')} |`);
  console.log(`| CPU seconds per minute, hidden and playing | ${names.map((n) => m(n, 'cpu').toFixed(2)).join(' | ')} | ${ratio('cpu')} |`);
  console.log(`| PSS of the whole process tree | ${names.map((n) => `${m(n, 'pss').toFixed(0)} MiB`).join(' | ')} | ${ratio('pss')} |`);
  console.log(`| private memory of the tree | ${names.map((n) => `${m(n, 'own').toFixed(0)} MiB`).join(' | ')} | ${ratio('own')} |`);
})().catch((e) => { console.error(e); process.exit(1); });
