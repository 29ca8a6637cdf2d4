#pragma once
// The tray icon with its menu, and the mini player window that drops from it.
//
// The icon is a StatusNotifierItem on the session bus (menu exported with libdbusmenu) while a
// StatusNotifierWatcher with a host is there, and an XEmbed GtkStatusIcon otherwise; it switches
// when a watcher or host comes or goes. Panels get a symbolic icon by name (a hicolor theme the
// tray writes under the runtime directory) to recolour, and pixels in the theme's text colour; the
// XEmbed icon shows those pixels. A primary click (release) shows or hides the mini window, a
// secondary click opens the menu.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace velmoran::shell {

struct TrayCallbacks {
  std::function<void(const std::string& word)> emit_media_action;  // the `media-action` event to every window
  std::function<void()> show_main_window;
  std::function<void()> quit;  // end the program with exit code 0
  // A panel started or stopped showing the icon (see Tray::available).
  std::function<void(bool available)> availability_changed;
  // A choice of the sleep timer's submenu: "off", "15", "30", "60", "90" or "song".
  std::function<void(const std::string& choice)> sleep_timer;
};

class Tray {
 public:
  // `mini` is the mini player window (created hidden); may be null. The tray watches its focus:
  // losing focus hides it, gaining focus while not shown by the tray hides it again.
  Tray(TrayCallbacks callbacks, GtkWindow* mini);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // "VELMORAN Radio", or "VELMORAN Radio\n<artist> – <title>".
  void set_tooltip(const std::string& text);

  // What a primary click on the icon does: show the mini window under the icon, or hide it when
  // it is shown or was hidden less than 300 ms ago.
  void show_mini_window();
  void hide_mini_window();

  // The mini page's open button: logs "[tray] open window" and shows the main window.
  void open_main_window();

  // What the menu's items do, by id: "toggle", "next", "previous", "open", "quit".
  void menu_item_activated(const std::string& id);

  // Marks the sleep timer's running choice in the submenu.
  void set_sleep_timer_choice(const std::string& choice);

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
