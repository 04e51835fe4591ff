#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "pixels/ToneMap.h"

namespace {

// The half a composed desktop holds for 8-bit level `level` at SDR white
// `white`: the level decoded, scaled to white, rounded to half precision.
uint16_t DesktopHalf(int level, uint32_t white) {
  return FloatToHalf(static_cast<float>(SrgbDecode(level / 255.0) * white / 1000.0));
}

// One map for every white level in turn: a table that was not rebuilt for
// the new white shows as levels off by many steps.
TEST(ToneMapTest, EveryLevelOfAnSdrDesktopComesBackAtEveryWhiteLevel) {
  ToneMap map;
  for (uint32_t white : {1000u, 2500u, 4800u, 1000u}) {
    map.SetWhiteLevel(white);
    std::vector<uint16_t> row;
    for (int level = 0; level < 256; ++level) {
      const uint16_t h = DesktopHalf(level, white);
      // Each level in a channel of its own, alpha a half the desktop never
      // shows as opaque.
      row.insert(row.end(), {h, DesktopHalf(255 - level, white), DesktopHalf(level / 2, white),
                             0x3800});
    }
    std::vector<uint32_t> out(256, 0);
    map.ToBgra8(out.data(), row.data(), out.size());
    for (int level = 0; level < 256; ++level) {
      SCOPED_TRACE(testing::Message() << "white " << white << ", level " << level);
      const uint32_t want = 0xFF000000u | static_cast<uint32_t>(level) << 16 |
                            static_cast<uint32_t>(255 - level) << 8 |
                            static_cast<uint32_t>(level / 2);
      ASSERT_EQ(out[level], want);
      // The pointer's colours go into 16-bit frames by the reverse table.
      ASSERT_EQ(map.Level(map.Half(static_cast<uint8_t>(level))), level);
    }
  }
}

TEST(ToneMapTest, HalvesOutsideSdrClampAndNanIsBlack) {
  struct Case {
    const char* what;
    uint16_t half;
    uint32_t white;
    uint8_t level;
  } cases[] = {
      {"white itself", 0x3C00, 1000, 255},                   // 1.0
      {"twice white", 0x4000, 1000, 255},                    // 2.0
      {"above a raised white", 0x44D0, 4800, 255},           // 4.8125
      {"just below a raised white", 0x44C0, 4800, 254},      // 4.75
      {"SDR white under a raised white", 0x3C00, 2500, 170}, // 1.0 / 2.5 encoded
      {"largest half", 0x7BFF, 4800, 255},
      {"infinity", 0x7C00, 1000, 255},
      {"minus infinity", 0xFC00, 1000, 0},
      {"minus one", 0xBC00, 1000, 0},
      {"minus zero", 0x8000, 1000, 0},
      {"smallest negative", 0x8001, 1000, 0},
      {"smallest subnormal", 0x0001, 1000, 0},
      {"quiet NaN", 0x7E00, 1000, 0},
      {"signalling NaN", 0x7C01, 1000, 0},
      {"negative NaN", 0xFE00, 2500, 0},
  };
  ToneMap map;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    map.SetWhiteLevel(c.white);
    EXPECT_EQ(map.Level(c.half), c.level);
    const uint16_t pixel[4] = {c.half, c.half, c.half, c.half};
    uint32_t out = 0;
    map.ToBgra8(&out, pixel, 1);
    EXPECT_EQ(out, 0xFF000000u | 0x010101u * c.level);
  }
}

TEST(ToneMapTest, UnknownWhiteIsEightyNits) {
  ToneMap map;
  map.SetWhiteLevel(2500);
  map.SetWhiteLevel(0);
  EXPECT_EQ(map.WhiteLevel(), 1000u);
  EXPECT_EQ(map.Level(0x3C00), 255);
  EXPECT_EQ(map.Half(255), 0x3C00);
}

TEST(ToneMapTest, SdrPixelsBecomeTheDesktopsHalvesWithOpaqueAlpha) {
  ToneMap map;
  map.SetWhiteLevel(2500);
  const uint32_t src[2] = {0x00FF8000u, 0x12000000u};
  uint16_t out[8] = {};
  map.ToRgba16f(out, src, 2);
  const uint16_t want[8] = {DesktopHalf(255, 2500), DesktopHalf(128, 2500), 0, 0x3C00,
                            0, 0, 0, 0x3C00};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << "half " << i;
}

// Every half survives the trip through single precision; rounding to half
// is to nearest, ties to even, at the edges of the subnormals and of the
// largest finite half.
TEST(ToneMapTest, HalfConversionsRoundTripAndRoundToNearestEven) {
  for (uint32_t h = 0; h < 65536; ++h) {
    const float f = HalfToFloat(static_cast<uint16_t>(h));
    const uint16_t back = FloatToHalf(f);
    if (std::isnan(f))
      ASSERT_TRUE((back & 0x7C00) == 0x7C00 && (back & 0x3FF) != 0) << std::hex << h;
    else
      ASSERT_EQ(back, h) << std::hex << h;
  }
  struct Case {
    float value;
    uint16_t half;
  } cases[] = {
      {65504.0f, 0x7BFF},  {65519.0f, 0x7BFF},          {65520.0f, 0x7C00},
      {1e10f, 0x7C00},     {-1e10f, 0xFC00},            {std::ldexp(1.0f, -25), 0x0000},
      {std::ldexp(1.5f, -25), 0x0001},                  {std::ldexp(3.0f, -25), 0x0002},
      {std::ldexp(1.0f, -14), 0x0400},                  {std::ldexp(2047.0f, -25), 0x0400},
      {1.0f + std::ldexp(1.0f, -11), 0x3C00},           {1.0f + std::ldexp(3.0f, -11), 0x3C02},
      {std::numeric_limits<float>::infinity(), 0x7C00}, {-0.0f, 0x8000},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
}

}  // namespace
