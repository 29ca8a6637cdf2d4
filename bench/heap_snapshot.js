'use strict';
// A JavaScript heap snapshot of the program's main page, through WebKit's inspector HTTP server
// (the program started with WEBKIT_INSPECTOR_HTTP_SERVER=host:port), summed by object type.
//
//   node --experimental-websocket bench/heap_snapshot.js HOST:PORT OUT.json   -> OUT.json (the summary)
//   node bench/heap_snapshot.js --diff A.json B.json                           -> the types that grew
// The raw snapshot goes beside the summary (OUT.raw.json) for a closer look in an inspector.
const fs = require('node:fs');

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
  const page = await (await fetch(`http://${host}/`)).text();
  // The main window's page, not the mini-player's.
  const row = /index\.html<\/div>.*?'\/socket\/(\d+)\/(\d+)\/WebPage'/s.exec(page);
  if (!row) throw new Error(`no inspectable main page at ${host}`);
  const ws = new WebSocket(`ws://${host}/socket/${row[1]}/${row[2]}/WebPage`);
  let target = null;
  let next = 1;
  const pending = new Map();
  const gotTarget = new Promise((resolve) => {
    ws.onmessage = (ev) => {
      const msg = JSON.parse(ev.data);
      if (msg.method === 'Target.targetCreated' && msg.params.targetInfo.type === 'page') {
        target = msg.params.targetInfo.targetId;
        resolve();
      } else if (msg.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(msg.params.message);
        if (inner.id && pending.has(inner.id)) { pending.get(inner.id)(inner); pending.delete(inner.id); }
      }
    };
  });
  await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
  await Promise.race([gotTarget, new Promise((_, reject) => setTimeout(() => reject(new Error('no page target')), 10000))]);
  const call = (method, params = {}) => new Promise((resolve) => {
    const id = next++;
    pending.set(id, resolve);
    ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget',
      params: { targetId: target, message: JSON.stringify({ id, method, params }) } }));
  });
  await call('Heap.enable');
  const res = await call('Heap.snapshot');
  await call('Heap.disable');
  ws.close();
  if (res.error) throw new Error(JSON.stringify(res.error));
  fs.writeFileSync(out.replace(/\.json$/, '.raw.json'), res.result.snapshotData);
  const summary = { at: new Date().toISOString(), ...summarize(JSON.parse(res.result.snapshotData)) };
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
