// Capturers come back to whole frames of the monitor as it is once a
// display change or a failed display query is over.
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "CaptureFixture.h"
#include "TestAllocator.h"
#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"
#include "simwin/control_d3d9.h"

namespace {

class RecoveryTest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    SetScreen(64, 48);
  }
  static void SetScreen(DWORD w, DWORD h) { simwin::SetMonitors({SmallPrimary(w, h)}); }
};

struct Backend {
  const char* name;
  std::function<std::unique_ptr<ZTWinScreenCapture>()> make;
};

const Backend kDesktopBackends[] = {
    {"Direct3D 9", [] { return std::make_unique<ZTDXScreenCapture>(); }},
    {"DXGI",
     [] {
       auto c = std::make_unique<ZTDXGIScreenCapture>();
       c->SetMonitorName(L"\\\\.\\DISPLAY1");
       return c;
     }},
    {"PrintWindow", [] { return std::make_unique<ZTPrintWindowCapture>(); }},
};

// The first whole frame within a few calls; a zero size when none came.
BMP NextFrame(ZTWinScreenCapture& c) {
  for (int i = 0; i < 3; ++i) {
    BMP frame = SentinelFrame();
    if (c.CaptureImage(frame) && !Untouched(frame)) return frame;
  }
  return BMP{};
}

// Closed while the monitor shrinks, a capturer that reopens by itself
// reopened on the rectangle of the larger monitor: Direct3D 9 then failed
// every frame, DXGI gave frames of the old size, black where the monitor
// had gone.
TEST_F(RecoveryTest, ClosedDesktopCapturerReopensOnTheMonitorAsItIsNow) {
  for (const auto& b : kDesktopBackends) {
    SCOPED_TRACE(b.name);
    SetScreen(64, 48);
    auto c = b.make();
    ASSERT_TRUE(c->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
    EXPECT_EQ(NextFrame(*c).width, 64);
    c->DestroyCapturer();
    SetScreen(40, 30);
    BMP frame = NextFrame(*c);
    EXPECT_EQ(frame.width, 40);
    EXPECT_EQ(frame.height, 30);
    EXPECT_EQ(frame.size, 40u * 30u * 4u);
  }
}

// An exception could not cross into the host (see InitParam), so a frame
// buffer that cannot be had is a failed open: nothing is held, and the same
// capturer opens afterwards; an open one closes first.
TEST_F(RecoveryTest, FrameBufferThatCannotBeAllocatedIsAFailedOpen) {
  std::vector<Backend> backends(std::begin(kDesktopBackends), std::end(kDesktopBackends));
  backends.push_back({"GDI", [] { return std::make_unique<ZTGDIScreenCapture>(); }});
  const RECT rect = Rect(0, 0, 37, 23);  // a byte count nothing else asks for
  for (const auto& b : backends) {
    SCOPED_TRACE(b.name);
    auto c = b.make();
    for (bool wasOpen : {false, true}) {
      if (wasOpen) {
        ASSERT_TRUE(c->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
      }
      g_failAllocationOf = 37 * 23 * 4;
      EXPECT_FALSE(c->CreateCapturer(GetDesktopWindow(), rect));
      EXPECT_EQ(g_failAllocationOf.exchange(0), 0u) << "the frame buffer was not asked for";
      EXPECT_EQ(simwin::Live().dcs, 0);
      EXPECT_EQ(simwin::Live().gdiObjects, 0);
      EXPECT_EQ(simwin::Live().comObjects, 0);
      BMP frame = SentinelFrame();
      if (c->CaptureImage(frame)) {
        EXPECT_FALSE(Untouched(frame)) << "a success delivers a frame";
      }
    }
    ASSERT_TRUE(c->CreateCapturer(GetDesktopWindow(), rect));
    EXPECT_EQ(NextFrame(*c).width, 37);
  }
}

// GDI counts a bitmap's bytes in 32 bits: a larger frame, which a 64-bit
// process could hold, is refused before anything is made. Either open here
// is false; what tells them apart is whether the frame buffer was asked for.
TEST_F(RecoveryTest, GdiFamilyRefusesFramesBeyondWhatAGdiBitmapHolds) {
  const struct {
    RECT rect;
    size_t bytes;
    bool asked;
  } cases[] = {
      {Rect(0, 0, 32768, 16384), size_t{1} << 31, false},      // one byte beyond LONG
      {Rect(0, 0, 536870911, 1), 536870911 * size_t{4}, true},  // LONG_MAX - 3 bytes
  };
  const Backend gdiFamily[] = {
      {"GDI", [] { return std::make_unique<ZTGDIScreenCapture>(); }},
      {"PrintWindow", [] { return std::make_unique<ZTPrintWindowCapture>(); }},
  };
  for (const auto& b : gdiFamily) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << b.name << " " << c.rect);
      auto capturer = b.make();
      g_failAllocationOf = c.bytes;
      EXPECT_FALSE(capturer->CreateCapturer(GetDesktopWindow(), c.rect));
      EXPECT_EQ(g_failAllocationOf.exchange(0) == 0, c.asked);
      EXPECT_EQ(simwin::Live().gdiObjects, 0);
    }
  }
}

