// Asking for a frame's cache lines before the cursor is drawn into it.
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(_MSC_VER)
#include <xmmintrin.h>
#endif

inline void PrefetchForWrite(const void* p) {
#if defined(_MSC_VER)
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
  __builtin_prefetch(p, 1);
#endif
}

inline void PrefetchForRead(const void* p) {
#if defined(_MSC_VER)
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
  __builtin_prefetch(p, 0);
#endif
}

// A cursor drawn right after a frame copy finds its rows out of the cache
// (large copies bypass it), one row per frame line; asked for together,
// their misses overlap instead of following one another. The rectangle is
// given by the frame indices of two opposite corners, both inside the frame.
inline void PrefetchCorners(const uint32_t* frame, int64_t width, int64_t a, int64_t b) {
  const int64_t left = std::min(a % width, b % width), right = std::max(a % width, b % width);
  const int64_t top = std::min(a / width, b / width), bottom = std::max(a / width, b / width);
  const int64_t lineSpan = 16;  // pixels per 64-byte line
  for (int64_t y = top; y <= bottom; ++y) {
    const uint32_t* row = frame + y * width;
    for (int64_t x = left; x < right; x += lineSpan) PrefetchForWrite(row + x);
    PrefetchForWrite(row + right);
  }
}
