#include "pixels/BlockDiffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pixels/Prefetch.h"
#include "pixels/RowCopy.h"
#include "pixels/Sse2.h"

#if ZT_SSE2
#include <immintrin.h>
#endif

namespace {

// Whether `bytes` (a multiple of 4) of `now` ORed with `alpha` per 4-byte
// word differ from `before`; the ORed words go to `into` when it is set.
// Each word is read before it is written, so `into` may alias either.
bool SpanDiffersScalar(const uint8_t* now, const uint8_t* before, uint8_t* into, uint32_t alpha,
                       size_t bytes) {
  uint32_t differ = 0;
  for (size_t i = 0; i < bytes; i += 4) {
    uint32_t a, b;
    std::memcpy(&a, now + i, 4);
    std::memcpy(&b, before + i, 4);
    a |= alpha;
    differ |= a ^ b;
    if (into) std::memcpy(into + i, &a, 4);
  }
  return differ != 0;
}

#if ZT_SSE2
ZT_TARGET_SSE2 inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
ZT_TARGET_SSE2 inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Four vectors a step, each with its own accumulator, and one test at the
// end: a row that did not change costs its loads and little else.
ZT_TARGET_SSE2 bool SpanDiffersSse2(const uint8_t* now, const uint8_t* before, uint8_t* into,
                                    uint32_t alpha, size_t bytes) {
  const __m128i mask = _mm_set1_epi32(static_cast<int>(alpha));
  __m128i d0 = _mm_setzero_si128(), d1 = d0, d2 = d0, d3 = d0;
  size_t i = 0;
  if (into) {
    for (; i + 64 <= bytes; i += 64) {
      const __m128i a0 = _mm_or_si128(Load(now + i), mask),
                    a1 = _mm_or_si128(Load(now + i + 16), mask),
                    a2 = _mm_or_si128(Load(now + i + 32), mask),
                    a3 = _mm_or_si128(Load(now + i + 48), mask);
      d0 = _mm_or_si128(d0, _mm_xor_si128(a0, Load(before + i)));
      d1 = _mm_or_si128(d1, _mm_xor_si128(a1, Load(before + i + 16)));
      d2 = _mm_or_si128(d2, _mm_xor_si128(a2, Load(before + i + 32)));
      d3 = _mm_or_si128(d3, _mm_xor_si128(a3, Load(before + i + 48)));
      Store(into + i, a0);
      Store(into + i + 16, a1);
      Store(into + i + 32, a2);
      Store(into + i + 48, a3);
    }
  } else {
    for (; i + 64 <= bytes; i += 64) {
      d0 = _mm_or_si128(d0, _mm_xor_si128(_mm_or_si128(Load(now + i), mask), Load(before + i)));
      d1 = _mm_or_si128(
          d1, _mm_xor_si128(_mm_or_si128(Load(now + i + 16), mask), Load(before + i + 16)));
      d2 = _mm_or_si128(
          d2, _mm_xor_si128(_mm_or_si128(Load(now + i + 32), mask), Load(before + i + 32)));
      d3 = _mm_or_si128(
          d3, _mm_xor_si128(_mm_or_si128(Load(now + i + 48), mask), Load(before + i + 48)));
    }
  }
  for (; i + 16 <= bytes; i += 16) {
    const __m128i a = _mm_or_si128(Load(now + i), mask);
    d0 = _mm_or_si128(d0, _mm_xor_si128(a, Load(before + i)));
    if (into) Store(into + i, a);
  }
  const __m128i differ = _mm_or_si128(_mm_or_si128(d0, d1), _mm_or_si128(d2, d3));
  const bool vectorDiffers =
      _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF;
  const bool tailDiffers =
      i < bytes &&
      SpanDiffersScalar(now + i, before + i, into ? into + i : nullptr, alpha, bytes - i);
  return vectorDiffers || tailDiffers;
}

// Half the loads of the SSE2 path for the same bytes: from memory both wait
// on the same lines, but a frame still in the cache goes at the rate of its
// loads. Only where the compiler can target it by function.
#if defined(__GNUC__)
bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

#if defined(__i386__)
#define ZT_TARGET_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define ZT_TARGET_AVX2 __attribute__((target("avx2")))
#endif
ZT_TARGET_AVX2 bool SpanDiffersAvx2(const uint8_t* now, const uint8_t* before,
                                                     uint8_t* into, uint32_t alpha, size_t bytes) {
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(alpha));
  __m256i d0 = _mm256_setzero_si256(), d1 = d0;
  auto* src = reinterpret_cast<const __m256i*>(now);
  auto* old = reinterpret_cast<const __m256i*>(before);
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    const __m256i a0 = _mm256_or_si256(_mm256_loadu_si256(src + i / 32), mask);
    const __m256i a1 = _mm256_or_si256(_mm256_loadu_si256(src + i / 32 + 1), mask);
    d0 = _mm256_or_si256(d0, _mm256_xor_si256(a0, _mm256_loadu_si256(old + i / 32)));
    d1 = _mm256_or_si256(d1, _mm256_xor_si256(a1, _mm256_loadu_si256(old + i / 32 + 1)));
    if (into) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(into + i), a0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(into + i + 32), a1);
    }
  }
  const __m256i differ = _mm256_or_si256(d0, d1);
  const bool vectorDiffers = !_mm256_testz_si256(differ, differ);
  const bool tailDiffers =
      i < bytes && SpanDiffersSse2(now + i, before + i, into ? into + i : nullptr, alpha, bytes - i);
  return vectorDiffers || tailDiffers;
}
#else
bool HaveAvx2() { return false; }
bool SpanDiffersAvx2(const uint8_t* now, const uint8_t* before, uint8_t* into, uint32_t alpha,
                     size_t bytes) {
  return SpanDiffersSse2(now, before, into, alpha, bytes);
}
#endif
#endif

}  // namespace

