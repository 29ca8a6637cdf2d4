// Where the page runs and where the two outside services live.
// The globals are set once here and are read-only for the rest of the page's life.
console.log('[Config] Loading...');

(() => {
  // Also the build's defaults (cmake/PageFacts.cmake reads these two lines).
  const DEFAULT_RADIO_API_BASE = 'https://radio.velmoran.example/api';
  const DEFAULT_MUSIC_API_BASE = 'https://music.velmoran.example/api/v1';
  const DEV_PORTS = ['8000', '3000'];

  const host = window.location.hostname;
  const port = window.location.port;
  const local = (host === 'localhost' || host === '127.0.0.1') && DEV_PORTS.includes(port);
  const mock = local && new URLSearchParams(window.location.search).has('mock');

  // The host injects the deployment's service addresses before any page script runs.
  const deployment = Host.deployment();
  const pick = (value, fallback) => (typeof value === 'string' && value ? value : fallback);

  const constant = (name, value) => {
    Object.defineProperty(window, name, { value, writable: false, enumerable: true, configurable: false });
  };

  constant('isLocal', local);
  constant('useMockData', mock);
  constant('AZURA_CONFIG', Object.freeze({
    BASE_URL: local ? '/api' : pick(deployment.radioApiBase, DEFAULT_RADIO_API_BASE),
  }));
  constant('MUSIC_SERVER_CONFIG', Object.freeze({
    BASE_URL: local ? '/music/api/v1' : pick(deployment.musicApiBase, DEFAULT_MUSIC_API_BASE),
  }));
  constant('DEPLOYMENT_DEFAULTS', Object.freeze({ radioApiBase: DEFAULT_RADIO_API_BASE, musicApiBase: DEFAULT_MUSIC_API_BASE }));

  console.log('[Config] Host: ' + host + ' Port: ' + port + ' -> isLocal: ' + local);
})();
