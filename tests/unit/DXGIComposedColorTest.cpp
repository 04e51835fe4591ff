// A composed DXGI frame over HDR and SDR monitors at once: in BGRA8 each HDR
// monitor's part is tone-mapped at that monitor's own SDR white, in RGBA16F
// each SDR monitor's part is made linear at its own; every pixel is checked
// against what the tone map's own tables give at that monitor's white.
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "DXGITestSupport.h"
#include "pixels/ToneMap.h"
#include "zt_capture.h"

using namespace dxgi_test;

namespace {

const std::wstring kDisplay3 = L"\\\\.\\DISPLAY3";
const ZTPixelFormat kBgra8 = ZTPixelFormat::BGRA8, kRgba16f = ZTPixelFormat::RGBA16F;
const uint64_t kBlackHalves = uint64_t{ToneMap::kHalfOne} << 48;

uint32_t Desk(LONG x, LONG y) {
  return 0xFF000000u | static_cast<uint32_t>((x + 300) * 7 + (y + 200) * 1031) % 0xFFFFFFu;
}

// HDR content in desktop coordinates: each channel its own half between
// 1/16 and 8, so that most pixels lie below some monitor's white and above
// another's. `generation` makes new content.
uint64_t Bright(LONG x, LONG y, int generation) {
  auto channel = [&](int a, int b) {
    return static_cast<uint64_t>(0x2C00 + ((x + 100) * a + (y + 100) * b + generation * 811) % 0x1C00);
  };
  return channel(37, 101) | channel(53, 7) << 16 | channel(11, 67) << 32 | kBlackHalves;
}

simwin::Monitor Hdr(simwin::Monitor m, ULONG white, float peak) {
  m.hdr = true;
  m.halfFloatDesktop = true;
  m.sdrWhiteLevel = white;
  m.maxLuminance = peak;
  return m;
}

simwin::Monitor Sdr(simwin::Monitor m, ULONG white) {
  m.sdrWhiteLevel = white;
  return m;
}

bool On(const simwin::Monitor& m, LONG x, LONG y) {
  return x >= m.x && x < m.x + static_cast<LONG>(m.width) && y >= m.y &&
         y < m.y + static_cast<LONG>(m.height);
}

// Where pixel (x, y) of a monitor's duplicated image lies on the desktop,
// in the sense of simwin's duplication.
POINT DesktopOf(const simwin::Monitor& m, LONG x, LONG y) {
  const LONG w = static_cast<LONG>(m.width), h = static_cast<LONG>(m.height);
  switch (m.orientation) {
    case DMDO_90:
      return POINT{m.x + w - 1 - y, m.y + x};
    case DMDO_180:
      return POINT{m.x + w - 1 - x, m.y + h - 1 - y};
    case DMDO_270:
      return POINT{m.x + y, m.y + h - 1 - x};
    default:
      return POINT{m.x + x, m.y + y};
  }
}

struct Layout {
  const char* what;
  std::vector<simwin::Monitor> monitors;
  std::vector<std::wstring> secondAdapter;
  RECT rect;
  // The colour information of the frame.
  bool hdr;
  float whiteNits, peakNits;
};

class DXGIComposedColorTest : public DXGITest {
 protected:
  void SetUp() override {
    DXGITest::SetUp();
    simwin::dxgi::SetOutputVersion(6);
    capturer->SetMonitorName(L"");
    simwin::SetDesktopPixels(Desk);
  }

  // The tone map of white level `white`, as the product builds it.
  const ToneMap& MapAt(uint32_t white) {
    auto& map = maps_[white];
    if (!map) {
      map = std::make_unique<ToneMap>();
      map->SetWhiteLevel(white);
    }
    return *map;
  }

  // What an HDR monitor's duplication delivers: `bright`, in its image's
  // pixels; nothing for an SDR monitor.
  std::function<uint64_t(LONG, LONG)> HalvesOf(const std::wstring& name) {
    for (const simwin::Monitor& m : simwin::Monitors())
      if (m.deviceName == name && m.halfFloatDesktop)
        return [this, m](LONG x, LONG y) {
          const POINT p = DesktopOf(m, x, y);
          return bright(p.x, p.y);
        };
    return {};
  }

