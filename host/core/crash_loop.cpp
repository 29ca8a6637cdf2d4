/*
 * Keeps recent crash times and reports when enough lie inside the sliding window.
 */
#include "crash_loop.h"

namespace velmoran {

bool CrashLoop::record(Clock::time_point now) {
  crashes_.push_back(now);
  while (!crashes_.empty() && now - crashes_.front() >= window_) crashes_.pop_front();
  return limit_ > 0 && crashes_.size() >= limit_;
}

}  // namespace velmoran
