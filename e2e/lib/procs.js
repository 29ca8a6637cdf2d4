'use strict';
// The process tree of a running program and the memory each process holds, from /proc.
// "Private" is what a process alone holds (Private_Clean + Private_Dirty of smaps_rollup): it grows
// when the process keeps something. PSS also charges each process its share of the libraries.

const fs = require('node:fs');
const { spawnSync } = require('node:child_process');

function allProcs() {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const f = stat.slice(close + 2).split(' ');
      out.push({ pid: Number(name), comm, ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch { /* gone */ }
  }
  return out;
}

// `root` and every process below it.
function tree(root) {
  const procs = allProcs();
  const pids = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of procs) if (!pids.has(p.pid) && pids.has(p.ppid)) { pids.add(p.pid); grew = true; }
  }
  return procs.filter((p) => pids.has(p.pid));
}

// { pss, own } in KiB; zeros for a process that is gone.
function memKiB(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number((new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text) || [0, 0])[1]);
    return { pss: field('Pss'), own: field('Private_Clean') + field('Private_Dirty'), anon: field('Anonymous') };
  } catch { return { pss: 0, own: 0, anon: 0 }; }
}

// What a process of a WebKitGTK program's tree is: the program itself, WebKit's network process,
// a web process, or a helper (sandbox launcher, D-Bus proxy).
function roleOf(proc, root) {
  if (proc.pid === root) return 'host';
  if (proc.comm.startsWith('WebKitNetwork')) return 'network';
  if (proc.comm.startsWith('WebKitWebProc')) return 'web';
  return 'helper';
}

// Every process of the tree with its role and memory (KiB).
function memoryOfTree(root) {
  return tree(root).map((p) => ({ pid: p.pid, comm: p.comm, role: roleOf(p, root), ...memKiB(p.pid) }));
}

// Least-squares slope of y over x.
function slope(points) {
  const n = points.length;
  if (n < 2) return NaN;
  const mx = points.reduce((s, p) => s + p.x, 0) / n;
  const my = points.reduce((s, p) => s + p.y, 0) / n;
  const num = points.reduce((s, p) => s + (p.x - mx) * (p.y - my), 0);
  const den = points.reduce((s, p) => s + (p.x - mx) ** 2, 0);
  return den ? num / den : NaN;
}

// For the benches: unless it already runs there, runs the calling script again under its own
// session bus and virtual display, with the tests' rendering settings, and exits with its status.
function reexecUnderDisplay(file) {
  if (process.env.VELMORAN_BENCH_INNER) return;
  const r = spawnSync('dbus-run-session', ['--', 'xvfb-run', '-a', '-s', '-screen 0 1280x1024x24 -nolisten tcp -noreset',
    process.execPath, file, ...process.argv.slice(2)],
  { stdio: 'inherit', env: { ...process.env, VELMORAN_BENCH_INNER: '1', NO_AT_BRIDGE: '1', GTK_A11Y: 'none',
    LIBGL_ALWAYS_SOFTWARE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1' } });
  process.exit(r.status === null ? 1 : r.status);
}

module.exports = { allProcs, tree, memKiB, roleOf, memoryOfTree, slope, reexecUnderDisplay };
