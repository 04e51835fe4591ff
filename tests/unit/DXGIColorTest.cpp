// HDR and wide-colour desktops through the DXGI capturer: how it duplicates
// (DuplicateOutput1 per-monitor aware, or DuplicateOutput), what it reads
// of the output's colours and when, and the pixels it gives in BGRA8 and
// RGBA16F, the pointer included.
#include <cstring>
#include <string>
#include <vector>

#include "DXGITestSupport.h"
#include "TestAllocator.h"
#include "ZTAutoCapture.h"
#include "pixels/ToneMap.h"

using namespace dxgi_test;
using simwin::dxgi::Step;

namespace {

const DXGI_FORMAT kHalf = DXGI_FORMAT_R16G16B16A16_FLOAT;
const DXGI_FORMAT kBgra = DXGI_FORMAT_B8G8R8A8_UNORM;

auto Screen(RECT origin) {
  return [origin](int x, int y) { return simwin::ScreenPixel(origin.left + x, origin.top + y); };
}

// An 8-bit colour as a composed desktop holds it at white `white`.
uint64_t Composed(uint32_t argb, uint32_t white) {
  auto channel = [&](int shift) {
    return static_cast<uint64_t>(
        FloatToHalf(static_cast<float>(SrgbDecode((argb >> shift & 0xFF) / 255.0) * white / 1000.0)));
  };
  return channel(16) | channel(8) << 16 | channel(0) << 32 | uint64_t{0x3C00} << 48;
}

uint64_t HalfPixel(const BMP& frame, int x, int y) {
  uint64_t v;
  std::memcpy(&v, frame.data + (static_cast<size_t>(y) * frame.width + x) * 8, 8);
  return v;
}

template <class Expected>
::testing::AssertionResult HalvesShow(const BMP& frame, Expected expected) {
  if (frame.size != static_cast<uint32_t>(frame.width * frame.height * 8))
    return ::testing::AssertionFailure() << "size " << frame.size << " for " << frame.width
                                         << " x " << frame.height;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x)
      if (HalfPixel(frame, x, y) != expected(x, y))
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is 0x" << std::hex << HalfPixel(frame, x, y)
               << ", expected 0x" << expected(x, y);
  return ::testing::AssertionSuccess();
}

// Halves of one value in red, green and blue, alpha 1.0.
uint64_t Grey(uint16_t half) {
  return half | uint64_t{half} << 16 | uint64_t{half} << 32 | uint64_t{0x3C00} << 48;
}

// Windows 10 outputs; the monitor's desktop composed in half floats, HDR.
class DXGIColorTest : public DXGITest {
 protected:
  void SetUp() override {
    DXGITest::SetUp();
    simwin::dxgi::SetOutputVersion(6);
    auto& m = simwin::Monitors()[0];
    m.halfFloatDesktop = true;
    m.hdr = true;
    m.maxLuminance = 600.0f;
    m.sdrWhiteLevel = 2500;
    m.targetId = 0x100;
  }

  DXGI_FORMAT StagingFormat() {
    auto created = simwin::dxgi::History().createTexture;
    return created.empty() ? DXGI_FORMAT_UNKNOWN : created.back().Format;
  }
};

