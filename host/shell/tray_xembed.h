#pragma once
// The tray icon in an XEmbed system tray (GtkStatusIcon), for desktops without a
// StatusNotifierWatcher. It shows the glyph's pixels, not the symbolic icon by name: GTK paints
// symbolic icons in an XEmbed tray black unless the tray announces its colours, which few do.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "mini_window.h"

namespace velmoran::shell {

class XEmbedIcon {
 public:
  struct Events {
    std::function<void(const IconArea& icon)> primary_click;  // on the release of the button
    std::function<void()> embedded_changed;                   // a tray appearing, restarting or going
  };

  // Hidden until set_visible(true). `glyph` may be null (a themed icon then); `menu` opens on a
  // secondary click and must outlive the icon.
  XEmbedIcon(GdkPixbuf* glyph, const std::string& tooltip, GtkMenu* menu, Events events);
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  void set_visible(bool visible);
  // Shown, and embedded in a tray.
  bool embedded() const;
  void set_glyph(GdkPixbuf* glyph);
  void set_tooltip(const std::string& text);
  // Where the tray put the icon, when it says (logical pixels).
  std::optional<IconArea> area() const;

 private:
  gboolean on_release(GtkStatusIcon* icon, GdkEventButton* event);
  void on_popup_menu(GtkStatusIcon* icon, guint button, guint time);

  GtkMenu* menu_;
  Events events_;
  GObjectPtr<GtkStatusIcon> icon_;
  std::vector<SignalConnection> connections_;  // first to go
};

}  // namespace velmoran::shell
