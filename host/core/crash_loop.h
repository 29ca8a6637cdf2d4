#pragma once
// Counts the crashes of one web view's process. Each crash is met by reloading the page, unless
// the crashes come so quickly one after another that reloading would only loop.

#include <chrono>
#include <cstddef>
#include <deque>

namespace velmoran {

class CrashLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // A loop is `limit` crashes within `window`.
  explicit CrashLoop(std::size_t limit = 3, Clock::duration window = std::chrono::minutes(1))
      : limit_(limit), window_(window) {}

  // Records a crash at `now`; true when it completes a loop (show an error, do not reload).
  bool record(Clock::time_point now);

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> crashes_;
};

}  // namespace velmoran
