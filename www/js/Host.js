// The one road from the page's scripts to the host: the bridge's plug-ins (window.Capacitor), the
// shell's page interface with its events (window.__VELMORAN__), and what the host hands the page
// before it loads (window.VELMORAN_DEPLOYMENT, window.VELMORAN_RECOVERY). Everything is read when
// asked for, so a script may ask at any time after the bridge, and without a host (a plain
// browser) every answer is the empty one.
'use strict';
(() => {
console.log('[Host] Loading...');

const Host = Object.freeze({
  // The bridge's plug-in of that name ("CapacitorHttp", "Preferences", "MediaSession"), or null.
  plugin(name) {
    const cap = window.Capacitor;
    const plugins = cap && cap.Plugins;
    return (plugins && plugins[name]) || null;
  },

  // The bridge's platform name ("desktop" on the desktop), or "web" without a bridge.
  platform() {
    const cap = window.Capacitor;
    try {
      if (cap && typeof cap.getPlatform === 'function') return String(cap.getPlatform());
    } catch {
      // A bridge that cannot tell counts as none.
    }
    return 'web';
  },

  isDesktop() {
    return Host.platform() === 'desktop';
  },

  // The shell's page interface (core.invoke, event.listen, event.emit), or null.
  shell() {
    return window.__VELMORAN__ || null;
  },

  // Listens to a host event; fn gets the event record ({ event, payload }). Returns false when
  // there is no host to listen to. A refused registration is ignored: the page goes on without.
  listen(event, fn) {
    const shell = Host.shell();
    if (!shell || !shell.event || typeof shell.event.listen !== 'function') return false;
    try {
      Promise.resolve(shell.event.listen(event, fn)).catch(() => {});
    } catch {
      return false;
    }
    return true;
  },

  // The deployment record the host injects (service addresses, site address, version); an empty
  // record without one.
  deployment() {
    const d = window.VELMORAN_DEPLOYMENT;
    return d && typeof d === 'object' ? d : {};
  },

  // One text field of the deployment record, or null when it is missing or not text.
  deploymentText(key) {
    const v = Host.deployment()[key];
    return typeof v === 'string' && v ? v : null;
  },

  // What the host tells a page it loaded again after its web process ended, or null.
  recovery() {
    const r = window.VELMORAN_RECOVERY;
    return r && typeof r === 'object' ? r : null;
  },
});

Object.assign(globalThis, { Host });
})();
