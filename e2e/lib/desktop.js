'use strict';
// A small desktop for tray tests: a session bus of the test's own, xfconfd with a panel layout,
// and xfce4-panel, whose status tray hosts StatusNotifierItems (its watcher on that bus) and
// XEmbed icons.
//
//   const bus = await startBus();
//   const desk = makeHome('desk');
//   const env = { ...process.env, ...desk, DBUS_SESSION_BUS_ADDRESS: bus.address };
//   const xfconfd = await startXfconfd(env);       // reads this home's panel layout
//   const panel = await startPanel(env);           // resolves once its watcher is on the bus
//   ...; await panel.stop(); await stopProc(xfconfd); await stopProc(bus.proc);

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { waitFor } = require('./app');

const XFCONFD = '/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd';

// One panel along the top edge: an expanding spacer, then the status tray at the right end.
const PANEL_XML = `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
`;

// What the desktop needs that is not there (empty when all is).
function missingForPanel() {
  return ['xfce4-panel', 'dbus-daemon', 'gdbus']
    .filter((cmd) => { try { execFileSync('which', [cmd], { stdio: 'ignore' }); return false; } catch { return true; } })
    .concat(fs.existsSync(XFCONFD) ? [] : ['xfconfd']);
}

function stopProc(proc, { signal = 'SIGTERM', group = false } = {}) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const t = setTimeout(() => { try { group ? process.kill(-proc.pid, 'SIGKILL') : proc.kill('SIGKILL'); } catch { /* gone */ } }, 5000);
    proc.once('exit', () => { clearTimeout(t); resolve(); });
    try { group ? process.kill(-proc.pid, signal) : proc.kill(signal); } catch { clearTimeout(t); resolve(); }
  });
}

async function startBus() {
  const proc = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  const address = await waitFor(() => out.includes('\n') && out.split('\n')[0].trim(), { what: 'session bus address' });
  return { proc, address };
}

function nameOwned(env, name) {
  try {
    return execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', name], { env, encoding: 'utf8' }).includes('true');
  } catch { return false; }
}

// The settings daemon with the panel layout in `env`'s home (started by hand: one started by the
// bus would read the bus's own home).
async function startXfconfd(env) {
  const xml = path.join(env.XDG_CONFIG_HOME, 'xfce4', 'xfconf', 'xfce-perchannel-xml');
  fs.mkdirSync(xml, { recursive: true });
  fs.writeFileSync(path.join(xml, 'xfce4-panel.xml'), PANEL_XML);
  const proc = spawn(XFCONFD, [], { env, stdio: 'ignore' });
  await waitFor(() => nameOwned(env, 'org.xfce.Xfconf'), { what: 'xfconfd' });
  return proc;
}

// The processes whose environment holds `marker` (a variable set for one panel alone).
function processesMarked(marker) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(marker)) found.push(Number(name));
    } catch { /* gone, or not ours */ }
  }
  return found;
}

let panels = 0;

async function startPanel(env) {
  // Its own process group: the status tray runs in a child process of the panel. That child can
  // leave the group and outlive the panel, holding the display's tray selection, so that the next
  // file's tray host never gets it: it is found by a variable of this panel's alone and ended too.
  const marker = `VELMORAN_E2E_PANEL=${process.pid}-${++panels}`;
  const proc = spawn('xfce4-panel', [], { env: { ...env, [marker.split('=')[0]]: marker.split('=')[1] }, stdio: 'ignore', detached: true });
  await waitFor(() => nameOwned(env, 'org.kde.StatusNotifierWatcher'), { timeout: 45000, what: 'the panel\'s status notifier watcher' });
  const leftovers = async () => {
    for (const pid of processesMarked(marker)) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
    await waitFor(() => processesMarked(marker).length === 0, { what: 'the panel\'s plugins to end' });
  };
  return {
    proc,
    kill: async () => { await stopProc(proc, { signal: 'SIGKILL', group: true }); await leftovers(); },
    stop: async () => { await stopProc(proc, { group: true }); await leftovers(); },
  };
}

// The items the panel's watcher knows, as gdbus prints them.
function registeredItems(env) {
  try {
    return execFileSync('gdbus', ['call', '--session', '--dest', 'org.kde.StatusNotifierWatcher', '--object-path', '/StatusNotifierWatcher',
      '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems'],
    { env, encoding: 'utf8' });
  } catch { return ''; }
}

// Whether the watcher lists the item of the program with process id `pid`: by its well-known
// name, or by its connection's unique name (the program registers by its object path).
function listsItem(env, pid) {
  const name = `org.kde.StatusNotifierItem-${pid}-1`;
  let owner = null;
  try {
    owner = (execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.GetNameOwner', name], { env, encoding: 'utf8' }).match(/'([^']+)'/) || [])[1];
  } catch { /* not on the bus yet */ }
  const items = registeredItems(env);
  return items.includes(name) || (!!owner && new RegExp(`'${owner.replace(/\./g, '\\.')}[/@]`).test(items));
}

module.exports = { missingForPanel, stopProc, startBus, nameOwned, startXfconfd, startPanel, registeredItems, listsItem };