TEST_F(DXGIColorTest, DuplicatesPerMonitorAwareForHalfFloatsAndFallsBackWhereItMust) {
  const DPI_AWARENESS_CONTEXT unaware = DPI_AWARENESS_CONTEXT_UNAWARE;
  const DPI_AWARENESS_CONTEXT v2 = DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2;
  struct Case {
    const char* what;
    int outputVersion;
    HRESULT duplicateOutput1;  // S_OK: as simwin does it
    bool setterMissing;
    bool noV2;  // Windows 10 before 1703, Wine 8
    int duplications1, duplications;
    bool opens;
    DXGI_FORMAT staging;
  } cases[] = {
      {"Windows 10", 6, S_OK, false, false, 1, 0, true, kHalf},
      {"per-monitor awareness of the first version only", 6, S_OK, false, true, 1, 0, true, kHalf},
      {"no IDXGIOutput5", 1, S_OK, false, false, 0, 1, true, kBgra},
      {"DuplicateOutput1 not implemented (Wine)", 6, E_NOTIMPL, false, false, 1, 1, true, kBgra},
      {"DuplicateOutput1 unsupported", 6, DXGI_ERROR_UNSUPPORTED, false, false, 1, 1, true, kBgra},
      {"secure desktop", 6, E_ACCESSDENIED, false, false, 1, 0, false, DXGI_FORMAT_UNKNOWN},
      {"access lost", 6, DXGI_ERROR_ACCESS_LOST, false, false, 1, 0, false, DXGI_FORMAT_UNKNOWN},
      // Refused for want of DPI awareness: the old way still works.
      {"no SetThreadDpiAwarenessContext", 6, S_OK, true, false, 1, 1, true, kBgra},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simwin::dxgi::SetOutputVersion(c.outputVersion);
    const auto before = simwin::dxgi::History();
    std::optional<simwin::dxgi::ScopedFailure> failure;
    if (c.duplicateOutput1 != S_OK) failure.emplace(Step::DuplicateOutput1, c.duplicateOutput1);
    std::optional<simwin::Override<decltype(GetProcAddress)>> noSetter;
    if (c.setterMissing)
      noSetter.emplace(&simwin::Overrides::GetProcAddress,
                       [](HMODULE, LPCSTR) -> FARPROC { return nullptr; });
    std::optional<simwin::Override<decltype(SetThreadDpiAwarenessContext)>> noV2;
    if (c.noV2)
      noV2.emplace(&simwin::Overrides::SetThreadDpiAwarenessContext,
                   [](DPI_AWARENESS_CONTEXT context) -> DPI_AWARENESS_CONTEXT {
                     if (context == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) return nullptr;
                     return simwin::sim::SetThreadDpiAwarenessContext(context);
                   });
    ASSERT_EQ(Open(), c.opens);
    BMP frame = SentinelFrame();
    EXPECT_EQ(capturer->CaptureImage(frame), c.opens);
    const auto after = simwin::dxgi::History();
    EXPECT_EQ(after.duplicateOutput1 - before.duplicateOutput1, c.duplications1);
    EXPECT_EQ(after.duplicateOutput - before.duplicateOutput, c.duplications);
    if (c.duplications1 && !c.setterMissing) {
      EXPECT_EQ(after.duplicateFormats, (std::vector<DXGI_FORMAT>{kHalf, kBgra}));
      EXPECT_EQ(after.duplicateDpiContext,
                c.noV2 ? DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE : v2);
    }
    EXPECT_EQ(simwin::ThreadDpiAwareness(), unaware) << "the thread's context is put back";
    if (c.opens) {
      EXPECT_EQ(StagingFormat(), c.staging);
      EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));
    }
    capturer->DestroyCapturer();
    EXPECT_EQ(simwin::Live().comObjects, 0);
  }
  // A host thread that is already per-monitor aware stays as it was.
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  ASSERT_TRUE(Open());
  EXPECT_EQ(simwin::ThreadDpiAwareness(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
}

// SDR content of an HDR desktop comes out as an SDR desktop would give it,
// whatever the white level, also from a rectangle at an offset; the
// re-duplication after DXGI_ERROR_INVALID_CALL takes the same way.
TEST_F(DXGIColorTest, SdrContentOfAnHdrDesktopIsTheSdrPictureAtEveryWhiteLevel) {
  simwin::SetDesktopPixels([](LONG x, LONG y) {
    return 0xFF000000u | static_cast<uint32_t>(x * 5) << 16 | static_cast<uint32_t>(y * 8) << 8 |
           static_cast<uint32_t>((x * y) & 0xFF);
  });
  for (ULONG white : {1000u, 2500u, 4800u}) {
    SCOPED_TRACE(white);
    simwin::Monitors()[0].sdrWhiteLevel = white;
    for (RECT rect : {Rect(0, 0, kWidth, kHeight), Rect(7, 3, 40, 25)}) {
      ASSERT_TRUE(Open(rect));
      BMP frame = SentinelFrame();
      ASSERT_TRUE(capturer->CaptureImage(frame));
      EXPECT_EQ(frame.size, static_cast<uint32_t>(frame.width * frame.height * 4));
      EXPECT_TRUE(FrameShows(frame, Screen(rect)));
      EXPECT_EQ(capturer->GetColorInfo().sdrWhiteNits, white * 80.0f / 1000.0f);
      simwin::dxgi::QueueResult(DXGI_ERROR_INVALID_CALL);
      ASSERT_TRUE(capturer->CaptureImage(frame));
      EXPECT_TRUE(FrameShows(frame, Screen(rect)));
    }
  }
  EXPECT_EQ(StagingFormat(), kHalf);
}

TEST_F(DXGIColorTest, BrighterThanWhiteIsWhiteAndNegativeOrNanIsBlack) {
  // White 2500: 2.5 is SDR white.
  const uint16_t halves[] = {0x4100 /* 2.5 */, 0x4900 /* 10 */, 0x7C00 /* inf */,
                             0xBC00 /* -1 */,  0x7E00 /* NaN */, 0x3C00 /* 1.0 */};
  const uint32_t levels[] = {255, 255, 255, 0, 0, 170};
  simwin::dxgi::Frame f;
  f.halves = [&](LONG x, LONG) { return Grey(halves[x % 6]); };
  simwin::dxgi::QueueFrame(f);
  ASSERT_TRUE(Open());
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, [&](int x, int) { return 0xFF000000u | 0x010101u * levels[x % 6]; }));
}

