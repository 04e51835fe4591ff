// Once a capturer is open and its geometry stays, a frame allocates
// nothing of the library's own: CaptureImage of the GDI, PrintWindow,
// Direct3D 9, DXGI and automatic capturers, cursor drawing and the monitor
// geometry of every selection mode included. TestAllocator.h says what is counted.
// Nor does a frame read the system cursor more than once, or at all when
// it neither draws it nor serves a host that follows the pointer layer.
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "CaptureFixture.h"
#include "DXGITestSupport.h"
#include "TestAllocator.h"
#include "ZTAutoCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTMagnifierCapture.h"
#include "ZTPrintWindowCapture.h"

namespace {

using test_alloc::AllocationsIn;

const std::wstring kDisplay1 = L"\\\\.\\DISPLAY1";
const std::wstring kDisplay2 = L"\\\\.\\DISPLAY2";
const UINT32 kTarget2 = 0x200;
const RECT kPrimary = {0, 0, 64, 48};
const RECT kWindowRect = {8, 4, 48, 36};
const int kFrames = 60;

enum class Backend { Gdi, PrintWindow, D3d9, Dxgi, Auto };
enum class Source { Desktop, Window, UnprintableWindow };
enum class Selection { Primary, Name, TargetId };

struct Case {
  const char* name;
  Backend backend;
  Source source;
  Selection selection;
  bool colorCursor;
  RECT rect;  // on the desktop, or the window's
  bool gpuFrames = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

simwin::CursorImage CursorImage(bool color, LONG n) {
  auto bit = [](LONG c, LONG r) { return (c + r) % 3 == 0; };
  return color ? simwin::ColorCursor(
                     n, n, [](LONG c, LONG) { return 0x80FF0000u | static_cast<uint32_t>(c); },
                     bit)
               : simwin::MonochromeCursor(n, n, bit, [](LONG c, LONG) { return c % 2 == 0; });
}

void ShowCursor(bool color, LONG n) {
  simwin::CursorState cursor;
  cursor.flags = CURSOR_SHOWING;
  cursor.image = CursorImage(color, n);
  simwin::SetCursor(cursor);
}

class SteadyFrameTest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    simwin::Monitor second;
    second.deviceName = kDisplay2;
    second.x = 64;
    second.width = 40;
    second.height = 30;
    second.desktopHorzRes = second.horzRes = 40;
    second.targetId = kTarget2;
    second.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    simwin::Monitor first;
    first.deviceName = kDisplay1;
    first.width = 64;
    first.height = 48;
    first.desktopHorzRes = first.horzRes = 64;
    first.targetId = 0x100;
    simwin::SetMonitors({first, second});
  }
  void TearDown() override {
    capturer.reset();
    SimwinTest::TearDown();
  }

  // The tracker's position lands inside every capture rectangle.
  static void MoveMouseTo(LONG x, LONG y) {
    WaitForHookThread();
    simwin::InjectMouseEvent(WM_MOUSEMOVE, x, y);
  }

  // Allocations of `frames` calls of CaptureImage, each of which must
  // succeed; `before` runs ahead of each call, uncounted.
  long FramesAllocate(int frames, const std::function<void(int)>& before = {}) {
    long total = 0;
    for (int i = 0; i < frames; ++i) {
      if (before) before(i);
      BMP frame{};
      bool ok = false;
      total += AllocationsIn([&] { ok = capturer->CaptureImage(frame); });
      EXPECT_TRUE(ok) << "frame " << i;
    }
    return total;
  }

  std::unique_ptr<ZTWinScreenCapture> capturer;
};

class SteadyFrameAllocationTest : public SteadyFrameTest,
                                  public ::testing::WithParamInterface<Case> {};

// What the duplication reports before frame i: mostly a moved pointer,
// now and then a time-out, or a new shape of the size the buffers hold.
void QueueDuplicationOutcome(int i) {
  if (i % 7 == 3) {
    simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
    return;
  }
  std::optional<simwin::dxgi::PointerShape> shape;
  if (i % 10 == 0) shape = dxgi_test::SolidShape(8, 8, 0x80FFFFFFu - static_cast<uint32_t>(i));
  simwin::dxgi::QueueFrame(dxgi_test::PointerFrame(10 + i % 5, 12, shape));
}

