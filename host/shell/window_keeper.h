#pragma once
// Keeps the main window's place and size: across hide and show (window managers place a window
// anew each time it is shown), and across restarts, in window.json of the per-user folder.

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace velmoran::shell {

class WindowKeeper {
 public:
  // `file`: where the window's place is kept. Takes the window's size and place from it now,
  // before the window is first shown.
  WindowKeeper(GtkWindow* window, std::string file, int min_width, int min_height);
  ~WindowKeeper();
  WindowKeeper(const WindowKeeper&) = delete;
  WindowKeeper& operator=(const WindowKeeper&) = delete;

  // Before the window hides: where it stands is what it comes back to.
  void before_hide();
  // Before and after the window is shown again: back to where it stood.
  void put_back();

  // Writes what is pending at once (at quit).
  void flush();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmoran::shell
