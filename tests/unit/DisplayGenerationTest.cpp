// The check before each frame reads the display only when it may have
// changed: after a WM_DISPLAYCHANGE (or a setting or DPI change) reached the
// mouse hook thread's hidden window, after the virtual screen's metrics
// moved (compared every 100 ms), and at least once a second.
#include <atomic>
#include <functional>
#include <memory>

#include "CaptureFixture.h"
#include "ZTAutoCapture.h"
#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"
#include "core/DisplayGeneration.h"

namespace {

const std::wstring kDisplay1 = L"\\\\.\\DISPLAY1";
const std::wstring kDisplay2 = L"\\\\.\\DISPLAY2";
const std::wstring kDisplay3 = L"\\\\.\\DISPLAY3";

simwin::Monitor MonitorAt(const std::wstring& name, LONG x, DWORD w, DWORD h, UINT32 target) {
  simwin::Monitor m = SmallPrimary(w, h);
  m.deviceName = name;
  m.x = x;
  m.targetId = target;
  if (x != 0) m.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  return m;
}

// A 64x48 primary and, right of it, two 32x24 monitors.
std::vector<simwin::Monitor> ThreeMonitors() {
  return {MonitorAt(kDisplay1, 0, 64, 48, 0x1), MonitorAt(kDisplay2, 64, 32, 24, 0x2),
          MonitorAt(kDisplay3, 96, 32, 24, 0x4)};
}

// The display queries the capturers make: settings and configuration.
int DisplayReads() {
  simwin::DisplayQueryCounts q = simwin::DisplayQueries();
  return q.settings + q.config;
}

// The frame shows that rectangle of the screen.
::testing::AssertionResult Shows(const BMP& frame, RECT r) {
  if (frame.width != r.right - r.left || frame.height != r.bottom - r.top)
    return ::testing::AssertionFailure() << "a frame of " << frame.width << "x" << frame.height;
  return FrameShows(frame, [&](int x, int y) { return simwin::ScreenPixel(r.left + x, r.top + y); });
}

// The display queries of one frame; the frame must succeed.
int ReadsOf(ZTWinScreenCapture& c, BMP& frame) {
  const int before = DisplayReads();
  EXPECT_TRUE(c.CaptureImage(frame));
  return DisplayReads() - before;
}

// Checks until the hook thread's window watches, which it is asked to do
// after the first checks that found none, and one more for the reading that
// its coming calls for. The window exists a moment before it counts as
// watching: a check in between still reads the display.
template <class Check>
void UntilWatched(Check check) {
  for (int i = 0; i < 2000 && !DisplayGeneration::Watched(); ++i) {
    check();
    if (i > 40) Sleep(1);
  }
  ASSERT_TRUE(DisplayGeneration::Watched());
  ASSERT_EQ(simwin::Live().serviceWindows, 1);
  check();
}

void FramesUntilWatched(ZTWinScreenCapture& c) {
  UntilWatched([&] {
    BMP frame{};
    c.CaptureImage(frame);
  });
}

class DisplayGenerationTest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    simwin::SetMonitors(ThreeMonitors());
  }
};

struct Target {
  const char* name;
  std::function<std::unique_ptr<ZTWinScreenCapture>()> make;
  bool window;     // a 20x20 window on the primary, else the primary itself
  RECT rect;
};

std::unique_ptr<ZTWinScreenCapture> Named(std::unique_ptr<ZTWinScreenCapture> c,
                                          const std::wstring& name, UINT32 target = 0) {
  c->SetMonitorName(name);
  c->SetMonitorTargetId(target);
  return c;
}

