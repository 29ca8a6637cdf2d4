'use strict';
// The live-stream half of the test rig: a real Icecast 2 server on loopback fed by ffmpeg and a TLS front
// in front of it with a test CA. Nothing on the system changes: the program trusts the front's
// certificate for 127.0.0.1 alone when VELMORAN_TRUST_CERT and VELMORAN_TRUST_HOST name it.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const tls = require('node:tls');
const { freePort, waitFor, sleep } = require('./app');

// What must not outlive this process even when it ends without running the tests' after hooks:
// the rig's servers and their folders. Each entry is synchronous.
const atExit = new Set();
process.on('exit', () => {
  for (const fn of atExit) { try { fn(); } catch { /* best effort */ } }
});

// Starts a program that ends with this process even when this process is killed outright (the
// kernel's parent-death signal, set by util-linux's setpriv just before the program starts).
function spawnTied(command, args, options) {
  return spawn('setpriv', ['--pdeathsig', 'TERM', '--', command, ...args], options);
}

function killOnExit(proc) {
  const fn = () => { if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL'); };
  atExit.add(fn);
  proc.once('exit', () => atExit.delete(fn));
}

// A temporary folder that goes away with the process at the latest.
function tempDir(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `velmoran-e2e-${name}-`));
  atExit.add(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Stops a child process: the polite signal first, SIGKILL if it does not end in time.
async function stopChild(proc, signal = 'SIGTERM', grace = 5000) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise((r) => proc.once('exit', r));
  proc.kill(signal);
  const t = setTimeout(() => { try { proc.kill('SIGKILL'); } catch { /* gone */ } }, grace);
  await exited;
  clearTimeout(t);
}

// ---- Test CA -------------------------------------------------------------------------------------

