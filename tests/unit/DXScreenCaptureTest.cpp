#include <cstring>
#include <functional>
#include <memory>

#include "CaptureFixture.h"
#include "ZTDXScreenCapture.h"
#include "simwin/control_d3d9.h"

namespace {

using simwin::d3d9::Step;

class DXPeer : public ZTDXScreenCapture {
 public:
  using ZTDXScreenCapture::m_frameBuffer;
  using ZTDXScreenCapture::m_ready;
};

// Small monitors keep the whole-front-buffer read of every frame cheap.
const RECT kPrimary = {0, 0, 64, 48};
const RECT kRight = {64, 8, 104, 38};
const RECT kLeft = {-32, -24, 0, 0};

class DXScreenCaptureTest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    const DWORD secondary = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    simwin::SetMonitors({
        {.deviceName = L"\\\\.\\DISPLAY1", .width = 64, .height = 48},
        {.deviceName = L"\\\\.\\DISPLAY2", .x = 64, .y = 8, .width = 40, .height = 30,
         .stateFlags = secondary},
        {.deviceName = L"\\\\.\\DISPLAY3", .x = -32, .y = -24, .width = 32, .height = 24,
         .stateFlags = secondary},
    });
  }
  void TearDown() override {
    capturer.reset();
    SimwinTest::TearDown();
  }

  // Starts a table row on a fresh desktop, failing for what the last row breached.
  void FreshDesktop() {
    for (const auto& b : simwin::Breaches()) ADD_FAILURE() << "simwin breach: " << b;
    SetUp();
  }

  static std::function<uint32_t(int, int)> ScreenFrom(RECT r) {
    return [r](int x, int y) { return simwin::ScreenPixel(r.left + x, r.top + y); };
  }

  std::unique_ptr<DXPeer> capturer = std::make_unique<DXPeer>();
};

TEST_F(DXScreenCaptureTest, OpensOnTheAdapterThatDrivesTheRectanglesMonitor) {
  const struct {
    const char* name;
    std::vector<int> adapters;  // empty: one per monitor, in order
    RECT rect;
    UINT adapter;
    UINT surfaceWidth, surfaceHeight;
  } cases[] = {
      {"primary", {}, {4, 4, 20, 20}, 0, 64, 48},
      {"monitor on the right", {}, {70, 10, 90, 30}, 1, 40, 30},
      {"monitor above and left", {}, {-30, -20, -10, -5}, 2, 32, 24},
      {"mostly on the right", {}, {60, 10, 100, 30}, 1, 40, 30},
      {"adapters in another order", {2, 0, 1}, {4, 4, 20, 20}, 1, 64, 48},
      {"on no monitor: the primary's adapter", {1, 0}, {500, 500, 510, 510}, 1, 64, 48},
      {"no adapter drives the monitor: adapter 0", {1}, {4, 4, 20, 20}, 0, 40, 30},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FreshDesktop();
    if (!tc.adapters.empty()) simwin::d3d9::SetAdapters(tc.adapters);
    ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), tc.rect));
    auto calls = simwin::d3d9::History();
    EXPECT_EQ(calls.displayModeAdapter, tc.adapter);
    EXPECT_EQ(calls.device.adapter, tc.adapter);
    EXPECT_EQ(calls.surface.width, tc.surfaceWidth);
    EXPECT_EQ(calls.surface.height, tc.surfaceHeight);
    capturer->DestroyCapturer();
  }
}

TEST_F(DXScreenCaptureTest, CreatesAWindowedDeviceAndAScratchSurfaceOfTheModesSize) {
  HWND window = simwin::CreateTestWindow(Rect(4, 4, 20, 20));
  EXPECT_EQ(capturer->GetInitRotation(), -1);
  ASSERT_TRUE(capturer->CreateCapturer(window, Rect(4, 4, 20, 20)));
  EXPECT_TRUE(capturer->m_ready);
  EXPECT_EQ(capturer->GetInitRotation(), -1);

  auto calls = simwin::d3d9::History();
  EXPECT_EQ(calls.sdkVersion, 32u);
  EXPECT_EQ(calls.device.deviceType, D3DDEVTYPE_HAL);
  EXPECT_EQ(calls.device.focusWindow, window);
  EXPECT_EQ(calls.device.behaviorFlags, 0x40u);
  const D3DPRESENT_PARAMETERS& p = calls.device.params;
  EXPECT_EQ(p.BackBufferWidth, 0u);
  EXPECT_EQ(p.BackBufferHeight, 0u);
  EXPECT_EQ(p.BackBufferFormat, D3DFMT_UNKNOWN);
  EXPECT_EQ(p.BackBufferCount, 0u);
  EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_NONE);
  EXPECT_EQ(p.MultiSampleQuality, 0u);
  EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
  EXPECT_EQ(p.hDeviceWindow, window);
  EXPECT_EQ(p.Windowed, TRUE);
  EXPECT_EQ(p.EnableAutoDepthStencil, FALSE);
  EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_UNKNOWN);
  EXPECT_EQ(p.Flags, 1u);
  EXPECT_EQ(p.FullScreen_RefreshRateInHz, 0u);
  EXPECT_EQ(p.PresentationInterval, 0u);

  EXPECT_EQ(calls.surface.width, 64u);
  EXPECT_EQ(calls.surface.height, 48u);
  EXPECT_EQ(calls.surface.format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(calls.surface.pool, D3DPOOL_SCRATCH);
  EXPECT_FALSE(calls.surface.sharedHandle);
  EXPECT_EQ(simwin::Live().comObjects, 3);
}

