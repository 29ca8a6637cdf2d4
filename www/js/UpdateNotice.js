// The store-update notice of the phone builds. It needs the store-update plug-in of the
// phone bridge; the desktop bridge has none (the desktop program is updated by the host),
// so every check ends at once and the notice never shows.
console.log('[UpdateNotice] Loading...');

class UpdateNotice {
  // Resolves to true when a notice was shown, which never happens without the store plug-in.
  async check() {
    return false;
  }
}
