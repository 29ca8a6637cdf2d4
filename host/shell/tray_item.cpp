#include "tray_item.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "deployment.h"
#include "log.h"
#include "signal_connect.h"
#include "song_notification.h"
#include "tray_listing.h"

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

}  // namespace

using State = StatusNotifierItem::State;

StatusNotifierItem::StatusNotifierItem(GActionGroup* actions, GMenuModel* menu, const Look& look, Events events)
    : actions_(ref_object(actions)),
      menu_(ref_object(menu)),
      picture_(ref_object(look.picture)),
      glyph_(ref_object(look.glyph)),
      icon_name_(look.icon_name),
      icon_theme_path_(look.icon_theme_path),
      tooltip_(look.tooltip),
      events_(std::move(events)),
      retry_ms_(kRegisterRetryFirstMs) {
  publish();
}

bool StatusNotifierItem::name_owned() const {
  return state_ != State::kOffline && state_ != State::kWaitingForMenu && state_ != State::kNameless;
}

bool StatusNotifierItem::answered() const {
  return state_ == State::kUnlisted || state_ == State::kListingGrace || state_ == State::kListedNoHost ||
         state_ == State::kShown;
}

void StatusNotifierItem::set_glyph(GdkPixbuf* glyph) {
  glyph_ = ref_object(glyph);
  emit("NewIcon");
}

void StatusNotifierItem::set_tooltip(const std::string& text) {
  tooltip_ = text;
  emit("NewToolTip");
}

void StatusNotifierItem::emit(const char* signal) {
  if (!item_) return;
  g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
}

GVariant* StatusNotifierItem::property(std::string_view p, const char* sender) const {
  // waybar draws a named icon in the file's own colours: it gets pixels in its bar's text colour.
  if (bar_glyph_ && sender && sender == bar_host_) {
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmap_variant(bar_glyph_.get());
  }
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(kTrayId);
  if (p == "Title") return g_variant_new_string(deployment::kProductName);
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName") return g_variant_new_string("");
  if (p == "IconThemePath") return g_variant_new_string(icon_theme_path_.c_str());
  if (p == "IconName") {
    return g_variant_new_string(!icon_name_.empty() ? icon_name_.c_str() : picture_ ? "" : kThemedIcon);
  }
  if (p == "IconPixmap") return pixmap_variant(glyph_.get());
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmap_variant(nullptr);
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  if (p == "ToolTip") {
    // Title: the first line; text: the rest. Hosts may read the text as markup (KDE's a subset of
    // HTML), and song texts are the radio server's: "&", "<" and ">" go in as entities.
    const auto cut = tooltip_.find('\n');
    const std::string title = tooltip_.substr(0, cut);
    const std::string text = cut == std::string::npos ? "" : tooltip_.substr(cut + 1);
    g_autofree char* valid_title = g_utf8_make_valid(title.c_str(), -1);
    g_autofree char* valid_text = g_utf8_make_valid(text.c_str(), -1);
    const std::string markup = escape_notification_markup(valid_text);
    return g_variant_new("(s@a(iiay)ss)", "", pixmap_variant(nullptr), valid_title, markup.c_str());
  }
  return nullptr;
}

