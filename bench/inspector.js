'use strict';
// A client of WebKit's inspector HTTP server (a program started with
// WEBKIT_INSPECTOR_HTTP_SERVER=host:port) for the benches: it speaks to one page of the program
// through the page's target, as the inspector's own front end does. Needs Node's WebSocket
// (node --experimental-websocket on Node 20).

// Opens the page whose address ends with `page` ("index.html": the main window's page).
// Returns { call(method, params) -> result, on(method, fn), close() }.
async function openPage(host, page = 'index.html') {
  if (typeof WebSocket !== 'function') throw new Error('no WebSocket: run node with --experimental-websocket');
  const list = await (await fetch(`http://${host}/`)).text();
  const escaped = page.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const row = new RegExp(`${escaped}</div>.*?'/socket/(\\d+)/(\\d+)/WebPage'`, 's').exec(list);
  if (!row) throw new Error(`no inspectable page ${page} at ${host}`);
  const ws = new WebSocket(`ws://${host}/socket/${row[1]}/${row[2]}/WebPage`);
  let target = null;
  let next = 1;
  const pending = new Map();
  const listeners = new Map();
  let targetFound;
  const found = new Promise((resolve) => { targetFound = resolve; });
  ws.onmessage = (ev) => {
    const msg = JSON.parse(ev.data);
    if (msg.method === 'Target.targetCreated' && msg.params.targetInfo.type === 'page') {
      target = msg.params.targetInfo.targetId;
      targetFound();
    } else if (msg.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(msg.params.message);
      if (inner.id && pending.has(inner.id)) {
        const { resolve, reject } = pending.get(inner.id);
        pending.delete(inner.id);
        if (inner.error) reject(new Error(`${inner.error.message} (${JSON.stringify(inner.error)})`));
        else resolve(inner.result);
      } else if (inner.method && listeners.has(inner.method)) {
        for (const fn of listeners.get(inner.method)) fn(inner.params);
      }
    }
  };
  await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = () => reject(new Error(`no inspector at ${host}`)); });
  let timer;
  await Promise.race([found, new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('no page target')), 10000); })]);
  clearTimeout(timer);
  return {
    call: (method, params = {}) => new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget',
        params: { targetId: target, message: JSON.stringify({ id, method, params }) } }));
    }),
    on: (method, fn) => { listeners.set(method, [...(listeners.get(method) || []), fn]); },
    close: () => ws.close(),
  };
}

module.exports = { openPage };
