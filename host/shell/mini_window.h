#pragma once
// The mini player's window: made hidden, shown where the tray icon is (under it, or above it on a
// bottom bar) or in the corner next to the bar when the icon's place is not known, and hidden again
// when it loses the focus. The tray decides when; this window decides where.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gobject_ptr.h"
#include "mini_placement.h"

namespace velmoran::shell {

// The icon's rectangle on the screen.
struct IconArea {
  PixelRect rect;
  bool logical = true;  // in GTK's logical pixels (an XEmbed icon); false: physical (a panel's point)

  // The box that stands for the icon around a click point.
  static constexpr double kClickBox = 24.0;
  static IconArea around(double x, double y, bool logical) {
    return {PixelRect{x - kClickBox / 2, y - kClickBox / 2, kClickBox, kClickBox}, logical};
  }
};

class MiniWindow {
 public:
  static constexpr int kWidth = 340, kHeight = 124;

  // A window of `app` holding `view`, created hidden.
  MiniWindow(GtkApplication* app, GtkWidget* view);
  // A window made elsewhere, hidden.
  explicit MiniWindow(GtkWindow* window);
  MiniWindow(const MiniWindow&) = delete;
  MiniWindow& operator=(const MiniWindow&) = delete;

  GtkWindow* window() const { return window_.get(); }
  // The window's scale factor, 1 at least.
  double scale() const;
  // The pointer in physical pixels, where the display can tell (X11: a real server, or XWayland
  // while the pointer is over one of its windows).
  std::optional<PixelPoint> x11_pointer() const;

  // A primary click on the icon: shows the window at `icon` (none: in the corner next to the bar),
  // or hides it when it is shown or was hidden less than 300 ms ago.
  void toggle(const std::optional<IconArea>& icon);
  // Shows it at `icon` (never hides): the tray menu's item.
  void show(const std::optional<IconArea>& icon);
  void hide();
  bool visible() const { return state_.visible(); }

  // The token a panel gave for activating the window, used at the next showing.
  void set_activation_token(std::string token) { activation_token_ = std::move(token); }

 private:
  void watch();
  void place_and_show(const std::optional<IconArea>& icon);
  void log_rule(const std::string& rule);
  void move_under_sway();

  GObjectPtr<GtkWindow> window_;
  MiniState state_;
  std::string placement_rule_;  // logged once per rule
  std::string activation_token_;
  // Under sway: where the window is to go once sway has mapped it (logical), and the retries.
  std::optional<PixelRect> sway_target_;
  int sway_tries_ = 0;
  SourceId sway_retry_;
  std::vector<SignalConnection> connections_;  // first to go
};

}  // namespace velmoran::shell