// An open the host saw fail leaves nothing to reopen; a reopen that a frame
// started itself is tried again at every frame until it works.
TEST_F(DXScreenCaptureTest, FailedOpenGivesNoFrameButAFailedReopenIsRetriedEveryFrame) {
  static int createAttempts;
  const struct {
    const char* name;
    std::function<std::shared_ptr<void>()> failAlways;
    std::function<int()> attempts;
  } cases[] = {
      {"Direct3DCreate9",
       [] {
         return std::make_shared<simwin::Override<decltype(::Direct3DCreate9)>>(
             &simwin::Overrides::Direct3DCreate9, [](UINT) -> IDirect3D9* {
               ++createAttempts;
               return nullptr;
             });
       },
       [] { return createAttempts; }},
      {"GetAdapterDisplayMode",
       [] { return std::make_shared<simwin::d3d9::ScopedFailure>(Step::GetAdapterDisplayMode); },
       [] { return simwin::d3d9::History().displayMode; }},
      {"CreateDevice",
       [] { return std::make_shared<simwin::d3d9::ScopedFailure>(Step::CreateDevice); },
       [] { return simwin::d3d9::History().createDevice; }},
      {"CreateOffscreenPlainSurface",
       [] {
         return std::make_shared<simwin::d3d9::ScopedFailure>(Step::CreateOffscreenPlainSurface);
       },
       [] { return simwin::d3d9::History().createSurface; }},
  };
  const RECT rect = Rect(4, 4, 20, 20);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    createAttempts = 0;
    BMP frame = SentinelFrame();
    {
      auto failure = tc.failAlways();
      EXPECT_FALSE(capturer->CreateCapturer(GetDesktopWindow(), rect));
      EXPECT_FALSE(capturer->m_ready);
      // What the open made is let go: nothing would use it.
      EXPECT_EQ(simwin::Live().comObjects, 0);
      EXPECT_EQ(capturer->m_frameBuffer, nullptr);

      int before = tc.attempts();
      EXPECT_FALSE(capturer->CaptureImage(frame));
      EXPECT_EQ(tc.attempts(), before) << "nothing to reopen";
    }
    EXPECT_FALSE(capturer->CaptureImage(frame)) << "not even once the failure is over";
    EXPECT_TRUE(Untouched(frame));

    ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), rect));
    capturer->DestroyCapturer();
    {
      auto failure = tc.failAlways();
      int before = tc.attempts();
      EXPECT_FALSE(capturer->CaptureImage(frame));
      EXPECT_FALSE(capturer->CaptureImage(frame));
      EXPECT_EQ(tc.attempts(), before + 2);
      EXPECT_TRUE(Untouched(frame));
      EXPECT_EQ(simwin::Live().comObjects, 0);
    }
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_TRUE(capturer->m_ready);
    EXPECT_EQ(frame.width, 16);
    EXPECT_TRUE(FrameShows(frame, ScreenFrom(rect)));
    capturer->DestroyCapturer();
    EXPECT_EQ(simwin::Live().comObjects, 0);
  }
}

TEST_F(DXScreenCaptureTest, CopiesTheRectangleRowByRowThroughThePitch) {
  simwin::d3d9::SetRowPadding(12);
  const RECT rect = Rect(5, 7, 25, 17);
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), rect));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 20);
  EXPECT_EQ(frame.height, 10);
  EXPECT_EQ(frame.size, 800u);
  EXPECT_EQ(frame.data, reinterpret_cast<uint8_t*>(capturer->m_frameBuffer));
  EXPECT_TRUE(FrameShows(frame, ScreenFrom(rect)));
  auto lock = simwin::d3d9::History().lastLock;
  EXPECT_FALSE(lock.whole);
  EXPECT_EQ(lock.region, rect);
  EXPECT_EQ(lock.flags, 0x8810u);

  // Each frame reads the front buffer anew.
  simwin::SetDesktopPixels([](LONG, LONG) { return 0xFF102030u; });
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, [](int, int) { return 0xFF102030u; }));
}

