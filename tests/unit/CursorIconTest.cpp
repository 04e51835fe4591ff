#include <algorithm>
#include <memory>
#include <vector>

#include "CaptureFixture.h"

namespace {

const uint32_t kBackground = 0xFF336699;

// A frame of W x H background pixels and a capturer that draws into it.
class CursorIconTest : public SimwinTest {
 protected:
  void ShowCursor(simwin::CursorImage image, LONG x, LONG y, DWORD flags = CURSOR_SHOWING) {
    simwin::CursorState cursor;
    cursor.flags = flags;
    cursor.position = {x, y};
    cursor.image = std::move(image);
    simwin::SetCursor(std::move(cursor));
  }
  std::vector<uint32_t> Draw(int w, int h, unsigned long rotation = 0) {
    std::vector<uint32_t> frame(static_cast<size_t>(w) * h, kBackground);
    capturer->NoteSystemPointer();  // each drawing is a frame of its own
    capturer->DrawCursorIcon(frame.data(), w, h, rotation);
    return frame;
  }
  static std::vector<size_t> Changed(const std::vector<uint32_t>& frame) {
    std::vector<size_t> out;
    for (size_t i = 0; i < frame.size(); ++i)
      if (frame[i] != kBackground) out.push_back(i);
    return out;
  }
  void SetUp() override {
    SimwinTest::SetUp();
    capturer = std::make_unique<TestCapturer>();
    capturer->DrawCursorIconType(true);
  }
  void TearDown() override {
    capturer.reset();
    SimwinTest::TearDown();
  }

  std::unique_ptr<TestCapturer> capturer;
};

simwin::CursorImage Opaque(LONG w, LONG h, uint32_t color = 0xFFFF0000) {
  return simwin::ColorCursor(
      w, h, [=](LONG, LONG) { return color; }, [](LONG, LONG) { return false; });
}

TEST(MixARGBColor, BlendsStraightAlphaWithTruncation) {
  const struct {
    uint32_t src, dst, expected;
  } cases[] = {
      {0x80FF0000, 0xFF0000FF, 0xFF80007F},
      {0x80FF0000, 0x800000FF, 0xBFAA0055},
      {0xFF123456, 0x00ABCDEF, 0xFF123456},
      {0xFF123456, 0xFFABCDEF, 0xFF123456},
      {0x00123456, 0x00ABCDEF, 0x00000000},
      {0x00123456, 0xFFABCDEF, 0xFFABCDEF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.src << " over " << c.dst);
    EXPECT_EQ(ZTCaptureTestPeer::MixARGBColor(c.src, c.dst), c.expected);
  }
}

TEST_F(CursorIconTest, PlacementFollowsTheRotation) {
  // One opaque pixel with dx = 2, dy = 3.
  const struct {
    unsigned long rotation;
    int w, h;
    size_t index;
  } cases[] = {{0, 8, 6, 26}, {1, 6, 8, 39}, {2, 8, 6, 30}, {3, 6, 8, 15}};
  ShowCursor(Opaque(1, 1), 2, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation);
    EXPECT_EQ(Changed(Draw(c.w, c.h, c.rotation)), std::vector<size_t>{c.index});
  }
  EXPECT_TRUE(Changed(Draw(8, 6, 4)).empty()) << "unknown rotation draws nothing";
}

TEST_F(CursorIconTest, RotatedPlacementsStayInsideTheFrameAndOffRowAndColumnZero) {
  ShowCursor(Opaque(32, 32), -4, -4);
  for (unsigned long rotation = 0; rotation < 4; ++rotation) {
    SCOPED_TRACE(rotation);
    auto frame = Draw(7, 5, rotation);
    auto changed = Changed(frame);
    EXPECT_EQ(changed.size(), 6u * 4u) << "every pixel from 1 to size - 1 is covered";
    for (size_t i : changed) {
      EXPECT_NE(i % 7, 0u);
      EXPECT_NE(i / 7, 0u);
    }
  }
}

