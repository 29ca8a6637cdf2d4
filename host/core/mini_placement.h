#pragma once
// Where the mini player opens under (or above) the tray icon, and the mini window's shown/hidden
// state with the guard that lets a click on the icon close it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace velmoran {

struct PixelRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct PixelSize {
  double width = 0, height = 0;
};

// The monitor under the icon, from its full bounds (not its work area), in physical pixels.
struct MonitorSpan {
  double left = 0, width = 0, middle_y = 0;  // middle_y: top plus half the height
};

struct MiniPlacementInput {
  std::optional<double> scale;         // the mini window's scale factor; 1.0 when unknown
  PixelRect icon;                      // the icon's rectangle as reported
  bool icon_is_logical = true;         // logical rectangles are multiplied by the scale
  std::optional<PixelSize> window;     // the mini window's outer size, physical; 340 x 124 logical when unknown
  std::optional<MonitorSpan> monitor;  // physical; 1920 wide from x 0, middle at y 540 when unknown
};

struct PixelPoint {
  std::int32_t x = 0, y = 0;
};

inline constexpr double kMiniMargin = 6.0;
inline constexpr double kMiniFallbackWidth = 340.0;
inline constexpr double kMiniFallbackHeight = 124.0;

// The mini window's top-left corner in physical pixels: centred under the icon, 6 logical pixels
// away, kept 6 pixels inside the monitor horizontally (the left edge wins when both cannot hold),
// above the icon when the icon lies in the lower half of the monitor. Not clamped vertically.
PixelPoint place_mini_window(const MiniPlacementInput& in);

// Where a panel stands on the monitor, read from what its work area leaves out: the edge with the
// widest strip between the monitor's full bounds and the area left to windows.
enum class BarEdge { kNone, kTop, kBottom, kLeft, kRight };
BarEdge bar_edge(const PixelRect& monitor, const PixelRect& usable);

// The mini window's top-left corner when the icon's place is not known (a panel that reports a
// point relative to the icon, or a menu item): the corner of the usable area next to the bar, at
// the bar's end where trays sit (right for a top or bottom bar, top for a side bar), 6 logical
// pixels inside; without a bar, the monitor's top-right corner. All values physical.
PixelPoint place_mini_by_bar(const PixelRect& monitor, const PixelRect& usable, std::optional<PixelSize> window,
                             double scale);

// Whether the point a panel sent with Activate can stand for the icon on the screen. Some panels
// send the pointer's place inside the icon (a few pixels from its corner), not on the screen: a
// point within 48 logical pixels of the screen's origin counts as such, unless the pointer itself
// (when it can be read) is there too. Physical pixels.
inline constexpr double kIconRelativeLimit = 48.0;
bool click_point_on_screen(double x, double y, std::optional<PixelPoint> pointer, double scale);

// The shared state `Mini`: whether the mini window is shown, and when a shown mini window was
// last hidden. The reopen guard makes a click on the icon close the window even when the window
// already hid itself on losing focus to that very click.
class MiniState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kReopenGuard{300};

  explicit MiniState(Clock now = [] { return std::chrono::steady_clock::now(); });

  // A primary click on the icon: true when the window is to be shown (and is now `visible`);
  // false when it is to be hidden instead (it was visible, or hidden less than 300 ms ago).
  bool begin_show();

  // Shown on request (the tray menu's item), with no guard: the menu itself took the focus.
  void show_now();

  // The state step of hiding: a visible window records the time of the hide; never visible after.
  void note_hidden();

  bool visible() const;
  std::optional<std::chrono::steady_clock::time_point> hidden_at() const;

 private:
  mutable std::mutex mutex_;
  bool visible_ = false;
  std::optional<std::chrono::steady_clock::time_point> hidden_at_;
  Clock now_;
};

}  // namespace velmoran
