// The DXGI capturer of the real DLL on Wine's own Direct3D 11: device,
// staging texture, CopyResource, Map with the pitch Wine chooses, and the
// reference counts of real COM objects. Wine has no desktop duplication,
// so a DuplicationScript supplies that one object; its frames are a known
// pattern in real textures of the capturer's device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <d3d10.h>

#include "DuplicationScript.h"
#include "PatternScene.h"
#include "ZTDXGIScreenCapture.h"
#include "zt_capture.h"

namespace {

const wchar_t kMonitor[] = L"\\\\.\\DISPLAY1";

// What a frame pixel should be, all four bytes.
using Want = std::function<uint32_t(int x, int y)>;

// The pattern of frame n as the capture rectangle sees it, on an output
// whose top-left is `origin`.
Want Pattern(RECT rect, int n, POINT origin = {0, 0}) {
  return [rect, n, origin](int x, int y) {
    return DuplicatedPixel(rect.left - origin.x + x, rect.top - origin.y + y, n);
  };
}

// A monitor's rectangle on the desktop; empty when there is no such monitor.
RECT MonitorRect(const wchar_t* device) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  if (!EnumDisplaySettingsW(device, ENUM_CURRENT_SETTINGS, &dm)) return RECT{};
  return RECT{dm.dmPosition.x, dm.dmPosition.y,
              dm.dmPosition.x + static_cast<LONG>(dm.dmPelsWidth),
              dm.dmPosition.y + static_cast<LONG>(dm.dmPelsHeight)};
}

// How many of the w x h half-float pixels differ from what `want` gives.
int DifferingHalves(const uint8_t* pixels, int w, int h,
                    const std::function<uint64_t(int x, int y)>& want) {
  int differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint64_t got;
      std::memcpy(&got, pixels + (static_cast<size_t>(y) * w + x) * 8, 8);
      differing += got != want(x, y);
    }
  return differing;
}

// CPU frames are opaque whatever the image's fourth byte holds; GPU frames,
// copied on the GPU, keep it (`opaque` false).
::testing::AssertionResult Shows(const BMP& frame, RECT rect, const Want& want,
                                 bool opaque = true) {
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (!frame.data || frame.width != w || frame.height != h ||
      frame.size != static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 4u)
    return ::testing::AssertionFailure() << "record " << frame.width << " x " << frame.height
                                         << ", size " << frame.size << ", data "
                                         << static_cast<const void*>(frame.data);
  const auto* pixels = reinterpret_cast<const uint32_t*>(frame.data);
  int differing = 0;
  std::ostringstream first;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t got = pixels[static_cast<size_t>(y) * w + x];
      uint32_t expected = want(x, y) | (opaque ? 0xFF000000u : 0u);
      if (got == expected) continue;
      if (++differing <= 5) {
        char line[64];
        std::snprintf(line, sizeof line, "\n  (%d, %d): %08x, expected %08x", x, y,
                      static_cast<unsigned>(got), static_cast<unsigned>(expected));
        first << line;
      }
    }
  if (differing == 0) return ::testing::AssertionSuccess();
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return ::testing::AssertionFailure() << differing << " pixels differ; frame saved as "
                                       << SaveFrame(frame, name) << first.str();
}

// Single precision at every step, truncated, as the shape's blend is defined.
uint32_t BlendChannel(uint32_t dst, uint32_t src, uint32_t alpha) {
  float a = static_cast<float>(alpha) / 255.0f;
  float ia = 1.0f - a;
  float keep = static_cast<float>(dst) * ia;
  float add = static_cast<float>(src) * a;
  float sum = keep + add;
  return static_cast<uint32_t>(sum);
}

uint32_t ShapePixel(const ScriptedShape& s, UINT c, UINT r) {
  uint32_t v;
  std::memcpy(&v, &s.bytes[static_cast<size_t>(r) * s.info.Pitch + c * 4], 4);
  return v;
}

bool ShapeBit(const ScriptedShape& s, UINT c, UINT r) {
  return (s.bytes[static_cast<size_t>(r) * s.info.Pitch + c / 8] & (0x80 >> (c % 8))) != 0;
}

// `under` with shape pixel (c, r) drawn over it.
uint32_t Composite(const ScriptedShape& s, UINT c, UINT r, uint32_t under) {
  const uint32_t opaque = 0xFF000000u, colour = 0x00FFFFFFu;
  switch (s.info.Type) {
    case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR: {
      uint32_t src = ShapePixel(s, c, r), alpha = src >> 24, out = opaque;
      for (int shift : {0, 8, 16})
        out |= BlendChannel(under >> shift & 0xFF, src >> shift & 0xFF, alpha) << shift;
      return out;
    }
    case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR: {
      uint32_t src = ShapePixel(s, c, r), mask = src >> 24;
      if (mask == 0) return opaque | (src & colour);
      if (mask == 0xFF) return opaque | ((under ^ src) & colour);
      return under;
    }
    default: {  // monochrome: AND rows, then XOR rows
      bool andBit = ShapeBit(s, c, r), xorBit = ShapeBit(s, c, s.info.Height / 2 + r);
      if (!andBit) return xorBit ? 0xFFFFFFFFu : opaque;
      return xorBit ? opaque | (~under & colour) : under;
    }
  }
}

// `under` with the shape's top-left pixel at frame point (x0, y0).
Want WithShape(const ScriptedShape& s, POINT at, Want under) {
  return [s, at, under](int x, int y) {
    const UINT rows = s.info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME
                          ? s.info.Height / 2
                          : s.info.Height;
    int c = x - at.x, r = y - at.y;
    if (c < 0 || r < 0 || c >= static_cast<int>(s.info.Width) || r >= static_cast<int>(rows))
      return under(x, y);
    return Composite(s, static_cast<UINT>(c), static_cast<UINT>(r), under(x, y));
  };
}

// Alpha 0, 255 and 127 in turn, column by column.
ScriptedShape ColourArrow() {
  return ColorShape(32, 32, 32 * 4 + 12, [](UINT c, UINT r) {
    uint32_t alpha = c % 3 == 0 ? 0 : c % 3 == 1 ? 0xFF : 0x7F;
    return alpha << 24 | (c * 7 & 0xFF) << 16 | (r * 5 & 0xFF) << 8 | (0x40 + c + r);
  });
}

// Masks 0 (copied), 0xFF (XORed) and 0x80 (left alone) in turn.
ScriptedShape MaskedBeam() {
  return MaskedColorShape(24, 40, 24 * 4 + 16, [](UINT c, UINT r) {
    uint32_t mask = c % 3 == 0 ? 0 : c % 3 == 1 ? 0xFF : 0x80;
    return mask << 24 | (c * 8 & 0xFF) << 16 | (r * 6 & 0xFF) << 8 | 0x5A;
  });
}