  // The next acquisition of each HDR monitor delivers `bright`, and of each
  // SDR one what the desktop shows; with `only` named, that monitor alone
  // delivers, changed in `rects` (its image's pixels), and the others time out.
  void Present(const std::wstring& only = L"", std::vector<RECT> rects = {}) {
    for (const simwin::Monitor& m : simwin::Monitors()) {
      if (!only.empty() && m.deviceName != only) {
        simwin::dxgi::QueueFor(m.deviceName, {DXGI_ERROR_WAIT_TIMEOUT, {}});
        continue;
      }
      simwin::dxgi::Frame f;
      f.halves = HalvesOf(m.deviceName);
      if (!only.empty()) f.dirtyRects = rects;
      simwin::dxgi::QueueFrameFor(m.deviceName, f);
    }
  }

  // What the composed frame holds at desktop (x, y) in `format`: an HDR
  // monitor's halves, or the desktop's 8-bit colours, each through the
  // tables of its own monitor's white; opaque black on no monitor.
  uint64_t Expected(LONG x, LONG y, ZTPixelFormat format) {
    for (const simwin::Monitor& m : simwin::Monitors()) {
      if (!On(m, x, y)) continue;
      const ToneMap& map = MapAt(m.sdrWhiteLevel);
      if (m.halfFloatDesktop) {
        uint64_t halves = bright(x, y);
        if (format == kRgba16f) return halves;
        uint16_t rgba[4];
        std::memcpy(rgba, &halves, 8);
        uint32_t out = 0;
        map.ToBgra8(&out, rgba, 1);
        return out;
      }
      const uint32_t argb = simwin::ScreenPixel(x, y);
      if (format == kBgra8) return argb;
      uint16_t out[4];
      map.ToRgba16f(out, &argb, 1);
      uint64_t halves;
      std::memcpy(&halves, out, 8);
      return halves;
    }
    return format == kBgra8 ? 0xFF000000u : kBlackHalves;
  }

  // Every pixel of a frame of `rect` in `format` as Expected says, or as
  // `pointer` says where it gives a value.
  ::testing::AssertionResult Shows(
      const BMP& frame, const RECT& rect, ZTPixelFormat format,
      const std::function<std::optional<uint64_t>(LONG, LONG)>& pointer = {}) {
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    const size_t bytes = format == kRgba16f ? 8 : 4;
    if (frame.width != w || frame.height != h || frame.size != w * h * bytes)
      return ::testing::AssertionFailure() << frame.width << " x " << frame.height << ", "
                                           << frame.size << " bytes";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint64_t got = 0;
        std::memcpy(&got, frame.data + (static_cast<size_t>(y) * w + x) * bytes, bytes);
        const LONG dx = rect.left + x, dy = rect.top + y;
        std::optional<uint64_t> want = pointer ? pointer(dx, dy) : std::nullopt;
        if (!want) want = Expected(dx, dy, format);
        if (got != *want)
        {
          std::ostringstream what;
          what << "desktop pixel (" << dx << ", " << dy << ") is 0x" << std::hex << got
               << ", expected 0x" << *want;
          return ::testing::AssertionFailure() << what.str();
        }
      }
    return ::testing::AssertionSuccess();
  }

  // An HDR monitor beside an SDR one, each at its own white (black below the
  // smaller one), both on the primary's right.
  static Layout HdrBesideSdr() {
    return {"HDR beside SDR",
            {Sdr(MonitorOf(kDisplay1, 0, 0, 50, 30), 2000),
             Hdr(MonitorOf(kDisplay2, 50, 0, 40, 20), 3000, 600.0f)},
            {},
            Rect(0, 0, 90, 30),
            true,
            160.0f,
            600.0f};
  }

  // Three monitors: the primary SDR; an HDR one turned by 90 degrees past a
  // gap; an SDR one turned by 270 at negative coordinates, on another adapter.
  static Layout ThreeTurned() {
    return {"three, two turned, with a gap",
            {Sdr(MonitorOf(kDisplay1, 0, 0, 50, 30), 1000),
             Hdr(MonitorOf(kDisplay2, 60, 0, 20, 36, DMDO_90), 2500, 1000.0f),
             Sdr(MonitorOf(kDisplay3, -30, -10, 20, 30, DMDO_270), 3000)},
            {kDisplay3},
            Rect(-30, -10, 80, 36),
            true,
            80.0f,
            1000.0f};
  }

