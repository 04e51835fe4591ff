// With no monitor named, the DXGI capturer composes any rectangle of the
// virtual screen from a duplication of each output it meets, each on the
// adapter that owns it: exact pixels, opaque black where no output is,
// each output in its own orientation, and the changed regions of each
// output in frame coordinates. The pointer is drawn whole across outputs,
// from the output that holds it.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "DXGITestSupport.h"
#include "ZTAutoCapture.h"
#include "pixels/ToneMap.h"

using namespace dxgi_test;

namespace {

const std::wstring kDisplay3 = L"\\\\.\\DISPLAY3";
const uint32_t kBlack = 0xFF000000u;

uint32_t Desk(LONG x, LONG y) {
  return 0xFF000000u | static_cast<uint32_t>((x + 300) * 5 + (y + 200) * 977) % 0xFFFFFFu;
}

// A 6 x 4 colour shape: opaque colours, every third pixel fully transparent.
const UINT kShapeWidth = 6, kShapeHeight = 4;
uint32_t ShapePixel(UINT c, UINT r) {
  if ((c + r) % 3 == 0) return 0x00000000u;
  return 0xFF000000u | (0x40u + 0x20u * c) << 16 | (0x30u * r) << 8 | 0x11u;
}
simwin::dxgi::PointerShape Shape() {
  return simwin::dxgi::ColorShape(kShapeWidth, kShapeHeight, ShapePixel);
}

// What the frame shows at desktop pixel (x, y) besides the desktop, if anything.
using Overlay = std::function<std::optional<uint32_t>(LONG x, LONG y)>;

// The shape drawn with its top-left at desktop pixel (left, top).
Overlay ShapeAt(LONG left, LONG top) {
  return [=](LONG x, LONG y) -> std::optional<uint32_t> {
    if (x < left || y < top || x >= left + static_cast<LONG>(kShapeWidth) ||
        y >= top + static_cast<LONG>(kShapeHeight))
      return std::nullopt;
    const uint32_t p = ShapePixel(static_cast<UINT>(x - left), static_cast<UINT>(y - top));
    if (p >> 24 == 0) return std::nullopt;
    return p;
  };
}

bool Covered(const std::vector<RECT>& rects, LONG x, LONG y) {
  for (const RECT& r : rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

// Every pixel of `box` (frame pixels, clipped to the frame) lies in a rectangle.
::testing::AssertionResult Covers(const std::vector<RECT>& rects, RECT box, const BMP& frame) {
  box = RECT{std::max(box.left, LONG{0}), std::max(box.top, LONG{0}),
             std::min(box.right, static_cast<LONG>(frame.width)),
             std::min(box.bottom, static_cast<LONG>(frame.height))};
  for (LONG y = box.top; y < box.bottom; ++y)
    for (LONG x = box.left; x < box.right; ++x)
      if (!Covered(rects, x, y))
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is in no rectangle";
  return ::testing::AssertionSuccess();
}

class DXGIComposedFrameTest : public DXGITest {
 protected:
  void SetUp() override {
    DXGITest::SetUp();
    capturer->SetMonitorName(L"");
    simwin::SetDesktopPixels(Desk);
  }
  // The monitor that shows desktop pixel (x, y), or null.
  static const simwin::Monitor* MonitorAt(LONG x, LONG y) {
    for (const auto& m : simwin::Monitors())
      if (x >= m.x && x < m.x + static_cast<LONG>(m.width) && y >= m.y &&
          y < m.y + static_cast<LONG>(m.height))
        return &m;
    return nullptr;
  }
  // A frame of rect that shows the desktop where a monitor is, black
  // elsewhere, and the overlay over both.
  ::testing::AssertionResult ShowsDesktop(const BMP& frame, const RECT& rect,
                                          const Overlay& overlay = {}) {
    for (LONG y = rect.top; y < rect.bottom; ++y)
      for (LONG x = rect.left; x < rect.right; ++x) {
        const std::optional<uint32_t> over = overlay ? overlay(x, y) : std::nullopt;
        const uint32_t want = over ? *over : MonitorAt(x, y) ? simwin::ScreenPixel(x, y) : kBlack;
        const uint32_t got = PixelAt(frame, x - rect.left, y - rect.top);
        if (got != want)
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                               << std::hex << got << ", not " << want;
      }
    return ::testing::AssertionSuccess();
  }
  std::vector<RECT> Changed() {
    std::vector<RECT> rects(static_cast<size_t>(capturer->GetChangedRects(nullptr, 0)));
    capturer->GetChangedRects(rects.data(), static_cast<int>(rects.size()));
    return rects;
  }
};

// Layouts of two and three outputs: one left of the primary at negative
// coordinates, one on a second adapter, one turned by 90 degrees, and a
// gap between them that no output covers.
TEST_F(DXGIComposedFrameTest, VirtualScreenOfSeveralOutputsIsComposedExactly) {
  struct Layout {
    const char* what;
    std::vector<simwin::Monitor> monitors;
    std::vector<std::wstring> secondAdapter;
    RECT rect;
  };
  const Layout layouts[] = {
      {"two side by side", {MonitorOf(kDisplay1, 0, 0, 50, 30), MonitorOf(kDisplay2, 50, 0, 40, 20)},
       {}, Rect(0, 0, 90, 30)},
      {"one left of the primary, on another adapter",
       {MonitorOf(kDisplay1, 0, 0, 50, 30), MonitorOf(kDisplay2, -40, 5, 40, 20)},
       {kDisplay2}, Rect(-40, 0, 50, 30)},
      {"three, one turned, with a gap",
       {MonitorOf(kDisplay1, 0, 0, 50, 30), MonitorOf(kDisplay2, 60, 0, 20, 36, DMDO_90),
        MonitorOf(kDisplay3, -30, -10, 30, 20)},
       {kDisplay3}, Rect(-30, -10, 80, 36)},
      {"a part of two", {MonitorOf(kDisplay1, 0, 0, 50, 30), MonitorOf(kDisplay2, 50, 0, 40, 20)},
       {}, Rect(30, 4, 70, 18)},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    simwin::SetMonitors(layout.monitors);
    simwin::dxgi::Adapter first, second;
    second.outputs = layout.secondAdapter;
    simwin::dxgi::SetAdapters({first, second});
    ASSERT_TRUE(Open(layout.rect));
    EXPECT_EQ(simwin::dxgi::LiveDuplications(), static_cast<int>(layout.monitors.size()) -
                                                    (layout.rect.left > 0 ? 0 : 0));
    BMP frame = SentinelFrame();
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_EQ(frame.width, layout.rect.right - layout.rect.left);
    EXPECT_EQ(frame.height, layout.rect.bottom - layout.rect.top);
    EXPECT_TRUE(ShowsDesktop(frame, layout.rect));
    EXPECT_EQ(Changed(), std::vector<RECT>{Rect(0, 0, frame.width, frame.height)});
    capturer->DestroyCapturer();
    EXPECT_EQ(simwin::dxgi::LiveDuplications(), 0);
  }
}

// A rectangle that takes only a piece of a turned monitor: that piece of
// its unrotated image is captured and turned back, and a region changed in
// the image is the one changed place of the frame.
TEST_F(DXGIComposedFrameTest, PieceOfATurnedOutputIsTurnedBackWithItsChanges) {
  const LONG x0 = 50, w = 20, h = 36;  // the turned monitor's desktop
  const RECT rect = Rect(30, 7, 64, 29);
  const RECT dirty = Rect(3, 2, 30, 13);  // in its unrotated image
  for (DWORD orientation : {DMDO_90, DMDO_180, DMDO_270}) {
    SCOPED_TRACE(orientation);
    simwin::SetDesktopPixels(Desk);
    simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, 50, 30),
                         MonitorOf(kDisplay2, x0, 0, w, h, orientation)});
    ASSERT_TRUE(Open(rect));
    BMP frame = SentinelFrame();
    ASSERT_TRUE(capturer->CaptureImage(frame));
    ASSERT_TRUE(ShowsDesktop(frame, rect));
    // The image pixel that shows the monitor's desktop pixel (x, y).
    auto imageOf = [&](LONG x, LONG y) -> POINT {
      switch (orientation) {
        case DMDO_90: return {y, w - 1 - x};
        case DMDO_180: return {w - 1 - x, h - 1 - y};
        default: return {h - 1 - y, x};
      }
    };
    auto inDirty = [&](LONG x, LONG y) {
      if (x < x0 || x >= x0 + w || y < 0 || y >= h) return false;
      const POINT i = imageOf(x - x0, y);
      return i.x >= dirty.left && i.x < dirty.right && i.y >= dirty.top && i.y < dirty.bottom;
    };
    // New pixels everywhere; only the dirty region is said to have changed.
    simwin::SetDesktopPixels([](LONG x, LONG y) { return ~Desk(x, y) | 0xFF000000u; });
    simwin::dxgi::Frame f;
    f.dirtyRects = std::vector<RECT>{dirty};
    simwin::dxgi::QueueFrameFor(kDisplay2, f);
    simwin::dxgi::QueueFor(kDisplay1, {DXGI_ERROR_WAIT_TIMEOUT, {}});
    ASSERT_TRUE(capturer->CaptureImage(frame));
    RECT expected{rect.right, rect.bottom, rect.left, rect.top};
    for (LONG y = rect.top; y < rect.bottom; ++y)
      for (LONG x = rect.left; x < rect.right; ++x)
        if (inDirty(x, y))
          expected = Rect(std::min(expected.left, x - rect.left), std::min(expected.top, y - rect.top),
                          std::max(expected.right, x - rect.left + 1),
                          std::max(expected.bottom, y - rect.top + 1));
    EXPECT_EQ(Changed(), std::vector<RECT>{expected});
    EXPECT_TRUE(ShowsDesktop(frame, rect, [&](LONG x, LONG y) -> std::optional<uint32_t> {
      if (MonitorAt(x, y) && !inDirty(x, y)) return Desk(x, y);
      return std::nullopt;
    }));
    capturer->DestroyCapturer();
  }
}