// All four AND/XOR pairs; rows of 8 bytes for 32 pixels.
ScriptedShape MonochromeCross() {
  return MonochromeShape(
      32, 32, 8, [](UINT c, UINT) { return (c & 1) != 0; },
      [](UINT c, UINT r) { return ((r ^ c >> 1) & 1) != 0; });
}

ScriptedFrame PointerAt(POINT p, std::optional<ScriptedShape> shape = std::nullopt,
                        bool visible = true) {
  ScriptedFrame f;
  f.pointerMoved = true;
  f.pointer = p;
  f.pointerVisible = visible;
  f.shape = std::move(shape);
  return f;
}

// Every duplication, texture and device reference let go by the time the
// capturer closed, and the duplication's rules kept.
class ScriptedDxgiTest : public ::testing::Test {
 protected:
  explicit ScriptedDxgiTest(
      DuplicationScript::Duplicate1 duplicate1 = DuplicationScript::Duplicate1::Wine)
      : script_(duplicate1) {}
  void SetUp() override {
    ASSERT_TRUE(script_.ok()) << "DuplicateOutput could not be replaced";
    capturer_.SetMonitorName(kMonitor);
  }
  void TearDown() override {
    EXPECT_TRUE(capturer_.DestroyCapturer());
    ExpectAllReleased();
  }
  void ExpectAllReleased() {
    const auto& n = script_.counts();
    EXPECT_EQ(n.liveDuplications, 0);
    EXPECT_EQ(n.liveTextures, 0);
    EXPECT_EQ(script_.StrayDeviceReferences(), 0);
    EXPECT_EQ(n.releases, n.frames) << "every delivered frame released";
    for (const auto& b : script_.breaches()) ADD_FAILURE() << b;
  }

  DuplicationScript script_;
  ZTDXGIScreenCapture capturer_;
};

struct AreaCase {
  const char* name;
  const wchar_t* monitor;
  // Within the monitor, from its top-left.
  RECT area;
};

void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

class DxgiAreaTest : public ScriptedDxgiTest, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(DxgiAreaTest, FramesShowThePatternPixelForPixel) {
  const AreaCase& c = GetParam();
  const RECT monitor = MonitorRect(c.monitor);
  if (monitor.right <= monitor.left)
    GTEST_SKIP() << "this display has no second monitor (Xvfb)";
  const POINT origin{monitor.left, monitor.top};
  const RECT rect{origin.x + c.area.left, origin.y + c.area.top,
                  std::min(origin.x + c.area.right, monitor.right),
                  std::min(origin.y + c.area.bottom, monitor.bottom)};
  capturer_.SetMonitorName(c.monitor);
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    BMP frame{};
    ASSERT_TRUE(capturer_.CaptureImage(frame));
    EXPECT_TRUE(Shows(frame, rect, Pattern(rect, n, origin)));
  }
  EXPECT_EQ(script_.counts().duplications, 1);
  EXPECT_EQ(script_.counts().liveDuplications, 1);
}

// Areas far out reach to the monitor's far corner.
INSTANTIATE_TEST_SUITE_P(
    Areas, DxgiAreaTest,
    ::testing::Values(AreaCase{"WholeMonitor", kMonitor, RECT{0, 0, 1 << 16, 1 << 16}},
                      AreaCase{"SubRectangle", kMonitor, RECT{200, 100, 840, 580}},
                      AreaCase{"OddSizeAtTheFarCorner", kMonitor,
                               RECT{PrimaryRect().right - 277, PrimaryRect().bottom - 213,
                                    1 << 16, 1 << 16}},
                      AreaCase{"SecondMonitorLeftOfThePrimary", L"\\\\.\\DISPLAY2",
                               RECT{0, 0, 1 << 16, 1 << 16}},
                      AreaCase{"SubRectangleOfTheSecondMonitor", L"\\\\.\\DISPLAY2",
                               RECT{101, 57, 700, 500}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShapeCase {
  const char* name;
  ScriptedShape (*shape)();
  RECT rect;
  POINT pointer;  // on the output
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class DxgiPointerTest : public ScriptedDxgiTest, public ::testing::WithParamInterface<ShapeCase> {};

// The shape goes where the frame information puts it, clipped at the
// frame's edges; a frame without a new shape keeps it, at the new
// position; an invisible pointer is not drawn.
TEST_P(DxgiPointerTest, ShapeIsCompositedWhereTheFrameInformationPutsIt) {
  const ShapeCase& c = GetParam();
  const ScriptedShape shape = c.shape();
  const RECT rect = c.rect;
  auto inFrame = [&](POINT p) { return POINT{p.x - rect.left, p.y - rect.top}; };
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  BMP frame{};

  script_.Queue(PointerAt(c.pointer, shape));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, WithShape(shape, inFrame(c.pointer), Pattern(rect, 0))));

  const POINT moved{rect.left + 40, rect.top + 30};
  script_.Queue(PointerAt(moved));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, WithShape(shape, inFrame(moved), Pattern(rect, 1))));

  script_.Queue(PointerAt(moved, std::nullopt, false));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, Pattern(rect, 2)));
  EXPECT_EQ(script_.counts().shapeCalls, 1) << "the shape is fetched only when a new one comes";
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DxgiPointerTest,
    ::testing::Values(ShapeCase{"Colour", &ColourArrow, PrimaryRect(), POINT{600, 400}},
                      ShapeCase{"MaskedColourLeftOfASubRectangle", &MaskedBeam,
                                RECT{200, 100, 840, 580}, POINT{190, 300}},
                      ShapeCase{"MonochromeOverTheFarCorner", &MonochromeCross, PrimaryRect(),
                                POINT{PrimaryRect().right - 15, PrimaryRect().bottom - 14}}),
    [](const auto& info) { return std::string(info.param.name); });

// Wine's own DuplicateOutput1 (E_NOTIMPL) is asked first, per-monitor
// aware, and the capturer falls back to DuplicateOutput; Wine's GetDesc1
// says SDR and its white level cannot be read: 80 nits.
TEST_F(ScriptedDxgiTest, WinesDuplicateOutput1FallsBackAndItsColoursAreSdrAtEightyNits) {
  const RECT rect = PrimaryRect();
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  const auto& n = script_.counts();
  EXPECT_EQ(n.duplicate1Calls, 1);
  EXPECT_EQ(n.duplicate1Result, E_NOTIMPL);
  EXPECT_TRUE(n.duplicate1PerMonitorAware);
  EXPECT_EQ(n.duplicatedFormat, DXGI_FORMAT_B8G8R8A8_UNORM);
  BMP frame{};
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, Pattern(rect, 0)));
  const ZTColorInfo info = capturer_.GetColorInfo();
  EXPECT_FALSE(info.hdr);
  EXPECT_EQ(info.sdrWhiteNits, 80.0f);
  EXPECT_EQ(info.format, ZTPixelFormat::BGRA8);
}

