// Frame times and identity: the clock they are read on, what each back end
// and the automatic capturer report, and DXGI's present times.
#include <chrono>
#include <memory>

#include "DXGITestSupport.h"
#include "ZTAutoCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTMagnifierCapture.h"
#include "ZTPrintWindowCapture.h"
#include "simwin/control_d3d9.h"
#include "simwin/control_magnification.h"

namespace {

using dxgi_test::DXGITest;
using dxgi_test::PointerFrame;
using dxgi_test::SolidShape;

const LONGLONG kFrequency = 3'579'545;  // an odd rate, as the ACPI timer's
const LONGLONG kOneMs = kFrequency / 1000;

// 100 ns units of `ticks` at kFrequency, by the long division.
int64_t Hundreds(LONGLONG ticks) {
  return static_cast<int64_t>(static_cast<__int128>(ticks) * 10'000'000 / kFrequency);
}

class FrameTimeTest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    simwin::SetMonitors({SmallPrimary(64, 48)});
    simwin::SetPerformanceFrequency(kFrequency);
    simwin::HoldPerformanceCounter();
  }
};

// The timestamp and the 100 ns times follow the performance counter to
// the tick, whatever the wall clock does: set back an hour or forward a
// day between frames, neither moves.
TEST_F(FrameTimeTest, TimesFollowThePerformanceCounterNotTheWallClock) {
  ZTGDIScreenCapture capturer;
  capturer.SetStartTime(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() -
                        5000);
  ASSERT_TRUE(capturer.CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
  BMP frame{};
  ASSERT_TRUE(capturer.CaptureImage(frame));
  const uint32_t firstStamp = frame.timestamp;
  const ZTFrameInfo first = capturer.GetFrameInfo();
  EXPECT_GE(firstStamp, 4900u) << "the counter was held a little before the start time";
  EXPECT_LT(firstStamp, 65000u);
  const LONGLONG start = simwin::PerformanceCounter();
  EXPECT_EQ(first.captureTime100ns, Hundreds(start));
  const struct {
    LONGLONG wallShift;  // 100 ns units
    LONGLONG ticks;
  } steps[] = {{-36'000'000'000, 40 * kOneMs}, {864'000'000'000, 17 * kOneMs}, {0, 1}};
  LONGLONG ticks = 0;
  int64_t last = first.captureTime100ns;
  for (const auto& step : steps) {
    simwin::ShiftSystemTime(step.wallShift);
    simwin::AdvancePerformanceCounter(step.ticks);
    ticks += step.ticks;
    ASSERT_TRUE(capturer.CaptureImage(frame));
    const ZTFrameInfo info = capturer.GetFrameInfo();
    EXPECT_EQ(info.captureTime100ns, Hundreds(start + ticks));
    EXPECT_GT(info.captureTime100ns, last);
    last = info.captureTime100ns;
    // Each rounded down to the millisecond on its own.
    EXPECT_NEAR(static_cast<double>(frame.timestamp - firstStamp),
                static_cast<double>(Hundreds(ticks)) / 10'000, 1.0);
  }
  capturer.DestroyCapturer();
}

// A counter of many days' ticks scales without overflowing.
TEST_F(FrameTimeTest, ALongUptimeScalesExactly) {
  const LONGLONG tenDays = 10LL * 86400 * kFrequency;
  simwin::AdvancePerformanceCounter(tenDays);
  ZTGDIScreenCapture capturer;
  ASSERT_TRUE(capturer.CreateCapturer(GetDesktopWindow(), Rect(0, 0, 8, 8)));
  BMP frame{};
  ASSERT_TRUE(capturer.CaptureImage(frame));
  EXPECT_EQ(capturer.GetFrameInfo().captureTime100ns, Hundreds(simwin::PerformanceCounter()));
  capturer.DestroyCapturer();
}

// Every back end but DXGI: each frame a new image, presented when taken.
TEST_F(FrameTimeTest, EveryOtherBackEndGivesEachFrameAsANewImage) {
  simwin::mag::Behaviour magnifier;
  simwin::mag::SetBehaviour(magnifier);
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ZTWinScreenCapture>()> make;
  };
  const Case cases[] = {
      {"gdi", [] { return std::make_unique<ZTGDIScreenCapture>(); }},
      {"printwindow", [] { return std::make_unique<ZTPrintWindowCapture>(); }},
      {"d3d9", [] { return std::make_unique<ZTDXScreenCapture>(); }},
      {"magnifier",
       [] {
         auto m = std::make_unique<ZTMagnifierCapture>();
         // The callable sees its own frame's id.
         auto* raw = m.get();
         m->SetCallBackData([raw](void*, int, int) {
           EXPECT_EQ(raw->GetFrameInfo().repeated, false);
           EXPECT_NE(raw->GetFrameInfo().captureTime100ns, 0);
         });
         return m;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ZTWinScreenCapture> capturer = c.make();
    ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
    for (uint64_t id = 1; id <= 3; ++id) {
      simwin::AdvancePerformanceCounter(33 * kOneMs);
      BMP frame{};
      ASSERT_TRUE(capturer->CaptureImage(frame));
      const ZTFrameInfo info = capturer->GetFrameInfo();
      EXPECT_EQ(info.frameId, id);
      EXPECT_EQ(info.captureTime100ns, Hundreds(simwin::PerformanceCounter()));
      EXPECT_EQ(info.presentTime100ns, info.captureTime100ns);
      EXPECT_EQ(info.accumulatedFrames, 1u);
      EXPECT_FALSE(info.repeated);
    }
    capturer->DestroyCapturer();
  }
}

// A geometry change reopens inside CaptureImage and the count goes on; a
// failed call leaves the last frame's record; the host's open starts again.
TEST_F(FrameTimeTest, OwnReopensCountOnAndTheHostsOpenStartsAgain) {
  ZTGDIScreenCapture capturer;
  ASSERT_TRUE(capturer.CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
  BMP frame{};
  ASSERT_TRUE(capturer.CaptureImage(frame));
  simwin::SetMonitors({SmallPrimary(32, 24)});
  ASSERT_TRUE(capturer.CaptureImage(frame));
  EXPECT_EQ(frame.width, 32);
  EXPECT_EQ(capturer.GetFrameInfo().frameId, 2u);
  const ZTFrameInfo kept = capturer.GetFrameInfo();
  {
    simwin::Override<decltype(::BitBlt)> fail(&simwin::Overrides::BitBlt,
                                               [](auto...) { return FALSE; });
    simwin::AdvancePerformanceCounter(kOneMs);
    EXPECT_FALSE(capturer.CaptureImage(frame));
  }
  EXPECT_EQ(capturer.GetFrameInfo().captureTime100ns, kept.captureTime100ns);
  EXPECT_EQ(capturer.GetFrameInfo().frameId, 2u);
  ASSERT_TRUE(capturer.ChangeWindowRect(Rect(0, 0, 16, 16)));
  EXPECT_EQ(capturer.GetFrameInfo().frameId, 0u);
  EXPECT_EQ(capturer.GetFrameInfo().captureTime100ns, 0);
  ASSERT_TRUE(capturer.CaptureImage(frame));
  EXPECT_EQ(capturer.GetFrameInfo().frameId, 1u);
  capturer.DestroyCapturer();
}

// The automatic capturer counts its own images: on across a fallback in
// mid-stream, whose first frame is new, and again from 1 at the host's open.
TEST_F(FrameTimeTest, TheAutomaticCapturersIdsGoOnAcrossAFallback) {
  ZTAutoCapture capturer;
  ASSERT_TRUE(capturer.CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
  ASSERT_STREQ(capturer.ActiveBackendName(), "dxgi");
  BMP frame{};
  ASSERT_TRUE(capturer.CaptureImage(frame));
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  ASSERT_TRUE(capturer.CaptureImage(frame));
  EXPECT_EQ(capturer.GetFrameInfo().frameId, 1u);
  EXPECT_TRUE(capturer.GetFrameInfo().repeated);
  // The system time set back an hour before the next back end is made: its
  // timestamps are still this capturer's.
  const uint32_t before = frame.timestamp;
  simwin::ShiftSystemTime(-36'000'000'000);
  for (int i = 0; i < ZTAutoCapture::kMaxFailures; ++i)
    simwin::dxgi::QueueResult(DXGI_ERROR_ACCESS_LOST);
  for (int i = 0; i < ZTAutoCapture::kMaxFailures - 1; ++i) EXPECT_FALSE(capturer.CaptureImage(frame));
  ASSERT_TRUE(capturer.CaptureImage(frame));
  EXPECT_STREQ(capturer.ActiveBackendName(), "d3d9");
  EXPECT_EQ(frame.timestamp, before) << "the counter is held";
  ZTFrameInfo info = capturer.GetFrameInfo();
  EXPECT_EQ(info.frameId, 2u);
  EXPECT_FALSE(info.repeated);
  EXPECT_EQ(info.captureTime100ns, Hundreds(simwin::PerformanceCounter()));
  ASSERT_TRUE(capturer.CaptureImage(frame));
  EXPECT_EQ(capturer.GetFrameInfo().frameId, 3u);
  ASSERT_TRUE(capturer.CreateCapturer(GetDesktopWindow(), Rect(0, 0, 64, 48)));
  EXPECT_EQ(capturer.GetFrameInfo().frameId, 0u);
  ASSERT_TRUE(capturer.CaptureImage(frame));
  EXPECT_EQ(capturer.GetFrameInfo().frameId, 1u);
  capturer.DestroyCapturer();
}

class DXGIFrameTimeTest : public DXGITest {
 protected:
  void SetUp() override {
    DXGITest::SetUp();
    simwin::SetPerformanceFrequency(kFrequency);
    simwin::HoldPerformanceCounter();
  }
  ZTFrameInfo Capture(simwin::dxgi::Outcome outcome, bool ok = true) {
    simwin::dxgi::Queue(std::move(outcome));
    simwin::AdvancePerformanceCounter(kOneMs);
    BMP frame{};
    EXPECT_EQ(capturer->CaptureImage(frame), ok);
    return capturer->GetFrameInfo();
  }
  static simwin::dxgi::Outcome Presented(LONGLONG at, UINT accumulated = 1) {
    simwin::dxgi::Frame f;
    f.presentTime = at;
    f.accumulatedFrames = accumulated;
    return {S_OK, f};
  }
  static simwin::dxgi::Outcome PointerOnly(LONG x) {
    simwin::dxgi::Frame f = PointerFrame(x, 4, x == 4 ? std::optional(SolidShape(2, 2, 0xFFFF0000u))
                                                      : std::nullopt);
    f.presented = false;
    return {S_OK, f};
  }
};

// A script of acquisitions: each row what the frame information says then.
TEST_F(DXGIFrameTimeTest, PresentTimesAndIdsFollowTheDuplication) {
  ASSERT_TRUE(Open());
  const LONGLONG base = simwin::PerformanceCounter();
  const simwin::dxgi::Outcome timeOut{DXGI_ERROR_WAIT_TIMEOUT, {}};
  const struct {
    const char* what;
    simwin::dxgi::Outcome outcome;
    uint64_t id;
    LONGLONG present;  // ticks after base; -1: unknown (0)
    uint32_t accumulated;
    bool repeated;
  } rows[] = {
      {"a first frame", Presented(base - 5 * kOneMs, 2), 1, -5 * kOneMs, 2, false},
      {"a time-out", timeOut, 1, -5 * kOneMs, 0, true},
      {"presents in between", Presented(base + 3 * kOneMs, 4), 2, 3 * kOneMs, 4, false},
      {"the pointer and its shape, drawn", PointerOnly(4), 3, 3 * kOneMs, 0, false},
      {"the pointer moved, drawn", PointerOnly(9), 4, 3 * kOneMs, 0, false},
      {"the pointer where it was", PointerOnly(9), 4, 3 * kOneMs, 0, true},
      {"another time-out", timeOut, 4, 3 * kOneMs, 0, true},
      {"a present", Presented(base + 6 * kOneMs), 5, 6 * kOneMs, 1, false},
  };
  int64_t lastCapture = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const ZTFrameInfo info = Capture(row.outcome);
    EXPECT_EQ(info.frameId, row.id);
    EXPECT_EQ(info.presentTime100ns, Hundreds(base + row.present));
    EXPECT_EQ(info.accumulatedFrames, row.accumulated);
    EXPECT_EQ(info.repeated, row.repeated);
    EXPECT_EQ(info.captureTime100ns, Hundreds(simwin::PerformanceCounter()));
    EXPECT_GT(info.captureTime100ns, lastCapture);
    lastCapture = info.captureTime100ns;
  }
  // A failed call changes nothing; the lost duplication's reopen counts on.
  const ZTFrameInfo before = capturer->GetFrameInfo();
  const ZTFrameInfo failed = Capture({DXGI_ERROR_ACCESS_LOST, {}}, false);
  EXPECT_EQ(failed.captureTime100ns, before.captureTime100ns);
  EXPECT_EQ(failed.frameId, before.frameId);
  const ZTFrameInfo reopened = Capture(Presented(base + 9 * kOneMs));
  EXPECT_EQ(reopened.frameId, 6u);
  EXPECT_EQ(reopened.presentTime100ns, Hundreds(base + 9 * kOneMs));
}

// Without the pointer drawn, a pointer-only frame leaves the image as it
// was; and a first frame without a present has no present time to give.
TEST_F(DXGIFrameTimeTest, APointerNotDrawnIsNoNewImage) {
  capturer->SetCursorVisible(false);
  ASSERT_TRUE(Open());
  ZTFrameInfo info = Capture(PointerOnly(4));
  EXPECT_EQ(info.frameId, 1u) << "the first frame after an open is whole";
  EXPECT_EQ(info.presentTime100ns, 0);
  info = Capture(PointerOnly(9));
  EXPECT_EQ(info.frameId, 1u);
  EXPECT_TRUE(info.repeated);
  EXPECT_EQ(info.accumulatedFrames, 0u);
}

}  // namespace
