// The automatic capturer: which back end it opens, when it moves on to the
// next one, that a black screen does not send it round in a loop, that its
// settings reach whichever back end it ends up with, and that a frame
// passes through it as the back end delivered it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CaptureFixture.h"
#include "DXGITestSupport.h"
#include "TestAllocator.h"
#include "ZTAutoCapture.h"
#include "ZTDXGIScreenCapture.h"
#include "simwin/control_d3d9.h"
#include "simwin/control_dxgi.h"

namespace {

using dxgi_test::kDisplay1;
using dxgi_test::kDisplay2;
using Fallbacks = std::vector<std::string>;

const RECT kPrimary = {0, 0, 64, 48};
const RECT kSecondary = {64, 0, 104, 30};
const RECT kWindowRect = {8, 4, 48, 36};
const int kMaxFailures = ZTAutoCapture::kMaxFailures;

const uint32_t kWhite = 0xFFFFFFFFu;
uint32_t Black(LONG, LONG) { return 0; }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Fallbacks FallbacksOf(const ZTAutoCapture& c) {
  Fallbacks out;
  for (int i = 0; i < c.FallbackCount(); ++i)
    out.push_back(std::string(c.GetFallback(i).backend) + ": " + c.GetFallback(i).reason);
  return out;
}

// Holds whatever a case arranged (scoped failures, overrides) until it ends.
using Arranged = std::shared_ptr<void>;

template <class T, class... Args>
Arranged Hold(Args&&... args) {
  return std::make_shared<T>(std::forward<Args>(args)...);
}

Arranged DuplicationMissing() {
  return Hold<simwin::dxgi::ScopedFailure>(simwin::dxgi::Step::DuplicateOutput, E_NOTIMPL);
}

// Undoes SetFrontBufferBlack, which Reset also does.
Arranged FrontBufferBlack() {
  simwin::d3d9::SetFrontBufferBlack(true);
  return Arranged(nullptr, [](void*) { simwin::d3d9::SetFrontBufferBlack(false); });
}

Arranged Both(Arranged a, Arranged b) {
  return std::make_shared<std::pair<Arranged, Arranged>>(std::move(a), std::move(b));
}

// A duplicated frame that shows nothing but its pointer.
simwin::dxgi::Frame BlackFrameWithPointer(LONG x, LONG y) {
  simwin::dxgi::Frame f = dxgi_test::PointerFrame(x, y, dxgi_test::SolidShape(8, 8, kWhite));
  f.pixels = Black;
  return f;
}

class AutoCaptureTest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    simwin::Monitor first = SmallPrimary(64, 48);
    first.deviceName = kDisplay1;
    simwin::Monitor second = SmallPrimary(40, 30);
    second.deviceName = kDisplay2;
    second.x = 64;
    second.targetId = 0x200;
    second.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    simwin::SetMonitors({first, second});
  }
  void TearDown() override {
    capturer.reset();
    g_failAllocationOf = 0;
    EXPECT_EQ(simwin::dxgi::LiveDuplications(), 0);
    SimwinTest::TearDown();
  }

  static void MoveMouseTo(LONG x, LONG y) {
    WaitForHookThread();
    simwin::InjectMouseEvent(WM_MOUSEMOVE, x, y);
  }

  std::unique_ptr<ZTAutoCapture> capturer = std::make_unique<ZTAutoCapture>();
};

// What a frame of rect shows, on the desktop or of a window: the frame
// starts at the window's corner, for GDI and for PrintWindow.
std::function<uint32_t(int, int)> Showing(HWND window, RECT rect) {
  if (window == GetDesktopWindow())
    return [rect](int x, int y) { return simwin::ScreenPixel(rect.left + x, rect.top + y); };
  return [window](int x, int y) { return simwin::WindowPixel(window, x, y); };
}

