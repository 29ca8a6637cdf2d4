'use strict';
// A JavaScript heap snapshot of the program's main page, through WebKit's inspector HTTP server
// (the program started with WEBKIT_INSPECTOR_HTTP_SERVER=host:port), summed by object type.
//
//   node --experimental-websocket bench/heap_snapshot.js HOST:PORT OUT.json   -> OUT.json (the summary)
//   node bench/heap_snapshot.js --diff A.json B.json                           -> the types that grew
//   node bench/heap_snapshot.js --held A.raw.json B.raw.json  -> what holds the objects of B not in A
//     (object ids last as long as the page), by the path from the roots, and the closures held by
//     the roots themselves (timers, listeners, animation frames) by the names of their variables
// The raw snapshot goes beside the summary (OUT.raw.json) for a closer look in an inspector.
const fs = require('node:fs');
const { openPage } = require('./inspector');

// Count and bytes per class name, from the inspector's snapshot format (nodes in fours:
// id, size, class name index, flags).
function summarize(snapshot) {
  const names = snapshot.nodeClassNames;
  const byType = {};
  for (let i = 0; i + 3 < snapshot.nodes.length; i += 4) {
    const name = names[snapshot.nodes[i + 2]];
    const t = byType[name] || (byType[name] = { count: 0, bytes: 0 });
    t.count += 1;
    t.bytes += snapshot.nodes[i + 1];
  }
  const total = Object.values(byType).reduce((s, t) => ({ count: s.count + t.count, bytes: s.bytes + t.bytes }), { count: 0, bytes: 0 });
  return { total, byType };
}

async function take(host, out) {
  const page = await openPage(host);
  await page.call('Heap.enable');
  const res = await page.call('Heap.snapshot');
  await page.call('Heap.disable');
  page.close();
  fs.writeFileSync(out.replace(/\.json$/, '.raw.json'), res.snapshotData);
  const summary = { at: new Date().toISOString(), ...summarize(JSON.parse(res.snapshotData)) };
  fs.writeFileSync(out, JSON.stringify(summary, null, 1));
  console.log(`heap: ${summary.total.count} objects, ${(summary.total.bytes / 1048576).toFixed(2)} MiB -> ${out}`);
}

function diff(a, b) {
  const [A, B] = [a, b].map((f) => JSON.parse(fs.readFileSync(f, 'utf8')));
  const names = new Set([...Object.keys(A.byType), ...Object.keys(B.byType)]);
  const zero = { count: 0, bytes: 0 };
  const rows = [...names].map((n) => {
    const [x, y] = [A.byType[n] || zero, B.byType[n] || zero];
    return { n, x, y, dc: y.count - x.count, db: y.bytes - x.bytes };
  }).sort((p, q) => Math.abs(q.db) - Math.abs(p.db));
  console.log(`${A.at} -> ${B.at}: objects ${A.total.count} -> ${B.total.count}, `
    + `bytes ${(A.total.bytes / 1048576).toFixed(2)} -> ${(B.total.bytes / 1048576).toFixed(2)} MiB`);
  console.log('| type | count then | count now | Δ count | bytes then | bytes now | Δ bytes |');
  console.log('|---|---|---|---|---|---|---|');
  for (const r of rows.slice(0, 30)) {
    console.log(`| ${r.n} | ${r.x.count} | ${r.y.count} | ${r.dc} | ${r.x.bytes} | ${r.y.bytes} | ${r.db} |`);
  }
}

// The objects alive in `b` that `a` did not have, and what holds them.
function held(a, b) {
  const [A, B] = [a, b].map((f) => JSON.parse(fs.readFileSync(f, 'utf8')));
  const old = new Set();
  for (let i = 0; i < A.nodes.length; i += 4) old.add(A.nodes[i]);
  const cls = new Map();
  for (let i = 0; i < B.nodes.length; i += 4) cls.set(B.nodes[i], B.nodeClassNames[B.nodes[i + 2]]);
  const out = new Map();
  for (let i = 0; i < B.edges.length; i += 4) {
    const [from, to, type, data] = B.edges.slice(i, i + 4);
    const kind = B.edgeTypes[type];
    const label = kind === 'Property' || kind === 'Variable' ? B.edgeNames[data] : '';
    if (!out.has(from)) out.set(from, []);
    out.get(from).push([to, label]);
  }
  // Breadth first from the root: each object's first holder.
  const root = Math.min(...cls.keys());
  const parent = new Map([[root, null]]);
  for (let queue = [root], k = 0; k < queue.length; k++) {
    for (const [to, label] of out.get(queue[k]) || []) {
      if (!parent.has(to)) { parent.set(to, [queue[k], label]); queue.push(to); }
    }
  }
  const fresh = [...cls.keys()].filter((id) => !old.has(id));
  const count = (m, k) => m.set(k, (m.get(k) || 0) + 1);
  const paths = new Map();
  const closures = new Map();
  for (const id of fresh) {
    const steps = [];
    for (let u = id; parent.get(u) && steps.length < 6; u = parent.get(u)[0]) {
      const [p, label] = parent.get(u);
      steps.push(label ? `${cls.get(p)}.${label}` : cls.get(p));
    }
    count(paths, `${cls.get(id)} <- ${steps.join(' <- ')}`);
    const holder = parent.get(id);
    if (cls.get(id) === 'Function' && holder && cls.get(holder[0]) === '<root>') {
      const scope = (out.get(id) || []).map(([to]) => to).find((to) => cls.get(to) === 'JSLexicalEnvironment');
      const names = scope ? (out.get(scope) || []).map(([, label]) => label).filter(Boolean).sort() : [];
      count(closures, `closure over { ${names.join(', ')} }`);
    }
  }
  const top = (m) => [...m].sort((x, y) => y[1] - x[1]).slice(0, 15);
  console.log(`${fresh.length} objects alive in ${b} that ${a} did not have; by their holders:`);
  for (const [k, n] of top(paths)) console.log(`${String(n).padStart(6)}  ${k}`);
  console.log('closures held by the roots (timers, listeners, animation frames):');
  for (const [k, n] of top(closures)) console.log(`${String(n).padStart(6)}  ${k}`);
}

if (process.argv[2] === '--held') held(process.argv[3], process.argv[4]);
else if (process.argv[2] === '--diff') diff(process.argv[3], process.argv[4]);
else take(process.argv[2], process.argv[3]).catch((e) => { console.error(e); process.exit(1); });
