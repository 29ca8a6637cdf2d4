#!/usr/bin/env node
'use strict';
// Starts the player, with a demo broadcaster on loopback when it has no real one to talk to.
//
//   node tools/demo.js [player options]      (tools/run.sh does this after building)
//
// - When VELMORAN Radio already runs, the player is started once more, which only brings the running
//   window back.
// - When the player's addresses (options, settings file, build settings) name a real radio server,
//   the player starts alone.
// - Otherwise the end-to-end rig (e2e/lib) runs as a demo broadcaster: an AzuraCast-like API whose
//   songs follow the clock, real Icecast streams with synthesised music (a different sound per
//   station, songs of 30 to 75 s), a music server with covers, artist pictures, band texts and likes,
//   all on 127.0.0.1 behind a TLS front whose certificate only this player trusts, for that address.
//   The demo ends with the player: quitting it (tray menu, Ctrl+Q) or Ctrl+C here stops every server.

const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const BINARY = process.env.VELMORAN_BINARY || path.join(ROOT, 'build', 'velmoran-radio');
const { APP_ID } = require('./deployment');
const RATE = 44100;
const SYNTH_VERSION = 1;  // bump when the sound changes: cached station files are made anew

const log = (line) => console.error(`[demo] ${line}`);

// ---- The programme -------------------------------------------------------------------------------

const WIKI = 'https://en.wikipedia.org/wiki/';
const STATIONS = {
  1: { style: 'pop', genre: ['Dream pop', 'Dream_pop'], songs: [
    ['Lumen Harbor', 'Night Signal', 'Coastal Lines'], ['Ferrowind', 'Paper Moons', 'Static Weather'],
    ['Aster Vale', 'Glasshouse', 'Northern Rooms'], ['Mira Solen', 'Tin Sky', 'Tin Sky']] },
  4: { style: 'synth', genre: ['Synth-pop', 'Synth-pop'], songs: [
    ['Neon Parade', 'Cassette Heart', 'Chrome Summer 1984'], ['Velvet Arcade', 'Midnight Drive', 'Synth City'],
    ['Neon Parade', 'Pastel Radio', 'Chrome Summer 1984'], ['Velvet Arcade', 'Laser Love', 'Synth City']] },
  6: { style: 'kids', genre: ['Kinderlied', 'Kinderlied'], songs: [
    ['Pimbo & Friends', 'Hüpf mit!', 'Pimbo Party'], ['Pimbo & Friends', 'Schlaflied', 'Pimbo Party'],
    ['Pimbo & Friends', 'Guten Morgen', 'Pimbo Party']] },
  3: { style: 'rock', genre: ['Hard rock', 'Hard_rock'], streamer: 'DJ Nachtfalke', songs: [
    ['Iron Lantern', 'Gravel Road', 'Gravel Road'], ['Stonebird', 'Ashfall', 'Ember'],
    ['Iron Lantern', 'Black Valley', 'Gravel Road'], ['Stonebird', 'Red Signal', 'Ember']] },
};

const hashOf = (text) => crypto.createHash('md5').update(text).digest();

// Songs of 30 to 75 s, so a change always reaches the screen within 90 s; each station's first song is short, so the first change comes within a minute.
function programme() {
  const plans = {};
  for (const [id, station] of Object.entries(STATIONS)) {
    plans[id] = station.songs.map(([artist, title, album], i) => {
      const h = hashOf(`${artist} - ${title}`);
      const duration = i === 0 ? 35 + (h[0] % 16) : 30 + (h[0] % 46);
      const band = `<h3>${artist}</h3><p>${artist} is a band of the VELMORAN demo broadcaster: this player's own
        synthesiser plays their ${station.genre[0].toLowerCase()} live, a new song every minute or so.
        Read more about <a href="${WIKI}${station.genre[1]}">${station.genre[0]}</a> or about
        <a href="${WIKI}Internet_radio">internet radio</a>.</p>`;
      return {
        duration,
        song: {
          id: h.toString('hex'), art: null, custom_fields: {}, text: `${artist} - ${title}`,
          artist, title, album, genre: station.genre[0], isrc: '', lyrics: '',
        },
        band_info: band,
      };
    });
  }
  return plans;
}

// ---- The synthesiser -----------------------------------------------------------------------------