TEST_F(CursorIconTest, HotspotOnTheOriginSkipsTheFirstRowAndColumn) {
  auto image = simwin::ColorCursor(
      3, 3, [](LONG c, LONG r) { return 0xFF000000u | (r * 3 + c + 1); },
      [](LONG, LONG) { return false; });
  ShowCursor(image, 0, 0);
  auto frame = Draw(4, 4);
  EXPECT_EQ(Changed(frame), (std::vector<size_t>{5, 6, 9, 10}));
  EXPECT_EQ(frame[5], 0xFF000005u) << "cursor pixel (1, 1) on frame pixel (1, 1)";
  EXPECT_EQ(frame[10], 0xFF000009u);
}

TEST_F(CursorIconTest, HotspotAndCaptureOriginPlaceTheCursor) {
  auto image = Opaque(2, 2);
  image.xHotspot = 1;
  image.yHotspot = 1;
  ShowCursor(image, 105, 203);
  capturer->m_requestedRect = Rect(100, 200, 110, 210);
  // Hotspot at frame (5, 3): the cursor covers (4..5, 2..3).
  EXPECT_EQ(Changed(Draw(10, 10)), (std::vector<size_t>{24, 25, 34, 35}));
}

TEST_F(CursorIconTest, ClipsOnEverySide) {
  const struct {
    const char* side;
    LONG x, y;
    size_t drawn;
  } cases[] = {
      {"inside", 3, 3, 16},      {"left", -2, 3, 4},       {"top", 3, -1, 8},
      {"right", 8, 3, 8},        {"bottom", 3, 9, 4},      {"corner", 9, 9, 1},
      {"wholly left", -4, 3, 0}, {"wholly below", 3, 10, 0}, {"far away", 5000, -5000, 0},
  };
  ShowCursor(Opaque(4, 4), 0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    simwin::Cursor().position = {c.x, c.y};
    EXPECT_EQ(Changed(Draw(10, 10)).size(), c.drawn);
  }
}

TEST_F(CursorIconTest, MonochromeMasksSetInvertOrKeepPixels) {
  // Column c has AND bit c / 2 and XOR bit c % 2.
  auto image = simwin::MonochromeCursor(
      4, 1, [](LONG c, LONG) { return c / 2 == 1; }, [](LONG c, LONG) { return c % 2 == 1; });
  ShowCursor(image, 1, 1);
  auto frame = Draw(8, 3);
  EXPECT_EQ(frame[9], 0xFF000000u) << "AND 0, XOR 0";
  EXPECT_EQ(frame[10], 0xFFFFFFFFu) << "AND 0, XOR 1";
  // The frame stays opaque under the pixels that keep or invert it.
  EXPECT_EQ(frame[11], kBackground) << "AND 1, XOR 0";
  EXPECT_EQ(frame[12], ~kBackground | 0xFF000000u) << "AND 1, XOR 1";
}

// The mask holds 2h rows, AND over XOR: drawing all of them would paint
// the XOR half as h more rows below the cursor.
TEST_F(CursorIconTest, MonochromeCursorChangesExactlyItsOwnFootprint) {
  const struct {
    LONG w, h, x, y;
  } cases[] = {{6, 4, 5, 5}, {32, 32, 3, 2}, {11, 7, 1, 1}, {8, 1, 9, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.x << "," << c.y);
    // Every cursor pixel opaque black or white, so each one shows.
    ShowCursor(simwin::MonochromeCursor(
                   c.w, c.h, [](LONG, LONG) { return false; },
                   [](LONG col, LONG row) { return (col + row) % 3 == 0; }),
               c.x, c.y);
    const int size = 48;
    auto frame = Draw(size, size);
    std::vector<size_t> footprint;
    for (LONG row = 0; row < c.h; ++row)
      for (LONG col = 0; col < c.w; ++col)
        footprint.push_back(static_cast<size_t>(c.y + row) * size + c.x + col);
    std::sort(footprint.begin(), footprint.end());
    EXPECT_EQ(Changed(frame), footprint);
    for (LONG row = 0; row < c.h; ++row)
      for (LONG col = 0; col < c.w; ++col)
        EXPECT_EQ(frame[(c.y + row) * size + c.x + col],
                  (col + row) % 3 == 0 ? 0xFFFFFFFFu : 0xFF000000u)
            << col << "," << row;
  }
}

