// The row copy of the capturers that read a locked or mapped surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies `rows` rows of `rowBytes` bytes, `pitch` bytes apart in the
// source, into rows without gaps. Rows that lie back to back go as one
// memcpy: a row-sized memcpy can run several times slower when the
// destination sits a few bytes past the source modulo 4 KiB (rep movsb on
// some processors), where one frame-sized memcpy does not.
inline void CopyRows(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch, size_t rowBytes,
                     int32_t rows) {
  if (rows <= 0) return;
  if (pitch == static_cast<ptrdiff_t>(rowBytes)) {
    std::memcpy(dst, src, rowBytes * static_cast<size_t>(rows));
    return;
  }
  for (int32_t row = 0; row < rows; ++row)
    std::memcpy(dst + static_cast<size_t>(row) * rowBytes, src + row * pitch, rowBytes);
}
