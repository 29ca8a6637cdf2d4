#pragma once
// The desktop notification for a new song (command notify_song): its texts, and whether a cover
// address is one the host may download.
#include <string>
#include <string_view>

#include "media_meta.h"

namespace velmoran {

struct SongNotification {
  std::string summary;  // the title (plain text)
  std::string body;     // the artist, escaped for notification servers that read markup
  std::string cover;    // an http(s) address to download the cover from, or ""
};

// Notification servers may read the body as a small markup language: "&", "<" and ">" are escaped,
// so a title such as "Rock & Roll <Live>" shows as it is.
std::string escape_notification_markup(std::string_view text);

// The notification of one song; the summary falls back to the product name when there is no title.
SongNotification song_notification_for(const MediaMeta& song);

}  // namespace velmoran
