#pragma once
// What the page reports about playback, mapped to the MPRIS model of the desktop's media controls
// and to the tray tooltip. Plain data only: the shell turns it into D-Bus values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media_meta.h"

namespace velmoran {

enum class PlaybackStatus { Playing, Paused, Stopped };

// "playing" and "paused" (compared exactly) map to themselves; every other word is Stopped.
PlaybackStatus playback_status_for(std::string_view page_state);

// The MPRIS PlaybackStatus word: "Playing", "Paused" or "Stopped".
std::string_view mpris_status_word(PlaybackStatus status);

// The MPRIS Metadata map of one song. No length and no position, ever.
struct MprisMetadata {
  std::string trackid;                 // mpris:trackid, a D-Bus object path
  std::optional<std::string> title;    // xesam:title
  std::vector<std::string> artist;     // xesam:artist (a list; empty when no artist is known)
  std::optional<std::string> album;    // xesam:album (the channel's name)
  std::optional<std::string> art_url;  // mpris:artUrl (the cover URL; the panel fetches it)
};

// `track_number` names the track id, so that a new song gets a new id ("/org/velmoran/Radio/track/7").
MprisMetadata mpris_metadata_for(const MediaMeta& meta, std::uint64_t track_number);

// The remote-command word for an MPRIS Player method: Play -> "play", Pause -> "pause",
// PlayPause -> "toggle", Next -> "next", Previous -> "previous", Stop -> "stop"; every other
// method (Seek, SetPosition, OpenUri...) has none.
std::optional<std::string> media_action_for_method(std::string_view method);

// The tray tooltip: "VELMORAN Radio" alone, or, when both artist and title are present,
// "VELMORAN Radio", a line break, then "<artist> – <title>" (space, en dash, space).
std::string tray_tooltip(const MediaMeta& meta);

}  // namespace velmoran
