// The automatic capturer of the real DLL under Wine, where the fallbacks
// are real: DuplicateOutput is missing and the Direct3D 9 front buffer
// reads black, so the desktop comes through GDI; a window through
// PrintWindow.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ImportPatch.h"
#include "PatternScene.h"
#include "ZTAutoCapture.h"

namespace {

std::vector<std::string> FallbacksOf(const ZTAutoCapture& c) {
  std::vector<std::string> out;
  for (int i = 0; i < c.FallbackCount(); ++i)
    out.push_back(std::string(c.GetFallback(i).backend) + ": " + c.GetFallback(i).reason);
  return out;
}

struct SceneCase {
  const char* name;
  bool desktop;
  const char* backend;
  std::vector<std::string> fallbacks;
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

class AutoWineTest : public ::testing::TestWithParam<SceneCase> {
 protected:
  // No cursor in the frames: the mouse waits where no window is.
  void SetUp() override { MoveMouse(1200, 980); }
};

TEST_P(AutoWineTest, DeliversThePatternThroughTheBackEndThatWorks) {
  const SceneCase& c = GetParam();
  PatternWindow pattern(RECT{100, 100, 420, 340}, 1);
  Flush();
  const RECT rect = pattern.WindowRect();
  Expected expected = [&](int x, int y) { return pattern.ScreenPixel(rect.left + x, rect.top + y); };
  ZTAutoCapture capturer;
  ASSERT_TRUE(capturer.CreateCapturer(c.desktop ? GetDesktopWindow() : pattern.hwnd(), rect));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    BMP frame{};
    ASSERT_TRUE(capturer.CaptureImage(frame));
    EXPECT_STREQ(capturer.ActiveBackendName(), c.backend);
    ASSERT_EQ(frame.width, rect.right - rect.left);
    ASSERT_EQ(frame.height, rect.bottom - rect.top);
    EXPECT_TRUE(FrameMatches(frame, expected));
    Flush(20);
  }
  EXPECT_EQ(FallbacksOf(capturer), c.fallbacks);
  EXPECT_EQ(capturer.GetInitRotation(), -1);
  EXPECT_TRUE(capturer.DestroyCapturer());
  EXPECT_STREQ(capturer.ActiveBackendName(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, AutoWineTest,
    ::testing::Values(
        // Wine limitations, both: no DuplicateOutput, a black front buffer.
        SceneCase{"Desktop", true, "gdi", {"dxgi: open failed", "d3d9: blank frame"}},
        SceneCase{"Window", false, "printwindow", {}}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

// BitBlt and PrintWindow as the DLL calls them, failing while g_failing
// is set: a secure desktop, as far as the GDI family can tell.
std::atomic<bool> g_failing{false};
void* g_bitBlt = nullptr;
void* g_printWindow = nullptr;

BOOL WINAPI FailingBitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD op) {
  if (g_failing) return FALSE;
  return reinterpret_cast<decltype(&BitBlt)>(g_bitBlt)(dst, x, y, w, h, src, sx, sy, op);
}

BOOL WINAPI FailingPrintWindow(HWND window, HDC dc, UINT flags) {
  if (g_failing) return FALSE;
  return reinterpret_cast<decltype(&PrintWindow)>(g_printWindow)(window, dc, flags);
}

class AutoComesBackWineTest : public AutoWineTest {};

// The copies fail for a stretch of frames, then work: the automatic
// capturer starts its order over (on the desktop it asks GDI again beside
// the black front buffer) and delivers the pattern again.
TEST_P(AutoComesBackWineTest, AfterBitBltAndPrintWindowFailForAWhile) {
  const SceneCase& c = GetParam();
  HMODULE library = GetModuleHandleW(L"ZTWinScreenCapture.dll");
  ASSERT_NE(library, nullptr);
  ImportPatch blit(library, "gdi32.dll", "BitBlt", reinterpret_cast<void*>(&FailingBitBlt));
  ImportPatch print(library, "user32.dll", "PrintWindow",
                    reinterpret_cast<void*>(&FailingPrintWindow));
  ASSERT_TRUE(blit.ok());
  ASSERT_TRUE(print.ok());
  g_bitBlt = blit.original();
  g_printWindow = print.original();

  PatternWindow pattern(RECT{100, 100, 420, 340}, 2);
  Flush();
  const RECT rect = pattern.WindowRect();
  Expected expected = [&](int x, int y) { return pattern.ScreenPixel(rect.left + x, rect.top + y); };
  ZTAutoCapture capturer;
  ASSERT_TRUE(capturer.CreateCapturer(c.desktop ? GetDesktopWindow() : pattern.hwnd(), rect));
  BMP frame{};
  ASSERT_TRUE(capturer.CaptureImage(frame));
  EXPECT_STREQ(capturer.ActiveBackendName(), c.backend);
  EXPECT_TRUE(FrameMatches(frame, expected));

  g_failing = true;
  for (int i = 0; i < 20; ++i) {
    BMP during{};
    // The desktop's Direct3D 9 reads black (a Wine limitation): true or
    // not, no frame shows the pattern.
    if (capturer.CaptureImage(during)) {
      EXPECT_STRNE(capturer.ActiveBackendName(), c.backend);
    }
    Flush(30);
  }
  g_failing = false;
  bool back = false;
  for (int i = 0; i < 100 && !back; ++i) {
    Flush(30);
    back = capturer.CaptureImage(frame) && std::string(capturer.ActiveBackendName()) == c.backend;
  }
  ASSERT_TRUE(back) << "the last fallbacks: " << capturer.GetFallback(capturer.FallbackCount() - 1).backend
                    << ": " << capturer.GetFallback(capturer.FallbackCount() - 1).reason;
  ASSERT_EQ(frame.width, rect.right - rect.left);
  ASSERT_EQ(frame.height, rect.bottom - rect.top);
  EXPECT_TRUE(FrameMatches(frame, expected));
  EXPECT_GT(capturer.FallbackCount(), static_cast<int>(c.fallbacks.size()));
  EXPECT_TRUE(capturer.DestroyCapturer());
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, AutoComesBackWineTest,
    ::testing::Values(SceneCase{"Desktop", true, "gdi", {"dxgi: open failed", "d3d9: blank frame"}},
                      SceneCase{"Window", false, "printwindow", {}}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

}  // namespace