// A desktop composed in half floats: real R16G16B16A16_FLOAT textures,
// copied into a staging texture of their format and mapped; tone-mapped,
// the frames are the 8-bit pattern, opaque; as half floats, the desktop's
// own.
class HalfFloatDxgiTest : public ScriptedDxgiTest {
 protected:
  HalfFloatDxgiTest() : ScriptedDxgiTest(DuplicationScript::Duplicate1::HalfFloats) {}
};

TEST_F(HalfFloatDxgiTest, FramesAreToneMappedOrGivenAsTheDesktopHoldsThem) {
  const RECT rect{200, 100, 840, 580};
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  EXPECT_EQ(script_.counts().duplicate1Calls, 1);
  EXPECT_TRUE(script_.counts().duplicate1PerMonitorAware);
  EXPECT_EQ(script_.counts().duplicatedFormat, DXGI_FORMAT_R16G16B16A16_FLOAT);
  BMP frame{};
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, [&](int x, int y) {
    return 0xFF000000u | Pattern(rect, 0)(x, y);
  }));
  ASSERT_TRUE(capturer_.SetPixelFormat(ZTPixelFormat::RGBA16F));
  for (int n = 1; n < 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(capturer_.CaptureImage(frame));
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    ASSERT_EQ(frame.size, static_cast<uint32_t>(w * h * 8));
    EXPECT_EQ(DifferingHalves(frame.data, w, h,
                              [&](int x, int y) {
                                return DuplicatedHalves(rect.left + x, rect.top + y, n);
                              }),
              0);
  }
  EXPECT_EQ(capturer_.GetColorInfo().format, ZTPixelFormat::RGBA16F);
  EXPECT_EQ(capturer_.GetColorInfo().sdrWhiteNits, 80.0f);
}

// Composed (no monitor named) over the primary's far corner and past it:
// the primary's part tone-mapped or in its own halves, opaque black in
// either format where no monitor is; a change of format converts what the
// output holds without waiting for the next frame.
TEST_F(HalfFloatDxgiTest, ComposedFrameOfAHalfFloatDesktopInBothFormats) {
  const RECT primary = PrimaryRect();
  const RECT rect{primary.right - 200, primary.bottom - 120, primary.right + 40,
                  primary.bottom + 24};
  const RECT second = MonitorRect(L"\\\\.\\DISPLAY2");
  if (second.left < rect.right && second.right > rect.left && second.top < rect.bottom &&
      second.bottom > rect.top)
    GTEST_SKIP() << "a second monitor lies beside the primary's far corner";
  auto on = [&](int x, int y) {
    return rect.left + x < primary.right && rect.top + y < primary.bottom;
  };
  capturer_.SetMonitorName(L"");
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  BMP frame{};
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, [&](int x, int y) -> uint32_t {
    return on(x, y) ? DuplicatedPixel(rect.left - primary.left + x, rect.top - primary.top + y, 0)
                    : 0xFF000000u;
  }));
  ASSERT_TRUE(capturer_.SetPixelFormat(ZTPixelFormat::RGBA16F));
  // Frame 0 again, from the output's copy; then the next.
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(capturer_.CaptureImage(frame));
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    ASSERT_EQ(frame.size, static_cast<uint32_t>(w * h * 8));
    EXPECT_EQ(DifferingHalves(frame.data, w, h,
                              [&](int x, int y) {
                                return on(x, y) ? DuplicatedHalves(rect.left - primary.left + x,
                                                                   rect.top - primary.top + y, n)
                                                : uint64_t{ToneMap::kHalfOne} << 48;
                              }),
              0);
    EXPECT_EQ(script_.counts().frames, n + 1);
  }
  const ZTColorInfo info = capturer_.GetColorInfo();
  EXPECT_EQ(info.format, ZTPixelFormat::RGBA16F);
  EXPECT_FALSE(info.hdr) << "Wine's GetDesc1 says SDR";
  EXPECT_EQ(info.sdrWhiteNits, 80.0f);
}

// The two-monitor desktop with the second monitor's desktop in half floats
// and the primary's in 8 bits, composed: in BGRA8 the second tone-mapped,
// in RGBA16F the primary made linear, each part in the same frame; black
// where neither is. Wine's white level is 80 nits for both.
TEST_F(HalfFloatDxgiTest, MonitorsOfHalfFloatsAndOfEightBitsComposedInBothFormats) {
  const RECT first = MonitorRect(kMonitor), second = MonitorRect(L"\\\\.\\DISPLAY2");
  if (second.right <= second.left) GTEST_SKIP() << "this display has no second monitor (Xvfb)";
  const RECT rect{std::min(first.left, second.left), std::min(first.top, second.top),
                  std::max(first.right, second.right), std::max(first.bottom, second.bottom)};
  script_.HalfFloatsOnly(L"\\\\.\\DISPLAY2");
  script_.AllowDuplications(2);
  capturer_.SetMonitorName(L"");
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  EXPECT_EQ(script_.counts().duplications, 2);
  EXPECT_EQ(script_.counts().halfFloatDuplications, 1);
  // The parts are asked in the order of the display devices, DISPLAY1 first:
  // frame 0 is the primary's, frame 1 the second's.
  auto inside = [](const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  };
  BMP frame{};
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, [&](int fx, int fy) -> uint32_t {
    const int x = rect.left + fx, y = rect.top + fy;
    if (inside(first, x, y)) return DuplicatedPixel(x - first.left, y - first.top, 0);
    if (inside(second, x, y)) return DuplicatedPixel(x - second.left, y - second.top, 1);
    return 0xFF000000u;
  }));
  // The same two frames, from each output's copy.
  ASSERT_TRUE(capturer_.SetPixelFormat(ZTPixelFormat::RGBA16F));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  ASSERT_EQ(frame.size, static_cast<uint32_t>(w * h * 8));
  EXPECT_EQ(DifferingHalves(frame.data, w, h,
                            [&](int fx, int fy) {
                              const int x = rect.left + fx, y = rect.top + fy;
                              if (inside(first, x, y))
                                return DuplicatedHalves(x - first.left, y - first.top, 0);
                              if (inside(second, x, y))
                                return DuplicatedHalves(x - second.left, y - second.top, 1);
                              return uint64_t{ToneMap::kHalfOne} << 48;
                            }),
            0);
  EXPECT_EQ(script_.counts().frames, 2);
  EXPECT_EQ(capturer_.GetColorInfo().format, ZTPixelFormat::RGBA16F);
}

