/*
 * Translates between the page's words and the desktop's: playback states and song data go out as
 * MPRIS values and tooltip text, method names come in as command words. The functions work from
 * their arguments alone and keep no state between calls, so they need no order and no lock.
 */
#include "media_controls.h"

#include <array>
#include <utility>

namespace velmoran {

namespace {
constexpr std::string_view kProduct = "VELMORAN Radio";
constexpr std::string_view kEnDash = " \u2013 ";
}  // namespace

PlaybackStatus playback_status_for(std::string_view page_state) {
  if (page_state == "playing") return PlaybackStatus::Playing;
  // buffering: the listener wants the radio, its sound is not there yet (starting, reconnecting)
  if (page_state == "paused" || page_state == "buffering") return PlaybackStatus::Paused;
  // Unknown or empty words end here, and so does "Playing" with a capital.
  return PlaybackStatus::Stopped;
}

std::string_view mpris_status_word(PlaybackStatus status) {
  switch (status) {
    case PlaybackStatus::Playing: return "Playing";
    case PlaybackStatus::Paused: return "Paused";
    case PlaybackStatus::Stopped: break;
  }
  return "Stopped";
}

MprisMetadata mpris_metadata_for(const MediaMeta& meta, std::uint64_t track_number) {
  MprisMetadata out;
  out.trackid = "/org/velmoran/Radio/track/" + std::to_string(track_number);
  out.title = meta.title;
  // Without an artist the list stays empty; an artist that is an empty string still adds one empty
  // entry.
  if (meta.artist) out.artist.push_back(*meta.artist);
  out.album = meta.album;
  out.art_url = meta.cover;
  return out;
}

std::optional<std::string> media_action_for_method(std::string_view method) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kActions{{
      {"Play", "play"},
      {"Pause", "pause"},
      {"PlayPause", "toggle"},
      {"Next", "next"},
      {"Previous", "previous"},
      {"Stop", "stop"},
  }};
  for (const auto& [name, word] : kActions) {
    if (name == method) return std::string(word);
  }
  return std::nullopt;
}

std::string tray_tooltip(const MediaMeta& meta) {
  std::string text(kProduct);
  // A title without an artist, or the reverse, leaves the product name alone.
  if (meta.artist && meta.title) {
    text += '\n';
    text += *meta.artist;
    text += kEnDash;
    text += *meta.title;
  }
  return text;
}

}  // namespace velmoran