void StatusNotifierItem::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                   GVariant* params, GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_strcmp0(method, "Activate") == 0 || g_strcmp0(method, "ContextMenu") == 0) {
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    const auto& handler = method[0] == 'A' ? events_.activate : events_.context_menu;
    if (handler) handler(x, y);
  } else if (g_strcmp0(method, "ProvideXdgActivationToken") == 0) {
    const char* token = nullptr;
    g_variant_get(params, "(&s)", &token);
    if (events_.activation_token) events_.activation_token(token ? token : "");
  }
  // SecondaryActivate and Scroll do nothing.
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char* sender, const char*, const char*,
                                              const char* name, GError** failure) {
  GVariant* value = property(name, sender);
  if (!value) g_set_error(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

void StatusNotifierItem::publish() {
  g_autoptr(GError) error = nullptr;
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus_) return;
  node_.reset(g_dbus_node_info_new_for_xml(kItemXml, &error));
  if (!node_) return;
  static const GDBusInterfaceVTable vtable = {member_callback<&StatusNotifierItem::on_method>,
                                              member_callback<&StatusNotifierItem::on_get_property>,
                                              nullptr,
                                              {nullptr}};
  item_ = BusObject(bus_.get(), g_dbus_connection_register_object(bus_.get(), kItemPath, node_->interfaces[0], &vtable,
                                                                  this, nullptr, &error));
  if (!item_) {
    log_line(std::string("[tray] cannot publish the status notifier item: ") + error->message);
    return;
  }
  menu_export_ = std::make_unique<MenuExporter>(actions_.get(), menu_.get(), kMenuPath);
  name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  state_ = State::kWaitingForMenu;
  watch_for_the_watcher();
  own_name_once_menu_exported();
}

// A panel reads the menu as soon as the item is registered, and one that finds no menu then may
// show none: the item's name (and so its registration) waits for the menu, two seconds at most.
void StatusNotifierItem::own_name_once_menu_exported() {
  if (!menu_export_->exported(bus_.get()) && menu_wait_ticks_++ < kMenuWaitTicks) {
    menu_wait_.reset(run_once(kMenuWaitTickMs, [this] {
      menu_wait_.forget();
      own_name_once_menu_exported();
    }));
    return;
  }
  state_ = State::kNameless;
  name_owner_.reset(g_bus_own_name_on_connection(bus_.get(), name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 member_callback<&StatusNotifierItem::on_name_acquired>,
                                                 member_callback<&StatusNotifierItem::on_name_lost>, this, nullptr));
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const char*) {
  state_ = State::kNoWatcher;
  try_register();
}

void StatusNotifierItem::on_name_lost(GDBusConnection*, const char*) {
  forget_registration();
  state_ = State::kNameless;
  if (events_.changed) events_.changed("[tray] no tray to show the icon");
}

void StatusNotifierItem::watch_for_the_watcher() {
  watcher_watch_.reset(g_bus_watch_name_on_connection(
      bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, member_callback<&StatusNotifierItem::on_watcher>,
      member_callback<&StatusNotifierItem::on_watcher_gone>, this, nullptr));
  // A host that comes after the registration, or goes (a panel crashing while the watcher lives on
  // in another process), and items coming and going (ours among them): look at the listing.
  const auto subscribe = [this](const char* interface, const char* signal, const char* arg0) {
    watcher_signals_.emplace_back(
        bus_.get(), g_dbus_connection_signal_subscribe(
                        bus_.get(), kWatcherName, interface, signal, kWatcherPath, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
                        member_callback<&StatusNotifierItem::on_watcher_signal>, this, nullptr));
  };
  for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered",
                             "StatusNotifierItemRegistered", "StatusNotifierItemUnregistered"}) {
    subscribe(kWatcherName, signal, nullptr);
  }
  subscribe("org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherName);
}

void StatusNotifierItem::on_watcher(GDBusConnection*, const char*, const char* owner) {
  watcher_ = owner ? owner : "";
  forget_registration();
  // A registration still out is answered by the new watcher.
  if (name_owned() && state_ != State::kRegistering) state_ = State::kNoWatcher;
  if (events_.changed) events_.changed("[tray] no tray to show the icon");
  try_register();  // a new watcher knows nothing of us: register again
}

void StatusNotifierItem::on_watcher_gone(GDBusConnection*, const char*) {
  watcher_.clear();
  forget_registration();
  if (name_owned()) state_ = State::kNoWatcher;
  if (events_.changed) events_.changed("[tray] no tray to show the icon");
}

void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                                           GVariant*) {
  check_listing();
}

// A new or vanished watcher: what was registered with the old one counts no more.
void StatusNotifierItem::forget_registration() {
  listing_recheck_.reset();
  register_retry_.reset();
  retry_ms_ = kRegisterRetryFirstMs;
  register_by_name_ = false;
}

// The item registers by its object path, so that the watcher knows it by the connection's unique
// name and that path. Registered by the well-known name, GNOME's AppIndicator extension also
// watches that name, and when the watch's first answer comes in while the item's proxy is being
// set up, it clears the Id and Menu the proxy has just read, fails on reading them again
// ("Argument two may not be null") and drops the item. Watchers that know only the name form
// refuse the path: then the name is registered.
void StatusNotifierItem::try_register() {
  if (watcher_.empty() || (state_ != State::kNoWatcher && state_ != State::kRetrying)) return;
  register_retry_.reset();
  send_registration();
}

void StatusNotifierItem::send_registration() {
  state_ = State::kRegistering;
  const auto [callback, data] = async_ready([this](GObject* source, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // this is gone
    on_registered(reply, error);
  });
  g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", register_by_name_ ? name_.c_str() : kItemPath), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), callback, data);
}

