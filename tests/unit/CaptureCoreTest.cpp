#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>

#include "CaptureFixture.h"

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

class CaptureCoreTest : public SimwinTest {};

TEST_F(CaptureCoreTest, FreshObjectHasTheDefaults) {
  TestCapturer c;
  EXPECT_FALSE(c.m_ready);
  EXPECT_EQ(c.m_hWnd, nullptr);
  EXPECT_EQ(c.m_captureRect, Rect(0, 0, 0, 0));
  EXPECT_EQ(c.m_requestedRect, Rect(0, 0, 0, 0));
  EXPECT_EQ(c.m_monitorRect, Rect(0, 0, 0, 0));
  EXPECT_EQ(c.m_frameBuffer, nullptr);
  EXPECT_FALSE(c.m_extendScreen);
  EXPECT_EQ(c.m_imageWidth, 0);
  EXPECT_EQ(c.m_imageHeight, 0);
  EXPECT_EQ(c.m_startTime, 0);
  EXPECT_TRUE(c.m_cursorVisible);
  EXPECT_FALSE(c.m_dpiServerConnected);
  EXPECT_FALSE(c.m_cursorFromCursorInfo);
  EXPECT_EQ(c.m_monitorDpi, 0u);
  EXPECT_TRUE(c.m_monitorName.empty());
  EXPECT_TRUE(c.GetDisplayName().empty());
  EXPECT_EQ(c.m_monitorTargetId, 0u);
  EXPECT_NE(c.m_mouseTracker, nullptr);
  EXPECT_EQ(c.m_systemDpi, 96.0);
  EXPECT_EQ(simwin::Live().dpiClients, 1);
}

TEST_F(CaptureCoreTest, SettersStoreTheirValues) {
  TestCapturer c;
  c.SetCursorVisible(false);
  c.SetExtendScreen(true);
  c.SetMonitorName(L"\\\\.\\DISPLAY2");
  c.SetMonitorTargetId(7);
  c.SetStartTime(-5);
  EXPECT_FALSE(c.m_cursorVisible);
  EXPECT_TRUE(c.m_extendScreen);
  EXPECT_EQ(c.GetDisplayName(), L"\\\\.\\DISPLAY2");
  EXPECT_EQ(c.m_monitorTargetId, 7u);
  EXPECT_EQ(c.m_startTime, -5);
  c.SetMonitorName(c.m_monitorName);
  EXPECT_EQ(c.m_monitorName, L"\\\\.\\DISPLAY2");
}

// Without a start time, the milliseconds since 1970 on the wall clock as
// it read when the capturer was made; a start time counts from itself, read
// on the wall clock when it is set, a millisecond's tick aside.
TEST_F(CaptureCoreTest, TimestampCountsMillisecondsFromTheStartTime) {
  TestCapturer c;
  const int64_t wall = NowMs();
  const uint32_t fromEpoch = ZTCaptureTestPeer::GetTimeStamp(c);
  EXPECT_LT(std::abs(static_cast<int32_t>(fromEpoch - static_cast<uint32_t>(wall))), 1000);
  simwin::HoldPerformanceCounter();
  c.SetStartTime(NowMs() + 1);
  const uint32_t ahead = ZTCaptureTestPeer::GetTimeStamp(c);
  EXPECT_TRUE(ahead == 4294967295u || ahead == 0u) << ahead;
  c.SetStartTime(NowMs() - 1000);
  const uint32_t second = ZTCaptureTestPeer::GetTimeStamp(c);
  EXPECT_TRUE(second == 1000u || second == 1001u) << second;
}

TEST_F(CaptureCoreTest, ExtremeStartTimesWrapInsteadOfOverflowing) {
  TestCapturer c;
  c.SetStartTime(INT64_MIN);
  uint32_t a = ZTCaptureTestPeer::GetTimeStamp(c);
  c.SetStartTime(INT64_MAX);
  uint32_t b = ZTCaptureTestPeer::GetTimeStamp(c);
  // MAX - MIN is 2^64 - 1, so b is a less one, less any tick between.
  EXPECT_TRUE(b - a == 1u || b - a == 2u) << a << " " << b;
}

TEST_F(CaptureCoreTest, OpenRecordsTheGeometryAndFramesDescribeIt) {
  TestCapturer c;
  HWND desktop = GetDesktopWindow();
  ASSERT_TRUE(c.CreateCapturer(desktop, Rect(10, 20, 110, 70)));
  EXPECT_EQ(c.m_hWnd, desktop);
  EXPECT_EQ(c.m_captureRect, Rect(10, 20, 110, 70));
  EXPECT_EQ(c.m_requestedRect, Rect(10, 20, 110, 70));
  EXPECT_EQ(c.m_monitorRect, Rect(0, 0, 1920, 1080));
  EXPECT_EQ(c.GetImageWidth(), 100);
  EXPECT_EQ(c.GetImageHeight(), 50);
  ASSERT_NE(c.m_frameBuffer, nullptr);

  BMP frame{};
  int64_t before = NowMs();
  ASSERT_TRUE(c.CaptureImage(frame));
  EXPECT_EQ(frame.width, 100);
  EXPECT_EQ(frame.height, 50);
  EXPECT_EQ(frame.size, 100u * 50u * 4u);
  EXPECT_EQ(frame.data, reinterpret_cast<uint8_t*>(c.m_frameBuffer));
  EXPECT_GE(frame.timestamp, static_cast<uint32_t>(before));
  c.DestroyCapturer();
}

