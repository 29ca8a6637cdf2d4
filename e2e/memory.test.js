'use strict';
// Days in the tray: memory must not grow with listening time. WebKit's network process passes the
// endless stream on to the page; it must not keep what it passed on. The station here plays white
// noise as lossless FLAC (about 17 MiB a minute, ten times the bytes of a 128 kbps radio stream), so
// what a process that keeps the stream would hold piles up within a minute and a half. The check
// counts the bytes that really went to the player, not the time it took.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, makeHome, removeHome, waitFor } = require('./lib/app');
const { startRig, writePrefs } = require('./lib/rig');
const { memoryOfTree } = require('./lib/procs');

const MiB = 1024 * 1024;
const STREAMED = 24 * MiB;  // more than any copy WebKit may make for its disk cache (an eighth of 75 MB)
const KEPT_AT_MOST = 5 * MiB;

let rig;
let app;
let home;
after(async () => {
  if (app) await app.stop();
  if (home) removeHome(home.HOME);
  if (rig) await rig.stop();
});

test('the network process does not keep the stream it passes on', async (t) => {
  let noisy = null;
  rig = await startRig({
    feed: (mounts, stations) => {
      noisy = stations[0];
      const path = new URL(noisy.listen_url).pathname;
      return mounts.map((p, i) => (p === path ? { path: p, noise: true } : { path: p, frequency: 330 + 110 * i }));
    },
  });
  home = makeHome('memory');
  writePrefs(home, { vm_station: String(noisy.id) });
  app = await launch({ name: 'memory', home, env: rig.env });
  const d = app.driver;
  await waitFor(() => d.exec(`return !!(hub && tuner) && hub.tuned && hub.tuned.id === ${noisy.id}`),
    { timeout: 60000, what: 'the boot to end on the stored station' });
  await d.exec('togglePlay()');
  await waitFor(() => d.exec('return radioPlayer.isAudible'), { timeout: 60000, what: 'the noise to be heard' });

  const mount = rig.mountOf(noisy.id);
  const connection = () => rig.tls.openStreams(mount).at(-1);
  const network = () => {
    const p = memoryOfTree(app.proc.pid).find((x) => x.role === 'network');
    assert.ok(p, 'the program has a network process');
    return p.own * 1024;
  };
  const first = connection();
  const startBytes = first.bytes;
  const startKept = network();
  let peak = startKept;
  await waitFor(() => {
    peak = Math.max(peak, network());
    return !first.open || first.bytes - startBytes >= STREAMED;
  }, { timeout: 600000, interval: 2000, what: `${STREAMED / MiB} MiB of the stream to reach the player` });
  assert.ok(first.open, 'the stream played on one connection throughout');
  const kept = network() - startKept;
  t.diagnostic(`${((first.bytes - startBytes) / MiB).toFixed(1)} MiB streamed on one connection; network process `
    + `private memory ${(startKept / MiB).toFixed(1)} MiB before, ${((startKept + kept) / MiB).toFixed(1)} MiB after, `
    + `peak ${(peak / MiB).toFixed(1)} MiB`);
  assert.equal(connection(), first, 'no second connection to the stream');
  assert.ok(kept < KEPT_AT_MOST, `the network process kept ${(kept / MiB).toFixed(1)} MiB of the stream`);
  assert.equal(await d.exec('return radioPlayer.isAudible'), true, 'the noise is still heard');
});
