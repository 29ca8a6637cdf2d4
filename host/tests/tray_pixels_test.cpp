/*
 * Checks the two pixel routines on small hand-made images: tint_rgba recolours in place, and
 * rgba_to_argb returns a new, tightly packed buffer.
 */
#include "tray_pixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velmoran {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TrayPixels, TintKeepsTheShapeAndPaintsTheColour) {
  struct Case {
    const char* name;
    Rgba colour;
    Bytes in, want;  // one pixel, RGBA
  };
  // Alpha is multiplied and colour replaced: 200 * 0.5 gives 100, and 0.5 * 255 = 127.5 rounds to
  // 128. In the last case the product is clamped, not the factor: 128 * 2.0 = 256 becomes 255.
  const Case cases[] = {
      {"opaque black keeps the alpha", {0, 0, 0, 1}, {200, 10, 30, 255}, {0, 0, 0, 255}},
      {"transparent stays transparent", {1, 1, 1, 1}, {9, 9, 9, 0}, {255, 255, 255, 0}},
      {"half alpha of the colour halves the shape's", {1, 0.5, 0, 0.5}, {0, 0, 0, 200}, {255, 128, 0, 100}},
      {"channels out of range are clamped", {1.7, -0.2, 0.2, 2.0}, {0, 0, 0, 128}, {255, 0, 51, 255}},
  };
  for (const auto& c : cases) {
    Bytes pixel = c.in;
    tint_rgba(pixel, 1, 1, 4, c.colour);
    EXPECT_EQ(pixel, c.want) << c.name;
  }
}

TEST(TrayPixels, TintAndArgbWalkRowsByTheirStrideAndLeaveThePaddingAlone) {
  // 2 x 2 pixels, rows 12 bytes apart: 4 bytes of padding (0xEE) after each row.
  Bytes pixels = {1, 2,  3,  4,  5,  6,  7,  8,  0xEE, 0xEE, 0xEE, 0xEE,
                  9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE};
  // Converted before the tint below overwrites the pixels. The result has 16 bytes, without the
  // padding.
  EXPECT_EQ(rgba_to_argb(pixels, 2, 2, 12), (Bytes{4, 1, 2, 3, 8, 5, 6, 7, 12, 9, 10, 11, 16, 13, 14, 15}));
  tint_rgba(pixels, 2, 2, 12, {1, 1, 1, 1});
  EXPECT_EQ(pixels, (Bytes{255, 255, 255, 4,  255, 255, 255, 8,  0xEE, 0xEE, 0xEE, 0xEE,
                           255, 255, 255, 12, 255, 255, 255, 16, 0xEE, 0xEE, 0xEE, 0xEE}));
  // An image without pixels gives an empty result.
  EXPECT_TRUE(rgba_to_argb({}, 0, 0, 0).empty());
}

}  // namespace
}  // namespace velmoran