TEST_F(DXGIColorTest, HalfFloatsComeAsTheDesktopHoldsThemFromTheNextFrameOn) {
  // Every pixel its own halves, some beyond white and below zero.
  auto desktop = [](LONG x, LONG y) {
    return static_cast<uint64_t>(0x3000 + x) | static_cast<uint64_t>(0x4800 + y) << 16 |
           static_cast<uint64_t>(0xB000 + x + y) << 32 | uint64_t{0x3C00} << 48;
  };
  simwin::dxgi::Frame f;
  f.halves = desktop;
  const RECT rect = Rect(5, 4, 45, 24);
  ASSERT_TRUE(Open(rect));
  BMP frame = SentinelFrame();
  simwin::dxgi::QueueFrame(f);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.size, static_cast<uint32_t>(40 * 20 * 4));
  EXPECT_EQ(capturer->GetColorInfo().format, ZTPixelFormat::BGRA8);

  ASSERT_TRUE(capturer->SetPixelFormat(ZTPixelFormat::RGBA16F));
  EXPECT_EQ(capturer->GetColorInfo().format, ZTPixelFormat::BGRA8) << "the held frame's";
  simwin::dxgi::QueueFrame(f);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(capturer->GetColorInfo().format, ZTPixelFormat::RGBA16F);
  EXPECT_TRUE(HalvesShow(frame, [&](int x, int y) { return desktop(rect.left + x, rect.top + y); }));
  // A time-out keeps the frame and its format.
  const BMP held = frame;
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  ASSERT_TRUE(capturer->SetPixelFormat(ZTPixelFormat::BGRA8));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.data, held.data);
  EXPECT_EQ(capturer->GetColorInfo().format, ZTPixelFormat::RGBA16F);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.size, static_cast<uint32_t>(40 * 20 * 4));
  EXPECT_EQ(capturer->GetColorInfo().format, ZTPixelFormat::BGRA8);
  EXPECT_FALSE(capturer->SetPixelFormat(static_cast<ZTPixelFormat>(3)));
}

// An SDR desktop in half floats is its colours made linear at the white
// level; a capture rectangle past the image is opaque black there.
TEST_F(DXGIColorTest, SdrDesktopInHalfFloatsIsItsColoursMadeLinear) {
  simwin::dxgi::SetOutputVersion(1);
  simwin::Monitors()[0].hdr = false;
  ASSERT_TRUE(capturer->SetPixelFormat(ZTPixelFormat::RGBA16F));
  ASSERT_TRUE(Open());
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(StagingFormat(), kBgra);
  EXPECT_EQ(capturer->GetColorInfo().sdrWhiteNits, 200.0f);
  EXPECT_TRUE(HalvesShow(frame, [](int x, int y) { return Composed(simwin::ScreenPixel(x, y), 2500); }));
}

