// Hostile arguments through every public operation of every back end:
// null, stale and made-up window handles; empty, inverted, huge and
// off-screen rectangles; monitor names with embedded NULs or 1000
// characters; target ids with every bit set; extreme start times; empty,
// stale and huge filter lists. Each call gives false or a value its header
// documents, throws nothing, and a frame that comes back is whole; the
// fixture then finds nothing alive and no pairing rule broken.
#include <limits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaptureFixture.h"
#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTMagnifierCapture.h"
#include "ZTPrintWindowCapture.h"

namespace {

// LONG as Windows has it: 32 bits.
const LONG kMin = std::numeric_limits<LONG>::min();
const LONG kMax = std::numeric_limits<LONG>::max();

class HostileInputTest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    simwin::Monitor m = SmallPrimary(32, 24);
    m.targetId = 7;
    simwin::SetMonitors({m});
    testing::internal::CaptureStdout();  // the hook thread's and the Magnifier's lines
  }
  void TearDown() override {
    std::string out = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fputs(out.c_str(), stderr);
    SimwinTest::TearDown();
  }
};

const RECT kRects[] = {
    {0, 0, 0, 0},                          // empty
    {20, 16, 4, 2},                        // inverted
    {4, 2, 4, 20},                         // no width
    {kMin, kMin, kMax, kMax},  // spans everything
    {kMin, 0, kMax, 0},            // wider than a frame can be, no height
    {0, 0, 70000, 70000},                  // frame beyond 4 GiB
    {100000, 100000, 100016, 100012},      // off every screen
    {-40, -30, -24, -18},                  // left of and above the screen
    {kMax - 8, kMax - 8, kMax, kMax},
    {0, 0, 32, 24},                        // the whole screen, for contrast
};

const std::wstring kNames[] = {
    L"",
    std::wstring(L"\\\\.\\DISPLAY1\0\\\\.\\DISPLAY2", 24),
    std::wstring(1000, L'A'),
    L"\\\\.\\DISPLAY1" + std::wstring(1000, L'1'),
    L"\\\\.\\DISPLAY1",
};

const unsigned kTargetIds[] = {0, 0xFFFFFFFFu, 7};

struct Backend {
  const char* name;
  std::function<std::unique_ptr<ZTWinScreenCapture>()> make;
};

const Backend kBackends[] = {
    {"GDI", [] { return std::make_unique<ZTGDIScreenCapture>(); }},
    {"PrintWindow", [] { return std::make_unique<ZTPrintWindowCapture>(); }},
    {"Direct3D 9", [] { return std::make_unique<ZTDXScreenCapture>(); }},
    {"DXGI", [] { return std::make_unique<ZTDXGIScreenCapture>(); }},
    {"Magnifier",
     [] {
       auto c = std::make_unique<ZTMagnifierCapture>();
       c->SetCallBackData([](void* data, int w, int h) {
         ASSERT_TRUE(data);
         ASSERT_GT(w, 0);
         ASSERT_GT(h, 0);
         volatile uint8_t sum = 0;
         for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i)
           sum = sum + static_cast<const uint8_t*>(data)[i];
       });
       return c;
     }},
};

// A frame that came back is whole: size, width and height agree and every
// byte can be read; one that did not leaves the record as it was.
::testing::AssertionResult Captures(ZTWinScreenCapture& c) {
  BMP frame = SentinelFrame();
  bool ok = false;
  try {
    ok = c.CaptureImage(frame);
  } catch (...) {
    return ::testing::AssertionFailure() << "CaptureImage threw";
  }
  if (Untouched(frame)) return ::testing::AssertionSuccess();
  if (!ok) return ::testing::AssertionFailure() << "false with the record written";
  if (frame.width < 0 || frame.height < 0 || !frame.data ||
      frame.size != static_cast<uint32_t>(frame.width) * static_cast<uint32_t>(frame.height) * 4u)
    return ::testing::AssertionFailure()
           << "record " << frame.width << "x" << frame.height << " size " << frame.size;
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < frame.size; ++i) sum = sum + frame.data[i];
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult RotationDocumented(ZTWinScreenCapture& c) {
  int r = c.GetInitRotation();
  if (r >= -1 && r <= 4) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "GetInitRotation " << r;
}

