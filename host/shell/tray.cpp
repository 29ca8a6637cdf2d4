#include "tray.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gio/gunixsocketaddress.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "deployment.h"
#include "gobject_ptr.h"
#include "log.h"
#include "mini_placement.h"
#include "song_notification.h"
#include "tray_listing.h"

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
constexpr int kMenuWaitTickMs = 10;
constexpr int kMenuWaitTicks = 200;
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr double kClickBox = 24.0;  // the box placed around a click point reported by the panel
constexpr const char* kSymbolicSuffix = "-tray-symbolic";  // after the application id
// A watcher that took the item and then dropped it is asked again, after 1 s, doubling to a minute.
constexpr guint kRegisterRetryFirstMs = 1000;
constexpr guint kRegisterRetryLastMs = 60000;
// A watcher that answered the registration but does not list the item yet gets this long.
constexpr guint kListingGraceMs = 1000;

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
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

using PixbufPtr = GObjectPtr<GdkPixbuf>;

void destroy_widget(GtkWidget* widget) {
  gtk_widget_destroy(widget);
  g_object_unref(widget);
}
using OwnedWidget = GOwned<GtkWidget, destroy_widget>;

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

// The text colour waybar's style sheet gives its tray, when the process `pid` is waybar: its
// "-s"/"--style" file, else the user's, else the system's style sheet, read as GTK reads it.
std::optional<GdkRGBA> waybar_text_colour(guint32 pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  g_autofree char* comm = nullptr;
  if (!g_file_get_contents((proc + "/comm").c_str(), &comm, nullptr, nullptr)) return std::nullopt;
  if (g_strcmp0(g_strstrip(comm), "waybar") != 0) return std::nullopt;
  std::vector<std::string> candidates;
  gchar* cmdline = nullptr;
  gsize size = 0;
  if (g_file_get_contents((proc + "/cmdline").c_str(), &cmdline, &size, nullptr)) {
    std::vector<std::string> args;
    for (gsize i = 0; i < size; i += args.back().size() + 1) args.emplace_back(cmdline + i);
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-s" || args[i] == "--style") candidates.push_back(args[i + 1]);
    }
    g_free(cmdline);
  }
  g_autofree char* user = g_build_filename(g_get_user_config_dir(), "waybar", "style.css", nullptr);
  candidates.emplace_back(user);
  for (const char* const* dir = g_get_system_config_dirs(); *dir; ++dir) {
    g_autofree char* file = g_build_filename(*dir, "waybar", "style.css", nullptr);
    candidates.emplace_back(file);
  }
  candidates.emplace_back("/etc/xdg/waybar/style.css");
  for (const std::string& file : candidates) {
    if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) continue;
    g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
    if (!gtk_css_provider_load_from_path(css, file.c_str(), nullptr)) continue;
    // window#waybar > box > ... > widget#tray: the colour its icons stand on.
    GtkWidgetPath* path = gtk_widget_path_new();
    gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
    gtk_widget_path_iter_set_object_name(path, -1, "window");
    gtk_widget_path_iter_set_name(path, -1, "waybar");
    gtk_widget_path_append_type(path, GTK_TYPE_BOX);
    gtk_widget_path_iter_set_object_name(path, -1, "box");
    gtk_widget_path_append_type(path, GTK_TYPE_BOX);
    gtk_widget_path_iter_set_object_name(path, -1, "widget");
    gtk_widget_path_iter_set_name(path, -1, "tray");
    GtkStyleContext* context = gtk_style_context_new();
    gtk_style_context_set_path(context, path);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_USER);
    GdkRGBA colour{};
    gtk_style_context_get_color(context, GTK_STATE_FLAG_NORMAL, &colour);
    g_object_unref(context);
    gtk_widget_path_unref(path);
    return colour;
  }
  return std::nullopt;
}

// ---- sway ----------------------------------------------------------------------------------------
// sway ignores where a client asks to be put (it centres floating windows, and Wayland clients
// cannot ask at all), and its bars do not show in a GDK work area; its IPC socket answers both.

bool read_exactly(GSocket* socket, char* out, gsize size) {
  while (size > 0) {
    const gssize n = g_socket_receive(socket, out, size, nullptr, nullptr);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<gsize>(n);
  }
  return true;
}

// One request over $SWAYSOCK; the reply's JSON, or null without sway or on any failure.
nlohmann::json sway_request(std::uint32_t type, const std::string& payload) {
  const char* path = g_getenv("SWAYSOCK");
  if (!path || !*path) return nullptr;
  g_autoptr(GSocket) socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
  if (!socket) return nullptr;
  g_socket_set_timeout(socket, 1);
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(path);
  if (!g_socket_connect(socket, address, nullptr, nullptr)) return nullptr;
  constexpr char kMagic[] = "i3-ipc";
  constexpr gsize kMagicSize = sizeof kMagic - 1;
  const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
  std::string message(kMagic, kMagicSize);
  message.append(reinterpret_cast<const char*>(header), sizeof header);
  message += payload;
  for (gsize sent = 0; sent < message.size();) {
    const gssize n = g_socket_send(socket, message.data() + sent, message.size() - sent, nullptr, nullptr);
    if (n <= 0) return nullptr;
    sent += static_cast<gsize>(n);
  }
  char reply_header[kMagicSize + sizeof header];
  if (!read_exactly(socket, reply_header, sizeof reply_header)) return nullptr;
  if (std::string_view(reply_header, kMagicSize) != kMagic) return nullptr;
  std::uint32_t size = 0;
  std::memcpy(&size, reply_header + kMagicSize, sizeof size);
  if (size > (16u << 20)) return nullptr;
  std::string body(size, '\0');
  if (!read_exactly(socket, body.data(), size)) return nullptr;
  return nlohmann::json::parse(body, nullptr, false);
}

