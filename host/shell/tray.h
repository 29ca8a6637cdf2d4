#pragma once
// The tray icon with its menu; the mini player window drops from it.
//
// The icon is a StatusNotifierItem on the session bus (tray_item.h) while a StatusNotifierWatcher
// with a host is there, and an XEmbed GtkStatusIcon (tray_xembed.h) otherwise; it switches when a
// watcher or host comes or goes. Panels get a symbolic icon by name (a hicolor theme the tray
// writes under the runtime directory) to recolour, and pixels in the theme's text colour; the
// XEmbed icon shows those pixels. A primary click (release) shows or hides the mini window, a
// secondary click opens the menu.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace velmoran::shell {

class MiniWindow;

class Tray {
 public:
  // The menu shows `menu` (see actions::new_tray_menu), whose items activate the "app." actions
  // of `actions`. `mini` is the mini player window, which must outlive the tray; may be null.
  // `availability_changed` hears when a panel starts or stops showing the icon (see available()).
  Tray(GActionGroup* actions, GMenuModel* menu, MiniWindow* mini,
       std::function<void(bool available)> availability_changed);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // "VELMORAN Radio", or "VELMORAN Radio\n<artist> – <title>".
  void set_tooltip(const std::string& text);

  // What a primary click on the icon does: show the mini window under the icon, or hide it when
  // it is shown or was hidden less than 300 ms ago.
  void show_mini_window();
  // The menu's mini player item: shows it (never hides), where the last click on the icon was, or
  // in the corner next to the bar.
  void show_mini_window_from_menu();

  // Whether the icon is currently shown as a StatusNotifierItem (false: XEmbed or none).
  bool uses_status_notifier() const;
  // Whether a panel shows the icon at all: a StatusNotifierItem with a host, or an embedded
  // XEmbed icon. Without one the icon is no way back to a hidden window.
  bool available() const;
  // The well-known bus name of the StatusNotifierItem ("org.kde.StatusNotifierItem-<pid>-1"),
  // empty without a session bus.
  const std::string& status_notifier_name() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmoran::shell