struct FallbackCase {
  const char* name;
  bool window;
  std::function<Arranged(HWND)> arrange;
  int failedCalls;  // before the call that falls back and delivers
  const char* backend;
  Fallbacks fallbacks;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class AutoFallbackTest : public AutoCaptureTest,
                         public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(AutoFallbackTest, MovesOnInsideOneCallAndDeliversTheNextBackEndsFrame) {
  const FallbackCase& c = GetParam();
  HWND window = c.window ? simwin::CreateTestWindow(kWindowRect) : GetDesktopWindow();
  const RECT rect = c.window ? kWindowRect : kPrimary;
  Arranged arranged = c.arrange(window);
  ASSERT_TRUE(capturer->CreateCapturer(window, rect));
  for (int i = 0; i < c.failedCalls; ++i) {
    BMP frame = SentinelFrame();
    EXPECT_FALSE(capturer->CaptureImage(frame)) << "call " << i;
    EXPECT_TRUE(Untouched(frame));
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_EQ(frame.width, rect.right - rect.left);
    EXPECT_EQ(frame.height, rect.bottom - rect.top);
    EXPECT_TRUE(FrameShows(frame, Showing(window, rect)));
    EXPECT_STREQ(capturer->ActiveBackendName(), c.backend);
  }
  EXPECT_EQ(FallbacksOf(*capturer), c.fallbacks);
  EXPECT_TRUE(capturer->DestroyCapturer());
  EXPECT_STREQ(capturer->ActiveBackendName(), "");
}

INSTANTIATE_TEST_SUITE_P(
    EveryReasonInBothOrders, AutoFallbackTest,
    ::testing::Values(
        FallbackCase{"DesktopWithoutDuplication",
                     false,
                     [](HWND) { return DuplicationMissing(); },
                     0,
                     "d3d9",
                     {"dxgi: open failed"}},
        FallbackCase{"DesktopWithoutDuplicationOrDirect3D9",
                     false,
                     [](HWND) {
                       return Both(DuplicationMissing(), Hold<simwin::d3d9::ScopedFailure>(
                                                             simwin::d3d9::Step::CreateDevice));
                     },
                     0,
                     "gdi",
                     {"dxgi: open failed", "d3d9: open failed"}},
        // Its pointer drawn in would make it look alive.
        FallbackCase{"DesktopDuplicatedBlackUnderItsPointer",
                     false,
                     [](HWND) {
                       simwin::dxgi::QueueFrame(BlackFrameWithPointer(10, 10));
                       return Arranged();
                     },
                     0,
                     "d3d9",
                     {"dxgi: blank frame"}},
        // As under Wine.
        FallbackCase{"DesktopWithABlackFrontBuffer",
                     false,
                     [](HWND) { return Both(DuplicationMissing(), FrontBufferBlack()); },
                     0,
                     "gdi",
                     {"dxgi: open failed", "d3d9: blank frame"}},
        // Every back end down the order is asked, not only the next.
        FallbackCase{"DesktopBlackInTheDuplicationAndTheFrontBuffer",
                     false,
                     [](HWND) {
                       simwin::dxgi::QueueFrame(BlackFrameWithPointer(10, 10));
                       return FrontBufferBlack();
                     },
                     0,
                     "gdi",
                     {"dxgi: blank frame", "d3d9: blank frame"}},
        FallbackCase{"DesktopWhoseDuplicationKeepsGettingLost",
                     false,
                     [](HWND) {
                       for (int i = 0; i < kMaxFailures; ++i)
                         simwin::dxgi::QueueResult(DXGI_ERROR_ACCESS_LOST);
                       return Arranged();
                     },
                     kMaxFailures - 1,
                     "d3d9",
                     {"dxgi: frames failed"}},
        FallbackCase{"DesktopWhoseFrontBufferCannotBeLocked",
                     false,
                     [](HWND) {
                       simwin::d3d9::FailNext(simwin::d3d9::Step::LockRect, D3DERR_INVALIDCALL,
                                              kMaxFailures);
                       return DuplicationMissing();
                     },
                     kMaxFailures - 1,
                     "gdi",
                     {"dxgi: open failed", "d3d9: frames failed"}},
        // The first frame buffer of the window's size cannot be had.
        FallbackCase{"WindowWhosePrintWindowCannotOpen",
                     true,
                     [](HWND) {
                       g_failAllocationOf = 40 * 32 * 4;
                       return Arranged();
                     },
                     0,
                     "gdi",
                     {"printwindow: open failed"}},
        // Reported as printed, nothing painted.
        FallbackCase{"WindowThatPrintsBlack",
                     true,
                     [](HWND) {
                       return Hold<simwin::Override<decltype(PrintWindow)>>(
                           &simwin::Overrides::PrintWindow, [](HWND, HDC, UINT) { return TRUE; });
                     },
                     0,
                     "gdi",
                     {"printwindow: blank frame"}},
        // Neither printed nor copied from the screen, the first few times.
        FallbackCase{"WindowThatCannotBePrintedNorCopied",
                     true,
                     [](HWND w) {
                       simwin::WindowOf(w).printable = false;
                       auto copies = std::make_shared<int>(0);
                       return Hold<simwin::Override<decltype(BitBlt)>>(
                           &simwin::Overrides::BitBlt, [copies](auto... args) {
                             return ++*copies <= kMaxFailures ? FALSE
                                                              : simwin::sim::BitBlt(args...);
                           });
                     },
                     kMaxFailures - 1,
                     "gdi",
                     {"printwindow: frames failed"}}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(AutoCaptureTest, OpensTheFirstBackEndOfItsOrder) {
  HWND window = simwin::CreateTestWindow(kWindowRect);
  struct Case {
    const char* name;
    HWND window;
    RECT rect;
    const char* backend;
    Fallbacks fallbacks;
    bool composed = false;
  } cases[] = {
      {"primary monitor", GetDesktopWindow(), kPrimary, "dxgi", {}},
      // Duplicated from the monitor that holds it, with no name set.
      {"secondary monitor", GetDesktopWindow(), kSecondary, "dxgi", {}},
      // Composed from both monitors' duplications; black below them.
      {"across both monitors",
       GetDesktopWindow(),
       RECT{40, 0, 80, 30},
       "dxgi",
       {"d3d9: not on one monitor"},
       true},
      {"hanging below the primary",
       GetDesktopWindow(),
       RECT{0, 40, 32, 56},
       "dxgi",
       {"d3d9: not on one monitor"},
       true},
      {"window", window, kWindowRect, "printwindow", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(capturer->CreateCapturer(c.window, c.rect));
    EXPECT_STREQ(capturer->ActiveBackendName(), c.backend);
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
    auto shown = Showing(c.window, c.rect);
    EXPECT_TRUE(FrameShows(frame, [&](int x, int y) {
      const LONG dx = c.rect.left + x, dy = c.rect.top + y;
      const bool onMonitor = (dx < kPrimary.right && dy < kPrimary.bottom) ||
                             (dx >= kSecondary.left && dx < kSecondary.right && dy < kSecondary.bottom);
      return c.composed && !onMonitor ? 0xFF000000u : shown(x, y);
    }));
    EXPECT_EQ(FallbacksOf(*capturer), c.fallbacks);
    // A composed frame has no one rotation.
    EXPECT_EQ(capturer->GetInitRotation(),
              std::string(c.backend) == "dxgi" && !c.composed ? 1 : -1);
  }
  // A name set by the host wins, also for a rectangle across both.
  capturer->SetMonitorName(kDisplay2);
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), RECT{40, 0, 80, 30}));
  EXPECT_STREQ(capturer->ActiveBackendName(), "dxgi");
  EXPECT_EQ(FallbacksOf(*capturer), (Fallbacks{"d3d9: not on one monitor"}));
}

// No memory for the back end's object, or for what its constructor makes,
// is an open that failed: the next back end of the order opens.
TEST_F(AutoCaptureTest, ABackEndThatCannotBeMadeIsPassedOver) {
  g_throwAllocationOf = sizeof(ZTDXGIScreenCapture);
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  EXPECT_EQ(std::exchange(g_throwAllocationOf, 0), 0u) << "the back end's object was not asked for";
  EXPECT_STREQ(capturer->ActiveBackendName(), "d3d9");
  EXPECT_EQ(FallbacksOf(*capturer), (Fallbacks{"dxgi: open failed"}));
}

// The helper runs for the host: the back ends tried and left are parts of
// the capturer, and only deleting the capturer itself ends the helper.
TEST_F(AutoCaptureTest, LeavingABackEndLeavesTheDpiHelperRunning) {
  simwin::AddProcess(300, L"ZTMonitorDpi.exe");
  auto helperRuns = [] {
    for (const auto& p : simwin::Processes())
      if (p.pid == 300) return true;
    return false;
  };
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  EXPECT_STREQ(capturer->ActiveBackendName(), "dxgi");
  {
    simwin::Override refuse(&simwin::Overrides::D3D11CreateDevice,
                            [](IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT,
                               const D3D_FEATURE_LEVEL*, UINT, UINT, ID3D11Device**,
                               D3D_FEATURE_LEVEL*, ID3D11DeviceContext**) -> HRESULT {
                              return E_FAIL;
                            });
    ASSERT_TRUE(capturer->ChangeWindowRect(kPrimary));
  }
  EXPECT_EQ(FallbacksOf(*capturer), (Fallbacks{"dxgi: open failed"}));
  ASSERT_TRUE(capturer->CreateCapturer(simwin::CreateTestWindow(kWindowRect), kWindowRect));
  EXPECT_TRUE(simwin::CreateProcessCalls().empty()) << "no taskkill";
  EXPECT_TRUE(helperRuns());
  capturer.reset();
  EXPECT_FALSE(helperRuns());
}

// A screen that is black costs each later back end one frame, once, and
// the first stays, said to be kept; one pixel that is not black is enough
// to stay without asking.
TEST_F(AutoCaptureTest, ABlackScreenKeepsTheFirstBackEndWithoutLooping) {
  HWND window = simwin::CreateTestWindow(kWindowRect);
  struct Case {
    const char* name;
    HWND window;
    RECT rect;
    uint32_t corner;  // the last pixel of the rectangle
    const char* backend;
    int otherBackEndOpens;
    Fallbacks fallbacks;
  } cases[] = {
      {"black desktop",
       GetDesktopWindow(),
       kPrimary,
       0xFF000000u,
       "dxgi",
       1,
       {"dxgi: blank frame", "d3d9: blank frame", "gdi: blank frame",
        "dxgi: kept: every back end blank"}},
      {"one dark blue pixel", GetDesktopWindow(), kPrimary, 0xFF000001u, "dxgi", 0, {}},
      {"black window",
       window,
       kWindowRect,
       0xFF000000u,
       "printwindow",
       1,
       {"printwindow: blank frame", "gdi: blank frame", "printwindow: kept: every back end blank"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t corner = c.corner;
    auto black = [corner](LONG x, LONG y) -> uint32_t {
      return x == kWindowRect.right - 1 - kWindowRect.left && y == 31 ? corner : 0xFF000000u;
    };
    auto desktop = [corner](LONG x, LONG y) -> uint32_t {
      return x == 63 && y == 47 ? corner : 0xFF000000u;
    };
    simwin::SetDesktopPixels(desktop);
    simwin::WindowOf(window).content = black;
    const int d3d9Before = simwin::d3d9::History().createDevice;
    const size_t d3d11Before = simwin::dxgi::History().createDevice.size();
    ASSERT_TRUE(capturer->CreateCapturer(c.window, c.rect));
    for (int i = 0; i < 5; ++i) {
      BMP frame{};
      ASSERT_TRUE(capturer->CaptureImage(frame));
      EXPECT_TRUE(FrameShows(frame, Showing(c.window, c.rect)));
      EXPECT_STREQ(capturer->ActiveBackendName(), c.backend);
    }
    EXPECT_EQ(FallbacksOf(*capturer), c.fallbacks);
    if (c.window == GetDesktopWindow()) {
      EXPECT_EQ(simwin::d3d9::History().createDevice - d3d9Before, c.otherBackEndOpens);
      // Kept open while the others were asked: never opened again.
      EXPECT_EQ(simwin::dxgi::History().createDevice.size() - d3d11Before, 1u);
    }
  }
}

// The probe is taken without any cursor; the frame the host gets has the
// cursor that the back end it came from draws.
TEST_F(AutoCaptureTest, TheProbeHasNoCursorAndTheDeliveredFrameHasItsBackEndsCursor) {
  ShowWhiteCursorAt(10, 10);
  MoveMouseTo(10, 10);
  auto systemCursor = [](int x, int y) { return x >= 10 && x < 13 && y >= 10 && y < 13; };
  auto pointer = [](int x, int y) { return x >= 20 && x < 28 && y >= 20 && y < 28; };
  auto none = [](int, int) { return false; };
  struct Case {
    const char* name;
    std::function<Arranged()> arrange;
    bool cursor;
    const char* backend;
    std::function<bool(int, int)> white;
  } cases[] = {
      {"Direct3D 9 black, GDI draws it",
       [] { return Both(DuplicationMissing(), FrontBufferBlack()); }, true, "gdi", systemCursor},
      {"cursor off", [] { return Both(DuplicationMissing(), FrontBufferBlack()); }, false, "gdi",
       none},
      {"duplication black under its pointer, Direct3D 9 draws the system cursor",
       [] {
         simwin::dxgi::QueueFrame(BlackFrameWithPointer(20, 20));
         return Arranged();
       },
       true, "d3d9", systemCursor},
      {"duplication's pointer drawn after the probe",
       [] {
         simwin::dxgi::QueueFrame(
             dxgi_test::PointerFrame(20, 20, dxgi_test::SolidShape(8, 8, kWhite)));
         return Arranged();
       },
       true, "dxgi", pointer},
      {"duplication's pointer drawn into the probe's pixels on a time-out",
       [] {
         simwin::dxgi::QueueFrame(
             dxgi_test::PointerFrame(20, 20, dxgi_test::SolidShape(8, 8, kWhite)));
         simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
         return Arranged();
       },
       true, "dxgi", pointer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arranged arranged = c.arrange();
    capturer->SetCursorVisible(c.cursor);
    ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_STREQ(capturer->ActiveBackendName(), c.backend);
    auto white = c.white;
    EXPECT_TRUE(FrameShows(
        frame, [&](int x, int y) { return white(x, y) ? kWhite : simwin::ScreenPixel(x, y); }));
    // The host saw no frame of this back end before, whatever it says.
    RECT changed{};
    EXPECT_EQ(capturer->GetChangedRects(&changed, 1), 1);
    EXPECT_EQ(changed, kPrimary);
    EXPECT_TRUE(capturer->DestroyCapturer());
  }
}

TEST_F(AutoCaptureTest, MovesOnMidStreamAfterFailuresInARow) {
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  BMP frame{};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(capturer->CaptureImage(frame));
  // One failure short of the limit, then a frame: the count starts again.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kMaxFailures - 1; ++i) simwin::dxgi::QueueResult(DXGI_ERROR_ACCESS_LOST);
    for (int i = 0; i < kMaxFailures - 1; ++i) EXPECT_FALSE(capturer->CaptureImage(frame));
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_STREQ(capturer->ActiveBackendName(), "dxgi");
  }
  for (int i = 0; i < kMaxFailures; ++i) simwin::dxgi::QueueResult(DXGI_ERROR_ACCESS_LOST);
  for (int i = 0; i < kMaxFailures - 1; ++i) EXPECT_FALSE(capturer->CaptureImage(frame));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_STREQ(capturer->ActiveBackendName(), "d3d9");
  EXPECT_TRUE(FrameShows(frame, Showing(GetDesktopWindow(), kPrimary)));

  simwin::d3d9::FailNext(simwin::d3d9::Step::LockRect, D3DERR_INVALIDCALL, kMaxFailures);
  for (int i = 0; i < kMaxFailures - 1; ++i) EXPECT_FALSE(capturer->CaptureImage(frame));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_STREQ(capturer->ActiveBackendName(), "gdi");
  EXPECT_EQ(FallbacksOf(*capturer), (Fallbacks{"dxgi: frames failed", "d3d9: frames failed"}));
}

// A secure desktop (the lock screen, a UAC prompt, Ctrl+Alt+Del) while it
// shows: the duplication is lost and cannot be made again, the front
// buffer cannot be locked, and neither BitBlt nor PrintWindow copies.
class SecureDesktop {
 public:
  explicit SecureDesktop(bool duplicating) {
    if (duplicating) simwin::dxgi::QueueResult(DXGI_ERROR_ACCESS_LOST);
  }

 private:
  simwin::dxgi::ScopedFailure duplication_{simwin::dxgi::Step::DuplicateOutput, E_ACCESSDENIED};
  simwin::d3d9::ScopedFailure lock_{simwin::d3d9::Step::LockRect, D3DERR_INVALIDCALL};
  simwin::Override<decltype(BitBlt)> blit_{&simwin::Overrides::BitBlt,
                                           [](auto...) { return FALSE; }};
  simwin::Override<decltype(PrintWindow)> print_{&simwin::Overrides::PrintWindow,
                                                 [](HWND, HDC, UINT) { return FALSE; }};
};

const ULONGLONG kFrameMs = 33;
const ULONGLONG kRetryMs = ZTAutoCapture::kRetryIntervalMs;

// Frames before, during and after a two-second episode, at 30 a second on
// the simulated clock: false during it, with the order started again from
// the top at most once every kRetryIntervalMs and each round recorded;
// after it, within the first retry, whole frames with the settings made
// meanwhile.
TEST_F(AutoCaptureTest, ComesBackAfterASecureDesktopInEveryOrder) {
  HWND window = simwin::CreateTestWindow(kWindowRect);
  struct Case {
    const char* name;
    HWND window;
    RECT rect;
    const char* first;
    int roundFallbacks;  // recorded in each round of the episode
    bool printable = true;
  } cases[] = {
      {"desktop on one monitor", GetDesktopWindow(), kPrimary, "dxgi", 3},
      {"desktop across monitors", GetDesktopWindow(), RECT{40, 0, 80, 30}, "dxgi", 3},
      {"window", window, kWindowRect, "printwindow", 2},
      // PrintWindow's copy from the screen, where the window is.
      {"window that cannot be printed", window, kWindowRect, "printwindow", 2, false},
  };
  ShowWhiteCursorAt(10, 10);
  MoveMouseTo(10, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capturer->SetCursorVisible(true);
    simwin::WindowOf(window).printable = c.printable;
    ASSERT_TRUE(capturer->CreateCapturer(c.window, c.rect));
    const int openFallbacks = capturer->FallbackCount();
    BMP frame{};
    for (int i = 0; i < 3; ++i) {
      simwin::AdvanceTickCount(kFrameMs);
      ASSERT_TRUE(capturer->CaptureImage(frame));
      EXPECT_STREQ(capturer->ActiveBackendName(), c.first);
    }
    std::vector<ULONGLONG> starts;  // when a round found a back end to use
    std::string active = capturer->ActiveBackendName();
    {
      SecureDesktop secure(std::string(c.first) == "dxgi");
      capturer->SetCursorVisible(false);
      capturer->SetStartTime(NowMs() - 50000);
      for (int i = 0; i < 60; ++i) {
        simwin::AdvanceTickCount(kFrameMs);
        frame = SentinelFrame();
        EXPECT_FALSE(capturer->CaptureImage(frame)) << "frame " << i;
        EXPECT_TRUE(Untouched(frame));
        const std::string now = capturer->ActiveBackendName();
        if (active.empty() && !now.empty()) starts.push_back(simwin::TickCount());
        active = now;
      }
    }
    ASSERT_GE(starts.size(), 3u);
    for (size_t i = 1; i < starts.size(); ++i)
      EXPECT_GE(starts[i] - starts[i - 1], kRetryMs) << "round " << i;
    EXPECT_GE(capturer->FallbackCount() - openFallbacks,
              static_cast<int>(starts.size()) * c.roundFallbacks);
    EXPECT_STREQ(capturer->GetFallback(capturer->FallbackCount() - 1).reason, "frames failed");

    const ULONGLONG ended = simwin::TickCount();
    int calls = 0;
    do {
      simwin::AdvanceTickCount(kFrameMs);
      ASSERT_LT(++calls, 100);
    } while (!capturer->CaptureImage(frame));
    EXPECT_LE(simwin::TickCount() - ended, kRetryMs + kFrameMs);
    RECT changed[4] = {};
    ASSERT_EQ(capturer->GetChangedRects(changed, 4), 1) << "the first frame is whole";
    EXPECT_EQ(changed[0].right - changed[0].left, c.rect.right - c.rect.left);
    EXPECT_EQ(changed[0].bottom - changed[0].top, c.rect.bottom - c.rect.top);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i) + " after");
      EXPECT_EQ(frame.width, c.rect.right - c.rect.left);
      EXPECT_EQ(frame.height, c.rect.bottom - c.rect.top);
      EXPECT_TRUE(FrameShows(frame, Showing(c.window, c.rect))) << "whole, and no cursor";
      EXPECT_GE(frame.timestamp, 50000u);
      simwin::AdvanceTickCount(kFrameMs);
      ASSERT_TRUE(capturer->CaptureImage(frame));
      // Then the back end's own answer: it compared, and nothing changed.
      if (std::string(capturer->ActiveBackendName()) != "dxgi") {
        EXPECT_EQ(capturer->GetChangedRects(changed, 4), 0) << capturer->ActiveBackendName();
      }
    }
    capturer->SetStartTime(0);
  }
}

