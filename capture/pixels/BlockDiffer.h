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
  // Row y of the new frame: `now`, each 4-byte pixel ORed with `alpha`,
  // against `before`. With `into`, the row is also written there as
  // compared (`into` may be `now` itself). With `keep`, `before` is the
  // history the next frame is compared with: the blocks found changed are
  // written into it too, so that it holds this row after the call.
  void Row(int y, const uint8_t* now, uint8_t* before, uint8_t* into = nullptr, uint32_t alpha = 0,
           bool keep = false);
  // The blocks that meet rect and were not found changed, compared again
  // whole: `now` against `before`, frames of `stride` bytes a row, where
  // inside `patchRect` the before pixels are `patch`'s instead (its rows
  // patchRect's width apart). For a part of the frame written after its
  // rows went through Row, over a part of the last frame kept aside.
  void Recheck(const RECT& rect, const uint8_t* now, const uint8_t* before, size_t stride,
               const RECT& patchRect = RECT{}, const uint8_t* patch = nullptr);
  // The changed blocks as rectangles, disjoint, inside the frame.
  int Collect();
  int Count() const { return m_count; }
  const RECT* Rects() const { return m_rects; }

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // The comparison's code path: the widest the processor has by default;
  // asking for one it lacks gives the widest it has below that.
  enum class Path { Scalar, Sse2, Avx2 };
  void UsePath(Path path);
  Path InUse() const { return m_path; }

 private:
  bool SpanDiffers(const uint8_t* now, const uint8_t* before, uint8_t* into, uint32_t alpha,
                   size_t bytes) const;
  void CopySpan(uint8_t* dst, const uint8_t* src, uint32_t alpha, size_t bytes) const;
  bool RowDiffers(int y, int x0, int x1, const uint8_t* now, const uint8_t* before, size_t stride,
                  const RECT& patchRect, const uint8_t* patch) const;

  int m_width, m_height, m_bytesPerPixel;
  int m_columns, m_rows;
  Path m_path;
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
