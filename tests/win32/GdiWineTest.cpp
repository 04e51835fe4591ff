// The GDI and PrintWindow capturers of the real DLL under Wine, on windows
// of this process that paint a known pattern.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ImportPatch.h"
#include "PatternScene.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"

namespace {

std::unique_ptr<ZTWinScreenCapture> MakeCapturer(const std::string& backend) {
  if (backend == "gdi") return std::make_unique<ZTGDIScreenCapture>();
  return std::make_unique<ZTPrintWindowCapture>();
}

struct WindowSpec {
  RECT rect;
  int seed;
  DWORD style;
};

const DWORD kFramed = WS_OVERLAPPEDWINDOW;

// Windows are created in order, each above the ones before it. The capture
// is of windows[0], or of desktopRect when there is one.
struct PatternCase {
  const char* name;
  const char* backend;
  std::vector<WindowSpec> windows;
  std::optional<RECT> desktopRect;
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

// Built from the specs, so that the test can say what each pixel should be.
class Scene {
 public:
  explicit Scene(const std::vector<WindowSpec>& specs, HCURSOR cursor = nullptr) {
    for (const auto& s : specs)
      windows_.push_back(std::make_unique<PatternWindow>(s.rect, s.seed, s.style, cursor));
    Flush();
  }
  const PatternWindow& operator[](size_t i) const { return *windows_[i]; }

  // What the screen shows at (x, y): the topmost window's client there.
  std::optional<uint32_t> OnScreen(int x, int y) const {
    for (auto w = windows_.rbegin(); w != windows_.rend(); ++w) {
      RECT r = (*w)->WindowRect();
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return (*w)->ScreenPixel(x, y);
    }
    return std::nullopt;
  }

