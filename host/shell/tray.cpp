#include "tray.h"

#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "deployment.h"
#include "log.h"
#include "mini_placement.h"

#if __has_include("tray_icon_png.h")
#include "tray_icon_png.h"
#define VELMORAN_HAVE_TRAY_PNG 1
#endif

namespace velmoran::shell {

namespace {

constexpr const char* kTrayId = "velmoran";
constexpr const char* kThemedIcon = "audio-x-generic";  // when the built-in picture is missing
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr double kClickBox = 24.0;  // the box placed around a click point reported by the panel
constexpr const char* kSymbolicSuffix = "-tray-symbolic";  // after the application id

struct MenuEntry {
  const char* id;  // null: separator
  const char* label;
};

// Next stands above previous, unlike the mini page's buttons.
constexpr MenuEntry kMenu[] = {
    {"toggle", "Play / Pause"},
    {"next", "Nächster Sender"},
    {"previous", "Vorheriger Sender"},
    {nullptr, nullptr},
    {"open", "Fenster öffnen"},
    {"quit", "VELMORAN Radio beenden"},
};

// The sleep timer's submenu, above the window items.
constexpr const char* kSleepMenuLabel = "Sleep timer";
constexpr MenuEntry kSleepMenu[] = {
    {"off", "Off"},
    {"15", "15 minutes"},
    {"30", "30 minutes"},
    {"60", "60 minutes"},
    {"90", "90 minutes"},
    {"song", "After this song"},
};
constexpr std::size_t kSleepChoices = std::size(kSleepMenu);

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GdkPixbuf* load_tray_picture() {
#ifdef VELMORAN_HAVE_TRAY_PNG
  if (!tray_icon::kAvailable || tray_icon::kPngSize == 0) return nullptr;
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(tray_icon::kPng, tray_icon::kPngSize, nullptr);
  g_autoptr(GError) error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
  if (!pixbuf) log_line(std::string("[tray] icon picture unreadable: ") + error->message);
  return pixbuf;
#else
  return nullptr;
#endif
}

// The symbolic icon as a one-icon hicolor theme under the per-user runtime directory, so that a
// panel finds it by name through the item's IconThemePath and recolours it to suit itself. The
// same file also lies at the folder's top, where lookups find it without the hicolor theme's index.
// Returns the theme folder, empty when there is no icon to write or it cannot be written.
std::string write_icon_theme(const std::string& icon_name) {
#ifdef VELMORAN_HAVE_TRAY_PNG
  if (tray_icon::kSvgSize == 0) return {};
  g_autofree char* root = g_build_filename(g_get_user_runtime_dir(), deployment::kAppId, "icons", nullptr);
  g_autofree char* apps = g_build_filename(root, "hicolor", "scalable", "apps", nullptr);
  g_autoptr(GError) error = nullptr;
  bool ok = g_mkdir_with_parents(apps, 0700) == 0;
  for (const char* dir : {static_cast<const char*>(apps), static_cast<const char*>(root)}) {
    const std::string file = std::string(dir) + "/" + icon_name + ".svg";
    ok = ok && g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(tray_icon::kSvg),
                                   static_cast<gssize>(tray_icon::kSvgSize), &error);
  }
  if (!ok) {
    log_line(std::string("[tray] cannot write the tray icon: ") + (error ? error->message : root));
    return {};
  }
  return root;
#else
  (void)icon_name;
  return {};
#endif
}

// The text colour of the current GTK theme: what panels and GTK paint symbolic icons with, and so
// the colour the glyph needs on a panel of the same theme (dark on light themes, light on dark).
GdkRGBA theme_text_colour() {
  GdkRGBA colour{0, 0, 0, 1};
  GtkStyleContext* context = gtk_style_context_new();
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_widget_path_iter_set_object_name(path, -1, "window");
  gtk_widget_path_iter_add_class(path, -1, "background");
  gtk_style_context_set_path(context, path);
  gtk_style_context_set_screen(context, gdk_screen_get_default());
  gtk_style_context_get_color(context, GTK_STATE_FLAG_NORMAL, &colour);
  gtk_widget_path_unref(path);
  g_object_unref(context);
  return colour;
}

// The template picture in one colour: its alpha channel, painted with `colour`.
GdkPixbuf* tinted(GdkPixbuf* picture, const GdkRGBA& colour) {
  if (!picture) return nullptr;
  GdkPixbuf* out = gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0);
  const int w = gdk_pixbuf_get_width(out), h = gdk_pixbuf_get_height(out), stride = gdk_pixbuf_get_rowstride(out);
  guchar* pixels = gdk_pixbuf_get_pixels(out);
  const auto byte = [](double v) { return static_cast<guchar>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      guchar* p = pixels + y * stride + x * 4;
      p[0] = byte(colour.red);
      p[1] = byte(colour.green);
      p[2] = byte(colour.blue);
      p[3] = byte(p[3] / 255.0 * colour.alpha);
    }
  }
  return out;
}