const Target kTargets[] = {
    {"gdi", [] { return std::make_unique<ZTGDIScreenCapture>(); }, false, {0, 0, 64, 48}},
    {"gdi by target id",
     [] { return Named(std::make_unique<ZTGDIScreenCapture>(), L"", 0x2); }, false,
     {64, 0, 96, 24}},
    {"gdi window", [] { return std::make_unique<ZTGDIScreenCapture>(); }, true, {4, 4, 24, 24}},
    {"printwindow", [] { return std::make_unique<ZTPrintWindowCapture>(); }, false,
     {0, 0, 64, 48}},
    {"printwindow window", [] { return std::make_unique<ZTPrintWindowCapture>(); }, true,
     {4, 4, 24, 24}},
    {"d3d9", [] { return std::make_unique<ZTDXScreenCapture>(); }, false, {0, 0, 64, 48}},
    {"dxgi", [] { return Named(std::make_unique<ZTDXGIScreenCapture>(), kDisplay1); }, false,
     {0, 0, 64, 48}},
    {"auto", [] { return std::make_unique<ZTAutoCapture>(); }, false, {0, 0, 64, 48}},
    {"auto window", [] { return std::make_unique<ZTAutoCapture>(); }, true, {4, 4, 24, 24}},
};

TEST_F(DisplayGenerationTest, SteadyFramesReadTheDisplayOnceAndEachChangeOnce) {
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.name);
    simwin::Reset();
    simwin::SetMonitors(ThreeMonitors());
    auto c = t.make();
    WaitForHookThread();
    HWND target = t.window ? simwin::CreateTestWindow(t.rect) : GetDesktopWindow();
    ASSERT_TRUE(c->CreateCapturer(target, t.rect));
    BMP frame{};
    ASSERT_TRUE(c->CaptureImage(frame));
    EXPECT_GT(ReadsOf(*c, frame), 0) << "no window watches yet";
    FramesUntilWatched(*c);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadsOf(*c, frame), 0) << "steady frame " << i;

    // A monitor that is not captured changes: each capturer reads again once.
    auto monitors = ThreeMonitors();
    monitors[2].width = 40;
    simwin::SetMonitors(monitors);
    EXPECT_GT(ReadsOf(*c, frame), 0) << "the frame after the change";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadsOf(*c, frame), 0) << "frame " << i << " after";
    EXPECT_EQ(frame.width, t.rect.right - t.rect.left);
    c->DestroyCapturer();
  }
}

// The third monitor grows, which the virtual screen's metrics show; or it
// trades places with the second, which they do not; or it does so while a
// fourth monitor comes inside the same bounds, which only the metrics'
// monitor count shows. With the display-change message sent or not.
enum class Change { kGrow, kTrade, kTradeAndCount };

struct ChangeCase {
  const char* name;
  bool message;
  Change change;
  ULONGLONG seenAfterMs;  // 0: the next frame sees it
};

TEST_F(DisplayGenerationTest, AChangeIsSeenByItsMessageByTheMetricsOrWithinASecond) {
  const ChangeCase cases[] = {
      {"message and metrics", true, Change::kGrow, 0},
      {"message alone", true, Change::kTrade, 0},
      {"metrics alone", false, Change::kGrow, 100},
      {"the monitor count alone", false, Change::kTradeAndCount, 100},
      {"neither", false, Change::kTrade, 1000},
  };
  const RECT before = Rect(96, 0, 128, 24);
  for (const ChangeCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    simwin::Reset();
    simwin::SetMonitors(ThreeMonitors());
    ZTGDIScreenCapture c;
    c.SetMonitorName(kDisplay3);
    WaitForHookThread();
    ASSERT_TRUE(c.CreateCapturer(GetDesktopWindow(), before));
    FramesUntilWatched(c);
    BMP frame{};
    ASSERT_TRUE(c.CaptureImage(frame));

    simwin::SetDisplayChangeMessages(tc.message);
    auto& m = simwin::Monitors();
    if (tc.change == Change::kGrow) {
      m[2].width = 40;
    } else {
      m[1].x = 96;
      m[2].x = 64;
    }
    if (tc.change == Change::kTradeAndCount) {
      simwin::Monitor fourth = MonitorAt(L"\\\\.\\DISPLAY4", 64, 32, 24, 0x8);
      fourth.y = 24;
      m.push_back(fourth);
    }
    const RECT moved = tc.change == Change::kGrow ? Rect(96, 0, 136, 24) : Rect(64, 0, 96, 24);
    if (tc.seenAfterMs) {
      simwin::AdvanceTickCount(tc.seenAfterMs - 1);
      ASSERT_TRUE(c.CaptureImage(frame));
      EXPECT_TRUE(Shows(frame, before)) << "not yet";
      simwin::AdvanceTickCount(1);
    }
    ASSERT_TRUE(c.CaptureImage(frame));
    EXPECT_TRUE(Shows(frame, moved));
    c.DestroyCapturer();
  }
}