 private:
  std::vector<std::unique_ptr<PatternWindow>> windows_;
};

// The mouse waits where no test window is, so that no cursor lands in the
// frames of the pattern tests.
const POINT kParked{1200, 760};

class GdiPatternTest : public ::testing::TestWithParam<PatternCase> {
 protected:
  void SetUp() override { MoveMouse(kParked.x, kParked.y); }
};

TEST_P(GdiPatternTest, FramesMatchThePatternPixelForPixel) {
  const PatternCase& c = GetParam();
  Scene scene(c.windows);
  const PatternWindow& target = scene[0];
  HWND hwnd = c.desktopRect ? GetDesktopWindow() : target.hwnd();
  RECT rect = c.desktopRect ? *c.desktopRect : target.WindowRect();
  Expected expected;
  if (c.desktopRect) {
    expected = [&](int x, int y) { return scene.OnScreen(rect.left + x, rect.top + y); };
  } else if (std::string(c.backend) == "gdi") {
    // The window's DC: the whole window, frame included, from its corner.
    // The frame is the window manager's to draw (on Xvfb there is none), so
    // only the client area is compared.
    expected = [&](int x, int y) { return target.ScreenPixel(rect.left + x, rect.top + y); };
  } else {
    // The window paints its client area from the bitmap's corner, covered
    // or not.
    RECT client = target.ClientRect();
    expected = [&, client](int x, int y) {
      return target.ScreenPixel(client.left + x, client.top + y);
    };
  }

  auto capturer = MakeCapturer(c.backend);
  ASSERT_TRUE(capturer->CreateCapturer(hwnd, rect));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
    ASSERT_EQ(frame.width, rect.right - rect.left);
    ASSERT_EQ(frame.height, rect.bottom - rect.top);
    ASSERT_EQ(frame.size, static_cast<uint32_t>(frame.width * frame.height * 4));
    EXPECT_TRUE(FrameMatches(frame, expected));
    Flush(20);
  }
  EXPECT_TRUE(capturer->DestroyCapturer());
}

const RECT kLeft{100, 100, 420, 340}, kRight{420, 100, 740, 340}, kCover{300, 250, 500, 420};
// The same on the second monitor, which lies at negative x, and a window
// across the edge between the monitors.
const RECT kSecondLeft{-900, 100, -580, 340}, kSecondRight{-580, 100, -260, 340},
    kSecondCover{-700, 250, -500, 420}, kAcross{-160, 300, 160, 540},
    kAcrossLow{-160, 360, 160, 600};

INSTANTIATE_TEST_SUITE_P(
    Scenes, GdiPatternTest,
    ::testing::Values(PatternCase{"GdiPopupWindow", "gdi", {{kLeft, 1, WS_POPUP}}, {}},
                      PatternCase{"GdiFramedWindowFromItsCorner", "gdi", {{kLeft, 1, kFramed}}, {}},
                      PatternCase{"GdiDesktopRectAcrossTwoWindows",
                                  "gdi",
                                  {{kLeft, 1, WS_POPUP}, {kRight, 2, WS_POPUP}},
                                  RECT{250, 120, 610, 330}},
                      PatternCase{"GdiDesktopRectOverACoveredWindow",
                                  "gdi",
                                  {{kLeft, 1, WS_POPUP}, {kCover, 3, WS_POPUP}},
                                  RECT{150, 200, 450, 400}},
                      PatternCase{"PrintWindowOfACoveredWindow",
                                  "printwindow",
                                  {{kLeft, 1, WS_POPUP}, {kCover, 3, WS_POPUP}},
                                  {}},
                      PatternCase{"PrintWindowOfACoveredFramedWindow",
                                  "printwindow",
                                  {{kLeft, 1, kFramed}, {kCover, 3, WS_POPUP}},
                                  {}},
                      PatternCase{"GdiPopupWindowOnTheSecondMonitor",
                                  "gdi",
                                  {{kSecondLeft, 4, WS_POPUP}},
                                  {}},
                      PatternCase{"GdiFramedWindowOnTheSecondMonitor",
                                  "gdi",
                                  {{kSecondLeft, 4, kFramed}},
                                  {}},
                      PatternCase{"GdiWindowAcrossBothMonitors", "gdi", {{kAcross, 5, WS_POPUP}}, {}},
                      PatternCase{"GdiDesktopRectOnTheSecondMonitor",
                                  "gdi",
                                  {{kSecondLeft, 4, WS_POPUP}, {kSecondRight, 6, WS_POPUP}},
                                  RECT{-850, 120, -300, 330}},
                      PatternCase{"GdiDesktopRectAcrossBothMonitors",
                                  "gdi",
                                  {{kSecondRight, 6, WS_POPUP}, {kAcross, 5, WS_POPUP}},
                                  RECT{-400, 200, 200, 560}},
                      PatternCase{"GdiWholeSecondMonitor",
                                  "gdi",
                                  {{kSecondLeft, 4, WS_POPUP}, {kSecondCover, 3, WS_POPUP}},
                                  kSecondMonitor},
                      PatternCase{"PrintWindowOfACoveredWindowOnTheSecondMonitor",
                                  "printwindow",
                                  {{kSecondLeft, 4, WS_POPUP}, {kSecondCover, 3, WS_POPUP}},
                                  {}},
                      PatternCase{"PrintWindowOfAFramedWindowAcrossBothMonitors",
                                  "printwindow",
                                  {{kAcross, 5, kFramed}, {kSecondCover, 3, WS_POPUP}},
                                  {}}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

// A window that changes a known rectangle of its client area between
// frames: the frames that bring the change report rectangles that cover
// every pixel that changed and stay within the blocks of 32 x 32 pixels
// that the rectangle meets; a frame of the unchanged window reports none.
// The frames are opaque, whatever Wine's 24-bit screen gives.
TEST(GdiChangedRegionsTest, AChangedRectangleIsReportedInItsBlocksAndNothingElse) {
  MoveMouse(kParked.x, kParked.y);
  const RECT mark{40, 50, 100, 90};
  const RECT blocks{32, 32, 128, 96};
  for (const char* backend : {"gdi", "printwindow"}) {
    SCOPED_TRACE(backend);
    PatternWindow window(kLeft, 1);
    Flush();
    auto capturer = MakeCapturer(backend);
    ASSERT_TRUE(capturer->CreateCapturer(window.hwnd(), window.WindowRect()));
    const RECT client = window.ClientRect();
    Expected expected = [&](int x, int y) {
      return window.ScreenPixel(client.left + x, client.top + y);
    };
    BMP frame{};
    CaptureUntilMatch(*capturer, frame, expected, kParked);
    ASSERT_TRUE(FrameMatches(frame, expected));
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_EQ(capturer->GetChangedRects(nullptr, 0), 0) << "the window did not change";
    const auto* px = reinterpret_cast<const uint32_t*>(frame.data);
    const std::vector<uint32_t> before(px, px + static_cast<size_t>(frame.width) * frame.height);
    for (uint32_t p : before) ASSERT_EQ(p >> 24, 0xFFu) << "an opaque frame";

    window.Mark(mark, 9);
    std::vector<RECT> reported;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 5000;) {
      Flush(20);
      ASSERT_TRUE(capturer->CaptureImage(frame));
      std::vector<RECT> rects(static_cast<size_t>(capturer->GetChangedRects(nullptr, 0)));
      capturer->GetChangedRects(rects.data(), static_cast<int>(rects.size()));
      reported.insert(reported.end(), rects.begin(), rects.end());
      if (DifferingPixels(frame, expected) == 0) break;
    }
    ASSERT_TRUE(FrameMatches(frame, expected)) << "the mark painted";
    ASSERT_FALSE(reported.empty());
    for (const RECT& r : reported)
      EXPECT_TRUE(r.left >= blocks.left && r.top >= blocks.top && r.right <= blocks.right &&
                  r.bottom <= blocks.bottom)
          << "a rectangle outside the mark's blocks";
    px = reinterpret_cast<const uint32_t*>(frame.data);
    int uncovered = 0;
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x) {
        if (px[y * frame.width + x] == before[y * frame.width + x]) continue;
        bool covered = false;
        for (const RECT& r : reported)
          covered = covered || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
        uncovered += covered ? 0 : 1;
      }
    EXPECT_EQ(uncovered, 0) << "changed pixels outside every reported rectangle";
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_EQ(capturer->GetChangedRects(nullptr, 0), 0) << "changed nothing since";
    EXPECT_TRUE(capturer->DestroyCapturer());
  }
}

// A cursor lands where the library's low-level mouse hook last saw the
// mouse, so frames are taken until the hook has seen the move.
TEST(GdiCursorTest, TheWindowsCursorIsDrawnWhereSendInputMovedTheMouse) {
  ZTGDIScreenCapture windowCapture, desktopCapture, secondWindowCapture, secondDesktopCapture,
      acrossCapture;
  KnownCursor cursor;
  ASSERT_NE(cursor.handle(), nullptr);
  Scene scene({{kLeft, 1, WS_POPUP},
               {kRight, 2, WS_POPUP},
               {kSecondLeft, 4, WS_POPUP},
               {kSecondRight, 6, WS_POPUP},
               // Below kLeft, which the foreground raises above the rest.
               {kAcrossLow, 5, WS_POPUP}},
              cursor.handle());
  // GetCursorInfo reports the foreground thread's cursor.
  SetForegroundWindow(scene[0].hwnd());
  struct Target {
    const char* name;
    ZTGDIScreenCapture& capturer;
    HWND hwnd;
    RECT rect;
    std::vector<POINT> points;
  };
  Target targets[] = {
      {"window", windowCapture, scene[0].hwnd(), scene[0].WindowRect(), {{180, 170}, {330, 280}}},
      {"desktop rectangle",
       desktopCapture,
       GetDesktopWindow(),
       RECT{250, 120, 610, 330},
       {{300, 200}, {520, 260}}},
      {"window on the second monitor",
       secondWindowCapture,
       scene[2].hwnd(),
       scene[2].WindowRect(),
       {{-850, 150}, {-650, 300}}},
      {"desktop rectangle on the second monitor",
       secondDesktopCapture,
       GetDesktopWindow(),
       RECT{-850, 120, -300, 330},
       {{-800, 200}, {-400, 260}}},
      // The cursor itself across the edge between the monitors.
      {"desktop rectangle across both monitors",
       acrossCapture,
       GetDesktopWindow(),
       RECT{-400, 280, 400, 560},
       {{-10, 400}, {-300, 320}, {100, 450}}},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(t.capturer.CreateCapturer(t.hwnd, t.rect));
    Expected scenery = [&](int x, int y) {
      return scene.OnScreen(t.rect.left + x, t.rect.top + y);
    };
    for (POINT p : t.points) {
      POINT at = MoveMouse(p.x, p.y);
      Expected want = WithCursor({at.x - t.rect.left, at.y - t.rect.top}, scenery);
      BMP frame{};
      CaptureUntilMatch(t.capturer, frame, want, p);
      EXPECT_TRUE(FrameMatches(frame, want)) << "mouse at " << at.x << ", " << at.y;
    }
  }
}

// Each reading of the system cursor is a round trip to Wine's server: a
// steady frame makes one only when it draws the cursor or serves a host
// that follows the pointer layer, and never two.
std::atomic<int> g_cursorReadings{0};
decltype(&GetCursorInfo) g_getCursorInfo = nullptr;

BOOL WINAPI CountedGetCursorInfo(PCURSORINFO info) {
  ++g_cursorReadings;
  return g_getCursorInfo(info);
}

TEST(CursorReadingWineTest, AFrameReadsTheCursorOnlyForWhatWantsItAndOnce) {
  ImportPatch patch(GetModuleHandleW(L"ZTWinScreenCapture.dll"), "user32.dll", "GetCursorInfo",
                    reinterpret_cast<void*>(&CountedGetCursorInfo));
  ASSERT_TRUE(patch.ok());
  g_getCursorInfo = reinterpret_cast<decltype(g_getCursorInfo)>(patch.original());
  KnownCursor cursor;
  PatternWindow window(kLeft, 1, WS_POPUP, cursor.handle());
  SetForegroundWindow(window.hwnd());
  MoveMouse(kLeft.left + 100, kLeft.top + 100);
  Flush();
  const struct {
    const char* name;
    std::function<std::unique_ptr<ZTWinScreenCapture>()> make;
    HWND hwnd;
    bool draws;
  } cases[] = {
      {"gdi", [] { return std::make_unique<ZTGDIScreenCapture>(); }, GetDesktopWindow(), true},
      {"printwindow", [] { return std::make_unique<ZTPrintWindowCapture>(); }, window.hwnd(),
       false},
      {"d3d9", [] { return std::make_unique<ZTDXScreenCapture>(); }, GetDesktopWindow(), true},
  };
  for (const auto& c : cases)
    for (bool cursorOn : {false, true})
      for (bool layerAsked : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (cursorOn ? ", cursor on" : ", cursor off") +
                     (layerAsked ? ", layer asked" : ", layer never asked"));
        auto capturer = c.make();
        capturer->SetCursorVisible(cursorOn);
        ASSERT_TRUE(capturer->CreateCapturer(c.hwnd, kLeft));
        BMP frame{};
        ASSERT_TRUE(capturer->CaptureImage(frame));
        if (layerAsked) capturer->GetPointerLayer();
        g_cursorReadings = 0;
        const int kFrames = 10;
        for (int i = 0; i < kFrames; ++i) {
          ASSERT_TRUE(capturer->CaptureImage(frame));
          if (layerAsked) {
            const ZTPointer pointer = capturer->GetPointerLayer();
            EXPECT_TRUE(pointer.visible && pointer.image) << "frame " << i;
          }
        }
        const int want = (cursorOn && c.draws) || layerAsked ? kFrames : 0;
        EXPECT_EQ(g_cursorReadings.load(), want);
        capturer->DestroyCapturer();
      }
}

