#pragma once
// The main window's place and size, kept across hide/show and restarts: what is written down, and
// where a window written down on one set of monitors goes back on the monitors present now.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran {

struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowRect&) const = default;
};

struct KeptWindow {
  std::optional<int> x, y;  // none where the display has no positions for windows (Wayland)
  int width = 0, height = 0;
  bool maximized = false;
  bool operator==(const KeptWindow&) const = default;
};

// window.json, and back. A file that is not such a record (broken, hand-edited, sizes out of
// range) reads as nothing, and the window opens as on a first start.
std::string kept_window_json(const KeptWindow& kept);
std::optional<KeptWindow> parse_kept_window(std::string_view json);

struct WindowPlace {
  std::optional<int> x, y;  // none: the window manager places it
  int width = 0, height = 0;
  bool operator==(const WindowPlace&) const = default;
};

// Where the kept window opens, given the work areas of the monitors present. It goes back to its
// place when the monitor it mostly lay on is still there, moved as little as needed to lie wholly
// on it and shrunk to fit it (never below the minimum). A window whose monitor is gone keeps its
// size and is placed by the window manager.
WindowPlace restore_window_place(const KeptWindow& kept, const std::vector<WindowRect>& monitors, int min_width,
                                 int min_height);

}  // namespace velmoran
