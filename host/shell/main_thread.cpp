#include "main_thread.h"

#include <glib.h>

#include <utility>

namespace velmoran::shell {

void on_main_thread(std::function<void()> work) {
  // The default main context is the main thread's: the main loop runs it there.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velmoran::shell
