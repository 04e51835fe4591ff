// Frames that this build refuses, on the real DLL. Each module of this build
// unwinds with its own runtime, so an exception leaving the DLL would end
// this process instead of failing the call.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "WinTestSupport.h"
#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"

namespace {

struct HugeFrame {
  const char* name;
  RECT rect;
  bool gdiFamilyOnly;  // the other back ends may open it in a 64-bit process
};

std::vector<HugeFrame> HugeFrames() {
  std::vector<HugeFrame> frames = {
      // Memory a 64-bit process could be given: only the byte count refuses it.
      {"2^32 bytes, beyond the record's size", {0, 0, 32768, 32768}, false},
      {"2^31 bytes, beyond GetBitmapBits' count", {0, 0, 32768, 16384}, true},
  };
  if (sizeof(void*) == 4)
    frames.push_back({"3.6 GB, below 4 GiB but beyond 32-bit memory", {0, 0, 30000, 30000}, false});
  return frames;
}

std::unique_ptr<ZTWinScreenCapture> Dxgi() {
  auto dxgi = std::make_unique<ZTDXGIScreenCapture>();
  dxgi->SetMonitorName(L"\\\\.\\DISPLAY1");
  return dxgi;
}

// New capturers for each frame: a refused open keeps the geometry of an
// earlier one, which a capturer that reopens by itself would open again.
TEST(HugeFrameTest, EveryOpenIsFalseAndTheProcessLivesOn) {
  const struct {
    const char* name;
    std::unique_ptr<ZTWinScreenCapture> (*make)();
    bool gdiFamily;
    bool opensUnderWine;  // Wine has no DuplicateOutput
  } backends[] = {
      {"GDI", [] { return std::unique_ptr<ZTWinScreenCapture>(new ZTGDIScreenCapture); }, true,
       true},
      {"PrintWindow",
       [] { return std::unique_ptr<ZTWinScreenCapture>(new ZTPrintWindowCapture); }, true, true},
      {"Direct3D 9", [] { return std::unique_ptr<ZTWinScreenCapture>(new ZTDXScreenCapture); },
       false, true},
      {"DXGI", Dxgi, false, false}};
  for (const HugeFrame& huge : HugeFrames()) {
    for (const auto& b : backends) {
      if (huge.gdiFamilyOnly && !b.gdiFamily) continue;
      SCOPED_TRACE(testing::Message() << b.name << ", " << huge.name);
      auto capturer = b.make();
      EXPECT_FALSE(capturer->CreateCapturer(GetDesktopWindow(), huge.rect));
      BMP frame{};
      EXPECT_FALSE(capturer->CaptureImage(frame)) << "its own reopen fails the same way";
      EXPECT_EQ(capturer->CreateCapturer(GetDesktopWindow(), RECT{0, 0, 64, 48}),
                b.opensUnderWine)
          << "a rectangle that fits opens as usual";
    }
  }
}

}  // namespace