TEST_F(CaptureCoreTest, ZeroWidthGivesAnEmptyFrame) {
  TestCapturer c;
  ASSERT_TRUE(c.CreateCapturer(GetDesktopWindow(), Rect(5, 5, 5, 105)));
  BMP frame{};
  ASSERT_TRUE(c.CaptureImage(frame));
  EXPECT_EQ(frame.width, 0);
  EXPECT_EQ(frame.height, 100);
  EXPECT_EQ(frame.size, 0u);
  EXPECT_NE(frame.data, nullptr);
  c.DestroyCapturer();
}

TEST_F(CaptureCoreTest, InitParamKeepsAnExistingBuffer) {
  TestCapturer c;
  ASSERT_TRUE(c.InitParam(GetDesktopWindow(), Rect(0, 0, 10, 10)));
  uint32_t* first = c.m_frameBuffer;
  ASSERT_TRUE(c.InitParam(GetDesktopWindow(), Rect(0, 0, 4, 4)));
  EXPECT_EQ(c.m_frameBuffer, first);
  EXPECT_EQ(c.m_imageWidth, 4);
  c.DestroyCapturer();
}

TEST_F(CaptureCoreTest, InitParamRefusesRectanglesWhoseFrameCannotBeSized) {
  const RECT refused[] = {
      Rect(10, 0, 9, 10),                 // inverted width
      Rect(0, 10, 10, 9),                 // inverted height
      Rect(0, 0, 32768, 32768),           // exactly 2^32 bytes
      Rect(0, 0, 65536, 65536),           // 2^34 bytes: wraps to 0 in 32 bits
      Rect(INT_MIN, 0, INT_MAX, 1),       // width beyond 32 bits
      Rect(0, INT_MIN, 1, INT_MAX),       // height beyond 32 bits
  };
  TestCapturer c;
  ASSERT_TRUE(c.CreateCapturer(GetDesktopWindow(), Rect(1, 2, 3, 4)));
  uint32_t* buffer = c.m_frameBuffer;
  for (const RECT& r : refused) {
    SCOPED_TRACE(testing::Message() << r);
    EXPECT_FALSE(c.InitParam(nullptr, r));
    EXPECT_FALSE(c.CreateCapturer(nullptr, r));
    // Nothing changed by the refused InitParam; CreateCapturer closed first.
    EXPECT_EQ(c.m_hWnd, GetDesktopWindow());
    EXPECT_EQ(c.m_requestedRect, Rect(1, 2, 3, 4));
    EXPECT_EQ(c.m_captureRect, Rect(1, 2, 3, 4));
    EXPECT_EQ(c.m_imageWidth, 2);
    EXPECT_EQ(c.m_imageHeight, 2);
    ASSERT_TRUE(c.CreateCapturer(GetDesktopWindow(), Rect(1, 2, 3, 4)));
    buffer = c.m_frameBuffer;
    EXPECT_NE(buffer, nullptr);
  }
  c.DestroyCapturer();
}

struct WindowCase {
  const char* name;
  void (*change)(HWND);
  bool changed;
};

TEST_F(CaptureCoreTest, WinSizeChangedFollowsTheWindow) {
  const WindowCase cases[] = {
      {"untouched", [](HWND) {}, false},
      {"moved", [](HWND h) { simwin::WindowOf(h).rect = Rect(300, 400, 940, 880); }, false},
      {"wider", [](HWND h) { simwin::WindowOf(h).rect = Rect(100, 100, 741, 580); }, true},
      {"taller", [](HWND h) { simwin::WindowOf(h).rect = Rect(100, 100, 740, 579); }, true},
      {"hidden", [](HWND h) { simwin::WindowOf(h).visible = false; }, true},
      {"in a hidden parent",
       [](HWND h) {
         HWND parent = simwin::CreateTestWindow(Rect(0, 0, 1000, 1000));
         simwin::WindowOf(parent).visible = false;
         simwin::WindowOf(h).parent = parent;
       },
       true},
      {"minimised", [](HWND h) { simwin::WindowOf(h).iconic = true; }, true},
      {"destroyed", [](HWND h) { simwin::WindowOf(h).destroyed = true; }, true},
  };
  for (const auto& wc : cases) {
    SCOPED_TRACE(wc.name);
    HWND w = simwin::CreateTestWindow(Rect(100, 100, 740, 580));
    TestCapturer c;
    ASSERT_TRUE(c.CreateCapturer(w, Rect(100, 100, 740, 580)));
    wc.change(w);
    EXPECT_EQ(c.WinSizeChanged(), wc.changed);
    EXPECT_EQ(c.WinSizeChanged(), wc.changed) << "asked again";
    EXPECT_EQ(c.m_captureRect, Rect(100, 100, 740, 580));
    c.DestroyCapturer();
  }
}