TEST_F(DXGIColorTest, ColourInformationIsReadAtOpenAndAtMostOnceASecond) {
  ASSERT_TRUE(Open());
  ZTColorInfo info = capturer->GetColorInfo();
  EXPECT_TRUE(info.hdr);
  EXPECT_EQ(info.sdrWhiteNits, 200.0f);
  EXPECT_EQ(info.maxNits, 600.0f);
  const int atOpen = simwin::DeviceInfoQueries();
  const int descsAtOpen = simwin::dxgi::History().getDesc1;
  EXPECT_GT(atOpen, 0);
  BMP frame = SentinelFrame();
  // The user turns SDR brightness up: frames keep the white they read
  // until a second has passed.
  simwin::Monitors()[0].sdrWhiteLevel = 4800;
  for (ULONGLONG step : {0ull, 500ull, 499ull}) {
    simwin::AdvanceTickCount(step);
    ASSERT_TRUE(capturer->CaptureImage(frame));
  }
  EXPECT_EQ(simwin::DeviceInfoQueries(), atOpen);
  EXPECT_EQ(simwin::dxgi::History().getDesc1, descsAtOpen);
  EXPECT_FALSE(FrameShows(frame, Screen(Rect(0, 0, 0, 0)))) << "tone-mapped at the old white";
  simwin::AdvanceTickCount(1);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));
  EXPECT_EQ(capturer->GetColorInfo().sdrWhiteNits, 384.0f);
  const int afterRead = simwin::DeviceInfoQueries();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(simwin::DeviceInfoQueries(), afterRead);
  capturer->DestroyCapturer();
  info = capturer->GetColorInfo();
  EXPECT_FALSE(info.hdr);
  EXPECT_EQ(info.sdrWhiteNits, 80.0f);
  EXPECT_EQ(info.maxNits, 0.0f);
}

// Only changed regions are converted, but a frame buffer converted at
// another white level or held in another format is converted whole.
TEST_F(DXGIColorTest, NewWhiteLevelOrFormatConvertsTheWholeFrame) {
  simwin::dxgi::Frame small;
  small.dirtyRects = std::vector<RECT>{Rect(0, 0, 2, 2)};
  ASSERT_TRUE(Open());
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  simwin::Monitors()[0].sdrWhiteLevel = 1000;
  simwin::AdvanceTickCount(1000);
  simwin::dxgi::QueueFrame(small);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));
  ASSERT_EQ(capturer->GetChangedRects(nullptr, 0), 1);
  ASSERT_TRUE(capturer->SetPixelFormat(ZTPixelFormat::RGBA16F));
  simwin::dxgi::QueueFrame(small);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(HalvesShow(frame, [](int x, int y) { return Composed(simwin::ScreenPixel(x, y), 1000); }));
  // A steady format and white: only the region.
  simwin::dxgi::QueueFrame(small);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  RECT changed{};
  ASSERT_EQ(capturer->GetChangedRects(&changed, 1), 1);
  EXPECT_EQ(changed, Rect(0, 0, 2, 2));
}

// A new white level converts what the frame holds anew: the whole frame is
// changed, pixels outside the duplication's region too.
TEST_F(DXGIColorTest, ANewWhiteLevelChangesTheWholeFrame) {
  simwin::dxgi::Frame f;
  f.halves = [](LONG, LONG) { return Grey(0x3C00); };  // 1.0: 80 nits
  ASSERT_TRUE(Open());
  BMP frame = SentinelFrame();
  simwin::dxgi::QueueFrame(f);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  const uint32_t atOldWhite = PixelAt(frame, 40, 20);
  simwin::Monitors()[0].sdrWhiteLevel = 1000;  // 80 nits is white now
  simwin::AdvanceTickCount(1000);
  f.dirtyRects = std::vector<RECT>{Rect(0, 0, 2, 2)};
  simwin::dxgi::QueueFrame(f);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(ChangedRects(*capturer), std::vector<RECT>{Rect(0, 0, kWidth, kHeight)});
  EXPECT_EQ(PixelAt(frame, 40, 20), 0xFFFFFFFFu);
  EXPECT_NE(atOldWhite, 0xFFFFFFFFu);
}

