#pragma once
// The desktop's media controls on Linux: an MPRIS 2 player on the session bus.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "media_meta.h"

namespace velmoran::shell {

// The player's name on the bus, after "org.mpris.MediaPlayer2.": one word without dots, since media
// clients read what follows a dot as an instance name.
inline constexpr const char* kMprisPlayerName = "velmoran";

class Mpris {
 public:
  // Publishes org.mpris.MediaPlayer2.<application id> at /org/mpris/MediaPlayer2 on `bus`.
  // Every remote command (Play, Pause, PlayPause, Next, Previous, Stop) reaches `on_action` as its
  // action word ("play", "pause", "toggle", "next", "previous", "stop"); Raise reaches `on_raise`.
  // Both are called on the thread whose main context was the default when this was made.
  Mpris(GDBusConnection* bus, std::function<void(const std::string& word)> on_action,
        std::function<void()> on_raise);
  ~Mpris();
  Mpris(const Mpris&) = delete;
  Mpris& operator=(const Mpris&) = delete;

  // Title, artist, album and artwork URL of the song; never a length or a position.
  void set_metadata(const MediaMeta& meta);
  // The page's state word: "playing", "paused", anything else is stopped.
  void set_state(const std::string& page_state);

  // The well-known name this player asks for.
  const std::string& bus_name() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// WebKit publishes a player of its own (org.mpris.MediaPlayer2.<app id>.Sandboxed.instance-N) from
// every web process that plays a media element; there is no setting for it. Its web processes
// reach the session bus through the address in the environment they inherit from this process.
// This keeps a reference to this process's session bus connection for the life of the process and
// then points the environment at a bus that does not exist ("disabled:"), so that the web
// processes started later have no session bus and only this program's own player is on the bus.
// Call it once, after the application has its session bus connection and before the first web view
// is created. Programs that this process starts besides WebKit's (another browser, a restart)
// should get the real address back: see session_bus_address_for_children().
void detach_web_processes_from_session_bus();

// The session bus address as it was before detach_web_processes_from_session_bus(), or null when
// there was none. Put it back into the environment of programs started by this process
// (for example g_app_launch_context_setenv or g_setenv right before an exec).
const char* session_bus_address_for_children();

}  // namespace velmoran::shell
