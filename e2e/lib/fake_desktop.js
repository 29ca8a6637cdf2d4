'use strict';
// Starts e2e/lib/fake_desktop.py on the current session bus with the services named, and records
// the calls they receive: { call, ... } in arrival order.
//
//   const fake = await startFakeDesktop(['org.gnome.SessionManager', 'org.freedesktop.Notifications']);
//   fake.calls.filter((c) => c.call === 'Notify');  ...  await fake.stop();

const { spawn } = require('node:child_process');
const path = require('node:path');
const { waitFor } = require('./app');

async function startFakeDesktop(names, env = process.env) {
  // The system's Python, where the D-Bus bindings are installed.
  const proc = spawn('/usr/bin/python3', [path.join(__dirname, 'fake_desktop.py'), ...names],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const calls = [];
  let rest = '';
  let errors = '';
  proc.stdout.on('data', (d) => {
    const lines = (rest + d).split('\n');
    rest = lines.pop();
    for (const line of lines.filter(Boolean)) calls.push({ at: Date.now(), ...JSON.parse(line) });
  });
  proc.stderr.on('data', (d) => { errors += d; });
  const exited = new Promise((r) => proc.on('exit', r));
  await waitFor(() => {
    if (proc.exitCode !== null) throw new Error(`fake desktop ended: ${errors}`);
    return calls.some((c) => c.call === 'ready');
  }, { timeout: 15000, what: 'the fake desktop services' });
  return {
    calls,
    of: (call) => calls.filter((c) => c.call === call),
    stop: async () => { if (proc.exitCode === null) proc.kill('SIGTERM'); await exited; },
  };
}

module.exports = { startFakeDesktop };