// StatusNotifierItem pixmaps are ARGB32 in network byte order.
GVariant* pixmap_variant(GdkPixbuf* pixbuf) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (pixbuf) {
    g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                                  : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::vector<guchar> argb(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const guchar* p = pixels + y * stride + x * 4;
        guchar* q = argb.data() + (static_cast<size_t>(y) * w + x) * 4;
        q[0] = p[3];
        q[1] = p[0];
        q[2] = p[1];
        q[3] = p[2];
      }
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", w, h, bytes);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

struct Tray::Impl {
  Tray* owner = nullptr;
  TrayCallbacks callbacks;
  GtkWindow* mini = nullptr;
  MiniState state;
  GdkPixbuf* picture = nullptr;  // the template picture: only its alpha channel counts
  GdkPixbuf* glyph = nullptr;    // the picture in the theme's text colour, for hosts that want pixels
  GdkRGBA glyph_colour{0, 0, 0, 1};
  std::string icon_name;         // the symbolic icon, or empty when it could not be written
  std::string icon_theme_path;   // the folder holding its hicolor theme
  std::string tooltip = deployment::kProductName;
  gulong theme_handler = 0, dark_handler = 0;
  guint restyle_idle = 0;
  bool available = false;  // last reported to callbacks.availability_changed

  // The icon's rectangle of the click being handled; logical for XEmbed, physical for a point
  // from a StatusNotifierHost.
  std::optional<PixelRect> click_area;
  bool click_area_is_logical = true;

  // StatusNotifierItem.
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint item_id = 0, owner_id = 0, watch_id = 0, host_signal_id = 0, host_gone_signal_id = 0;
  std::string item_name;
  bool name_owned = false, watcher_present = false, registered = false;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  GCancellable* cancellable = nullptr;

  // XEmbed fallback.
  GtkStatusIcon* status_icon = nullptr;
  GtkWidget* popup = nullptr;

  // The sleep timer's choices in both menus, in kSleepMenu's order.
  GtkWidget* sleep_popup_items[kSleepChoices] = {};
  DbusmenuMenuitem* sleep_dbus_items[kSleepChoices] = {};
  bool marking_sleep = false;  // the marks are being set, not chosen

  gulong focus_out_handler = 0, focus_in_handler = 0;

  // ---- the icon -----------------------------------------------------------------------------

  bool embedded() const {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return status_icon && gtk_status_icon_get_visible(status_icon) && gtk_status_icon_is_embedded(status_icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // Whether a panel shows the icon now, as a StatusNotifierItem or in an XEmbed tray.
  void report_availability() {
    const bool now = registered || embedded();
    if (now == available) return;
    available = now;
    log_line(now ? "[tray] icon shown" : "[tray] no tray to show the icon");
    if (callbacks.availability_changed) callbacks.availability_changed(now);
  }

  void update_fallback_visibility() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon) gtk_status_icon_set_visible(status_icon, !registered);
    G_GNUC_END_IGNORE_DEPRECATIONS
    report_availability();
  }

  // The symbolic icon for panels that look icons up by name; the tinted picture for the rest.
  void prepare_icons() {
    if (picture) icon_name = std::string(deployment::kAppId) + kSymbolicSuffix;
    if (!icon_name.empty()) icon_theme_path = write_icon_theme(icon_name);
    if (icon_theme_path.empty()) icon_name.clear();
    glyph_colour = theme_text_colour();
    glyph = tinted(picture, glyph_colour);
  }

  // A theme switch: the pixels follow the new text colour (named icons are recoloured by their
  // host). Runs once the new theme's style has been loaded.
  void restyle() {
    const GdkRGBA colour = theme_text_colour();
    if (gdk_rgba_equal(&colour, &glyph_colour)) return;
    glyph_colour = colour;
    if (glyph) g_object_unref(glyph);
    glyph = tinted(picture, glyph_colour);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon && glyph) gtk_status_icon_set_from_pixbuf(status_icon, glyph);
    G_GNUC_END_IGNORE_DEPRECATIONS
    emit_item_signal("NewIcon");
  }

  void watch_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    const auto changed = +[](GObject*, GParamSpec*, gpointer data) {
      auto* self = static_cast<Impl*>(data);
      if (self->restyle_idle) return;
      self->restyle_idle = g_idle_add(+[](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        self->restyle_idle = 0;
        self->restyle();
        return G_SOURCE_REMOVE;
      }, self);
    };
    theme_handler = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(changed), this);
    dark_handler = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed), this);
  }

  static gboolean on_status_icon_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
    if (event->type != GDK_BUTTON_RELEASE || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    auto* self = static_cast<Impl*>(data);
    GdkRectangle area{};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const gboolean known = gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (known) {
      self->click_area = PixelRect{double(area.x), double(area.y), double(area.width), double(area.height)};
    } else {
      self->click_area = PixelRect{event->x_root - kClickBox / 2, event->y_root - kClickBox / 2, kClickBox, kClickBox};
    }
    self->click_area_is_logical = true;
    self->owner->show_mini_window();
    return TRUE;
  }

  void make_status_icon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // The picture in the theme's text colour, not the symbolic icon by name: GTK paints symbolic
    // icons in an XEmbed tray black unless the tray announces its colours, which few do.
    status_icon = glyph ? gtk_status_icon_new_from_pixbuf(glyph) : gtk_status_icon_new_from_icon_name(kThemedIcon);
    gtk_status_icon_set_name(status_icon, kTrayId);
    gtk_status_icon_set_title(status_icon, deployment::kProductName);
    gtk_status_icon_set_tooltip_text(status_icon, tooltip.c_str());
    gtk_status_icon_set_visible(status_icon, FALSE);  // until it is known that no watcher is there
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(status_icon, "button-release-event", G_CALLBACK(on_status_icon_release), this);
    // An XEmbed tray appearing, restarting or going away.
    g_signal_connect_swapped(status_icon, "notify::embedded", G_CALLBACK(+[](Impl* self) { self->report_availability(); }), this);
    g_signal_connect(status_icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                       gtk_menu_popup(GTK_MENU(self->popup), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
                       G_GNUC_END_IGNORE_DEPRECATIONS
                     }), this);
  }

  void make_popup_menu() {
    popup = gtk_menu_new();
    g_object_ref_sink(popup);
    for (const auto& entry : kMenu) {
      if (entry.id && std::string_view(entry.id) == "open") {
        gtk_menu_shell_append(GTK_MENU_SHELL(popup), make_sleep_popup_menu());
        gtk_menu_shell_append(GTK_MENU_SHELL(popup), gtk_separator_menu_item_new());
      }
      GtkWidget* item = entry.id ? gtk_menu_item_new_with_label(entry.label) : gtk_separator_menu_item_new();
      if (entry.id) {
        g_object_set_data(G_OBJECT(item), "velmoran-id", const_cast<char*>(entry.id));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                           auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velmoran-id"));
                           static_cast<Impl*>(data)->owner->menu_item_activated(id);
                         }), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(popup), item);
    }
    gtk_widget_show_all(popup);
  }

  // ---- the sleep timer's submenu ---------------------------------------------------------------

  void sleep_chosen(const char* choice) {
    if (marking_sleep || !choice) return;
    if (callbacks.sleep_timer) callbacks.sleep_timer(choice);
  }

  GtkWidget* make_sleep_popup_menu() {
    GtkWidget* parent = gtk_menu_item_new_with_label(kSleepMenuLabel);
    GtkWidget* menu = gtk_menu_new();
    GSList* group = nullptr;
    for (std::size_t i = 0; i < kSleepChoices; ++i) {
      GtkWidget* item = gtk_radio_menu_item_new_with_label(group, kSleepMenu[i].label);
      group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
      g_object_set_data(G_OBJECT(item), "velmoran-sleep", const_cast<char*>(kSleepMenu[i].id));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                         if (!gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item))) return;
                         static_cast<Impl*>(data)->sleep_chosen(
                             static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velmoran-sleep")));
                       }), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      sleep_popup_items[i] = item;
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(parent), menu);
    return parent;
  }

  DbusmenuMenuitem* make_sleep_dbus_menu() {
    DbusmenuMenuitem* parent = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(parent, DBUSMENU_MENUITEM_PROP_LABEL, kSleepMenuLabel);
    dbusmenu_menuitem_property_set(parent, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (std::size_t i = 0; i < kSleepChoices; ++i) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, kSleepMenu[i].label);
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_RADIO);
      dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         i == 0 ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      g_object_set_data(G_OBJECT(item), "velmoran-sleep", const_cast<char*>(kSleepMenu[i].id));
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* item, guint, gpointer data) {
                         static_cast<Impl*>(data)->sleep_chosen(
                             static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velmoran-sleep")));
                       }), this);
      dbusmenu_menuitem_child_append(parent, item);
      sleep_dbus_items[i] = item;  // owned by its parent
      g_object_unref(item);
    }
    return parent;
  }

  void mark_sleep_choice(const std::string& choice) {
    marking_sleep = true;
    for (std::size_t i = 0; i < kSleepChoices; ++i) {
      const bool on = choice == kSleepMenu[i].id;
      if (sleep_popup_items[i] && on) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(sleep_popup_items[i]), TRUE);
      if (sleep_dbus_items[i]) {
        dbusmenu_menuitem_property_set_int(sleep_dbus_items[i], DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           on ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                              : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
    }
    marking_sleep = false;
  }

  void make_dbus_menu() {
    menu_root = dbusmenu_menuitem_new();
    for (const auto& entry : kMenu) {
      if (entry.id && std::string_view(entry.id) == "open") {
        DbusmenuMenuitem* sleep = make_sleep_dbus_menu();
        dbusmenu_menuitem_child_append(menu_root, sleep);
        g_object_unref(sleep);
        DbusmenuMenuitem* separator = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(separator, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
        dbusmenu_menuitem_child_append(menu_root, separator);
        g_object_unref(separator);
      }
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      if (entry.id) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label);
        g_object_set_data(G_OBJECT(item), "velmoran-id", const_cast<char*>(entry.id));
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* item, guint, gpointer data) {
                           auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velmoran-id"));
                           static_cast<Impl*>(data)->owner->menu_item_activated(id);
                         }), this);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      }
      dbusmenu_menuitem_child_append(menu_root, item);
      g_object_unref(item);
    }
    menu_server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server, menu_root);
  }

  // ---- StatusNotifierItem ---------------------------------------------------------------------

  GVariant* item_property(std::string_view p) const {
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(kTrayId);
    if (p == "Title") return g_variant_new_string(deployment::kProductName);
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName") return g_variant_new_string("");
    if (p == "IconThemePath") return g_variant_new_string(icon_theme_path.c_str());
    if (p == "IconName") return g_variant_new_string(!icon_name.empty() ? icon_name.c_str() : picture ? "" : kThemedIcon);
    if (p == "IconPixmap") return pixmap_variant(glyph);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmap_variant(nullptr);
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    if (p == "ToolTip") {
      // Title: the first line; text: the rest.
      const auto cut = tooltip.find('\n');
      const std::string title = tooltip.substr(0, cut);
      const std::string text = cut == std::string::npos ? "" : tooltip.substr(cut + 1);
      g_autofree char* valid_title = g_utf8_make_valid(title.c_str(), -1);
      g_autofree char* valid_text = g_utf8_make_valid(text.c_str(), -1);
      return g_variant_new("(s@a(iiay)ss)", "", pixmap_variant(nullptr), valid_title, valid_text);
    }
    return nullptr;
  }

  void emit_item_signal(const char* name) {
    if (!bus || !item_id) return;
    g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, name, nullptr, nullptr);
  }

  void try_register() {
    if (!name_owned || !watcher_present || registered) return;
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", item_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          auto* self = static_cast<Impl*>(data);
          if (!reply) {
            log_line(std::string("[tray] status notifier registration failed: ") + error->message);
            return;
          }
          self->check_host();
        },
        this);
  }

  // Registered with the watcher: the item is shown only when a host is there to show it.
  void check_host() {
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          auto* self = static_cast<Impl*>(data);
          gboolean host = FALSE;
          if (reply) {
            g_autoptr(GVariant) value = nullptr;
            g_variant_get(reply, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
          } else {
            host = TRUE;  // a watcher without the property: trust the registration
          }
          if (!self->watcher_present) return;
          self->registered = host && self->name_owned;
          self->update_fallback_visibility();
        },
        this);
  }

  void start_status_notifier() {
    g_autoptr(GError) error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return;
    node = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (!node) return;
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          g_dbus_method_invocation_return_value(invocation, nullptr);
          if (g_strcmp0(method, "Activate") == 0) {
            gint32 x = 0, y = 0;
            g_variant_get(params, "(ii)", &x, &y);
            self->click_area = PixelRect{x - kClickBox / 2, y - kClickBox / 2, kClickBox, kClickBox};
            self->click_area_is_logical = false;
            self->owner->show_mini_window();
          } else if (g_strcmp0(method, "ContextMenu") == 0) {
            gtk_menu_popup_at_pointer(GTK_MENU(self->popup), nullptr);
          }
          // SecondaryActivate and Scroll do nothing.
        },
        +[](GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
            gpointer data) -> GVariant* {
          GVariant* value = static_cast<Impl*>(data)->item_property(name);
          if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
          return value;
        },
        nullptr,
        {nullptr}};
    item_id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable, this, nullptr, &error);
    if (!item_id) {
      log_line(std::string("[tray] cannot publish the status notifier item: ") + error->message);
      return;
    }
    make_dbus_menu();
    cancellable = g_cancellable_new();
    item_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    owner_id = g_bus_own_name_on_connection(
        bus, item_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->name_owned = true;
          self->try_register();
        },
        +[](GDBusConnection*, const char*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->name_owned = false;
          self->registered = false;
          self->update_fallback_visibility();
        },
        this, nullptr);
    watch_id = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->watcher_present = true;
          self->registered = false;
          self->try_register();  // a new watcher knows nothing of us: register again
        },
        +[](GDBusConnection*, const char*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->watcher_present = false;
          self->registered = false;
          self->update_fallback_visibility();
        },
        this, nullptr);
    // A host that comes after the registration, or goes (a panel crashing while the watcher lives
    // on in another process): ask again whether one is there.
    const auto host_changed = +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                                  gpointer data) {
      auto* self = static_cast<Impl*>(data);
      if (self->watcher_present && self->name_owned) self->check_host();
    };
    host_signal_id = g_dbus_connection_signal_subscribe(bus, kWatcherName, kWatcherName, "StatusNotifierHostRegistered",
                                                        kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, host_changed,
                                                        this, nullptr);
    host_gone_signal_id = g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherName, "StatusNotifierHostUnregistered", kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, host_changed, this, nullptr);
  }

  // ---- the mini window ----------------------------------------------------------------------

  void place_and_show() {
    GtkWidget* widget = GTK_WIDGET(mini);
    MiniPlacementInput in;
    const int scale = gtk_widget_get_scale_factor(widget);
    if (scale > 0) in.scale = scale;
    const double s = in.scale.value_or(1.0);
    const PixelRect icon = click_area.value_or(PixelRect{});
    in.icon = icon;
    in.icon_is_logical = click_area_is_logical;
    int w = 0, h = 0;
    gtk_window_get_size(mini, &w, &h);
    if (w > 0 && h > 0) in.window = PixelSize{w * s, h * s};
    // The monitor under the icon's top-left corner, from its full bounds.
    const double lx = click_area_is_logical ? icon.x : icon.x / s;
    const double ly = click_area_is_logical ? icon.y : icon.y / s;
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, int(lx), int(ly)) : nullptr) {
      GdkRectangle g{};
      gdk_monitor_get_geometry(monitor, &g);
      if (g.width > 0 && g.height > 0) in.monitor = MonitorSpan{g.x * s, g.width * s, (g.y + g.height / 2.0) * s};
    }
    const PixelPoint at = place_mini_window(in);
    // GTK places windows in logical pixels.
    const int x = static_cast<int>(at.x / s), y = static_cast<int>(at.y / s);
    gtk_window_move(mini, x, y);
    gtk_widget_show(widget);
    gtk_window_present_with_time(mini, gtk_get_current_event_time());
    gtk_window_move(mini, x, y);  // a window manager may place it anew on showing
  }

  void watch_mini_focus() {
    if (!mini) return;
    g_object_add_weak_pointer(G_OBJECT(mini), reinterpret_cast<gpointer*>(&mini));
    focus_out_handler = g_signal_connect(mini, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                                           static_cast<Impl*>(data)->owner->hide_mini_window();
                                           return FALSE;
                                         }), this);
    focus_in_handler = g_signal_connect(mini, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                                          // Shown by anything but the tray: hide again, state unchanged.
                                          if (!static_cast<Impl*>(data)->state.visible()) gtk_widget_hide(w);
                                          return FALSE;
                                        }), this);
  }
};