TEST_F(HostileInputTest, EveryOperationOfEveryBackEndTakesHostileArguments) {
  HWND window = simwin::CreateTestWindow(Rect(4, 2, 20, 14));
  HWND stale = simwin::CreateTestWindow(Rect(0, 0, 8, 8));
  simwin::WindowOf(stale).destroyed = true;
  const HWND handles[] = {nullptr, GetDesktopWindow(), window, stale,
                          reinterpret_cast<HWND>(uintptr_t{0xdeadbee0})};
  for (const auto& b : kBackends) {
    SCOPED_TRACE(b.name);
    auto c = b.make();
    c->SetStartTime(INT64_MIN);
    c->SetExtendScreen(true);
    ASSERT_TRUE(Captures(*c)) << "before opening";
    for (const auto& name : kNames)
      for (unsigned id : kTargetIds) {
        c->SetMonitorName(name);
        c->SetMonitorTargetId(id);
        for (HWND h : handles)
          for (const RECT& r : kRects) {
            SCOPED_TRACE(testing::Message() << "name of " << name.size() << " characters, id "
                                            << id << ", window " << h << ", rect " << r);
            EXPECT_NO_THROW(c->CreateCapturer(h, r));
            EXPECT_TRUE(RotationDocumented(*c));
            EXPECT_TRUE(Captures(*c));
            EXPECT_NO_THROW(c->ChangeWindowRect(kRects[(&r - kRects + 3) % std::size(kRects)]));
            EXPECT_TRUE(Captures(*c));
            EXPECT_NO_THROW(c->DestroyCapturer());
            EXPECT_TRUE(Captures(*c)) << "after closing";
          }
      }
    c->SetStartTime(INT64_MAX);
    c->SetExtendScreen(false);
    c->SetCursorVisible(false);
    EXPECT_TRUE(Captures(*c));
    EXPECT_NO_THROW(c->RunDpiMonitorServer());
    c->DestroyCapturer();
  }
}

TEST_F(HostileInputTest, MagnifierFilterListsOfAnyLength) {
  HWND stale = simwin::CreateTestWindow(Rect(0, 0, 8, 8));
  simwin::WindowOf(stale).destroyed = true;
  const std::vector<HWND> lists[] = {
      {},
      {nullptr},
      {stale, reinterpret_cast<HWND>(uintptr_t{0xdeadbee0})},
      std::vector<HWND>(100000, stale),
  };
  ZTMagnifierCapture c;
  for (bool opened : {false, true}) {
    if (opened) {
      ASSERT_TRUE(c.CreateCapturer(nullptr, RECT{}));
    }
    for (const auto& list : lists) {
      SCOPED_TRACE(testing::Message() << list.size() << " windows, opened " << opened);
      int result = 0;
      EXPECT_NO_THROW(result = c.SetWindowFilterList(list));
      EXPECT_TRUE(result == 0 || result == -1) << result;
      EXPECT_NO_THROW(c.SetCaptureCursorEnabled(true));
      EXPECT_TRUE(Captures(c));
      c.SetCallBackData(nullptr);
      EXPECT_TRUE(Captures(c)) << "no callable";
      // Reopen after a refused list closed it.
      if (opened && result == -1) {
        ASSERT_TRUE(c.CreateCapturer(nullptr, RECT{}));
      }
    }
  }
}

// The two findings of the geometry fuzzer, kept as cases of their own.
TEST_F(HostileInputTest, RectanglesBeyondThirtyTwoBitsAreRefusedWithoutOverflow) {
  TestCapturer c;
  EXPECT_FALSE(c.InitParam(GetDesktopWindow(), Rect(kMin, kMin, kMax, kMax)))
      << "its byte count was multiplied past 64 bits";
  EXPECT_FALSE(c.InitParam(GetDesktopWindow(), Rect(kMin, 0, kMax, 0)))
      << "no bytes, but a width that the record cannot hold";
  EXPECT_EQ(c.m_imageWidth, 0);
  HWND w = simwin::CreateTestWindow(Rect(kMin, kMin, kMax, kMax));
  ASSERT_TRUE(c.InitParam(w, Rect(0, 0, 8, 8)));
  EXPECT_TRUE(c.WinSizeChanged()) << "its width was taken in 32 bits";
  c.DestroyCapturer();
}

}  // namespace
