#include "mini_placement.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmoran {
namespace {

using std::chrono::milliseconds;

TEST(MiniPlacement, TableOfIconPositionsMonitorsAndScales) {
  struct Case {
    const char* name;
    MiniPlacementInput in;
    PixelPoint want;
  };
  const MonitorSpan full_hd{0, 1920, 540};
  const Case cases[] = {
      // Centred under an icon in a top bar: x = 1000 + 12 - 170, y = 0 + 24 + 6.
      {"centred under icon", {1.0, {1000, 0, 24, 24}, true, PixelSize{340, 124}, full_hd}, {842, 30}},
      // Right edge stays 6 px inside: 1920 - 340 - 6.
      {"near the right edge", {1.0, {1900, 0, 20, 24}, true, PixelSize{340, 124}, full_hd}, {1574, 30}},
      // Left edge stays 6 px inside.
      {"near the left edge", {1.0, {2, 0, 20, 24}, true, PixelSize{340, 124}, full_hd}, {6, 30}},
      // Icon in the lower half (taskbar at the bottom): above it, 6 px away: 1056 - 124 - 6.
      {"lower half", {1.0, {1000, 1056, 24, 24}, true, PixelSize{340, 124}, full_hd}, {842, 926}},
      // Scale 2: logical icon doubled, margin 12, physical window 680 x 248 on a 3840 monitor.
      {"scale factor 2", {2.0, {1000, 0, 24, 24}, true, PixelSize{680, 248}, MonitorSpan{0, 3840, 1080}}, {1684, 60}},
      // Scale 2 with the window size unknown: 340 x 124 logical, i.e. 680 x 248 physical.
      {"scale 2, size unknown", {2.0, {1000, 0, 24, 24}, true, std::nullopt, MonitorSpan{0, 3840, 1080}}, {1684, 60}},
      // Physical icon rectangles (a click point from the panel) are not scaled again.
      {"physical icon at scale 2",
       {2.0, {2000, 0, 48, 48}, false, PixelSize{680, 248}, MonitorSpan{0, 3840, 1080}},
       {1684, 60}},
      // Unknown monitor and scale: 1920 wide from x 0, middle at 540, scale 1.
      {"unknown monitor", {std::nullopt, {1910, 1070, 10, 10}, true, std::nullopt, std::nullopt}, {1574, 940}},
      // Second monitor to the right: clamps to its own edges.
      {"second monitor", {1.0, {3830, 0, 10, 24}, true, PixelSize{340, 124}, MonitorSpan{1920, 1920, 540}}, {3494, 30}},
      // A monitor narrower than the window: the left edge wins.
      {"narrow monitor", {1.0, {100, 0, 20, 20}, true, PixelSize{340, 124}, MonitorSpan{0, 300, 540}}, {6, 26}},
      // Halves round away from zero: centre 100.5 - 170 = -69.5 -> clamps to 6 anyway; use an odd width.
      {"rounding", {1.0, {1000, 0, 25, 24}, true, PixelSize{340, 124}, full_hd}, {843, 30}},
      // A nonsense scale falls back to 1.
      {"zero scale", {0.0, {1000, 0, 24, 24}, true, std::nullopt, full_hd}, {842, 30}},
  };
  for (const auto& c : cases) {
    auto got = place_mini_window(c.in);
    EXPECT_EQ(got.x, c.want.x) << c.name;
    EXPECT_EQ(got.y, c.want.y) << c.name;
  }
}

TEST(MiniPlacement, ClampsToTheSigned32BitRange) {
  MiniPlacementInput in{1.0, {1e12, 1e12, 10, 10}, true, PixelSize{340, 124}, MonitorSpan{1e12, 1e12, 0}};
  auto got = place_mini_window(in);
  EXPECT_EQ(got.x, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(got.y, std::numeric_limits<std::int32_t>::max());
}

struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  MiniState::Clock fn() {
    return [this] { return t; };
  }
};

TEST(MiniPlacement, CornerNextToTheBarWhenTheIconIsNotKnown) {
  struct Case {
    const char* name;
    PixelRect monitor, usable;
    std::optional<PixelSize> window;
    double scale;
    BarEdge edge;
    PixelPoint want;
  };
  const PixelRect screen{0, 0, 1280, 800};
  const Case cases[] = {
      // waybar's default: 30 px along the top; the corner under its right end: 1280 - 340 - 6, 30 + 6.
      {"bar at the top", screen, {0, 30, 1280, 770}, PixelSize{340, 124}, 1.0, BarEdge::kTop, {934, 36}},
      {"bar at the bottom", screen, {0, 0, 1280, 770}, PixelSize{340, 124}, 1.0, BarEdge::kBottom, {934, 640}},
      {"bar on the left", screen, {48, 0, 1232, 800}, PixelSize{340, 124}, 1.0, BarEdge::kLeft, {54, 6}},
      {"bar on the right", screen, {0, 0, 1232, 800}, PixelSize{340, 124}, 1.0, BarEdge::kRight, {886, 6}},
      // No bar to be seen: the monitor's top-right corner.
      {"no bar", screen, screen, PixelSize{340, 124}, 1.0, BarEdge::kNone, {934, 6}},
      // A dock on the left and a wider top bar: the widest strip is the bar.
      {"two strips", screen, {40, 60, 1240, 740}, PixelSize{340, 124}, 1.0, BarEdge::kTop, {934, 66}},
      // A second monitor to the right, at scale 2 with the size unknown: 680 x 248, margin 12.
      {"second monitor, scale 2",
       {1280, 0, 2560, 1600},
       {1280, 60, 2560, 1540},
       std::nullopt,
       2.0,
       BarEdge::kTop,
       {3148, 72}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bar_edge(c.monitor, c.usable), c.edge) << c.name;
    const PixelPoint got = place_mini_by_bar(c.monitor, c.usable, c.window, c.scale);
    EXPECT_EQ(got.x, c.want.x) << c.name;
    EXPECT_EQ(got.y, c.want.y) << c.name;
  }
}

TEST(MiniPlacement, ClickPointsRelativeToTheIconAreNotScreenPoints) {
  struct Case {
    const char* name;
    double x, y;
    std::optional<PixelPoint> pointer;
    double scale;
    bool on_screen;
  };
  const Case cases[] = {
      {"xfce4-panel, top right", 1265, 13, std::nullopt, 1.0, true},
      {"GNOME's top bar", 1180, 16, std::nullopt, 1.0, true},
      {"bottom-left tray", 20, 1060, std::nullopt, 1.0, true},
      // waybar: the pointer inside the icon widget.
      {"waybar", 9, 14, std::nullopt, 1.0, false},
      {"waybar, a stale pointer elsewhere", 9, 14, PixelPoint{640, 400}, 1.0, false},
      {"zero point", 0, 0, std::nullopt, 1.0, false},
      // A tray in the top-left corner of a real X screen: the pointer is there.
      {"top-left tray, pointer agrees", 12, 10, PixelPoint{14, 12}, 1.0, true},
      // At scale 2 the limit is 96 physical pixels.
      {"scale 2, relative", 60, 28, std::nullopt, 2.0, false},
      {"scale 2, on screen", 2400, 28, std::nullopt, 2.0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(click_point_on_screen(c.x, c.y, c.pointer, c.scale), c.on_screen) << c.name;
}

TEST(MiniState, ShowHideAndTheReopenGuard) {
  FakeClock clock;
  MiniState mini(clock.fn());
  EXPECT_FALSE(mini.visible());
  EXPECT_FALSE(mini.hidden_at());

  EXPECT_TRUE(mini.begin_show());  // first click opens
  EXPECT_TRUE(mini.visible());
  EXPECT_FALSE(mini.begin_show());  // a click while shown closes (the caller hides)
  mini.note_hidden();
  EXPECT_FALSE(mini.visible());
  EXPECT_EQ(mini.hidden_at(), clock.t);

  // The window lost focus to the click on the icon: hidden 299 ms ago, so the click closes.
  clock.t += milliseconds(299);
  EXPECT_FALSE(mini.begin_show());
  EXPECT_FALSE(mini.visible());
  // From 300 ms on, a click opens it again.
  clock.t += milliseconds(1);
  EXPECT_TRUE(mini.begin_show());
  EXPECT_TRUE(mini.visible());
}

TEST(MiniState, HidingAWindowThatWasNotShownLeavesTheTimeAlone) {
  FakeClock clock;
  MiniState mini(clock.fn());
  mini.note_hidden();  // e.g. show_main_window at start
  EXPECT_FALSE(mini.hidden_at());
  EXPECT_TRUE(mini.begin_show());
  clock.t += milliseconds(5000);
  mini.note_hidden();
  const auto first = mini.hidden_at();
  clock.t += milliseconds(100);
  mini.note_hidden();  // hidden twice: the first hide's time stays
  EXPECT_EQ(mini.hidden_at(), first);
  clock.t += milliseconds(250);  // 350 ms after the real hide
  EXPECT_TRUE(mini.begin_show());
}

}  // namespace
}  // namespace velmoran