  // HDR monitors' content, in desktop coordinates.
  std::function<uint64_t(LONG, LONG)> bright = [](LONG x, LONG y) { return Bright(x, y, 0); };

 private:
  std::map<uint32_t, std::unique_ptr<ToneMap>> maps_;
};

// Each monitor on a display path of its own, where its white level is read.
void Apply(const Layout& layout) {
  std::vector<simwin::Monitor> monitors = layout.monitors;
  for (size_t i = 0; i < monitors.size(); ++i) monitors[i].targetId = 0x100 + static_cast<UINT32>(i);
  simwin::SetMonitors(monitors);
  simwin::dxgi::Adapter first, second;
  second.outputs = layout.secondAdapter;
  simwin::dxgi::SetAdapters({first, second});
}

// Each layout in each format: the frame whole and exact, each monitor at
// its own white.
TEST_F(DXGIComposedColorTest, EachMonitorIsConvertedAtItsOwnWhiteInBothFormats) {
  const Layout layouts[] = {
      HdrBesideSdr(),
      {"two HDR at different whites",
       {Hdr(MonitorOf(kDisplay1, 0, 0, 50, 30), 1500, 400.0f),
        Hdr(MonitorOf(kDisplay2, 50, 0, 40, 20), 4800, 1000.0f)},
       {},
       Rect(0, 0, 90, 30),
       true,
       120.0f,
       1000.0f},
      ThreeTurned(),
      {"HDR at negative coordinates on another adapter, a part of both",
       {Sdr(MonitorOf(kDisplay1, 0, 0, 50, 30), 2400),
        Hdr(MonitorOf(kDisplay2, -40, 5, 40, 20), 1200, 600.0f)},
       {kDisplay2},
       Rect(-30, 0, 40, 28),
       true,
       96.0f,
       600.0f},
      {"SDR ones only, at different whites",
       {Sdr(MonitorOf(kDisplay1, 0, 0, 50, 30), 2000),
        Sdr(MonitorOf(kDisplay2, 50, 0, 40, 20), 4000)},
       {},
       Rect(0, 0, 90, 30),
       false,
       160.0f,
       270.0f},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    Apply(layout);
    const RECT all = Rect(0, 0, layout.rect.right - layout.rect.left,
                          layout.rect.bottom - layout.rect.top);
    for (ZTPixelFormat format : {kBgra8, kRgba16f}) {
      SCOPED_TRACE(format == kBgra8 ? "BGRA8" : "RGBA16F");
      ASSERT_TRUE(capturer->SetPixelFormat(format));
      ASSERT_TRUE(Open(layout.rect));
      Present();
      BMP frame = SentinelFrame();
      ASSERT_TRUE(capturer->CaptureImage(frame));
      EXPECT_TRUE(Shows(frame, layout.rect, format));
      EXPECT_EQ(ChangedRects(*capturer), std::vector<RECT>{all});
      const ZTColorInfo info = capturer->GetColorInfo();
      EXPECT_EQ(info.hdr, layout.hdr);
      EXPECT_EQ(info.format, format);
      EXPECT_EQ(info.sdrWhiteNits, layout.whiteNits);
      EXPECT_EQ(info.maxNits, layout.peakNits);
      capturer->DestroyCapturer();
    }
  }
}

// The format changes while no monitor presents anything: each part is
// converted from what its output holds, at once, in either direction.
TEST_F(DXGIComposedColorTest, AChangeOfFormatOnAStillDesktopConvertsEveryMonitorAtOnce) {
  const Layout layout = ThreeTurned();
  Apply(layout);
  ASSERT_TRUE(Open(layout.rect));
  Present();
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_TRUE(Shows(frame, layout.rect, kBgra8));
  for (const simwin::Monitor& m : layout.monitors)
    for (int i = 0; i < 4; ++i) simwin::dxgi::QueueFor(m.deviceName, {DXGI_ERROR_WAIT_TIMEOUT, {}});
  const RECT all = Rect(0, 0, layout.rect.right - layout.rect.left,
                        layout.rect.bottom - layout.rect.top);
  for (ZTPixelFormat format : {kRgba16f, kBgra8}) {
    SCOPED_TRACE(format == kBgra8 ? "BGRA8" : "RGBA16F");
    ASSERT_TRUE(capturer->SetPixelFormat(format));
    frame = SentinelFrame();
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_TRUE(Shows(frame, layout.rect, format));
    EXPECT_EQ(ChangedRects(*capturer), std::vector<RECT>{all});
    EXPECT_EQ(capturer->GetColorInfo().format, format);
  }
}