struct LeakCase {
  const char* name;
  const char* backend;
  bool desktop;
};

void PrintTo(const LeakCase& c, std::ostream* os) { *os << c.name; }

// The known cursor lies over the captured window, so every frame also
// composites it.
class GdiLeakTest : public ::testing::TestWithParam<LeakCase> {
 protected:
  void SetUp() override {
    ASSERT_NE(cursor_.handle(), nullptr);
    window_ = std::make_unique<PatternWindow>(kLeft, 1, WS_POPUP, cursor_.handle());
    SetForegroundWindow(window_->hwnd());
    MoveMouse(kLeft.left + 100, kLeft.top + 100);
    Flush();
    hwnd_ = GetParam().desktop ? GetDesktopWindow() : window_->hwnd();
  }

  std::unique_ptr<ZTWinScreenCapture> Open() {
    auto capturer = MakeCapturer(GetParam().backend);
    EXPECT_TRUE(capturer->CreateCapturer(hwnd_, kLeft));
    return capturer;
  }

  KnownCursor cursor_;
  std::unique_ptr<PatternWindow> window_;
  HWND hwnd_ = nullptr;
};

TEST_P(GdiLeakTest, AThousandFramesLeakNothing) {
  auto capturer = Open();
  int failed = 0;
  long long growth = CommittedGrowth(100, 1000, [&] {
    BMP frame{};
    failed += capturer->CaptureImage(frame) ? 0 : 1;
  });
  EXPECT_EQ(failed, 0);
  // One DC leaked a frame would grow it by some 1.4 MB, the cursor's two
  // bitmaps by 4 MB. (A window DC never released does not show: Wine hands
  // out cached ones; simwin checks that pairing.)
  EXPECT_LT(growth, 256 * 1024) << "committed memory grew by " << growth << " bytes";
}

