// The DXGI capturer copies only what the duplication says changed: its
// frames must equal whole copies of the same desktop, and the rectangles it
// reports must cover every pixel that changed.
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "DXGITestSupport.h"

using namespace dxgi_test;
using simwin::dxgi::Step;

namespace {

const LONG kW = 64, kH = 48;
const uint32_t kRed = 0xFFFF0000u;

// The test's own model of the desktop, stored row by row. The accessor does not check its
// arguments, so rectangles go through Clip before their pixels are touched.
struct Image {
  std::vector<uint32_t> px = std::vector<uint32_t>(static_cast<size_t>(kW) * kH, 0xFF204060u);
  uint32_t& at(LONG x, LONG y) { return px[static_cast<size_t>(y) * kW + x]; }
};

// Takes a snapshot, so a queued frame keeps showing the desktop of its own step while the script
// goes on painting the image. The shared pointer lets copies of the function share that one
// snapshot.
std::function<uint32_t(LONG, LONG)> Show(const Image& image) {
  auto copy = std::make_shared<Image>(image);
  return [copy](LONG x, LONG y) { return copy->at(x, y); };
}

// A rectangle beyond an edge comes out empty or even inverted: left 66 and right 68 become 66 and
// 64. Loops from left to right then run zero times, and Inside finds no pixel in it.
RECT Clip(RECT r) {
  return Rect(std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min(r.right, kW),
              std::min(r.bottom, kH));
}

// Right and bottom are exclusive, as in Windows rectangles, so an empty rectangle contains
// nothing.
bool Inside(const std::vector<RECT>& rects, int x, int y) {
  for (const RECT& r : rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

// A frame's pixels, 4 or 8 bytes each, as 64-bit values.
std::vector<uint64_t> Pixels(const BMP& frame) {
  const size_t count = static_cast<size_t>(frame.width) * frame.height;
  // Tells the two formats apart without being told: the size divided by the pixel count is 4 or 8.
  // With 4 bytes the rest of each 64-bit value stays zero, so equal pixels give equal values.
  const size_t bytes = frame.size / count;
  std::vector<uint64_t> out(count, 0);
  for (size_t i = 0; i < count; ++i) std::memcpy(&out[i], frame.data + i * bytes, bytes);
  return out;
}

::testing::AssertionResult SamePixels(const std::vector<uint64_t>& a,
                                      const std::vector<uint64_t>& b, int w) {
  // Stops at the first difference and reads b at the same indices, so the caller must have made
  // sure that both frames have the same size. The width serves only to turn an index into
  // coordinates for the message.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return ::testing::AssertionFailure() << "pixel (" << i % w << ", " << i / w << ") is 0x"
                                           << std::hex << a[i] << ", a whole copy gives 0x" << b[i];
  return ::testing::AssertionSuccess();
}

// The desktop's colours and the frames' format.
enum class Colour { Sdr, HdrToBgra8, HdrAsRgba16f };

struct OracleCase {
  int seed;
  Colour colour;
};

void PrintTo(const OracleCase& c, std::ostream* os) {
  // Indexed by the enum's value, so the names must stay in the order in which Colour lists them.
  const char* names[] = {"Sdr", "HdrToBgra8", "HdrAsRgba16f"};
  *os << names[static_cast<int>(c.colour)] << "Seed" << c.seed;
}

// Two monitors that show the same image: the capturer under test on the
// first, and on the second a reference capturer whose every frame is a
// whole copy (its duplication never says what changed).
class DXGIOracleTest : public SimwinTest, public ::testing::WithParamInterface<OracleCase> {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    simwin::Monitor a;
    a.deviceName = kDisplay1;
    a.width = kW;
    a.height = kH;
    a.horzRes = a.desktopHorzRes = kW;
    a.targetId = 0x100;
    if (GetParam().colour != Colour::Sdr) {
      // Half floats at a raised white, converted region by region.
      simwin::dxgi::SetOutputVersion(6);
      a.halfFloatDesktop = true;
      a.hdr = true;
      a.sdrWhiteLevel = 3500;
    }
    // Copied after the colour settings above, so that both monitors have the same depth and white
    // level. The name, place, state flags and target id must differ, or the two could not be told
    // apart.
    simwin::Monitor b = a;
    b.deviceName = kDisplay2;
    b.x = kW;
    b.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    b.targetId = 0x200;
    simwin::SetMonitors({a, b});
    tested->SetMonitorName(kDisplay1);
    reference->SetMonitorName(kDisplay2);
    if (GetParam().colour == Colour::HdrAsRgba16f) {
      tested->SetPixelFormat(ZTPixelFormat::RGBA16F);
      reference->SetPixelFormat(ZTPixelFormat::RGBA16F);
    }
  }
  void TearDown() override {
    // Both capturers must be gone before the count, which would otherwise include the duplications
    // they hold, and before the simulated system is taken down.
    tested.reset();
    reference.reset();
    EXPECT_EQ(simwin::dxgi::LiveDuplications(), 0);
    SimwinTest::TearDown();
  }

  std::unique_ptr<ZTDXGIScreenCapture> tested = std::make_unique<ZTDXGIScreenCapture>();
  std::unique_ptr<ZTDXGIScreenCapture> reference = std::make_unique<ZTDXGIScreenCapture>();
};

simwin::dxgi::PointerShape RandomShape(std::mt19937& rng) {
  const UINT w = 1 + rng() % 12, h = 1 + rng() % 12;
  // Drawn once, before the shape is built. The pixel function is then a pure function of its
  // position and uses up no random numbers, so the script stays repeatable however often the shape
  // is read.
  const uint32_t seed = rng();
  auto pixel = [seed](UINT c, UINT r) { return (seed * (c + 7) * (r + 3)) ^ seed; };
  switch (rng() % 3) {
    case 0:
      return simwin::dxgi::ColorShape(w, h, pixel, rng() % 2 ? 0 : w * 4 + 8);
    // Alpha alternates between 0xFF and 0 like a chessboard, so both kinds of masked pixel occur
    // side by side in shapes larger than one pixel.
    case 1:
      return simwin::dxgi::MaskedColorShape(
          w, h, [&](UINT c, UINT r) { return (pixel(c, r) & 0x00FFFFFFu) | ((c + r) % 2 ? 0xFF000000u : 0); },
          rng() % 2 ? 0 : w * 4 + 4);
    default:
      return simwin::dxgi::MonochromeShape(
          w, h, [=](UINT c, UINT r) { return (pixel(c, r) & 1) != 0; },
          [=](UINT c, UINT r) { return (pixel(c, r) & 2) != 0; });
  }
}

// A long random script of what a desktop does, for several seeds, on the
// whole monitor and on a rectangle at an offset.
TEST_P(DXGIOracleTest, EveryFrameEqualsAWholeCopyAndItsRectanglesCoverEveryChange) {
  const RECT rects[] = {Rect(0, 0, kW, kH), Rect(13, 7, 53, 37)};
  for (const RECT& rect : rects) {
    SCOPED_TRACE(::testing::Message() << "seed " << GetParam().seed << " rect " << rect);
    // Seeded again for each rectangle. No draw depends on the rectangle, so both runs replay the
    // same desktop script.
    std::mt19937 rng(static_cast<uint32_t>(GetParam().seed));
    ASSERT_TRUE(tested->CreateCapturer(GetDesktopWindow(), rect));
    // The second monitor starts at x = kW, so shifting the rectangle by that much selects the same
    // part of the image.
    ASSERT_TRUE(reference->CreateCapturer(
        GetDesktopWindow(), Rect(rect.left + kW, rect.top, rect.right + kW, rect.bottom)));
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    Image image;
    std::vector<uint64_t> before;
    // A time-out leaves the record as the last frame filled it.
    BMP frame{}, expected{};
    bool delivered = false;
    int incremental = 0;
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(step);
      simwin::dxgi::Frame f;
      // Kind 0 is a time-out, 1 a frame without a new image, 2 and 3 include a move, 4 has five
      // dirty rectangles, 5 announces too little metadata and 6 makes a metadata call fail. The
      // others are plain frames with up to two dirty rectangles. Step 0 is fixed at 9, because a
      // time-out before the first frame would have no earlier image to fall back on.
      const int kind = step == 0 ? 9 : static_cast<int>(rng() % 10);
      bool timeOut = kind == 0;
      f.presented = kind != 1;
      auto randomRect = [&] {
        // Often at the edges or beyond them, and outside the rectangle.
        LONG x = static_cast<LONG>(rng() % (kW + 8)) - 4, y = static_cast<LONG>(rng() % (kH + 8)) - 4;
        return Clip(Rect(x, y, x + 1 + static_cast<LONG>(rng() % 20), y + 1 + static_cast<LONG>(rng() % 16)));
      };
      if (f.presented && !timeOut) {
        // The list is set even if nothing gets added to it, so the frame states exactly what
        // changed rather than leaving that open.
        f.dirtyRects.emplace();
        if (kind == 2 || kind == 3) {
          // A move: the destination takes what the source showed.
          RECT dst = randomRect();
          LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
          // The offsets go from 0 to kW - dw and from 0 to kH - dh, which keeps the whole source
          // inside the image.
          POINT src{static_cast<LONG>(rng() % (kW - dw + 1)), static_cast<LONG>(rng() % (kH - dh + 1))};
          // Source and destination may overlap. Reading from an untouched copy keeps pixels that
          // were already moved from being moved a second time.
          Image old = image;
          for (LONG y = 0; y < dh; ++y)
            for (LONG x = 0; x < dw; ++x) image.at(dst.left + x, dst.top + y) = old.at(src.x + x, src.y + y);
          f.moveRects.push_back(DXGI_OUTDUPL_MOVE_RECT{src, dst});
        }
        const int dirty = kind == 4 ? 5 : static_cast<int>(rng() % 3);
        if (kind == 4) f.accumulatedFrames = 3;
        for (int i = 0; i < dirty; ++i) {
          RECT r = randomRect();
          // The product x * y varies the colour within the rectangle, so a copy that is off by a
          // pixel shows up. It is at most 63 * 47 = 2961, so it never reaches the alpha byte.
          const uint32_t colour = 0xFF000000u | rng();
          for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) image.at(x, y) = colour ^ static_cast<uint32_t>(x * y);
          f.dirtyRects->push_back(r);
        }
        if (kind == 5) f.announcedMetadataSize = 4;  // asks for more
      }
      // The tested capturer runs first below, so it is the one that meets this failure; it has to
      // recover without knowing what changed.
      if (kind == 6) simwin::dxgi::FailNext(rng() % 2 ? Step::GetFrameMoveRects : Step::GetFrameDirtyRects);
      if (rng() % 3 == 0) {
        f.lastMouseUpdateTime = 1;
        // Up to eight pixels beyond each edge, so shapes also hang over the border or lie wholly
        // outside.
        f.pointerPosition = {static_cast<LONG>(rng() % (kW + 16)) - 8, static_cast<LONG>(rng() % (kH + 16)) - 8};
        f.pointerVisible = rng() % 5 != 0;
        if (rng() % 3 == 0) f.shape = RandomShape(rng);
      }
      if (rng() % 17 == 0) {
        const bool visible = rng() % 2 != 0;
        // Both capturers are switched together, otherwise the pointer alone would make their
        // frames differ.
        tested->SetCursorVisible(visible);
        reference->SetCursorVisible(visible);
      }
      f.pixels = Show(image);
      // The reference copies whole, with the same pointer report.
      simwin::dxgi::Frame whole = f;
      // Set even when the tested capturer gets no new image, so the reference has a complete
      // picture to copy at every step. Together with the metadata size of zero this forces its
      // whole copy.
      whole.presented = true;
      whole.moveRects.clear();
      whole.dirtyRects.emplace();
      whole.announcedMetadataSize = 0;
      if (timeOut) {
        // Nothing about the pointer comes with a time-out.
        whole.lastMouseUpdateTime = 0;
        whole.shape.reset();
      }
      if (timeOut)
        simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
      else
        simwin::dxgi::QueueFrame(f);
      // Both capturers take their results from one queue, so the order of queueing here must match
      // the order of the two captures below.
      simwin::dxgi::QueueFrame(whole);

      const bool ok = tested->CaptureImage(frame);
      ASSERT_TRUE(reference->CaptureImage(expected));
      if (!delivered) {
        ASSERT_FALSE(timeOut) << "the script starts with a frame";
        ASSERT_TRUE(ok);
      }
      // A time-out counts as success too once a frame has been delivered, and the comparison then
      // runs on the pixels the record already holds.
      ASSERT_EQ(ok, true);
      delivered = true;
      ASSERT_EQ(frame.size, expected.size);
      // A copy, so that it can serve as the earlier frame in the next step after the capturer has
      // written over its buffer.
      std::vector<uint64_t> now = Pixels(frame);
      ASSERT_TRUE(SamePixels(now, Pixels(expected), w));
      std::vector<RECT> changed = ChangedRects(*tested);
      // Skipped for the first frame, which has no predecessor. The check goes one way: a changed
      // pixel must be reported, but a reported rectangle may contain pixels that kept their value.
      if (!before.empty()) {
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            if (now[static_cast<size_t>(y) * w + x] != before[static_cast<size_t>(y) * w + x])
              ASSERT_TRUE(Inside(changed, x, y)) << "changed pixel (" << x << ", " << y << ") not reported";
      }
      if (changed.size() != 1 || !(changed[0] == Rect(0, 0, w, h))) ++incremental;
      before = std::move(now);
    }
    // Without this, a capturer that copied and reported the whole frame each time would pass
    // everything above.
    EXPECT_GT(incremental, 100) << "most frames copy only what changed";
    tested->DestroyCapturer();
    reference->DestroyCapturer();
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DXGIOracleTest,
                         ::testing::Values(OracleCase{1, Colour::Sdr}, OracleCase{2, Colour::Sdr},
                                           OracleCase{3, Colour::Sdr}, OracleCase{4, Colour::Sdr},
                                           OracleCase{5, Colour::HdrToBgra8},
                                           OracleCase{6, Colour::HdrToBgra8},
                                           OracleCase{7, Colour::HdrAsRgba16f},
                                           OracleCase{8, Colour::HdrAsRgba16f}));

class DXGIChangedRegionsTest : public DXGITest {
 protected:
  // Takes the first frame out of the way, because it is copied whole. The tests then start from a
  // filled mirror and see what later frames add.
  void SetUp() override {
    DXGITest::SetUp();
    ASSERT_TRUE(Open());
    simwin::dxgi::QueueFrame();
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
  }