TEST_P(SteadyFrameAllocationTest, CaptureImageAllocatesNothing) {
  const Case& c = GetParam();
  HWND window = GetDesktopWindow();
  if (c.source != Source::Desktop) {
    window = simwin::CreateTestWindow(c.rect);
    if (window == GetDesktopWindow()) window = simwin::CreateTestWindow(c.rect);
    simwin::WindowOf(window).printable = c.source == Source::Window;
  }
  switch (c.backend) {
    case Backend::Gdi:
      capturer = std::make_unique<ZTGDIScreenCapture>();
      break;
    case Backend::PrintWindow:
      capturer = std::make_unique<ZTPrintWindowCapture>();
      break;
    case Backend::D3d9:
      capturer = std::make_unique<ZTDXScreenCapture>();
      break;
    case Backend::Dxgi:
      capturer = std::make_unique<ZTDXGIScreenCapture>();
      break;
    case Backend::Auto:
      capturer = std::make_unique<ZTAutoCapture>();
      break;
  }
  ShowCursor(c.colorCursor, 8);
  MoveMouseTo(c.rect.left + 6, c.rect.top + 5);
  if (c.selection == Selection::Name) capturer->SetMonitorName(kDisplay1);
  if (c.selection == Selection::TargetId) capturer->SetMonitorTargetId(kTarget2);
  if (c.gpuFrames) {
    ASSERT_TRUE(capturer->SetGpuFrames(true));
  }
  ASSERT_TRUE(capturer->CreateCapturer(window, c.rect));
  std::function<void(int)> before;
  // The automatic capturer duplicates the desktop.
  if (c.backend == Backend::Dxgi || (c.backend == Backend::Auto && c.source == Source::Desktop)) {
    before = QueueDuplicationOutcome;
    // The first frame brings the shape that the pointer routes draw.
    simwin::dxgi::QueueFrame(dxgi_test::PointerFrame(10, 12, dxgi_test::SolidShape(8, 8, 0x80FFFFFFu)));
  }
  // The first frames may create and grow what later frames reuse.
  FramesAllocate(2, before);
  EXPECT_EQ(FramesAllocate(kFrames, before), 0);
  EXPECT_TRUE(capturer->DestroyCapturer());
}

