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
