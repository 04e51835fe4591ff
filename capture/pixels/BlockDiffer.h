// What changed between two frames, found in blocks of 32 x 32 pixels (the
// last column and row of blocks partial) and given as rectangles: the
// changed blocks of a block row merged where they touch, then equal spans
// of consecutive block rows merged. No platform calls; the frames are the
// caller's, so the comparison can ride on a copy the caller makes anyway.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

class BlockDiffer {
 public:
  static constexpr int kBlock = 32;

  BlockDiffer();
  ~BlockDiffer();
  BlockDiffer(const BlockDiffer&) = delete;
  BlockDiffer& operator=(const BlockDiffer&) = delete;

  // For frames of width x height pixels of 4 or 8 bytes. Allocates only
  // when the block grid grows; false, holding nothing, when it cannot.
  bool Resize(int width, int height, int bytesPerPixel);
  // Every block unchanged, for the rows of a new frame.
  void BeginFrame();
  // Row y of the new frame: `now` against `before`. With `into`, the new
  // row is also written there (it may be `now` or `before` itself), each
  // 4-byte pixel ORed with `alpha` first, and the row compared as written.
  void Row(int y, const uint8_t* now, const uint8_t* before, uint8_t* into = nullptr,
           uint32_t alpha = 0);
  // The blocks that meet rect (frame pixels, clipped to the frame) compared
  // again, whole, between two frames of `stride` bytes a row: for a part
  // of the frame written after its rows went through Row.
  void Recheck(const RECT& rect, const uint8_t* now, const uint8_t* before, size_t stride);
  // The changed blocks as rectangles, disjoint, inside the frame.
  int Collect();
  int Count() const { return m_count; }
  const RECT* Rects() const { return m_rects; }

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // The SSE2 path where the processor has it (the default), or the scalar one.
  void UseVector(bool on);

 private:
  bool SpanDiffers(const uint8_t* now, const uint8_t* before, uint8_t* into, uint32_t alpha,
                   size_t bytes) const;

  int m_width, m_height, m_bytesPerPixel;
  int m_columns, m_rows;
  bool m_vector;
  // One byte a block, non-zero when it changed.
  uint8_t* m_changed;
  size_t m_cells;
  RECT* m_rects;
  int m_capacity;
  int m_count;
  // Collect's rectangles that reach the block row before, and this row's.
  int* m_open;
  int* m_next;
};
