'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makePage, WWW } = require('./helpers/page.js');

// Values from the page's realm, as plain data of this realm.
const plain = (v) => JSON.parse(JSON.stringify(v));

const SCRIPTS = ['js/Utils.js', 'js/LiveShow.js', 'js/channels/Channel.js', 'js/channels/VideoChannel.js', 'js/channels/amclips.js', 'js/channels/amband.js'];

const CODES = {
  a1: ['4bcfc339', '31831446', '96e97fc9', 'a41b5997', 'c26224f8', '8ae8a200', 'a75955d6'],
  a2: ['f9cbcd77', '3ffddc40', '7c05dfbc', '97ad9c42', '97a1a73a', 'f5f7d399'],
  a3: ['184cb6ab', 'fa21c9d8', 'cbdbe1d6', 'dfe36db3', '82ff6f89', '42568916', '95fd54bd', '06098ec9', '59a71e2b'],
  a4: ['1683b378', '6484bbd2', '2bf52b84'],
};

test('clip table holds the episodes and codes in table order, each with a caption', async () => {
  const page = await makePage({ scripts: SCRIPTS });
  assert.equal(page.get('AM_BASE'), 'am');
  const eps = page.get('AM_EPISODES');
  assert.deepEqual(plain(eps), [
    { id: 'am-a1', dir: 'a1', name: 'Teil 1', khz: 630 },
    { id: 'am-a2', dir: 'a2', name: 'Bierkrieg', khz: 900 },
    { id: 'am-a3', dir: 'a3', name: 'Teil 3', khz: 1170 },
    { id: 'am-a4', dir: 'a4', name: 'Teil 4', khz: 1440 },
  ]);
  const clips = page.get('AM_CLIPS');
  for (const [dir, codes] of Object.entries(CODES)) {
    assert.deepEqual(plain(clips[dir].map((c) => c.code)), codes, dir);
    for (const c of clips[dir]) assert.ok(typeof c.caption === 'string' && c.caption.trim().length > 0, `${dir}/${c.code}`);
  }
  assert.ok(page.logged('[AMClips] Loading...') && page.logged('[AMBand] Loading...') && page.logged('[VideoChannel] Loading...'));
  page.close();
});

test('amBandChannels: one channel per episode, in dial order, with its fields and records', async () => {
  const page = await makePage({ scripts: SCRIPTS });
  const chans = page.get('amBandChannels()');
  const series = page.get('AM_SERIES_TITLE');
  assert.deepEqual(plain(chans.map((c) => [c.id, c.band, c.name, c.shortName, c.mhz, c.base, c.poster])), [
    ['am-a1', 'am', 'Teil 1', 'Teil 1', 630, 'am/a1', 'am/a1/poster.jpg'],
    ['am-a2', 'am', 'Bierkrieg', 'Bierkrieg', 900, 'am/a2', 'am/a2/poster.jpg'],
    ['am-a3', 'am', 'Teil 3', 'Teil 3', 1170, 'am/a3', 'am/a3/poster.jpg'],
    ['am-a4', 'am', 'Teil 4', 'Teil 4', 1440, 'am/a4', 'am/a4/poster.jpg'],
  ]);

  const a3 = chans[2];
  assert.equal(a3.visual, 'video');
  assert.equal(a3.isPlaying, false);
  assert.equal(a3.nowPlaying, null);
  assert.equal(a3.songKey(), '');
  assert.equal(a3.can('like'), false);
  assert.equal(a3.can('eq'), false);
  assert.equal(a3.history.length, 0);
  assert.equal(a3.queue.length, 3);

  const next = a3.nextPlaying;
  const code = next.id.split('/')[1];
  assert.ok(CODES.a3.includes(code));
  const caption = page.get('AM_CLIPS').a3.find((c) => c.code === code).caption;
  assert.deepEqual(plain(next), {
    id: `am-a3/${code}`, title: `„${caption}“`, artist: series,
    art: `am/a3/${code}.jpg`, src: `am/a3/${code}.mp4`,
  });

  assert.deepEqual(plain(await a3.media()), { album_cover: 'am/a3/poster.jpg' });
  const info = await a3.info();
  assert.equal(info.eyebrow, 'AM 1170 kHz');
  assert.equal(info.name, `${series} · Teil 3`);
  assert.equal(info.hero, 'am/a3/poster.jpg');
  assert.equal(info.heroKind, 'photo');
  assert.deepEqual(plain(info.gallery), CODES.a3.slice(0, 8).map((c) => `am/a3/${c}.jpg`));
  assert.equal(info.html, '<p>Teil 3 rund um die Uhr: 9 Szenen in zufälliger Reihenfolge.</p>');
  assert.equal(info.empty, '');
  assert.equal((await chans[3].info()).gallery.length, 3);
  page.close();
});

test('an episode without clips gets no channel', async () => {
  const page = await makePage({ scripts: SCRIPTS });
  page.run('AM_CLIPS.a2 = []; delete AM_CLIPS.a4;');
  assert.deepEqual(plain(page.get('amBandChannels()').map((c) => c.id)), ['am-a1', 'am-a3']);
  page.close();
});

test('the media files named by the clip table exist once they are generated', { skip: !fs.existsSync(path.join(WWW, 'am')) }, () => {
  for (const [dir, codes] of Object.entries(CODES)) {
    for (const f of ['poster.jpg', ...codes.flatMap((c) => [`${c}.mp4`, `${c}.jpg`])]) {
      assert.ok(fs.existsSync(path.join(WWW, 'am', dir, f)), `am/${dir}/${f}`);
    }
  }
});