// A monitor of the rectangle that cannot be duplicated fails the open,
// and nothing of the others is kept.
TEST_F(DXGIComposedFrameTest, OutputThatCannotBeDuplicatedFailsTheOpenHoldingNothing) {
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, 50, 30), MonitorOf(kDisplay2, 50, 0, 40, 20)});
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    simwin::dxgi::FailNext(simwin::dxgi::Step::DuplicateOutput, E_INVALIDARG, 1, skip);
    EXPECT_FALSE(Open(Rect(0, 0, 90, 30)));
    EXPECT_EQ(simwin::dxgi::LiveDuplications(), 0);
    EXPECT_EQ(simwin::Live().comObjects, 0);
    BMP frame = SentinelFrame();
    EXPECT_FALSE(capturer->CaptureImage(frame));
    EXPECT_TRUE(Untouched(frame));
  }
  ASSERT_TRUE(Open(Rect(0, 0, 90, 30)));
}

// A mode change of one output, or one that moves its neighbour: a failed
// call or more while the outputs are found again, then whole frames of the
// same rectangle as the desktop now lies, black where no output is now.
TEST_F(DXGIComposedFrameTest, ModeChangeOfOneOutputIsFollowedInTheSameRectangle) {
  const simwin::Monitor one = MonitorOf(kDisplay1, 0, 0, 50, 30),
                        two = MonitorOf(kDisplay2, 50, 0, 40, 20);
  auto with = [](simwin::Monitor m, LONG x, DWORD w, DWORD h, DWORD orientation) {
    m.x = x;
    m.width = w;
    m.height = h;
    m.orientation = orientation;
    m.desktopHorzRes = m.horzRes = static_cast<int>(w);
    return m;
  };
  struct Case {
    const char* what;
    std::vector<simwin::Monitor> after;
  } cases[] = {
      {"the second narrower", {one, with(two, 50, 30, 20, DMDO_DEFAULT)}},
      {"the second taller", {one, with(two, 50, 40, 30, DMDO_DEFAULT)}},
      {"the second turned", {one, with(two, 50, 20, 40, DMDO_90)}},
      {"the second upside down, its rectangle as it was", {one, with(two, 50, 40, 20, DMDO_180)}},
      {"the primary narrower, the second moved with it",
       {with(one, 0, 40, 30, DMDO_DEFAULT), with(two, 40, 40, 20, DMDO_DEFAULT)}},
  };
  const RECT rect = Rect(0, 0, 90, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simwin::SetMonitors({one, two});
    ASSERT_TRUE(Open(rect));
    BMP frame = SentinelFrame();
    ASSERT_TRUE(capturer->CaptureImage(frame));
    ASSERT_TRUE(ShowsDesktop(frame, rect));
    simwin::SetMonitors(c.after);
    int failed = 0;
    while (!capturer->CaptureImage(frame)) ASSERT_LE(++failed, 2);
    EXPECT_GE(failed, 1) << "the frame after the change is not one of the old outputs";
    EXPECT_EQ(frame.width, 90);
    EXPECT_EQ(frame.height, 30);
    EXPECT_TRUE(ShowsDesktop(frame, rect));
    EXPECT_EQ(Changed(), std::vector<RECT>{Rect(0, 0, 90, 30)});
    // And it goes on from there.
    simwin::dxgi::Frame dirty;
    dirty.dirtyRects = std::vector<RECT>{Rect(1, 1, 4, 3)};
    simwin::dxgi::QueueFrameFor(kDisplay1, dirty);
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_TRUE(ShowsDesktop(frame, rect));
    capturer->DestroyCapturer();
  }
}

