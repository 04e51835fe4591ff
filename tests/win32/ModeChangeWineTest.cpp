// Display mode changes on the two-monitor Wine desktop, made with
// ChangeDisplaySettingsExW, followed by the capturers before their next
// frame. It changes the desktop under every program on it, so it runs in a
// Wine session of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ImportPatch.h"
#include "PatternScene.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"

namespace {

const wchar_t kDisplay1[] = L"\\\\.\\DISPLAY1";
const wchar_t kDisplay2[] = L"\\\\.\\DISPLAY2";

LONG SetMode(const wchar_t* device, DWORD width, DWORD height) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  dm.dmPelsWidth = width;
  dm.dmPelsHeight = height;
  dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  return ChangeDisplaySettingsExW(device, &dm, nullptr, 0, nullptr);
}

// Each change costs Wine seconds (more with a Direct3D 9 device open), so a
// monitor that already shows the mode is left alone.
LONG EnsureMode(const wchar_t* device, DWORD width, DWORD height) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  if (EnumDisplaySettingsW(device, ENUM_CURRENT_SETTINGS, &dm) && dm.dmPelsWidth == width &&
      dm.dmPelsHeight == height)
    return DISP_CHANGE_SUCCESSFUL;
  return SetMode(device, width, height);
}

struct ModeCase {
  const char* name;
  const char* backend;
  const wchar_t* selected;  // the capturer's monitor name; null: the primary
  const wchar_t* changed;
  DWORD width, height;      // the changed monitor's new mode
  bool extendScreen;
  // The frame after the change: its rectangle on the screen, or none.
  std::optional<RECT> after;
  // Wine limitation: a screen DC made before the virtual screen's left edge
  // moved, and a copy reaching beyond that edge, read black.
  bool wineShowsPixels = true;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

std::unique_ptr<ZTWinScreenCapture> MakeCapturer(const std::string& backend) {
  if (backend == "gdi") return std::make_unique<ZTGDIScreenCapture>();
  if (backend == "printwindow") return std::make_unique<ZTPrintWindowCapture>();
  return std::make_unique<ZTDXScreenCapture>();
}

class ModeChangeTest : public ::testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ShowsMonitors({kPrimaryMonitor, kSecondMonitor}));
    MoveMouse(1200, 760);
  }
  // Back to the desktop wine-run.sh made, whatever the test left.
  void TearDown() override { Restore(); }
  ::testing::AssertionResult Restore() {
    LONG primary = EnsureMode(kDisplay1, 1280, 800), second = EnsureMode(kDisplay2, 1024, 768);
    if (primary != DISP_CHANGE_SUCCESSFUL || second != DISP_CHANGE_SUCCESSFUL)
      return ::testing::AssertionFailure() << "restoring the modes gave " << primary << ", " << second;
    return ShowsMonitors({kPrimaryMonitor, kSecondMonitor});
  }
};

TEST_P(ModeChangeTest, TheNextFrameFollowsTheNewMode) {
  const ModeCase& c = GetParam();
  const RECT before = c.selected == kDisplay2 ? kSecondMonitor : kPrimaryMonitor;
  // A window that both the old and the new mode show.
  PatternWindow window(c.selected == kDisplay2 ? RECT{-700, 100, -400, 400} : RECT{100, 100, 420, 340},
                       4);
  Flush();
  std::unique_ptr<ZTWinScreenCapture> capturer = MakeCapturer(c.backend);
  if (c.selected) capturer->SetMonitorName(c.selected);
  capturer->SetExtendScreen(c.extendScreen);
  capturer->SetCursorVisible(false);
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), before));

  // The GDI frame shows the window; Direct3D 9's is black under Wine, and
  // PrintWindow prints the desktop window from its corner.
  auto check = [&](const BMP& frame, RECT on, const char* when, bool shown = true) {
    SCOPED_TRACE(when);
    EXPECT_EQ(frame.width, on.right - on.left);
    EXPECT_EQ(frame.height, on.bottom - on.top);
    if (std::string(c.backend) != "gdi") return;
    if (shown)
      EXPECT_TRUE(FrameMatches(frame, [&](int x, int y) {
        return window.ScreenPixel(on.left + x, on.top + y);
      }));
    else
      EXPECT_TRUE(FrameMatches(frame, [](int, int) { return 0u; }))
          << "Wine shows these pixels now: they deserve checking";
  };
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  check(frame, before, "before the change");

  ASSERT_EQ(SetMode(c.changed, c.width, c.height), DISP_CHANGE_SUCCESSFUL);
  // Wine keeps the second monitor against the primary's left edge.
  RECT primary = kPrimaryMonitor, second = kSecondMonitor;
  if (c.changed == kDisplay1)
    primary = RECT{0, 0, static_cast<LONG>(c.width), static_cast<LONG>(c.height)};
  else
    second = RECT{-static_cast<LONG>(c.width), 0, 0, static_cast<LONG>(c.height)};
  ASSERT_TRUE(ShowsMonitors({primary, second}));
  Flush();
  BMP changed{0xdeadbeef, -1, -1, 0xdeadbeef, nullptr};
  bool captured = capturer->CaptureImage(changed);
  ASSERT_EQ(captured, c.after.has_value());
  if (captured)
    check(changed, *c.after, "after the change", c.wineShowsPixels);
  else
    EXPECT_EQ(changed.size, 0xdeadbeefu) << "a refused frame leaves the record alone";

  ASSERT_TRUE(Restore());
  Flush();
  // A capture rectangle that went with its monitor comes back with it.
  BMP restored{};
  ASSERT_TRUE(capturer->CaptureImage(restored));
  check(restored, before, "restored");
  EXPECT_TRUE(capturer->DestroyCapturer());
}

