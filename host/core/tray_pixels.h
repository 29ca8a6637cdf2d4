#pragma once
// The tray icon's pixels: the template picture painted in one colour, and the byte order that
// StatusNotifierItem pixmaps travel in. Pictures are 8-bit RGBA rows, `stride` bytes apart.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmoran {

// A colour with channels from 0 to 1 (values outside are clamped).
struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

// Paints every pixel in `colour`, keeping only the picture's alpha channel (scaled by the
// colour's alpha): the picture is a template whose shape alone counts.
void tint_rgba(std::span<std::uint8_t> pixels, int width, int height, int stride, const Rgba& colour);

// The picture as ARGB32 in network byte order (A, R, G, B per pixel), rows packed.
std::vector<std::uint8_t> rgba_to_argb(std::span<const std::uint8_t> pixels, int width, int height, int stride);

}  // namespace velmoran
