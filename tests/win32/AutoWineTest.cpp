// The automatic capturer of the real DLL under Wine, where the fallbacks
// are real: DuplicateOutput is missing and the Direct3D 9 front buffer
// reads black, so the desktop comes through GDI; a window through
// PrintWindow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