INSTANTIATE_TEST_SUITE_P(
    EveryBackEnd, SteadyFrameAllocationTest,
    ::testing::Values(
        Case{"GdiDesktop", Backend::Gdi, Source::Desktop, Selection::Primary, true, kPrimary},
        Case{"GdiWindowByTargetId", Backend::Gdi, Source::Window, Selection::TargetId, false,
             kWindowRect},
        Case{"PrintWindowByName", Backend::PrintWindow, Source::Window, Selection::Name, true,
             kWindowRect},
        Case{"PrintWindowScreenCopyByTargetId", Backend::PrintWindow, Source::UnprintableWindow,
             Selection::TargetId, true, kWindowRect},
        Case{"D3d9ByTargetId", Backend::D3d9, Source::Desktop, Selection::TargetId, true, kPrimary},
        Case{"D3d9MonochromeCursor", Backend::D3d9, Source::Desktop, Selection::Primary, false,
             kPrimary},
        // Wider than high: the duplication's own pointer shape is drawn.
        Case{"DxgiDuplicationPointer", Backend::Dxgi, Source::Desktop, Selection::Name, true,
             kPrimary},
        // Right edge left of the bottom one: the system cursor is drawn.
        Case{"DxgiSystemCursor", Backend::Dxgi, Source::Desktop, Selection::Name, false,
             RECT{0, 0, 40, 48}},
        // No monitor named, a rectangle across both: composed, the
        // pointer drawn by the composer.
        Case{"DxgiComposedAcrossTwoMonitors", Backend::Dxgi, Source::Desktop, Selection::Primary,
             true, RECT{0, 0, 104, 48}},
        // The texture and the pointer's box kept from frame to frame.
        Case{"DxgiGpuFrames", Backend::Dxgi, Source::Desktop, Selection::Name, true, kPrimary,
             true},
        // Its own frames beyond the probe: the forwarding of the settings.
        Case{"AutoDuplicatingTheMonitorItFound", Backend::Auto, Source::Desktop,
             Selection::Primary, true, kPrimary},
        Case{"AutoPrintingAWindowByName", Backend::Auto, Source::Window, Selection::Name, true,
             kWindowRect}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// GetCursorInfo calls per steady frame of each back end, with the cursor
// drawn or not and the pointer layer asked for after every frame or never.
// The drawn cursor and the layer must still follow a cursor that moves.
struct ReadingCase {
  const char* name;
  Backend backend;  // Auto: on a window it prints, on the desktop it duplicates
  Source source;
  bool drawsSystemCursor;  // with the cursor on
  bool layerIsSystemCursor;
  RECT rect;
};

void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

class SteadyFrameCursorReadingTest : public SteadyFrameTest,
                                     public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(SteadyFrameCursorReadingTest, ReadsTheCursorOnlyForWhatWantsItAndOnce) {
  const ReadingCase& c = GetParam();
  for (bool cursorOn : {false, true})
    for (bool layerAsked : {false, true}) {
      SCOPED_TRACE(std::string(cursorOn ? "cursor on" : "cursor off") +
                   (layerAsked ? ", layer asked" : ", layer never asked"));
      TearDown();
      SetUp();
      int readings = 0;
      simwin::Override count(&simwin::Overrides::GetCursorInfo, [&](PCURSORINFO info) {
        ++readings;
        return simwin::sim::GetCursorInfo(info);
      });
      HWND window = GetDesktopWindow();
      if (c.source != Source::Desktop) window = simwin::CreateTestWindow(c.rect);
      switch (c.backend) {
        case Backend::Gdi:
          capturer = std::make_unique<ZTGDIScreenCapture>();
          break;
        case Backend::PrintWindow:
          capturer = std::make_unique<ZTPrintWindowCapture>();
          break;
        case Backend::D3d9:
          capturer = std::make_unique<ZTDXScreenCapture>();
          break;
        case Backend::Dxgi:
          capturer = std::make_unique<ZTDXGIScreenCapture>();
          capturer->SetMonitorName(kDisplay1);
          break;
        case Backend::Auto:
          capturer = std::make_unique<ZTAutoCapture>();
          break;
      }
      if (!capturer) {
        auto magnifier = std::make_unique<ZTMagnifierCapture>();
        magnifier->SetCallBackData([](void*, int, int) {});
        capturer = std::move(magnifier);
        window = nullptr;
      }
      capturer->SetCursorVisible(cursorOn);
      ShowCursor(true, 8);
      MoveMouseTo(c.rect.left + 6, c.rect.top + 5);
      ASSERT_TRUE(capturer->CreateCapturer(window, c.rect));
      const bool duplicates = c.backend == Backend::Dxgi ||
                              (c.backend == Backend::Auto && c.source == Source::Desktop);
      for (int i = 0; i < 4; ++i) {
        if (duplicates)
          simwin::dxgi::QueueFrame(
              dxgi_test::PointerFrame(10, 12, dxgi_test::SolidShape(8, 8, 0x80FFFFFFu)));
        BMP frame{};
        ASSERT_TRUE(capturer->CaptureImage(frame)) << "first frames " << i;
        if (layerAsked) capturer->GetPointerLayer();
      }
      const int kSteady = 6;
      const int want = (cursorOn && c.drawsSystemCursor) || (layerAsked && c.layerIsSystemCursor);
      for (int i = 0; i < kSteady; ++i) {
        if (duplicates) simwin::dxgi::QueueFrame(dxgi_test::PointerFrame(10 + i, 12));
        // A cursor that moves, so that a stale reading shows.
        simwin::Cursor().position = POINT{c.rect.left + 4 + i, c.rect.top + 3};
        MoveMouseTo(c.rect.left + 4 + i, c.rect.top + 3);
        readings = 0;
        BMP frame{};
        ASSERT_TRUE(capturer->CaptureImage(frame)) << "steady frame " << i;
        ZTPointer layer{};
        if (layerAsked) layer = capturer->GetPointerLayer();
        EXPECT_EQ(readings, want) << "steady frame " << i;
        if (layerAsked && c.layerIsSystemCursor) {
          ASSERT_TRUE(layer.visible);
          EXPECT_EQ(layer.left + layer.hotX, c.rect.left + 4 + i - c.rect.left)
              << "the layer follows the cursor, frame " << i;
        }
        if (cursorOn && c.drawsSystemCursor) {
          // The colour cursor's opaque pixels are drawn from its hotspot
          // (0, 0) on: one right of the tracker's position, none left of it.
          const auto* px = reinterpret_cast<const uint32_t*>(frame.data);
          const int x = 4 + i, y = 3;
          EXPECT_NE(px[y * frame.width + x], px[y * frame.width + x - 1])
              << "the drawing follows the cursor, frame " << i;
        }
      }
      capturer->DestroyCapturer();
      capturer.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryBackEnd, SteadyFrameCursorReadingTest,
    ::testing::Values(
        ReadingCase{"GdiDesktop", Backend::Gdi, Source::Desktop, true, true, kPrimary},
        ReadingCase{"GdiWindow", Backend::Gdi, Source::Window, true, true, kWindowRect},
        ReadingCase{"PrintWindow", Backend::PrintWindow, Source::Window, false, true, kWindowRect},
        ReadingCase{"D3d9", Backend::D3d9, Source::Desktop, true, true, kPrimary},
        // Its layer is the duplication's pointer.
        ReadingCase{"DxgiDuplicationPointer", Backend::Dxgi, Source::Desktop, false, false,
                    kPrimary},
        ReadingCase{"DxgiSystemCursor", Backend::Dxgi, Source::Desktop, true, false,
                    RECT{0, 0, 40, 48}},
        ReadingCase{"AutoDuplicating", Backend::Auto, Source::Desktop, false, false, kPrimary},
        ReadingCase{"AutoPrinting", Backend::Auto, Source::Window, false, true, kWindowRect},
        ReadingCase{"Magnifier", static_cast<Backend>(-1), Source::Desktop, false, true,
                    kPrimary}),
    [](const ::testing::TestParamInfo<ReadingCase>& info) {
      return std::string(info.param.name);
    });

// The scratch buffers grow for a larger cursor or display configuration,
// and are kept, not shrunk, when a smaller one returns.
TEST_F(SteadyFrameTest, ScratchGrowsOnceAndIsKept) {
  capturer = std::make_unique<ZTGDIScreenCapture>();
  ShowCursor(true, 8);
  MoveMouseTo(20, 20);
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  FramesAllocate(1);
  ShowCursor(true, 16);
  EXPECT_EQ(FramesAllocate(1), 2) << "the mask and colour copies grow";
  EXPECT_EQ(FramesAllocate(3), 0);
  ShowCursor(true, 8);
  EXPECT_EQ(FramesAllocate(3), 0) << "a smaller cursor fits";
  ShowCursor(false, 8);
  EXPECT_EQ(FramesAllocate(3), 0) << "a monochrome mask, both halves, fits as well";
  EXPECT_TRUE(capturer->DestroyCapturer());

  TestCapturer geometry;
  geometry.SetMonitorTargetId(kTarget2);
  const RECT second = ZTCaptureTestPeer::GetMonitorRect(geometry);
  auto monitors = simwin::Monitors();
  monitors.push_back(monitors[1]);
  monitors.back().deviceName = L"\\\\.\\DISPLAY3";
  monitors.back().targetId = 0x400;
  simwin::SetMonitors(monitors);
  RECT found{};
  EXPECT_EQ(AllocationsIn([&] { found = ZTCaptureTestPeer::GetMonitorRect(geometry); }), 2)
      << "a third path and mode";
  EXPECT_EQ(found, second);
  monitors.pop_back();
  simwin::SetMonitors(monitors);
  EXPECT_EQ(AllocationsIn([&] { found = ZTCaptureTestPeer::GetMonitorRect(geometry); }), 0);
  EXPECT_EQ(found, second);
}

// The counter itself: it sees the allocations of the code it watches in
// every form, and none of simwin's.
TEST(AllocationCounting, CountsEveryFormOnceAndLeavesSimwinOut) {
  // Kept where the compiler must assume they are read, so that it cannot
  // leave out a new and delete pair.
  static int* volatile kept;
  static char* volatile keptBytes;
  EXPECT_EQ(AllocationsIn([] { kept = new int(1); }), 1);
  delete kept;
  EXPECT_EQ(AllocationsIn([] { kept = new int[4]; }), 1);
  delete[] kept;
  EXPECT_EQ(AllocationsIn([] { kept = new (std::nothrow) int(1); }), 1);
  delete kept;
  EXPECT_EQ(AllocationsIn([] { keptBytes = new (std::nothrow) char[16]; }), 1);
  delete[] keptBytes;
  EXPECT_EQ(AllocationsIn([] { std::vector<int> v(100); kept = v.data(); }), 1);
  EXPECT_EQ(AllocationsIn([] {}), 0);

  simwin::Reset();
  ShowCursor(true, 8);
  CURSORINFO ci{};
  ci.cbSize = sizeof(ci);
  ASSERT_TRUE(GetCursorInfo(&ci));
  ICONINFO ii{};
  // GetIconInfo makes two bitmaps inside simwin.
  EXPECT_EQ(AllocationsIn([&] { ASSERT_TRUE(GetIconInfo(ci.hCursor, &ii)); }), 0);
  EXPECT_EQ(simwin::Live().gdiObjects, 2);
  DeleteObject(ii.hbmColor);
  DeleteObject(ii.hbmMask);
}

}  // namespace