// A bitmap that cannot be made or selected leaves the memory DC with its
// stock one, into which Windows copies without complaint: the open is false,
// holds nothing, and the next open works.
TEST_F(RecoveryTest, GdiFamilyOpenWithoutItsBitmapIsFalse) {
  const Backend gdiFamily[] = {
      {"GDI", [] { return std::make_unique<ZTGDIScreenCapture>(); }},
      {"PrintWindow", [] { return std::make_unique<ZTPrintWindowCapture>(); }},
  };
  for (const auto& b : gdiFamily) {
    for (bool selectFails : {false, true}) {
      SCOPED_TRACE(testing::Message() << b.name << (selectFails ? " select" : " create"));
      auto capturer = b.make();
      {
        simwin::Override<decltype(CreateDIBSection)> create(
            &simwin::Overrides::CreateDIBSection,
            [&](HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE h, DWORD at) {
              return selectFails ? simwin::sim::CreateDIBSection(dc, info, usage, bits, h, at)
                                 : nullptr;
            });
        simwin::Override<decltype(SelectObject)> select(
            &simwin::Overrides::SelectObject, [&](HDC dc, HGDIOBJ object) {
              return selectFails ? nullptr : simwin::sim::SelectObject(dc, object);
            });
        EXPECT_FALSE(capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
        EXPECT_EQ(simwin::Live().gdiObjects, 0);
        EXPECT_EQ(simwin::Live().dcs, 0);
        BMP frame = SentinelFrame();
        EXPECT_FALSE(capturer->CaptureImage(frame));
        EXPECT_TRUE(Untouched(frame));
      }
      ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
      EXPECT_EQ(NextFrame(*capturer).width, 64);
    }
  }
}

// The Direct3D 9 capturer's own reopen fails while the mode is changed;
// once the mode is back, frames come again.
TEST_F(RecoveryTest, Direct3D9ResumesAfterAModeChangeItCouldNotFollow) {
  ZTDXScreenCapture c;
  ASSERT_TRUE(c.CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(c.CaptureImage(frame));
  SetScreen(80, 60);
  {
    simwin::d3d9::ScopedFailure fail(simwin::d3d9::Step::GetAdapterDisplayMode);
    EXPECT_FALSE(c.CaptureImage(frame));
    EXPECT_FALSE(c.CaptureImage(frame));
  }
  SetScreen(64, 48);
  frame = NextFrame(c);
  EXPECT_EQ(frame.width, 64);
  EXPECT_EQ(frame.height, 48);
}

// A failed query once made the empty rectangle the capture rectangle, and
// DXGI then returned true with a 0 x 0 frame.
TEST_F(RecoveryTest, FailedDisplayQueryIsNoChangeOfGeometry) {
  TestCapturer base;
  ASSERT_TRUE(base.CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
  ZTDXGIScreenCapture dxgi;
  dxgi.SetMonitorName(L"\\\\.\\DISPLAY1");
  ASSERT_TRUE(dxgi.CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
  {
    simwin::Override fail(&simwin::Overrides::EnumDisplaySettingsW,
                          [](LPCWSTR, DWORD, DEVMODEW*) -> BOOL { return FALSE; });
    EXPECT_FALSE(base.WinSizeChanged());
    EXPECT_EQ(base.m_captureRect, Rect(0, 0, 64, 48));
    BMP frame = SentinelFrame();
    bool ok = dxgi.CaptureImage(frame);
    if (ok) {
      EXPECT_EQ(frame.width, 64);
      EXPECT_EQ(frame.height, 48);
    }
  }
  EXPECT_FALSE(base.WinSizeChanged());
  EXPECT_EQ(NextFrame(dxgi).width, 64);
}

}  // namespace