// A small seeded random source (mulberry32).
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const midiHz = (n) => 440 * 2 ** ((n - 69) / 12);
const WAVES = {
  sine: (x) => Math.sin(2 * Math.PI * x),
  triangle: (x) => 4 * Math.abs(x - Math.floor(x + 0.5)) - 1,
  saw: (x) => 2 * (x - Math.floor(x + 0.5)),
  square: (x) => (x - Math.floor(x) < 0.5 ? 0.7 : -0.7),
};

const STYLES = {
  pop: { bpm: 104, scale: [0, 2, 4, 5, 7, 9, 11], lead: 'triangle', chord: 'pad', drums: 'pop', root: 45 },
  synth: { bpm: 120, scale: [0, 2, 3, 5, 7, 8, 10], lead: 'square', chord: 'arp', drums: 'gated', root: 43 },
  kids: { bpm: 96, scale: [0, 2, 4, 7, 9], lead: 'bell', chord: 'bell', drums: 'shaker', root: 48 },
  rock: { bpm: 138, scale: [0, 3, 5, 7, 10], lead: 'dist', chord: 'power', drums: 'rock', root: 40 },
};
const PROGRESSIONS = [[0, 5, 3, 4], [0, 3, 4, 4], [5, 3, 0, 4], [0, 4, 5, 3], [0, 2, 3, 4]];

// Renders one song into `out` from sample `offset`: bass, chords, a melody and drums, faded in and out.
function renderSong(out, offset, seconds, styleName, seed) {
  const style = STYLES[styleName];
  const rnd = random(seed);
  const n = Math.round(seconds * RATE);
  const beat = 60 / style.bpm;
  const key = style.root + Math.floor(rnd() * 7);
  const progression = PROGRESSIONS[Math.floor(rnd() * PROGRESSIONS.length)];
  const scale = style.scale;
  const degree = (d) => key + scale[((d % scale.length) + scale.length) % scale.length] + 12 * Math.floor(d / scale.length);

  const note = (start, length, hz, gain, wave, decay, drive = 0) => {
    const s0 = offset + Math.round(start * RATE);
    const len = Math.min(Math.round(length * RATE), offset + n - s0);
    for (let i = 0; i < len; i++) {
      const t = i / RATE;
      const env = Math.min(1, t * 200) * Math.exp(-decay * t) * Math.min(1, (len - i) / 200);
      let v;
      if (wave === 'bell') v = WAVES.sine(hz * t) + 0.35 * WAVES.sine(hz * 2.76 * t) * Math.exp(-6 * t);
      else if (wave === 'dist') v = Math.tanh(4 * (WAVES.saw(hz * t) + WAVES.saw(hz * 1.498 * t)));
      else v = WAVES[wave](hz * t);
      if (drive) v = Math.tanh(drive * v);
      out[s0 + i] += gain * env * v;
    }
  };
  const noise = (start, length, gain, decay, bright) => {
    const s0 = offset + Math.round(start * RATE);
    const len = Math.min(Math.round(length * RATE), offset + n - s0);
    let last = 0;
    for (let i = 0; i < len; i++) {
      const w = rnd() * 2 - 1;
      const v = bright ? w - last : (w + last) / 2;
      last = w;
      out[s0 + i] += gain * Math.exp(-decay * i / RATE) * v;
    }
  };
  const kick = (start, gain) => {
    const s0 = offset + Math.round(start * RATE);
    const len = Math.min(Math.round(0.25 * RATE), offset + n - s0);
    let phase = 0;
    for (let i = 0; i < len; i++) {
      const t = i / RATE;
      phase += (45 + 90 * Math.exp(-30 * t)) / RATE;
      out[s0 + i] += gain * Math.exp(-12 * t) * Math.sin(2 * Math.PI * phase);
    }
  };

  const bars = Math.ceil(seconds / (4 * beat));
  let melody = 7;
  for (let bar = 0; bar < bars; bar++) {
    const t0 = bar * 4 * beat;
    const root = progression[bar % progression.length];
    const chord = [root, root + 2, root + 4];
    // Bass on every beat.
    for (let b = 0; b < 4; b++) note(t0 + b * beat, beat * 0.9, midiHz(degree(root) - 12), 0.28, 'triangle', 3);
    // Chords.
    if (style.chord === 'pad') chord.forEach((d) => note(t0, 4 * beat, midiHz(degree(d) + 12), 0.07, 'saw', 0.6));
    if (style.chord === 'arp') for (let k = 0; k < 16; k++) note(t0 + k * beat / 4, beat / 4, midiHz(degree(chord[k % 3]) + 12 * (1 + (k >> 3) % 2)), 0.08, 'square', 8);
    if (style.chord === 'bell') chord.forEach((d, k) => note(t0 + k * beat, 2 * beat, midiHz(degree(d) + 24), 0.1, 'bell', 2.5));
    if (style.chord === 'power') for (let k = 0; k < 8; k++) note(t0 + k * beat / 2, beat / 2, midiHz(degree(root)), 0.12, 'dist', 2);
    // Melody in eighths, a random walk over the scale that leans to the chord.
    for (let k = 0; k < 8; k++) {
      if (rnd() < 0.3) continue;
      melody += Math.round((rnd() - 0.5) * 3.2);
      if (k === 0) melody = chord[Math.floor(rnd() * 3)] + 7;
      melody = Math.max(4, Math.min(14, melody));
      const hz = midiHz(degree(melody) + (style.lead === 'bell' ? 12 : 0));
      note(t0 + k * beat / 2, beat * (rnd() < 0.3 ? 1 : 0.5), hz, style.lead === 'dist' ? 0.1 : 0.16, style.lead, 3);
    }
    // Drums.
    for (let b = 0; b < 4; b++) {
      const t = t0 + b * beat;
      if (style.drums === 'shaker') { noise(t, 0.08, 0.08, 40, true); noise(t + beat / 2, 0.05, 0.05, 60, true); continue; }
      if (b === 0 || b === 2 || (style.drums === 'rock' && b === 3)) kick(t, 0.6);
      if (b === 1 || b === 3) noise(t, style.drums === 'gated' ? 0.18 : 0.25, 0.3, style.drums === 'gated' ? 6 : 18, false);
      noise(t, 0.04, 0.06, 80, true);
      noise(t + beat / 2, 0.04, 0.05, 80, true);
    }
  }
  // Fade in and out, so that a song change is heard.
  const fadeIn = Math.round(0.4 * RATE), fadeOut = Math.round(1.5 * RATE);
  for (let i = 0; i < fadeIn; i++) out[offset + i] *= i / fadeIn;
  for (let i = 0; i < fadeOut; i++) out[offset + n - 1 - i] *= i / fadeOut;
  return n;
}