// The duplication comes back in the other image format (HDR turned on):
// the held frame's pointer cannot be erased from the new mirror, so when
// that frame fails to map, nothing counts as held.
TEST_F(DXGIColorTest, AFailedFrameAfterTheImageFormatChangedHoldsNoFrame) {
  simwin::Monitors()[0].halfFloatDesktop = false;
  ASSERT_TRUE(Open());
  BMP frame = SentinelFrame();
  simwin::dxgi::QueueFrame(PointerFrame(10, 8, SolidShape(4, 2, 0xFFFF0000u)));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_EQ(StagingFormat(), kBgra);
  simwin::Monitors()[0].halfFloatDesktop = true;
  simwin::dxgi::QueueResult(DXGI_ERROR_INVALID_CALL);
  simwin::dxgi::FailNext(Step::Map);
  BMP failed = SentinelFrame();
  EXPECT_FALSE(capturer->CaptureImage(failed));
  EXPECT_EQ(StagingFormat(), kHalf);
  capturer->SetCursorVisible(false);
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  EXPECT_FALSE(capturer->CaptureImage(failed)) << "no frame to keep";
  EXPECT_TRUE(Untouched(failed));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));
}

// A frame asked for in the other format that fails on its way leaves the
// held frame as it was: a time-out then erases its pointer in its own format.
TEST_F(DXGIColorTest, AFailedFrameInTheOtherFormatLeavesTheHeldFrameItsOwn) {
  ASSERT_TRUE(Open());
  BMP frame = SentinelFrame();
  simwin::dxgi::QueueFrame(PointerFrame(10, 8, SolidShape(4, 2, 0xFFFF0000u)));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_EQ(PixelAt(frame, 10, 8), 0xFFFF0000u);
  ASSERT_TRUE(capturer->SetPixelFormat(ZTPixelFormat::RGBA16F));
  simwin::dxgi::FailNext(Step::Map);
  BMP failed = SentinelFrame();
  EXPECT_FALSE(capturer->CaptureImage(failed));
  capturer->SetCursorVisible(false);
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  EXPECT_TRUE(capturer->CaptureImage(failed));
  EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0)))) << "the pointer erased, 8 bits";
  EXPECT_EQ(capturer->GetColorInfo().format, ZTPixelFormat::BGRA8);
}

// Opaque black in half floats is red, green and blue 0, alpha 1.0.
TEST_F(DXGIColorTest, WhatTheImageLacksIsOpaqueBlackInHalfFloatsToo) {
  ASSERT_TRUE(capturer->SetPixelFormat(ZTPixelFormat::RGBA16F));
  ASSERT_TRUE(Open(Rect(-10, -5, 20, 10)));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(HalvesShow(frame, [](int x, int y) {
    return x < 10 || y < 5 ? uint64_t{0x3C00} << 48 : Composed(simwin::ScreenPixel(x - 10, y - 5), 2500);
  }));
}