// A throw-away CA and a server certificate for 127.0.0.1 signed by it.
function makeTestCa(dir = tempDir('ca')) {
  const f = (n) => path.join(dir, n);
  const run = (args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  run(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=VELMORAN e2e test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    '-keyout', f('ca.key'), '-out', f('ca.crt')]);
  run(['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', f('server.key'), '-out', f('server.csr')]);
  fs.writeFileSync(f('server.ext'), [
    'basicConstraints=CA:FALSE', 'keyUsage=critical,digitalSignature,keyEncipherment',
    'extendedKeyUsage=serverAuth', 'subjectAltName=IP:127.0.0.1,DNS:localhost', '',
  ].join('\n'));
  run(['x509', '-req', '-in', f('server.csr'), '-CA', f('ca.crt'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', f('server.ext'), '-out', f('server.crt')]);
  return { dir, caFile: f('ca.crt'), certFile: f('server.crt'), key: fs.readFileSync(f('server.key')), cert: fs.readFileSync(f('server.crt')) };
}

// ---- TLS front -----------------------------------------------------------------------------------

// Terminates TLS on a free loopback port and pipes every connection to `target` unchanged, so the
// client sees the upstream server's own answers and headers. Records each request line it passes on
// and how many bytes went back to the client on that connection.
//
// Fault switches, for the network a listener really has:
//   front.cut()              every open connection is closed now (a Wi-Fi drop, a server restart)
//   front.stall()            sockets stay open but no byte reaches a client, new connections included;
//   front.flow()             ... until this, when the held bytes and the rest flow again
//   front.refuse(ms)         new connections are reset at once for the next `ms` (refuse(0) ends it
//                            early); connections already open are left alone
//   front.reachable()        whether a new connection would get bytes now
async function startTlsFront({ key, cert, targetPort, targetHost = '127.0.0.1' }) {
  const requests = [];
  const sockets = new Set();
  const links = new Set();  // { client, upstream } of every connection now open
  let stalled = false;
  let refuseUntil = 0;
  const refusing = () => refuseUntil === Infinity || Date.now() < refuseUntil;
  const server = tls.createServer({ key, cert }, (client) => {
    sockets.add(client);
    const upstream = net.connect(targetPort, targetHost);
    sockets.add(upstream);
    const link = { client, upstream };
    links.add(link);
    const record = { method: null, path: null, at: Date.now(), bytes: 0, open: true };
    let head = '';
    client.on('data', (chunk) => {
      if (record.path === null) {
        head += chunk.toString('latin1');
        const line = head.split('\r\n')[0];
        const m = /^(\S+) (\S+) HTTP\//.exec(line);
        if (m) { record.method = m[1]; record.path = m[2]; record.head = head.split('\r\n\r\n')[0]; requests.push(record); }
      }
    });
    client.pipe(upstream);
    // Upstream to client by hand, so that a stall can hold the bytes back (TCP back-pressure builds
    // up towards the server, as on a real stuck link).
    upstream.on('data', (chunk) => {
      if (!record.bytes) record.answer = chunk.toString('latin1').split('\r\n\r\n')[0];
      record.bytes += chunk.length;
      if (!client.write(chunk)) upstream.pause();
    });
    client.on('drain', () => { if (!stalled) upstream.resume(); });
    if (stalled) upstream.pause();
    const close = () => {
      if (record.open) record.closed = Date.now();
      record.open = false;
      client.destroy();
      upstream.destroy();
      sockets.delete(client);
      sockets.delete(upstream);
      links.delete(link);
    };
    client.on('error', close);
    upstream.on('error', close);
    client.on('close', close);
    upstream.on('close', close);
  });
  // Refusal happens on the raw TCP connection, before any TLS: the client's connect fails at once.
  server.on('connection', (socket) => { if (refusing()) socket.destroy(); });
  server.on('tlsClientError', () => {});
  const port = await freePort();
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(port, '127.0.0.1', resolve); });
  return {
    port,
    origin: `https://127.0.0.1:${port}`,
    requests,
    // The stream connections now open whose request path begins with `prefix`.
    openStreams(prefix = '/') { return requests.filter((r) => r.open && r.path && r.path.startsWith(prefix)); },
    cut() {
      for (const { client, upstream } of [...links]) { client.destroy(); upstream.destroy(); }
    },
    stall() {
      stalled = true;
      for (const { upstream } of links) upstream.pause();
    },
    flow() {
      stalled = false;
      for (const { upstream } of links) upstream.resume();
    },
    refuse(ms) { refuseUntil = ms > 0 ? Date.now() + ms : 0; },
    reachable() { return !stalled && !refusing(); },
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(() => r()));
    },
  };
}

// ---- Icecast -------------------------------------------------------------------------------------