TEST_F(DXGIComposedFrameTest, ChangedRegionsOfEachOutputAreMappedIntoTheFrame) {
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, 50, 30), MonitorOf(kDisplay2, -40, 0, 40, 20)});
  const RECT rect = Rect(-40, 0, 50, 30);
  ASSERT_TRUE(Open(rect));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  // Each output says what changed on it, in its own pixels.
  simwin::dxgi::Frame one, two;
  one.dirtyRects = std::vector<RECT>{Rect(2, 3, 6, 5)};
  two.dirtyRects = std::vector<RECT>{Rect(10, 1, 12, 4)};
  two.moveRects.push_back(DXGI_OUTDUPL_MOVE_RECT{{0, 0}, Rect(20, 10, 25, 12)});
  simwin::dxgi::QueueFrameFor(kDisplay1, one);
  simwin::dxgi::QueueFrameFor(kDisplay2, two);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  std::vector<RECT> changed = Changed();
  std::sort(changed.begin(), changed.end(), [](const RECT& a, const RECT& b) {
    return std::tie(a.left, a.top) < std::tie(b.left, b.top);
  });
  EXPECT_EQ(changed, (std::vector<RECT>{Rect(10, 1, 12, 4), Rect(20, 10, 25, 12),
                                         Rect(42, 3, 46, 5)}));
  EXPECT_TRUE(ShowsDesktop(frame, rect));
  // Nothing new on either: the frame stays as it is.
  simwin::dxgi::QueueFor(kDisplay1, {DXGI_ERROR_WAIT_TIMEOUT, {}});
  simwin::dxgi::QueueFor(kDisplay2, {DXGI_ERROR_WAIT_TIMEOUT, {}});
  simwin::dxgi::QueueFor(kDisplay1, {DXGI_ERROR_WAIT_TIMEOUT, {}});
  simwin::dxgi::QueueFor(kDisplay2, {DXGI_ERROR_WAIT_TIMEOUT, {}});
  BMP held = SentinelFrame();
  EXPECT_TRUE(capturer->CaptureImage(held));
  EXPECT_TRUE(Untouched(held));
  EXPECT_TRUE(Changed().empty());
}

