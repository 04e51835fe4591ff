// The Direct3D 9 capturer of the real DLL under Wine, on Mesa's software
// GPU. Wine limitation: GetFrontBufferData succeeds but delivers black
// pixels, so here frames are checked for geometry, timestamps, the cursor
// the library draws and stability; the front buffer's content is checked
// against simwin only.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "PatternScene.h"
#include "ZTDXScreenCapture.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct RectCase {
  const char* name;
  RECT rect;
  bool captures;
};

void PrintTo(const RectCase& c, std::ostream* os) { *os << c.name; }

// Geometry only: the pixels are black (the Wine limitation above).
class D3D9GeometryTest : public ::testing::TestWithParam<RectCase> {};

// A rectangle is read from the front buffer of the adapter whose monitor
// holds it; one that no adapter's surface holds gives no frame.
TEST_P(D3D9GeometryTest, OpensOnTheMonitorOfTheRectAndFramesHaveTheRequestedSize) {
  const RectCase& c = GetParam();
  ZTDXScreenCapture capturer;
  ASSERT_TRUE(capturer.CreateCapturer(GetDesktopWindow(), c.rect));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    BMP frame{0xdeadbeef, -1, -1, 0xdeadbeef, nullptr};
    ASSERT_EQ(capturer.CaptureImage(frame), c.captures);
    if (!c.captures) {
      EXPECT_EQ(frame.size, 0xdeadbeefu) << "a refused frame leaves the record alone";
      continue;
    }
    EXPECT_EQ(frame.width, c.rect.right - c.rect.left);
    EXPECT_EQ(frame.height, c.rect.bottom - c.rect.top);
    EXPECT_EQ(frame.size, static_cast<uint32_t>(frame.width * frame.height * 4));
    EXPECT_NE(frame.data, nullptr);
  }
  EXPECT_TRUE(capturer.DestroyCapturer());
}

INSTANTIATE_TEST_SUITE_P(
    Rects, D3D9GeometryTest,
    ::testing::Values(RectCase{"WholePrimary", PrimaryRect(), true},
                      RectCase{"Inner", RECT{100, 100, 740, 580}, true},
                      // An odd width, locked from inside the surface.
                      RectCase{"OddSizeNearTheCorner", RECT{3, 5, 300, 208}, true},
                      RectCase{"PartlyOffTheSurface",
                               RECT{PrimaryRect().right - 100, 100, PrimaryRect().right + 100, 300},
                               false},
                      // The second adapter's surface starts at x = -1024.
                      RectCase{"WholeSecondMonitor", kSecondMonitor, true},
                      RectCase{"InnerOnTheSecondMonitor", RECT{-900, 100, -300, 500}, true},
                      RectCase{"AcrossBothMonitors", RECT{-100, 100, 100, 300}, false}),
    [](const ::testing::TestParamInfo<RectCase>& info) { return std::string(info.param.name); });

TEST(D3D9WineTest, TimestampsCountMillisecondsFromTheStartTimeAndGrow) {
  ZTDXScreenCapture capturer;
  capturer.SetStartTime(NowMs() - 5000);
  ASSERT_TRUE(capturer.CreateCapturer(GetDesktopWindow(), RECT{0, 0, 320, 240}));
  BMP frame{};
  ASSERT_TRUE(capturer.CaptureImage(frame));
  uint32_t first = frame.timestamp;
  EXPECT_GE(first, 5000u);
  EXPECT_LT(first, 5000u + 60000u);
  uint32_t last = first;
  for (int i = 0; i < 5; ++i) {
    Sleep(50);
    ASSERT_TRUE(capturer.CaptureImage(frame));
    EXPECT_GT(frame.timestamp, last);
    last = frame.timestamp;
  }
  EXPECT_GE(last - first, 5u * 40u) << "five sleeps of 50 ms lie between the first and last";
}

// A refused rectangle once left the earlier one to be captured, and a null
// window handle opened a device all the same.
TEST(D3D9WineTest, RefusedOpenGivesNoFrameOfTheEarlierRectangle) {
  ZTDXScreenCapture capturer;
  const RECT rect{0, 0, 320, 240};
  const struct {
    const char* name;
    HWND hwnd;
    RECT rect;
  } refusals[] = {{"inverted rectangle", GetDesktopWindow(), RECT{320, 240, 0, 0}},
                  {"null window", nullptr, rect}};
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(capturer.CreateCapturer(GetDesktopWindow(), rect));
    BMP frame{};
    ASSERT_TRUE(capturer.CaptureImage(frame));
    EXPECT_FALSE(capturer.CreateCapturer(r.hwnd, r.rect));
    for (int i = 0; i < 2; ++i) {
      BMP none{0xdeadbeef, -1, -1, 0xdeadbeef, nullptr};
      EXPECT_FALSE(capturer.CaptureImage(none));
      EXPECT_EQ(none.size, 0xdeadbeefu) << "the record is left alone";
    }
  }
  EXPECT_TRUE(capturer.DestroyCapturer());
}