// New content on one monitor, turned or not, HDR or SDR: its region alone
// is changed, in frame coordinates, and converted at its monitor's white.
TEST_F(DXGIComposedColorTest, ChangesOnOneMonitorAreTheOnlyChangedRegionInBothFormats) {
  struct Case {
    const char* what;
    std::wstring monitor;
    RECT image;    // in the monitor's duplicated image
    RECT desktop;  // where that lies on the desktop
  } cases[] = {
      {"the primary, SDR", kDisplay1, Rect(10, 10, 20, 15), Rect(10, 10, 20, 15)},
      {"HDR, turned by 90", kDisplay2, Rect(4, 2, 12, 7), Rect(73, 4, 78, 12)},
      {"SDR, turned by 270, at negative coordinates", kDisplay3, Rect(5, 3, 15, 9),
       Rect(-27, 5, -21, 15)},
  };
  const Layout layout = ThreeTurned();
  Apply(layout);
  int generation = 0;
  simwin::PixelFn desk = Desk;
  for (ZTPixelFormat format : {kBgra8, kRgba16f}) {
    SCOPED_TRACE(format == kBgra8 ? "BGRA8" : "RGBA16F");
    ASSERT_TRUE(capturer->SetPixelFormat(format));
    ASSERT_TRUE(Open(layout.rect));
    Present();
    BMP frame = SentinelFrame();
    ASSERT_TRUE(capturer->CaptureImage(frame));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Within the region, new content of both kinds; the monitor's image
      // holds it only there, so a copy of more or less shows.
      ++generation;
      const RECT d = c.desktop;
      auto inside = [d](LONG x, LONG y) {
        return x >= d.left && x < d.right && y >= d.top && y < d.bottom;
      };
      auto oldBright = bright;
      bright = [=](LONG x, LONG y) {
        return inside(x, y) ? Bright(x, y, generation) : oldBright(x, y);
      };
      auto oldDesk = desk;
      desk = [=](LONG x, LONG y) { return inside(x, y) ? Desk(x + generation, y) : oldDesk(x, y); };
      simwin::SetDesktopPixels(desk);
      Present(c.monitor, {c.image});
      ASSERT_TRUE(capturer->CaptureImage(frame));
      EXPECT_TRUE(Shows(frame, layout.rect, format));
      EXPECT_EQ(ChangedRects(*capturer),
                std::vector<RECT>{Rect(d.left - layout.rect.left, d.top - layout.rect.top,
                                       d.right - layout.rect.left, d.bottom - layout.rect.top)});
    }
    capturer->DestroyCapturer();
  }
}

