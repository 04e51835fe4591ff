#include "pixels/ToneMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = half >> 10 & 0x1Fu;
  const uint32_t mantissa = half & 0x3FFu;
  uint32_t bits;
  if (exponent == 0) {
    // Zero and the subnormals, m * 2^-24, are exact in single precision.
    float magnitude = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
    return sign ? -magnitude : magnitude;
  }
  if (exponent == 31)
    bits = sign | 0x7F800000u | mantissa << 13;
  else
    bits = sign | (exponent + 112) << 23 | mantissa << 13;
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

uint16_t FloatToHalf(float value) {
  uint32_t x;
  std::memcpy(&x, &value, 4);
  const uint32_t sign = x >> 16 & 0x8000u;
  x &= 0x7FFFFFFFu;
  if (x >= 0x7F800000u)  // infinity, or NaN kept quiet
    return static_cast<uint16_t>(sign | (x > 0x7F800000u ? 0x7E00u | (x >> 13 & 0x3FFu) : 0x7C00u));
  if (x >= 0x477FF000u) return static_cast<uint16_t>(sign | 0x7C00u);  // rounds past 65504
  auto rounded = [](uint32_t kept, uint32_t rest, uint32_t halfway) {
    return rest > halfway || (rest == halfway && (kept & 1u)) ? kept + 1 : kept;
  };
  if (x < 0x38800000u) {  // below the smallest normal half: a subnormal
    if (x < 0x33000000u) return static_cast<uint16_t>(sign);
    const uint32_t exponent = x >> 23;
    const uint32_t mantissa = (x & 0x7FFFFFu) | 0x800000u;
    const uint32_t shift = 126 - exponent;
    const uint32_t kept = rounded(mantissa >> shift, mantissa & ((1u << shift) - 1),
                                  1u << (shift - 1));
    return static_cast<uint16_t>(sign | kept);
  }
  // A carry out of the mantissa moves into the exponent, as it should.
  return static_cast<uint16_t>(sign | rounded((x >> 13) - (112u << 10), x & 0x1FFFu, 0x1000u));
}

double SrgbEncode(double linear) {
  return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

double SrgbDecode(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

ToneMap::ToneMap() : m_white(0) { SetWhiteLevel(kDefaultWhite); }

void ToneMap::SetWhiteLevel(uint32_t white) {
  if (white == 0) white = kDefaultWhite;
  if (white == m_white) return;
  m_white = white;
  const double toSdr = static_cast<double>(kDefaultWhite) / white;
  for (uint32_t h = 0; h < 65536; ++h) {
    const double v = HalfToFloat(static_cast<uint16_t>(h));
    // NaN fails both comparisons and so stays 0.
    double x = 0.0;
    if (v * toSdr > 0.0) x = std::min(v * toSdr, 1.0);
    m_levels[h] = static_cast<uint8_t>(std::floor(SrgbEncode(x) * 255.0 + 0.5));
  }
  for (uint32_t level = 0; level < 256; ++level)
    m_halves[level] = FloatToHalf(static_cast<float>(SrgbDecode(level / 255.0) / toSdr));
}

namespace {

inline uint32_t Bgra(const uint8_t* levels, const uint16_t* rgba) {
  return 0xFF000000u | static_cast<uint32_t>(levels[rgba[0]]) << 16 |
         static_cast<uint32_t>(levels[rgba[1]]) << 8 | levels[rgba[2]];
}

}  // namespace

// Four pixels a step, the frame known apart from the image and the table:
// the table's loads, which bound the loop, then overlap.
void ToneMap::ToBgra8(uint32_t* __restrict dst, const uint16_t* __restrict src,
                      size_t pixels) const {
  const uint8_t* levels = m_levels;
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4, src += 16) {
    const uint32_t a = Bgra(levels, src), b = Bgra(levels, src + 4), c = Bgra(levels, src + 8),
                   d = Bgra(levels, src + 12);
    dst[i] = a;
    dst[i + 1] = b;
    dst[i + 2] = c;
    dst[i + 3] = d;
  }
  for (; i < pixels; ++i, src += 4) dst[i] = Bgra(levels, src);
}

void ToneMap::ToRgba16f(uint16_t* dst, const uint32_t* src, size_t pixels) const {
  for (size_t i = 0; i < pixels; ++i, dst += 4) {
    const uint32_t p = src[i];
    dst[0] = m_halves[p >> 16 & 0xFF];
    dst[1] = m_halves[p >> 8 & 0xFF];
    dst[2] = m_halves[p & 0xFF];
    dst[3] = kHalfOne;
  }
}
