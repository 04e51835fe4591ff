#include <memory>
#include <vector>

#include "CaptureFixture.h"
#include "ZTPrintWindowCapture.h"

namespace {

class PrintWindowCaptureTest : public SimwinTest {
 protected:
  void TearDown() override {
    capturer.reset();
    SimwinTest::TearDown();
  }
  std::unique_ptr<ZTPrintWindowCapture> capturer = std::make_unique<ZTPrintWindowCapture>();
};

TEST_F(PrintWindowCaptureTest, CoveredWindowYieldsItsOwnClientArea) {
  HWND w = simwin::CreateTestWindow(Rect(100, 100, 300, 250));
  simwin::WindowOf(w).client = Rect(4, 20, 196, 146);
  simwin::CreateTestWindow(Rect(150, 150, 400, 400));  // covers part of it
  ShowWhiteCursorAt(120, 130);
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(104, 120, 296, 246)));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 192);
  EXPECT_EQ(frame.height, 126);
  // No cursor, whatever the setting.
  EXPECT_TRUE(FrameShows(frame, [&](int x, int y) { return simwin::WindowPixel(w, 4 + x, 20 + y); }));
  EXPECT_EQ(capturer->GetInitRotation(), -1);
}

TEST_F(PrintWindowCaptureTest, AreaThePrintDoesNotPaintKeepsItsEarlierContent) {
  // The rectangle is the whole window, wider than its client area.
  HWND w = simwin::CreateTestWindow(Rect(0, 0, 30, 10));
  simwin::WindowOf(w).client = Rect(0, 0, 20, 10);
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(0, 0, 30, 10)));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  // Frames are opaque: the unpainted part is opaque black.
  EXPECT_TRUE(FrameShows(
      frame, [&](int x, int y) { return x < 20 ? simwin::WindowPixel(w, x, y) : 0xFF000000u; }));
  std::vector<uint32_t> before(reinterpret_cast<uint32_t*>(frame.data),
                               reinterpret_cast<uint32_t*>(frame.data) + 300);

  simwin::WindowOf(w).printArea = Rect(0, 0, 10, 10);
  simwin::WindowOf(w).content = [](LONG, LONG) { return 0xFF0000FFu; };
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, [&](int x, int y) { return x < 10 ? 0xFF0000FFu : before[y * 30 + x]; }));
}

TEST_F(PrintWindowCaptureTest, UnprintableWindowFallsBackToTheScreenAtTheRectanglesPosition) {
  simwin::Monitor second;
  second.deviceName = L"\\\\.\\DISPLAY2";
  second.x = 1920;
  second.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  simwin::SetMonitors({simwin::Monitor{}, second});
  HWND w = simwin::CreateTestWindow(Rect(2000, 100, 2200, 300));
  simwin::WindowOf(w).printable = false;
  HWND cover = simwin::CreateTestWindow(Rect(2050, 150, 2100, 200));
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(2000, 100, 2200, 300)));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, [](int x, int y) { return simwin::ScreenPixel(2000 + x, 100 + y); }));
  EXPECT_EQ(reinterpret_cast<uint32_t*>(frame.data)[60 * 200 + 60], simwin::WindowPixel(cover, 10, 10))
      << "the screen copy shows what lies on top";
}

TEST_F(PrintWindowCaptureTest, ClosedCapturerReopensOnItsLastWindowAndRectangle) {
  BMP frame = SentinelFrame();
  EXPECT_FALSE(capturer->CaptureImage(frame)) << "never opened";
  HWND w = simwin::CreateTestWindow(Rect(0, 0, 50, 40));
  EXPECT_FALSE(capturer->CreateCapturer(w, Rect(0, 0, -5, 40)));
  EXPECT_FALSE(capturer->CaptureImage(frame)) << "a refused open leaves nothing to reopen";
  EXPECT_TRUE(Untouched(frame));
  EXPECT_EQ(simwin::Live().dcs, 0);
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(0, 0, 50, 40)));
  EXPECT_TRUE(capturer->DestroyCapturer());
  EXPECT_TRUE(capturer->DestroyCapturer());
  EXPECT_EQ(simwin::Live().dcs, 0);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 50);
  EXPECT_TRUE(FrameShows(frame, [&](int x, int y) { return simwin::WindowPixel(w, x, y); }));
}

TEST_F(PrintWindowCaptureTest, FailedScreenCopyClosesAndTheNextFrameReopens) {
  HWND w = simwin::CreateTestWindow(Rect(0, 0, 50, 40));
  simwin::WindowOf(w).printable = false;
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(0, 0, 50, 40)));
  BMP frame{};
  {
    simwin::Override fail(&simwin::Overrides::BitBlt,
                          [](HDC, int, int, int, int, HDC, int, int, DWORD) { return FALSE; });
    EXPECT_FALSE(capturer->CaptureImage(frame));
    EXPECT_EQ(simwin::Live().dcs, 0);
  }
  EXPECT_TRUE(capturer->CaptureImage(frame));
}

// Without these, Windows prints GPU-drawn windows black and leaves layered
// windows out of the screen copy; simwin draws alike either way.
TEST_F(PrintWindowCaptureTest, PrintsTheFullContentAndCopiesLayeredWindowsToo) {
  std::vector<UINT> flags;
  std::vector<DWORD> rops;
  simwin::Override print(&simwin::Overrides::PrintWindow, [&](HWND h, HDC dc, UINT f) {
    flags.push_back(f);
    return simwin::sim::PrintWindow(h, dc, f);
  });
  simwin::Override copy(&simwin::Overrides::BitBlt,
                        [&](HDC d, int x, int y, int cx, int cy, HDC s, int x1, int y1, DWORD rop) {
                          rops.push_back(rop);
                          return simwin::sim::BitBlt(d, x, y, cx, cy, s, x1, y1, rop);
                        });
  HWND w = simwin::CreateTestWindow(Rect(0, 0, 50, 40));
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(0, 0, 50, 40)));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  simwin::WindowOf(w).printable = false;
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(flags, std::vector<UINT>(2, UINT{PW_CLIENTONLY | PW_RENDERFULLCONTENT}));
  EXPECT_EQ(rops, std::vector<DWORD>{SRCCOPY | CAPTUREBLT}) << "the fallback only";
}

TEST_F(PrintWindowCaptureTest, NewRectangleGivesTheNewSizeOnTheSameWindow) {
  HWND w = simwin::CreateTestWindow(Rect(0, 0, 50, 40));
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(0, 0, 50, 40)));
  ASSERT_TRUE(capturer->ChangeWindowRect(Rect(0, 0, 30, 20)));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 30);
  EXPECT_EQ(frame.height, 20);
  EXPECT_TRUE(FrameShows(frame, [&](int x, int y) { return simwin::WindowPixel(w, x, y); }));
}

TEST_F(PrintWindowCaptureTest, DeletingAnOpenCapturerReleasesEverything) {
  HWND w = simwin::CreateTestWindow(Rect(0, 0, 50, 40));
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(0, 0, 50, 40)));
  capturer.reset();
  EXPECT_EQ(simwin::Live().dcs, 0);
  EXPECT_EQ(simwin::Live().gdiObjects, 0);
}

}  // namespace