const RECT kSecond800{-800, 0, 0, 600}, kPrimary1024{0, 0, 1024, 768};

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeChangeTest,
    ::testing::Values(
        // The capture rectangle becomes the selected monitor's new one.
        ModeCase{"GdiSecondMonitor", "gdi", kDisplay2, kDisplay2, 800, 600, false, kSecond800},
        ModeCase{"GdiPrimary", "gdi", nullptr, kDisplay1, 1024, 768, false, kPrimary1024},
        ModeCase{"GdiPrimaryByName", "gdi", kDisplay1, kDisplay1, 1024, 768, false, kPrimary1024},
        // Extended-screen mode: reopened on the rectangle asked for.
        ModeCase{"GdiSecondMonitorExtended", "gdi", kDisplay2, kDisplay2, 800, 600, true,
                 kSecondMonitor, false},
        ModeCase{"GdiPrimaryExtended", "gdi", nullptr, kDisplay1, 1024, 768, true, kPrimaryMonitor,
                 false},
        // The other monitor's change leaves the selected one as it was.
        ModeCase{"GdiSecondMonitorWhileThePrimaryChanges", "gdi", kDisplay2, kDisplay1, 1024, 768,
                 false, kSecondMonitor},
        ModeCase{"GdiPrimaryWhileTheSecondChanges", "gdi", nullptr, kDisplay2, 800, 600, false,
                 kPrimaryMonitor, false},
        ModeCase{"PrintWindowSecondMonitor", "printwindow", kDisplay2, kDisplay2, 800, 600, false,
                 kSecond800},
        ModeCase{"PrintWindowPrimary", "printwindow", nullptr, kDisplay1, 1024, 768, false,
                 kPrimary1024},
        ModeCase{"D3D9SecondMonitor", "d3d9", kDisplay2, kDisplay2, 800, 600, false, kSecond800},
        ModeCase{"D3D9Primary", "d3d9", nullptr, kDisplay1, 1024, 768, false, kPrimary1024},
        // The rectangle asked for no longer lies on the second adapter.
        ModeCase{"D3D9SecondMonitorExtended", "d3d9", kDisplay2, kDisplay2, 800, 600, true,
                 std::nullopt}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// The DLL's display-settings queries, counted through its import table.
class SettingsQueries {
 public:
  SettingsQueries()
      : patch_(GetModuleHandleW(L"ZTWinScreenCapture.dll"), "user32.dll", "EnumDisplaySettingsW",
               reinterpret_cast<void*>(&Counted)) {
    original_ = reinterpret_cast<decltype(&EnumDisplaySettingsW)>(patch_.original());
  }
  bool ok() const { return patch_.ok(); }
  int count() const { return calls_; }

 private:
  static BOOL WINAPI Counted(LPCWSTR device, DWORD mode, DEVMODEW* dm) {
    ++calls_;
    return original_(device, mode, dm);
  }
  ImportPatch patch_;
  static inline decltype(&EnumDisplaySettingsW) original_ = nullptr;
  static inline std::atomic<int> calls_{0};
};

// The top-level windows of this process of the hook thread's window class:
// EnumWindows lists the windows a broadcast reaches, never message-only ones.
BOOL CALLBACK AddWatchWindow(HWND hwnd, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  WCHAR name[64] = {};
  GetClassNameW(hwnd, name, 64);
  if (pid == GetCurrentProcessId() && std::wstring(name) == L"ZTDisplayWatch")
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}

std::vector<HWND> WatchWindows() {
  std::vector<HWND> found;
  EnumWindows(&AddWatchWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

// The hook thread's window is a top-level one, as broadcasts need: what it
// is sent brings the next frame one reading of the display, where steady
// frames read none. It is sent to alone, so that no other program's window
// can hold the test up.
TEST(DisplayBroadcastTest, SteadyFramesReadNothingAndEachBroadcastBringsOneReading) {
  ASSERT_TRUE(ShowsMonitors({kPrimaryMonitor, kSecondMonitor}));
  SettingsQueries queries;
  ASSERT_TRUE(queries.ok());
  for (const char* backend : {"gdi", "printwindow", "d3d9"}) {
    SCOPED_TRACE(backend);
    auto capturer = MakeCapturer(backend);
    capturer->SetCursorVisible(false);
    ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimaryMonitor));
    BMP frame{};
    auto readsOfFrame = [&] {
      const int before = queries.count();
      EXPECT_TRUE(capturer->CaptureImage(frame));
      return queries.count() - before;
    };
    // Until the hook thread's window is up, every frame reads.
    const DWORD start = GetTickCount();
    while (readsOfFrame() != 0) ASSERT_LT(GetTickCount() - start, 2000u);
    const std::vector<HWND> watch = WatchWindows();
    ASSERT_EQ(watch.size(), 1u);
    EXPECT_FALSE(IsWindowVisible(watch[0]));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(readsOfFrame(), 0) << "steady frame " << i;
    for (UINT message : {WM_DISPLAYCHANGE, WM_SETTINGCHANGE}) {
      SCOPED_TRACE(message);
      DWORD_PTR result = 0;
      WPARAM wParam = message == WM_DISPLAYCHANGE ? 32 : 0;
      LPARAM lParam = message == WM_DISPLAYCHANGE ? MAKELPARAM(1280, 800) : 0;
      ASSERT_NE(SendMessageTimeoutW(watch[0], message, wParam, lParam, SMTO_ABORTIFHUNG, 2000,
                                    &result),
                0);
      EXPECT_GT(readsOfFrame(), 0);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(readsOfFrame(), 0) << "frame " << i << " after";
    }
    EXPECT_EQ(frame.width, 1280);
    EXPECT_TRUE(capturer->DestroyCapturer());
  }
}

}  // namespace
