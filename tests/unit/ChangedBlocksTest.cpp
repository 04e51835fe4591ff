// The changed rectangles of the back ends that compare each frame with the
// one before: checked against a comparison of the frames pixel by pixel,
// with the cursor drawn into them and moving, and whole after an open, a
// size change or a failed frame.
#include <memory>
#include <vector>

#include "CaptureFixture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"
#include "simwin/control_d3d9.h"

namespace {

const RECT kScreen = {0, 0, 100, 70};

enum class Backend { Gdi, PrintWindow, D3d9 };

std::unique_ptr<ZTWinScreenCapture> Make(Backend b) {
  switch (b) {
    case Backend::Gdi:
      return std::make_unique<ZTGDIScreenCapture>();
    case Backend::PrintWindow:
      return std::make_unique<ZTPrintWindowCapture>();
    case Backend::D3d9:
      break;
  }
  return std::make_unique<ZTDXScreenCapture>();
}

std::vector<RECT> Regions(ZTWinScreenCapture& c) {
  std::vector<RECT> rects(static_cast<size_t>(c.GetChangedRects(nullptr, 0)));
  c.GetChangedRects(rects.data(), static_cast<int>(rects.size()));
  return rects;
}

bool Inside(const RECT& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Every pixel that differs from the last frame lies in a rectangle, every
// rectangle holds one, and none reaches out of the frame.
::testing::AssertionResult RegionsMatch(const std::vector<uint32_t>& last, const BMP& frame,
                                        const std::vector<RECT>& rects) {
  const auto* px = reinterpret_cast<const uint32_t*>(frame.data);
  std::vector<bool> holds(rects.size(), false);
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      if (px[y * frame.width + x] == last[y * frame.width + x]) continue;
      bool covered = false;
      for (size_t i = 0; i < rects.size(); ++i)
        if (Inside(rects[i], x, y)) covered = holds[i] = true;
      if (!covered)
        return ::testing::AssertionFailure()
               << "changed pixel (" << x << ", " << y << ") uncovered";
    }
  for (size_t i = 0; i < rects.size(); ++i) {
    const RECT& r = rects[i];
    if (r.left < 0 || r.top < 0 || r.right > frame.width || r.bottom > frame.height)
      return ::testing::AssertionFailure() << "rectangle " << r << " outside the frame";
    if (!holds[i]) return ::testing::AssertionFailure() << "rectangle " << r << " changed nothing";
  }
  return ::testing::AssertionSuccess();
}

std::vector<uint32_t> Pixels(const BMP& frame) {
  const auto* px = reinterpret_cast<const uint32_t*>(frame.data);
  return std::vector<uint32_t>(px, px + static_cast<size_t>(frame.width) * frame.height);
}

class ChangedBlocksTest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    simwin::Monitor m;
    m.width = 100;
    m.height = 70;
    m.desktopHorzRes = m.horzRes = 100;
    simwin::SetMonitors({m});
    Paint(0);
  }
  void TearDown() override {
    capturer.reset();
    SimwinTest::TearDown();
  }
  // A screen whose pixels have alpha 0, as Wine's do; `spot` (when not 0)
  // changes the pixel at (spot, spot / 2).
  void Paint(int spot) {
    auto pixel = [spot](LONG x, LONG y) -> uint32_t {
      if (spot && x == spot && y == spot / 2) return 0x00FFFFFFu;
      return static_cast<uint32_t>(x * 3 + y * 7) & 0x00FFFFFFu;
    };
    simwin::SetDesktopPixels(pixel);
    if (window) simwin::WindowOf(window).content = pixel;
  }
  HWND Open(Backend b) {
    capturer = Make(b);
    HWND target = GetDesktopWindow();
    if (b == Backend::PrintWindow) target = window = simwin::CreateTestWindow(kScreen);
    Paint(0);
    EXPECT_TRUE(capturer->CreateCapturer(target, kScreen));
    return target;
  }
  // A frame, checked against the last one; false when none came.
  bool Frame(const char* what) {
    SCOPED_TRACE(what);
    BMP frame{};
    if (!capturer->CaptureImage(frame)) return false;
    const std::vector<RECT> rects = Regions(*capturer);
    for (size_t i = 0; i < static_cast<size_t>(frame.width) * frame.height; ++i)
      if ((reinterpret_cast<const uint32_t*>(frame.data)[i] >> 24) != 0xFF) {
        ADD_FAILURE() << "pixel " << i << " not opaque";
        break;
      }
    if (last.empty()) {
      wholes += rects.size() == 1 && rects[0] == RECT{0, 0, frame.width, frame.height};
    } else {
      EXPECT_TRUE(RegionsMatch(last, frame, rects));
    }
    count = static_cast<int>(rects.size());
    last = Pixels(frame);
    return true;
  }

  std::unique_ptr<ZTWinScreenCapture> capturer;
  HWND window = nullptr;
  std::vector<uint32_t> last;
  int count = -1, wholes = 0;
};