// A call that fails on one output has still let the others write their
// changes: the next frame reports them.
TEST_F(DXGIComposedFrameTest, ChangesOfACallThatFailedAreReportedWithTheNextFrame) {
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, 50, 30), MonitorOf(kDisplay2, 50, 0, 40, 20)});
  const RECT rect = Rect(0, 0, 90, 30);
  ASSERT_TRUE(Open(rect));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  simwin::SetDesktopPixels([](LONG x, LONG y) { return Desk(x, y) ^ 0x00FFFFFFu; });
  simwin::dxgi::Frame one;
  one.dirtyRects = std::vector<RECT>{Rect(2, 3, 6, 5)};
  simwin::dxgi::QueueFrameFor(kDisplay1, one);
  simwin::dxgi::QueueFor(kDisplay2, {DXGI_ERROR_ACCESS_LOST, {}});
  EXPECT_FALSE(capturer->CaptureImage(frame));
  // The second output duplicated anew brings its whole image, the first nothing.
  simwin::dxgi::QueueFor(kDisplay1, {DXGI_ERROR_WAIT_TIMEOUT, {}});
  simwin::dxgi::QueueFrameFor(kDisplay2, simwin::dxgi::Frame{});
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(Covers(Changed(), Rect(2, 3, 6, 5), frame));
}

