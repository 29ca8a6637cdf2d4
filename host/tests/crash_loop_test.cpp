/*
 * Feeds CrashLoop::record() made-up time points and compares every answer with a table, so nothing
 * has to wait for real time.
 */
#include "crash_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmoran {
namespace {

using namespace std::chrono_literals;

TEST(CrashLoop, ThreeCrashesWithinAMinuteAreALoop) {
  struct Case {
    const char* name;
    std::vector<std::chrono::seconds> at;  // crash times
    std::vector<bool> loop;                // record()'s answer for each
  };
  const Case cases[] = {
      {"one crash reloads", {0s}, {false}},
      {"three quick crashes", {0s, 5s, 10s}, {false, false, true}},
      {"the third just inside the minute", {0s, 30s, 59s}, {false, false, true}},
      {"spread over more than a minute", {0s, 40s, 60s, 100s}, {false, false, false, false}},
      {"a loop goes on while crashes keep coming", {0s, 1s, 2s, 3s}, {false, false, true, true}},
      {"calm again after a loop", {0s, 1s, 2s, 200s}, {false, false, true, false}},
  };
  for (const auto& c : cases) {
    // Fresh for each row, because record() remembers earlier crashes.
    CrashLoop loop;
    const auto t0 = CrashLoop::Clock::time_point{} + 1h;
    for (size_t i = 0; i < c.at.size(); ++i) {
      EXPECT_EQ(loop.record(t0 + c.at[i]), c.loop[i]) << c.name << ", crash " << i;
    }
  }
}

}  // namespace
}  // namespace velmoran
