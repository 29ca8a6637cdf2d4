/*
 * Checks two decisions: whether painting should avoid the GPU path, and whether a device folder
 * holds a render node. The first takes its environment as a lookup function and the second its
 * folder as a path, so the tests need neither the real environment nor real devices.
 */
#include "page_renderer.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace velmoran::page_renderer;

namespace {

// Answers like getenv: nullptr for an unset name, so unset and empty stay distinct. The map is
// captured by copy, which keeps the returned pointers valid while this lookup lives.
Lookup from(const std::map<std::string, std::string>& vars) {
  return [vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// A WEBKIT_ setting from the table gives false whatever its value, even with no render node.
// Otherwise a software driver or a missing node gives true. For LIBGL_ALWAYS_SOFTWARE, "0",
// "false" and empty count as off.
TEST(PageRenderer, GpuPathOffOnlyWhereItWouldRunInSoftwareAndTheListenerChoseNothing) {
  struct Case {
    std::map<std::string, std::string> env;
    bool render_node;
    bool off;
  };
  const Case cases[] = {
      {{}, false, true},  // no GPU device: software GL compositing
      {{}, true, false},  // a GPU: WebKit's GPU path stays
      {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, true},
      {{{"LIBGL_ALWAYS_SOFTWARE", "true"}}, true, true},
      {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, false},
      {{{"LIBGL_ALWAYS_SOFTWARE", "false"}}, true, false},
      {{{"LIBGL_ALWAYS_SOFTWARE", ""}}, true, false},
      {{{"GALLIUM_DRIVER", "llvmpipe"}}, true, true},
      {{{"GALLIUM_DRIVER", "softpipe"}}, true, true},
      {{{"GALLIUM_DRIVER", "radeonsi"}}, true, false},
      // The listener's own settings win, in both directions.
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, false, false},
      {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}, false, false},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, false, false},
      {{{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, false, false},
      {{{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, false},
  };
  for (const auto& c : cases) {
    std::string what = c.render_node ? "render node" : "no render node";
    for (const auto& [k, v] : c.env) what.append(", ").append(k).append("=").append(v);
    EXPECT_EQ(paint_without_gpu_path(from(c.env), c.render_node), c.off) << what;
  }
}

TEST(PageRenderer, RenderNodeIsFoundByName) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("page-renderer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(has_render_node(dir.string()));
  std::ofstream(dir / "card0").put('x');
  EXPECT_FALSE(has_render_node(dir.string()));  // a display device alone renders nothing
  // Ordinary one-byte files are enough, since the name alone decides.
  std::ofstream(dir / "renderD128").put('x');
  EXPECT_TRUE(has_render_node(dir.string()));
  // A missing folder means no render node, not an exception.
  EXPECT_FALSE(has_render_node((dir / "missing").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
