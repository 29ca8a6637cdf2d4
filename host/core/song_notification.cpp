/*
 * Builds the notification texts from a song's optional fields, leaving body or cover empty when
 * there is nothing usable.
 */
#include "song_notification.h"

namespace velmoran {

std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input keeps inserted entities from being escaped again: "A<B" becomes
  // "A&lt;B".
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

SongNotification song_notification_for(const MediaMeta& song) {
  SongNotification n;
  n.summary = song.title && !song.title->empty() ? *song.title : "VELMORAN Radio";
  if (song.artist) n.body = escape_notification_markup(*song.artist);
  if (song.cover) {
    const std::string_view c = *song.cover;
    // The prefix match is case-sensitive; other schemes leave the cover empty.
    if (c.rfind("https://", 0) == 0 || c.rfind("http://", 0) == 0) n.cover = *song.cover;
  }
  return n;
}

}  // namespace velmoran