TEST_F(CursorIconTest, PaddedMaskRowsAreReadThroughTheirStride) {
  // 5 pixels wide, rows padded to 4 bytes; row r masks out column r.
  auto andBit = [](LONG c, LONG r) { return c == r; };
  ShowCursor(simwin::ColorCursor(
                 5, 5, [](LONG, LONG) { return 0xFF00FF00u; }, andBit, 4),
             1, 1);
  auto frame = Draw(8, 8);
  for (LONG r = 0; r < 5; ++r)
    for (LONG c = 0; c < 5; ++c)
      EXPECT_EQ(frame[(1 + r) * 8 + 1 + c], c == r ? kBackground : 0xFF00FF00u) << c << "," << r;

  ShowCursor(simwin::MonochromeCursor(5, 5, andBit, [](LONG, LONG) { return false; }, 4), 1, 1);
  frame = Draw(8, 8);
  for (LONG r = 0; r < 5; ++r)
    for (LONG c = 0; c < 5; ++c)
      EXPECT_EQ(frame[(1 + r) * 8 + 1 + c], c == r ? kBackground : 0xFF000000u);
}

TEST_F(CursorIconTest, TransparentColourPixelsOnlyMakeTheFrameOpaque) {
  auto image = simwin::ColorCursor(
      2, 1, [](LONG, LONG) { return 0x00FFFFFFu; }, [](LONG c, LONG) { return c == 1; });
  ShowCursor(image, 1, 1);
  std::vector<uint32_t> frame(16, 0x00336699);
  capturer->NoteSystemPointer();
  capturer->DrawCursorIcon(frame.data(), 4, 4, 0);
  EXPECT_EQ(frame[5], 0xFF336699u);
  EXPECT_EQ(frame[6], 0x00336699u) << "AND bit 1 leaves the pixel";
}

// Drawing blends over the frame pixel made opaque: for every source alpha,
// source channel and frame channel, what MixARGBColor gives for that pair.
TEST_F(CursorIconTest, EveryAlphaBlendsAsMixARGBColorOverTheOpaqueFrame) {
  const int side = 258;  // cursor pixel (c, r) lands on (1 + c, 1 + r)
  // Column c has alpha c; row r carries r in each channel, differently.
  auto source = [](LONG c, LONG r) {
    const uint32_t v = static_cast<uint32_t>(r);
    return static_cast<uint32_t>(c) << 24 | v << 16 | (255 - v) << 8 | (v ^ 0x5A);
  };
  ShowCursor(simwin::ColorCursor(256, 256, source, [](LONG, LONG) { return false; }), 1, 1);
  std::vector<uint32_t> frame(static_cast<size_t>(side) * side);
  for (uint32_t d = 0; d < 256; ++d) {
    const uint32_t under = (d * 37 & 0xFF) << 24 | (d ^ 0xC3) << 16 | d << 8 | (255 - d);
    std::fill(frame.begin(), frame.end(), under);
    capturer->NoteSystemPointer();
    capturer->DrawCursorIcon(frame.data(), side, side, 0);
    for (LONG r = 0; r < 256; ++r)
      for (LONG c = 0; c < 256; ++c) {
        const uint32_t want = ZTCaptureTestPeer::MixARGBColor(source(c, r), under | 0xFF000000u);
        const uint32_t got = frame[static_cast<size_t>(1 + r) * side + 1 + c];
        if (got != want)
          FAIL() << std::hex << source(c, r) << " over " << under << ": " << got << ", not "
                 << want;
      }
  }
}

TEST_F(CursorIconTest, NothingIsDrawnWithoutACursor) {
  ShowCursor(Opaque(4, 4), 3, 3);
  auto frameNoCursor = [&] { return Changed(Draw(10, 10)).empty(); };
  simwin::Cursor().flags = 0;
  EXPECT_TRUE(frameNoCursor()) << "not showing";
  simwin::Cursor().flags = CURSOR_SUPPRESSED;
  EXPECT_FALSE(frameNoCursor()) << "suppressed still draws";
  simwin::Cursor().flags = CURSOR_SHOWING;
  simwin::Cursor().hasHandle = false;
  EXPECT_TRUE(frameNoCursor()) << "no handle";
  simwin::Cursor().hasHandle = true;
  {
    simwin::Override fail(&simwin::Overrides::GetCursorInfo, [](PCURSORINFO) { return FALSE; });
    EXPECT_TRUE(frameNoCursor()) << "GetCursorInfo failed";
  }
  {
    simwin::Override fail(&simwin::Overrides::GetIconInfo,
                          [](HICON, PICONINFO) { return FALSE; });
    EXPECT_TRUE(frameNoCursor()) << "GetIconInfo failed";
  }
}