// A new SDR white level of one monitor converts that monitor's part anew,
// and changes all of it, where its conversion depends on the white: an HDR
// monitor in either format, an SDR one in RGBA16F. An SDR monitor's 8-bit
// colours do not, and only what its duplication says changed is changed.
TEST_F(DXGIComposedColorTest, ANewWhiteOfOneMonitorConvertsOnlyItsPart) {
  const Layout layout = HdrBesideSdr();
  const RECT sdrPart = Rect(0, 0, 50, 30), hdrPart = Rect(50, 0, 90, 20);
  struct Case {
    const char* what;
    size_t monitor;  // of the layout
    ULONG white;
    ZTPixelFormat format;
    RECT changed;  // in the frame
    float whiteNits;
  } cases[] = {
      {"HDR in BGRA8", 1, 1000, kBgra8, hdrPart, 80.0f},
      {"HDR in RGBA16F", 1, 4800, kRgba16f, hdrPart, 160.0f},
      {"SDR in RGBA16F", 0, 3500, kRgba16f, sdrPart, 240.0f},
      {"SDR in BGRA8", 0, 1000, kBgra8, Rect(2, 3, 6, 5), 80.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Apply(layout);
    ASSERT_TRUE(capturer->SetPixelFormat(c.format));
    ASSERT_TRUE(Open(layout.rect));
    Present();
    BMP frame = SentinelFrame();
    ASSERT_TRUE(capturer->CaptureImage(frame));
    ASSERT_TRUE(Shows(frame, layout.rect, c.format));
    // The colour information is read again once a second has passed.
    simwin::Monitors()[c.monitor].sdrWhiteLevel = c.white;
    simwin::AdvanceTickCount(1000);
    Present(layout.monitors[c.monitor].deviceName, {Rect(2, 3, 6, 5)});
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_TRUE(Shows(frame, layout.rect, c.format));
    EXPECT_EQ(ChangedRects(*capturer), std::vector<RECT>{c.changed});
    EXPECT_EQ(capturer->GetColorInfo().sdrWhiteNits, c.whiteNits);
    capturer->DestroyCapturer();
  }
}

// HDR turned on for one monitor, or off: its duplication is lost and made
// anew in the other image format; after one failed call the frame comes
// whole, that monitor's part converted the new way at its own white.
TEST_F(DXGIComposedColorTest, HdrTurnedOnOrOffForOneMonitorConvertsItsPartTheNewWay) {
  const Layout layout = HdrBesideSdr();
  for (ZTPixelFormat format : {kBgra8, kRgba16f}) {
    for (size_t turned : {size_t{0}, size_t{1}}) {
      SCOPED_TRACE(testing::Message() << (format == kBgra8 ? "BGRA8, " : "RGBA16F, ")
                                      << (turned ? "HDR off" : "HDR on"));
      Apply(layout);
      ASSERT_TRUE(capturer->SetPixelFormat(format));
      ASSERT_TRUE(Open(layout.rect));
      Present();
      BMP frame = SentinelFrame();
      ASSERT_TRUE(capturer->CaptureImage(frame));
      ASSERT_TRUE(Shows(frame, layout.rect, format));
      simwin::Monitor& m = simwin::Monitors()[turned];
      m.hdr = m.halfFloatDesktop = !m.halfFloatDesktop;
      simwin::dxgi::QueueFor(m.deviceName, {DXGI_ERROR_ACCESS_LOST, {}});
      simwin::dxgi::QueueFor(layout.monitors[1 - turned].deviceName, {DXGI_ERROR_WAIT_TIMEOUT, {}});
      EXPECT_FALSE(capturer->CaptureImage(frame));
      Present();
      frame = SentinelFrame();
      ASSERT_TRUE(capturer->CaptureImage(frame));
      EXPECT_TRUE(Shows(frame, layout.rect, format));
      EXPECT_EQ(ChangedRects(*capturer), std::vector<RECT>{Rect(0, 0, 90, 30)});
      EXPECT_EQ(capturer->GetColorInfo().hdr, turned == 0);
      capturer->DestroyCapturer();
      for (const simwin::Monitor& each : layout.monitors)
        ASSERT_EQ(simwin::dxgi::QueuedOutcomesFor(each.deviceName), 0u) << "the script was used up";
    }
  }
}

// The pointer's colours are SDR ones, drawn at the white of the monitor
// that holds it: as they are in BGRA8, made linear at that white in RGBA16F.
// Where the shape is transparent the monitor's own pixels stay, HDR halves
// brighter than white too; where it left, they come back.
TEST_F(DXGIComposedColorTest, PointerIsDrawnAtTheWhiteOfTheMonitorThatHoldsIt) {
  const Layout layout = HdrBesideSdr();
  Apply(layout);
  const uint32_t red = 0xFFFF0000u;
  struct Case {
    const char* what;
    std::wstring holder, other;
    POINT at;  // on the holder
    POINT desktop;
    uint32_t white;
  } cases[] = {
      {"on the HDR monitor", kDisplay2, kDisplay1, {7, 4}, {57, 4}, 3000},
      {"on the SDR monitor", kDisplay1, kDisplay2, {10, 8}, {10, 8}, 2000},
  };
  for (ZTPixelFormat format : {kBgra8, kRgba16f}) {
    SCOPED_TRACE(format == kBgra8 ? "BGRA8" : "RGBA16F");
    ASSERT_TRUE(capturer->SetPixelFormat(format));
    ASSERT_TRUE(Open(layout.rect));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Opaque red, then fully transparent.
      simwin::dxgi::Frame shown = PointerFrame(
          c.at.x, c.at.y,
          simwin::dxgi::ColorShape(4, 2, [&](UINT col, UINT) { return col < 2 ? red : 0x00123456u; }));
      simwin::dxgi::Frame hidden = PointerFrame(0, 0, {}, false);
      shown.halves = HalvesOf(c.holder);
      hidden.halves = HalvesOf(c.other);
      simwin::dxgi::QueueFrameFor(c.holder, shown);
      simwin::dxgi::QueueFrameFor(c.other, hidden);
      BMP frame = SentinelFrame();
      ASSERT_TRUE(capturer->CaptureImage(frame));
      uint64_t drawn = red;
      if (format == kRgba16f) {
        uint16_t out[4];
        MapAt(c.white).ToRgba16f(out, &red, 1);
        std::memcpy(&drawn, out, 8);
      }
      const POINT d = c.desktop;
      EXPECT_TRUE(Shows(frame, layout.rect, format, [&](LONG x, LONG y) -> std::optional<uint64_t> {
        if (x >= d.x && x < d.x + 2 && y >= d.y && y < d.y + 2) return drawn;
        return std::nullopt;
      }));
    }
    capturer->DestroyCapturer();
  }
}

