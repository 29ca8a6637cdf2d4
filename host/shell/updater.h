#pragma once
#include <atomic>

namespace velmoran {

// Starts the self-update task on a detached background thread: a round at once, then every six
// hours; an installation waits while `playing` is true. `playing` must outlive the process's
// event loop (it is read until the process ends). Without a configured public key the task
// does nothing.
void start_update_task(std::atomic<bool>& playing);

}  // namespace velmoran