TEST_F(DXScreenCaptureTest, OtherMonitorsAreCapturedFromTheirOwnPixels) {
  const struct {
    const char* name;
    RECT rect;
    RECT lockRegion;
  } cases[] = {
      {"right of the primary", {70, 10, 90, 30}, {6, 2, 26, 22}},
      {"above and left of the primary", {-30, -20, -10, -5}, {2, 4, 22, 19}},
      {"a whole monitor", kRight, {0, 0, 40, 30}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), tc.rect));
    BMP frame = SentinelFrame();
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_TRUE(FrameShows(frame, ScreenFrom(tc.rect)));
    EXPECT_EQ(simwin::d3d9::History().lastLock.region, tc.lockRegion);
  }
}

TEST_F(DXScreenCaptureTest, RectangleNotInsideTheSurfaceFailsEveryFrameWhileStayingOpen) {
  const struct {
    const char* name;
    RECT rect;
  } cases[] = {
      {"runs off the primary onto the next monitor", {50, 10, 70, 20}},
      {"starts above its monitor", {70, 5, 90, 20}},
      {"on no monitor", {500, 500, 510, 510}},
      {"empty", {10, 10, 10, 20}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FreshDesktop();
    ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), tc.rect));
    BMP frame = SentinelFrame();
    EXPECT_FALSE(capturer->CaptureImage(frame));
    EXPECT_FALSE(capturer->CaptureImage(frame));
    EXPECT_TRUE(Untouched(frame));
    EXPECT_TRUE(capturer->m_ready);
    EXPECT_EQ(simwin::d3d9::History().createDevice, 1);
    // Not even read: under Wine a read never locked hangs the next release.
    EXPECT_EQ(simwin::d3d9::History().frontBuffer, 0);
    ASSERT_TRUE(capturer->ChangeWindowRect(kPrimary));
    EXPECT_TRUE(capturer->CaptureImage(frame));
  }
}

TEST_F(DXScreenCaptureTest, FailedLockFailsThatFrameOnly) {
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  simwin::d3d9::FailNext(Step::LockRect);
  BMP frame = SentinelFrame();
  EXPECT_FALSE(capturer->CaptureImage(frame));
  EXPECT_TRUE(Untouched(frame));
  // Nothing was locked, so nothing is unlocked (the surface would refuse it).
  EXPECT_EQ(simwin::d3d9::History().unlock, 0);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, ScreenFrom(kPrimary)));
  EXPECT_EQ(simwin::d3d9::History().createDevice, 1);
}

TEST_F(DXScreenCaptureTest, FailedFrontBufferReadDeliversTheLastPixelsRead) {
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  auto before = ScreenFrom(kPrimary);
  std::vector<uint32_t> first(64 * 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) first[y * 64 + x] = before(x, y);

  simwin::SetDesktopPixels([](LONG, LONG) { return 0xFF445566u; });
  simwin::d3d9::FailNext(Step::GetFrontBufferData, D3DERR_DEVICELOST);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, [&](int x, int y) { return first[y * 64 + x]; }));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, [](int, int) { return 0xFF445566u; }));
}

TEST_F(DXScreenCaptureTest, MonitorChangeReopensOnTheNewMonitorRectangle) {
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kPrimary));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));

  simwin::Monitors()[0].width = 80;
  simwin::Monitors()[0].height = 60;
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 80);
  EXPECT_EQ(frame.height, 60);
  EXPECT_TRUE(FrameShows(frame, ScreenFrom(Rect(0, 0, 80, 60))));
  auto calls = simwin::d3d9::History();
  EXPECT_EQ(calls.createDevice, 2);
  EXPECT_EQ(calls.surface.width, 80u);
  EXPECT_EQ(simwin::Live().comObjects, 3);

  // A reopen that fails fails the frame; the next one opens again.
  simwin::Monitors()[0].width = 72;
  {
    simwin::d3d9::ScopedFailure failure(Step::CreateDevice);
    EXPECT_FALSE(capturer->CaptureImage(frame));
    EXPECT_FALSE(capturer->m_ready);
  }
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, 72);
}

