#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pixels/BlockDiffer.h"

namespace {

const int kB = BlockDiffer::kBlock;

struct Change {
  int x, y;
  uint32_t flip;  // XORed into 4 bytes of the pixel
  int byte = 0;   // where those 4 bytes start
};

struct Case {
  const char* name;
  int width, height;
  int padding;  // bytes past each row
  int bytesPerPixel;
  std::vector<Change> changes;
  bool everything;  // every pixel changed
  int rects;        // how many rectangles the merge gives; -1: not checked
};

// Two frames that differ where the case says, rows `stride` bytes apart.
struct Frames {
  Frames(const Case& c)
      : stride(static_cast<size_t>(c.width) * c.bytesPerPixel + c.padding),
        before(stride * c.height + 16),
        now(before.size()) {
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 37 + 11);
    now = before;
    for (const Change& ch : c.changes) Flip(c, ch.x, ch.y, ch.flip, ch.byte);
    if (c.everything)
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) Flip(c, x, y, 0x01010101u);
  }
  void Flip(const Case& c, int x, int y, uint32_t flip, int byte = 0) {
    uint8_t* p = &now[y * stride + static_cast<size_t>(x) * c.bytesPerPixel + byte];
    uint32_t v;
    std::memcpy(&v, p, 4);
    v ^= flip;
    std::memcpy(p, &v, 4);
  }
  bool PixelChanged(const Case& c, int x, int y) const {
    const size_t at = y * stride + static_cast<size_t>(x) * c.bytesPerPixel;
    return std::memcmp(&now[at], &before[at], c.bytesPerPixel) != 0;
  }
  size_t stride;
  std::vector<uint8_t> before, now;
};

using Path = BlockDiffer::Path;
const Path kPaths[] = {Path::Scalar, Path::Sse2, Path::Avx2};
const char* const kPathNames[] = {"scalar", "SSE2", "AVX2"};

std::vector<RECT> Differences(BlockDiffer& differ, const Case& c, Frames& f, Path path) {
  differ.UsePath(path);
  EXPECT_TRUE(differ.Resize(c.width, c.height, c.bytesPerPixel));
  differ.BeginFrame();
  for (int y = 0; y < c.height; ++y) differ.Row(y, &f.now[y * f.stride], &f.before[y * f.stride]);
  differ.Collect();
  return std::vector<RECT>(differ.Rects(), differ.Rects() + differ.Count());
}

