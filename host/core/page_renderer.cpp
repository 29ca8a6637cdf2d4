/*
 * Decides whether WebKit's DMA-BUF renderer is turned off for this process and remembers having
 * done so. choose_for_this_machine() feeds the real environment and the render node search into
 * paint_without_gpu_path(), whose lookup parameter lets the decision run on other values.
 */
#include "page_renderer.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velmoran::page_renderer {
namespace {

bool g_chosen = false;

bool set_and_not_off(const char* value) {
  return value && *value && std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0;
}

}  // namespace

bool has_render_node(const std::string& dri_dir) {
  std::error_code error;
  // A directory that is absent or unreadable sets `error` and ends the loop, which counts as no
  // render node.
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

bool renders_in_software(const Lookup& env, bool render_node) {
  if (!render_node) return true;
  if (set_and_not_off(env("LIBGL_ALWAYS_SOFTWARE"))) return true;
  const char* gallium = env("GALLIUM_DRIVER");
  return gallium && (std::strcmp(gallium, "llvmpipe") == 0 || std::strcmp(gallium, "softpipe") == 0);
}

bool paint_without_gpu_path(const Lookup& env, bool render_node) {
  // A setting the listener made stands, whatever it says.
  for (const char* own : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE",
                          "WEBKIT_FORCE_COMPOSITING_MODE", "WEBKIT_DMABUF_RENDERER_FORCE_SHM"}) {
    // Being set is enough: even an empty value or "0" stops the automatic choice.
    if (env(own)) return false;
  }
  return renders_in_software(env, render_node);
}

void choose_for_this_machine() {
  const Lookup env = [](const char* name) -> const char* { return std::getenv(name); };
  // With overwrite 0 an existing value would be kept; g_chosen becomes true only when setenv()
  // succeeds.
  if (paint_without_gpu_path(env, has_render_node())) g_chosen = setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0) == 0;
}

bool chosen_by_this_program() { return g_chosen; }

}  // namespace velmoran::page_renderer
