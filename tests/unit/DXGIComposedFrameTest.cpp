// With no monitor named, the DXGI capturer composes any rectangle of the
// virtual screen from a duplication of each output it meets, each on the
// adapter that owns it: exact pixels, opaque black where no output is,
// each output in its own orientation, and the changed regions of each
// output in frame coordinates.
#include <algorithm>
#include <memory>
#include <vector>

#include "DXGITestSupport.h"
#include "ZTAutoCapture.h"

using namespace dxgi_test;

namespace {

const std::wstring kDisplay3 = L"\\\\.\\DISPLAY3";
const uint32_t kBlack = 0xFF000000u;

uint32_t Desk(LONG x, LONG y) {
  return 0xFF000000u | static_cast<uint32_t>((x + 300) * 5 + (y + 200) * 977) % 0xFFFFFFu;
}

class DXGIComposedFrameTest : public DXGITest {
 protected:
  void SetUp() override {
    DXGITest::SetUp();
    capturer->SetMonitorName(L"");
    simwin::SetDesktopPixels(Desk);
  }
  // A frame of rect that shows the desktop where a monitor is, black elsewhere.
  ::testing::AssertionResult ShowsDesktop(const BMP& frame, const RECT& rect) {
    for (LONG y = rect.top; y < rect.bottom; ++y)
      for (LONG x = rect.left; x < rect.right; ++x) {
        bool on = false;
        for (const auto& m : simwin::Monitors())
          on = on || (x >= m.x && x < m.x + static_cast<LONG>(m.width) && y >= m.y &&
                      y < m.y + static_cast<LONG>(m.height));
        const uint32_t want = on ? Desk(x, y) : kBlack;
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

}  // namespace
