#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu exported beside it.
//
// The item counts as shown only while the watcher lists it (RegisteredStatusNotifierItems) and
// says a host is there. A watcher may take the item and drop it again (a panel whose proxy
// failed): it is then registered again, after 1 s, doubling to a minute.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gobject_ptr.h"
#include "menu_exporter.h"
#include "tray_glyph.h"

namespace velmoran::shell {

class StatusNotifierItem {
 public:
  enum class State {
    kOffline,         // no session bus, or the item could not be published: never shown
    kWaitingForMenu,  // published; its name waits for the menu to be exported (two seconds at most)
    kNameless,        // its name asked for, not (or no longer) ours
    kNoWatcher,       // the name is ours; no watcher on the bus
    kRegistering,     // the registration call is out
    kRetrying,        // refused or dropped: registering again when the backoff ends
    kUnlisted,        // the watcher took it; its listing not looked at yet
    kListingGrace,    // the watcher took it but does not list it yet: one more look shortly
    kListedNoHost,    // listed, but no host shows items
    kShown,           // listed, and a host is there
  };

  // What the item shows; `glyph` and the tooltip change through the setters.
  struct Look {
    GdkPixbuf* picture = nullptr;  // the template, tinted for a bar that wants pixels of its colour
    GdkPixbuf* glyph = nullptr;    // the picture in the theme's text colour
    std::string icon_name;         // the symbolic icon by name; empty when there is none
    std::string icon_theme_path;   // the folder of its theme
    std::string tooltip;
  };
  struct Events {
    std::function<void(gint32 x, gint32 y)> activate;      // a primary click, at a panel's point
    std::function<void(gint32 x, gint32 y)> context_menu;  // a secondary click
    std::function<void(std::string token)> activation_token;
    // The state changed in a way that may show or hide the item; `gone` is the log line for the
    // icon no longer being shown.
    std::function<void(const char* gone)> changed;
  };

  StatusNotifierItem(GActionGroup* actions, GMenuModel* menu, const Look& look, Events events);
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void set_glyph(GdkPixbuf* glyph);
  void set_tooltip(const std::string& text);

  State state() const { return state_; }
  bool shown() const { return state_ == State::kShown; }
  // The well-known name ("org.kde.StatusNotifierItem-<pid>-1"), empty without a session bus.
  const std::string& name() const { return name_; }

 private:
  bool name_owned() const;
  bool answered() const;
  void publish();
  void own_name_once_menu_exported();
  void watch_for_the_watcher();
  void forget_registration();
  void try_register();
  void send_registration();
  void on_registered(GVariant* reply, GError* error);
  void schedule_register_retry();
  void check_listing();
  void on_listing(const std::optional<std::vector<std::string>>& items, std::optional<bool> host);
  void look_at_the_host();
  void emit(const char* signal);
  GVariant* property(std::string_view name, const char* sender) const;

  // The bus's callbacks.
  void on_name_acquired(GDBusConnection*, const char*);
  void on_name_lost(GDBusConnection*, const char*);
  void on_watcher(GDBusConnection*, const char*, const char* owner);
  void on_watcher_gone(GDBusConnection*, const char*);
  void on_watcher_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*);
  void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                 GDBusMethodInvocation* invocation);
  GVariant* on_get_property(GDBusConnection*, const char* sender, const char*, const char*, const char* name,
                            GError** failure);

  GObjectPtr<GActionGroup> actions_;
  GObjectPtr<GMenuModel> menu_;
  PixbufPtr picture_, glyph_;
  std::string icon_name_, icon_theme_path_, tooltip_;
  Events events_;

  State state_ = State::kOffline;
  std::string name_;
  std::string watcher_;            // the watcher's connection, empty while there is none
  bool register_by_name_ = false;  // a watcher that refused the object path
  guint retry_ms_;
  int menu_wait_ticks_ = 0;
  // A host that shows named icons in their file's colours (waybar), by its connection, and the
  // picture in the text colour its style sheet gives the bar.
  std::string looked_at_;  // the watcher's connection last looked at
  std::string bar_host_;
  PixbufPtr bar_glyph_;

  GObjectPtr<GDBusConnection> bus_;
  GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node_;
  BusObject item_;
  std::unique_ptr<MenuExporter> menu_export_;
  BusNameOwner name_owner_;
  BusNameWatch watcher_watch_;
  std::vector<BusSubscription> watcher_signals_;
  SourceId menu_wait_, register_retry_, listing_recheck_;
  CancelOnDrop cancellable_;  // first to go: pending calls end before the rest
};

}  // namespace velmoran::shell