// With the clock standing still the order starts over once, however many
// frames fail after it: nothing but the waiting back end's own calls.
TEST_F(AutoCaptureTest, StartsOverAtMostOncePerRetryInterval) {
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  SecureDesktop secure(true);
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(capturer->CaptureImage(frame));
  EXPECT_EQ(simwin::dxgi::History().createDevice.size(), 4u)
      << "the open, its own two reopens after the loss, and one round";
  simwin::AdvanceTickCount(kRetryMs - 1);
  const size_t devices = simwin::dxgi::History().createDevice.size();
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(capturer->CaptureImage(frame));
  EXPECT_EQ(simwin::dxgi::History().createDevice.size(), devices);
  EXPECT_STREQ(capturer->ActiveBackendName(), "");
  EXPECT_EQ(capturer->GetInitRotation(), -1);
  simwin::AdvanceTickCount(1);
  EXPECT_FALSE(capturer->CaptureImage(frame));
  EXPECT_EQ(simwin::dxgi::History().createDevice.size(), devices + 1);

  // The host's own open starts afresh: its first round is not held back.
  EXPECT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  EXPECT_STREQ(capturer->ActiveBackendName(), "d3d9");
  const size_t reopened = simwin::dxgi::History().createDevice.size();
  for (int i = 0; i < 2 * kMaxFailures; ++i) EXPECT_FALSE(capturer->CaptureImage(frame));
  EXPECT_EQ(simwin::dxgi::History().createDevice.size(), reopened + 1);
}

