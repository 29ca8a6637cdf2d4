/*
 * Follows a GTK window's size, position and maximized state and keeps them in a file. The
 * constructor restores the stored place, then connects the window's events to note(), which
 * updates `kept` and starts a delayed save(). Hiding takes a last note, put_back() moves the
 * window to the noted position, and flush() writes without waiting for the timer. The window is
 * borrowed and must outlive the keeper, whose destructor still asks it for its state.
 */
#include "window_keeper.h"

#include <gdk/gdkx.h>

#include <vector>

#include "gobject_ptr.h"
#include "log.h"
#include "window_memory.h"

namespace velmoran::shell {
namespace {

// A move or resize is written down once the window has kept still this long.
constexpr guint kSaveDelayMs = 1000;

// The work area leaves out panels and docks where the desktop reports them, so a restored window
// is fitted to the space it can really use.
std::vector<WindowRect> work_areas(GdkDisplay* display) {
  std::vector<WindowRect> areas;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
    areas.push_back({r.x, r.y, r.width, r.height});
  }
  return areas;
}

}  // namespace

struct WindowKeeper::Impl {
  GtkWindow* window;
  std::string file;
  bool positions;  // X11 tells and takes window positions; Wayland neither
  KeptWindow kept;
  bool known = false;  // `kept` holds the window's real place
  bool dirty = false;  // `kept` differs from the file
  SourceId save_timer;
  std::vector<SignalConnection> handlers;

  // The window as it stands, when it stands on screen in its normal state.
  void note() {
    // A hidden or minimized window tells nothing useful about its place; returning here keeps the
    // last good one.
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    if (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) return;
    // Starts from the old place, so a maximized window keeps its normal size: 1000x700 that gets
    // maximized stays 1000x700 in `kept`, with only the flag changed.
    KeptWindow now = kept;
    now.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    if (!(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED))) {
      gtk_window_get_size(window, &now.width, &now.height);
      if (positions) {
        int x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        now.x = x;
        now.y = y;
      }
    }
    // The first note counts even if it equals the defaults, since until then `kept` was not a real
    // place.
    if (known && now == kept) return;
    kept = now;
    known = true;
    dirty = true;
    // Each change restarts the wait, so a drag with many events ends in one write.
    save_timer.reset(g_timeout_add(
        kSaveDelayMs,
        [](gpointer self) -> gboolean {
          auto* impl = static_cast<Impl*>(self);
          // The source ends through its return value; its id is let go first, so that save() does
          // not remove it as well.
          impl->save_timer.forget();
          impl->save();
          return G_SOURCE_REMOVE;
        },
        this));
  }

  void save() {
    save_timer.reset();
    if (!dirty) return;
    dirty = false;
    const std::string json = kept_window_json(kept);
    g_autoptr(GError) error = nullptr;
    // A new file renamed over the old: never half written.
    if (!g_file_set_contents_full(file.c_str(), json.data(), static_cast<gssize>(json.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
      log_line(std::string("[shell] could not keep the window's place: ") + (error ? error->message : "?"));
    }
  }

  // Without a readable file `known` stays false and the window opens with its defaults.
  void restore(int min_width, int min_height) {
    g_autofree char* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &text, &length, nullptr)) return;
    auto read = parse_kept_window(std::string_view(text, length));
    if (!read) {
      log_line("[shell] " + file + " is not a window's place; the window opens where the desktop puts it");
      return;
    }
    kept = *read;
    known = true;
    const WindowPlace place =
        restore_window_place(kept, work_areas(gtk_widget_get_display(GTK_WIDGET(window))), min_width, min_height);
    // The place fitted to the present monitors replaces the stored one, so put_back() later uses
    // the fitted position too.
    kept.x = place.x;
    kept.y = place.y;
    kept.width = place.width;
    kept.height = place.height;
    // Size and position go in before maximizing, so the window has a normal place to return to
    // when it is unmaximized.
    gtk_window_set_default_size(window, place.width, place.height);
    if (positions && place.x && place.y) gtk_window_move(window, *place.x, *place.y);
    if (kept.maximized) gtk_window_maximize(window);
  }
};

WindowKeeper::WindowKeeper(GtkWindow* window, std::string file, int min_width, int min_height)
    : impl_(std::make_unique<Impl>()) {
  impl_->window = window;
  impl_->file = std::move(file);
  impl_->positions = GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
  // Needs `window`, `file` and `positions` set, and runs before the handlers are connected.
  impl_->restore(min_width, min_height);
  const auto changed = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
    static_cast<Impl*>(self)->note();
    return FALSE;
  };
  impl_->handlers.emplace_back(window, g_signal_connect(window, "configure-event", G_CALLBACK(changed), impl_.get()));
  impl_->handlers.emplace_back(window,
                               g_signal_connect(window, "window-state-event", G_CALLBACK(changed), impl_.get()));
}

WindowKeeper::~WindowKeeper() { flush(); }

// Must run while the window is still visible, or note() returns without looking.
void WindowKeeper::before_hide() { impl_->note(); }

void WindowKeeper::put_back() {
  Impl& impl = *impl_;
  // x and y are tested for being present, not for zero: a window at 0,0 is moved back too.
  if (!impl.known || !impl.positions || !impl.kept.x || !impl.kept.y || impl.kept.maximized) return;
  gtk_window_move(impl.window, *impl.kept.x, *impl.kept.y);
}

void WindowKeeper::flush() {
  impl_->note();
  impl_->save();
}

}  // namespace velmoran::shell
