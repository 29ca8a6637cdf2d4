'use strict';
// The loopback servers' certificate is trusted by this program alone and for one host alone:
// VELMORAN_TRUST_CERT/VELMORAN_TRUST_HOST make the media element, the page's fetch and the host's
// http_request accept it on https://127.0.0.1, while the same server under its other name
// (localhost, also in the certificate) and every load of a program started without them refuse it.
// Nothing is added to the system's trust store.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('./lib/app');
const { startRig } = require('./lib/rig');

let rig;

before(async () => { rig = await startRig({ cors: true }); });
after(async () => { if (rig) await rig.stop(); });

// What each kind of load makes of `origin`: "ok" or the failure it met.
async function loads(app, origin, mount) {
  await app.driver.cmd('POST', app.driver.s('/timeouts'), { script: 120000 });
  return app.driver.evalAsync(`
    const [origin, mount] = arguments;
    const out = {};
    try {
      const r = await fetch(origin + '/status-json.xsl', { cache: 'no-store' });
      out.fetch = r.ok ? 'ok' : 'status ' + r.status;
    } catch (e) { out.fetch = String(e.message || e); }
    try {
      const r = await window.Capacitor.Plugins.CapacitorHttp.get({ url: origin + '/status-json.xsl' });
      out.http_request = r.status === 200 ? 'ok' : 'status ' + r.status;
    } catch (e) { out.http_request = 'refused'; }
    out.audio = await new Promise((resolve) => {
      const a = new Audio();
      const done = (v) => { clearInterval(tick); clearTimeout(limit); a.pause(); a.removeAttribute('src'); a.load(); resolve(v); };
      const tick = setInterval(() => { if (a.currentTime > 1) done('ok'); }, 200);
      const limit = setTimeout(() => done('no progress'), 45000);
      a.onerror = () => done('media error ' + (a.error && a.error.code));
      a.src = origin + mount;
      a.play().catch(() => {});
    });
    return out;`, origin, mount);
}

test('the certificate is trusted for 127.0.0.1 only, by media, fetch and http_request', async () => {
  const app = await launch({ name: 'trust', env: rig.env });
  try {
    assert.match(app.log(), new RegExp(`\\[shell\\] trusting the certificate \\S+ for 127\\.0\\.0\\.1 only`));
    const mount = rig.mountOf(1);
    const byAddress = await loads(app, `https://127.0.0.1:${rig.tls.port}`, mount);
    assert.deepEqual(byAddress, { fetch: 'ok', http_request: 'ok', audio: 'ok' });
    const byName = await loads(app, `https://localhost:${rig.tls.port}`, mount);
    assert.notEqual(byName.fetch, 'ok');
    assert.equal(byName.http_request, 'refused');
    assert.match(byName.audio, /^media error/);
  } finally {
    await app.stop();
  }
});

test('without the setting the loopback certificate is refused everywhere', async () => {
  const env = { ...rig.env, VELMORAN_TRUST_CERT: '', VELMORAN_TRUST_HOST: '' };
  const app = await launch({ name: 'trust-none', env });
  try {
    const r = await loads(app, `https://127.0.0.1:${rig.tls.port}`, rig.mountOf(1));
    assert.notEqual(r.fetch, 'ok');
    assert.equal(r.http_request, 'refused');
    assert.match(r.audio, /^media error/);
  } finally {
    await app.stop();
  }
});
