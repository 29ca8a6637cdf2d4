#pragma once
// The tray icon's pictures: the built-in template (only its shape counts), painted in the colour a
// panel stands in need of, and the symbolic icon written as a small icon theme for panels that
// look icons up by name and recolour them themselves.
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "gobject_ptr.h"
#include "result.h"

namespace velmoran::shell {

using PixbufPtr = GObjectPtr<GdkPixbuf>;

// The built-in picture; null when the build has none, a failure when it cannot be read.
Result<PixbufPtr> load_tray_picture();

// Writes the symbolic icon `icon_name` as a one-icon hicolor theme under the per-user runtime
// directory: the theme folder, empty when the build has no icon to write; a failure when it
// cannot be written.
Result<std::string> write_icon_theme(const std::string& icon_name);

// The text colour of the current GTK theme: what panels and GTK paint symbolic icons with, and so
// the colour the glyph needs on a panel of the same theme (dark on light themes, light on dark).
GdkRGBA theme_text_colour();

// The text colour waybar's style sheet gives its tray, when the process `pid` is waybar.
std::optional<GdkRGBA> waybar_text_colour(guint32 pid);

// The template picture in one colour; null without a picture.
PixbufPtr tinted(GdkPixbuf* picture, const GdkRGBA& colour);

// The picture as StatusNotifierItem pixmaps ("a(iiay)", ARGB32): one, or none without a picture.
GVariant* pixmap_variant(GdkPixbuf* pixbuf);

}  // namespace velmoran::shell