bool Inside(const RECT& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Against a comparison pixel by pixel: the rectangles lie inside the frame
// on the block grid, none overlaps another, and they cover exactly the
// blocks that hold a changed pixel; both paths give the same rectangles.
TEST(BlockDifferTest, RectanglesCoverExactlyTheChangedBlocks) {
  const Case cases[] = {
      {"nothing changed", 100, 70, 0, 4, {}, false, 0},
      {"everything changed", 100, 70, 0, 4, {}, true, 1},
      {"one pixel in each corner",
       100,
       70,
       0,
       4,
       {{0, 0, 0xFF}, {99, 0, 0xFF00}, {0, 69, 0xFF0000}, {99, 69, 1}},
       false,
       4},
      {"only the alpha byte", 64, 64, 0, 4, {{40, 40, 0xFF000000u}}, false, 1},
      {"the last partial block", 70, 45, 0, 4, {{69, 44, 2}}, false, 1},
      {"width 1", 1, 100, 0, 4, {{0, 33, 4}, {0, 99, 4}}, false, 2},
      {"height 1", 200, 1, 0, 4, {{5, 0, 4}, {199, 0, 4}}, false, 2},
      {"a square of four blocks",
       128,
       128,
       0,
       4,
       {{33, 33, 1}, {64, 33, 1}, {33, 64, 1}, {95, 95, 1}},
       false,
       1},
      {"an L: spans that differ stay apart",
       128,
       128,
       0,
       4,
       {{1, 1, 1}, {1, 40, 1}, {40, 40, 1}},
       false,
       2},
      {"neighbours in a row merge",
       160,
       32,
       0,
       4,
       {{0, 0, 1}, {32, 5, 1}, {64, 31, 1}, {140, 0, 1}},
       false,
       2},
      {"strides wider than the row", 37, 39, 12, 4, {{36, 38, 1}, {0, 32, 1}}, false, 1},
      {"a checkerboard of blocks",
       130,
       100,
       0,
       4,
       {{0, 0, 1}, {64, 0, 1}, {128, 0, 1}, {32, 32, 1}, {96, 32, 1}, {0, 64, 1}, {128, 96, 1}},
       false,
       7},
      {"8-byte pixels, a change in the upper half", 50, 40, 8, 8, {{33, 2, 0x10, 4}}, false, 1},
      {"8-byte pixels, everything", 33, 33, 0, 8, {}, true, 1},
      {"a zero-sized frame", 0, 0, 0, 4, {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frames f(c);
    BlockDiffer scalar;
    const std::vector<RECT> rects = Differences(scalar, c, f, Path::Scalar);
    for (Path path : {Path::Sse2, Path::Avx2}) {
      BlockDiffer differ;
      const std::vector<RECT> vectorRects = Differences(differ, c, f, path);
      ASSERT_EQ(vectorRects.size(), rects.size()) << kPathNames[static_cast<int>(differ.InUse())];
      for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(vectorRects[i].left, rects[i].left);
        EXPECT_EQ(vectorRects[i].top, rects[i].top);
        EXPECT_EQ(vectorRects[i].right, rects[i].right);
        EXPECT_EQ(vectorRects[i].bottom, rects[i].bottom);
      }
    }
    if (c.rects >= 0) {
      EXPECT_EQ(static_cast<int>(rects.size()), c.rects);
    }
    for (size_t i = 0; i < rects.size(); ++i) {
      const RECT& r = rects[i];
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= c.width && r.bottom <= c.height &&
                  r.left < r.right && r.top < r.bottom)
          << "rectangle " << i << " inside the frame";
      EXPECT_EQ(r.left % kB, 0);
      EXPECT_EQ(r.top % kB, 0);
      EXPECT_TRUE(r.right % kB == 0 || r.right == c.width);
      EXPECT_TRUE(r.bottom % kB == 0 || r.bottom == c.height);
      for (size_t j = i + 1; j < rects.size(); ++j)
        EXPECT_FALSE(r.left < rects[j].right && rects[j].left < r.right &&
                     r.top < rects[j].bottom && rects[j].top < r.bottom)
            << "rectangles " << i << " and " << j << " overlap";
    }
    for (int by = 0; by * kB < c.height; ++by)
      for (int bx = 0; bx * kB < c.width; ++bx) {
        bool changed = false;
        for (int y = by * kB; y < std::min(c.height, by * kB + kB); ++y)
          for (int x = bx * kB; x < std::min(c.width, bx * kB + kB); ++x)
            changed = changed || f.PixelChanged(c, x, y);
        int covering = 0;
        for (const RECT& r : rects) covering += Inside(r, bx * kB, by * kB) ? 1 : 0;
        EXPECT_EQ(covering, changed ? 1 : 0) << "block " << bx << "," << by;
      }
  }
}

// The fused pass writes the new rows, made opaque, and compares them as
// written: a pixel whose alpha alone differs from an opaque previous frame
// is no change. The history then holds the new rows, and the bytes past
// the rows stay as they were.
TEST(BlockDifferTest, TheFusedCopyWritesOpaqueRowsComparesThemAndKeepsThem) {
  const int width = 45, height = 40;
  const size_t stride = width * 4 + 8;
  std::vector<uint32_t> shown(width * height);
  for (size_t i = 0; i < shown.size(); ++i) shown[i] = 0xFF000000u | static_cast<uint32_t>(i * 977);
  std::vector<uint8_t> incoming(stride * height, 0xEE);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t v = shown[y * width + x] & 0x00FFFFFFu;  // alpha 0, as Wine gives it
      std::memcpy(&incoming[y * stride + x * 4], &v, 4);
    }
  const uint32_t moved = 0x00123456u;
  std::memcpy(&incoming[39 * stride + 44 * 4], &moved, 4);  // last pixel, last partial block
  std::vector<uint32_t> want = shown;
  want[39 * width + 44] = 0xFF123456u;
  for (Path path : kPaths) {
    SCOPED_TRACE(kPathNames[static_cast<int>(path)]);
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(inPlace ? "into the incoming rows" : "into a frame of its own");
      std::vector<uint8_t> rows = incoming;
      std::vector<uint32_t> frame(width * height + 1, 0xDEADBEEFu), history = shown;
      BlockDiffer differ;
      differ.UsePath(path);
      ASSERT_TRUE(differ.Resize(width, height, 4));
      for (int y = 0; y < height; ++y) {
        uint8_t* into = inPlace ? &rows[y * stride] : reinterpret_cast<uint8_t*>(&frame[y * width]);
        differ.Row(y, &rows[y * stride], reinterpret_cast<uint8_t*>(&history[y * width]), into,
                   0xFF000000u, true);
      }
      ASSERT_EQ(differ.Collect(), 1);
      EXPECT_EQ(differ.Rects()[0].left, 32);
      EXPECT_EQ(differ.Rects()[0].top, 32);
      EXPECT_EQ(differ.Rects()[0].right, 45);
      EXPECT_EQ(differ.Rects()[0].bottom, 40);
      EXPECT_EQ(history, want) << "the history holds the new frame";
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          uint32_t got;
          if (inPlace) {
            std::memcpy(&got, &rows[y * stride + x * 4], 4);
          } else {
            got = frame[y * width + x];
          }
          ASSERT_EQ(got, want[y * width + x]) << x << "," << y;
        }
      if (inPlace) {
        EXPECT_EQ(rows[width * 4], 0xEE) << "the row's padding";
      } else {
        EXPECT_EQ(frame[width * height], 0xDEADBEEFu) << "past the frame";
      }
    }
  }
}

