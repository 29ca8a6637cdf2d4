/*
 * Checks how a window's remembered size and position survive storage as JSON and how they are
 * fitted to the monitors present at the next start. The first test feeds text through the parser,
 * both its own writer's output and damaged input. The second runs a table of kept windows and
 * monitor lists through the placement function, where an empty position means that none is
 * imposed.
 */
#include "window_memory.h"

#include <gtest/gtest.h>

namespace velmoran {
namespace {

TEST(WindowMemory, RecordsReadBackAndBrokenFilesReadAsNothing) {
  const KeptWindow placed{100, -20, 430, 900, false};
  // Negative coordinates must survive the round trip, whereas a negative size is rejected below.
  EXPECT_EQ(parse_kept_window(kept_window_json(placed)), placed);
  const KeptWindow unplaced{std::nullopt, std::nullopt, 800, 700, true};  // Wayland: no position
  EXPECT_EQ(parse_kept_window(kept_window_json(unplaced)), unplaced);

  // Width and height are mandatory: a missing, quoted, zero, negative, fractional or oversized
  // value voids the whole record, not just that field.
  for (const char* broken :
       {"", "null", "[]", "{", R"({"width":430})", R"({"width":"430","height":900})", R"({"width":0,"height":900})",
        R"({"width":430,"height":-5})", R"({"width":99999999999,"height":900})", R"({"width":4.5,"height":900})"}) {
    EXPECT_EQ(parse_kept_window(broken), std::nullopt) << broken;
  }
  // A half position is no position; a wrong flag is no flag.
  EXPECT_EQ(parse_kept_window(R"({"width":430,"height":900,"x":5})"),
            (KeptWindow{std::nullopt, std::nullopt, 430, 900, false}));
  EXPECT_EQ(parse_kept_window(R"({"width":430,"height":900,"x":5,"y":6,"maximized":"yes"})"),
            (KeptWindow{5, 6, 430, 900, false}));
}

TEST(WindowMemory, AWindowGoesBackOntoTheMonitorsPresent) {
  const std::vector<WindowRect> two = {{0, 0, 1920, 1050}, {1920, 0, 1280, 1024}};
  const std::vector<WindowRect> one = {{0, 0, 1920, 1050}};
  const std::vector<WindowRect> laptop = {{0, 0, 1366, 740}};
  struct Case {
    const char* what;
    KeptWindow kept;
    std::vector<WindowRect> monitors;
    WindowPlace want;
  };
  // With 1750 + 430 = 2180, the window covers 170 px of the first monitor and 260 px of the
  // second, so x becomes 1920. Past the bottom edge, y becomes 1050 - 900 = 150. The 300x500
  // window grows to the 360x640 minimum even though the monitor is only 320x600, so it is pinned
  // to 0, 0.
  const Case cases[] = {
      {"where it was", {300, 80, 430, 900, false}, two, {300, 80, 430, 900}},
      {"on the second monitor", {2000, 50, 430, 900, false}, two, {2000, 50, 430, 900}},
      {"the second monitor is gone", {2000, 50, 430, 900, false}, one, {std::nullopt, std::nullopt, 430, 900}},
      {"mostly on the second: moved wholly onto it", {1750, 50, 430, 900, false}, two, {1920, 50, 430, 900}},
      {"past the bottom edge: moved up", {300, 600, 430, 900, false}, one, {300, 150, 430, 900}},
      {"taller than the monitor: shrunk to it", {100, 0, 430, 900, false}, laptop, {100, 0, 430, 740}},
      {"never below the minimum; the top-left corner stays reachable",
       {10, 10, 300, 500, false},
       {{0, 0, 320, 600}},
       {0, 0, 360, 640}},
      {"no position kept (Wayland)",
       {std::nullopt, std::nullopt, 500, 800, false},
       two,
       {std::nullopt, std::nullopt, 500, 800}},
      {"no monitor known", {300, 80, 430, 900, false}, {}, {std::nullopt, std::nullopt, 430, 900}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restore_window_place(c.kept, c.monitors, 360, 640), c.want) << c.what;
  }
}

}  // namespace
}  // namespace velmoran