void StatusNotifierItem::on_registered(GVariant* reply, GError* error) {
  if (state_ != State::kRegistering) return;  // the watcher went meanwhile
  if (!reply && !register_by_name_) {
    register_by_name_ = true;
    send_registration();
    return;
  }
  if (!reply) {
    log_line(std::string("[tray] status notifier registration failed: ") + error->message);
    state_ = State::kRetrying;
    schedule_register_retry();
    return;
  }
  state_ = State::kUnlisted;
  check_listing();
}

void StatusNotifierItem::schedule_register_retry() {
  if (register_retry_) return;
  register_retry_.reset(run_once(retry_ms_, [this] {
    register_retry_.forget();
    try_register();
  }));
  retry_ms_ = std::min(retry_ms_ * 2, kRegisterRetryLastMs);
}

void StatusNotifierItem::check_listing() {
  if (!answered()) return;
  const auto [callback, data] = async_ready([this](GObject* source, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // this is gone
    std::optional<std::vector<std::string>> items;
    std::optional<bool> host;
    if (reply) {
      g_autoptr(GVariant) props = g_variant_get_child_value(reply, 0);
      g_autoptr(GVariant) listed = g_variant_lookup_value(props, "RegisteredStatusNotifierItems", G_VARIANT_TYPE("as"));
      g_autoptr(GVariant) hosted =
          g_variant_lookup_value(props, "IsStatusNotifierHostRegistered", G_VARIANT_TYPE_BOOLEAN);
      if (listed) {
        items.emplace();
        gsize n = 0;
        g_autofree const char** names = g_variant_get_strv(listed, &n);
        for (gsize i = 0; i < n; ++i) items->emplace_back(names[i]);
      }
      if (hosted) host = g_variant_get_boolean(hosted);
    }
    on_listing(items, host);
  });
  g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, -1,
                         cancellable_.get(), callback, data);
}

// A watcher without the properties (or without an answer) is taken at its registration's word.
void StatusNotifierItem::on_listing(const std::optional<std::vector<std::string>>& items, std::optional<bool> host) {
  if (!answered()) return;
  const char* unique = g_dbus_connection_get_unique_name(bus_.get());
  const bool listed = !items || watcher_lists_item(*items, name_, unique ? unique : "", kItemPath);
  if (!listed && state_ == State::kUnlisted) {
    // Taken but not listed yet: the watcher's signals, or one more look shortly, tell.
    state_ = State::kListingGrace;
    listing_recheck_.reset(run_once(kListingGraceMs, [this] {
      listing_recheck_.forget();
      check_listing();
    }));
    return;
  }
  listing_recheck_.reset();
  if (!listed) {
    // Dropped (or never listed): without a tray until a new registration is listed.
    state_ = State::kRetrying;
    if (events_.changed) events_.changed("[tray] the panel dropped the icon: registering it again");
    schedule_register_retry();
    return;
  }
  state_ = host.value_or(true) ? State::kShown : State::kListedNoHost;
  if (events_.changed) events_.changed("[tray] no tray to show the icon");
  if (state_ == State::kShown) look_at_the_host();
}

// Which program keeps the watcher: for waybar, the text colour of its bar.
void StatusNotifierItem::look_at_the_host() {
  const auto [callback, data] = async_ready([this](GObject* source, GAsyncResult* result) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return;  // cancelled (this is gone) or no answer
    const char* watcher_owner = nullptr;
    g_variant_get(reply, "(&s)", &watcher_owner);
    if (watcher_owner == looked_at_) return;
    looked_at_ = watcher_owner;
    g_autoptr(GVariant) pid_reply =
        g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixProcessID", g_variant_new("(s)", watcher_owner),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    guint32 pid = 0;
    if (pid_reply) g_variant_get(pid_reply, "(u)", &pid);
    const std::optional<GdkRGBA> colour = pid ? waybar_text_colour(pid) : std::nullopt;
    bar_host_ = colour ? watcher_owner : "";
    bar_glyph_ = colour ? tinted(picture_.get(), *colour) : nullptr;
    if (colour) {
      g_autofree char* text = gdk_rgba_to_string(&*colour);
      log_line(std::string("[tray] icon in the bar's text colour ") + text);
      emit("NewIcon");
    }
  });
  g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), callback, data);
}

}  // namespace velmoran::shell