constexpr std::uint32_t kSwayRunCommand = 0, kSwayGetWorkspaces = 1, kSwayGetOutputs = 3, kSwayGetTree = 4;

std::optional<PixelRect> sway_rect(const nlohmann::json& node) {
  const auto rect = node.find("rect");
  if (rect == node.end() || !rect->is_object()) return std::nullopt;
  const auto num = [&](const char* key) { return rect->value(key, 0.0); };
  return PixelRect{num("x"), num("y"), num("width"), num("height")};
}

struct SwayOutput {
  PixelRect full, usable;  // sway's layout coordinates (logical)
};

// The focused output, and what its bars leave of it (the focused workspace's area).
std::optional<SwayOutput> sway_focused_output() {
  const nlohmann::json workspaces = sway_request(kSwayGetWorkspaces, "");
  if (!workspaces.is_array()) return std::nullopt;
  for (const auto& ws : workspaces) {
    if (!ws.is_object() || !ws.value("focused", false)) continue;
    const std::string output = ws.value("output", "");
    const auto usable = sway_rect(ws);
    const nlohmann::json outputs = sway_request(kSwayGetOutputs, "");
    if (!usable || !outputs.is_array()) return std::nullopt;
    for (const auto& out : outputs) {
      if (out.is_object() && out.value("name", "") == output) {
        if (auto full = sway_rect(out)) return SwayOutput{*full, *usable};
      }
    }
  }
  return std::nullopt;
}