// Under Wine the desktop comes through GDI, the last of the order: one
// failed BitBlt, and the order starts over after kMaxFailures frames,
// back to GDI with the two in front of it asked again.
TEST_F(AutoCaptureTest, ALastBackEndThatFailsOnceIsNotTheEnd) {
  Arranged wine = Both(DuplicationMissing(), FrontBufferBlack());
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_STREQ(capturer->ActiveBackendName(), "gdi");
  int blits = 0;
  simwin::Override<decltype(BitBlt)> once(&simwin::Overrides::BitBlt, [&](auto... args) {
    return ++blits == 1 ? FALSE : simwin::sim::BitBlt(args...);
  });
  for (int i = 0; i < kMaxFailures - 1; ++i) EXPECT_FALSE(capturer->CaptureImage(frame));
  ASSERT_TRUE(capturer->CaptureImage(frame)) << ::testing::PrintToString(FallbacksOf(*capturer));
  EXPECT_TRUE(FrameShows(frame, Showing(GetDesktopWindow(), kPrimary)));
  EXPECT_STREQ(capturer->ActiveBackendName(), "gdi");
  EXPECT_EQ(FallbacksOf(*capturer), (Fallbacks{"dxgi: open failed", "d3d9: blank frame",
                                               "gdi: frames failed", "dxgi: open failed",
                                               "d3d9: blank frame"}));
}

