#pragma once
// How WebKit paints the pages on this machine.

#include <functional>
#include <string>

namespace velmoran::page_renderer {

// Reads one environment variable: null when it is not set.
using Lookup = std::function<const char*(const char*)>;

// Whether a DRM render node (renderD*) exists in `dri_dir`: without one WebKit's GPU path has no
// device and composites every frame through Mesa's software rasteriser.
bool has_render_node(const std::string& dri_dir = "/dev/dri");

// Whether WebKit would composite the pages in software: no render node, or Mesa told to render in
// software (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER llvmpipe or softpipe).
bool renders_in_software(const Lookup& env, bool render_node);

// Whether this program should turn WebKit's GPU path (its DMA-BUF renderer) off for its pages: only
// where that path would run in software anyway, and never when the listener chose a rendering
// setting of WebKit's themselves.
bool paint_without_gpu_path(const Lookup& env, bool render_node);

// Sets WEBKIT_DISABLE_DMABUF_RENDERER=1 in this process's environment when paint_without_gpu_path
// says so. WebKit reads it once, before the first web view is shown; call it before any thread.
void choose_for_this_machine();

// Whether choose_for_this_machine() set it: programs that this one starts (a browser) should not
// inherit this program's choice.
bool chosen_by_this_program();

}  // namespace velmoran::page_renderer