BlockDiffer::BlockDiffer()
    : m_width(0),
      m_height(0),
      m_bytesPerPixel(4),
      m_columns(0),
      m_rows(0),
      m_path(Path::Scalar),
      m_changed(nullptr),
      m_cells(0),
      m_rects(nullptr),
      m_capacity(0),
      m_count(0),
      m_open(nullptr),
      m_next(nullptr) {
  UsePath(Path::Avx2);
}

BlockDiffer::~BlockDiffer() {
  delete[] m_changed;
  delete[] m_rects;
  delete[] m_open;
  delete[] m_next;
}

void BlockDiffer::UsePath(Path path) {
  m_path = Path::Scalar;
#if ZT_SSE2
  if (path == Path::Avx2 && HaveAvx2())
    m_path = Path::Avx2;
  else if (path != Path::Scalar && HaveSse2())
    m_path = Path::Sse2;
#else
  (void)path;
#endif
}

bool BlockDiffer::Resize(int width, int height, int bytesPerPixel) {
  if (width < 0 || height < 0 || (bytesPerPixel != 4 && bytesPerPixel != 8)) return false;
  const int columns = (width + kBlock - 1) / kBlock, rows = (height + kBlock - 1) / kBlock;
  const size_t cells = static_cast<size_t>(columns) * static_cast<size_t>(rows);
  // Each block row holds at most every other block as a span of its own.
  const int64_t most = static_cast<int64_t>(rows) * ((columns + 1) / 2);
  if (cells > m_cells || columns > m_columns || most > m_capacity) {
    uint8_t* changed = new (std::nothrow) uint8_t[cells ? cells : 1];
    RECT* rects = new (std::nothrow) RECT[most ? static_cast<size_t>(most) : 1];
    int* open = new (std::nothrow) int[columns ? static_cast<size_t>(columns) : 1];
    int* next = new (std::nothrow) int[columns ? static_cast<size_t>(columns) : 1];
    delete[] m_changed;
    delete[] m_rects;
    delete[] m_open;
    delete[] m_next;
    m_changed = changed;
    m_rects = rects;
    m_open = open;
    m_next = next;
    if (!changed || !rects || !open || !next) {
      delete[] m_changed;
      delete[] m_rects;
      delete[] m_open;
      delete[] m_next;
      m_changed = nullptr;
      m_rects = nullptr;
      m_open = m_next = nullptr;
      m_cells = 0;
      m_capacity = 0;
      m_width = m_height = m_columns = m_rows = m_count = 0;
      return false;
    }
    m_cells = cells;
    m_capacity = static_cast<int>(most);
  }
  m_width = width;
  m_height = height;
  m_bytesPerPixel = bytesPerPixel;
  m_columns = columns;
  m_rows = rows;
  m_count = 0;
  BeginFrame();
  return true;
}