// As under Wine, with BitBlt failing for a while: the order started over
// finds the front buffer black and GDI failing, so Direct3D 9's black is
// kept unconfirmed, and asked about again until GDI shows the screen.
TEST_F(AutoCaptureTest, BlackThatNoOtherBackEndCouldCheckIsProbedAgain) {
  Arranged wine = Both(DuplicationMissing(), FrontBufferBlack());
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_STREQ(capturer->ActiveBackendName(), "gdi");
  {
    int gdiFrames = 0;  // each a BitBlt
    simwin::Override<decltype(BitBlt)> fail(&simwin::Overrides::BitBlt, [&](auto...) {
      ++gdiFrames;
      return FALSE;
    });
    for (int i = 0; i < 40; ++i) {
      simwin::AdvanceTickCount(kFrameMs);
      frame = SentinelFrame();
      if (capturer->CaptureImage(frame)) {
        EXPECT_TRUE(FrameShows(frame, [](int, int) { return 0xFF000000u; })) << "black, as read";
      }
    }
    EXPECT_STREQ(capturer->ActiveBackendName(), "d3d9");
    EXPECT_STREQ(capturer->GetFallback(capturer->FallbackCount() - 1).reason,
                 "kept: blank, no other back end delivers");
    // GDI's failures in a row, its probe at the start over, and then one
    // probe a retry interval, not one a frame.
    EXPECT_LE(gdiFrames, kMaxFailures + 1 + static_cast<int>(40 * kFrameMs / kRetryMs));
  }
  const ULONGLONG ended = simwin::TickCount();
  for (;;) {
    simwin::AdvanceTickCount(kFrameMs);
    ASSERT_LE(simwin::TickCount() - ended, kRetryMs + kFrameMs) << "within one retry";
    ASSERT_TRUE(capturer->CaptureImage(frame));
    if (std::string(capturer->ActiveBackendName()) == "gdi") break;
  }
  EXPECT_TRUE(FrameShows(frame, Showing(GetDesktopWindow(), kPrimary)));
  // Confirmed black is not asked about again.
  simwin::SetDesktopPixels(Black);
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  const int d3d9Opens = simwin::d3d9::History().createDevice;
  for (int i = 0; i < 40; ++i) {
    simwin::AdvanceTickCount(kFrameMs);
    ASSERT_TRUE(capturer->CaptureImage(frame));
  }
  EXPECT_EQ(simwin::d3d9::History().createDevice, d3d9Opens);
  EXPECT_STREQ(capturer->ActiveBackendName(), "d3d9");
}

