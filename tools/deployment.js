'use strict';
// The build's default deployment settings as cmake/Deployment.cmake sets them (a build configured
// with -D... differs on purpose). Tests and the demo take the application id from here.
const fs = require('node:fs');
const path = require('node:path');

function deploymentDefault(name) {
  const text = fs.readFileSync(path.join(__dirname, '..', 'cmake', 'Deployment.cmake'), 'utf8');
  const m = new RegExp(`^set\\(${name} "([^"]*)"`, 'm').exec(text);
  if (!m) throw new Error(`no ${name} in cmake/Deployment.cmake`);
  return m[1];
}

module.exports = { deploymentDefault, APP_ID: deploymentDefault('VELMORAN_APP_ID') };