function xmlEscape(s) {
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function nobodyIds() {
  const line = fs.readFileSync('/etc/passwd', 'utf8').split('\n').find((l) => l.startsWith('nobody:'));
  if (!line) throw new Error('no user "nobody" to run icecast as');
  const [, , uid, gid] = line.split(':');
  return { uid: Number(uid), gid: Number(gid) };
}

function findShare() {
  for (const d of ['/usr/share/icecast2', '/usr/share/icecast']) if (fs.existsSync(path.join(d, 'web'))) return d;
  return '/usr/share/icecast2';
}

// Starts Icecast 2 on a free loopback port with a configuration of its own in a temporary folder.
// `cors`: answer every request with Access-Control-Allow-Origin "*" (what Web Audio on a stream needs).
// Icecast refuses to run as root; as root it runs as "nobody" and the folder is handed to that user.
async function startIcecast({ cors = false, password = 'e2e-source-pw' } = {}) {
  const dir = tempDir('icecast');
  const port = await freePort();
  const share = findShare();
  const headers = cors ? '<http-headers><header name="Access-Control-Allow-Origin" value="*" /></http-headers>' : '';
  const config = `<icecast>
  <location>loopback</location>
  <admin>e2e@127.0.0.1</admin>
  <hostname>127.0.0.1</hostname>
  <limits>
    <clients>50</clients><sources>16</sources><queue-size>524288</queue-size>
    <client-timeout>30</client-timeout><header-timeout>15</header-timeout><source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect><burst-size>65535</burst-size>
  </limits>
  <authentication>
    <source-password>${xmlEscape(password)}</source-password>
    <admin-user>admin</admin-user><admin-password>${xmlEscape(password)}</admin-password>
  </authentication>
  <listen-socket><port>${port}</port><bind-address>127.0.0.1</bind-address></listen-socket>
  ${headers}
  <fileserve>1</fileserve>
  <paths>
    <basedir>${dir}</basedir><logdir>${dir}</logdir><pidfile>${dir}/icecast.pid</pidfile>
    <webroot>${share}/web</webroot><adminroot>${share}/admin</adminroot>
  </paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>
  <security><chroot>0</chroot></security>
</icecast>
`;
  const configFile = path.join(dir, 'icecast.xml');
  fs.writeFileSync(configFile, config);
  const opts = { stdio: ['ignore', 'pipe', 'pipe'] };
  if (process.getuid && process.getuid() === 0) {
    const { uid, gid } = nobodyIds();
    fs.chownSync(dir, uid, gid);
    fs.chownSync(configFile, uid, gid);
    Object.assign(opts, { uid, gid });
  }
  const binary = fs.existsSync('/usr/bin/icecast2') ? 'icecast2' : 'icecast';
  const proc = spawnTied(binary, ['-c', configFile], opts);
  killOnExit(proc);
  let output = '';
  proc.stdout.on('data', (d) => { output += d; });
  proc.stderr.on('data', (d) => { output += d; });
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor(async () => {
      if (proc.exitCode !== null) throw new Error(`icecast ended: ${output.trim()}`);
      return (await fetch(`${base}/status-json.xsl`)).ok;
    }, { timeout: 15000, what: 'icecast to listen' });
  } catch (e) {
    await stopChild(proc);
    throw e;
  }

  return {
    port, base, password, dir,
    log: () => output + readIf(path.join(dir, 'error.log')),
    // The mounts that have a source connected, as paths ("/listen/x/radio.mp3").
    async liveMounts() {
      const j = await (await fetch(`${base}/status-json.xsl`)).json();
      const src = j.icestats.source ? [].concat(j.icestats.source) : [];
      return src.map((s) => new URL(s.listenurl).pathname);
    },
    async listeners(mount) {
      const j = await (await fetch(`${base}/status-json.xsl`)).json();
      const src = j.icestats.source ? [].concat(j.icestats.source) : [];
      const s = src.find((x) => new URL(x.listenurl).pathname === mount);
      return s ? s.listeners : 0;
    },
    async stop() {
      await stopChild(proc);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

function readIf(file) {
  try { return fs.readFileSync(file, 'utf8'); } catch { return ''; }
}

// Feeds the mounts in real time, one ffmpeg for all of them: with an endless sine tone (128 kbps MP3),
// with an MP3 file played in a loop as it is, or with white noise as lossless FLAC in Ogg (noise does
// not compress: about 1.5 Mbit/s, ten times a radio stream's bytes in the same time).
// `mounts`: [{ path: "/listen/x/radio.mp3", frequency: 440 }], [{ path, file: "/x/station.mp3" }] or
// [{ path, noise: true }].
async function startFeeder(icecast, mounts) {
  const args = ['-hide_banner', '-nostdin', '-loglevel', 'error'];
  mounts.forEach((m) => {
    if (m.file) args.push('-re', '-stream_loop', '-1', '-i', m.file);
    else if (m.noise) args.push('-re', '-f', 'lavfi', '-i', 'anoisesrc=color=white:sample_rate=96000:amplitude=0.8');
    else args.push('-re', '-f', 'lavfi', '-i', `sine=frequency=${m.frequency}:sample_rate=44100`);
  });
  mounts.forEach((m, i) => {
    const out = m.file ? ['-c:a', 'copy', '-content_type', 'audio/mpeg', '-f', 'mp3']
      : m.noise ? ['-c:a', 'flac', '-content_type', 'audio/ogg', '-f', 'ogg']
        : ['-c:a', 'libmp3lame', '-b:a', '128k', '-content_type', 'audio/mpeg', '-f', 'mp3'];
    args.push('-map', `${i}:a`, ...out, '-ice_name', `e2e ${m.path}`,
      `icecast://source:${icecast.password}@127.0.0.1:${icecast.port}${m.path}`);
  });
  const proc = spawnTied('ffmpeg', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  killOnExit(proc);
  let output = '';
  proc.stderr.on('data', (d) => { output += d; });
  try {
    await waitFor(async () => {
      if (proc.exitCode !== null) throw new Error(`ffmpeg ended: ${output.trim()}`);
      const live = await icecast.liveMounts();
      return mounts.every((m) => live.includes(m.path));
    }, { timeout: 20000, what: 'every mount to go live' });
  } catch (e) {
    await stopChild(proc, 'SIGINT');
    throw e;
  }
  return {
    mounts: mounts.map((m) => m.path),
    log: () => output,
    async stop() { await stopChild(proc, 'SIGINT'); },
  };
}

// Feeds one mount with a sine tone whose frequency the test switches at a known instant, the way a
// song boundary reaches the server: node writes 16-bit PCM to ffmpeg in real time, so the moment
// the first sample of the new tone goes out is known to the millisecond (ffmpeg adds only its
// encoder's few tens of milliseconds before the bytes reach Icecast's live edge).
// `switchTo(frequency, atMs)` resolves to that moment (ms since 1970).
async function startToneFeeder(icecast, { path: mount, frequency = 440, rate = 44100 }) {
  const args = ['-hide_banner', '-loglevel', 'error', '-f', 's16le', '-ar', String(rate), '-ac', '1', '-i', 'pipe:0',
    '-c:a', 'libmp3lame', '-b:a', '128k', '-content_type', 'audio/mpeg', '-ice_name', `e2e ${mount}`,
    '-f', 'mp3', `icecast://source:${icecast.password}@127.0.0.1:${icecast.port}${mount}`];
  const proc = spawnTied('ffmpeg', args, { stdio: ['pipe', 'ignore', 'pipe'] });
  killOnExit(proc);
  let output = '';
  proc.stderr.on('data', (d) => { output += d; });
  proc.stdin.on('error', () => { /* ffmpeg ended */ });

  const LEAD_MS = 30;  // written this far ahead of the wall clock
  const start = Date.now();
  let written = 0;     // samples written
  let phase = 0;
  let freq = frequency;
  let pending = null;  // { freq, resolve }
  const pump = () => {
    const due = Math.floor(((Date.now() - start + LEAD_MS) / 1000) * rate);
    if (due <= written) return;
    const n = due - written;
    const buf = Buffer.alloc(n * 2);
    for (let i = 0; i < n; i++) {
      const at = start + ((written + i) / rate) * 1000;
      if (pending && at >= pending.at) {
        freq = pending.freq;
        pending.resolve(at);
        pending = null;
      }
      phase += (2 * Math.PI * freq) / rate;
      if (phase > 2 * Math.PI) phase -= 2 * Math.PI;
      buf.writeInt16LE(Math.round(Math.sin(phase) * 12000), i * 2);
    }
    written = due;
    proc.stdin.write(buf);
  };
  const timer = setInterval(pump, 10);
  try {
    await waitFor(async () => {
      if (proc.exitCode !== null) throw new Error(`ffmpeg ended: ${output.trim()}`);
      return (await icecast.liveMounts()).includes(mount);
    }, { timeout: 20000, what: `${mount} to go live` });
  } catch (e) {
    clearInterval(timer);
    await stopChild(proc, 'SIGINT');
    throw e;
  }
  return {
    mount,
    get frequency() { return freq; },
    // Switches to the tone `f` at the sample due at `atMs` (ms since 1970; now when left out).
    switchTo: (f, atMs = 0) => new Promise((resolve) => { pending = { freq: f, at: atMs, resolve }; }),
    log: () => output,
    async stop() {
      clearInterval(timer);
      proc.stdin.end();
      await stopChild(proc, 'SIGINT');
    },
  };
}

module.exports = { makeTestCa, spawnTied, startTlsFront, startIcecast, startFeeder, startToneFeeder, stopChild, tempDir, sleep };
