#pragma once
#include <atomic>
#include <functional>

namespace velmoran {

// Starts the self-update task on a detached background thread: a round at once, then every six
// hours; an installation waits while `playing` is true. `playing` must outlive the process's
// event loop (it is read until the process ends). Without a configured public key the task
// does nothing. `before_restart` runs on the task's thread just before the new executable replaces
// the process (the preferences still due are written then).
void start_update_task(std::atomic<bool>& playing, std::function<void()> before_restart = {});

}  // namespace velmoran
