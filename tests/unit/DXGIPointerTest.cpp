#include <algorithm>
#include <optional>

#include "DXGITestSupport.h"
#include "TestAllocator.h"

using namespace dxgi_test;

namespace {

const uint32_t kRed = 0xFFFF0000u;
const uint32_t kBlue = 0xFF0000FFu;
const POINT kAt = {4, 5};

class DXGIPointerTest : public DXGITest {
 protected:
  void SetUp() override {
    DXGITest::SetUp();
    SetDesktop(kDesk);
    ASSERT_TRUE(Open());
  }
  void TearDown() override {
    // A size still armed after a failed test would otherwise make an allocation in a later one
    // fail.
    g_failAllocationOf = 0;
    DXGITest::TearDown();
  }

  static void SetDesktop(uint32_t pixel) {
    simwin::SetDesktopPixels([pixel](LONG, LONG) { return pixel; });
  }

  // Captures one frame that carries `frame`'s pointer report.
  BMP Capture(simwin::dxgi::Frame frame = {}) {
    simwin::dxgi::QueueFrame(std::move(frame));
    BMP out{};
    // The check is not fatal, so a failed capture still returns a BMP. After a success its data is
    // the capturer's own frame buffer, which the next capture can overwrite: compare a frame
    // before taking another.
    EXPECT_TRUE(capturer->CaptureImage(out));
    return out;
  }

  // The frame shows the desktop, made opaque by the copy, except `pixel`
  // over the w x h block at (x, y).
  static ::testing::AssertionResult ShowsBlock(const BMP& frame, LONG x, LONG y, LONG w, LONG h,
                                               uint32_t pixel, uint32_t desk = kDesk) {
    return FrameShows(frame, [=](int fx, int fy) {
      return fx >= x && fx < x + w && fy >= y && fy < y + h ? pixel : desk | 0xFF000000u;
    });
  }

  static constexpr uint32_t kDesk = 0xFF808080u;
};

// Each channel is shape * a/255 + desktop * (1 - a/255), cut to a whole number. For 20 over 10 at
// alpha 127 that is 9.96 + 5.02 = 14.98, where rounding would give 15 and fail. Desktop values
// with alpha 0 reveal that the result becomes opaque even under a fully transparent shape.
TEST_F(DXGIPointerTest, ColourShapeBlendsByAlphaInSinglePrecisionAndTruncates) {
  struct Case {
    uint32_t desk, shape, drawn;
  } cases[] = {
      {0x000A141Eu, 0x00FF0000u, 0xFF0A141Eu},  // alpha 0: colour kept, alpha made opaque
      {0x00123456u, 0xFF112233u, 0xFF112233u},  // alpha 255: the shape's colour
      {0x000A0A0Au, 0x7F141414u, 0xFF0E0E0Eu},  // 20 over 10 at 127: 14.98 gives 14
      {0xFF646464u, 0x40C8C8C8u, 0xFF7D7D7Du},  // 200 over 100 at 64: 125.1 gives 125
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.shape);
    SetDesktop(c.desk);
    BMP frame = Capture(PointerFrame(kAt.x, kAt.y, SolidShape(1, 1, c.shape)));
    EXPECT_TRUE(ShowsBlock(frame, kAt.x, kAt.y, 1, 1, c.drawn, c.desk));
  }
}

TEST_F(DXGIPointerTest, MaskedColourShapeCopiesOrXorsByItsMaskAndSkipsOtherValues) {
  const uint32_t desk = 0x00336699u;
  SetDesktop(desk);
  struct Case {
    uint32_t shape, drawn;
  } cases[] = {
      {0x00112233u, 0xFF112233u},  // mask 0: the shape's colour, opaque
      {0xFF0F0F0Fu, 0xFF3C6996u},  // mask 255: colour XOR, opaque
      {0x80112233u, desk | 0xFF000000u},  // any other mask: untouched (opaque from the copy)
      {0x01112233u, desk | 0xFF000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.shape);
    auto shape = simwin::dxgi::MaskedColorShape(1, 1, [&](UINT, UINT) { return c.shape; });
    BMP frame = Capture(PointerFrame(kAt.x, kAt.y, shape));
    EXPECT_TRUE(ShowsBlock(frame, kAt.x, kAt.y, 1, 1, c.drawn, desk));
  }
}

