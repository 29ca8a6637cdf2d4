// The debug console: every log line of the page, newest first, in an overlay that five quick
// clicks on the version line open.
console.log('[DebugConsole] Loading...');

const DEBUG_MAX_LINES = 500;

function debugArgText(a) {
  if (a instanceof Error || (a && typeof a === 'object' && typeof a.message === 'string' && 'stack' in a)) {
    return a.message + '\n' + a.stack;
  }
  if (a !== null && typeof a === 'object') {
    try { return JSON.stringify(a); } catch (_) { return String(a); }
  }
  return String(a);
}

// Adds a line at the top of the console; the oldest lines drop off beyond the cap.
function debugAddLine(el, text, style) {
  const line = document.createElement('div');
  line.textContent = text;
  line.style.color = style.color;
  if (style.background) line.style.background = style.background;
  line.style.marginBottom = '4px';
  line.style.borderBottom = '1px solid #333';
  el.insertBefore(line, el.firstChild);
  while (el.childNodes.length > DEBUG_MAX_LINES) el.removeChild(el.lastChild);
}

// A line that stands out: the page could not start.
function debugAddErrorLine(text) {
  try {
    const el = document.getElementById('debug-logs');
    if (el) debugAddLine(el, text, { color: 'red', background: 'white' });
  } catch (_) { /* logging never throws */ }
}

// The locale's time of day, up to its first space. One formatter serves every line: a fresh one per
// line (what toLocaleTimeString makes) costs a third of a millisecond, and the seventy lines of a
// start left the web process about 4 MiB larger for good.
let debugTimeFormat = null;
function debugTimeText(date) {
  if (!debugTimeFormat) {
    debugTimeFormat = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: 'numeric', second: 'numeric' });
  }
  return debugTimeFormat.format(date).split(' ')[0];
}

// Copies every console.log, warn and error into the console, once per page.
function initDebugConsole() {
  if (window.consoleShimmed) return;
  window.consoleShimmed = true;
  const logs = document.getElementById('debug-logs');
  if (!logs) return;
  const colours = { INF: '#00ff00', WRN: '#ffbb33', ERR: '#ff4444' };
  const wrap = (name, type) => {
    const original = console[name];
    console[name] = function (...args) {
      original.apply(console, args);
      try {
        const time = debugTimeText(new Date());
        const text = '[' + time + '] ' + args.map(debugArgText).join(' ');
        debugAddLine(logs, text, { color: colours[type] });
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
  const box = document.getElementById('debug-console');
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
        if (box) box.classList.remove('hidden');
        return;
      }
      clickTimer = setTimeout(() => { clicks = 0; }, 1500);
    });
  }

  const closeBtn = document.getElementById('debug-close-btn');
  if (closeBtn) {
    closeBtn.addEventListener('click', (ev) => {
      ev.stopPropagation();
      if (box) box.classList.add('hidden');
    });
    console.log('[App] Debug Close Button Bound.');
  } else {
    console.error('[App] Debug Close Button NOT FOUND in DOM.');
  }
}
