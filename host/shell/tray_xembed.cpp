#include "tray_xembed.h"

#include <utility>

#include "deployment.h"
#include "signal_connect.h"

// GtkStatusIcon is deprecated in GTK 3 and gone in GTK 4, and it is the only client of the XEmbed
// tray protocol GTK has: every call to it is deprecated, and expected to be.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace velmoran::shell {

namespace {

constexpr const char* kTrayId = "velmoran";
constexpr const char* kThemedIcon = "audio-x-generic";  // when the built-in picture is missing

}  // namespace

XEmbedIcon::XEmbedIcon(GdkPixbuf* glyph, const std::string& tooltip, GtkMenu* menu, Events events)
    : menu_(menu),
      events_(std::move(events)),
      icon_(glyph ? gtk_status_icon_new_from_pixbuf(glyph) : gtk_status_icon_new_from_icon_name(kThemedIcon)) {
  GtkStatusIcon* icon = icon_.get();
  gtk_status_icon_set_name(icon, kTrayId);
  gtk_status_icon_set_title(icon, deployment::kProductName);
  gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
  gtk_status_icon_set_visible(icon, FALSE);
  connections_.push_back(connect(icon, "button-release-event", this, &XEmbedIcon::on_release));
  connections_.push_back(connect<void(GObject*, GParamSpec*)>(icon, "notify::embedded", [this](GObject*, GParamSpec*) {
    if (events_.embedded_changed) events_.embedded_changed();
  }));
  connections_.push_back(connect(icon, "popup-menu", this, &XEmbedIcon::on_popup_menu));
}

void XEmbedIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_.get(), visible); }

bool XEmbedIcon::embedded() const {
  return gtk_status_icon_get_visible(icon_.get()) && gtk_status_icon_is_embedded(icon_.get());
}

void XEmbedIcon::set_glyph(GdkPixbuf* glyph) {
  if (glyph) gtk_status_icon_set_from_pixbuf(icon_.get(), glyph);
}

void XEmbedIcon::set_tooltip(const std::string& text) { gtk_status_icon_set_tooltip_text(icon_.get(), text.c_str()); }

std::optional<IconArea> XEmbedIcon::area() const {
  GdkRectangle area{};
  if (!gtk_status_icon_get_geometry(icon_.get(), nullptr, &area, nullptr)) return std::nullopt;
  return IconArea{PixelRect{double(area.x), double(area.y), double(area.width), double(area.height)}, true};
}

gboolean XEmbedIcon::on_release(GtkStatusIcon*, GdkEventButton* event) {
  if (event->type != GDK_BUTTON_RELEASE || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  const IconArea icon = area().value_or(IconArea::around(event->x_root, event->y_root, true));
  if (events_.primary_click) events_.primary_click(icon);
  return TRUE;
}

void XEmbedIcon::on_popup_menu(GtkStatusIcon* icon, guint button, guint time) {
  // Placed by the icon, which only the status icon's own positioning knows.
  gtk_menu_popup(menu_, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

}  // namespace velmoran::shell

G_GNUC_END_IGNORE_DEPRECATIONS
