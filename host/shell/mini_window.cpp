#include "mini_window.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <algorithm>

#include "deployment.h"
#include "log.h"
#include "mini_window_sway.h"
#include "signal_connect.h"

namespace velmoran::shell {

namespace {

constexpr const char* kBackground = "#mini { background-color: #1c1617; }";
constexpr int kSwayTries = 40;  // two seconds
constexpr guint kSwayTryMs = 50;

GtkWindow* new_window(GtkApplication* app, GtkWidget* view) {
  auto* window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window, deployment::kProductName);
  gtk_window_set_default_size(window, MiniWindow::kWidth, MiniWindow::kHeight);
  gtk_widget_set_size_request(GTK_WIDGET(window), MiniWindow::kWidth, MiniWindow::kHeight);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_keep_below(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_focus_on_map(window, FALSE);  // not focused when created; focused when shown
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_widget_set_name(GTK_WIDGET(window), "mini");
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kBackground, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  return window;
}

}  // namespace

MiniWindow::MiniWindow(GtkApplication* app, GtkWidget* view) : window_(ref_object(new_window(app, view))) {
  watch();
  // Created, never shown at start. Not realized ahead on Wayland: a web view realized in a window
  // that was never mapped stays unpainted there once the window is shown.
  GtkWidget* widget = GTK_WIDGET(window_.get());
  if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget))) gtk_widget_realize(widget);
}

MiniWindow::MiniWindow(GtkWindow* window) : window_(ref_object(window)) { watch(); }

void MiniWindow::watch() {
  GtkWindow* window = window_.get();
  // GTK asks a Wayland compositor to decorate an undecorated window (sway then draws a title bar
  // over the mini player): say the client decorates it, which it does with nothing.
  connections_.push_back(connect<void(GtkWidget*)>(window, "realize", [](GtkWidget* w) {
    GdkWindow* gdk_window = gtk_widget_get_window(w);
    if (gdk_window && GDK_IS_WAYLAND_WINDOW(gdk_window)) gdk_wayland_window_announce_csd(gdk_window);
  }));
  connections_.push_back(
      connect<gboolean(GtkWidget*, GdkEvent*)>(window, "focus-out-event", [this](GtkWidget*, GdkEvent*) {
        hide();
        return FALSE;
      }));
  connections_.push_back(
      connect<gboolean(GtkWidget*, GdkEvent*)>(window, "focus-in-event", [this](GtkWidget* w, GdkEvent*) {
        // Shown by anything but the tray: hide again, state unchanged.
        if (!state_.visible()) gtk_widget_hide(w);
        return FALSE;
      }));
  // Pages keep their windows: closing the mini window (Alt+F4) only hides it.
  connections_.push_back(
      connect<gboolean(GtkWidget*, GdkEvent*)>(window, "delete-event", [this](GtkWidget*, GdkEvent*) {
        hide();
        return TRUE;
      }));
}

double MiniWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()))); }

std::optional<PixelPoint> MiniWindow::x11_pointer() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int s = static_cast<int>(scale());
  return PixelPoint{x * s, y * s};
}

void MiniWindow::toggle(const std::optional<IconArea>& icon) {
  if (!state_.begin_show()) {
    hide();
    return;
  }
  place_and_show(icon);
}

void MiniWindow::show(const std::optional<IconArea>& icon) {
  state_.show_now();
  place_and_show(icon);
}

void MiniWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_.get()));
  state_.note_hidden();
}

void MiniWindow::log_rule(const std::string& rule) {
  if (rule == placement_rule_) return;
  placement_rule_ = rule;
  log_line("[tray] mini player placed by " + rule);
}

void MiniWindow::place_and_show(const std::optional<IconArea>& icon) {
  GtkWindow* mini = window_.get();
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
  if (icon) {
    in.icon = icon->rect;
    in.icon_is_logical = icon->logical;
    // The monitor under the icon's top-left corner, from its full bounds.
    const double lx = icon->logical ? icon->rect.x : icon->rect.x / s;
    const double ly = icon->logical ? icon->rect.y : icon->rect.y / s;
    if (GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, int(lx), int(ly)) : nullptr) {
      GdkRectangle g{};
      gdk_monitor_get_geometry(monitor, &g);
      if (g.width > 0 && g.height > 0) in.monitor = MonitorSpan{g.x * s, g.width * s, (g.y + g.height / 2.0) * s};
    }
    at = place_mini_window(in);
    log_rule(icon->logical ? "the icon's rectangle" : "the panel's click point");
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
        if (g.width > 0 && g.height > 0) {
          full = physical(PixelRect{double(g.x), double(g.y), double(g.width), double(g.height)});
        }
        usable = a.width > 0 && a.height > 0
                     ? physical(PixelRect{double(a.x), double(a.y), double(a.width), double(a.height)})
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
  if (!activation_token_.empty()) {
    gtk_window_set_startup_id(mini, activation_token_.c_str());
    activation_token_.clear();
  }
  guint32 time = gtk_get_current_event_time();
  // A call over the bus carries no event: the X server's time now stands for the user's click.
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (time == GDK_CURRENT_TIME && gdk_window && GDK_IS_X11_WINDOW(gdk_window))
    time = gdk_x11_get_server_time(gdk_window);
  gtk_window_present_with_time(mini, time);
  gtk_window_move(mini, x, y);  // a window manager may place it anew on showing
  if (sway) {
    sway_target_ = PixelRect{double(x), double(y), double(w), double(h)};
    sway_tries_ = 0;
    move_under_sway();
  }
}

// sway centres the window whatever it asked for: move it by command once sway has it.
void MiniWindow::move_under_sway() {
  sway_retry_.reset();
  if (!sway_target_ || !gtk_widget_get_visible(GTK_WIDGET(window_.get()))) return;
  if (sway_move_window(*sway_target_) || ++sway_tries_ > kSwayTries) {
    sway_target_.reset();
    return;
  }
  sway_retry_.reset(run_once(kSwayTryMs, [this] {
    sway_retry_.forget();
    move_under_sway();
  }));
}

}  // namespace velmoran::shell