TEST_P(GdiLeakTest, HundredsOfOpenCloseCyclesLeakNothing) {
  int failed = 0;
  long long growth = SteadyGrowth(30, 200, [&] {
    BMP frame{};
    // Closed by DestroyCapturer, reopened, then closed by the destructor.
    auto capturer = Open();
    failed += capturer->CaptureImage(frame) ? 0 : 1;
    capturer->DestroyCapturer();
    failed += capturer->CreateCapturer(hwnd_, kLeft) && capturer->CaptureImage(frame) ? 0 : 1;
  });
  EXPECT_EQ(failed, 0);
  // Each cycle starts and ends the mouse hook thread and its window. One DC
  // leaked an open would grow each stretch by 90 to 450 KiB, a bitmap or
  // frame buffer by 60 MB.
  EXPECT_LT(growth, 48 * 1024) << "committed memory grew by " << growth
                               << " bytes in each of two stretches";
}

// On Windows and Wine the window DC of no window is the screen's, so a null
// handle once opened and every frame showed the screen's corner; and a
// refused rectangle once left the earlier window to be captured.
TEST(GdiRefusedOpenTest, RefusedOpenGivesNoFrameOfTheEarlierWindowNorOfTheScreen) {
  PatternWindow window(kLeft, 1);
  HWND gone = nullptr;
  {
    PatternWindow destroyed(kRight, 2);
    gone = destroyed.hwnd();
  }
  Flush();
  for (const char* backend : {"gdi", "printwindow"}) {
    SCOPED_TRACE(backend);
    auto capturer = MakeCapturer(backend);
    const struct {
      const char* name;
      HWND hwnd;
      RECT rect;
    } refusals[] = {
        {"inverted rectangle", window.hwnd(), RECT{kLeft.right, kLeft.bottom, kLeft.left, kLeft.top}},
        {"null window", nullptr, kLeft},
        {"destroyed window", gone, kRight},
    };
    for (const auto& r : refusals) {
      SCOPED_TRACE(r.name);
      ASSERT_TRUE(capturer->CreateCapturer(window.hwnd(), kLeft));
      BMP frame{};
      ASSERT_TRUE(capturer->CaptureImage(frame));
      EXPECT_FALSE(capturer->CreateCapturer(r.hwnd, r.rect));
      for (int i = 0; i < 2; ++i) {
        BMP refused{0xdeadbeef, -1, -1, 0xdeadbeef, nullptr};
        EXPECT_FALSE(capturer->CaptureImage(refused));
        EXPECT_EQ(refused.size, 0xdeadbeefu) << "the record is left alone";
      }
    }
    EXPECT_TRUE(capturer->DestroyCapturer());
  }
}

