'use strict';
// The program's version as the build sets it: the project version in CMakeLists.txt. Tests
// compare what the page shows with it.
const fs = require('node:fs');
const path = require('node:path');

function buildVersion() {
  const text = fs.readFileSync(path.join(__dirname, '..', 'CMakeLists.txt'), 'utf8');
  const m = /\bproject\([^)]*\bVERSION\s+([0-9.]+)/.exec(text);
  if (!m) throw new Error('no project version in CMakeLists.txt');
  return m[1];
}

module.exports = { buildVersion };
