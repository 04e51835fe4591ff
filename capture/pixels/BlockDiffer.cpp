#include "pixels/BlockDiffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pixels/Sse2.h"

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
ZT_TARGET_SSE2 bool SpanDiffersSse2(const uint8_t* now, const uint8_t* before, uint8_t* into,
                                    uint32_t alpha, size_t bytes) {
  const __m128i mask = _mm_set1_epi32(static_cast<int>(alpha));
  __m128i differ = _mm_setzero_si128();
  size_t i = 0;
  if (into) {
    for (; i + 16 <= bytes; i += 16) {
      const __m128i a =
          _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(now + i)), mask);
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + i));
      differ = _mm_or_si128(differ, _mm_xor_si128(a, b));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(into + i), a);
    }
  } else {
    for (; i + 16 <= bytes; i += 16) {
      const __m128i a =
          _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(now + i)), mask);
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + i));
      differ = _mm_or_si128(differ, _mm_xor_si128(a, b));
    }
  }
  const bool vectorDiffers =
      _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF;
  const bool tailDiffers =
      i < bytes && SpanDiffersScalar(now + i, before + i, into ? into + i : nullptr, alpha,
                                     bytes - i);
  return vectorDiffers || tailDiffers;
}
#endif

}  // namespace

BlockDiffer::BlockDiffer()
    : m_width(0),
      m_height(0),
      m_bytesPerPixel(4),
      m_columns(0),
      m_rows(0),
      m_vector(false),
      m_changed(nullptr),
      m_cells(0),
      m_rects(nullptr),
      m_capacity(0),
      m_count(0),
      m_open(nullptr),
      m_next(nullptr) {
#if ZT_SSE2
  m_vector = HaveSse2();
#endif
}

BlockDiffer::~BlockDiffer() {
  delete[] m_changed;
  delete[] m_rects;
  delete[] m_open;
  delete[] m_next;
}

void BlockDiffer::UseVector(bool on) {
#if ZT_SSE2
  m_vector = on && HaveSse2();
#else
  (void)on;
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
  if (m_vector) return SpanDiffersSse2(now, before, into, alpha, bytes);
#endif
  return SpanDiffersScalar(now, before, into, alpha, bytes);
}

void BlockDiffer::Row(int y, const uint8_t* now, const uint8_t* before, uint8_t* into,
                      uint32_t alpha) {
  if (y < 0 || y >= m_height || !m_changed) return;
  if (m_bytesPerPixel != 4) alpha = 0;
  uint8_t* cells = m_changed + static_cast<size_t>(y / kBlock) * m_columns;
  const size_t blockBytes = static_cast<size_t>(kBlock) * m_bytesPerPixel;
  const size_t rowBytes = static_cast<size_t>(m_width) * m_bytesPerPixel;
  for (int column = 0; column < m_columns; ++column) {
    const size_t from = static_cast<size_t>(column) * blockBytes;
    const size_t bytes = std::min(blockBytes, rowBytes - from);
    // A block known to have changed needs only its copy.
    if (cells[column]) {
      if (into) SpanDiffers(now + from, now + from, into + from, alpha, bytes);
      continue;
    }
    if (SpanDiffers(now + from, before + from, into ? into + from : nullptr, alpha, bytes))
      cells[column] = 1;
  }
}

void BlockDiffer::Recheck(const RECT& rect, const uint8_t* now, const uint8_t* before,
                          size_t stride) {
  if (!m_changed) return;
  const int left = std::max<LONG>(rect.left, 0), top = std::max<LONG>(rect.top, 0);
  const int right = std::min<LONG>(rect.right, m_width),
            bottom = std::min<LONG>(rect.bottom, m_height);
  if (left >= right || top >= bottom) return;
  for (int by = top / kBlock; by <= (bottom - 1) / kBlock; ++by) {
    const int y0 = by * kBlock, y1 = std::min(y0 + kBlock, m_height);
    for (int bx = left / kBlock; bx <= (right - 1) / kBlock; ++bx) {
      const size_t from = static_cast<size_t>(bx) * kBlock * m_bytesPerPixel;
      const size_t bytes =
          static_cast<size_t>(std::min(kBlock, m_width - bx * kBlock)) * m_bytesPerPixel;
      bool differs = false;
      for (int y = y0; y < y1 && !differs; ++y) {
        const size_t at = static_cast<size_t>(y) * stride + from;
        differs = SpanDiffers(now + at, before + at, nullptr, 0, bytes);
      }
      m_changed[static_cast<size_t>(by) * m_columns + bx] = differs ? 1 : 0;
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
