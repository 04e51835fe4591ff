// Colour cursor pixels blended over a frame made opaque.
#pragma once

#include <cstdint>
#include <cstring>

#include "pixels/Sse2.h"

// MixARGBColor(src, dst) for an opaque dst: the blended alpha is then 255,
// so each channel is (s * a + d * (255 - a)) / 255, a constant divisor.
// Red and blue go together in 16-bit lanes (a lane holds at most 255 * 255,
// and x / 255 == (x + 1 + x / 256) / 256 for every such x).
inline uint32_t BlendOverOpaque(uint32_t src, uint32_t dst) {
  const uint32_t a = src >> 24;
  if (a == 255) return src;
  if (a == 0) return dst | 0xFF000000u;
  const uint32_t keep = 255 - a;
  auto div255 = [](uint32_t x) {
    return (x + 0x00010001u + (x >> 8 & 0x00FF00FFu)) >> 8 & 0x00FF00FFu;
  };
  const uint32_t rb = div255((src & 0x00FF00FFu) * a + (dst & 0x00FF00FFu) * keep);
  const uint32_t g = ((src >> 8 & 0xFF) * a + (dst >> 8 & 0xFF) * keep) / 255;
  return 0xFF000000u | rb | g << 8;
}

// Column c of a cursor row onto frame pixel p.
inline void BlendColumn(uint32_t& p, const uint8_t* andBits, const uint8_t* colors, int64_t c) {
  if (andBits[c >> 3] >> (7 - (c & 7)) & 1) return;
  uint32_t src;
  std::memcpy(&src, colors + c * 4, 4);
  p = BlendOverOpaque(src, p);
}

#if ZT_SSE2
// Two pixels' channels in 16-bit lanes, blended as BlendOverOpaque does;
// for alpha 0 and 255 the same formula gives the destination and the source.
ZT_TARGET_SSE2 inline __m128i BlendLanes(__m128i s, __m128i d) {
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
  const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(255), a);
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, keep));
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)),
                        8);
}

// Four pixels; a lane of `keep` that is all ones leaves its frame pixel.
ZT_TARGET_SSE2 inline void BlendFour(uint32_t* out, const uint8_t* colors, __m128i keep) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colors));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
  const __m128i low = BlendLanes(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
  const __m128i high = BlendLanes(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
  const __m128i blended =
      _mm_or_si128(_mm_packus_epi16(low, high), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
  const __m128i result = _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, blended));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
}

// Columns [first, end) of a row that lies left to right in the frame, the
// first at out[0], eight at a time, one mask byte for each eight.
ZT_TARGET_SSE2 inline void BlendRowSse2(uint32_t* out, const uint8_t* andBits,
                                        const uint8_t* colors, int64_t first, int64_t end) {
  int64_t c = first;
  for (; c < end && (c & 7) != 0; ++c) BlendColumn(out[c - first], andBits, colors, c);
  // The bit of each lane's column within a nibble of the mask byte.
  const __m128i bits = _mm_set_epi32(1, 2, 4, 8);
  for (; c + 8 <= end; c += 8) {
    const int mask = andBits[c >> 3];
    if (mask == 0xFF) continue;
    const __m128i high = _mm_and_si128(_mm_set1_epi32(mask >> 4), bits);
    const __m128i low = _mm_and_si128(_mm_set1_epi32(mask & 15), bits);
    BlendFour(out + (c - first), colors + c * 4, _mm_cmpeq_epi32(high, bits));
    BlendFour(out + (c - first) + 4, colors + c * 4 + 16, _mm_cmpeq_epi32(low, bits));
  }
  for (; c < end; ++c) BlendColumn(out[c - first], andBits, colors, c);
}
#endif

// Columns [first, end) of one cursor row whose mask and colour bytes all lie
// inside their copies; column c goes to out[(c - first) * step]. A set AND
// bit leaves the frame pixel.
inline void BlendColorRow(uint32_t* out, int64_t step, const uint8_t* andBits,
                          const uint8_t* colors, int64_t first, int64_t end) {
#if ZT_SSE2
  if (step == 1 && HaveSse2()) {
    BlendRowSse2(out, andBits, colors, first, end);
    return;
  }
#endif
  for (int64_t c = first; c < end; ++c) BlendColumn(out[(c - first) * step], andBits, colors, c);
}