// The floating container of ours with the given size: the mini window once sway has mapped it.
std::optional<std::int64_t> sway_mini_container(const nlohmann::json& node, int width, int height) {
  if (!node.is_object()) return std::nullopt;
  if (node.value("type", "") == "floating_con" && node.value("pid", -1) == getpid()) {
    const nlohmann::json inner = node.value("window_rect", nlohmann::json::object());
    if (inner.value("width", 0) == width && inner.value("height", 0) == height) return node.value("id", std::int64_t{-1});
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    const auto children = node.find(key);
    if (children == node.end() || !children->is_array()) continue;
    for (const auto& child : *children) {
      if (auto found = sway_mini_container(child, width, height)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

struct Tray::Impl {
  Tray* owner = nullptr;
  GObjectPtr<GActionGroup> actions;
  GObjectPtr<GMenuModel> menu;
  std::function<void(bool)> availability_changed;
  GtkWindow* mini = nullptr;  // weak: set to null when the window is finalized
  MiniState state;
  PixbufPtr picture;  // the template picture: only its alpha channel counts
  PixbufPtr glyph;    // the picture in the theme's text colour, for hosts that want pixels
  GdkRGBA glyph_colour{0, 0, 0, 1};
  // A host that shows named icons in their file's colours (waybar), by its connection, and the
  // picture in the text colour its style sheet gives the bar.
  std::string bar_host;
  PixbufPtr bar_glyph;
  std::string looked_at;  // the watcher's connection last looked at
  std::string icon_name;        // the symbolic icon, or empty when it could not be written
  std::string icon_theme_path;  // the folder holding its hicolor theme
  std::string tooltip = deployment::kProductName;
  SourceId restyle_idle;
  bool available = false;  // last reported to availability_changed

  // The icon's rectangle of the click being handled; logical for XEmbed, physical for a point
  // from a StatusNotifierHost. None when the panel told nothing usable: the corner by the bar.
  std::optional<PixelRect> click_area;
  bool click_area_is_logical = true;
  std::optional<PixelRect> last_click_area;  // the last usable one, for the menu's mini player item
  bool last_click_area_is_logical = true;
  std::string placement_rule;  // logged once per rule
  std::string activation_token;  // from ProvideXdgActivationToken, for the next showing
  // Under sway: where the mini window is to go once sway has mapped it (logical), and the retries.
  std::optional<PixelRect> sway_target;
  SourceId sway_retry;
  int sway_tries = 0;

  // StatusNotifierItem.
  GObjectPtr<GDBusConnection> bus;
  GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node;
  BusObject item;
  BusNameOwner name_owner;
  BusNameWatch watcher_watch;
  BusSubscription host_added, host_gone;
  std::string item_name;
  bool name_owned = false, watcher_present = false;
  bool registered = false;  // shown: the watcher lists the item and a host is there
  bool register_pending = false, register_answered = false, listed_once = false, grace_used = false;
  bool register_by_name = false;  // a watcher that refused the object path
  BusSubscription item_added, item_gone, watcher_changed;
  SourceId register_retry, listing_recheck;
  guint retry_ms = kRegisterRetryFirstMs;
  GObjectPtr<DbusmenuServer> menu_server;
  GObjectPtr<DbusmenuMenuitem> menu_root;
  std::vector<SignalConnection> menu_connections;  // the menu models' and the actions' changes
  SourceId menu_rebuild;
  SourceId menu_wait;  // until the menu is exported, before the item's name is taken
  int menu_wait_ticks = 0;
  CancelOnDrop cancellable;

  // XEmbed fallback.
  GObjectPtr<GtkStatusIcon> status_icon;
  OwnedWidget popup;

  // Handlers with this object as their data, on objects that may outlive it (first to go).
  std::vector<SignalConnection> connections;

  ~Impl() {
    if (mini) g_object_remove_weak_pointer(G_OBJECT(mini), reinterpret_cast<gpointer*>(&mini));
  }

  void connect(gpointer object, const char* signal, GCallback callback) {
    connections.emplace_back(object, g_signal_connect(object, signal, callback, this));
  }

  // ---- the icon -----------------------------------------------------------------------------

  bool embedded() const {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return status_icon && gtk_status_icon_get_visible(status_icon.get()) && gtk_status_icon_is_embedded(status_icon.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // Whether a panel shows the icon now, as a StatusNotifierItem or in an XEmbed tray.
  // `gone` says why the icon is no longer shown, in the one line logged for the change.
  void report_availability(const char* gone = "[tray] no tray to show the icon") {
    const bool now = registered || embedded();
    if (now == available) return;
    available = now;
    log_line(now ? "[tray] icon shown" : gone);
    if (availability_changed) availability_changed(now);
  }

  void update_fallback_visibility(const char* gone = "[tray] no tray to show the icon") {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon) gtk_status_icon_set_visible(status_icon.get(), !registered);
    G_GNUC_END_IGNORE_DEPRECATIONS
    report_availability(gone);
  }

  // The symbolic icon for panels that look icons up by name; the tinted picture for the rest.
  void prepare_icons() {
    if (picture) icon_name = std::string(deployment::kAppId) + kSymbolicSuffix;
    if (!icon_name.empty()) icon_theme_path = write_icon_theme(icon_name);
    if (icon_theme_path.empty()) icon_name.clear();
    glyph_colour = theme_text_colour();
    glyph.reset(tinted(picture.get(), glyph_colour));
  }

  // A theme switch: the pixels follow the new text colour (named icons are recoloured by their
  // host). Runs once the new theme's style has been loaded.
  void restyle() {
    const GdkRGBA colour = theme_text_colour();
    if (gdk_rgba_equal(&colour, &glyph_colour)) return;
    glyph_colour = colour;
    glyph.reset(tinted(picture.get(), glyph_colour));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon && glyph) gtk_status_icon_set_from_pixbuf(status_icon.get(), glyph.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    emit_item_signal("NewIcon");
  }

  void watch_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    const auto changed = +[](GObject*, GParamSpec*, gpointer data) {
      auto* self = static_cast<Impl*>(data);
      if (self->restyle_idle) return;
      self->restyle_idle.reset(g_idle_add(+[](gpointer idle_data) -> gboolean {
        auto* idle_self = static_cast<Impl*>(idle_data);
        idle_self->restyle_idle.forget();
        idle_self->restyle();
        return G_SOURCE_REMOVE;
      }, self));
    };
    connect(settings, "notify::gtk-theme-name", G_CALLBACK(changed));
    connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed));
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
    self->last_click_area = self->click_area;
    self->last_click_area_is_logical = true;
    self->owner->show_mini_window();
    return TRUE;
  }

  void make_status_icon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // The picture in the theme's text colour, not the symbolic icon by name: GTK paints symbolic
    // icons in an XEmbed tray black unless the tray announces its colours, which few do.
    status_icon.reset(glyph ? gtk_status_icon_new_from_pixbuf(glyph.get()) : gtk_status_icon_new_from_icon_name(kThemedIcon));
    GtkStatusIcon* icon = status_icon.get();
    gtk_status_icon_set_name(icon, kTrayId);
    gtk_status_icon_set_title(icon, deployment::kProductName);
    gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
    gtk_status_icon_set_visible(icon, FALSE);  // until it is known that no watcher is there
    G_GNUC_END_IGNORE_DEPRECATIONS
    connect(icon, "button-release-event", G_CALLBACK(on_status_icon_release));
    // An XEmbed tray appearing, restarting or going away.
    connect(icon, "notify::embedded",
            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { static_cast<Impl*>(data)->report_availability(); }));
    connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* status, guint button, guint time, gpointer data) {
              auto* self = static_cast<Impl*>(data);
              G_GNUC_BEGIN_IGNORE_DEPRECATIONS
              gtk_menu_popup(GTK_MENU(self->popup.get()), nullptr, nullptr, gtk_status_icon_position_menu, status, button,
                             time);
              G_GNUC_END_IGNORE_DEPRECATIONS
            }));
  }

  // The XEmbed icon's menu: GTK builds it from the model and its items activate the actions.
  void make_popup_menu() {
    GtkWidget* widget = gtk_menu_new_from_model(menu.get());
    gtk_widget_insert_action_group(widget, "app", actions.get());
    popup.reset(GTK_WIDGET(g_object_ref_sink(widget)));
  }

  // ---- the exported menu (dbusmenu), built from the same model -----------------------------

  // An item of the model that names an action: "app.<name>" with an optional target.
  struct MenuAction {
    std::string name;
    GVariantPtr target;
  };

  static std::optional<MenuAction> action_of(GMenuModel* model, int index) {
    g_autofree char* detailed = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_ACTION, "s", &detailed)) return std::nullopt;
    if (!g_str_has_prefix(detailed, "app.")) return std::nullopt;
    MenuAction action{detailed + 4, nullptr};
    action.target.reset(g_menu_model_get_item_attribute_value(model, index, G_MENU_ATTRIBUTE_TARGET, nullptr));
    return action;
  }

  // The dbusmenu properties that follow the action: enabled, and a check mark or radio mark for
  // an action with a state (a boolean state, or a state equal to the item's target).
  void apply_action_state(DbusmenuMenuitem* menu_item, const MenuAction& action) {
    GActionGroup* group = actions.get();
    gboolean enabled = FALSE;
    const GVariantType* param_type = nullptr;
    const GVariantType* state_type = nullptr;
    g_autoptr(GVariant) action_state = nullptr;
    if (!g_action_group_query_action(group, action.name.c_str(), &enabled, &param_type, &state_type, nullptr, &action_state)) {
      enabled = FALSE;
    }
    dbusmenu_menuitem_property_set_bool(menu_item, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
    if (action_state && g_variant_is_of_type(action_state, G_VARIANT_TYPE_BOOLEAN) && !action.target) {
      dbusmenu_menuitem_property_set(menu_item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_property_set_int(menu_item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE, g_variant_get_boolean(action_state));
    } else if (action_state && action.target && g_variant_is_of_type(action_state, g_variant_get_type(action.target.get()))) {
      dbusmenu_menuitem_property_set(menu_item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_RADIO);
      dbusmenu_menuitem_property_set_int(menu_item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         g_variant_equal(action_state, action.target.get()));
    }
  }

  // Appends the items of `model` to `parent`, a separator before each section that follows others;
  // a submenu becomes an item with children.
  void append_menu_items(DbusmenuMenuitem* parent, GMenuModel* model) {
    menu_connections.emplace_back(model, g_signal_connect_swapped(model, "items-changed",
                                                                  G_CALLBACK(+[](Impl* self) { self->schedule_menu_rebuild(); }),
                                                                  this));
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
      if (g_autoptr(GMenuModel) section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
        GList* existing = dbusmenu_menuitem_get_children(parent);
        if (existing && g_menu_model_get_n_items(section) > 0) {
          GObjectPtr<DbusmenuMenuitem> separator(dbusmenu_menuitem_new());
          dbusmenu_menuitem_property_set(separator.get(), DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
          dbusmenu_menuitem_child_append(parent, separator.get());
        }
        append_menu_items(parent, section);
        continue;
      }
      g_autofree char* label = nullptr;
      g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      GObjectPtr<DbusmenuMenuitem> entry(dbusmenu_menuitem_new());
      dbusmenu_menuitem_property_set(entry.get(), DBUSMENU_MENUITEM_PROP_LABEL, label ? label : "");
      if (g_autoptr(GMenuModel) submenu = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) {
        dbusmenu_menuitem_property_set(entry.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        append_menu_items(entry.get(), submenu);
      }
      if (auto action = action_of(model, i)) {
        apply_action_state(entry.get(), *action);
        auto* held = new MenuAction(std::move(*action));
        g_object_set_data_full(G_OBJECT(entry.get()), "velmoran-action", held,
                               +[](gpointer data) { delete static_cast<MenuAction*>(data); });
        g_signal_connect(entry.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* activated, guint, gpointer data) {
                           auto* self = static_cast<Impl*>(data);
                           const auto* target = static_cast<const MenuAction*>(
                               g_object_get_data(G_OBJECT(activated), "velmoran-action"));
                           g_action_group_activate_action(self->actions.get(), target->name.c_str(),
                                                          target->target.get());
                         }),
                         this);
      }
      dbusmenu_menuitem_child_append(parent, entry.get());
    }
  }

  void build_dbus_menu() {
    menu_connections.clear();
    menu_root.reset(dbusmenu_menuitem_new());
    append_menu_items(menu_root.get(), menu.get());
    // An action switched on or off, or changing state, changes its items.
    for (const char* signal : {"action-enabled-changed", "action-state-changed", "action-added", "action-removed"}) {
      menu_connections.emplace_back(actions.get(), g_signal_connect_swapped(actions.get(), signal,
                                                                            G_CALLBACK(+[](Impl* self) {
                                                                              self->schedule_menu_rebuild();
                                                                            }),
                                                                            this));
    }
    dbusmenu_server_set_root(menu_server.get(), menu_root.get());
  }

  // Changes come in bursts (a section refilled item by item): one rebuild after them.
  void schedule_menu_rebuild() {
    if (menu_rebuild) return;
    menu_rebuild.reset(g_idle_add(+[](gpointer data) -> gboolean {
      auto* self = static_cast<Impl*>(data);
      self->menu_rebuild.forget();
      self->build_dbus_menu();
      return G_SOURCE_REMOVE;
    }, this));
  }

  void make_dbus_menu() {
    menu_server.reset(dbusmenu_server_new(kMenuPath));
    build_dbus_menu();
  }

  // ---- StatusNotifierItem ---------------------------------------------------------------------

  GVariant* item_property(std::string_view p, const char* sender = nullptr) const {
    // waybar draws a named icon in the file's own colours: it gets pixels in its bar's text colour.
    if (bar_glyph && sender && sender == bar_host) {
      if (p == "IconName") return g_variant_new_string("");
      if (p == "IconPixmap") return pixmap_variant(bar_glyph.get());
    }
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(kTrayId);
    if (p == "Title") return g_variant_new_string(deployment::kProductName);
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName") return g_variant_new_string("");
    if (p == "IconThemePath") return g_variant_new_string(icon_theme_path.c_str());
    if (p == "IconName") return g_variant_new_string(!icon_name.empty() ? icon_name.c_str() : picture ? "" : kThemedIcon);
    if (p == "IconPixmap") return pixmap_variant(glyph.get());
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmap_variant(nullptr);
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    if (p == "ToolTip") {
      // Title: the first line; text: the rest. Hosts may read the text as markup (KDE's a subset
      // of HTML), and song texts are the radio server's: "&", "<" and ">" go in as entities.
      const auto cut = tooltip.find('\n');
      const std::string title = tooltip.substr(0, cut);
      const std::string text = cut == std::string::npos ? "" : tooltip.substr(cut + 1);
      g_autofree char* valid_title = g_utf8_make_valid(title.c_str(), -1);
      g_autofree char* valid_text = g_utf8_make_valid(text.c_str(), -1);
      const std::string markup = escape_notification_markup(valid_text);
      return g_variant_new("(s@a(iiay)ss)", "", pixmap_variant(nullptr), valid_title, markup.c_str());
    }
    return nullptr;
  }

  void emit_item_signal(const char* name) {
    if (!item) return;
    g_dbus_connection_emit_signal(bus.get(), nullptr, kItemPath, kItemInterface, name, nullptr, nullptr);
  }

  // The registration, and then the watcher's word: the item counts as shown only while the
  // watcher lists it (RegisteredStatusNotifierItems) and says a host is there. A watcher may take
  // the item and drop it again (a panel whose proxy failed): then the program is without a tray
  // until a new registration is listed.
  //
  // The item registers by its object path, so that the watcher knows it by the connection's
  // unique name and that path. Registered by the well-known name, GNOME's AppIndicator extension
  // also watches that name, and when the watch's first answer comes in while the item's proxy is
  // being set up, it clears the Id and Menu the proxy has just read, fails on reading them again
  // ("Argument two may not be null") and drops the item. Watchers that know only the name form
  // refuse the path: then the name is registered.
  void try_register() {
    if (!name_owned || !watcher_present || register_pending || register_answered) return;
    register_retry.reset();
    register_pending = true;
    g_dbus_connection_call(
        bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", register_by_name ? item_name.c_str() : kItemPath), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          auto* self = static_cast<Impl*>(data);
          self->register_pending = false;
          if (!reply && !self->register_by_name) {
            self->register_by_name = true;
            self->try_register();
            return;
          }
          if (!reply) {
            log_line(std::string("[tray] status notifier registration failed: ") + error->message);
            if (self->watcher_present) self->schedule_register_retry();
            return;
          }
          self->register_answered = true;
          self->listed_once = false;
          self->grace_used = false;
          self->check_listing();
        },
        this);
  }

  void schedule_register_retry() {
    if (register_retry) return;
    register_retry.reset(g_timeout_add(retry_ms, +[](gpointer data) -> gboolean {
      auto* self = static_cast<Impl*>(data);
      self->register_retry.forget();
      self->try_register();
      return G_SOURCE_REMOVE;
    }, this));
    retry_ms = std::min(retry_ms * 2, kRegisterRetryLastMs);
  }

  void check_listing() {
    if (!register_answered) return;
    g_dbus_connection_call(
        bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          auto* self = static_cast<Impl*>(data);
          std::optional<std::vector<std::string>> items;
          std::optional<bool> host;
          if (reply) {
            g_autoptr(GVariant) props = g_variant_get_child_value(reply, 0);
            g_autoptr(GVariant) listed = g_variant_lookup_value(props, "RegisteredStatusNotifierItems", G_VARIANT_TYPE("as"));
            g_autoptr(GVariant) hosted = g_variant_lookup_value(props, "IsStatusNotifierHostRegistered", G_VARIANT_TYPE_BOOLEAN);
            if (listed) {
              items.emplace();
              gsize n = 0;
              g_autofree const char** names = g_variant_get_strv(listed, &n);
              for (gsize i = 0; i < n; ++i) items->emplace_back(names[i]);
            }
            if (hosted) host = g_variant_get_boolean(hosted);
          }
          self->on_listing(items, host);
        },
        this);
  }

  // A watcher without the properties (or without an answer) is taken at its registration's word.
  void on_listing(const std::optional<std::vector<std::string>>& items, std::optional<bool> host) {
    if (!watcher_present || !register_answered) return;
    const char* unique = g_dbus_connection_get_unique_name(bus.get());
    const bool listed = !items || watcher_lists_item(*items, item_name, unique ? unique : "", kItemPath);
    if (listed) {
      listed_once = true;
      listing_recheck.reset();
    } else if (!listed_once && !grace_used) {
      // Answered but not listed yet: the watcher's signals, or one more look shortly, tell.
      grace_used = true;
      listing_recheck.reset(g_timeout_add(kListingGraceMs, +[](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        self->listing_recheck.forget();
        self->check_listing();
        return G_SOURCE_REMOVE;
      }, this));
      return;
    } else {
      // Dropped (or never listed): without a tray until a new registration is listed.
      register_answered = false;
      listed_once = false;
      listing_recheck.reset();
      registered = false;
      update_fallback_visibility("[tray] the panel dropped the icon: registering it again");
      schedule_register_retry();
      return;
    }
    registered = name_owned && host.value_or(true);
    update_fallback_visibility();
    if (registered) look_at_the_host();
  }

  // Which program keeps the watcher: for waybar, the text colour of its bar.
  void look_at_the_host() {
    g_dbus_connection_call(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (!reply) return;
          auto* self = static_cast<Impl*>(data);
          const char* watcher_owner = nullptr;
          g_variant_get(reply, "(&s)", &watcher_owner);
          if (watcher_owner == self->looked_at) return;
          self->looked_at = watcher_owner;
          g_autoptr(GVariant) pid_reply = g_dbus_connection_call_sync(
              self->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "GetConnectionUnixProcessID", g_variant_new("(s)", watcher_owner), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
              1000, nullptr, nullptr);
          guint32 pid = 0;
          if (pid_reply) g_variant_get(pid_reply, "(u)", &pid);
          std::optional<GdkRGBA> colour = pid ? waybar_text_colour(pid) : std::nullopt;
          self->bar_host = colour ? watcher_owner : "";
          self->bar_glyph.reset(colour ? tinted(self->picture.get(), *colour) : nullptr);
          if (colour) {
            g_autofree char* text = gdk_rgba_to_string(&*colour);
            log_line(std::string("[tray] icon in the bar's text colour ") + text);
            self->emit_item_signal("NewIcon");
          }
        },
        this);
  }

  // A new or vanished watcher: what was registered with the old one counts no more.
  void forget_registration() {
    registered = false;
    register_answered = false;
    listed_once = false;
    listing_recheck.reset();
    register_retry.reset();
    retry_ms = kRegisterRetryFirstMs;
    register_by_name = false;
  }

  void start_status_notifier() {
    g_autoptr(GError) error = nullptr;
    bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) return;
    node.reset(g_dbus_node_info_new_for_xml(kItemXml, &error));
    if (!node) return;
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          g_dbus_method_invocation_return_value(invocation, nullptr);
          if (g_strcmp0(method, "Activate") == 0 || g_strcmp0(method, "ContextMenu") == 0) {
            gint32 x = 0, y = 0;
            g_variant_get(params, "(ii)", &x, &y);
            self->note_click_point(x, y);
            if (method[0] == 'A') {
              self->owner->show_mini_window();
            } else {
              gtk_menu_popup_at_pointer(GTK_MENU(self->popup.get()), nullptr);
            }
          } else if (g_strcmp0(method, "ProvideXdgActivationToken") == 0) {
            const char* token = nullptr;
            g_variant_get(params, "(&s)", &token);
            self->activation_token = token ? token : "";
          }
          // SecondaryActivate and Scroll do nothing.
        },
        +[](GDBusConnection*, const char* sender, const char*, const char*, const char* name, GError** failure,
            gpointer data) -> GVariant* {
          GVariant* value = static_cast<Impl*>(data)->item_property(name, sender);
          if (!value) g_set_error(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
          return value;
        },
        nullptr,
        {nullptr}};
    item = BusObject(bus.get(), g_dbus_connection_register_object(bus.get(), kItemPath, node->interfaces[0], &vtable,
                                                                  this, nullptr, &error));
    if (!item) {
      log_line(std::string("[tray] cannot publish the status notifier item: ") + error->message);
      return;
    }
    make_dbus_menu();
    item_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    watch_for_the_watcher();
    own_name_once_menu_exported();
  }

  // Whether the menu library has exported its object on our connection. It looks the bus up
  // asynchronously, so the object appears a few turns of the main loop after the server is made;
  // exporting a probe on the same path and interface fails while it is there.
  bool menu_exported() const {
    static GDBusNodeInfo* const probe =
        g_dbus_node_info_new_for_xml("<node><interface name='com.canonical.dbusmenu'/></node>", nullptr);
    g_autoptr(GError) error = nullptr;
    const guint id =
        g_dbus_connection_register_object(bus.get(), kMenuPath, probe->interfaces[0], nullptr, nullptr, nullptr, &error);
    if (id == 0) return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS);
    g_dbus_connection_unregister_object(bus.get(), id);
    return false;
  }

  // A panel reads the menu as soon as the item is registered, and one that finds no menu then
  // may show none: the item's name (and so its registration) waits for the menu, two seconds at most.
  void own_name_once_menu_exported() {
    if (!menu_exported() && menu_wait_ticks++ < kMenuWaitTicks) {
      menu_wait.reset(g_timeout_add(kMenuWaitTickMs, +[](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        self->menu_wait.forget();
        self->own_name_once_menu_exported();
        return G_SOURCE_REMOVE;
      }, this));
      return;
    }
    name_owner.reset(g_bus_own_name_on_connection(
        bus.get(), item_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->name_owned = true;
          self->try_register();
        },
        +[](GDBusConnection*, const char*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->name_owned = false;
          self->forget_registration();
          self->update_fallback_visibility();
        },
        this, nullptr));
  }

  void watch_for_the_watcher() {
    watcher_watch.reset(g_bus_watch_name_on_connection(
        bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->watcher_present = true;
          self->forget_registration();
          self->update_fallback_visibility();
          self->try_register();  // a new watcher knows nothing of us: register again
        },
        +[](GDBusConnection*, const char*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->watcher_present = false;
          self->forget_registration();
          self->update_fallback_visibility();
        },
        this, nullptr));
    // A host that comes after the registration, or goes (a panel crashing while the watcher lives
    // on in another process), and items coming and going (ours among them): look at the listing.
    const auto changed = +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                             gpointer data) {
      auto* self = static_cast<Impl*>(data);
      if (self->watcher_present && self->name_owned) self->check_listing();
    };
    for (auto [holder, signal] : {std::pair{&host_added, "StatusNotifierHostRegistered"},
                                  std::pair{&host_gone, "StatusNotifierHostUnregistered"},
                                  std::pair{&item_added, "StatusNotifierItemRegistered"},
                                  std::pair{&item_gone, "StatusNotifierItemUnregistered"}}) {
      *holder = BusSubscription(bus.get(), g_dbus_connection_signal_subscribe(bus.get(), kWatcherName, kWatcherName, signal,
                                                                              kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                              changed, this, nullptr));
    }
    watcher_changed = BusSubscription(
        bus.get(), g_dbus_connection_signal_subscribe(bus.get(), kWatcherName, "org.freedesktop.DBus.Properties",
                                                      "PropertiesChanged", kWatcherPath, kWatcherName,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, changed, this, nullptr));
  }

  // ---- the mini window ----------------------------------------------------------------------

  // The pointer in physical pixels, where the display can tell (X11: a real server, or XWayland
  // while the pointer is over one of its windows).
  std::optional<PixelPoint> x11_pointer() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || !mini) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int s = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(mini)));
    return PixelPoint{x * s, y * s};
  }

  // A point a panel sent (Activate, ContextMenu): a box around it when it stands for the icon on
  // the screen; nothing when it is relative to the icon (waybar), so the bar's corner is used.
  void note_click_point(gint32 x, gint32 y) {
    const double s = mini ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(mini))) : 1;
    click_area.reset();
    click_area_is_logical = false;
    if (!click_point_on_screen(x, y, x11_pointer(), s)) return;
    click_area = PixelRect{x - kClickBox / 2, y - kClickBox / 2, kClickBox, kClickBox};
    last_click_area = click_area;
    last_click_area_is_logical = false;
  }

  void log_rule(const std::string& rule) {
    if (rule == placement_rule) return;
    placement_rule = rule;
    log_line("[tray] mini player placed by " + rule);
  }

  void place_and_show() {
    GtkWidget* widget = GTK_WIDGET(mini);
    MiniPlacementInput in;
    const int scale = gtk_widget_get_scale_factor(widget);
    if (scale > 0) in.scale = scale;
    const double s = in.scale.value_or(1.0);
    int w = 0, h = 0;
    gtk_window_get_size(mini, &w, &h);
    if (w > 0 && h > 0) in.window = PixelSize{w * s, h * s};
    GdkDisplay* display = gtk_widget_get_display(widget);
    const std::optional<SwayOutput> sway = g_getenv("SWAYSOCK") ? sway_focused_output() : std::nullopt;
    PixelPoint at;
    if (click_area) {
      const PixelRect icon = *click_area;
      in.icon = icon;
      in.icon_is_logical = click_area_is_logical;
      // The monitor under the icon's top-left corner, from its full bounds.
      const double lx = click_area_is_logical ? icon.x : icon.x / s;
      const double ly = click_area_is_logical ? icon.y : icon.y / s;
      if (GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, int(lx), int(ly)) : nullptr) {
        GdkRectangle g{};
        gdk_monitor_get_geometry(monitor, &g);
        if (g.width > 0 && g.height > 0) in.monitor = MonitorSpan{g.x * s, g.width * s, (g.y + g.height / 2.0) * s};
      }
      at = place_mini_window(in);
      log_rule(click_area_is_logical ? "the icon's rectangle" : "the panel's click point");
    } else {
      // Where the icon is is not known: the corner of the output next to its bar.
      const auto physical = [s](const PixelRect& r) { return PixelRect{r.x * s, r.y * s, r.width * s, r.height * s}; };
      PixelRect full{0, 0, 1920 * s, 1080 * s}, usable = full;
      if (sway) {
        full = physical(sway->full);
        usable = physical(sway->usable);
        log_rule("the corner next to the bar (sway's output and workspace)");
      } else {
        GdkMonitor* monitor = nullptr;
        if (display) {
          if (GdkSeat* seat = gdk_display_get_default_seat(display); seat && gdk_seat_get_pointer(seat)) {
            int px = 0, py = 0;
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &px, &py);
            monitor = gdk_display_get_monitor_at_point(display, px, py);
          }
          if (!monitor) monitor = gdk_display_get_primary_monitor(display);
          if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        }
        if (monitor) {
          GdkRectangle g{}, a{};
          gdk_monitor_get_geometry(monitor, &g);
          gdk_monitor_get_workarea(monitor, &a);
          if (g.width > 0 && g.height > 0) full = physical(PixelRect{double(g.x), double(g.y), double(g.width), double(g.height)});
          usable = a.width > 0 && a.height > 0 ? physical(PixelRect{double(a.x), double(a.y), double(a.width), double(a.height)})
                                               : full;
        }
        log_rule("the corner next to the bar (the monitor's work area)");
      }
      at = place_mini_by_bar(full, usable, in.window, s);
    }
    // GTK places windows in logical pixels.
    const int x = static_cast<int>(at.x / s), y = static_cast<int>(at.y / s);
    gtk_window_move(mini, x, y);
    gtk_widget_show(widget);
    if (!activation_token.empty()) {
      gtk_window_set_startup_id(mini, activation_token.c_str());
      activation_token.clear();
    }
    guint32 time = gtk_get_current_event_time();
    // A call over the bus carries no event: the X server's time now stands for the user's click.
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (time == GDK_CURRENT_TIME && gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(mini, time);
    gtk_window_move(mini, x, y);  // a window manager may place it anew on showing
    if (sway) {
      sway_target = PixelRect{double(x), double(y), double(w), double(h)};
      sway_tries = 0;
      move_under_sway();
    }
  }

  // sway centres the window whatever it asked for: move it by command once sway has it.
  void move_under_sway() {
    sway_retry.reset();
    if (!sway_target || !mini || !gtk_widget_get_visible(GTK_WIDGET(mini))) return;
    const PixelRect t = *sway_target;
    const nlohmann::json tree = sway_request(kSwayGetTree, "");
    if (const auto id = sway_mini_container(tree, int(t.width), int(t.height))) {
      const std::string command = "[con_id=" + std::to_string(*id) + "] move absolute position " +
                                  std::to_string(int(t.x)) + " " + std::to_string(int(t.y));
      sway_request(kSwayRunCommand, command);
      sway_target.reset();
      return;
    }
    if (++sway_tries > 40) {  // two seconds: sway never showed it
      sway_target.reset();
      return;
    }
    sway_retry.reset(g_timeout_add(50, +[](gpointer data) -> gboolean {
      auto* self = static_cast<Impl*>(data);
      self->sway_retry.forget();
      self->move_under_sway();
      return G_SOURCE_REMOVE;
    }, this));
  }

  // The menu's item: the mini player where the last click on the icon was, else by the bar.
  void show_from_menu() {
    if (!mini) return;
    click_area = last_click_area;
    click_area_is_logical = last_click_area_is_logical;
    if (embedded()) {
      GdkRectangle area{};
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      if (gtk_status_icon_get_geometry(status_icon.get(), nullptr, &area, nullptr)) {
        click_area = PixelRect{double(area.x), double(area.y), double(area.width), double(area.height)};
        click_area_is_logical = true;
      }
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    state.show_now();
    place_and_show();
  }

  void watch_mini_focus() {
    if (!mini) return;
    g_object_add_weak_pointer(G_OBJECT(mini), reinterpret_cast<gpointer*>(&mini));
    // GTK asks a Wayland compositor to decorate an undecorated window (sway then draws a title
    // bar over the mini player): say the client decorates it, which it does with nothing.
    connect(mini, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
              GdkWindow* window = gtk_widget_get_window(w);
              if (window && GDK_IS_WAYLAND_WINDOW(window)) gdk_wayland_window_announce_csd(window);
            }));
    connect(mini, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
              static_cast<Impl*>(data)->owner->hide_mini_window();
              return FALSE;
            }));
    connect(mini, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
              // Shown by anything but the tray: hide again, state unchanged.
              if (!static_cast<Impl*>(data)->state.visible()) gtk_widget_hide(w);
              return FALSE;
            }));
  }
};