// Rows longer than their pixels, the padding poisoned: read at the wrong
// pitch, the padding would show.
TEST_F(DXGIPointerTest, ColourShapeRowsFollowThePitch) {
  const uint32_t desk = 0x00336699u;
  SetDesktop(desk);
  struct Case {
    UINT type;
    uint32_t shape, drawn;
  } cases[] = {
      {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 0xFF112233u, 0xFF112233u},
      {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, 0x00112233u, 0xFF112233u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto pixel = [&](UINT, UINT) { return c.shape; };
    // Three pixels take 12 of the 20 bytes in a row, so a reader that assumed 12-byte rows would
    // start row 1 inside the padding of row 0.
    auto shape = c.type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR
                     ? simwin::dxgi::ColorShape(3, 4, pixel, 20)
                     : simwin::dxgi::MaskedColorShape(3, 4, pixel, 20);
    ASSERT_EQ(shape.pitch, 20u);
    ASSERT_EQ(shape.bytes.size(), 80u);
    BMP frame = Capture(PointerFrame(kAt.x, kAt.y, shape));
    EXPECT_TRUE(ShowsBlock(frame, kAt.x, kAt.y, 3, 4, c.drawn, desk));
  }
}

TEST_F(DXGIPointerTest, MonochromeShapeAppliesItsAndAndXorMasks) {
  const uint32_t desk = 0x00336699u;
  SetDesktop(desk);
  struct Case {
    bool andBit, xorBit;
    uint32_t drawn;
  } cases[] = {
      {false, false, 0xFF000000u},
      {false, true, 0xFFFFFFFFu},
      {true, false, desk | 0xFF000000u},
      {true, true, 0xFFCC9966u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.andBit << c.xorBit);
    auto shape = simwin::dxgi::MonochromeShape(
        1, 1, [&](UINT, UINT) { return c.andBit; }, [&](UINT, UINT) { return c.xorBit; });
    BMP frame = Capture(PointerFrame(kAt.x, kAt.y, shape));
    EXPECT_TRUE(ShowsBlock(frame, kAt.x, kAt.y, 1, 1, c.drawn, desk));
  }
}

TEST_F(DXGIPointerTest, MonochromeHeightCountsBothMasks) {
  // Height 64: 32 rows drawn, each black but for its white first pixel.
  auto shape = simwin::dxgi::MonochromeShape(
      8, 32, [](UINT, UINT) { return false; }, [](UINT c, UINT) { return c == 0; });
  ASSERT_EQ(shape.height, 64u);
  // Ten of the 32 rows lie above the frame, so rows 10 to 31 land on y 0 to 21. Taking 64 as the
  // rows to draw would carry the shape on below that.
  BMP frame = Capture(PointerFrame(0, -10, shape));
  EXPECT_TRUE(FrameShows(frame, [](int x, int y) {
    if (y >= 22 || x >= 8) return kDesk;
    return x == 0 ? 0xFFFFFFFFu : 0xFF000000u;
  }));
}

// At (-2, -1) the 4x4 shape spans x -2 to 1 and y -1 to 2, which leaves 2 by 3 pixels in the
// frame. The last three places only touch an edge from outside, so nothing is drawn.
TEST_F(DXGIPointerTest, ShapeIsClippedToTheFramePixelByPixel) {
  struct Case {
    POINT at;
    RECT drawn;  // in the frame
  } cases[] = {
      {{-2, -1}, Rect(0, 0, 2, 3)},
      {{kWidth - 2, kHeight - 1}, Rect(kWidth - 2, kHeight - 1, kWidth, kHeight)},
      {{kWidth, 5}, Rect(0, 0, 0, 0)},
      {{-4, 5}, Rect(0, 0, 0, 0)},
      {{5, -4}, Rect(0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.at.x << ", " << c.at.y);
    BMP frame = Capture(PointerFrame(c.at.x, c.at.y, SolidShape(4, 4, kRed)));
    EXPECT_TRUE(ShowsBlock(frame, c.drawn.left, c.drawn.top, c.drawn.right - c.drawn.left,
                           c.drawn.bottom - c.drawn.top, kRed));
  }
}

// The duplication sends a shape only when it changes, so the capturer has to keep the last one for
// later frames. A position without a shape moves the kept one; hiding stops the drawing, yet the
// shape stays valid.
TEST_F(DXGIPointerTest, LastShapeIsDrawnAgainUntilThePointerMovesOrHides) {
  BMP frame = Capture(PointerFrame(3, 3, SolidShape(2, 2, kRed)));
  EXPECT_TRUE(ShowsBlock(frame, 3, 3, 2, 2, kRed));
  frame = Capture();  // neither a position nor a shape
  EXPECT_TRUE(ShowsBlock(frame, 3, 3, 2, 2, kRed));
  frame = Capture(PointerFrame(6, 7));
  EXPECT_TRUE(ShowsBlock(frame, 6, 7, 2, 2, kRed));
  frame = Capture(PointerFrame(6, 7, {}, false));
  EXPECT_TRUE(ShowsBlock(frame, 0, 0, 0, 0, kRed));
  EXPECT_TRUE(ZTDXGITestPeer::PointerShapeValid(*capturer));
}

// A pointer-only update changes exactly where the pointer was and where it
// is now: a 3 x 2 pointer of every type (a monochrome one has 4 rows, two
// to a mask), moved, moved while hidden, or given a new shape in place.
TEST_F(DXGIPointerTest, PointerUpdatesChangeExactlyItsOldAndNewPlaces) {
  auto colour = SolidShape(3, 2, kRed);
  auto masked = simwin::dxgi::MaskedColorShape(3, 2, [](UINT, UINT) { return 0x00FF0000u; });
  auto mono = simwin::dxgi::MonochromeShape(3, 2, [](UINT, UINT) { return false; },
                                            [](UINT, UINT) { return true; });
  const RECT old = Rect(10, 8, 13, 10), moved = Rect(20, 12, 23, 14);
  struct Case {
    const char* what;
    simwin::dxgi::PointerShape shape;
    POINT to;
    bool visible;
    bool newShape;
    std::vector<RECT> changed;
  } cases[] = {
      {"colour, moved", colour, {20, 12}, true, false, {old, moved}},
      {"masked colour, moved", masked, {20, 12}, true, false, {old, moved}},
      {"monochrome, moved", mono, {20, 12}, true, false, {old, moved}},
      {"colour, hidden", colour, {20, 12}, false, false, {old}},
      {"monochrome, hidden", mono, {20, 12}, false, false, {old}},
      {"a new shape in place", colour, {10, 8}, true, true, {old}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Open());
    Capture(PointerFrame(10, 8, c.shape));
    std::optional<simwin::dxgi::PointerShape> next;
    if (c.newShape) next = SolidShape(3, 2, kBlue);
    simwin::dxgi::Frame update = PointerFrame(c.to.x, c.to.y, next, c.visible);
    update.presented = false;
    BMP frame = Capture(update);
    // Erased and drawn at one place, it may come twice.
    std::vector<RECT> changed = ChangedRects(*capturer);
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    EXPECT_EQ(changed, c.changed);
    const bool white = c.shape.type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
    const uint32_t drawn = c.newShape ? kBlue : white ? 0xFFFFFFFFu : kRed;
    EXPECT_TRUE(c.visible ? ShowsBlock(frame, c.to.x, c.to.y, 3, 2, drawn)
                          : ShowsBlock(frame, 0, 0, 0, 0, drawn));
  }
}

TEST_F(DXGIPointerTest, CaptureOriginMovesTheShape) {
  ASSERT_TRUE(Open(Rect(10, 5, 40, 25)));
  BMP frame = Capture(PointerFrame(12, 7, SolidShape(1, 1, kRed)));
  EXPECT_TRUE(ShowsBlock(frame, 2, 2, 1, 1, kRed));
}

// 512 is the largest width or height drawn. The first case leaves a red shape at (0, 0), so the
// cases after it also show that a rejected shape does not bring back the one before.
TEST_F(DXGIPointerTest, OversizedOrUnknownShapesAreNotDrawn) {
  struct Case {
    UINT type, width, height;
    bool drawn;
  } cases[] = {
      {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 512, 1, true},
      {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 513, 1, false},
      {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 1, 513, false},
      {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, 1, 513, false},
      {3, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.width << "x" << c.height);
    auto shape = SolidShape(c.width, c.height, kRed);
    shape.type = c.type;
    BMP frame = Capture(PointerFrame(0, 0, shape));
    EXPECT_EQ(PixelAt(frame, 0, 0), c.drawn ? kRed : kDesk);
  }
  // The monochrome limit holds for both masks together: 257 rows each is 514.
  auto tall = simwin::dxgi::MonochromeShape(
      1, 257, [](UINT, UINT) { return false; }, [](UINT, UINT) { return false; });
  EXPECT_EQ(PixelAt(Capture(PointerFrame(0, 0, tall)), 0, 0), kDesk);
}

TEST_F(DXGIPointerTest, ShortMonochromeShapeIsReadOnlyAsFarAsItGoes) {
  // Pitch 1 and Height 8 promise 8 bytes; the shape holds 5, so only the
  // rows whose XOR byte it holds are drawn (XOR rows start at byte 4).
  auto shape = simwin::dxgi::MonochromeShape(
      1, 4, [](UINT, UINT) { return false; }, [](UINT, UINT) { return true; });
  shape.bytes.resize(5);
  BMP frame = Capture(PointerFrame(kAt.x, kAt.y, shape));
  EXPECT_TRUE(ShowsBlock(frame, kAt.x, kAt.y, 1, 1, 0xFFFFFFFFu));
}

// The capturer receives a shape in one buffer and draws from a separate copy, so losing the first
// does not lose the shape on screen. The receive buffer is made twice the shape's size: 100 bytes
// ask for 200, and 300 ask for 600, the size armed to fail.
TEST_F(DXGIPointerTest, FailedReceiveBufferKeepsTheLastShape) {
  auto red = SolidShape(1, 1, kRed);
  red.bytes.resize(100);
  BMP frame = Capture(PointerFrame(2, 2, red));
  EXPECT_TRUE(ShowsBlock(frame, 2, 2, 1, 1, kRed));
  ASSERT_EQ(ZTDXGITestPeer::ShapeBufferSize(*capturer), 200u);

  auto blue = SolidShape(1, 1, kBlue);
  blue.bytes.resize(300);
  g_failAllocationOf = 600;
  frame = Capture(PointerFrame(2, 2, blue));
  EXPECT_EQ(ZTDXGITestPeer::ShapeBufferSize(*capturer), 0u);
  EXPECT_EQ(ZTDXGITestPeer::ShapeBuffer(*capturer), nullptr);
  EXPECT_TRUE(ShowsBlock(frame, 2, 2, 1, 1, kRed));

  frame = Capture(PointerFrame(2, 2, blue));
  EXPECT_TRUE(ShowsBlock(frame, 2, 2, 1, 1, kBlue));

  // The result of a growth that fails, asked directly.
  DXGI_OUTDUPL_FRAME_INFO info{};
  // The buffer holds 600 bytes by now, so 1000 need a new one of 2000. Its allocation fails before
  // the duplication is asked for the shape, hence E_OUTOFMEMORY although no frame is held.
  info.PointerShapeBufferSize = 1000;
  g_failAllocationOf = 2000;
  EXPECT_EQ(ZTDXGITestPeer::GetPointer(*capturer, &info), E_OUTOFMEMORY);
  EXPECT_EQ(ZTDXGITestPeer::ShapeBufferSize(*capturer), 0u);
}

// The receive buffer asks for 200 bytes and the drawing copy for exactly 100, so arming 100 fails
// the copy alone. A later frame without a shape cannot repair that; the shape has to be sent
// again.
TEST_F(DXGIPointerTest, FailedDrawingCopyDrawsNoShapeUntilTheNextOne) {
  auto red = SolidShape(1, 1, kRed);
  red.bytes.resize(100);
  g_failAllocationOf = 100;
  BMP frame = Capture(PointerFrame(2, 2, red));
  EXPECT_EQ(g_failAllocationOf, 0u);
  EXPECT_FALSE(ZTDXGITestPeer::PointerShapeValid(*capturer));
  EXPECT_TRUE(ShowsBlock(frame, 0, 0, 0, 0, kRed));
  frame = Capture();
  EXPECT_TRUE(ShowsBlock(frame, 0, 0, 0, 0, kRed));
  frame = Capture(PointerFrame(2, 2, red));
  EXPECT_TRUE(ShowsBlock(frame, 2, 2, 1, 1, kRed));
}

TEST_F(DXGIPointerTest, MaskedShapeShorterThanItsRowsGrowsTheReceiveBuffer) {
  // 4x2 at pitch 16 spans 32 bytes; the duplication sends 12 (three pixels).
  auto shape = simwin::dxgi::MaskedColorShape(4, 2, [](UINT, UINT) { return 0x00FF0000u; });
  shape.bytes.resize(12);
  // The 12 bytes sent ask for only 24 at first, so a request for 32, two rows of 16, is the growth
  // to the span that the shape claims.
  g_failAllocationOf = 32;
  BMP frame = Capture(PointerFrame(kAt.x, kAt.y, shape));
  EXPECT_EQ(g_failAllocationOf, 0u);
  EXPECT_FALSE(ZTDXGITestPeer::PointerShapeValid(*capturer));
  EXPECT_TRUE(ShowsBlock(frame, 0, 0, 0, 0, kRed));

  frame = Capture(PointerFrame(kAt.x, kAt.y, shape));
  EXPECT_EQ(ZTDXGITestPeer::ShapeBufferSize(*capturer), 32u);
  EXPECT_EQ(ZTDXGITestPeer::CursorShapeSize(*capturer), 32u);
  // What was sent is drawn; the bytes never sent read as zero, which is
  // the mask value that copies (black).
  EXPECT_TRUE(FrameShows(frame, [](int x, int y) {
    int j = x - kAt.x, i = y - kAt.y;
    if (j < 0 || j >= 4 || i < 0 || i >= 2) return kDesk;
    return i == 0 && j < 3 ? kRed : 0xFF000000u;
  }));
}

// The pointer as a layer: each shape type as straight-alpha BGRA, its
// place in the frame, whether the frame shows it or not.
TEST_F(DXGIPointerTest, PointerRecordGivesEachShapeTypeAsStraightAlphaBgra) {
  // A layer cannot XOR with what lies beneath it, so pixels that would invert the desktop become
  // opaque black, and those that leave it alone become transparent. 0xFF445566 is of the first
  // kind; 0xFF000000 XORs with zero, changes nothing and is of the second.
  const uint32_t t = 0, black = 0xFF000000u, white = 0xFFFFFFFFu;
  struct Case {
    const char* name;
    simwin::dxgi::PointerShape shape;
    std::vector<uint32_t> image;  // 3 x 2
  } cases[] = {
      {"colour, padded rows",
       simwin::dxgi::ColorShape(3, 2, [](UINT c, UINT r) { return 0x40102030u + c + 16 * r; }, 20),
       {0x40102030u, 0x40102031u, 0x40102032u, 0x40102040u, 0x40102041u, 0x40102042u}},
      {"masked colour, padded rows",
       simwin::dxgi::MaskedColorShape(
           3, 2,
           [](UINT c, UINT r) {
             const uint32_t px[] = {0x00112233u, 0xFF000000u, 0xFF445566u,
                                    0x80778899u, 0x00000000u, 0xFFFFFFFFu};
             return px[r * 3 + c];
           },
           16),
       {0xFF112233u, t, black, t, black, black}},
      {"monochrome",
       simwin::dxgi::MonochromeShape(3, 2, [](UINT c, UINT r) { return (c + r) % 2 == 1 || c == 2; },
                                     [](UINT c, UINT) { return c >= 1; }),
       {black, black, black, t, white, black}},
  };
  const POINT places[] = {{-1, 28}, {48, -1}, {10, 10}};  // off the frame's edges, and inside
  uint32_t lastShape = 0;
  for (auto& c : cases) {
    for (POINT at : places) {
      SCOPED_TRACE(::testing::Message() << c.name << " at " << at.x << ", " << at.y);
      c.shape.hotSpot = {2, 1};
      Capture(PointerFrame(at.x, at.y, c.shape));
      ZTPointer p = capturer->GetPointerLayer();
      EXPECT_TRUE(p.visible);
      EXPECT_EQ(p.left, at.x);
      EXPECT_EQ(p.top, at.y);
      EXPECT_EQ(p.width, 3);
      EXPECT_EQ(p.height, 2);
      EXPECT_EQ(p.hotX, 2);
      EXPECT_EQ(p.hotY, 1);
      // The id changes with each shape received here, even when the same one is sent again for the
      // next place.
      EXPECT_NE(p.shapeId, lastShape);
      lastShape = p.shapeId;
      ASSERT_NE(p.image, nullptr);
      const auto* px = reinterpret_cast<const uint32_t*>(p.image);
      EXPECT_EQ(std::vector<uint32_t>(px, px + 6), c.image);
    }
  }
  // A frame without a new shape keeps its id; a hidden pointer is not visible.
  Capture(PointerFrame(5, 5, std::nullopt, false));
  ZTPointer p = capturer->GetPointerLayer();
  EXPECT_EQ(p.shapeId, lastShape);
  EXPECT_FALSE(p.visible);
  EXPECT_EQ(p.left, 5);
}

// The duplication gives the pointer's place and shape in the output's
// desktop, turned as the user sees it (the top-left corner of the shape,
// relative to the output's desktop coordinates), while the frame is the
// image unrotated, in which a turned desktop lies turned back (DMDO_90: by
// 90 degrees counter-clockwise). So the pointer goes where the image shows
// its desktop place, turned with the desktop, and so do its rectangles and
// its layer.
TEST_F(DXGIPointerTest, OnATurnedOutputThePointerLiesWhereTheImageShowsItsPlace) {
  const uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu;
  // Every pixel its own colour, so that a shape drawn mirrored shows.
  auto colour = [](UINT c, UINT r) { return 0xFF000040u | (c + 1) << 16 | (r + 1) << 8; };
  auto xorBit = [](UINT c, UINT r) { return (c + 2 * r) % 3 == 0; };
  const auto colourShape = simwin::dxgi::ColorShape(3, 2, colour);
  const auto monochrome =
      simwin::dxgi::MonochromeShape(3, 2, [](UINT, UINT) { return false; }, xorBit);
  struct Case {
    DWORD orientation;
    POINT at, movedTo;  // in the output's desktop
    bool mono = false;
  } cases[] = {
      {DMDO_DEFAULT, {6, 4}, {20, 9}},
      {DMDO_90, {6, 4}, {20, 9}},
      {DMDO_180, {6, 4}, {20, 9}},
      {DMDO_270, {6, 4}, {20, 9}},
      {DMDO_90, {6, 4}, {20, 9}, true},
      // Over the desktop's right and bottom edges: clipped in the frame.
      {DMDO_90, {28, 3}, {2, 49}},
      {DMDO_270, {28, 3}, {2, 49}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "orientation " << c.orientation << " at " << c.at.x
                                      << ", " << c.at.y << (c.mono ? " monochrome" : ""));
    const bool turned = c.orientation == DMDO_90 || c.orientation == DMDO_270;
    const LONG deskW = turned ? kHeight : kWidth, deskH = turned ? kWidth : kHeight;
    simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, deskW, deskH, c.orientation)});
    simwin::SetDesktopPixels(
        [](LONG x, LONG y) { return 0xFF800000u | static_cast<uint32_t>(x << 8 | y); });
    ASSERT_TRUE(Open(Rect(0, 0, deskW, deskH)));
    // The desktop pixel that frame pixel (x, y) shows, as the orientation
    // turns the desktop into the image.
    auto desktopAt = [&](LONG x, LONG y) -> POINT {
      switch (c.orientation) {
        case DMDO_90: return {deskW - 1 - y, x};
        case DMDO_180: return {deskW - 1 - x, deskH - 1 - y};
        case DMDO_270: return {y, deskH - 1 - x};
        default: return {x, y};
      }
    };
    // The shape's pixel over frame pixel (x, y) with the pointer at `at`.
    auto shapeAt = [&](POINT at, LONG x, LONG y, uint32_t& pixel) {
      const POINT d = desktopAt(x, y);
      const LONG j = d.x - at.x, i = d.y - at.y;
      if (j < 0 || j >= 3 || i < 0 || i >= 2) return false;
      pixel = c.mono ? (xorBit(j, i) ? white : black) : colour(j, i);
      return true;
    };
    auto shows = [&](POINT at) {
      return [&, at](int x, int y) {
        uint32_t pixel;
        if (shapeAt(at, x, y, pixel)) return pixel;
        const POINT d = desktopAt(x, y);
        return simwin::ScreenPixel(d.x, d.y);
      };
    };
    // The frame pixels the shape covers at `at`, as one rectangle.
    auto covered = [&](POINT at) {
      RECT r{kWidth, kHeight, 0, 0};
      uint32_t pixel;
      for (LONG y = 0; y < kHeight; ++y)
        for (LONG x = 0; x < kWidth; ++x)
          if (shapeAt(at, x, y, pixel))
            r = Rect(std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1),
                     std::max(r.bottom, y + 1));
      return r;
    };

    auto shape = c.mono ? monochrome : colourShape;
    shape.hotSpot = {2, 1};
    BMP frame = Capture(PointerFrame(c.at.x, c.at.y, shape));
    ASSERT_EQ(frame.width, kWidth);
    ASSERT_EQ(frame.height, kHeight);
    EXPECT_TRUE(FrameShows(frame, shows(c.at)));

    ZTPointer p = capturer->GetPointerLayer();
    EXPECT_EQ(p.width * p.height, 6);
    EXPECT_EQ(p.width, turned ? 2 : 3);
    ASSERT_NE(p.image, nullptr);
    const auto* image = reinterpret_cast<const uint32_t*>(p.image);
    for (int ly = 0; ly < p.height; ++ly)
      for (int lx = 0; lx < p.width; ++lx) {
        uint32_t pixel = 0;
        EXPECT_TRUE(shapeAt(c.at, p.left + lx, p.top + ly, pixel)) << lx << ", " << ly;
        EXPECT_EQ(image[ly * p.width + lx], pixel) << lx << ", " << ly;
      }
    const POINT hot = desktopAt(p.left + p.hotX, p.top + p.hotY);
    EXPECT_EQ(hot.x, c.at.x + 2);
    EXPECT_EQ(hot.y, c.at.y + 1);

    // A move without a new image: exactly the old place and the new one.
    simwin::dxgi::Frame moved = PointerFrame(c.movedTo.x, c.movedTo.y);
    moved.presented = false;
    frame = Capture(moved);
    EXPECT_TRUE(FrameShows(frame, shows(c.movedTo)));
    EXPECT_EQ(ChangedRects(*capturer), (std::vector<RECT>{covered(c.at), covered(c.movedTo)}));
  }
}

TEST_F(DXGIPointerTest, PointerRecordWithTheCursorOffAndOnARectangleAtAnOffset) {
  EXPECT_EQ(capturer->GetPointerLayer().image, nullptr) << "no shape known yet";
  // Turning the cursor off stops only the drawing into the frame. The record still reports the
  // pointer as visible, at its place within the rectangle.
  capturer->SetCursorVisible(false);
  ASSERT_TRUE(Open(Rect(5, 4, 45, 28)));
  BMP frame = Capture(PointerFrame(12, 9, SolidShape(2, 2, kRed)));
  EXPECT_TRUE(FrameShows(frame, [](int, int) { return kDesk; })) << "the host draws it";
  ZTPointer p = capturer->GetPointerLayer();
  EXPECT_TRUE(p.visible);
  EXPECT_EQ(p.left, 12 - 5);
  EXPECT_EQ(p.top, 9 - 4);
  capturer->DestroyCapturer();
  EXPECT_EQ(capturer->GetPointerLayer().image, nullptr) << "closed: none known";
}

}  // namespace