// Half floats were granted for DXGI: once another back end's frame has
// come (and the host been told BGRA8), DXGI coming back gives BGRA8 too.
TEST_F(AutoCaptureTest, HalfFloatsEndWithTheFirstFrameOfAnotherBackEnd) {
  simwin::dxgi::SetOutputVersion(6);
  simwin::Monitors()[0].halfFloatDesktop = true;
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_STREQ(capturer->ActiveBackendName(), "dxgi");
  ASSERT_TRUE(capturer->SetPixelFormat(ZTPixelFormat::RGBA16F));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.size, 64u * 48u * 8u);
  EXPECT_EQ(capturer->GetColorInfo().format, ZTPixelFormat::RGBA16F);

  for (int i = 0; i < kMaxFailures; ++i) simwin::dxgi::QueueResult(DXGI_ERROR_ACCESS_LOST);
  for (int i = 0; i < kMaxFailures - 1; ++i) EXPECT_FALSE(capturer->CaptureImage(frame));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_STREQ(capturer->ActiveBackendName(), "d3d9");
  EXPECT_EQ(frame.size, 64u * 48u * 4u);
  EXPECT_EQ(capturer->GetColorInfo().format, ZTPixelFormat::BGRA8);

  // Reopened from the top: DXGI again, in the format the host was told last.
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_STREQ(capturer->ActiveBackendName(), "dxgi");
  EXPECT_EQ(frame.size, 64u * 48u * 4u);
  EXPECT_EQ(capturer->GetColorInfo().format, ZTPixelFormat::BGRA8);
}

// The ring keeps the latest kMaxFallbacks; the count goes on.
TEST_F(AutoCaptureTest, ALongEpisodeKeepsTheLatestFallbacks) {
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  SecureDesktop secure(true);
  for (int i = 0; i < 200; ++i) {
    simwin::AdvanceTickCount(kFrameMs);
    capturer->CaptureImage(frame);
  }
  const int n = capturer->FallbackCount();
  ASSERT_GT(n, ZTAutoCapture::kMaxFallbacks);
  EXPECT_STREQ(capturer->GetFallback(n - ZTAutoCapture::kMaxFallbacks - 1).backend, "");
  // Each round: DXGI cannot open, the two others fail their frames.
  std::vector<std::string> kept;
  for (int i = n - ZTAutoCapture::kMaxFallbacks; i < n; ++i)
    kept.push_back(std::string(capturer->GetFallback(i).backend) + ": " +
                   capturer->GetFallback(i).reason);
  for (const std::string& f : kept)
    EXPECT_TRUE(f == "dxgi: open failed" || f == "d3d9: frames failed" || f == "gdi: frames failed")
        << f;
  EXPECT_STREQ(capturer->GetFallback(n).backend, "");
}