  // Pixels copied into the mirror by the next capture, and its rectangles.
  uint64_t Capture(std::vector<RECT>& rects) {
    // The history keeps a running total, so the difference is what this one capture copied.
    const uint64_t before = simwin::dxgi::History().copiedPixels;
    BMP frame{};
    EXPECT_TRUE(capturer->CaptureImage(frame));
    rects = ChangedRects(*capturer);
    return simwin::dxgi::History().copiedPixels - before;
  }

  static simwin::dxgi::Frame Dirty(std::vector<RECT> rects) {
    simwin::dxgi::Frame f;
    f.dirtyRects = std::move(rects);
    return f;
  }
};

TEST_F(DXGIChangedRegionsTest, CopiesOnlyTheRectanglesThatChangedAndReportsThem) {
  std::vector<RECT> rects;
  simwin::dxgi::Frame moved = Dirty({Rect(1, 2, 4, 6)});
  moved.moveRects.push_back(DXGI_OUTDUPL_MOVE_RECT{{0, 0}, Rect(10, 10, 15, 12)});
  simwin::dxgi::QueueFrame(moved);
  // The dirty rectangle is 3 x 4 = 12 pixels and the move's destination 5 x 2 = 10. The move's
  // source does not count, and moves are reported ahead of dirty rectangles.
  EXPECT_EQ(Capture(rects), 12u + 10u);
  EXPECT_EQ(rects, (std::vector<RECT>{Rect(10, 10, 15, 12), Rect(1, 2, 4, 6)}));

  // Outside the image it is clipped; nothing changed copies nothing.
  simwin::dxgi::QueueFrame(Dirty({Rect(kWidth - 2, kHeight - 1, kWidth + 5, kHeight + 5)}));
  EXPECT_EQ(Capture(rects), 2u);
  EXPECT_EQ(rects, (std::vector<RECT>{Rect(kWidth - 2, kHeight - 1, kWidth, kHeight)}));
  // The right edge is exclusive, so a rectangle ending at 0 does not reach column 0.
  simwin::dxgi::QueueFrame(Dirty({Rect(-5, 0, 0, 5)}));
  EXPECT_EQ(Capture(rects), 0u);
  EXPECT_TRUE(rects.empty());
}

// On a rectangle at an offset, what the duplication says changed comes back
// in frame pixels: exactly the part inside the frame, or nothing.
TEST_F(DXGIChangedRegionsTest, RectanglesOfAnOffsetCaptureAreExactAndInsideTheFrame) {
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, 64, 48)});
  const RECT capture = Rect(2, 6, 50, 40);  // at (2, 6): y above x
  ASSERT_TRUE(Open(capture));
  std::vector<RECT> rects;
  // The first frame after opening is copied whole, so it is taken here and its rectangles are
  // dropped.
  simwin::dxgi::QueueFrame();
  Capture(rects);
  struct Case {
    const char* what;
    std::vector<RECT> dirty;
    std::vector<DXGI_OUTDUPL_MOVE_RECT> moves;
    // The dirty rectangle less (2, 6), cut to the 48 x 34 frame. For the first case (3, 11, 43,
    // 41) becomes (1, 5, 41, 35), and the bottom is cut to 34. In the third case the left edge
    // becomes 50, past the width, so nothing is left.
    std::vector<RECT> reported;
  } cases[] = {
      {"inside, lower right cut off", {Rect(3, 11, 43, 41)}, {}, {Rect(1, 5, 41, 34)}},
      {"over the top-left corner", {Rect(0, 0, 10, 10)}, {}, {Rect(0, 0, 8, 4)}},
      {"in the image, right of the frame", {Rect(52, 0, 60, 10)}, {}, {}},
      {"in the image, below the frame", {Rect(10, 42, 20, 48)}, {}, {}},
      {"a move's destination", {}, {{{0, 0}, Rect(20, 20, 30, 30)}}, {Rect(18, 14, 28, 24)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simwin::dxgi::Frame f = Dirty(c.dirty);
    f.moveRects = c.moves;
    simwin::dxgi::QueueFrame(f);
    Capture(rects);
    EXPECT_EQ(rects, c.reported);
  }
}

TEST_F(DXGIChangedRegionsTest, TimeOutAndPointerOnlyUpdateCopyNoImage) {
  std::vector<RECT> rects;
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  EXPECT_EQ(Capture(rects), 0u);
  EXPECT_TRUE(rects.empty());
  simwin::dxgi::Frame pointerOnly = PointerFrame(5, 5);
  // Without a new image there is nothing to copy, although the pointer has moved.
  pointerOnly.presented = false;
  simwin::dxgi::QueueFrame(pointerOnly);
  EXPECT_EQ(Capture(rects), 0u);
  EXPECT_TRUE(rects.empty()) << "no shape yet: nothing drawn";
  EXPECT_EQ(simwin::dxgi::History().getFrameDirtyRects, 0) << "the frames said nothing changed";
}

TEST_F(DXGIChangedRegionsTest, MetadataLargerThanAnnouncedIsFetchedInFull) {
  std::vector<RECT> dirty;
  // Single pixels along the diagonal do not overlap, so the copied total is exactly 20 and the
  // reported list can be compared one by one.
  for (LONG i = 0; i < 20; ++i) dirty.push_back(Rect(i, i, i + 1, i + 1));
  simwin::dxgi::Frame f = Dirty(dirty);
  // Announces room for one rectangle where twenty are needed, so the first request comes back
  // short and a second one must follow.
  f.announcedMetadataSize = sizeof(RECT);
  simwin::dxgi::QueueFrame(f);
  std::vector<RECT> rects;
  EXPECT_EQ(Capture(rects), 20u);
  EXPECT_EQ(rects, dirty);
  EXPECT_GE(simwin::dxgi::History().getFrameDirtyRects, 2);
}

// Whatever leaves the mirror or the frame unsure, the next frame is whole.
TEST_F(DXGIChangedRegionsTest, CopiesWholeWhenItCannotTrustWhatItHolds) {
  const uint64_t whole = static_cast<uint64_t>(kWidth) * kHeight;
  struct Case {
    const char* what;
    std::function<void()> before;
    simwin::dxgi::Frame frame;
  } cases[] = {
      {"move rectangles unreadable", [] { simwin::dxgi::FailNext(Step::GetFrameMoveRects); },
       Dirty({Rect(0, 0, 1, 1)})},
      {"dirty rectangles unreadable", [] { simwin::dxgi::FailNext(Step::GetFrameDirtyRects); },
       Dirty({Rect(0, 0, 1, 1)})},
      {"no metadata for a new image", [] {}, [] {
         simwin::dxgi::Frame f;
         f.dirtyRects.emplace();
         f.announcedMetadataSize = 0;
         return f;
       }()},
      {"reopened", [this] { ASSERT_TRUE(capturer->ChangeWindowRect(Rect(0, 0, kWidth, kHeight))); },
       Dirty({Rect(0, 0, 1, 1)})},
      {"a new duplication", [] { simwin::dxgi::QueueResult(DXGI_ERROR_INVALID_CALL); },
       Dirty({Rect(0, 0, 1, 1)})},
      {"the last frame failed", [this] {
         // This frame's change is consumed but never delivered. The next frame does not mention it
         // again, so trusting its single rectangle would lose the change.
         simwin::dxgi::FailNext(Step::Map);
         simwin::dxgi::QueueFrame(Dirty({Rect(0, 0, 1, 1)}));
         BMP failed{};
         EXPECT_FALSE(capturer->CaptureImage(failed));
       }, Dirty({Rect(0, 0, 1, 1)})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs before the frame is queued, so a failure or result it scripts is met first.
    c.before();
    // The whole desktop changes while most of the frames below admit to one pixel. A capturer that
    // believed them would leave old pixels behind and fail the comparison.
    simwin::SetDesktopPixels([](LONG x, LONG y) { return 0xFF000000u | static_cast<uint32_t>(x * 31 + y); });
    simwin::dxgi::QueueFrame(c.frame);
    std::vector<RECT> rects;
    EXPECT_EQ(Capture(rects), whole);
    EXPECT_EQ(rects, std::vector<RECT>{Rect(0, 0, kWidth, kHeight)});
    BMP frame{};
    // Capture keeps its own record to itself, so the pixels are viewed directly in the capturer's
    // buffer; nothing is copied or owned here.
    frame.data = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(ZTDXGITestPeer::FrameBuffer(*capturer)));
    frame.width = kWidth;
    frame.height = kHeight;
    EXPECT_TRUE(FrameShows(frame, [](int x, int y) { return simwin::ScreenPixel(x, y); }));
    // One flat colour, so that the next case's pattern cannot already be in the buffer from this
    // one.
    simwin::SetDesktopPixels([](LONG, LONG) { return 0xFF000000u; });
    simwin::dxgi::QueueFrame();
    EXPECT_EQ(Capture(rects), whole);
  }
}

TEST_F(DXGIChangedRegionsTest, PointerOldAndNewPlacesChangeOnlyWhileItIsDrawn) {
  std::vector<RECT> rects;
  simwin::dxgi::QueueFrame(PointerFrame(10, 10, SolidShape(3, 2, kRed)));
  simwin::dxgi::Frame f = PointerFrame(20, 5);
  f.presented = false;
  // Takes the red pointer's first appearance, so the next capture has an old place to clear as
  // well as a new one to draw.
  Capture(rects);
  simwin::dxgi::QueueFrame(f);
  // No image pixels are copied: what lay under the old pointer has to come from pixels the
  // capturer already holds. Both places are reported, each with the shape's size of 3 x 2.
  EXPECT_EQ(Capture(rects), 0u);
  EXPECT_EQ(rects, (std::vector<RECT>{Rect(10, 10, 13, 12), Rect(20, 5, 23, 7)}));

  // Turned off, the pointer leaves the frame at the next call, time-out or not.
  capturer->SetCursorVisible(false);
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  Capture(rects);
  // Just the place the pointer leaves, since nothing is drawn elsewhere.
  EXPECT_EQ(rects, std::vector<RECT>{Rect(20, 5, 23, 7)});
  const uint32_t* px = ZTDXGITestPeer::FrameBuffer(*capturer);
  EXPECT_NE(px[5 * kWidth + 20], kRed);
  simwin::dxgi::Frame again = PointerFrame(30, 6);
  again.presented = false;
  simwin::dxgi::QueueFrame(again);
  Capture(rects);
  EXPECT_TRUE(rects.empty()) << "the pointer is left out while it is not drawn";
  for (int i = 0; i < kWidth * kHeight; ++i) ASSERT_NE(px[i], kRed);
}

// A turned output's frame is its unrotated image, and so are the
// rectangles: both as the duplication gives them.
TEST_F(DXGITest, TurnedOutputsRectanglesAreInTheUnrotatedImage) {
  // The monitor is kHeight wide and kWidth high on the desktop, so the unrotated image is kWidth
  // wide and kHeight high; the checks on the frame's width and rectangle tell the two apart.
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, kHeight, kWidth, DMDO_90)});
  ASSERT_TRUE(Open(Rect(0, 0, kHeight, kWidth)));
  uint32_t shade = 0xFF101010u;
  // Captures the shade by reference, so assigning a new shade later changes the 8 x 4 block in the
  // frame's pixels and in the expected image alike, without building either again.
  auto image = [&shade](LONG x, LONG y) {
    const bool inside = x >= 2 && x < 10 && y >= 3 && y < 7;
    return inside ? shade : 0xFF000000u | static_cast<uint32_t>(x << 8 | y);
  };
  simwin::dxgi::Frame f;
  f.pixels = image;
  simwin::dxgi::QueueFrame(f);
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  shade = 0xFFEEEEEEu;
  f.dirtyRects = std::vector<RECT>{Rect(2, 3, 10, 7)};
  simwin::dxgi::QueueFrame(f);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, kWidth);
  EXPECT_TRUE(FrameShows(frame, image));
  EXPECT_EQ(ChangedRects(*capturer), std::vector<RECT>{Rect(2, 3, 10, 7)});
}

}  // namespace
