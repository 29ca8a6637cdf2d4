/*
 * Computes where the mini window goes and decides whether a click shows it. Placement is pure
 * arithmetic in physical pixels, rounded at the end. MiniState keeps its flag and hide time under
 * one mutex, and note_hidden supplies the time that begin_show compares on the next click.
 */
#include "mini_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmoran {

namespace {

std::int32_t round_to_pixel(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(r, lo, hi));
}

}  // namespace

PixelPoint place_mini_window(const MiniPlacementInput& in) {
  double s = in.scale.value_or(1.0);
  // Written as a negation so that NaN falls back to 1.0 along with zero and negative scales.
  if (!(s > 0) || !std::isfinite(s)) s = 1.0;

  const double k = in.icon_is_logical ? s : 1.0;
  const double ix = in.icon.x * k, iy = in.icon.y * k, iw = in.icon.width * k, ih = in.icon.height * k;

  const double w = in.window ? in.window->width : kMiniFallbackWidth * s;
  const double h = in.window ? in.window->height : kMiniFallbackHeight * s;

  const MonitorSpan mon = in.monitor.value_or(MonitorSpan{0, 1920, 540});
  const double m = kMiniMargin * s;

  double x = ix + iw / 2 - w / 2;
  // With scale 1 on the default monitor, an icon at x 1900, 24 wide, centres a 340 wide window at
  // 1742; this limit pulls it to 1574.
  x = std::min(x, mon.left + mon.width - w - m);
  x = std::max(x, mon.left + m);

  const double y = mon.middle_y < iy ? iy - h - m : iy + ih + m;
  return {round_to_pixel(x), round_to_pixel(y)};
}

MiniState::MiniState(Clock now) : now_(std::move(now)) {}

bool MiniState::begin_show() {
  std::lock_guard lock(mutex_);
  if (visible_) return false;
  if (hidden_at_ && now_() - *hidden_at_ < kReopenGuard) return false;
  visible_ = true;
  return true;
}

void MiniState::note_hidden() {
  std::lock_guard lock(mutex_);
  // A second hide keeps the first time, so it cannot lengthen the guard.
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
