/*
 * Recolours an RGBA picture in place and repacks it as ARGB bytes in a new buffer. Both functions
 * step through the source by `stride`, so padding at the row ends is neither changed nor copied,
 * and the span must cover the rows given.
 */
#include "tray_pixels.h"

#include <algorithm>
#include <cmath>

namespace velmoran {

namespace {

// Rounds to the nearest step instead of cutting off: 0.5 gives 127.5, which becomes 128.
std::uint8_t byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

}  // namespace

void tint_rgba(std::span<std::uint8_t> pixels, int width, int height, int stride, const Rgba& colour) {
  const std::uint8_t r = byte(colour.red), g = byte(colour.green), b = byte(colour.blue);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = pixels.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
      p[0] = r;
      p[1] = g;
      p[2] = b;
      // Alpha 128 under a colour alpha of 0.5 becomes 64.
      p[3] = byte(p[3] / 255.0 * colour.alpha);
    }
  }
}

std::vector<std::uint8_t> rgba_to_argb(std::span<const std::uint8_t> pixels, int width, int height, int stride) {
  std::vector<std::uint8_t> argb(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = pixels.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
      std::uint8_t* q = argb.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      q[0] = p[3];
      q[1] = p[0];
      q[2] = p[1];
      q[3] = p[2];
    }
  }
  return argb;
}

}  // namespace velmoran