Tray::Tray(TrayCallbacks callbacks, GtkWindow* mini) : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->callbacks = std::move(callbacks);
  impl_->mini = mini;
  impl_->picture = load_tray_picture();
  impl_->prepare_icons();
  impl_->watch_theme();
  impl_->make_popup_menu();
  impl_->make_status_icon();
  impl_->watch_mini_focus();
  impl_->start_status_notifier();
  if (!impl_->watch_id) impl_->update_fallback_visibility();  // no session bus: XEmbed at once
}

Tray::~Tray() {
  auto& d = *impl_;
  if (d.mini) {
    if (d.focus_out_handler) g_signal_handler_disconnect(d.mini, d.focus_out_handler);
    if (d.focus_in_handler) g_signal_handler_disconnect(d.mini, d.focus_in_handler);
    g_object_remove_weak_pointer(G_OBJECT(d.mini), reinterpret_cast<gpointer*>(&d.mini));
  }
  if (d.cancellable) {
    g_cancellable_cancel(d.cancellable);
    g_object_unref(d.cancellable);
  }
  if (GtkSettings* settings = gtk_settings_get_default()) {
    if (d.theme_handler) g_signal_handler_disconnect(settings, d.theme_handler);
    if (d.dark_handler) g_signal_handler_disconnect(settings, d.dark_handler);
  }
  if (d.restyle_idle) g_source_remove(d.restyle_idle);
  if (d.host_signal_id) g_dbus_connection_signal_unsubscribe(d.bus, d.host_signal_id);
  if (d.host_gone_signal_id) g_dbus_connection_signal_unsubscribe(d.bus, d.host_gone_signal_id);
  if (d.watch_id) g_bus_unwatch_name(d.watch_id);
  if (d.owner_id) g_bus_unown_name(d.owner_id);
  if (d.item_id) g_dbus_connection_unregister_object(d.bus, d.item_id);
  if (d.menu_server) g_object_unref(d.menu_server);
  if (d.menu_root) g_object_unref(d.menu_root);
  if (d.node) g_dbus_node_info_unref(d.node);
  if (d.bus) g_object_unref(d.bus);
  if (d.status_icon) g_object_unref(d.status_icon);
  if (d.popup) {
    gtk_widget_destroy(d.popup);
    g_object_unref(d.popup);
  }
  if (d.picture) g_object_unref(d.picture);
  if (d.glyph) g_object_unref(d.glyph);
}