// A window's back ends work in window-relative rectangles; the next one
// opens on the host's, so the cursor stays where it is on the window.
TEST_F(AutoCaptureTest, AWindowsFallbackOpensOnTheHostsRectangle) {
  HWND window = simwin::CreateTestWindow(kWindowRect);
  ShowWhiteCursorAt(20, 20);
  MoveMouseTo(20, 20);
  ASSERT_TRUE(capturer->CreateCapturer(window, kWindowRect));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  simwin::WindowOf(window).printable = false;
  int blits = 0;
  simwin::Override<decltype(BitBlt)> copies(&simwin::Overrides::BitBlt, [&](auto... args) {
    return ++blits <= kMaxFailures ? FALSE : simwin::sim::BitBlt(args...);
  });
  for (int i = 0; i < kMaxFailures - 1; ++i) EXPECT_FALSE(capturer->CaptureImage(frame));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_STREQ(capturer->ActiveBackendName(), "gdi");
  const LONG cx = 20 - kWindowRect.left, cy = 20 - kWindowRect.top;
  EXPECT_TRUE(FrameShows(frame, [&](int x, int y) {
    return x >= cx && x < cx + 3 && y >= cy && y < cy + 3 ? kWhite : simwin::WindowPixel(window, x, y);
  }));
}

struct GeometryCase {
  const char* name;
  bool extendScreen;
  DWORD width, height;  // the primary's new mode
  RECT captured;        // what the frames after the fallback show
  const char* backend;
  Fallbacks fallbacks;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class AutoGeometryTest : public AutoCaptureTest,
                         public ::testing::WithParamInterface<GeometryCase> {};

// The primary's mode changes, then the duplication is lost and refused:
// the next back end opens on the rectangle DXGI had moved to.
TEST_P(AutoGeometryTest, AFallbackOpensWhereTheFailingBackEndCaptured) {
  const GeometryCase& c = GetParam();
  simwin::Monitor only = SmallPrimary(64, 48);
  only.deviceName = kDisplay1;
  simwin::SetMonitors({only});
  capturer->SetExtendScreen(c.extendScreen);
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  simwin::Monitors()[0].width = c.width;
  simwin::Monitors()[0].height = c.height;
  {
    simwin::dxgi::ScopedFailure refused(simwin::dxgi::Step::DuplicateOutput, E_ACCESSDENIED);
    int calls = 0;
    while (!capturer->CaptureImage(frame)) ASSERT_LT(++calls, 3 * kMaxFailures);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_STREQ(capturer->ActiveBackendName(), c.backend);
    EXPECT_EQ(frame.width, c.captured.right - c.captured.left);
    EXPECT_EQ(frame.height, c.captured.bottom - c.captured.top);
    EXPECT_TRUE(FrameShows(frame, Showing(GetDesktopWindow(), c.captured)));
    ASSERT_TRUE(capturer->CaptureImage(frame));
  }
  EXPECT_EQ(FallbacksOf(*capturer), c.fallbacks);
}

INSTANTIATE_TEST_SUITE_P(
    ModeChanges, AutoGeometryTest,
    ::testing::Values(
        GeometryCase{"Narrower", false, 56, 48, {0, 0, 56, 48}, "d3d9", {"dxgi: frames failed"}},
        GeometryCase{"Larger", false, 80, 60, {0, 0, 80, 60}, "d3d9", {"dxgi: frames failed"}},
        // The rectangle stays, so it stays beyond Direct3D 9's surface.
        GeometryCase{"NarrowerInExtendedScreenMode",
                     true,
                     56,
                     48,
                     kPrimary,
                     "gdi",
                     {"dxgi: frames failed", "d3d9: frames failed"}},
        GeometryCase{"LargerInExtendedScreenMode",
                     true,
                     80,
                     60,
                     kPrimary,
                     "d3d9",
                     {"dxgi: frames failed"}}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(AutoCaptureTest, CreateCapturerAndChangeWindowRectStartAgainFromTheTop) {
  simwin::dxgi::QueueFrame(BlackFrameWithPointer(0, 0));
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_STREQ(capturer->ActiveBackendName(), "d3d9");
  EXPECT_EQ(capturer->GetInitRotation(), -1);

  const RECT smaller = {4, 4, 36, 28};
  ASSERT_TRUE(capturer->ChangeWindowRect(smaller));
  EXPECT_STREQ(capturer->ActiveBackendName(), "dxgi");
  EXPECT_EQ(capturer->FallbackCount(), 0);
  EXPECT_EQ(capturer->GetInitRotation(), 1);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 32);
  EXPECT_TRUE(FrameShows(frame, Showing(GetDesktopWindow(), smaller)));

  simwin::dxgi::QueueFrame(BlackFrameWithPointer(0, 0));
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_STREQ(capturer->ActiveBackendName(), "d3d9");
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  EXPECT_STREQ(capturer->ActiveBackendName(), "dxgi");

  // Closed, it stays closed until opened again.
  EXPECT_TRUE(capturer->DestroyCapturer());
  frame = SentinelFrame();
  EXPECT_FALSE(capturer->CaptureImage(frame));
  EXPECT_TRUE(Untouched(frame));
  EXPECT_STREQ(capturer->ActiveBackendName(), "");
  EXPECT_EQ(capturer->GetInitRotation(), -1);
}

// Set before the open or while another back end is in use, the cursor
// (from another thread too), start time, extended-screen mode, monitor
// name and target id all reach the back end the capturer falls back to.
TEST_F(AutoCaptureTest, SettingsReachTheBackEndChosenLater) {
  Arranged wine = Both(DuplicationMissing(), FrontBufferBlack());
  ShowWhiteCursorAt(10, 10);
  MoveMouseTo(10, 10);
  capturer->SetCursorVisible(false);
  capturer->SetStartTime(NowMs() - 5000);
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_STREQ(capturer->ActiveBackendName(), "gdi");
  EXPECT_GE(frame.timestamp, 5000u);
  EXPECT_LT(frame.timestamp, 65000u);
  EXPECT_TRUE(FrameShows(frame, Showing(GetDesktopWindow(), kPrimary)));

  std::thread([&] { capturer->SetCursorVisible(true); }).join();
  capturer->SetStartTime(NowMs() - 100000);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_GE(frame.timestamp, 100000u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(frame.data)[11 * 64 + 11], kWhite);

  // With extended-screen mode a new monitor size leaves the rectangle.
  capturer->SetExtendScreen(true);
  simwin::Monitors()[0].width = 56;
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 64);

  // Named, the second monitor's new size moves the capture onto it.
  capturer->SetExtendScreen(false);
  simwin::Monitors()[0].width = 64;
  ASSERT_TRUE(capturer->CaptureImage(frame));
  capturer->SetMonitorName(kDisplay2);
  simwin::Monitors()[1].width = 32;
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 32);
  EXPECT_EQ(frame.height, 30);