TEST_F(DXGIComposedFrameTest, PointerComesFromTheOutputThatHoldsIt) {
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, 50, 30), MonitorOf(kDisplay2, -40, 0, 40, 20)});
  const RECT rect = Rect(-40, 0, 50, 30);
  ASSERT_TRUE(Open(rect));
  const uint32_t red = 0xFFFF0000u;
  simwin::dxgi::QueueFrameFor(kDisplay2, PointerFrame(7, 4, SolidShape(3, 2, red)));
  simwin::dxgi::Frame hidden = PointerFrame(0, 0, {}, false);
  simwin::dxgi::QueueFrameFor(kDisplay1, hidden);
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  // (7, 4) of the output at -40 is (7, 4) of the frame.
  EXPECT_EQ(PixelAt(frame, 7, 4), red);
  EXPECT_EQ(PixelAt(frame, 9, 5), red);
  ZTPointer layer = capturer->GetPointerLayer();
  EXPECT_TRUE(layer.visible);
  EXPECT_EQ(layer.left, 7);
  EXPECT_EQ(layer.top, 4);
}

TEST_F(DXGIComposedFrameTest, ColourInfoIsHdrWhenAnyOutputIsAndTheLowestWhite) {
  simwin::dxgi::SetOutputVersion(6);
  simwin::Monitor hdr = MonitorOf(kDisplay2, 50, 0, 40, 20);
  hdr.hdr = true;
  hdr.halfFloatDesktop = true;
  hdr.sdrWhiteLevel = 3000;
  simwin::Monitor sdr = MonitorOf(kDisplay1, 0, 0, 50, 30);
  sdr.sdrWhiteLevel = 2000;
  simwin::SetMonitors({sdr, hdr});
  ASSERT_TRUE(Open(Rect(0, 0, 90, 30)));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ZTColorInfo info = capturer->GetColorInfo();
  EXPECT_TRUE(info.hdr);
  EXPECT_EQ(info.sdrWhiteNits, 160.0f);
  // Both kinds of output in half floats: the SDR one made linear at its
  // own white, the HDR one as it is composed.
  ASSERT_TRUE(capturer->SetPixelFormat(ZTPixelFormat::RGBA16F));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.size, 90u * 30u * 8u);
  EXPECT_EQ(capturer->GetColorInfo().format, ZTPixelFormat::RGBA16F);
}

TEST_F(DXGIComposedFrameTest, AutomaticCapturerChoosesDuplicationForASpanningRectangle) {
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, 50, 30), MonitorOf(kDisplay2, 50, 0, 40, 20)});
  ZTAutoCapture automatic;
  ASSERT_TRUE(automatic.CreateCapturer(GetDesktopWindow(), Rect(0, 0, 90, 30)));
  EXPECT_STREQ(automatic.ActiveBackendName(), "dxgi");
  BMP frame = SentinelFrame();
  ASSERT_TRUE(automatic.CaptureImage(frame));
  EXPECT_TRUE(ShowsDesktop(frame, Rect(0, 0, 90, 30)));
  automatic.DestroyCapturer();
  // Where duplication cannot be had it falls back as before.
  simwin::dxgi::ScopedFailure refused(simwin::dxgi::Step::DuplicateOutput, E_NOTIMPL);
  ASSERT_TRUE(automatic.CreateCapturer(GetDesktopWindow(), Rect(0, 0, 90, 30)));
  EXPECT_STRNE(automatic.ActiveBackendName(), "dxgi");
  automatic.DestroyCapturer();
}

