#pragma once
// The desktop's media controls on Linux: an MPRIS 2 player on the session bus.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "media_meta.h"

namespace velmoran::shell {

// The player's name on the bus, after "org.mpris.MediaPlayer2.": one word without dots, since media
// clients read what follows a dot as an instance name.
inline constexpr const char* kMprisPlayerName = "velmoran";

class Mpris {
 public:
  // Publishes org.mpris.MediaPlayer2.velmoran at /org/mpris/MediaPlayer2 on `bus`. Every remote
  // command activates an action of `actions` (see actions.h): Play, Pause, PlayPause, Next,
  // Previous and Stop the media action of their word ("play", "pause", "toggle", "next",
  // "previous", "stop"), Raise "open". They run on the thread whose main context was the default
  // when this was made.
  Mpris(GDBusConnection* bus, GActionGroup* actions);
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

}  // namespace velmoran::shell
