// A frame larger than a 32-bit process can hold, on the real DLL. Each module
// of this build unwinds with its own runtime, so an exception leaving the DLL
// would end this process instead of failing the call.
#include <gtest/gtest.h>

#include "WinTestSupport.h"
#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"

namespace {

TEST(HugeFrameTest, EveryOpenIsFalseAndTheProcessLivesOn) {
  const RECT huge{0, 0, 30000, 30000};  // 3.6 GB: below 4 GiB, beyond 32-bit memory
  ZTGDIScreenCapture gdi;
  ZTPrintWindowCapture printWindow;
  ZTDXScreenCapture d3d9;
  ZTDXGIScreenCapture dxgi;
  dxgi.SetMonitorName(L"\\\\.\\DISPLAY1");
  const struct {
    const char* name;
    ZTWinScreenCapture& capturer;
    bool opensUnderWine;  // Wine has no DuplicateOutput
  } cases[] = {{"GDI", gdi, true}, {"PrintWindow", printWindow, true},
               {"Direct3D 9", d3d9, true}, {"DXGI", dxgi, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.capturer.CreateCapturer(GetDesktopWindow(), huge));
    BMP frame{};
    EXPECT_FALSE(c.capturer.CaptureImage(frame)) << "its own reopen fails the same way";
    EXPECT_EQ(c.capturer.CreateCapturer(GetDesktopWindow(), RECT{0, 0, 64, 48}), c.opensUnderWine)
        << "a rectangle that fits opens as usual";
  }
}

}  // namespace
