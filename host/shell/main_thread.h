#pragma once
// The one way from another thread to the main thread, where GTK, WebKit and the pages are touched.
#include <functional>

namespace velmoran::shell {

// Runs `work` on the main thread: at once when called there, otherwise from the main loop as soon
// as it is free. Work still queued when the main loop has ended is dropped without running.
void on_main_thread(std::function<void()> work);

}  // namespace velmoran::shell
