#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pixels/CursorBlend.h"

namespace {

// The row blend, vector or not, against BlendOverOpaque pixel by pixel, for
// rows starting and ending at every column around the eight-column mask
// bytes, with every alpha and a mask of mixed bytes (0x00, 0xFF and others).
TEST(CursorBlendTest, RowsBlendAsEachPixelWouldAlone) {
  const int width = 48;
  std::vector<uint32_t> colors(width);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 16; ++round) {
    for (uint32_t& c : colors) c = next();
    for (int i = 0; i < width; i += 5) colors[i] |= 0xFF000000u;    // opaque
    for (int i = 1; i < width; i += 7) colors[i] &= 0x00FFFFFFu;    // transparent
    const uint8_t mask[width / 8] = {0x00, 0xFF, static_cast<uint8_t>(next()), 0x81,
                                     static_cast<uint8_t>(next()), 0x00};
    const auto* bytes = reinterpret_cast<const uint8_t*>(colors.data());
    for (int first = 0; first < 20; ++first)
      for (int end = first; end <= width; ++end) {
        std::vector<uint32_t> frame(width + 2), want;
        for (uint32_t& p : frame) p = next();
        want = frame;
        for (int c = first; c < end; ++c)
          if (!(mask[c / 8] >> (7 - c % 8) & 1))
            want[1 + c] = BlendOverOpaque(colors[c], want[1 + c]);
        BlendColorRow(&frame[1 + first], 1, mask, bytes, first, end);
        ASSERT_EQ(frame, want) << "columns " << first << " to " << end << ", round " << round;
      }
  }
}

// Right to left and down columns (the rotations) take the pixel-by-pixel path.
TEST(CursorBlendTest, StepsOtherThanOneReachTheirPixels) {
  const uint32_t colors[3] = {0xFF112233u, 0x80445566u, 0x00778899u};
  const uint8_t mask[1] = {0x00};
  std::vector<uint32_t> frame(9, 0xFF000000u), want = frame;
  for (int c = 0; c < 3; ++c) want[8 - 3 * c] = BlendOverOpaque(colors[c], want[8 - 3 * c]);
  BlendColorRow(&frame[8], -3, mask, reinterpret_cast<const uint8_t*>(colors), 0, 3);
  EXPECT_EQ(frame, want);
}

}  // namespace