// The front buffer comes back black under Wine (should it ever show the
// screen, this fails and content deserves checking here); what the library
// draws into it, the cursor at the hook's mouse position, does show.
TEST(D3D9WineTest, WineLimitationBlackFrontBufferYetTheCursorIsDrawnWhereTheMouseIs) {
  KnownCursor cursor;
  ASSERT_NE(cursor.handle(), nullptr);
  struct Target {
    const char* name;
    RECT rect;
    std::vector<POINT> points;
  };
  const Target targets[] = {
      {"primary monitor", RECT{100, 100, 740, 580}, {{300, 250}, {620, 500}}},
      {"second monitor", RECT{-900, 100, -260, 580}, {{-700, 250}, {-380, 500}}},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    ZTDXScreenCapture capturer;
    PatternWindow window(t.rect, 1, WS_POPUP, cursor.handle());
    // GetCursorInfo reports the foreground thread's cursor.
    SetForegroundWindow(window.hwnd());
    Flush();
    ASSERT_TRUE(capturer.CreateCapturer(GetDesktopWindow(), t.rect));
    Expected black = [](int, int) { return 0u; };
    for (POINT p : t.points) {
      POINT at = MoveMouse(p.x, p.y);
      Expected want = WithCursor({at.x - t.rect.left, at.y - t.rect.top}, black);
      BMP frame{};
      CaptureUntilMatch(capturer, frame, want, p);
      EXPECT_TRUE(FrameMatches(frame, want)) << "mouse at " << at.x << ", " << at.y;
    }
  }
}

// The platform calls of one frame, without the library: what Wine's own
// Direct3D 9 costs.
class BareFrontBuffer {
 public:
  explicit BareFrontBuffer(RECT rect) : region_(rect) {
    d3d9_ = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d9_) return;
    D3DDISPLAYMODE mode{};
    d3d9_->GetAdapterDisplayMode(0, &mode);
    D3DPRESENT_PARAMETERS params{};
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.hDeviceWindow = GetDesktopWindow();
    params.Windowed = TRUE;
    params.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    if (FAILED(d3d9_->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow,
                                   D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device_)))
      return;
    device_->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                         &surface_, nullptr);
    pixels_.resize(static_cast<size_t>(rect.right - rect.left) * (rect.bottom - rect.top));
  }
  ~BareFrontBuffer() {
    if (surface_) surface_->Release();
    if (device_) device_->Release();
    if (d3d9_) d3d9_->Release();
  }
  bool Frame() {
    if (!surface_ || FAILED(device_->GetFrontBufferData(0, surface_))) return false;
    D3DLOCKED_RECT locked{};
    if (FAILED(surface_->LockRect(&locked, &region_, D3DLOCK_READONLY))) return false;
    size_t row = static_cast<size_t>(region_.right - region_.left);
    for (LONG y = 0; y < region_.bottom - region_.top; ++y)
      std::memcpy(&pixels_[y * row], static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch,
                  row * 4);
    surface_->UnlockRect();
    return true;
  }

 private:
  RECT region_;
  IDirect3D9* d3d9_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  IDirect3DSurface9* surface_ = nullptr;
  std::vector<uint32_t> pixels_;
};

// Wine's GetFrontBufferData grows committed memory by some 150 bytes a
// frame whoever calls it, so the capturer is measured beside the bare calls.
// The known cursor lies in the rectangle, so every frame also composites it.
//
// Reopening is not measured here: each Direct3D 9 device Wine creates and
// releases grows committed memory by hundreds of KiB, library or not, until
// some 150 have come and gone; simwin counts the references instead.
TEST(D3D9WineTest, AThousandFramesLeakNothing) {
  ZTDXScreenCapture capturer;
  KnownCursor cursor;
  const RECT rect{100, 100, 740, 580};
  PatternWindow window(rect, 1, WS_POPUP, cursor.handle());
  SetForegroundWindow(window.hwnd());
  MoveMouse(300, 250);
  Flush();
  ASSERT_TRUE(capturer.CreateCapturer(GetDesktopWindow(), rect));
  BareFrontBuffer bare(rect);
  int failed = 0;
  BMP frame{};
  long long growth =
      CommittedGrowth(50, 1000, [&] { failed += capturer.CaptureImage(frame) ? 0 : 1; });
  long long bareGrowth = CommittedGrowth(50, 1000, [&] { failed += bare.Frame() ? 0 : 1; });
  EXPECT_EQ(failed, 0);
  // Both grow alike to the byte, so the margin is narrow. Leaked memory of
  // the library's own shows in full (4 KiB a frame adds 4 MB); a DC a frame
  // adds only some 200 KiB and GDI bitmaps almost nothing, as they fill
  // memory that Mesa frees each frame. The GDI program checks the cursor's
  // bitmaps where they show.
  EXPECT_LT(growth, bareGrowth + 64 * 1024) << "committed memory grew by " << growth
                                            << " bytes, by " << bareGrowth << " for the bare calls";
}

}  // namespace