TEST_F(CaptureCoreTest, WinSizeChangedFollowsTheMonitor) {
  struct Case {
    bool desktop;
    bool extend;
    RECT captureAfter;
  } cases[] = {
      {true, false, Rect(0, 0, 1280, 720)},
      {true, true, Rect(10, 10, 50, 50)},
      {false, false, Rect(10, 10, 50, 50)},
      {false, true, Rect(10, 10, 50, 50)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << "desktop " << tc.desktop << " extend " << tc.extend);
    simwin::Reset();
    HWND w = tc.desktop ? GetDesktopWindow() : simwin::CreateTestWindow(Rect(10, 10, 50, 50));
    TestCapturer c;
    c.SetExtendScreen(tc.extend);
    ASSERT_TRUE(c.CreateCapturer(w, Rect(10, 10, 50, 50)));
    EXPECT_FALSE(c.WinSizeChanged());
    simwin::Monitors()[0].width = 1280;
    simwin::Monitors()[0].height = 720;
    EXPECT_TRUE(c.WinSizeChanged());
    EXPECT_EQ(c.m_monitorRect, Rect(0, 0, 1280, 720));
    EXPECT_EQ(c.m_captureRect, tc.captureAfter);
    // The reopen recomputes these; the check itself leaves them.
    EXPECT_EQ(c.m_imageWidth, 40);
    EXPECT_EQ(c.m_requestedRect, Rect(10, 10, 50, 50));
    EXPECT_FALSE(c.WinSizeChanged()) << "the new monitor rectangle was taken";
    c.DestroyCapturer();
  }
}

TEST_F(CaptureCoreTest, SystemDpiIsMeasuredOnceAndKept) {
  g_cachedSystemDpi = 0.0;
  simwin::SetScreenLogPixelsX(120);
  {
    TestCapturer a;
    EXPECT_EQ(a.m_systemDpi, 120.0);
    simwin::SetScreenLogPixelsX(144);
    TestCapturer b;
    EXPECT_EQ(b.m_systemDpi, 120.0);
    EXPECT_EQ(ZTCaptureTestPeer::GetSystemDpi(b), 120.0);
  }
  g_cachedSystemDpi = 0.0;
  {
    simwin::Override failDc(&simwin::Overrides::GetDC, [](HWND) -> HDC { return nullptr; });
    TestCapturer noDc;
    EXPECT_EQ(noDc.m_systemDpi, 0.0);
  }
  {
    simwin::SetScreenLogPixelsX(0);
    TestCapturer zero;
    EXPECT_EQ(zero.m_systemDpi, 0.0);
    EXPECT_EQ(g_cachedSystemDpi, 0.0) << "a zero reading is not cached";
  }
  simwin::SetScreenLogPixelsX(96);
  TestCapturer measuredAgain;
  EXPECT_EQ(measuredAgain.m_systemDpi, 96.0);
}

TEST_F(CaptureCoreTest, DpiValuesReachTheCapturerUntilItIsDestroyed) {
  auto c = std::make_unique<TestCapturer>();
  simwin::DeliverDpi(144);
  EXPECT_EQ(c->m_monitorDpi, 144u);
  simwin::DeliverDpi(96);
  EXPECT_EQ(c->m_monitorDpi, 96u);
  c.reset();
  EXPECT_EQ(simwin::Live().dpiClients, 0);
  simwin::DeliverDpi(120);  // must reach nothing
}

TEST_F(CaptureCoreTest, ConnectToServerStoresTheLinkResult) {
  TestCapturer c;
  simwin::SetDpiLinkAvailable(true);
  ZTCaptureTestPeer::ConnectToServer(c);
  EXPECT_TRUE(c.m_dpiServerConnected);
  simwin::SetDpiLinkAvailable(false);
  ZTCaptureTestPeer::ConnectToServer(c);
  EXPECT_FALSE(c.m_dpiServerConnected);
  EXPECT_EQ(simwin::DpiAccessLinkCalls(), 2);
}

TEST_F(CaptureCoreTest, ConstructionNeitherStartsNorLinksTheHelper) {
  TestCapturer c;
  EXPECT_TRUE(simwin::WinExecCalls().empty());
  EXPECT_EQ(simwin::DpiAccessLinkCalls(), 0);
}

TEST_F(CaptureCoreTest, DeletingAnOpenCapturerFreesItsFrame) {
  // The fixture and the sanitizer build catch a leak here.
  auto c = std::make_unique<TestCapturer>();
  ASSERT_TRUE(c->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 64)));
  c.reset();
}

}  // namespace
