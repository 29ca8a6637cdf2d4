'use strict';
// A JavaScript heap snapshot of the program's main page, through WebKit's inspector HTTP server
// (the program started with WEBKIT_INSPECTOR_HTTP_SERVER=host:port), summed by object type.
//
//   node --experimental-websocket bench/heap_snapshot.js HOST:PORT OUT.json   -> OUT.json (the summary)
//   node bench/heap_snapshot.js --diff A.json B.json                           -> the types that grew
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

if (process.argv[2] === '--diff') diff(process.argv[3], process.argv[4]);
else take(process.argv[2], process.argv[3]).catch((e) => { console.error(e); process.exit(1); });
