// The host's page interface, injected at document start into the top frame of both windows.
// Pages reach the host only through `window.__VELMORAN__`:
//   core.invoke(command, args)  -> Promise of the command's answer (rejects with its error text)
//   event.listen(name, handler) -> Promise of an unlisten function; handler gets { event, payload }
//   event.emit(name, payload)   -> Promise; delivered to the listeners of every window
// Every message carries this load's token, which only this closure holds: script message
// handlers are visible to every frame, so the host refuses messages without it.
(() => {
  'use strict';
  const TOKEN = '@TOKEN@';
  const listeners = new Map();

  function post(message) {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmoran;
    if (!handler) return Promise.reject('host interface unavailable');
    message.token = TOKEN;
    return handler.postMessage(message);
  }

  function dispatch(name, payload) {
    const list = listeners.get(name);
    if (!list) return;
    for (const fn of [...list]) {
      try {
        fn({ event: name, payload });
      } catch (e) {
        console.error('[host] listener for ' + name + ' failed:', e);
      }
    }
  }

  const iface = Object.freeze({
    core: Object.freeze({
      invoke(command, args) {
        if (typeof command !== 'string') return Promise.reject('command name must be text');
        // The host answers with the value's JSON text: one string crosses the processes and is
        // read here, in the page's process, not value by value on the host's main thread.
        return post({ kind: 'invoke', command, args: args === undefined ? {} : args }).then((text) => JSON.parse(text));
      },
    }),
    event: Object.freeze({
      listen(name, handler) {
        if (typeof handler !== 'function') return Promise.reject('listener must be a function');
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(handler);
        return Promise.resolve(() => {
          const list = listeners.get(name) || [];
          const i = list.indexOf(handler);
          if (i >= 0) list.splice(i, 1);
        });
      },
      emit(name, payload) {
        if (typeof name !== 'string') return Promise.reject('event name must be text');
        return post({ kind: 'emit', event: name, payload: payload === undefined ? null : payload });
      },
    }),
  });

  Object.defineProperty(window, '__VELMORAN__', { value: iface, enumerable: false });
  // The host delivers events by calling this; a page calling it itself only reaches its own listeners.
  Object.defineProperty(window, '__velmoranDispatch', { value: dispatch, enumerable: false });
  Object.defineProperty(window, 'VELMORAN_DEPLOYMENT', { value: Object.freeze(/*@DEPLOYMENT@*/ {}), enumerable: false });
  // { reloaded, resumePlayback }: whether the host loaded this page again after its web process
  // ended, and whether the radio played then (the page starts the stored station again).
  Object.defineProperty(window, 'VELMORAN_RECOVERY', { value: Object.freeze(/*@RECOVERY@*/ {}), enumerable: false });
})();