// One MP3 file per station with its songs back to back, made once and kept in the cache folder.
// Returns { file, seconds } with the file's own length (the loop's period).
// `making()` is called before a file that is not in the cache yet is made.
function stationFile(shortcode, style, plan, cacheDir, making = () => {}) {
  const tag = hashOf(JSON.stringify({ SYNTH_VERSION, style, plan: plan.map((p) => [p.song.id, p.duration]) }))
    .toString('hex').slice(0, 12);
  const file = path.join(cacheDir, `${shortcode}-${tag}.mp3`);
  if (!fs.existsSync(file)) {
    making();
    const total = plan.reduce((sum, p) => sum + p.duration, 0);
    const mix = new Float32Array(Math.round(total * RATE) + RATE);
    let at = 0;
    for (const p of plan) at += renderSong(mix, at, p.duration, style, hashOf(p.song.id).readUInt32LE(0));
    let peak = 1e-9;
    for (let i = 0; i < at; i++) peak = Math.max(peak, Math.abs(mix[i]));
    const pcm = Buffer.alloc(at * 2);
    for (let i = 0; i < at; i++) pcm.writeInt16LE(Math.round((mix[i] / peak) * 0.85 * 32767), i * 2);
    fs.mkdirSync(cacheDir, { recursive: true });
    const partial = `${file}.part`;
    execFileSync('ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-f', 's16le', '-ar', String(RATE),
      '-ac', '1', '-i', 'pipe:0', '-c:a', 'libmp3lame', '-b:a', '96k', '-write_xing', '0', '-id3v2_version', '0',
      '-f', 'mp3', partial], { input: pcm, stdio: ['pipe', 'ignore', 'inherit'], maxBuffer: 1 << 30 });
    fs.renameSync(partial, file);
  }
  const seconds = Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file],
    { encoding: 'utf8' }).trim());
  return { file, seconds };
}

// ---- The player ----------------------------------------------------------------------------------