// The C interface of a composed capturer, DXGI's own and the automatic
// one's: its frames in both formats and its colour information, HDR when a
// monitor is, at the lowest white.
TEST_F(DXGIComposedColorTest, CInterfaceGivesTheComposedFramesColours) {
  const Layout layout = HdrBesideSdr();
  Apply(layout);
  const RECT r = layout.rect;
  for (int backend : {ZT_BACKEND_DXGI, ZT_BACKEND_AUTO}) {
    SCOPED_TRACE(backend);
    std::unique_ptr<zt_capturer, decltype(&zt_capturer_destroy)> h(zt_capturer_create(backend),
                                                                   &zt_capturer_destroy);
    ASSERT_TRUE(h);
    ASSERT_EQ(zt_capturer_open(h.get(), GetDesktopWindow(), r.left, r.top, r.right, r.bottom),
              ZT_OK);
    EXPECT_EQ(zt_capturer_active_backend(h.get()), ZT_BACKEND_DXGI);
    // The automatic capturer's first frame takes two: its probe, without
    // the pointer, and the frame. The change of format after it takes none.
    Present();
    Present();
    struct Step {
      int format;
      ZTPixelFormat pixels;
    } steps[] = {{ZT_FORMAT_RGBA16F, kRgba16f}, {ZT_FORMAT_BGRA8, kBgra8}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.format);
      ASSERT_EQ(zt_capturer_set_pixel_format(h.get(), s.format), ZT_OK);
      zt_frame frame{};
      ASSERT_EQ(zt_capturer_capture(h.get(), &frame), ZT_OK);
      EXPECT_EQ(frame.stride, 90 * (s.pixels == kRgba16f ? 8 : 4));
      BMP bmp{};
      bmp.width = frame.width;
      bmp.height = frame.height;
      bmp.size = frame.size;
      bmp.data = const_cast<uint8_t*>(frame.data);
      EXPECT_TRUE(Shows(bmp, r, s.pixels));
      zt_color_info info{};
      ASSERT_EQ(zt_capturer_color_info(h.get(), &info), ZT_OK);
      EXPECT_EQ(info.hdr, 1);
      EXPECT_EQ(info.format, s.format);
      EXPECT_EQ(info.sdr_white_nits, 160.0f);
      EXPECT_EQ(info.max_nits, 600.0f);
    }
    ASSERT_EQ(zt_capturer_close(h.get()), ZT_OK);
    zt_color_info info{};
    ASSERT_EQ(zt_capturer_color_info(h.get(), &info), ZT_OK);
    EXPECT_EQ(info.hdr, 0);
    EXPECT_EQ(info.sdr_white_nits, 80.0f);
    EXPECT_EQ(info.max_nits, 0.0f);
  }
}

}  // namespace