TEST_F(ScriptedDxgiTest, LostAccessClosesAndTheNextCallReopens) {
  const RECT rect = PrimaryRect();
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  BMP frame{};
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  script_.QueueResult(DXGI_ERROR_ACCESS_LOST);
  EXPECT_FALSE(capturer_.CaptureImage(frame));
  EXPECT_EQ(script_.counts().liveDuplications, 0) << "the lost duplication is let go";
  EXPECT_EQ(script_.counts().liveTextures, 0);
  EXPECT_EQ(script_.StrayDeviceReferences(), 0) << "its device is let go too";
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_EQ(script_.counts().duplications, 2);
  EXPECT_TRUE(Shows(frame, rect, Pattern(rect, 1)));
}

// A time-out keeps the previous frame, its pointer drawn once, and
// releases no frame, since none is held.
// Two capturers of one output share the one duplication the process may
// have of it: whichever asks first acquires, the other has the same frame
// from the output's copy; closing one leaves the other's next frame exact.
TEST_F(ScriptedDxgiTest, TwoCapturersOfOneOutputShareItsDuplication) {
  const RECT whole = PrimaryRect(), part{200, 100, 840, 580};
  ZTDXGIScreenCapture second;
  second.SetMonitorName(kMonitor);
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), whole));
  ASSERT_TRUE(second.CreateCapturer(GetDesktopWindow(), part));
  EXPECT_EQ(script_.counts().liveDuplications, 1);
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    BMP a{}, b{};
    if (n % 2) {
      ASSERT_TRUE(second.CaptureImage(b));
      ASSERT_TRUE(capturer_.CaptureImage(a));
    } else {
      ASSERT_TRUE(capturer_.CaptureImage(a));
      ASSERT_TRUE(second.CaptureImage(b));
    }
    EXPECT_TRUE(Shows(a, whole, Pattern(whole, n)));
    EXPECT_TRUE(Shows(b, part, Pattern(part, n)));
  }
  EXPECT_EQ(script_.counts().frames, 4) << "one acquisition per frame";
  EXPECT_TRUE(second.DestroyCapturer());
  BMP a{};
  ASSERT_TRUE(capturer_.CaptureImage(a));
  EXPECT_TRUE(Shows(a, whole, Pattern(whole, 4)));
  EXPECT_EQ(script_.counts().duplications, 1);
}

// With no monitor named, the rectangle of both monitors is composed from a
// duplication of each: each monitor's part shows its own frame, black
// where neither is.
TEST_F(ScriptedDxgiTest, BothMonitorsAreDuplicatedAndComposed) {
  const RECT first = MonitorRect(kMonitor), second = MonitorRect(L"\\\\.\\DISPLAY2");
  if (second.right <= second.left) GTEST_SKIP() << "this display has no second monitor (Xvfb)";
  const RECT rect{std::min(first.left, second.left), std::min(first.top, second.top),
                  std::max(first.right, second.right), std::max(first.bottom, second.bottom)};
  capturer_.SetMonitorName(L"");
  // The script counts live duplications of any output; Windows, of each.
  script_.AllowDuplications(2);
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  EXPECT_EQ(script_.counts().liveDuplications, 2);
  BMP frame{};
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  // The parts are asked in the order of the display devices, DISPLAY1 first.
  auto inside = [](const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  };
  EXPECT_TRUE(Shows(frame, rect, [&](int fx, int fy) -> uint32_t {
    const int x = rect.left + fx, y = rect.top + fy;
    if (inside(first, x, y)) return DuplicatedPixel(x - first.left, y - first.top, 0);
    if (inside(second, x, y)) return DuplicatedPixel(x - second.left, y - second.top, 1);
    return 0xFF000000u;
  }));
  EXPECT_EQ(script_.counts().frames, 2);
}

TEST_F(ScriptedDxgiTest, TimeOutAfterAFrameKeepsThatFrame) {
  const RECT rect = PrimaryRect();
  const ScriptedShape shape = ColourArrow();
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  BMP frame{};
  script_.Queue(PointerAt(POINT{100, 100}, shape));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  const Want first = WithShape(shape, POINT{100, 100}, Pattern(rect, 0));
  ASSERT_TRUE(Shows(frame, rect, first));
  for (int i = 0; i < 2; ++i) {
    script_.QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
    BMP untouched{0xdeadbeef, -1, -2, 0xdeadbeef, nullptr};
    EXPECT_TRUE(capturer_.CaptureImage(untouched));
    EXPECT_EQ(untouched.data, nullptr);
    EXPECT_TRUE(Shows(frame, rect, first));
  }
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, WithShape(shape, POINT{100, 100}, Pattern(rect, 1))));
}

// Through the C interface: each present as scripted, on the host's own
// performance counter scaled to 100 ns; a time-out repeats the image.
TEST_F(ScriptedDxgiTest, PresentTimesAndAccumulatedFramesComeAsScripted) {
  const RECT rect = PrimaryRect();
  zt_capturer* c = zt_capturer_create(ZT_BACKEND_DXGI);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(zt_capturer_set_monitor_name(c, kMonitor), ZT_OK);
  ASSERT_EQ(zt_capturer_open(c, GetDesktopWindow(), rect.left, rect.top, rect.right, rect.bottom),
            ZT_OK);
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  auto scaled = [&](LONGLONG ticks) {
    return ticks / frequency.QuadPart * 10'000'000 +
           ticks % frequency.QuadPart * 10'000'000 / frequency.QuadPart;
  };
  const LONGLONG early = now.QuadPart - frequency.QuadPart / 20, later = now.QuadPart - 7;
  const struct {
    std::optional<LONGLONG> present;  // unset: a time-out
    UINT accumulated;
    uint64_t id;
    LONGLONG shown;
  } rows[] = {{early, 3, 1, early}, {{}, 0, 1, early}, {later, 1, 2, later}, {{}, 0, 2, later}};
  int64_t lastCapture = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    ScriptedFrame f;
    if (row.present) {
      f.presentTime = *row.present;
      f.accumulatedFrames = row.accumulated;
    } else {
      f.result = DXGI_ERROR_WAIT_TIMEOUT;
    }
    script_.Queue(f);
    zt_frame frame{};
    ASSERT_EQ(zt_capturer_capture(c, &frame), ZT_OK);
    zt_frame_info info{};
    ASSERT_EQ(zt_capturer_frame_info(c, &info), ZT_OK);
    EXPECT_EQ(info.present_time_100ns, scaled(row.shown));
    EXPECT_EQ(info.accumulated_frames, row.accumulated);
    EXPECT_EQ(info.frame_id, row.id);
    EXPECT_EQ(info.repeated, row.present ? 0 : 1);
    EXPECT_GT(info.capture_time_100ns, lastCapture);
    EXPECT_GE(info.capture_time_100ns, scaled(now.QuadPart));
    lastCapture = info.capture_time_100ns;
  }
  zt_capturer_destroy(c);
}

