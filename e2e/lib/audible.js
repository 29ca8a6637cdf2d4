'use strict';
// What the listener hears: a private PulseAudio server with a null sink for the program to play
// into, and a reader of that sink's monitor that tells when the heard tone changes frequency.
//
//   const pulse = await startPulse();
//   const app = await launch({ env: { ...rig.env, ...pulse.env } });
//   const ear = pulse.listen();                 // starts reading the monitor
//   const at = await ear.switchTo(880);         // ms since 1970 when 880 Hz became audible
//   ear.stop(); await pulse.stop();

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { freePort, waitFor } = require('./app');
const { stopChild, tempDir } = require('./stream');

const RATE = 8000;        // monitor samples per second (mono)
const WINDOW = 160;       // 20 ms windows

// Frequency of one window of 16-bit samples from its zero crossings (Hz), or 0 when silent.
function windowFrequency(samples) {
  let crossings = 0;
  let peak = 0;
  for (let i = 1; i < samples.length; i++) {
    if ((samples[i - 1] < 0) !== (samples[i] < 0)) crossings += 1;
    peak = Math.max(peak, Math.abs(samples[i]));
  }
  if (peak < 500) return 0;
  return (crossings / 2) / (samples.length / RATE);
}

async function startPulse() {
  const dir = tempDir('pulse');
  const port = await freePort();
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: dir, PULSE_RUNTIME_PATH: dir };
  fs.chmodSync(dir, 0o700);
  const args = ['--daemonize=no', '--exit-idle-time=-1', '-n', '--use-pid-file=no', '--log-target=stderr', '--log-level=error',
    '--load=module-null-sink sink_name=ear rate=44100',
    `--load=module-native-protocol-tcp listen=127.0.0.1 port=${port} auth-anonymous=1`,
    '--load=module-always-sink'];
  if (process.getuid && process.getuid() === 0) args.push('--system=no', '--disallow-exit');
  const proc = spawn('pulseaudio', args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let output = '';
  proc.stderr.on('data', (d) => { output += d; });
  const server = `tcp:127.0.0.1:${port}`;
  const clientEnv = { ...process.env, PULSE_SERVER: server, PULSE_SINK: 'ear' };
  await waitFor(() => new Promise((resolve, reject) => {
    if (proc.exitCode !== null) return reject(new Error(`pulseaudio ended: ${output.trim()}`));
    const p = spawn('pactl', ['info'], { env: clientEnv, stdio: 'ignore' });
    p.on('exit', (code) => resolve(code === 0));
  }), { timeout: 15000, what: 'pulseaudio to listen' });

  return {
    env: { PULSE_SERVER: server, PULSE_SINK: 'ear' },
    log: () => output,
    // Reads the sink's monitor from now on. Keeps a record of each window's frequency with the
    // time it was heard.
    listen() {
      return toneReader(spawn('parec', ['-d', 'ear.monitor', '--format=s16le', `--rate=${RATE}`, '--channels=1', '--latency-msec=10', '--raw'],
        { env: clientEnv, stdio: ['ignore', 'pipe', 'ignore'] }));
    },
    async stop() {
      await stopChild(proc);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The same reader on a stream straight from the server, decoded as fast as it arrives: after the
// burst it sits at the live edge, so it times when a change reached the server.
function listenStream(url) {
  return toneReader(spawn('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-fflags', 'nobuffer', '-i', url,
    '-f', 's16le', '-ac', '1', '-ar', String(RATE), 'pipe:1'], { stdio: ['ignore', 'pipe', 'ignore'] }));
}

// Times the tone changes in the 16-bit mono samples a process writes to its standard output.
function toneReader(rec) {
  const heard = [];   // { at, hz, peak }: the window's frequency and its highest sample
  const waiters = new Set();
  let rest = Buffer.alloc(0);
  rec.stdout.on('data', (chunk) => {
    const now = Date.now();
    const data = Buffer.concat([rest, chunk]);
    const whole = Math.floor(data.length / (WINDOW * 2));
    rest = data.subarray(whole * WINDOW * 2);
    // The last sample of the chunk is heard now; earlier ones before it.
    const tailSamples = rest.length / 2;
    for (let w = 0; w < whole; w++) {
      const s = new Int16Array(WINDOW);
      for (let i = 0; i < WINDOW; i++) s[i] = data.readInt16LE((w * WINDOW + i) * 2);
      const startSample = w * WINDOW;
      const samplesAfter = whole * WINDOW - startSample + tailSamples;
      let peak = 0;
      for (let i = 0; i < WINDOW; i++) peak = Math.max(peak, Math.abs(s[i]));
      heard.push({ at: now - (samplesAfter / RATE) * 1000, hz: windowFrequency(s), peak });
    }
    for (const fn of waiters) fn();
    if (heard.length > 30000) heard.splice(0, heard.length - 30000);
  });
  const ear = {
    heard,
    // The most recent frequency heard (Hz).
    current: () => (heard.length ? heard[heard.length - 1].hz : 0),
    // Resolves to the time the tone of `hz` (±15 %) began, once it has held for 200 ms,
    // looking at windows heard after `since` (ms since 1970).
    switchTo(hz, { since = Date.now(), timeout = 30000 } = {}) {
      return new Promise((resolve, reject) => {
        const near = (f) => Math.abs(f - hz) <= hz * 0.15;
        const check = () => {
          const from = heard.findIndex((h) => h.at >= since);
          if (from < 0) return;
          for (let i = from; i + 10 <= heard.length; i++) {
            if (near(heard[i].hz) && heard.slice(i, i + 10).every((h) => near(h.hz))) {
              waiters.delete(check);
              clearTimeout(t);
              resolve(heard[i].at);
              return;
            }
          }
        };
        const t = setTimeout(() => { waiters.delete(check); reject(new Error(`no ${hz} Hz tone heard`)); }, timeout);
        waiters.add(check);
        check();
      });
    },
    stop: () => { rec.kill('SIGTERM'); },
  };
  return ear;
}

module.exports = { startPulse, listenStream, windowFrequency };
