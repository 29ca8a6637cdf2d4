// The debug console: every log line of the page, newest first, in an overlay that five quick
// clicks on the version line open.
'use strict';
(() => {
console.log('[DebugConsole] Loading...');

const DEBUG_MAX_LINES = 500;

// An argument as text: an error as its message and its stack; any other object as JSON. Errors of
// the web view (a DOMException, a media element's MediaError) keep their fields on the prototype,
// where JSON sees nothing, and may have no stack.
function debugArgText(a) {
  if (a === null || typeof a !== 'object') return String(a);
  const kind = a.constructor && typeof a.constructor.name === 'string' && a.constructor.name !== 'Object' ? a.constructor.name : '';
  const message = typeof a.message === 'string' ? a.message : null;
  if (a instanceof Error || message !== null) {
    let head = message || (typeof a.name === 'string' && a.name) || kind || 'Error';
    // A MediaError: its code says what failed.
    if (typeof a.name !== 'string' && typeof a.code === 'number' && a.code) head = `${kind || 'Error'} ${a.code}${message ? ': ' + message : ''}`;
    return typeof a.stack === 'string' && a.stack ? head + '\n' + a.stack : head;
  }
  let json;
  try { json = JSON.stringify(a); } catch (_) { json = undefined; }
  if (json !== undefined && json !== '{}') return json;
  return kind ? '[' + kind + (typeof a.type === 'string' ? ' ' + a.type : '') + ']' : (json || String(a));
}

// The console's lines, oldest first, at most DEBUG_MAX_LINES: when each was logged, its text and
// its colours. They become elements only while the console is open. Most lines are written while
// nobody looks (the start alone writes about seventy), and their elements and the locale's time
// format held the web process about 2 MiB larger for good.
const debugLines = [];
let debugOpen = false;

function debugLineElement(entry) {
  const line = document.createElement('div');
  line.textContent = entry.at ? '[' + debugTimeText(entry.at) + '] ' + entry.text : entry.text;
  line.style.color = entry.color;
  if (entry.background) line.style.background = entry.background;
  line.style.marginBottom = '4px';
  line.style.borderBottom = '1px solid #333';
  return line;
}

// Keeps a line; an open console shows it at the top at once. The oldest lines drop off beyond the cap.
function debugAddLine(text, style, at = new Date()) {
  const entry = { at, text, color: style.color, background: style.background || '' };
  debugLines.push(entry);
  if (debugLines.length > DEBUG_MAX_LINES) debugLines.shift();
  if (!debugOpen) return;
  const el = document.getElementById('debug-logs');
  if (!el) return;
  el.insertBefore(debugLineElement(entry), el.firstChild);
  while (el.childNodes.length > DEBUG_MAX_LINES) el.removeChild(el.lastChild);
}

// A line that stands out: the page could not start. It has no time of day.
function debugAddErrorLine(text) {
  try {
    debugAddLine(text, { color: 'red', background: 'white' }, null);
  } catch (_) { /* logging never throws */ }
}

// The locale's time of day, up to its first space. One formatter serves every line: a fresh one per
// line (what toLocaleTimeString makes) costs a third of a millisecond.
let debugTimeFormat = null;
function debugTimeText(date) {
  if (!debugTimeFormat) {
    debugTimeFormat = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: 'numeric', second: 'numeric' });
  }
  return debugTimeFormat.format(date).split(' ')[0];
}

// Opens the console with every kept line, newest first; closing it lets the elements go.
function showDebugConsole() {
  const box = document.getElementById('debug-console');
  const el = document.getElementById('debug-logs');
  debugOpen = true;
  if (el) {
    const frag = document.createDocumentFragment();
    for (let i = debugLines.length - 1; i >= 0; i--) frag.appendChild(debugLineElement(debugLines[i]));
    el.replaceChildren(frag);
  }
  if (box) box.classList.remove('hidden');
  const close = document.getElementById('debug-close-btn');
  if (close) {
    try { close.focus({ preventScroll: true }); } catch (_) { close.focus(); }
  }
}

function hideDebugConsole() {
  const box = document.getElementById('debug-console');
  const el = document.getElementById('debug-logs');
  debugOpen = false;
  if (box) {
    const active = document.activeElement;
    if (active && box.contains(active) && typeof active.blur === 'function') active.blur();
    box.classList.add('hidden');
  }
  if (el) el.replaceChildren();
}

// Copies every console.log, warn and error into the console, once per page.
function initDebugConsole() {
  if (window.consoleShimmed) return;
  window.consoleShimmed = true;
  if (!document.getElementById('debug-logs')) return;
  const colours = { INF: '#00ff00', WRN: '#ffbb33', ERR: '#ff4444' };
  const wrap = (name, type) => {
    const original = console[name];
    console[name] = function (...args) {
      original.apply(console, args);
      try {
        debugAddLine(args.map(debugArgText).join(' '), { color: colours[type] });
      } catch (_) { /* logging never throws */ }
    };
  };
  wrap('log', 'INF');
  wrap('warn', 'WRN');
  wrap('error', 'ERR');
}

// Five clicks on the version line, each within 1.5 s of the last, open the console; its close
// button closes it.
function bindDebugConsole() {
  let clicks = 0;
  let clickTimer = null;
  const version = document.getElementById('version-text');
  if (version) {
    version.addEventListener('click', () => {
      clicks += 1;
      clearTimeout(clickTimer);
      if (clicks >= 5) {
        clicks = 0;
        clickTimer = null;
        showDebugConsole();
        return;
      }
      clickTimer = setTimeout(() => { clicks = 0; }, 1500);
    });
  }

  const closeBtn = document.getElementById('debug-close-btn');
  if (closeBtn) {
    closeBtn.addEventListener('click', (ev) => {
      ev.stopPropagation();
      hideDebugConsole();
    });
    console.log('[App] Debug Close Button Bound.');
    // Escape closes it, before a sheet under it sees the key.
    window.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Escape' || !debugOpen || ev.defaultPrevented) return;
      ev.preventDefault();
      ev.stopPropagation();
      hideDebugConsole();
    }, true);
  } else {
    console.error('[App] Debug Close Button NOT FOUND in DOM.');
  }
}

Object.assign(globalThis, { initDebugConsole, bindDebugConsole, debugAddErrorLine, showDebugConsole, debugLines, DEBUG_MAX_LINES });
})();