// The holder's shape is drawn whole wherever it lies: across the seam of
// two outputs, onto the primary from one left of it, over the black below a
// shorter output, from a turned output (its shape and position being the
// desktop's), clipped only by the frame. The layer is the same shape at the
// same place, unturned.
TEST_F(DXGIComposedFrameTest, PointerIsDrawnWholeAcrossOutputsFromTheOneThatHoldsIt) {
  struct Case {
    const char* what;
    std::vector<simwin::Monitor> monitors;
    RECT rect;
    std::wstring holder;
    POINT position;  // on the holder's desktop
  };
  const simwin::Monitor primary = MonitorOf(kDisplay1, 0, 0, 50, 30);
  const Case cases[] = {
      {"across the seam of two side by side",
       {primary, MonitorOf(kDisplay2, 50, 0, 40, 20)}, Rect(0, 0, 90, 30), kDisplay1, {47, 10}},
      {"onto the primary from one left of it",
       {primary, MonitorOf(kDisplay2, -40, 5, 40, 20)}, Rect(-40, 0, 50, 30), kDisplay2, {37, 3}},
      {"over the black below a shorter output",
       {primary, MonitorOf(kDisplay2, 50, 0, 40, 20)}, Rect(0, 0, 90, 30), kDisplay2, {2, 18}},
      {"from a turned output onto the primary",
       {primary, MonitorOf(kDisplay2, 50, 0, 20, 36, DMDO_90)}, Rect(0, 0, 70, 36), kDisplay2,
       {-2, 5}},
      {"clipped by the frame's top edge",
       {primary, MonitorOf(kDisplay2, 50, 0, 40, 20)}, Rect(30, 4, 70, 18), kDisplay1, {47, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simwin::SetMonitors(c.monitors);
    ASSERT_TRUE(Open(c.rect));
    for (const auto& m : c.monitors)
      simwin::dxgi::QueueFrameFor(m.deviceName, m.deviceName == c.holder
                                                    ? PointerFrame(c.position.x, c.position.y, Shape())
                                                    : PointerFrame(0, 0, Shape(), false));
    BMP frame = SentinelFrame();
    ASSERT_TRUE(capturer->CaptureImage(frame));
    const simwin::Monitor& holder =
        *std::find_if(c.monitors.begin(), c.monitors.end(),
                      [&](const simwin::Monitor& m) { return m.deviceName == c.holder; });
    const LONG left = holder.x + c.position.x, top = holder.y + c.position.y;
    EXPECT_TRUE(ShowsDesktop(frame, c.rect, ShapeAt(left, top)));
    const ZTPointer layer = capturer->GetPointerLayer();
    EXPECT_TRUE(layer.visible);
    EXPECT_EQ(layer.left, left - c.rect.left);
    EXPECT_EQ(layer.top, top - c.rect.top);
    ASSERT_EQ(layer.width, static_cast<int>(kShapeWidth));
    ASSERT_EQ(layer.height, static_cast<int>(kShapeHeight));
    ASSERT_NE(layer.image, nullptr);
    for (UINT r = 0; r < kShapeHeight; ++r)
      for (UINT col = 0; col < kShapeWidth; ++col) {
        uint32_t p;
        std::memcpy(&p, layer.image + (r * kShapeWidth + col) * 4, 4);
        EXPECT_EQ(p, ShapePixel(col, r)) << "layer pixel (" << col << ", " << r << ")";
      }
    capturer->DestroyCapturer();
  }
}

// A pointer that moves across the seam changes both its boxes; one that
// stays changes nothing; new pixels under it are drawn under it; hidden,
// or with the cursor off, the desktop is back exactly.
TEST_F(DXGIComposedFrameTest, PointerChangesItsOldAndNewPlacesAndLeavesTheDesktopExact) {
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, 50, 30), MonitorOf(kDisplay2, 50, 0, 40, 20)});
  const RECT rect = Rect(0, 0, 90, 30);
  ASSERT_TRUE(Open(rect));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  auto box = [](LONG x, LONG y) {
    return Rect(x, y, x + static_cast<LONG>(kShapeWidth), y + static_cast<LONG>(kShapeHeight));
  };
  auto pointerOnly = [](LONG x, LONG y, bool visible = true,
                        std::optional<simwin::dxgi::PointerShape> shape = {}) {
    simwin::dxgi::Frame f = PointerFrame(x, y, std::move(shape), visible);
    f.presented = false;
    return f;
  };
  // One call, each output with its frame or a time-out; where neither
  // brings anything new, each waits once more.
  using Next = std::optional<simwin::dxgi::Frame>;
  auto capture = [&](BMP& out, Next one, Next two, bool news = true) {
    for (auto [name, next] : {std::pair{kDisplay1, one}, std::pair{kDisplay2, two}}) {
      if (next)
        simwin::dxgi::QueueFrameFor(name, *next);
      else
        simwin::dxgi::QueueFor(name, {DXGI_ERROR_WAIT_TIMEOUT, {}});
      if (!news) simwin::dxgi::QueueFor(name, {DXGI_ERROR_WAIT_TIMEOUT, {}});
    }
    const bool ok = capturer->CaptureImage(out);
    EXPECT_EQ(simwin::dxgi::QueuedOutcomesFor(kDisplay1) + simwin::dxgi::QueuedOutcomesFor(kDisplay2),
              0u);
    return ok;
  };

  // Appears on the first output, across the seam.
  ASSERT_TRUE(capture(frame, pointerOnly(46, 10, true, Shape()), {}));
  EXPECT_TRUE(ShowsDesktop(frame, rect, ShapeAt(46, 10)));
  EXPECT_TRUE(Covers(Changed(), box(46, 10), frame));

  // The second output reports it last: it holds it, though the first
  // never said it left.
  ASSERT_TRUE(capture(frame, {}, pointerOnly(3, 12, true, Shape())));
  EXPECT_TRUE(ShowsDesktop(frame, rect, ShapeAt(53, 12)));
  std::vector<RECT> changed = Changed();
  EXPECT_TRUE(Covers(changed, box(46, 10), frame));
  EXPECT_TRUE(Covers(changed, box(53, 12), frame));
  EXPECT_EQ(capturer->GetPointerLayer().left, 53);

  // Reported again where it is, over an unchanged screen: nothing changed.
  BMP repeated = SentinelFrame();
  ASSERT_TRUE(capture(repeated, {}, pointerOnly(3, 12), false));
  EXPECT_TRUE(Untouched(repeated));
  EXPECT_TRUE(Changed().empty());
  EXPECT_TRUE(ShowsDesktop(frame, rect, ShapeAt(53, 12)));

  // Back on the first output's side, and the second output's pixels
  // under it change: the new pixels lie under the pointer.
  simwin::SetDesktopPixels([](LONG x, LONG y) { return Desk(x, y) ^ 0x00FF00FFu; });
  simwin::dxgi::Frame under = PointerFrame(-3, 11);
  under.dirtyRects = std::vector<RECT>{Rect(0, 8, 10, 16)};
  ASSERT_TRUE(capture(frame, {}, under));
  EXPECT_TRUE(ShowsDesktop(frame, rect, [&](LONG x, LONG y) -> std::optional<uint32_t> {
    if (auto p = ShapeAt(47, 11)(x, y)) return p;
    // Only the second output's dirty rectangle was copied anew.
    const bool fresh = x >= 50 && x < 60 && y >= 8 && y < 16;
    return MonitorAt(x, y) && !fresh ? std::optional<uint32_t>(Desk(x, y)) : std::nullopt;
  }));
  changed = Changed();
  EXPECT_TRUE(Covers(changed, box(53, 12), frame));
  EXPECT_TRUE(Covers(changed, box(47, 11), frame));
  simwin::SetDesktopPixels(Desk);
  ASSERT_TRUE(capture(frame, {}, simwin::dxgi::Frame{}));
  ASSERT_TRUE(ShowsDesktop(frame, rect, ShapeAt(47, 11)));

  // Hidden: every pixel it covered is the desktop's again.
  ASSERT_TRUE(capture(frame, {}, pointerOnly(0, 0, false)));
  EXPECT_TRUE(ShowsDesktop(frame, rect));
  EXPECT_TRUE(Covers(Changed(), box(47, 11), frame));
  EXPECT_FALSE(capturer->GetPointerLayer().visible);

  // Shown again, then the host turns the cursor off: gone from the frame,
  // still given as the layer.
  ASSERT_TRUE(capture(frame, pointerOnly(20, 5), {}));
  ASSERT_TRUE(ShowsDesktop(frame, rect, ShapeAt(20, 5)));
  capturer->SetCursorVisible(false);
  ASSERT_TRUE(capture(frame, {}, {}, false));
  EXPECT_TRUE(ShowsDesktop(frame, rect));
  EXPECT_TRUE(Covers(Changed(), box(20, 5), frame));
  EXPECT_TRUE(capturer->GetPointerLayer().visible);
}