TEST_F(DXScreenCaptureTest, ResizedWindowReopensBeforeEachFrame) {
  HWND window = simwin::CreateTestWindow(Rect(4, 4, 20, 20));
  ASSERT_TRUE(capturer->CreateCapturer(window, Rect(4, 4, 20, 20)));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(simwin::d3d9::History().createDevice, 1);

  simwin::WindowOf(window).rect = Rect(4, 4, 30, 20);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(simwin::d3d9::History().createDevice, 3);
  EXPECT_EQ(frame.width, 16);
  EXPECT_TRUE(FrameShows(frame, ScreenFrom(Rect(4, 4, 20, 20))));
  EXPECT_EQ(simwin::Live().comObjects, 3);
}

TEST_F(DXScreenCaptureTest, CursorIsDrawnUnrotatedRelativeToTheRectangle) {
  // A turned display changes nothing: the frame is stored as the front
  // buffer holds it.
  simwin::Monitors()[1].orientation = DMDO_90;
  simwin::Monitors()[0].orientation = DMDO_90;
  ShowWhiteCursorAt(0, 0);
  WaitForHookThread();
  simwin::InjectMouseEvent(WM_MOUSEMOVE, 75, 16);
  const RECT rect = Rect(70, 10, 90, 30);
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), rect));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  auto screen = ScreenFrom(rect);
  EXPECT_TRUE(FrameShows(frame, [&](int x, int y) {
    bool underCursor = x >= 5 && x < 8 && y >= 6 && y < 9;
    return underCursor ? 0xFFFFFFFFu : screen(x, y);
  }));

  capturer->SetCursorVisible(false);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, screen));
}

TEST_F(DXScreenCaptureTest, ClosedCapturerReopensOnTheNextFrame) {
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kLeft));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(capturer->DestroyCapturer());
  EXPECT_TRUE(capturer->DestroyCapturer());
  EXPECT_FALSE(capturer->m_ready);
  EXPECT_EQ(capturer->m_frameBuffer, nullptr);
  EXPECT_EQ(simwin::Live().comObjects, 0);

  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(capturer->m_ready);
  EXPECT_TRUE(FrameShows(frame, ScreenFrom(kLeft)));
}

