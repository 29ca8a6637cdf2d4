#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace velmoran {

// The self-update task on a thread of its own: a round at once, then every six hours; an
// installation waits while `playing` is true. `playing` must outlive the task. Without a configured
// public key the task does nothing. `before_restart` runs on the task's thread just before the new
// executable replaces the process (the preferences still due are written then).
class UpdateTask {
 public:
  UpdateTask(const std::atomic<bool>& playing, std::function<void()> before_restart = {});
  // Ends the task and waits for its thread: a wait ends at once, a request in progress is
  // abandoned within a second, an installation that has begun is finished first.
  ~UpdateTask();
  UpdateTask(const UpdateTask&) = delete;
  UpdateTask& operator=(const UpdateTask&) = delete;

 private:
  struct Stop;
  std::shared_ptr<Stop> stop_;
  std::thread thread_;
};

}  // namespace velmoran