// Is the player running for this user? Its name on the session bus, or its lock file without a bus.
function playerRunning() {
  try {
    const out = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', APP_ID],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 5000 });
    return out.includes('true');
  } catch {
    const runtime = process.env.XDG_RUNTIME_DIR || os.tmpdir();
    const lock = path.join(runtime, `${APP_ID}.lock`);
    if (!fs.existsSync(lock)) return false;
    try { execFileSync('flock', ['-n', lock, 'true'], { stdio: 'ignore' }); return false; } catch { return true; }
  }
}

// Runs the player in the foreground and resolves with its exit status.
function runPlayer(args, env, spawnPlayer = spawn) {
  const proc = spawnPlayer(BINARY, args, { stdio: 'inherit', env });
  return { proc, done: new Promise((resolve) => proc.on('exit', (code, signal) => resolve(code === null ? 128 + (os.constants.signals[signal] || 0) : code))) };
}

async function main() {
  const args = process.argv.slice(2);
  if (!fs.existsSync(BINARY)) {
    log(`${BINARY} is missing: build it first (tools/build.sh)`);
    return 1;
  }
  if (args.includes('--help') || args.includes('--print-settings')) return runPlayer(args, process.env).done;
  if (playerRunning()) {
    log('VELMORAN Radio is already running: bringing its window back');
    return runPlayer(args, process.env).done;
  }
  const settings = JSON.parse(execFileSync(BINARY, ['--print-settings', ...args], { encoding: 'utf8' }));
  if (!settings.placeholder) {
    log(`radio server ${settings.radio_api.url} (${settings.radio_api.from}): starting the player without the demo`);
    return runPlayer(args, process.env).done;
  }

  // The demo broadcaster.
  const { startRig } = require('../e2e/lib/rig');
  const { spawnTied } = require('../e2e/lib/stream');
  const cacheDir = process.env.VELMORAN_DEMO_CACHE
    || path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), APP_ID, 'demo');
  let told = false;
  const making = () => {
    if (!told) log('making the stations\' music (kept for the next start)...');
    told = true;
  };
  const plans = programme();
  const stationsJson = JSON.parse(fs.readFileSync(path.join(ROOT, 'www', 'tests', 'fixtures', 'azuracast', 'stations.json'), 'utf8'));
  const shortcodeOf = (id) => stationsJson.find((s) => String(s.id) === String(id)).shortcode;
  const files = {};
  for (const [id, plan] of Object.entries(plans)) {
    files[id] = stationFile(shortcodeOf(id), STATIONS[id].style, plan, cacheDir, making);
    // The last song takes up what the encoder added, so the schedule's loop is the file's.
    plan[plan.length - 1].duration += files[id].seconds - plan.reduce((sum, p) => sum + p.duration, 0);
  }
  const schedule = {};
  const streamers = {};
  const bands = new Map();
  for (const [id, plan] of Object.entries(plans)) {
    schedule[id] = { songs: plan.map((p) => ({ song: p.song, duration: p.duration })), startedAt: Date.now() / 1000 };
    if (STATIONS[id].streamer) streamers[id] = STATIONS[id].streamer;
    for (const p of plan) bands.set(p.song.id, { ...p.song, band_info: p.band_info });
  }

  const rig = await startRig({
    cors: true, httpsMusic: true, schedule, streamers,
    songInfo: (key) => bands.get(key),
    onLike: (method, body) => {
      const song = bands.get(body && body.song_id);
      log(`${method === 'POST' ? 'like' : 'like taken back'}: ${song ? song.text : body && body.song_id} (station ${body && body.station_id})`);
    },
    feed: (mounts, stations) => mounts.map((m, i) => ({ path: m, file: files[stations[i].id].file })),
  });
  log(`broadcaster on ${rig.azura.apiBase} with ${Object.keys(plans).length} stations; quit the player to stop it`);

  let stopping = null;
  const stop = () => { stopping = stopping || rig.stop(); return stopping; };
  const player = runPlayer(args, { ...process.env, ...rig.env }, spawnTied);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.on(signal, () => {
      if (player.proc.exitCode === null && player.proc.signalCode === null) player.proc.kill('SIGTERM');
    });
  }
  const status = await player.done;
  await stop();
  log('stopped');
  return status;
}

main().then((code) => process.exit(code), (e) => {
  log(`failed: ${e && e.stack ? e.stack : e}`);
  process.exit(1);
});
