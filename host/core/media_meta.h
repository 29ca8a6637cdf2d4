#ifndef VELMORAN_MEDIA_META_H
#define VELMORAN_MEDIA_META_H

#include <optional>
#include <string>

namespace velmoran {

// What the page reports about the song on air (argument `meta` of media_set_metadata).
// Every member is optional; an absent member and a JSON null are the same.
struct MediaMeta {
  std::optional<std::string> title, artist, album, cover;
};

}  // namespace velmoran

#endif  // VELMORAN_MEDIA_META_H