void Tray::set_tooltip(const std::string& text) {
  if (text == impl_->tooltip) return;
  impl_->tooltip = text;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl_->status_icon) gtk_status_icon_set_tooltip_text(impl_->status_icon, text.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  impl_->emit_item_signal("NewToolTip");
}

void Tray::show_mini_window() {
  if (!impl_->mini) return;
  if (!impl_->state.begin_show()) {
    hide_mini_window();
    return;
  }
  impl_->place_and_show();
}

void Tray::hide_mini_window() {
  if (impl_->mini) gtk_widget_hide(GTK_WIDGET(impl_->mini));
  impl_->state.note_hidden();
}

void Tray::open_main_window() {
  log_line("[tray] open window");
  if (impl_->callbacks.show_main_window) impl_->callbacks.show_main_window();
}

void Tray::menu_item_activated(const std::string& id) {
  auto& cb = impl_->callbacks;
  if (id == "open") {
    if (cb.show_main_window) cb.show_main_window();
  } else if (id == "quit") {
    if (cb.quit) cb.quit();
  } else if (id == "toggle" || id == "next" || id == "previous") {
    if (cb.emit_media_action) cb.emit_media_action(id);
  }
}

void Tray::set_sleep_timer_choice(const std::string& choice) { impl_->mark_sleep_choice(choice); }

bool Tray::uses_status_notifier() const { return impl_->registered; }

bool Tray::available() const { return impl_->available; }

const std::string& Tray::status_notifier_name() const { return impl_->item_name; }

}  // namespace velmoran::shell
