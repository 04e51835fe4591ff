// The row copy of the capturers that read a locked or mapped surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pixels/Sse2.h"

#if ZT_SSE2
// 16-byte loads and stores, four at a time.
ZT_TARGET_SSE2 inline void CopyBlocks(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
  }
  if (i < bytes) std::memcpy(dst + i, src + i, bytes - i);
}

// The bytes it made opaque, a multiple of 64; the rest is the caller's.
ZT_TARGET_SSE2 inline size_t CopyBlocksOpaque(uint8_t* dst, const uint8_t* src, size_t bytes) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(a, alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), _mm_or_si128(b, alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 32), _mm_or_si128(c, alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 48), _mm_or_si128(d, alpha));
  }
  return i;
}
#endif

// One row. With the destination 1 to 63 bytes past the source modulo
// 4 KiB, a row-sized memcpy (rep movsb on many processors) runs several
// times slower, each store seeming to alias the load that follows; plain
// vector moves do not.
inline void CopyRow(uint8_t* dst, const uint8_t* src, size_t bytes) {
#if ZT_SSE2
  const uintptr_t ahead =
      (reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src)) & 4095;
  if (ahead != 0 && ahead < 64 && HaveSse2()) {
    CopyBlocks(dst, src, bytes);
    return;
  }
#endif
  std::memcpy(dst, src, bytes);
}

// Copies `rows` rows of `rowBytes` bytes, `pitch` bytes apart in the
// source, into rows without gaps. Rows that lie back to back go as one
// memcpy: a frame-sized memcpy is not slowed by the distance between the
// buffers, and is as fast as any copy.
inline void CopyRows(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, size_t rowBytes,
                     int32_t rows) {
  if (rows <= 0) return;
  if (pitch == static_cast<ptrdiff_t>(rowBytes)) {
    std::memcpy(dst, src, rowBytes * static_cast<size_t>(rows));
    return;
  }
  for (int32_t row = 0; row < rows; ++row)
    CopyRow(dst + static_cast<size_t>(row) * rowBytes, src + row * pitch, rowBytes);
}

// As CopyRows, with every 4-byte pixel's alpha byte set to 255 on the way;
// dst may be src itself. The OR rides on the loads and stores of the copy.
inline void CopyRowOpaque(uint8_t* dst, const uint8_t* src, size_t bytes) {
  size_t i = 0;
#if ZT_SSE2
  if (HaveSse2()) i = CopyBlocksOpaque(dst, src, bytes);
#endif
  for (; i + 4 <= bytes; i += 4) {
    uint32_t v;
    std::memcpy(&v, src + i, 4);
    v |= 0xFF000000u;
    std::memcpy(dst + i, &v, 4);
  }
}

inline void CopyRowsOpaque(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, size_t rowBytes,
                           int32_t rows) {
  if (rows <= 0) return;
  if (pitch == static_cast<ptrdiff_t>(rowBytes)) {
    CopyRowOpaque(dst, src, rowBytes * static_cast<size_t>(rows));
    return;
  }
  for (int32_t row = 0; row < rows; ++row)
    CopyRowOpaque(dst + static_cast<size_t>(row) * rowBytes, src + row * pitch, rowBytes);
}
