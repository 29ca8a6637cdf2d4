'use strict';
// Shared fixtures for the controller, player, channel, hub, screen and sheet tests:
// media element and picture stubs (jsdom plays nothing and loads no pictures), the main
// page's markup, and small channel and station doubles.

const fs = require('node:fs');
const path = require('node:path');
const { WWW, markupOf } = require('./helpers/page');

// The main page's markup without its scripts (the tests load the scripts they need).
function indexHTML() {
  return markupOf('index.html');
}

// The main page's scripts, in its order.
function pageScripts() {
  const html = fs.readFileSync(path.join(WWW, 'index.html'), 'utf8');
  return [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
}

// The root and what it makes at load, for a page that loads its scripts by hand (last of them);
// the like button is the likes module's.
const ROOT_SCRIPTS = ['js/Likes.js', 'js/EarlyPlay.js', 'js/AppController.js', 'js/PageViews.js', 'js/Jingle.js', 'app.js'];

// Page code that makes the radio player and the hub as the root makes them, for a test that sets
// the page's parts itself (after `uiManager` and `dataManager`).
const PLAYER_SOURCE = `new RadioPlayer({
  findStation: (id) => dataManager.getStationById(id), status: uiManager, onChange: () => updateUI() })`;
const HUB_SOURCE = 'new ChannelHub({ player: radioPlayer, onStation: (id) => Settings.set("vm_station", String(id)) })';

// Media elements: play/pause/load are recorded; `play` answers with what the test queued
// (default: a resolved promise). `paused`, `buffered` and `currentTime` are settable per element.
function installMediaStubs(window) {
  const calls = [];
  const queue = [];
  const P = window.HTMLMediaElement.prototype;
  P.play = function play() {
    calls.push({ op: 'play', el: this, src: this.getAttribute('src') });
    this.__paused = false;
    const next = queue.shift();
    return next ? next() : window.Promise.resolve();
  };
  P.pause = function pause() { calls.push({ op: 'pause', el: this }); this.__paused = true; };
  P.load = function load() { calls.push({ op: 'load', el: this, src: this.getAttribute('src') }); };
  Object.defineProperty(P, 'paused', { configurable: true, get() { return this.__paused !== false; } });
  Object.defineProperty(P, 'buffered', {
    configurable: true,
    get() { return this.__buffered || { length: 0, start() { throw new Error('no range'); }, end() { throw new Error('no range'); } }; },
  });
  Object.defineProperty(P, 'currentTime', {
    configurable: true,
    get() { return this.__currentTime || 0; },
    set(v) { this.__currentTime = v; },
  });
  return {
    calls,
    // Queue the answer of the next play() call: a function returning a promise.
    nextPlay(fn) { queue.push(fn); },
    reject(name) {
      queue.push(() => { const e = new window.Error(name + ' refused'); e.name = name; return window.Promise.reject(e); });
    },
    plays() { return calls.filter((c) => c.op === 'play'); },
    ranges(list) { return { length: list.length, start: (i) => list[i][0], end: (i) => list[i][1] }; },
  };
}

// Pictures: `new Image()` loads asynchronously; URLs in `failing` fail, URLs in `held`
// wait until released. Returns the control object.
function installImageStub(window) {
  const ctl = { failing: new Set(), held: new Map(), loads: [] };
  class FakeImage {
    constructor() { this.onload = null; this.onerror = null; this._src = ''; }
    get src() { return this._src; }
    set src(v) {
      this._src = v;
      ctl.loads.push(v);
      const fire = () => {
        if (ctl.failing.has(v)) { if (this.onerror) this.onerror(new window.Event('error')); } else if (this.onload) this.onload(new window.Event('load'));
      };
      if (ctl.held.has(v)) ctl.held.get(v).push(fire);
      else window.setTimeout(fire, 0);
    }
  }
  ctl.hold = (url) => { ctl.held.set(url, []); };
  ctl.release = (url) => { const list = ctl.held.get(url) || []; ctl.held.delete(url); list.forEach((f) => f()); };
  window.Image = FakeImage;
  return ctl;
}

// A channel double with the channel interface; `playing` is its own flag.
function fakeChannelSource() {
  return `
    class FakeChannel extends Channel {
      constructor(id, band, mhz, extra = {}) {
        super({ id, band, name: 'Name ' + id, shortName: 'S' + id, mhz });
        this.on = false; this.plays = 0; this.stops = 0;
        Object.assign(this, extra);
      }
      get isPlaying() { return this.on; }
      play() { this.plays++; this.on = true; }
      stop() { this.stops++; this.on = false; }
    }
    window.FakeChannel = FakeChannel;`;
}

// A Station record as the DataManager keeps it.
function station(id, shortcode, extra = {}) {
  return {
    id,
    name: 'VELMORAN ' + shortcode,
    shortcode,
    shortName: shortcode,
    url: `https://radio.velmoran.example/listen/${shortcode}/radio.mp3`,
    nowPlaying: { id: 'song' + id, title: 'Title ' + id, artist: 'Artist ' + id, art: `https://radio.velmoran.example/art/${id}.jpg` },
    nextPlaying: { id: null, title: 'Unknown', artist: 'Unknown', art: null },
    history: [],
    ...extra,
  };
}

// A DataManager double over a fixed list, with a media provider that records its calls.
function dataManagerSource() {
  return `
    class FakeDataManager {
      constructor(stations) {
        this.stations = stations;
        this.mediaCalls = []; this.preloads = [];
        const self = this;
        this.mediaProvider = {
          getMedia(key, fallback) { self.mediaCalls.push({ key, fallback }); return Promise.resolve(self.mediaFor ? self.mediaFor(key, fallback) : { album_cover: fallback }); },
          preloadQueue(list, limit) { self.preloads.push({ list, limit }); },
          musicClient: {},
        };
      }
      getStationById(id) { return this.stations.find((s) => s.id === id); }
      nextShowAt() { return null; }
    }
    window.FakeDataManager = FakeDataManager;`;
}

module.exports = { ROOT_SCRIPTS, PLAYER_SOURCE, HUB_SOURCE, indexHTML, pageScripts, installMediaStubs, installImageStub, fakeChannelSource, station, dataManagerSource };