// In half floats the pointer is drawn as the holder draws it: its SDR
// colours made linear at the holder's white, on the other output too,
// where its transparent pixels leave that output's own values.
TEST_F(DXGIComposedFrameTest, PointerAcrossOutputsInHalfFloatsIsTheHoldersSdrColours) {
  simwin::Monitor one = MonitorOf(kDisplay1, 0, 0, 50, 30), two = MonitorOf(kDisplay2, 50, 0, 40, 20);
  one.sdrWhiteLevel = 2000;
  two.sdrWhiteLevel = 3000;
  one.targetId = 0x100;
  two.targetId = 0x200;
  simwin::SetMonitors({one, two});
  const RECT rect = Rect(0, 0, 90, 30);
  ASSERT_TRUE(capturer->SetPixelFormat(ZTPixelFormat::RGBA16F));
  ASSERT_TRUE(Open(rect));
  simwin::dxgi::QueueFrameFor(kDisplay1, PointerFrame(47, 10, Shape()));
  simwin::dxgi::QueueFrameFor(kDisplay2, PointerFrame(0, 0, Shape(), false));
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_EQ(frame.size, 90u * 30u * 8u);
  // An 8-bit colour made linear at `white`.
  auto linear = [](uint32_t argb, uint32_t white) {
    auto channel = [&](int shift) {
      return static_cast<uint64_t>(FloatToHalf(
          static_cast<float>(SrgbDecode((argb >> shift & 0xFF) / 255.0) * white / 1000.0)));
    };
    return channel(16) | channel(8) << 16 | channel(0) << 32 | uint64_t{ToneMap::kHalfOne} << 48;
  };
  auto expect = [&](const Overlay& overlay) -> ::testing::AssertionResult {
    for (LONG y = 0; y < 30; ++y)
      for (LONG x = 0; x < 90; ++x) {
        const simwin::Monitor* m = MonitorAt(x, y);
        const std::optional<uint32_t> over = overlay ? overlay(x, y) : std::nullopt;
        const uint64_t want = over ? linear(*over, 2000)
                              : m  ? linear(Desk(x, y), m->sdrWhiteLevel)
                                   : uint64_t{ToneMap::kHalfOne} << 48;
        uint64_t got;
        std::memcpy(&got, frame.data + (static_cast<size_t>(y) * 90 + x) * 8, 8);
        if (got != want)
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is 0x"
                                               << std::hex << got << ", not 0x" << want;
      }
    return ::testing::AssertionSuccess();
  };
  EXPECT_TRUE(expect(ShapeAt(47, 10)));
  simwin::dxgi::Frame hidden = PointerFrame(0, 0, {}, false);
  hidden.presented = false;
  simwin::dxgi::QueueFrameFor(kDisplay1, hidden);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(expect({}));
}

}  // namespace