void BlockDiffer::BeginFrame() {
  if (m_changed) std::memset(m_changed, 0, static_cast<size_t>(m_columns) * m_rows);
  m_count = 0;
}

bool BlockDiffer::SpanDiffers(const uint8_t* now, const uint8_t* before, uint8_t* into,
                              uint32_t alpha, size_t bytes) const {
#if ZT_SSE2
  if (m_path == Path::Avx2) return SpanDiffersAvx2(now, before, into, alpha, bytes);
  if (m_path == Path::Sse2) return SpanDiffersSse2(now, before, into, alpha, bytes);
#endif
  return SpanDiffersScalar(now, before, into, alpha, bytes);
}

void BlockDiffer::CopySpan(uint8_t* dst, const uint8_t* src, uint32_t alpha, size_t bytes) const {
  if (alpha == 0xFF000000u)
    CopyRowOpaque(dst, src, bytes);
  else
    SpanDiffersScalar(src, src, dst, alpha, bytes);
}

// Most rows of most frames are unchanged, so each run of blocks not yet
// known to have changed is compared whole first (written into `into` on
// the way), and only a run that differs is gone through block by block.
void BlockDiffer::Row(int y, const uint8_t* now, uint8_t* before, uint8_t* into, uint32_t alpha,
                      bool keep) {
  if (y < 0 || y >= m_height || !m_changed) return;
  if (m_bytesPerPixel != 4) alpha = 0;
  uint8_t* cells = m_changed + static_cast<size_t>(y / kBlock) * m_columns;
  const size_t blockBytes = static_cast<size_t>(kBlock) * m_bytesPerPixel;
  const size_t rowBytes = static_cast<size_t>(m_width) * m_bytesPerPixel;
  auto keepBlock = [&](size_t from, size_t bytes) {
    if (!keep) return;
    if (into)
      std::memcpy(before + from, into + from, bytes);
    else
      CopySpan(before + from, now + from, alpha, bytes);
  };
  for (int column = 0; column < m_columns;) {
    const size_t from = static_cast<size_t>(column) * blockBytes;
    if (cells[column]) {
      // Known to have changed: only its copies.
      const size_t bytes = std::min(blockBytes, rowBytes - from);
      if (into) CopySpan(into + from, now + from, alpha, bytes);
      keepBlock(from, bytes);
      // Skipped rows of blocks would break the processor's stream of
      // reads, which then stalls on the next run; asked for, they do not.
      if (!into && !keep)
        for (size_t line = 0; line < bytes; line += 64) {
          PrefetchForRead(now + from + line);
          PrefetchForRead(before + from + line);
        }
      ++column;
      continue;
    }
    int end = column + 1;
    while (end < m_columns && !cells[end]) ++end;
    const size_t runBytes = std::min(static_cast<size_t>(end) * blockBytes, rowBytes) - from;
    if (SpanDiffers(now + from, before + from, into ? into + from : nullptr, alpha, runBytes)) {
      // `into` holds the run as compared; its blocks are told apart from it.
      const uint8_t* row = into ? into : now;
      const uint32_t rowAlpha = into ? 0 : alpha;
      for (int c = column; c < end; ++c) {
        const size_t at = static_cast<size_t>(c) * blockBytes;
        const size_t bytes = std::min(blockBytes, rowBytes - at);
        if (!SpanDiffers(row + at, before + at, nullptr, rowAlpha, bytes)) continue;
        cells[c] = 1;
        keepBlock(at, bytes);
      }
    }
    column = end;
  }
}

