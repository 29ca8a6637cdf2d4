// AM clip table: the video series that runs on the AM band.
// One entry per clip file in am/<dir>/ (<code>.mp4 with its still <code>.jpg); captions are the
// spoken line of each scene, shown as the clip's title.
'use strict';
(() => {
console.log('[AMClips] Loading...');

const AM_BASE = 'am';

// Series title: the artist of every clip.
const AM_SERIES_TITLE = 'Funkstube Solvena';

const AM_EPISODES = [
  { id: 'am-a1', dir: 'a1', name: 'Teil 1', khz: 630 },
  { id: 'am-a2', dir: 'a2', name: 'Bierkrieg', khz: 900 },
  { id: 'am-a3', dir: 'a3', name: 'Teil 3', khz: 1170 },
  { id: 'am-a4', dir: 'a4', name: 'Teil 4', khz: 1440 },
];

const AM_CLIPS = {
  a1: [
    { code: '4bcfc339', caption: 'Grüß Gott beinand, mir san wieder auf Sendung.' },
    { code: '31831446', caption: 'Jetzt horch amal, was i dir sag.' },
    { code: '96e97fc9', caption: 'Des Radio war scho allaweil a Wunder.' },
    { code: 'a41b5997', caption: 'Mach den Kasten lauter, Vater!' },
    { code: 'c26224f8', caption: 'Da rauscht’s wieder gscheit.' },
    { code: '8ae8a200', caption: 'Ja mei, so is des halt.' },
    { code: 'a75955d6', caption: 'Bleibn’s dran, gleich geht’s weiter.' },
  ],
  a2: [
    { code: 'f9cbcd77', caption: 'A Maß kost’ jetzt wia vui?' },
    { code: '3ffddc40', caption: 'Des lass ma uns ned gfalln!' },
    { code: '7c05dfbc', caption: 'Heit werd’s no richtig zünftig.' },
    { code: '97ad9c42', caption: 'Ohne Bier koa Friedn ned.' },
    { code: '97a1a73a', caption: 'Da Wirt hat’s übertriebn.' },
    { code: 'f5f7d399', caption: 'Prost, und nix für ungut.' },
  ],
  a3: [
    { code: '184cb6ab', caption: 'Is scho wieder Sendeschluss?' },
    { code: 'fa21c9d8', caption: 'Schau hi, des Testbuidl!' },
    { code: 'cbdbe1d6', caption: 'Heit gibt’s Musi bis in d’ Nacht.' },
    { code: 'dfe36db3', caption: 'Mei Antenn hängt scho wieder schief.' },
    { code: '82ff6f89', caption: 'Des hamma glei.' },
    { code: '42568916', caption: 'Wer hat an Sender verstellt?' },
    { code: '95fd54bd', caption: 'Hock di her und hör zua.' },
    { code: '06098ec9', caption: 'Des war a Fernsehabend, sag i.' },
    { code: '59a71e2b', caption: 'Guad Nacht, und schalt’s fei ab.' },
  ],
  a4: [
    { code: '1683b378', caption: 'Zum Schluss no a Liadl.' },
    { code: '6484bbd2', caption: 'Servus mitanand.' },
    { code: '2bf52b84', caption: 'Bis zum nächstn Mal, gell?' },
  ],
};

Object.assign(globalThis, { AM_BASE, AM_SERIES_TITLE, AM_EPISODES, AM_CLIPS });
})();