TEST_F(ScriptedDxgiTest, InvalidCallDuplicatesAgainAndDeliversInTheSameCall) {
  const RECT rect{64, 32, 704, 512};
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  BMP frame{};
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  script_.QueueResult(DXGI_ERROR_INVALID_CALL);
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, Pattern(rect, 1)));
  EXPECT_EQ(script_.counts().duplications, 2);
  EXPECT_EQ(script_.counts().liveDuplications, 1);
}

struct RefusalCase {
  const char* name;
  HRESULT hr;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DxgiRefusalTest : public ScriptedDxgiTest,
                        public ::testing::WithParamInterface<RefusalCase> {};

// A refused open is the host's to repeat; the capturer does not retry it.
TEST_P(DxgiRefusalTest, RefusedOpenFailsAndTheHostsNextOpenWorks) {
  const RECT rect = PrimaryRect();
  script_.RefuseDuplication(GetParam().hr);
  EXPECT_FALSE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  BMP frame{};
  EXPECT_FALSE(capturer_.CaptureImage(frame));
  EXPECT_EQ(frame.data, nullptr);
  EXPECT_EQ(script_.counts().duplications, 0);
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, Pattern(rect, 0)));
}

// As on Windows when the secure desktop comes: access is lost, and the
// duplication is refused while it stays. The capturer reopens by itself
// once it may.
TEST_P(DxgiRefusalTest, ReopenRefusedAfterLostAccessIsTriedAgainOnTheNextCall) {
  const RECT rect = PrimaryRect();
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  BMP frame{};
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  script_.QueueResult(DXGI_ERROR_ACCESS_LOST);
  script_.RefuseDuplication(GetParam().hr);
  EXPECT_FALSE(capturer_.CaptureImage(frame));
  EXPECT_FALSE(capturer_.CaptureImage(frame));
  EXPECT_EQ(script_.counts().liveDuplications, 0);
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, Pattern(rect, 1)));
  EXPECT_EQ(script_.counts().duplications, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DxgiRefusalTest,
    ::testing::Values(RefusalCase{"SecureDesktop", E_ACCESSDENIED},
                      RefusalCase{"OtherGpu", DXGI_ERROR_UNSUPPORTED},
                      RefusalCase{"TooManyDuplications", DXGI_ERROR_NOT_CURRENTLY_AVAILABLE}),
    [](const auto& info) { return std::string(info.param.name); });

// The test session's X.Org desktop lets Wine change a monitor's mode (Xvfb
// does not: there the change is refused, and this test says so). As on
// Windows the change costs the duplication its access: one call fails,
// and the next reopens at the new size.
TEST_F(ScriptedDxgiTest, ModeChangeReopensAtTheNewSize) {
  DEVMODEW before{};
  before.dmSize = sizeof(before);
  ASSERT_TRUE(EnumDisplaySettingsW(kMonitor, ENUM_CURRENT_SETTINGS, &before));
  const RECT wide = PrimaryRect();
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), wide));
  BMP frame{};
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  DEVMODEW mode = before;
  mode.dmPelsWidth = 1024;
  mode.dmPelsHeight = 768;
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  if (ChangeDisplaySettingsExW(kMonitor, &mode, nullptr, CDS_FULLSCREEN, nullptr) !=
      DISP_CHANGE_SUCCESSFUL)
    GTEST_SKIP() << "this display refuses other modes (Xvfb)";
  struct Restore {
    ~Restore() { ChangeDisplaySettingsExW(kMonitor, nullptr, nullptr, 0, nullptr); }
  } restore;
  const RECT small{0, 0, 1024, 768};
  EXPECT_FALSE(capturer_.CaptureImage(frame));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, small, Pattern(small, 1)));
  EXPECT_EQ(script_.counts().duplications, 2);

  ASSERT_EQ(ChangeDisplaySettingsExW(kMonitor, nullptr, nullptr, 0, nullptr),
            DISP_CHANGE_SUCCESSFUL);
  EXPECT_FALSE(capturer_.CaptureImage(frame));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, wide, Pattern(wide, 2)));
  EXPECT_EQ(script_.counts().duplications, 3);
}

// The captured window's size changes; the capture goes on without a
// reopen. A small window that is not topmost, to leave the shared desktop
// to the other programs.
TEST_F(ScriptedDxgiTest, ResizedWindowReinitialisesAndFramesGoOn) {
  HWND window = CreateWindowExW(WS_EX_NOACTIVATE, L"STATIC", L"resized", WS_POPUP, 8, 8, 64, 48,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOWNA);
  Flush(50);
  RECT rect{};
  GetWindowRect(window, &rect);
  ASSERT_TRUE(capturer_.CreateCapturer(window, rect));
  BMP frame{};
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, Pattern(rect, 0)));

  SetWindowPos(window, nullptr, 0, 0, 40, 30, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Flush(50);
  // The new buffer holds no frame yet, so a time-out has none to give.
  script_.QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  EXPECT_FALSE(capturer_.CaptureImage(frame));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, rect, Pattern(rect, 1)));
  EXPECT_EQ(script_.counts().duplications, 1) << "re-initialised, not reopened";

  // The host follows the window.
  RECT now{};
  GetWindowRect(window, &now);
  ASSERT_TRUE(capturer_.ChangeWindowRect(now));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(frame, now, Pattern(now, 2)));
  EXPECT_EQ(script_.counts().duplications, 2);
  EXPECT_TRUE(capturer_.DestroyCapturer());
  DestroyWindow(window);
}

template <class T>
void** Out(T** p) {
  return reinterpret_cast<void**>(p);
}