  // Picked by target id, before the open, the same.
  auto byTarget = std::make_unique<ZTAutoCapture>();
  byTarget->SetMonitorTargetId(0x200);
  ASSERT_TRUE(byTarget->CreateCapturer(GetDesktopWindow(), kPrimary));
  ASSERT_TRUE(byTarget->CaptureImage(frame));
  ASSERT_STREQ(byTarget->ActiveBackendName(), "gdi");
  simwin::Monitors()[1].width = 24;
  ASSERT_TRUE(byTarget->CaptureImage(frame));
  EXPECT_EQ(frame.width, 24);
}

TEST_F(AutoCaptureTest, NothingLeaksWhenEveryBackEndFails) {
  HWND window = simwin::CreateTestWindow(kWindowRect);
  const size_t desktopBytes = 64 * 48 * 4, windowBytes = 40 * 32 * 4;
  struct Case {
    const char* name;
    HWND window;
    RECT rect;
    std::function<Arranged()> arrange;
    Fallbacks fallbacks;
  } cases[] = {
      // Duplication and Direct3D 9 refused once their objects exist; GDI's
      // frame buffer, armed after Direct3D 9 took its own, cannot be had.
      {"desktop, refused late",
       GetDesktopWindow(),
       kPrimary,
       [&] {
         auto arm = Hold<simwin::Override<decltype(Direct3DCreate9)>>(
             &simwin::Overrides::Direct3DCreate9, [&](UINT version) {
               g_failAllocationOf = desktopBytes;
               return simwin::sim::Direct3DCreate9(version);
             });
         return Both(Both(DuplicationMissing(),
                          Hold<simwin::d3d9::ScopedFailure>(simwin::d3d9::Step::CreateDevice)),
                     arm);
       },
       {"dxgi: open failed", "d3d9: open failed", "gdi: open failed"}},
      // Each open measures the monitor first, which arms the failure of
      // its frame buffer.
      {"window, no frame buffer",
       window,
       kWindowRect,
       [&] {
         return Hold<simwin::Override<decltype(EnumDisplaySettingsW)>>(
             &simwin::Overrides::EnumDisplaySettingsW, [&](LPCWSTR name, DWORD mode, DEVMODEW* dm) {
               g_failAllocationOf = windowBytes;
               return simwin::sim::EnumDisplaySettingsW(name, mode, dm);
             });
       },
       {"printwindow: open failed", "gdi: open failed"}},
      {"inverted rectangle",
       GetDesktopWindow(),
       RECT{40, 30, 10, 10},
       [] { return Arranged(); },
       {"dxgi: open failed", "d3d9: open failed", "gdi: open failed"}},
  };
  // What the capturer holds by itself: the mouse hook and its thread, its
  // DPI client.
  WaitForHookThread();
  const simwin::LiveCounts idle = simwin::Live();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Arranged arranged = c.arrange();
      EXPECT_FALSE(capturer->CreateCapturer(c.window, c.rect));
    }
    g_failAllocationOf = 0;
    EXPECT_STREQ(capturer->ActiveBackendName(), "");
    EXPECT_EQ(FallbacksOf(*capturer), c.fallbacks);
    EXPECT_EQ(capturer->GetInitRotation(), -1);
    BMP frame = SentinelFrame();
    EXPECT_FALSE(capturer->CaptureImage(frame));
    EXPECT_TRUE(Untouched(frame));
    EXPECT_EQ(simwin::Live(), idle) << simwin::DescribeLeaks();
  }
}

// The record points at the back end's own buffer, the one its copy out of
// its section filled: nothing is copied on the way to the host.
TEST_F(AutoCaptureTest, AFramePassesThroughUncopied) {
  HWND window = simwin::CreateTestWindow(kWindowRect);
  Arranged wine = Both(DuplicationMissing(), FrontBufferBlack());
  for (HWND w : {GetDesktopWindow(), window}) {
    ASSERT_TRUE(capturer->CreateCapturer(w, w == window ? kWindowRect : kPrimary));
    for (int i = 0; i < 3; ++i) {
      BMP frame{};
      ASSERT_TRUE(capturer->CaptureImage(frame));
      const void* filled = ZTCaptureTestPeer::BackendFrameBuffer(*capturer);
      ASSERT_NE(filled, nullptr);
      EXPECT_EQ(static_cast<const void*>(frame.data), filled);
    }
    EXPECT_STREQ(capturer->ActiveBackendName(), w == window ? "printwindow" : "gdi");
  }
}

}  // namespace
