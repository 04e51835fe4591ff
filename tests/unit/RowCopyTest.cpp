#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pixels/RowCopy.h"

namespace {

// Every distance between destination and source modulo 4 KiB near the
// ones that take the vector copy, for row lengths around its 64-byte step:
// the same bytes as a copy byte by byte, and nothing written past the rows.
TEST(RowCopyTest, EveryDistanceCopiesTheRowsExactly) {
  const size_t rowLengths[] = {4, 60, 64, 68, 132, 2560, 4100};
  const int rows = 3;
  std::vector<uint8_t> source(3 * 4096 * rows + 8192), target(2 * 4096 * rows + 8192);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 131 + 7);
  const uintptr_t srcBase = reinterpret_cast<uintptr_t>(source.data());
  for (size_t rowBytes : rowLengths) {
    for (ptrdiff_t padding : {0, 64, 100}) {
      const ptrdiff_t pitch = static_cast<ptrdiff_t>(rowBytes) + padding;
      for (uintptr_t distance = 0; distance < 130; ++distance) {
        SCOPED_TRACE(testing::Message() << rowBytes << "-byte rows, pitch " << pitch
                                        << ", destination " << distance << " bytes ahead");
        // The source sits `distance` bytes before the destination modulo 4 KiB.
        uint8_t* dst = target.data() + 64;
        const uintptr_t want = reinterpret_cast<uintptr_t>(dst) - distance;
        const uint8_t* src = source.data() + ((want - srcBase) & 4095);
        std::fill(target.begin(), target.end(), 0xEE);
        CopyRows(dst, src, pitch, rowBytes, rows);
        for (int r = 0; r < rows; ++r)
          for (size_t b = 0; b < rowBytes; ++b)
            ASSERT_EQ(dst[r * rowBytes + b], src[r * pitch + static_cast<ptrdiff_t>(b)])
                << "row " << r << " byte " << b;
        ASSERT_EQ(dst[rows * rowBytes], 0xEE) << "past the rows";
        ASSERT_EQ(dst[-1], 0xEE) << "before the rows";
      }
    }
  }
}

TEST(RowCopyTest, NoRowsCopyNothing) {
  std::vector<uint8_t> src(64, 1), dst(64, 0);
  CopyRows(dst.data(), src.data(), 32, 16, 0);
  CopyRows(dst.data(), src.data(), 32, 16, -1);
  EXPECT_EQ(dst, std::vector<uint8_t>(64, 0));
}

}  // namespace