// How far the committed bytes grow over `frames` frames of the calls a
// duplicated frame costs, written out by hand: fill a default texture,
// copy it into a staging one, map and unmap that. Wine's own Direct3D 11
// grows them by some 200 bytes a frame for these.
long long HandWrittenFrameGrowth(int warmUp, int frames) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                               D3D11_SDK_VERSION, &device, nullptr, &context)))
    return -1;
  const RECT screen = PrimaryRect();
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(screen.right);
  desc.Height = static_cast<UINT>(screen.bottom);
  desc.MipLevels = desc.ArraySize = desc.SampleDesc.Count = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* source = nullptr;
  ID3D11Texture2D* staging = nullptr;
  device->CreateTexture2D(&desc, nullptr, &source);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  device->CreateTexture2D(&desc, nullptr, &staging);
  std::vector<uint32_t> pixels(static_cast<size_t>(desc.Width) * desc.Height, 0xFF336699u);
  long long growth = -1;
  if (source && staging)
    growth = CommittedGrowth(warmUp, frames, [&] {
      context->UpdateSubresource(source, 0, nullptr, pixels.data(), desc.Width * 4, 0);
      context->CopyResource(staging, source);
      IDXGISurface* surface = nullptr;
      DXGI_MAPPED_RECT mapped{};
      if (SUCCEEDED(staging->QueryInterface(__uuidof(IDXGISurface), Out(&surface))) &&
          SUCCEEDED(surface->Map(&mapped, DXGI_MAP_READ)))
        surface->Unmap();
      if (surface) surface->Release();
    });
  for (IUnknown* p : {static_cast<IUnknown*>(staging), static_cast<IUnknown*>(source),
                      static_cast<IUnknown*>(context), static_cast<IUnknown*>(device)})
    if (p) p->Release();
  return growth;
}

// Frames through the capturer checked against the pattern and the pointer;
// the first wrong one is saved and described, the rest only counted.
class ScriptedDxgiSoakTest : public ScriptedDxgiTest {
 protected:
  void Capture() {
    if (!capturer_.CaptureImage(frame_)) {
      ++refused_;
      return;
    }
    int n = script_.counts().frames - 1;
    const POINT at{pointer_.x - rect_.left, pointer_.y - rect_.top};
    if (wrong_ == 0) {
      auto shown = Shows(frame_, rect_, WithShape(shape_, at, Pattern(rect_, n)));
      if (!shown) {
        ADD_FAILURE() << "frame " << n << ": " << shown.message();
        ++wrong_;
      }
    } else if (frame_.width != rect_.right - rect_.left) {
      ++wrong_;
    }
  }
  void Open(RECT rect) {
    rect_ = rect;
    if (!capturer_.ChangeWindowRect(rect)) ++refused_;
    script_.Queue(PointerAt(pointer_, shape_));
  }

  const RECT whole_ = PrimaryRect(), part_{200, 100, 840, 580};
  const ScriptedShape shape_ = ColourArrow();
  const POINT pointer_{300, 200};
  RECT rect_ = whole_;
  BMP frame_{};
  int refused_ = 0, wrong_ = 0;
};

// A thousand frames through one duplication. Besides the books of the
// fixture, the committed bytes: the capturer adds nothing to what the same
// calls by hand cost (a surface leaked a frame would add some 200 KB).
TEST_F(ScriptedDxgiSoakTest, AThousandFramesLeakNothing) {
  const long long byHand = HandWrittenFrameGrowth(50, 1000);
  ASSERT_GE(byHand, 0) << "the hand-written frames could not run";
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), whole_));
  script_.Queue(PointerAt(pointer_, shape_));
  long long growth = CommittedGrowth(50, 1000, [&] { Capture(); });
  std::printf("committed bytes grew by %lld over the frames (%lld by hand)\n", growth, byHand);
  EXPECT_EQ(refused_, 0);
  EXPECT_EQ(wrong_, 0);
  EXPECT_EQ(script_.counts().frames, 1050);
  EXPECT_EQ(script_.counts().duplications, 1);
  EXPECT_LT(growth, byHand + 64 * 1024);
}

// A hundred reopenings, each a new device of Wine's and a new duplication:
// the committed bytes grow by the few MB of Wine's devices, where a frame
// buffer or staging texture kept at each would add over 100 MB.
TEST_F(ScriptedDxgiSoakTest, AHundredReopeningsLeakNothing) {
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), whole_));
  int opened = 0;
  long long growth = CommittedGrowth(10, 100, [&] {
    Open(opened++ % 2 ? whole_ : part_);
    Capture();
  });
  std::printf("committed bytes grew by %lld over the reopenings\n", growth);
  EXPECT_EQ(refused_, 0);
  EXPECT_EQ(wrong_, 0);
  EXPECT_EQ(script_.counts().frames, 110);
  EXPECT_EQ(script_.counts().duplications, 1 + 110);
  EXPECT_EQ(script_.counts().liveDuplications, 1);
  EXPECT_LT(growth, 32ll << 20);
}

// ---- Copying only what changed --------------------------------------------------

// The desktop that the script's frames show, kept by the test.
struct Desk {
  LONG w, h;
  std::shared_ptr<const std::vector<uint32_t>> px;
  uint32_t at(LONG x, LONG y) const { return (*px)[static_cast<size_t>(y) * w + x]; }
};

// A whole copy of the desk's rectangle, with the shape drawn over it.
std::vector<uint32_t> WholeCopy(const Desk& desk, RECT rect, const ScriptedShape* shape,
                                POINT at) {
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = desk.at(rect.left + x, rect.top + y);
  if (!shape) return out;
  const int rows = shape->info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME
                       ? static_cast<int>(shape->info.Height / 2)
                       : static_cast<int>(shape->info.Height);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < static_cast<int>(shape->info.Width); ++c) {
      const int x = at.x - rect.left + c, y = at.y - rect.top + r;
      if (x < 0 || y < 0 || x >= w || y >= h) continue;
      uint32_t& p = out[static_cast<size_t>(y) * w + x];
      p = Composite(*shape, static_cast<UINT>(c), static_cast<UINT>(r), p);
    }
  return out;
}

class DxgiOracleWineTest : public ScriptedDxgiTest, public ::testing::WithParamInterface<int> {};

