'use strict';
// Classic scripts or ES modules for the page: the load of the page's script files from a private
// secure scheme, both ways, side by side in one run. Every file's text is wrapped in a function that
// never runs, so that both ways parse the same text and the difference is the loading itself:
// classic, one <script src> per file in the page's order; modules, one entry module that imports
// every file in that order. Each load is a fresh process (a cold start, as the program's). Prints
// the time from navigation start until the last file has run (ms), median and spread per way.
//   node bench/modules.js [ROUNDS]    (needs build/velmoran_bench_bare and a display: xvfb-run -a)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..');
const BARE = path.join(ROOT, 'build', 'velmoran_bench_bare');
const rounds = Number(process.argv[2]) || 15;

const html = fs.readFileSync(path.join(ROOT, 'www', 'index.html'), 'utf8');
const files = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmoran-modules-'));
const done = 'window.webkit.messageHandlers.done.postMessage(String(performance.now()));';
fs.mkdirSync(path.join(dir, 'classic'));
fs.mkdirSync(path.join(dir, 'module'));
files.forEach((f, i) => {
  const text = fs.readFileSync(path.join(ROOT, 'www', f), 'utf8');
  fs.writeFileSync(path.join(dir, 'classic', `f${i}.js`), `function __f${i}() {\n${text}\n}\n`);
  fs.writeFileSync(path.join(dir, 'module', `f${i}.js`), `export function f${i}() {\n${text}\n}\n`);
});
fs.writeFileSync(path.join(dir, 'classic.html'), `<!doctype html><html><body>\n${
  files.map((_, i) => `<script src="classic/f${i}.js"></script>`).join('\n')}\n<script>${done}</script></body></html>\n`);
fs.writeFileSync(path.join(dir, 'module', 'main.js'), `${files.map((_, i) => `import './f${i}.js';`).join('\n')}\n${done}\n`);
fs.writeFileSync(path.join(dir, 'module.html'), '<!doctype html><html><body>\n<script type="module" src="module/main.js"></script></body></html>\n');

const load = (page) => Number(execFileSync(BARE, ['--serve', dir, `app://localhost/${page}`], { encoding: 'utf8', timeout: 60000 }).trim());
const times = { classic: [], module: [] };
for (let r = 0; r < rounds; r++) {
  for (const way of r % 2 ? ['module', 'classic'] : ['classic', 'module']) times[way].push(load(`${way}.html`));
}
fs.rmSync(dir, { recursive: true, force: true });

const stat = (list) => {
  const s = list.slice().sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], min: s[0], max: s.at(-1) };
};
const c = stat(times.classic);
const m = stat(times.module);
console.log(`${files.length} script files, ${rounds} cold loads each`);
for (const [way, s] of [['classic scripts', c], ['ES modules', m]]) {
  console.log(`${way.padEnd(16)} median ${s.median.toFixed(1)} ms  (min ${s.min.toFixed(1)}, max ${s.max.toFixed(1)})`);
}
console.log(`modules / classic: ${(m.median / c.median).toFixed(2)}`);