// A cursor is drawn after the rows went through, over a history without
// one; the last frame's pixels under its old cursor were kept aside. The
// blocks under the old and the new cursor are compared with the last frame
// as it was given: a cursor that stayed changes nothing, one that moved
// changes both places; a block the rows found changed stays changed.
TEST(BlockDifferTest, RecheckComparesTheCursorsPlacesWithTheLastFrameAsGiven) {
  const int width = 96, height = 64;
  const uint32_t kScreen = 0xFF101010u, kCursor = 0xFFFFFFFFu;
  const RECT oldBox{36, 6, 44, 14};
  struct Row {
    const char* name;
    RECT newBox;
    int rects;
  } rows[] = {
      {"the cursor stayed", oldBox, 1},
      {"the cursor moved into the next block", RECT{3, 3, 11, 11}, 2},
      {"the cursor moved within its block", RECT{37, 7, 45, 15}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint32_t> history(width * height, kScreen), now = history;
    now[40 * width + 90] = 0xFF000000u;           // block 2,1: the screen changed
    std::vector<uint32_t> patch(8 * 8, kCursor);  // the old cursor, as it was given
    BlockDiffer differ;
    ASSERT_TRUE(differ.Resize(width, height, 4));
    for (int y = 0; y < height; ++y)
      differ.Row(y, reinterpret_cast<const uint8_t*>(&now[y * width]),
                 reinterpret_cast<uint8_t*>(&history[y * width]));
    for (int y = row.newBox.top; y < row.newBox.bottom; ++y)
      for (int x = row.newBox.left; x < row.newBox.right; ++x) now[y * width + x] = kCursor;
    for (const RECT& box : {oldBox, row.newBox})
      differ.Recheck(box, reinterpret_cast<const uint8_t*>(now.data()),
                     reinterpret_cast<const uint8_t*>(history.data()), width * 4, oldBox,
                     reinterpret_cast<const uint8_t*>(patch.data()));
    ASSERT_EQ(differ.Collect(), row.rects);
    const RECT& last = differ.Rects()[row.rects - 1];
    EXPECT_EQ(last.left, 64) << "the screen's change";
    EXPECT_EQ(last.top, 32);
    if (row.rects == 2) {
      const RECT& cursor = differ.Rects()[0];
      EXPECT_EQ(cursor.top, 0);
      EXPECT_EQ(cursor.left, row.newBox.left < 32 ? 0 : 32);
      EXPECT_EQ(cursor.right, 64);
    }
  }
}

TEST(BlockDifferTest, RefusesWhatItCannotCompare) {
  BlockDiffer differ;
  EXPECT_FALSE(differ.Resize(-1, 10, 4));
  EXPECT_FALSE(differ.Resize(10, 10, 3));
  EXPECT_EQ(differ.Collect(), 0);
  std::vector<uint32_t> row(10);
  differ.Row(0, reinterpret_cast<const uint8_t*>(row.data()),
             reinterpret_cast<uint8_t*>(row.data()));
  EXPECT_EQ(differ.Collect(), 0);
}

}  // namespace