// A random script of dirty and move rectangles (overlapping, at the edges,
// outside the capture rectangle), pointer moves, hides and shape changes,
// time-outs, accumulated frames and metadata failures, on real textures:
// each frame equals a whole copy of the same desktop, and the rectangles
// reported cover every pixel that changed.
TEST_P(DxgiOracleWineTest, EveryFrameEqualsAWholeCopyAndItsRectanglesCoverEveryChange) {
  const RECT monitor = PrimaryRect();
  const LONG W = monitor.right - monitor.left, H = monitor.bottom - monitor.top;
  const RECT rects[] = {monitor, RECT{203, 101, 203 + 640, 101 + 480}};
  ScriptedShape (*shapes[])() = {&ColourArrow, &MaskedBeam, &MonochromeCross};
  for (const RECT& rect : rects) {
    SCOPED_TRACE(::testing::Message() << "seed " << GetParam() << " rect " << rect.left << ","
                                      << rect.top);
    std::mt19937 rng(static_cast<uint32_t>(GetParam()));
    auto first = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(W) * H);
    for (LONG y = 0; y < H; ++y)
      for (LONG x = 0; x < W; ++x) (*first)[static_cast<size_t>(y) * W + x] = 0xFF000000u | static_cast<uint32_t>(x * 7 + y * 13);
    Desk desk{W, H, first};
    ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    std::optional<ScriptedShape> shape;
    POINT pointer{};
    bool pointerVisible = false, cursorOn = true;
    const uint32_t* buffer = nullptr;
    std::vector<uint32_t> before;
    int incremental = 0;
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE(step);
      ScriptedFrame f;
      const int kind = step == 0 ? 9 : static_cast<int>(rng() % 10);
      const bool timeOut = kind == 0;
      f.presented = kind != 1;
      auto randomRect = [&] {
        LONG x = static_cast<LONG>(rng() % (W + 40)) - 20, y = static_cast<LONG>(rng() % (H + 40)) - 20;
        RECT r{x, y, x + 1 + static_cast<LONG>(rng() % 300), y + 1 + static_cast<LONG>(rng() % 200)};
        return RECT{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min(r.right, W),
                    std::min(r.bottom, H)};
      };
      if (!timeOut && f.presented) {
        auto next = std::make_shared<std::vector<uint32_t>>(*desk.px);
        auto set = [&](LONG x, LONG y, uint32_t v) { (*next)[static_cast<size_t>(y) * W + x] = v; };
        if (kind == 2 || kind == 3) {
          RECT dst = randomRect();
          const LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
          POINT src{static_cast<LONG>(rng() % (W - dw + 1)), static_cast<LONG>(rng() % (H - dh + 1))};
          for (LONG y = 0; y < dh; ++y)
            for (LONG x = 0; x < dw; ++x) set(dst.left + x, dst.top + y, desk.at(src.x + x, src.y + y));
          f.moveRects.push_back(DXGI_OUTDUPL_MOVE_RECT{src, dst});
        }
        const int dirty = kind == 4 ? 4 : static_cast<int>(rng() % 3);
        if (kind == 4) f.accumulatedFrames = 3;
        for (int i = 0; i < dirty; ++i) {
          RECT r = randomRect();
          const uint32_t colour = 0xFF000000u | rng();
          for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) set(x, y, colour ^ static_cast<uint32_t>(x + y));
          f.dirtyRects.push_back(r);
        }
        if (kind == 5) f.announcedMetadataSize = 4;
        if (kind == 6) f.metadataResult = DXGI_ERROR_INVALID_CALL;
        desk.px = next;
      }
      f.desktop = desk.px;
      if (!timeOut && rng() % 3 == 0) {
        f.pointerMoved = true;
        f.pointer = POINT{static_cast<LONG>(rng() % (W + 60)) - 30, static_cast<LONG>(rng() % (H + 60)) - 30};
        f.pointerVisible = rng() % 5 != 0;
        if (rng() % 3 == 0) f.shape = shapes[rng() % 3]();
        pointer = f.pointer;
        pointerVisible = f.pointerVisible;
        if (f.shape) shape = f.shape;
      }
      if (rng() % 13 == 0) {
        cursorOn = rng() % 2 != 0;
        capturer_.SetCursorVisible(cursorOn);
      }
      if (timeOut)
        script_.QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
      else
        script_.Queue(f);
      BMP frame{};
      ASSERT_TRUE(capturer_.CaptureImage(frame));
      if (frame.data) buffer = reinterpret_cast<const uint32_t*>(frame.data);
      ASSERT_NE(buffer, nullptr);
      std::vector<uint32_t> now(buffer, buffer + static_cast<size_t>(w) * h);
      const bool drawn = shape && pointerVisible && cursorOn;
      const std::vector<uint32_t> whole = WholeCopy(desk, rect, drawn ? &*shape : nullptr, pointer);
      for (size_t i = 0; i < now.size(); ++i)
        ASSERT_EQ(now[i], whole[i]) << "pixel (" << i % w << ", " << i / w << ")";
      std::vector<RECT> changed(static_cast<size_t>(capturer_.GetChangedRects(nullptr, 0)));
      capturer_.GetChangedRects(changed.data(), static_cast<int>(changed.size()));
      if (!before.empty())
        for (size_t i = 0; i < now.size(); ++i) {
          if (now[i] == before[i]) continue;
          const LONG x = static_cast<LONG>(i % w), y = static_cast<LONG>(i / w);
          bool covered = false;
          for (const RECT& r : changed)
            covered = covered || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
          ASSERT_TRUE(covered) << "changed pixel (" << x << ", " << y << ") not reported";
        }
      if (changed.size() != 1 || changed[0].right - changed[0].left != w ||
          changed[0].bottom - changed[0].top != h)
        ++incremental;
      before = std::move(now);
    }
    EXPECT_GT(incremental, 20) << "most frames copy only what changed";
    capturer_.DestroyCapturer();
    capturer_.SetCursorVisible(true);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DxgiOracleWineTest, ::testing::Values(1, 2, 3));

// ---- GPU frames -------------------------------------------------------------------

// The GPU frame's texture as a host reads it: its own staging copy on the
// device the frame names, mapped through that device's immediate context.
// Empty when any step fails.
std::vector<uint8_t> ReadBack(const ZTGpuFrame& gpu) {
  std::vector<uint8_t> out;
  if (!gpu.device || !gpu.texture) return out;
  D3D11_TEXTURE2D_DESC desc{};
  gpu.texture->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  ID3D11DeviceContext* context = nullptr;
  gpu.device->GetImmediateContext(&context);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (context && SUCCEEDED(gpu.device->CreateTexture2D(&desc, nullptr, &staging))) {
    context->CopyResource(staging, gpu.texture);
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      const size_t row = static_cast<size_t>(desc.Width) *
                         (desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8 : 4);
      out.resize(row * desc.Height);
      for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&out[y * row], static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch,
                    row);
      context->Unmap(staging, 0);
    }
  }
  if (staging) staging->Release();
  if (context) context->Release();
  return out;
}

// The read-back pixels as a record, for Shows.
BMP AsRecord(const std::vector<uint8_t>& pixels, RECT rect) {
  return BMP{static_cast<uint32_t>(pixels.size()), rect.right - rect.left, rect.bottom - rect.top,
             0, const_cast<uint8_t*>(pixels.data())};
}

