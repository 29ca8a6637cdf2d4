#include <gdk/gdk.h>

#include <cstdlib>
#include <cstring>
#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app.h"
#include "page_renderer.h"

namespace {

// Blocks of 128 KiB and more come straight from the system and go back to it when freed: in this
// process, and in the web and network processes that WebKit starts, which inherit the environment.
// Otherwise glibc raises that limit to the largest block freed so far, and the pictures, buffers
// and surfaces of the start stay in the heap for good (the hidden web process was 4-5 MiB larger,
// for the same CPU time). Runs before any thread exists; a limit the user set stands.
void keep_large_blocks_out_of_the_heap() {
#if defined(__GLIBC__)
  constexpr int kMmapThreshold = 128 * 1024;
  const char* given = std::getenv("GLIBC_TUNABLES");
  if (given && std::strstr(given, "glibc.malloc.mmap_threshold=")) return;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  const std::string tunable = "glibc.malloc.mmap_threshold=" + std::to_string(kMmapThreshold);
  setenv("GLIBC_TUNABLES", given && *given ? (std::string(given) + ":" + tunable).c_str() : tunable.c_str(), 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  keep_large_blocks_out_of_the_heap();
  // Where WebKit's GPU path would composite every frame through software GL (no GPU device, or Mesa
  // told to render in software), the pages are painted without it: a shown window then costs a
  // quarter of the CPU and its processes a third less memory. Before any thread and any web view.
  velmoran::page_renderer::choose_for_this_machine();
  // X11 first, XWayland under a Wayland session: only there can the mini window be placed under
  // the tray icon and kept above, and an XEmbed tray be found. Pure Wayland when there is no X.
  gdk_set_allowed_backends("x11,wayland");
  return velmoran::shell::run(argc, argv);
}