TEST_F(DXScreenCaptureTest, DeletingACapturerReleasesItsObjects) {
  const struct {
    const char* name;
    Step failing;  // LockRect does not take part in opening
    int comObjects;
  } cases[] = {
      {"open", Step::LockRect, 3},
      {"refused open", Step::CreateOffscreenPlainSurface, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FreshDesktop();
    auto doomed = std::make_unique<DXPeer>();
    simwin::d3d9::FailNext(tc.failing);
    doomed->CreateCapturer(GetDesktopWindow(), kPrimary);
    EXPECT_EQ(simwin::Live().comObjects, tc.comObjects);
    doomed.reset();
    EXPECT_EQ(simwin::Live().comObjects, 0);
  }
}

TEST_F(DXScreenCaptureTest, UnopenedCapturerGivesNoFrame) {
  BMP frame = SentinelFrame();
  EXPECT_FALSE(capturer->CaptureImage(frame));
  EXPECT_TRUE(Untouched(frame));
}

// The stand-in must refuse what Windows refuses, or the tests above prove
// nothing.
class D3D9StandInTest : public DXScreenCaptureTest {
 protected:
  struct Objects {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DSurface9* surface = nullptr;
  };
  // A device on the primary and a surface of the given kind.
  static Objects Make(UINT w = 64, UINT h = 48, D3DFORMAT format = D3DFMT_A8R8G8B8,
                      D3DPOOL pool = D3DPOOL_SCRATCH) {
    Objects o;
    o.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS params{};
    params.Windowed = TRUE;
    params.hDeviceWindow = GetDesktopWindow();
    EXPECT_EQ(o.d3d->CreateDevice(0, D3DDEVTYPE_HAL, GetDesktopWindow(),
                                  D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &o.device),
              D3D_OK);
    EXPECT_EQ(o.device->CreateOffscreenPlainSurface(w, h, format, pool, &o.surface, nullptr),
              D3D_OK);
    return o;
  }
  static void Release(Objects& o) {
    o.surface->Release();
    o.device->Release();
    o.d3d->Release();
  }
};

TEST_F(D3D9StandInTest, MisuseIsRefusedAndRecordedAsABreach) {
  struct Surface {
    UINT w = 64, h = 48;
    D3DFORMAT format = D3DFMT_A8R8G8B8;
    D3DPOOL pool = D3DPOOL_SCRATCH;
  };
  D3DLOCKED_RECT locked;
  const struct {
    const char* name;
    Surface surface;
    std::function<HRESULT(Objects&)> misuse;  // leaves the surface unlocked
  } cases[] = {
      {"lock twice", {},
       [&](Objects& o) {
         o.surface->LockRect(&locked, nullptr, D3DLOCK_READONLY);
         HRESULT hr = o.surface->LockRect(&locked, nullptr, D3DLOCK_READONLY);
         o.surface->UnlockRect();
         return hr;
       }},
      {"unlock while not locked", {}, [](Objects& o) { return o.surface->UnlockRect(); }},
      {"front buffer into a locked surface", {},
       [&](Objects& o) {
         o.surface->LockRect(&locked, nullptr, 0);
         HRESULT hr = o.device->GetFrontBufferData(0, o.surface);
         o.surface->UnlockRect();
         return hr;
       }},
      {"front buffer into a surface of another size", {.h = 47},
       [](Objects& o) { return o.device->GetFrontBufferData(0, o.surface); }},
      {"front buffer into an X8R8G8B8 surface", {.format = D3DFMT_X8R8G8B8},
       [](Objects& o) { return o.device->GetFrontBufferData(0, o.surface); }},
      {"front buffer into video memory", {.pool = D3DPOOL_DEFAULT},
       [](Objects& o) { return o.device->GetFrontBufferData(0, o.surface); }},
      {"front buffer of a second swap chain", {},
       [](Objects& o) { return o.device->GetFrontBufferData(1, o.surface); }},
      {"surface with a shared handle", {},
       [](Objects& o) {
         IDirect3DSurface9* shared = nullptr;
         HANDLE handle = nullptr;
         HRESULT hr = o.device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8,
                                                            D3DPOOL_SCRATCH, &shared, &handle);
         EXPECT_EQ(shared, nullptr);
         return hr;
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetUp();
    Objects o = Make(tc.surface.w, tc.surface.h, tc.surface.format, tc.surface.pool);
    EXPECT_EQ(tc.misuse(o), D3DERR_INVALIDCALL);
    Release(o);
    EXPECT_EQ(simwin::Breaches().size(), 1u);
    EXPECT_EQ(simwin::Live().comObjects, 0);
  }
  simwin::Reset();
}

TEST_F(D3D9StandInTest, ObjectsLiveUntilWhatDependsOnThemIsReleased) {
  Objects o = Make();
  EXPECT_EQ(o.device->GetFrontBufferData(0, o.surface), D3D_OK);
  o.d3d->Release();
  o.device->Release();
  EXPECT_EQ(simwin::Live().comObjects, 3);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(o.surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  uint32_t first;
  std::memcpy(&first, locked.pBits, 4);
  EXPECT_EQ(first, simwin::ScreenPixel(0, 0));
  o.surface->UnlockRect();
  o.surface->Release();
  EXPECT_EQ(simwin::Live().comObjects, 0);
}

TEST_F(D3D9StandInTest, MonitorFromRectFallsBackAsItsFlagSays) {
  // Monitors by adapter: 0 primary, 1 right, 2 left.
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  ASSERT_EQ(d3d->GetAdapterCount(), 3u);
  const RECT farRight = Rect(500, 20, 510, 30);
  const struct {
    const char* name;
    RECT rect;
    DWORD flags;
    int adapter;  // -1: no monitor
  } cases[] = {
      {"inside", {70, 10, 90, 30}, MONITOR_DEFAULTTONULL, 1},
      {"largest share wins", {-20, -10, 10, 2}, MONITOR_DEFAULTTONULL, 2},
      {"empty is its top-left pixel", {-5, -5, -5, -5}, MONITOR_DEFAULTTONULL, 2},
      {"none, null", farRight, MONITOR_DEFAULTTONULL, -1},
      {"none, primary", farRight, MONITOR_DEFAULTTOPRIMARY, 0},
      {"none, nearest", farRight, MONITOR_DEFAULTTONEAREST, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    HMONITOR expected = tc.adapter < 0 ? nullptr : d3d->GetAdapterMonitor(tc.adapter);
    EXPECT_EQ(MonitorFromRect(&tc.rect, tc.flags), expected);
  }
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetMonitorInfoW(d3d->GetAdapterMonitor(2), &info));
  EXPECT_EQ(info.rcMonitor, kLeft);
  EXPECT_EQ(info.dwFlags, 0u);
  ASSERT_TRUE(GetMonitorInfoW(d3d->GetAdapterMonitor(0), &info));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  d3d->Release();
}

}  // namespace