// A change of a few pixels, then the cursor moving over a screen that does
// not change, then staying: exact regions, and none when nothing changed.
TEST_F(ChangedBlocksTest, ChangesAndAMovingCursorGiveExactlyTheirBlocks) {
  struct Case {
    const char* name;
    Backend backend;
    bool monochromeCursor;
  } cases[] = {{"gdi, colour cursor", Backend::Gdi, false},
               {"gdi, monochrome cursor", Backend::Gdi, true},
               {"d3d9, colour cursor", Backend::D3d9, false},
               {"printwindow (no cursor drawn)", Backend::PrintWindow, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simwin::CursorState cursor;
    cursor.flags = CURSOR_SHOWING;
    auto mask = [](LONG col, LONG r) { return (col + r) % 3 == 0; };
    cursor.image =
        c.monochromeCursor
            ? simwin::MonochromeCursor(12, 12, mask, [](LONG col, LONG) { return col % 2 == 0; })
            : simwin::ColorCursor(
                  12, 12, [](LONG col, LONG) { return 0x80FF0000u | uint32_t(col); }, mask);
    simwin::SetCursor(cursor);
    Open(c.backend);
    WaitForHookThread();
    simwin::InjectMouseEvent(WM_MOUSEMOVE, 20, 20);
    last.clear();
    wholes = 0;
    ASSERT_TRUE(Frame("first"));
    EXPECT_EQ(wholes, 1) << "the first frame is whole";
    ASSERT_TRUE(Frame("unchanged"));
    EXPECT_EQ(count, 0);
    Paint(70);
    ASSERT_TRUE(Frame("one pixel"));
    EXPECT_EQ(count, 1);
    for (POINT at : {POINT{30, 28}, POINT{31, 28}, POINT{90, 65}, POINT{3, 60}}) {
      simwin::InjectMouseEvent(WM_MOUSEMOVE, at.x, at.y);
      ASSERT_TRUE(Frame("cursor moved"));
      if (c.backend == Backend::PrintWindow) {
        EXPECT_EQ(count, 0);
      } else {
        EXPECT_GE(count, 1) << "its old and new places";
      }
      ASSERT_TRUE(Frame("cursor stayed"));
      EXPECT_EQ(count, 0);
    }
    capturer->DestroyCapturer();
    capturer.reset();
    if (window) DestroyWindow(window);
    window = nullptr;
  }
}

// After a reopen for a new rectangle or a failed frame the next frame is
// whole; with change detection off, every frame is.
TEST_F(ChangedBlocksTest, AfterAReopenAFailureOrWithDetectionOffFramesAreWhole) {
  for (Backend b : {Backend::Gdi, Backend::PrintWindow, Backend::D3d9}) {
    SCOPED_TRACE(static_cast<int>(b));
    HWND target = Open(b);
    last.clear();
    wholes = 0;
    ASSERT_TRUE(Frame("first"));
    ASSERT_TRUE(Frame("second"));
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(
        capturer->ChangeWindowRect(b == Backend::PrintWindow ? kScreen : RECT{0, 0, 90, 60}));
    last.clear();
    ASSERT_TRUE(Frame("after the new rectangle"));
    if (b == Backend::D3d9) {
      simwin::d3d9::FailNext(simwin::d3d9::Step::LockRect);
      BMP failed{};
      EXPECT_FALSE(capturer->CaptureImage(failed));
      last.clear();
      ASSERT_TRUE(Frame("after a failed frame"));
    }
    capturer->SetChangeDetection(false);
    last.clear();
    ASSERT_TRUE(Frame("detection off"));
    last.clear();
    ASSERT_TRUE(Frame("still off"));
    capturer->SetChangeDetection(true);
    last.clear();
    ASSERT_TRUE(Frame("on again: the first compared frame is whole"));
    ASSERT_TRUE(Frame("compared"));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(wholes, b == Backend::D3d9 ? 6 : 5);
    (void)target;
    capturer->DestroyCapturer();
    capturer.reset();
    if (window) DestroyWindow(window);
    window = nullptr;
  }
}

// A host may write into the frame it got (convert it in place, say): the
// next frame shows the screen again everywhere, not the host's pixels.
TEST_F(ChangedBlocksTest, WhatTheHostWroteIntoAFrameIsGoneFromTheNext) {
  for (Backend b : {Backend::Gdi, Backend::PrintWindow, Backend::D3d9}) {
    SCOPED_TRACE(static_cast<int>(b));
    Open(b);
    last.clear();
    ASSERT_TRUE(Frame("first"));
    ASSERT_TRUE(Frame("second"));
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
    for (size_t i = 0; i < static_cast<size_t>(frame.width) * 40; ++i)
      reinterpret_cast<uint32_t*>(frame.data)[i] = 0xFF123456u;
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_EQ(Pixels(frame), last);
    capturer.reset();
    if (window) DestroyWindow(window);
    window = nullptr;
  }
}

}  // namespace