TEST_F(DXGIColorTest, UnknownColoursAreSdrAtEightyNits) {
  struct Case {
    const char* what;
    int outputVersion;
    bool desc1Fails, whiteFails;
    bool hdr;
    float white, peak;
    ULONG whiteLevel = 2500;  // as the display path reports it
  } cases[] = {
      {"everything known", 6, false, false, true, 200.0f, 600.0f},
      {"no IDXGIOutput6", 1, false, false, false, 200.0f, 0.0f},
      {"GetDesc1 fails", 6, true, false, false, 200.0f, 0.0f},
      {"white level query fails (Wine)", 6, false, true, true, 80.0f, 600.0f},
      {"white level 0", 6, false, false, true, 80.0f, 600.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simwin::dxgi::SetOutputVersion(c.outputVersion);
    simwin::Monitors()[0].sdrWhiteLevel = c.whiteLevel;
    std::optional<simwin::dxgi::ScopedFailure> desc1;
    if (c.desc1Fails) desc1.emplace(Step::GetOutputDesc1);
    std::optional<simwin::Override<decltype(DisplayConfigGetDeviceInfo)>> white;
    if (c.whiteFails)
      white.emplace(&simwin::Overrides::DisplayConfigGetDeviceInfo,
                    [](DISPLAYCONFIG_DEVICE_INFO_HEADER* p) -> LONG {
                      return p->type == DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL
                                 ? ERROR_INVALID_PARAMETER
                                 : simwin::sim::DisplayConfigGetDeviceInfo(p);
                    });
    ASSERT_TRUE(Open());
    BMP frame = SentinelFrame();
    ASSERT_TRUE(capturer->CaptureImage(frame));
    const ZTColorInfo info = capturer->GetColorInfo();
    EXPECT_EQ(info.hdr, c.hdr);
    EXPECT_EQ(info.sdrWhiteNits, c.white);
    EXPECT_EQ(info.maxNits, c.peak);
    capturer->DestroyCapturer();
  }
}

// The display configuration's buffers are asked for without throwing (the
// throwing form is armed to throw for the same sizes): memory that cannot
// be had fails the open, or the frame whose second-old reading is due,
// with nothing half-made left and the next try whole.
TEST_F(DXGIColorTest, NoMemoryForTheDisplayConfigurationFailsTheOpenOrTheFrame) {
  // The bytes of the paths (0) or the modes (1) of the display as it is.
  auto bytesOf = [](int buffer) -> size_t {
    UINT32 paths = 0, modes = 0;
    EXPECT_EQ(GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &paths, &modes), ERROR_SUCCESS);
    return buffer == 0 ? paths * sizeof(DISPLAYCONFIG_PATH_INFO)
                       : modes * sizeof(DISPLAYCONFIG_MODE_INFO);
  };
  auto arm = [](size_t bytes) {
    g_throwAllocationOf = bytes;
    g_failAllocationOf = bytes;
  };
  auto spent = [] {
    g_throwAllocationOf = 0;
    return g_failAllocationOf.exchange(0) == 0;
  };
  simwin::Monitor second = MonitorOf(kDisplay2, kWidth, 0, 40, 20);
  for (int buffer : {0, 1}) {
    SCOPED_TRACE(buffer == 0 ? "paths" : "modes");
    simwin::SetMonitors({simwin::Monitors()[0]});
    capturer = std::make_unique<ZTDXGIScreenCapture>();
    capturer->SetMonitorName(kDisplay1);
    arm(bytesOf(buffer));
    bool ok = true;
    EXPECT_NO_THROW(ok = Open());
    EXPECT_TRUE(spent());
    EXPECT_FALSE(ok);
    BMP frame = SentinelFrame();
    EXPECT_FALSE(capturer->CaptureImage(frame)) << "a failed open stays closed";
    ASSERT_TRUE(Open());
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_EQ(capturer->GetColorInfo().sdrWhiteNits, 200.0f);

    // A second monitor comes: the next reading needs more room.
    // Through SetMonitors: growing the list in place would move it under
    // the hook thread, which reads it.
    simwin::Monitor first = simwin::Monitors()[0];
    first.sdrWhiteLevel = 4800;
    simwin::SetMonitors({first, second});
    simwin::AdvanceTickCount(1000);
    simwin::dxgi::QueueFrame(PointerFrame(10, 8, SolidShape(4, 2, 0xFFFF0000u)));
    BMP failed = SentinelFrame();
    arm(bytesOf(buffer));
    EXPECT_NO_THROW(ok = capturer->CaptureImage(failed));
    EXPECT_TRUE(spent());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Untouched(failed));
    EXPECT_EQ(capturer->GetColorInfo().sdrWhiteNits, 200.0f);
    // The next frame reads the level, and has the shape that came with the
    // failed one.
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_EQ(capturer->GetColorInfo().sdrWhiteNits, 384.0f);
    EXPECT_TRUE(FrameShows(frame, [](int x, int y) {
      return x >= 10 && x < 14 && y >= 8 && y < 10 ? 0xFFFF0000u : simwin::ScreenPixel(x, y);
    }));
    simwin::Monitors()[0].sdrWhiteLevel = 2500;
  }
  // The automatic capturer passes the back end over and keeps nothing of it.
  // Two monitors: the allocations are told apart by size, and the paths of
  // one are as large as a capturer's own parts.
  capturer.reset();
  simwin::SetMonitors({simwin::Monitors()[0], second});
  ZTAutoCapture automatic;
  arm(bytesOf(0));
  bool ok = false;
  EXPECT_NO_THROW(ok = automatic.CreateCapturer(GetDesktopWindow(), Rect(0, 0, kWidth, kHeight)));
  EXPECT_TRUE(spent());
  EXPECT_TRUE(ok);
  EXPECT_STREQ(automatic.ActiveBackendName(), "d3d9");
  automatic.DestroyCapturer();
}