// Window titles are Unicode; a command line in the ANSI code page would
// lose most of them before ztcapture could look the window up.
TEST(ZtcaptureWineTest, FindsAWindowWhoseTitleIsNotAnsi) {
  const std::wstring title = L"Captura \u2014 t\u00edtulo \u2603 \u0411\u043b\u043e\u043a\u043d\u043e\u0442";
  PatternWindow window(kLeft, 7);
  ASSERT_TRUE(SetWindowTextW(window.hwnd(), title.c_str()));
  Flush();
  Handle run = StartProcess(Quoted(ModuleDir() + L"ztcapture.exe") + L" gdi --frames 2 --window " +
                            Quoted(title));
  ASSERT_TRUE(run);
  // Our window answers its messages while the other process looks at it.
  ASSERT_TRUE(WaitUntil([&] {
    Flush(20);
    return WaitForSingleObject(run.get(), 0) == WAIT_OBJECT_0;
  }, 60000));
  DWORD code = 99;
  GetExitCodeProcess(run.get(), &code);
  EXPECT_EQ(code, 0u) << "ztcapture found and captured the window";
}

INSTANTIATE_TEST_SUITE_P(Backends, GdiLeakTest,
                         ::testing::Values(LeakCase{"GdiWindow", "gdi", false},
                                           LeakCase{"GdiDesktopRect", "gdi", true},
                                           LeakCase{"PrintWindow", "printwindow", false}),
                         [](const ::testing::TestParamInfo<LeakCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
