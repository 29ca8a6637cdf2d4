// Keeps now-playing and the station list fresh: a poll every 10 s (none while the radio server's
// feed pushes the songs; the stations' static files, which a cache can answer), extra polls around the end of the current song, the release of a pending
// song change at the moment it becomes audible, and the station list asked for every 5 minutes,
// whenever the page becomes visible, and with back-off while it is the demo list.
'use strict';
(() => {
console.log('[PollScheduler] Loading...');

const POLL_MS = 10000;
const POLL_PENDING_MS = 500;
const POLL_STATION_REFRESH_MS = 300000;
// Back-off of the station-list retries while the page shows the demo stations.
const POLL_STATION_RETRY_MS = [2000, 4000, 8000, 15000, 30000];

class PollScheduler {
  // `dataManager`: the station model it keeps fresh. `player`: the radio player; the song of its
  // station is the one whose end is watched while it plays. `currentStation()`: the id of the
  // current station, watched otherwise. `onUpdate()`: the screen refresh. `onStationList(afterDemo)`:
  // the station list was replaced (`afterDemo`: the real list replaced the demo list). `useFeed`:
  // whether to follow the radio server's now-playing feed; `status`: the service status dots.
  constructor({ dataManager, player = null, currentStation = () => null, onUpdate = () => {},
    onStationList = () => {}, useFeed = true, status = null }) {
    this.dataManager = dataManager;
    this.player = player;
    this.currentStation = currentStation;
    this.onUpdate = onUpdate;
    this.onStationList = onStationList;
    this.useFeed = useFeed;
    this.status = status;
    this.feed = null;
    this.extraPollTimer = null;
    this.pendingTimer = null;
    this.stationRetryTimer = null;
    this.stationRetries = 0;
    // The station list the page was built from (DataManager.listVersion), and whether it was the
    // demo list.
    this.listVersion = dataManager.listVersion;
    this.listDemo = !!dataManager.demo;
  }

  startTimers() {
    // While the radio server's feed pushes the songs, the page asks for none.
    setInterval(() => { if (!this.feedLive()) this.poll(); }, POLL_MS);
    // Hidden too: a hidden page's timers are throttled, and the one at the change's own moment
    // (schedulePending) alone has been seen to miss song changes in a hidden window.
    setInterval(() => this.checkPending(), POLL_PENDING_MS);
    setInterval(() => this.refreshStationList(), POLL_STATION_REFRESH_MS);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') { this.checkPending(); this.refreshStationList(); }
    });
    // Back online: the demo stations give way to the real ones at once.
    window.addEventListener('online', () => this.retryStationList(true));
    Host.listen('network-changed', (e) => {
      if (e && e.payload && e.payload.available) this.retryStationList(true);
    });
  }

  // While the page shows the demo stations, asks for the real list again with back-off (at once
  // with `now`), until it is there.
  retryStationList(now = false) {
    const dm = this.dataManager;
    if (!dm.demo) return;
    if (now) this.stationRetries = 0;
    clearTimeout(this.stationRetryTimer);
    const wait = now ? 0 : POLL_STATION_RETRY_MS[Math.min(this.stationRetries, POLL_STATION_RETRY_MS.length - 1)];
    this.stationRetries += 1;
    this.stationRetryTimer = setTimeout(async () => {
      this.stationRetryTimer = null;
      await this.refreshStationList();
      if (dm.demo) this.retryStationList();
      else this.stationRetries = 0;
    }, wait);
  }

  // Asks for the songs of every station (a run of the 10 s interval), or with `only` (station ids)
  // for those alone (the extra runs around a song's end, which watch one station). The stations'
  // static files come first: a cache in front of the server can answer them.
  async poll({ only = null } = {}) {
    const dm = this.dataManager;
    try { await dm.updateMetadata({ fromFiles: true, only }); } catch (e) { console.error('[App] Poll failed:', e); }
    this.onUpdate();
    this.schedulePending();

    if (this.extraPollTimer) clearTimeout(this.extraPollTimer);
    this.extraPollTimer = null;
    if (this.feedLive()) return;

    const player = this.player;
    const watchId = (player && player.isPlaying) ? player.currentStationId : this.currentStation();
    const endsAt = dm.songEndsAt(watchId);
    if (!endsAt) return;
    const wait = endsAt * 1000 - Date.now() + 1500;
    if (wait > 0 && wait < POLL_MS) {
      this.extraPollTimer = setTimeout(() => this.poll({ only: [watchId] }), wait);
    } else if (wait > -20000 && wait <= 0) {
      // The song on record has ended; ask again until the next one is reported.
      this.extraPollTimer = setTimeout(() => this.poll({ only: [watchId] }), 3000);
    }
  }

  checkPending() {
    if (this.dataManager.applyPending()) this.onUpdate();
  }

  // Besides the 500 ms check, a timer at the moment the next pending change becomes audible, so
  // that the title switches with the sound and not up to half a second later.
  schedulePending() {
    clearTimeout(this.pendingTimer);
    this.pendingTimer = null;
    const at = this.dataManager.nextShowAt();
    if (at === null) return;
    this.pendingTimer = setTimeout(() => { this.pendingTimer = null; this.checkPending(); }, Math.max(0, at * 1000 - Date.now()));
  }

  feedLive() {
    return !!(this.feed && this.feed.live);
  }

  // The radio server's now-playing feed (pushed song changes), when the server offers it.
  startFeed() {
    if (!this.useFeed || this.feed) return;
    const dm = this.dataManager;
    this.feed = new NowPlayingFeed(dm.radioApiBase(), {
      onEntries: (entries) => {
        if (!dm.applyFeedEntries(entries)) return;
        this.onUpdate();
        this.schedulePending();
      },
      // Pushed now: the extra polls at a song's end are not needed.
      onLive: () => {
        if (this.status) this.status.setAzura('ok');
        clearTimeout(this.extraPollTimer);
        this.extraPollTimer = null;
      },
      // Back to polling, at once, so that nothing pushed in between is missed.
      onDown: () => { this.poll(); },
    });
    this.feedFollow();
  }

  // The feed follows the stations of the list (none while the list is the demo list).
  feedFollow() {
    if (!this.feed) return;
    const dm = this.dataManager;
    this.feed.subscribe(dm.demo ? [] : (dm.stations || []).map((s) => s.shortcode));
  }

  async refreshStationList() {
    const dm = this.dataManager;
    let changed;
    try { changed = await dm.refreshStations(); } catch { changed = false; }
    // A load that landed on its own (a slow start) counts as a change too.
    if (!changed && dm.listVersion === this.listVersion) return;
    this.listVersion = dm.listVersion;
    const fromDemo = this.listDemo;
    this.listDemo = !!dm.demo;
    this.onStationList(fromDemo && !dm.demo);
    this.feedFollow();

    try { await dm.updateMetadata({ fromFiles: true }); } catch { /* logged by the DataManager */ }
    this.onUpdate();
    this.schedulePending();
  }
}

Object.assign(globalThis, { PollScheduler });
})();