TEST_F(DXGIColorTest, EachMonitorHasTheWhiteLevelOfItsOwnDisplayPath) {
  simwin::Monitor second = MonitorOf(kDisplay2, kWidth, 0, 40, 20);
  second.halfFloatDesktop = true;
  second.hdr = true;
  second.sdrWhiteLevel = 3000;
  second.targetId = 0x200;
  // Under the desktop's lock: the hook thread reads the monitors meanwhile.
  simwin::SetMonitors({simwin::Monitors()[0], second});
  capturer->SetMonitorName(kDisplay2);
  ASSERT_TRUE(Open(Rect(kWidth, 0, kWidth + 40, 20)));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(capturer->GetColorInfo().sdrWhiteNits, 240.0f);
  EXPECT_TRUE(FrameShows(frame, Screen(Rect(kWidth, 0, 0, 0))));
}

// The pointer's colours are SDR ones: in BGRA8 drawn over the tone-mapped
// frame, in RGBA16F made linear at the white level where they changed a
// pixel; where the shape leaves the desktop as it is, its own halves stay.
TEST_F(DXGIColorTest, PointerIsCompositedAsSdrColoursInBothFormats) {
  const uint16_t bright = 0x4900;  // 10.0: four times SDR white
  simwin::dxgi::Frame f = PointerFrame(
      10, 8, simwin::dxgi::ColorShape(4, 2, [](UINT c, UINT) {
        return c < 2 ? 0xFFFF0000u : 0x00123456u;  // opaque red, then fully transparent
      }));
  f.halves = [&](LONG, LONG) { return Grey(bright); };
  auto inShape = [](int x, int y) { return x >= 10 && x < 14 && y >= 8 && y < 10; };
  auto opaque = [](int x) { return x < 12; };

  ASSERT_TRUE(Open());
  BMP frame = SentinelFrame();
  simwin::dxgi::QueueFrame(f);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, [&](int x, int y) {
    return inShape(x, y) && opaque(x) ? 0xFFFF0000u : 0xFFFFFFFFu;
  }));

  ASSERT_TRUE(capturer->SetPixelFormat(ZTPixelFormat::RGBA16F));
  simwin::dxgi::Frame still;
  still.halves = f.halves;
  simwin::dxgi::QueueFrame(still);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  const uint64_t red = Composed(0xFFFF0000u, 2500);
  EXPECT_TRUE(HalvesShow(frame, [&](int x, int y) {
    return inShape(x, y) && opaque(x) ? red : Grey(bright);
  }));
  // Moved: the old place shows the desktop again.
  simwin::dxgi::Frame moved = PointerFrame(30, 20);
  moved.halves = f.halves;
  simwin::dxgi::QueueFrame(moved);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(HalvesShow(frame, [&](int x, int y) {
    return x >= 30 && x < 32 && y >= 20 && y < 22 ? red : Grey(bright);
  }));
}

}  // namespace
