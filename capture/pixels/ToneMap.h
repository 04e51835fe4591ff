// An HDR desktop's pixels to 8 bits and back. Windows composes such a
// desktop as linear scRGB half floats (1.0 is 80 nits) with SDR white at
// white / 1000; its 8-bit image is that scaled to SDR white, clamped and
// sRGB encoded.
#pragma once

#include <cstddef>
#include <cstdint>

// IEEE half <-> single; NaN and infinities keep their kind, halves round
// to nearest even.
float HalfToFloat(uint16_t half);
uint16_t FloatToHalf(float value);
// The sRGB transfer function and its inverse, on [0, 1].
double SrgbEncode(double linear);
double SrgbDecode(double encoded);

class ToneMap {
 public:
  // SDR white of an SDR desktop: 1000 (80 nits).
  static constexpr uint32_t kDefaultWhite = 1000;
  static constexpr uint16_t kHalfOne = 0x3C00;

  ToneMap();
  // Rebuilds the tables when white (in thousandths of 80 nits; 0 counts as
  // the default) differs from theirs.
  void SetWhiteLevel(uint32_t white);
  uint32_t WhiteLevel() const { return m_white; }

  // The 8-bit level of one channel's half: scaled by 1000 / white, clamped
  // to [0, 1] (NaN to 0), sRGB encoded and rounded.
  uint8_t Level(uint16_t half) const { return m_levels[half]; }
  // An 8-bit level as the desktop holds it: decoded and scaled to white.
  uint16_t Half(uint8_t level) const { return m_halves[level]; }

  // RGBA half pixels to BGRA bytes, alpha 255.
  void ToBgra8(uint32_t* dst, const uint16_t* src, size_t pixels) const;
  // BGRA bytes (0xAARRGGBB) to RGBA halves, alpha 1.0.
  void ToRgba16f(uint16_t* dst, const uint32_t* src, size_t pixels) const;

 private:
  uint32_t m_white;
  uint8_t m_levels[65536];
  uint16_t m_halves[256];
};