TEST_F(DisplayGenerationTest, SettingDpiAndDisplayMessagesMoveTheGenerationOthersDoNot) {
  const std::pair<UINT, bool> messages[] = {{WM_DISPLAYCHANGE, true},
                                            {WM_SETTINGCHANGE, true},
                                            {WM_DPICHANGED, true},
                                            {WM_SIZE, false}};
  ZTGDIScreenCapture c;
  WaitForHookThread();
  ASSERT_TRUE(c.CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
  FramesUntilWatched(c);
  HWND watch = nullptr;
  for (HWND h : simwin::CreatedWindows())
    if (IsWindow(h)) watch = h;
  ASSERT_NE(watch, nullptr);
  auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(watch, GWLP_WNDPROC));
  BMP frame{};
  ASSERT_TRUE(c.CaptureImage(frame));
  for (auto [message, reads] : messages) {
    SCOPED_TRACE(message);
    proc(watch, message, 0, 0);
    EXPECT_EQ(ReadsOf(c, frame) > 0, reads);
  }
}

TEST_F(DisplayGenerationTest, TheHookThreadsWindowIsAHiddenTopLevelWindowThatEndsWithIt) {
  auto c = std::make_unique<TestCapturer>();
  WaitForHookThread();
  ASSERT_TRUE(c->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
  for (int i = 0; i < 5; ++i) c->WinSizeChanged();
  EXPECT_EQ(simwin::Live().serviceWindows, 0) << "a capturer's first checks make none";
  UntilWatched([&] { c->WinSizeChanged(); });
  auto windows = simwin::CreatedWindows();
  ASSERT_EQ(windows.size(), 1u);
  const simwin::Window& w = simwin::WindowOf(windows[0]);
  EXPECT_EQ(w.parent, nullptr) << "a top-level window hears broadcasts";
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.thread, simwin::InstalledHooks().at(0).installerThread);
  EXPECT_EQ(simwin::Live().serviceWindows, 1);
  WNDCLASSEXW wc{};
  EXPECT_TRUE(simwin::RegisteredClass(w.className, wc));

  c.reset();
  EXPECT_FALSE(IsWindow(windows[0]));
  EXPECT_FALSE(simwin::RegisteredClass(w.className, wc));
  // The next tracker makes its window again.
  c = std::make_unique<TestCapturer>();
  WaitForHookThread();
  ASSERT_TRUE(c->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
  UntilWatched([&] { c->WinSizeChanged(); });
  c->DestroyCapturer();
}

// Without the window nothing hears a change, so every check reads the
// display, as before there was one.
TEST_F(DisplayGenerationTest, AWatchThatCannotBeMadeReadsTheDisplayBeforeEveryFrame) {
  for (bool failClass : {true, false}) {
    SCOPED_TRACE(failClass ? "the class is refused" : "the window is refused");
    simwin::Reset();
    simwin::SetMonitors(ThreeMonitors());
    simwin::SetDisplayChangeMessages(false);
    simwin::Override noClass(&simwin::Overrides::RegisterClassExW,
                             [&](const WNDCLASSEXW* wc) -> ATOM {
                               if (failClass) return 0;
                               return simwin::sim::RegisterClassExW(wc);
                             });
    simwin::Override noWindow(&simwin::Overrides::CreateWindowExW,
                              [&](DWORD ex, LPCWSTR cls, LPCWSTR title, DWORD style, int x, int y,
                                  int w, int h, HWND parent, HMENU menu, HINSTANCE inst,
                                  LPVOID param) -> HWND {
                                if (!failClass) return nullptr;
                                return simwin::sim::CreateWindowExW(ex, cls, title, style, x, y, w,
                                                                    h, parent, menu, inst, param);
                              });
    ZTGDIScreenCapture c;
    c.SetMonitorName(kDisplay2);
    WaitForHookThread();
    ASSERT_TRUE(c.CreateCapturer(GetDesktopWindow(), Rect(64, 0, 96, 24)));
    BMP frame{};
    // Past the checks after which the window is asked for.
    for (int i = 0; i < 60; ++i) {
      EXPECT_GT(ReadsOf(c, frame), 0);
      if (i > 40) Sleep(1);
    }
    EXPECT_EQ(simwin::Live().serviceWindows, 0);
    // A change neither a message nor the metrics show, at the same tick.
    simwin::Monitors()[1].x = 96;
    simwin::Monitors()[2].x = 64;
    ASSERT_TRUE(c.CaptureImage(frame));
    EXPECT_TRUE(Shows(frame, Rect(96, 0, 128, 24)));
    c.DestroyCapturer();
  }
}

TEST_F(DisplayGenerationTest, TheDuplicationAsksTheOrientationOnlyWithTheGeometry) {
  simwin::Monitor m = SmallPrimary(64, 48);
  simwin::SetMonitors({m});
  ZTDXGIScreenCapture c;
  c.SetMonitorName(kDisplay1);
  WaitForHookThread();
  ASSERT_TRUE(c.CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
  FramesUntilWatched(c);
  BMP frame{};
  ASSERT_TRUE(c.CaptureImage(frame));
  EXPECT_EQ(ReadsOf(c, frame), 0);
  // Turned upside down: same size, same metrics; the message brings it.
  simwin::Monitors()[0].orientation = DMDO_180;
  BMP refused = SentinelFrame();
  EXPECT_FALSE(c.CaptureImage(refused)) << "the orientation changed";
  EXPECT_TRUE(Untouched(refused));
  ASSERT_TRUE(c.CaptureImage(frame));
  EXPECT_EQ(ReadsOf(c, frame), 0);
}

// The hook thread is asked for its window once, by the thirtieth check that
// found none watching; a request that could not be posted is made again by
// the next check.
TEST_F(DisplayGenerationTest, TheWatchIsAskedForAtTheThirtiethUnwatchedCheckAndAgainIfThePostFailed) {
  for (bool firstPostFails : {false, true}) {
    SCOPED_TRACE(firstPostFails ? "the first post fails" : "posted");
    simwin::Reset();
    simwin::SetMonitors(ThreeMonitors());
    std::atomic<int> requests{0};
    simwin::Override<decltype(PostThreadMessageW)> count(
        &simwin::Overrides::PostThreadMessageW, [&](DWORD thread, UINT message, WPARAM w, LPARAM l) {
          if (message != DisplayGeneration::kWatchRequest)
            return simwin::sim::PostThreadMessageW(thread, message, w, l);
          if (++requests == 1 && firstPostFails) return FALSE;
          return simwin::sim::PostThreadMessageW(thread, message, w, l);
        });
    auto c = std::make_unique<TestCapturer>();
    WaitForHookThread();
    ASSERT_TRUE(c->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
    for (int i = 0; i < 29; ++i) c->WinSizeChanged();
    EXPECT_EQ(requests, 0) << "after 29 checks";
    c->WinSizeChanged();
    EXPECT_EQ(requests, 1) << "the thirtieth";
    c->WinSizeChanged();
    EXPECT_EQ(requests, firstPostFails ? 2 : 1) << "the thirty-first";
    UntilWatched([&] { c->WinSizeChanged(); });
    EXPECT_EQ(requests, firstPostFails ? 2 : 1);
    c.reset();
  }
}

// A change after the last check that read the display, made before the
// window watches, is heard by no window: the window's coming must count as
// a change, or the next checks trust a reading that is out of date.
TEST_F(DisplayGenerationTest, AChangeJustBeforeTheWatchBeginsIsSeenByTheNextCheck) {
  simwin::SetDisplayChangeMessages(false);
  std::atomic<bool> asked{false}, made{false};
  simwin::Override<decltype(PostThreadMessageW)> note(
      &simwin::Overrides::PostThreadMessageW, [&](DWORD thread, UINT message, WPARAM w, LPARAM l) {
        if (message == DisplayGeneration::kWatchRequest) asked = true;
        return simwin::sim::PostThreadMessageW(thread, message, w, l);
      });
  // The second and third monitors trade places, which the metrics do not
  // show, as the hook thread makes its window, once the test has made its
  // last check.
  simwin::Override<decltype(CreateWindowExW)> change(
      &simwin::Overrides::CreateWindowExW,
      [&](DWORD ex, LPCWSTR cls, LPCWSTR title, DWORD style, int x, int y, int w, int h,
          HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) -> HWND {
        while (!made) Sleep(1);
        auto monitors = ThreeMonitors();
        monitors[1].x = 96;
        monitors[2].x = 64;
        simwin::SetMonitors(monitors);
        return simwin::sim::CreateWindowExW(ex, cls, title, style, x, y, w, h, parent, menu, inst,
                                            param);
      });
  ZTGDIScreenCapture c;
  c.SetMonitorName(kDisplay3);
  WaitForHookThread();
  ASSERT_TRUE(c.CreateCapturer(GetDesktopWindow(), Rect(96, 0, 128, 24)));
  BMP frame{};
  for (int i = 0; i < 100 && !asked; ++i) ASSERT_TRUE(c.CaptureImage(frame));
  ASSERT_TRUE(asked);
  made = true;
  // No check while the window is made: the last one read the display before.
  ASSERT_TRUE(WaitUntil([] { return DisplayGeneration::Watched(); }));
  ASSERT_TRUE(c.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, Rect(64, 0, 96, 24)));
  c.DestroyCapturer();
}

// A capturer closed by a failure reopens on the monitor as it is then, even
// when nothing has told the watch of the change yet.
TEST_F(DisplayGenerationTest, AReopenAfterAFailureReadsTheMonitorAnew) {
  ZTPrintWindowCapture c;
  c.SetMonitorName(kDisplay3);
  WaitForHookThread();
  ASSERT_TRUE(c.CreateCapturer(GetDesktopWindow(), Rect(96, 0, 128, 24)));
  FramesUntilWatched(c);
  BMP frame{};
  ASSERT_TRUE(c.CaptureImage(frame));
  {
    simwin::Override<decltype(PrintWindow)> noPrint(&simwin::Overrides::PrintWindow,
                                                    [](HWND, HDC, UINT) { return FALSE; });
    simwin::Override<decltype(BitBlt)> noCopy(
        &simwin::Overrides::BitBlt, [](HDC, int, int, int, int, HDC, int, int, DWORD) { return FALSE; });
    ASSERT_FALSE(c.CaptureImage(frame)) << "the failure closes it";
  }
  // Wider, at the same tick and with no message: only a new reading sees it.
  simwin::SetDisplayChangeMessages(false);
  simwin::Monitors()[2].width = 40;
  ASSERT_TRUE(c.CaptureImage(frame));
  EXPECT_EQ(frame.width, 40);
  c.DestroyCapturer();
}

}  // namespace