Tray::Tray(GActionGroup* actions, GMenuModel* menu, GtkWindow* mini, std::function<void(bool)> availability_changed)
    : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->actions = ref_object(actions);
  impl_->menu = ref_object(menu);
  impl_->availability_changed = std::move(availability_changed);
  impl_->mini = mini;
  impl_->picture.reset(load_tray_picture());
  impl_->prepare_icons();
  impl_->watch_theme();
  impl_->make_popup_menu();
  impl_->make_status_icon();
  impl_->watch_mini_focus();
  impl_->start_status_notifier();
  if (!impl_->watcher_watch) impl_->update_fallback_visibility();  // no session bus: XEmbed at once
}

Tray::~Tray() = default;

void Tray::set_tooltip(const std::string& text) {
  if (text == impl_->tooltip) return;
  impl_->tooltip = text;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl_->status_icon) gtk_status_icon_set_tooltip_text(impl_->status_icon.get(), text.c_str());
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

void Tray::show_mini_window_from_menu() { impl_->show_from_menu(); }

void Tray::hide_mini_window() {
  if (impl_->mini) gtk_widget_hide(GTK_WIDGET(impl_->mini));
  impl_->state.note_hidden();
}

bool Tray::uses_status_notifier() const { return impl_->registered; }

bool Tray::available() const { return impl_->available; }

const std::string& Tray::status_notifier_name() const { return impl_->item_name; }

}  // namespace velmoran::shell
