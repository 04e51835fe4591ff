#include <memory>
#include <vector>

#include "CaptureFixture.h"
#include "ZTGDIScreenCapture.h"

namespace {

class GDIScreenCaptureTest : public SimwinTest {
 protected:
  void TearDown() override {
    capturer.reset();
    SimwinTest::TearDown();
  }
  std::unique_ptr<ZTGDIScreenCapture> capturer = std::make_unique<ZTGDIScreenCapture>();
};

TEST_F(GDIScreenCaptureTest, ClosedCapturerGivesNoFrame) {
  BMP frame = SentinelFrame();
  EXPECT_EQ(capturer->GetInitRotation(), -1);
  EXPECT_FALSE(capturer->CaptureImage(frame));
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 8, 8)));
  EXPECT_EQ(capturer->GetInitRotation(), -1);
  EXPECT_TRUE(capturer->DestroyCapturer());
  EXPECT_TRUE(capturer->DestroyCapturer());
  EXPECT_FALSE(capturer->CaptureImage(frame));
  EXPECT_TRUE(Untouched(frame));
  EXPECT_EQ(simwin::Live().dcs, 0);
}

TEST_F(GDIScreenCaptureTest, WindowIsCopiedFromItsTopLeftWithTheCursorRelativeToIt) {
  HWND w = simwin::CreateTestWindow(Rect(100, 100, 900, 700));
  // Frame and caption included: the copy starts at the window's corner.
  simwin::WindowOf(w).client = Rect(4, 30, 796, 596);
  ShowWhiteCursorAt(0, 0);
  WaitForHookThread();
  simwin::InjectMouseEvent(WM_MOUSEMOVE, 150, 160);
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(100, 100, 900, 700)));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 800);
  EXPECT_EQ(frame.height, 600);
  auto expected = [&](int x, int y) {
    bool underCursor = x >= 50 && x < 53 && y >= 60 && y < 63;
    return underCursor ? 0xFFFFFFFFu : simwin::WindowPixel(w, x, y);
  };
  EXPECT_TRUE(FrameShows(frame, expected));

  // A resize reopens before the frame, keeping the size and the cursor origin.
  simwin::WindowOf(w).rect = Rect(100, 100, 950, 700);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 800);
  EXPECT_TRUE(FrameShows(frame, expected));
  ASSERT_TRUE(capturer->ChangeWindowRect(Rect(100, 100, 950, 700)));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 850);
}

TEST_F(GDIScreenCaptureTest, DesktopRectangleIsCopiedFromItsOwnPosition) {
  simwin::Monitor second;
  second.deviceName = L"\\\\.\\DISPLAY2";
  second.x = 1920;
  second.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  simwin::SetMonitors({simwin::Monitor{}, second});
  HWND onTop = simwin::CreateTestWindow(Rect(2000, 50, 2100, 150));
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), Rect(1980, 40, 2180, 240)));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 200);
  EXPECT_TRUE(FrameShows(frame, [](int x, int y) { return simwin::ScreenPixel(1980 + x, 40 + y); }));
  EXPECT_EQ(reinterpret_cast<uint32_t*>(frame.data)[20 * 200 + 30], simwin::WindowPixel(onTop, 10, 10));
}

TEST_F(GDIScreenCaptureTest, MonitorChangeMovesADesktopCaptureToTheNewMonitorRectangle) {
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 1920, 1080)));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  simwin::Monitors()[0].width = 1280;
  simwin::Monitors()[0].height = 720;
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 1280);
  EXPECT_EQ(frame.height, 720);
}

TEST_F(GDIScreenCaptureTest, FailedCopyClosesUntilTheHostReopens) {
  HWND w = simwin::CreateTestWindow(Rect(10, 10, 74, 74));
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(10, 10, 74, 74)));
  BMP frame{};
  {
    simwin::Override fail(&simwin::Overrides::BitBlt,
                          [](HDC, int, int, int, int, HDC, int, int, DWORD) { return FALSE; });
    EXPECT_FALSE(capturer->CaptureImage(frame));
  }
  EXPECT_EQ(simwin::Live().dcs, 0);
  EXPECT_EQ(simwin::Live().gdiObjects, 0);
  EXPECT_FALSE(capturer->CaptureImage(frame)) << "stays closed";
  ASSERT_TRUE(capturer->ChangeWindowRect(Rect(10, 10, 42, 42)));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 32);
}

// A flush that reports a failed drawing leaves the section's rows untrusted.
TEST_F(GDIScreenCaptureTest, FailedFlushKeepsTheEarlierPixels) {
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 16, 16)));
  BMP frame{};
  {
    simwin::Override fail(&simwin::Overrides::GdiFlush, []() -> BOOL { return FALSE; });
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_TRUE(FrameShows(frame, [](int, int) { return 0xFF000000u; }))
        << "nothing read yet: opaque black";
  }
  ASSERT_TRUE(capturer->CaptureImage(frame));
  simwin::SetDesktopPixels([](LONG, LONG) { return 0xFF000000u; });
  simwin::Override fail(&simwin::Overrides::GdiFlush, []() -> BOOL { return FALSE; });
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, [](int x, int y) { return simwin::DefaultPattern(x, y); }));
}

// Windows leaves layered windows out of a copy without CAPTUREBLT; simwin
// copies them either way.
TEST_F(GDIScreenCaptureTest, CopiesLayeredWindowsToo) {
  std::vector<DWORD> rops;
  simwin::Override copy(&simwin::Overrides::BitBlt,
                        [&](HDC d, int x, int y, int cx, int cy, HDC s, int x1, int y1, DWORD rop) {
                          rops.push_back(rop);
                          return simwin::sim::BitBlt(d, x, y, cx, cy, s, x1, y1, rop);
                        });
  HWND w = simwin::CreateTestWindow(Rect(0, 0, 40, 30));
  BMP frame{};
  for (HWND target : {w, GetDesktopWindow()}) {
    ASSERT_TRUE(capturer->CreateCapturer(target, Rect(0, 0, 40, 30)));
    ASSERT_TRUE(capturer->CaptureImage(frame));
  }
  EXPECT_EQ(rops, std::vector<DWORD>(2, SRCCOPY | CAPTUREBLT));
}

TEST_F(GDIScreenCaptureTest, RefusedRectangleOpensNothing) {
  EXPECT_FALSE(capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, -5, 10)));
  BMP frame = SentinelFrame();
  EXPECT_FALSE(capturer->CaptureImage(frame));
  EXPECT_EQ(simwin::Live().dcs, 0);
}

TEST_F(GDIScreenCaptureTest, HiddenWindowReopensEveryFrameWithoutLeaking) {
  HWND w = simwin::CreateTestWindow(Rect(0, 0, 40, 30));
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(0, 0, 40, 30)));
  simwin::WindowOf(w).visible = false;
  BMP frame{};
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(simwin::Live().dcs, 2);
  EXPECT_EQ(simwin::Live().gdiObjects, 1);
  simwin::WindowOf(w).destroyed = true;
  EXPECT_FALSE(capturer->CaptureImage(frame)) << "a destroyed window cannot be copied";
}

TEST_F(GDIScreenCaptureTest, DeletingAnOpenCapturerReleasesEverything) {
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 64)));
  capturer.reset();
  EXPECT_EQ(simwin::Live().dcs, 0);
  EXPECT_EQ(simwin::Live().gdiObjects, 0);
}

}  // namespace