TEST_F(CursorIconTest, SwitchedOffTouchesNothingAndMakesNoLinkAttempt) {
  ShowCursor(Opaque(4, 4), 3, 3);
  capturer->SetCursorVisible(false);
  EXPECT_TRUE(Changed(Draw(10, 10)).empty());
  EXPECT_EQ(simwin::DpiAccessLinkCalls(), 0);
  capturer->SetCursorVisible(true);
  Draw(10, 10);
  Draw(10, 10);
  EXPECT_EQ(simwin::DpiAccessLinkCalls(), 2) << "retried while the link is down";
  simwin::SetDpiLinkAvailable(true);
  Draw(10, 10);
  Draw(10, 10);
  EXPECT_EQ(simwin::DpiAccessLinkCalls(), 3) << "not asked again once linked";
  EXPECT_TRUE(capturer->m_dpiServerConnected);
}

TEST_F(CursorIconTest, UncopyableBitmapsDrawNothingAndAreStillReleased) {
  ShowCursor(Opaque(4, 4), 3, 3);
  simwin::Override huge(&simwin::Overrides::GetObjectW, [](HGDIOBJ h, int c, LPVOID pv) {
    int n = simwin::sim::GetObjectW(h, c, pv);
    static_cast<BITMAP*>(pv)->bmWidthBytes = 0x40000000;
    return n;
  });
  EXPECT_TRUE(Changed(Draw(10, 10)).empty());
  // The fixture checks that both bitmaps were deleted.
}

TEST_F(CursorIconTest, ShallowColourBitmapsAreReadWithinTheirCopy) {
  auto image = Opaque(4, 4, 0xFF00FF00);
  image.colorBitsPixel = 16;
  image.colorWidthBytes = 8;
  image.colorBits.resize(32);
  ShowCursor(image, 2, 2);
  // Half the pixels have colour bytes in the copy; the rest are left out.
  EXPECT_EQ(Changed(Draw(10, 10)).size(), 8u);

  // 24 bits: the copy of 3 x 4 pixels holds ten 32-bit pixels, so it ends
  // one pixel into the last row.
  image = Opaque(3, 4, 0xFF00FF00);
  image.colorBitsPixel = 24;
  image.colorWidthBytes = 10;
  image.colorBits.resize(40);
  ShowCursor(image, 1, 1);
  auto changed = Changed(Draw(5, 6));
  EXPECT_EQ(changed.size(), 10u);
  EXPECT_EQ(changed.back(), 4u * 5 + 1) << "the last row's first pixel";
}

TEST_F(CursorIconTest, TrackerPositionIsMadeRelativeToTheCaptureOrigin) {
  capturer->DrawCursorIconType(false);
  ShowCursor(Opaque(1, 1), 900, 900);  // the cursor-info position is ignored
  WaitForHookThread();
  simwin::InjectMouseEvent(WM_MOUSEMOVE, 103, 202);
  capturer->m_requestedRect = Rect(100, 200, 110, 210);
  EXPECT_EQ(Changed(Draw(10, 10)), std::vector<size_t>{23});
}

TEST_F(CursorIconTest, CursorPosInvalidIsTheDrawingTestForOnePixel) {
  CURSORINFO ci{};
  ci.ptScreenPos = {2, 3};
  ICONINFO ii{};
  ii.xHotspot = 1;
  ii.yHotspot = 1;
  const struct {
    int column, row, w, h, rotation;
    bool invalid;
  } cases[] = {
      {0, 0, 8, 6, 0, false}, {-1, 0, 8, 6, 0, true}, {0, -2, 8, 6, 0, true},
      {6, 0, 8, 6, 0, false}, {7, 0, 8, 6, 0, true},  {0, 4, 8, 6, 0, true},
      {0, 4, 8, 6, 1, false}, {6, 0, 8, 6, 1, true},  {0, 3, 8, 6, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << "," << c.row << " rotation " << c.rotation);
    EXPECT_EQ(ZTCaptureTestPeer::CursorPosInvalid(*capturer, ci, ii, c.column, c.row, c.w, c.h,
                                                  c.rotation),
              c.invalid);
  }
}

}  // namespace