// On Wine's real Direct3D 11: each GPU frame read back by the host is the
// scripted image with the pointer, in a default texture bindable as a
// shader resource, on a device made multithread-protected; the record has
// no pixels; a time-out keeps the texture; device and texture stay the
// same objects from frame to frame.
TEST_F(ScriptedDxgiTest, GpuFramesReadBackAsTheScriptedImage) {
  const RECT rect{200, 100, 840, 580};
  const ScriptedShape shape = ColourArrow();
  auto inFrame = [&](POINT p) { return POINT{p.x - rect.left, p.y - rect.top}; };
  ASSERT_TRUE(capturer_.SetGpuFrames(true));
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  BMP frame{};
  const POINT first{300, 200}, moved{rect.left + 40, rect.top + 30};
  script_.Queue(PointerAt(first, shape));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_EQ(frame.data, nullptr);
  EXPECT_EQ(frame.size, 0u);
  EXPECT_EQ(frame.width, rect.right - rect.left);
  ZTGpuFrame gpu{};
  ASSERT_TRUE(capturer_.GetGpuFrame(gpu));
  ASSERT_NE(gpu.device, nullptr);
  ASSERT_NE(gpu.texture, nullptr);
  EXPECT_EQ(gpu.width, rect.right - rect.left);
  EXPECT_EQ(gpu.height, rect.bottom - rect.top);
  EXPECT_EQ(gpu.format, ZTPixelFormat::BGRA8);
  D3D11_TEXTURE2D_DESC desc{};
  gpu.texture->GetDesc(&desc);
  EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
  EXPECT_NE(desc.BindFlags & D3D11_BIND_SHADER_RESOURCE, 0u);
  ID3D10Multithread* multithread = nullptr;
  ASSERT_TRUE(SUCCEEDED(gpu.device->QueryInterface(__uuidof(ID3D10Multithread), Out(&multithread))));
  EXPECT_TRUE(multithread->GetMultithreadProtected());
  multithread->Release();
  std::vector<uint8_t> seen = ReadBack(gpu);
  EXPECT_TRUE(
      Shows(AsRecord(seen, rect), rect, WithShape(shape, inFrame(first), Pattern(rect, 0)), false));

  script_.Queue(PointerAt(moved));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  ZTGpuFrame next{};
  ASSERT_TRUE(capturer_.GetGpuFrame(next));
  EXPECT_EQ(next.device, gpu.device);
  EXPECT_EQ(next.texture, gpu.texture) << "one texture, kept between frames";
  seen = ReadBack(next);
  EXPECT_TRUE(
      Shows(AsRecord(seen, rect), rect, WithShape(shape, inFrame(moved), Pattern(rect, 1)), false));

  script_.QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(ReadBack(next) == seen) << "a time-out leaves the texture";

  script_.Queue(PointerAt(moved, std::nullopt, false));
  ASSERT_TRUE(capturer_.CaptureImage(frame));
  EXPECT_TRUE(Shows(AsRecord(ReadBack(next), rect), rect, Pattern(rect, 2), false));
}

// Changed regions only, on real textures: a desktop that changes in a few
// rectangles, with the pointer moving over them, reads back as the desktop
// at every frame.
TEST_F(ScriptedDxgiTest, GpuFramesFollowTheChangedRegionsOfARealTexture) {
  const RECT monitor = PrimaryRect();
  const LONG W = monitor.right, H = monitor.bottom;
  const RECT rect{64, 32, 704, 512};
  auto desk = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(W) * H);
  for (LONG y = 0; y < H; ++y)
    for (LONG x = 0; x < W; ++x)
      (*desk)[static_cast<size_t>(y) * W + x] = 0xFF000000u | static_cast<uint32_t>(x * 7 + y * 13);
  ASSERT_TRUE(capturer_.SetGpuFrames(true));
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  const ScriptedShape shape = MaskedBeam();
  const RECT changes[] = {{70, 40, 170, 90}, {300, 200, 310, 700}, {0, 0, 100, 36}, {690, 500, 900, 600}};
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    ScriptedFrame f;
    if (n > 0) {
      auto next = std::make_shared<std::vector<uint32_t>>(*desk);
      const RECT& r = changes[n - 1];
      for (LONG y = r.top; y < std::min(r.bottom, H); ++y)
        for (LONG x = r.left; x < std::min(r.right, W); ++x)
          (*next)[static_cast<size_t>(y) * W + x] = 0xFF000000u | static_cast<uint32_t>(n * 0x111111 + x);
      f.dirtyRects.push_back(RECT{r.left, r.top, std::min(r.right, W), std::min(r.bottom, H)});
      desk = next;
    }
    f.desktop = desk;
    f.pointerMoved = true;
    f.pointer = POINT{rect.left + 10 + 60 * n, rect.top + 12 + 30 * n};
    if (n == 0) f.shape = shape;
    script_.Queue(f);
    BMP frame{};
    ASSERT_TRUE(capturer_.CaptureImage(frame));
    ZTGpuFrame gpu{};
    ASSERT_TRUE(capturer_.GetGpuFrame(gpu));
    const std::vector<uint32_t> want =
        WholeCopy(Desk{W, H, desk}, rect, &shape, f.pointer);
    const std::vector<uint8_t> seen = ReadBack(gpu);
    ASSERT_EQ(seen.size(), want.size() * 4);
    EXPECT_TRUE(Shows(AsRecord(seen, rect), rect, [&](int x, int y) {
      return want[static_cast<size_t>(y) * (rect.right - rect.left) + x];
    }));
    if (n > 0) {
      EXPECT_LT(capturer_.GetChangedRects(nullptr, 0), 4) << "a region and the pointer";
    }
  }
}

// A GPU frame in RGBA16F is the half-float desktop itself, read back.
TEST_F(HalfFloatDxgiTest, GpuFramesInHalfFloatsAreTheDesktopsOwn) {
  const RECT rect{200, 100, 840, 580};
  ASSERT_TRUE(capturer_.SetPixelFormat(ZTPixelFormat::RGBA16F));
  ASSERT_TRUE(capturer_.SetGpuFrames(true));
  ASSERT_TRUE(capturer_.CreateCapturer(GetDesktopWindow(), rect));
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    BMP frame{};
    ASSERT_TRUE(capturer_.CaptureImage(frame));
    ZTGpuFrame gpu{};
    ASSERT_TRUE(capturer_.GetGpuFrame(gpu));
    EXPECT_EQ(gpu.format, ZTPixelFormat::RGBA16F);
    const std::vector<uint8_t> seen = ReadBack(gpu);
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    ASSERT_EQ(seen.size(), static_cast<size_t>(w) * h * 8);
    EXPECT_EQ(DifferingHalves(seen.data(), w, h,
                              [&](int x, int y) {
                                return DuplicatedHalves(rect.left + x, rect.top + y, n);
                              }),
              0);
  }
}

}  // namespace
