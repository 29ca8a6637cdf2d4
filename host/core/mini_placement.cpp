/*
 * Works out where a small window goes, either beside an icon or in a corner by the desktop bar,
 * and tracks whether it is showing. The placement functions are pure: they compute in doubles,
 * replace an unusable scale by 1 and round only at the end. MiniState guards its flag and last
 * hiding time with a mutex, and begin_show relies on the time that note_hidden records.
 */
#include "mini_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace velmoran {

namespace {

std::int32_t round_to_pixel(double v) {
  // NaN passes through clamp unchanged, and converting it or an out-of-range double to an integer
  // is undefined, hence both steps.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(r, lo, hi));
}

}  // namespace

PixelPoint place_mini_window(const MiniPlacementInput& in) {
  double s = in.scale.value_or(1.0);
  // Written as a negation so that NaN, which fails every comparison, also falls back to 1.
  if (!(s > 0) || !std::isfinite(s)) s = 1.0;

  const double k = in.icon_is_logical ? s : 1.0;
  const double ix = in.icon.x * k, iy = in.icon.y * k, iw = in.icon.width * k, ih = in.icon.height * k;

  const double w = in.window ? in.window->width : kMiniFallbackWidth * s;
  const double h = in.window ? in.window->height : kMiniFallbackHeight * s;

  const MonitorSpan mon = in.monitor.value_or(MonitorSpan{0, 1920, 540});
  const double m = kMiniMargin * s;

  // Centres the window on the icon. With an icon at 1800, 24 wide, and a window of 300, x is 1800
  // + 12 - 150 = 1662; a monitor from 0 to 1920 then pulls it back to 1620 less the margin.
  double x = ix + iw / 2 - w / 2;
  x = std::min(x, mon.left + mon.width - w - m);
  // The left limit is applied last, so a window too wide for the monitor keeps its left edge on
  // it.
  x = std::max(x, mon.left + m);

  // An icon below the monitor's middle gets the window above it, otherwise below.
  const double y = mon.middle_y < iy ? iy - h - m : iy + ih + m;
  return {round_to_pixel(x), round_to_pixel(y)};
}

// Compares the strips the usable area leaves free. A monitor 1080 high with a usable area from 0
// to 1040 leaves 40 at the bottom, so kBottom. On a tie the earlier entry of the list wins, and
// with no positive strip the result is kNone.
BarEdge bar_edge(const PixelRect& monitor, const PixelRect& usable) {
  const double top = usable.y - monitor.y;
  const double bottom = (monitor.y + monitor.height) - (usable.y + usable.height);
  const double left = usable.x - monitor.x;
  const double right = (monitor.x + monitor.width) - (usable.x + usable.width);
  BarEdge edge = BarEdge::kNone;
  double widest = 0;
  for (auto [strip, side] : {std::pair{top, BarEdge::kTop}, std::pair{bottom, BarEdge::kBottom},
                             std::pair{left, BarEdge::kLeft}, std::pair{right, BarEdge::kRight}}) {
    if (strip > widest) {
      widest = strip;
      edge = side;
    }
  }
  return edge;
}

PixelPoint place_mini_by_bar(const PixelRect& monitor, const PixelRect& usable, std::optional<PixelSize> window,
                             double scale) {
  double s = scale;
  if (!(s > 0) || !std::isfinite(s)) s = 1.0;
  const double w = window ? window->width : kMiniFallbackWidth * s;
  const double h = window ? window->height : kMiniFallbackHeight * s;
  const double m = kMiniMargin * s;
  const BarEdge edge = bar_edge(monitor, usable);
  const PixelRect& area = edge == BarEdge::kNone ? monitor : usable;
  const double left = area.x + m, right = area.x + area.width - w - m;
  const double top = area.y + m, bottom = area.y + area.height - h - m;
  // A bottom bar puts the window bottom right, a left bar top left, and the other cases share the
  // top right corner below.
  switch (edge) {
    case BarEdge::kBottom: return {round_to_pixel(right), round_to_pixel(bottom)};
    case BarEdge::kLeft: return {round_to_pixel(left), round_to_pixel(top)};
    case BarEdge::kTop:
    case BarEdge::kRight:
    case BarEdge::kNone: break;
  }
  return {round_to_pixel(right), round_to_pixel(top)};
}

bool click_point_on_screen(double x, double y, std::optional<PixelPoint> pointer, double scale) {
  double s = scale;
  if (!(s > 0) || !std::isfinite(s)) s = 1.0;
  const double limit = kIconRelativeLimit * s;
  // One coordinate at or past the limit is enough to accept the point. Otherwise it must lie
  // within half the limit of the pointer on both axes, and without a pointer it is refused.
  if (!(x >= limit || y >= limit)) {
    // Near the origin: believable only where the pointer is.
    return pointer && std::abs(pointer->x - x) <= limit / 2 && std::abs(pointer->y - y) <= limit / 2;
  }
  return true;
}

MiniState::MiniState(Clock now) : now_(std::move(now)) {}

// Checks and sets the flag under one lock, so of two simultaneous callers only one gets true. A
// request within kReopenGuard of the last hiding is refused as well.
bool MiniState::begin_show() {
  std::lock_guard lock(mutex_);
  if (visible_) return false;
  if (hidden_at_ && now_() - *hidden_at_ < kReopenGuard) return false;
  visible_ = true;
  return true;
}

// Skips the reopen guard that begin_show applies.
void MiniState::show_now() {
  std::lock_guard lock(mutex_);
  visible_ = true;
}

void MiniState::note_hidden() {
  std::lock_guard lock(mutex_);
  // Must run before the flag is cleared. Only a change from visible to hidden records the time, so
  // repeated calls do not prolong the guard.
  if (visible_) hidden_at_ = now_();
  visible_ = false;
}

bool MiniState::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::optional<std::chrono::steady_clock::time_point> MiniState::hidden_at() const {
  std::lock_guard lock(mutex_);
  return hidden_at_;
}

}  // namespace velmoran
