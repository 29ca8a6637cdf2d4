// The two service dots in the header: green when the last request to the radio server
// (#status-azura) or the music server (#status-music) was answered, red when it failed.
'use strict';
(() => {
console.log('[StatusMonitor] Loading...');

class StatusMonitorClass {
  constructor() {
    this.azuraDot = null;
    this.musicDot = null;
  }

  init() {
    this.azuraDot = document.getElementById('status-azura');
    this.musicDot = document.getElementById('status-music');
  }

  setAzura(status) {
    this.updateDot(this.azuraDot, status);
  }

  setMusic(status) {
    this.updateDot(this.musicDot, status);
  }

  updateDot(dot, status) {
    if (!dot) return;
    dot.classList.remove('status-ok', 'status-err');
    if (status === 'ok') dot.classList.add('status-ok');
    else if (status === 'err') dot.classList.add('status-err');
  }
}

var StatusMonitor = new StatusMonitorClass();

Object.assign(globalThis, { StatusMonitorClass, StatusMonitor });
})();