bool BlockDiffer::RowDiffers(int y, int x0, int x1, const uint8_t* now, const uint8_t* before,
                             size_t stride, const RECT& patchRect, const uint8_t* patch) const {
  const size_t bpp = static_cast<size_t>(m_bytesPerPixel);
  const uint8_t* nowRow = now + static_cast<size_t>(y) * stride;
  const uint8_t* beforeRow = before + static_cast<size_t>(y) * stride;
  auto differs = [&](int from, int to, const uint8_t* a, const uint8_t* b) {
    return from < to && SpanDiffers(a + from * bpp, b + from * bpp, nullptr, 0,
                                    static_cast<size_t>(to - from) * bpp);
  };
  const bool patched = patch && y >= patchRect.top && y < patchRect.bottom && patchRect.left < x1 &&
                       patchRect.right > x0;
  if (!patched) return differs(x0, x1, nowRow, beforeRow);
  const int pl = std::max<int>(x0, patchRect.left), pr = std::min<int>(x1, patchRect.right);
  const uint8_t* patchRow = patch +
                            static_cast<size_t>(y - patchRect.top) *
                                static_cast<size_t>(patchRect.right - patchRect.left) * bpp -
                            static_cast<size_t>(patchRect.left) * bpp;
  return differs(x0, pl, nowRow, beforeRow) || differs(pl, pr, nowRow, patchRow) ||
         differs(pr, x1, nowRow, beforeRow);
}

void BlockDiffer::Recheck(const RECT& rect, const uint8_t* now, const uint8_t* before,
                          size_t stride, const RECT& patchRect, const uint8_t* patch) {
  if (!m_changed) return;
  const int left = std::max<LONG>(rect.left, 0), top = std::max<LONG>(rect.top, 0);
  const int right = std::min<LONG>(rect.right, m_width),
            bottom = std::min<LONG>(rect.bottom, m_height);
  if (left >= right || top >= bottom) return;
  for (int by = top / kBlock; by <= (bottom - 1) / kBlock; ++by) {
    const int y0 = by * kBlock, y1 = std::min(y0 + kBlock, m_height);
    for (int bx = left / kBlock; bx <= (right - 1) / kBlock; ++bx) {
      uint8_t& cell = m_changed[static_cast<size_t>(by) * m_columns + bx];
      if (cell) continue;
      const int x0 = bx * kBlock, x1 = std::min(x0 + kBlock, m_width);
      for (int y = y0; y < y1 && !cell; ++y)
        if (RowDiffers(y, x0, x1, now, before, stride, patchRect, patch)) cell = 1;
    }
  }
}

int BlockDiffer::Collect() {
  m_count = 0;
  if (!m_changed) return 0;
  // The rectangles that reach down to the block row before: candidates to
  // grow by an equal span of this one. Kept in order of their left edges.
  int open = 0;
  for (int by = 0; by < m_rows; ++by) {
    const uint8_t* cells = m_changed + static_cast<size_t>(by) * m_columns;
    const LONG top = by * kBlock, bottom = std::min<LONG>(top + kBlock, m_height);
    int next = 0, k = 0;
    for (int bx = 0; bx < m_columns;) {
      if (!cells[bx]) {
        ++bx;
        continue;
      }
      const int first = bx;
      while (bx < m_columns && cells[bx]) ++bx;
      const LONG left = first * kBlock, right = std::min<LONG>(bx * kBlock, m_width);
      while (k < open && m_rects[m_open[k]].left < left) ++k;
      if (k < open && m_rects[m_open[k]].left == left && m_rects[m_open[k]].right == right) {
        m_rects[m_open[k]].bottom = bottom;
        m_next[next++] = m_open[k++];
      } else {
        m_rects[m_count] = RECT{left, top, right, bottom};
        m_next[next++] = m_count++;
      }
    }
    std::swap(m_open, m_next);
    open = next;
  }
  return m_count;
}
