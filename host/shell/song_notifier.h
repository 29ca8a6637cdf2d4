#pragma once
// Song notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus): one at a time (a new one replaces the last one shown), silent, transient, with
// the song's cover as image data when it can be downloaded. The desktop's do-not-disturb setting
// decides whether it is shown at all.
#include <gio/gio.h>

#include <memory>

#include "http_client.h"
#include "song_notification.h"

namespace velmoran::shell {

class SongNotifier {
 public:
  // `bus`: the session bus (referenced); `http`: the client that downloads covers.
  SongNotifier(GDBusConnection* bus, std::shared_ptr<HttpClient> http);
  ~SongNotifier();
  SongNotifier(const SongNotifier&) = delete;
  SongNotifier& operator=(const SongNotifier&) = delete;

  // Shows `song` (main thread). A song shown before an earlier one's cover arrived wins.
  void show(const SongNotification& song);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmoran::shell
