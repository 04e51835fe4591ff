// Capturers of one output share the process's one duplication of it
// (Windows refuses a second one with E_INVALIDARG): each delivers exact
// frames and the regions changed since its own last frame, whatever the
// others do.
#include <algorithm>
#include <memory>
#include <vector>

#include "DXGITestSupport.h"

using namespace dxgi_test;

namespace {

const LONG kW = 64, kH = 48;

// The desktop as a test changes it; the screen shows it.
struct Desktop {
  std::vector<uint32_t> px = std::vector<uint32_t>(static_cast<size_t>(kW) * kH, 0xFF204060u);
  // Changed since the last frame the duplication delivered.
  std::vector<RECT> dirty;
  uint32_t& at(LONG x, LONG y) { return px[static_cast<size_t>(y) * kW + x]; }
  void Fill(const RECT& r, uint32_t colour) {
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) at(x, y) = colour;
    dirty.push_back(r);
  }
  // A frame of the desktop as it is now, with everything changed since
  // the last one; the duplication delivers them in order.
  void Present() {
    auto image = std::make_shared<std::vector<uint32_t>>(px);
    simwin::dxgi::Frame f;
    f.pixels = [image](LONG x, LONG y) { return (*image)[static_cast<size_t>(y) * kW + x]; };
    f.dirtyRects = dirty;
    simwin::dxgi::QueueFrame(f);
    dirty.clear();
    presented.push_back(image);
  }
  // The image of the frame acquired last (the output's mirror).
  const std::vector<uint32_t>& Acquired() const {
    return *presented[simwin::dxgi::History().acquireTimeouts.size() - 1 - skipped];
  }
  std::vector<std::shared_ptr<std::vector<uint32_t>>> presented;
  // Acquisitions that delivered no presented frame.
  size_t skipped = 0;
};

// One capturer and what it delivered last.
struct User {
  std::unique_ptr<ZTDXGIScreenCapture> capturer = std::make_unique<ZTDXGIScreenCapture>();
  RECT rect{};
  std::vector<uint32_t> last;

  bool Open(const RECT& r) {
    rect = r;
    last.clear();
    capturer->SetMonitorName(kDisplay1);
    return capturer->CreateCapturer(GetDesktopWindow(), r);
  }
  // A frame equal to the desktop (or, with `mirror`, the output's last
  // acquired image) under the rectangle, and changed regions that cover
  // every pixel that differs from the last frame.
  ::testing::AssertionResult Check(Desktop& desktop, bool mirror = false) {
    BMP frame = SentinelFrame();
    if (!capturer->CaptureImage(frame)) return ::testing::AssertionFailure() << "no frame";
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (frame.width != w || frame.height != h)
      return ::testing::AssertionFailure() << "frame of " << frame.width << "x" << frame.height;
    std::vector<RECT> changed(static_cast<size_t>(capturer->GetChangedRects(nullptr, 0)));
    capturer->GetChangedRects(changed.data(), static_cast<int>(changed.size()));
    const auto* px = reinterpret_cast<const uint32_t*>(frame.data);
    std::vector<uint32_t> now(px, px + static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t want = (mirror ? desktop.Acquired() : desktop.px)[static_cast<size_t>(
            rect.top + y) * kW + rect.left + x];
        const uint32_t got = now[static_cast<size_t>(y) * w + x];
        if (got != want)
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") is " << std::hex << got << ", not " << want;
        const bool inside = std::any_of(changed.begin(), changed.end(), [&](const RECT& r) {
          return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        });
        if (!last.empty() && last[static_cast<size_t>(y) * w + x] != got && !inside)
          return ::testing::AssertionFailure()
                 << "changed pixel (" << x << ", " << y << ") not reported";
      }
    last = std::move(now);
    return ::testing::AssertionSuccess();
  }
};

class DXGISharedDuplicationTest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    simwin::SetMonitors({SmallPrimary(kW, kH)});
    simwin::SetDesktopPixels([this](LONG x, LONG y) { return desktop.at(x, y); });
  }
  void TearDown() override {
    users.clear();
    EXPECT_EQ(simwin::dxgi::LiveDuplications(), 0);
    SimwinTest::TearDown();
  }
  User& Add() {
    users.push_back(std::make_unique<User>());
    return *users.back();
  }

  Desktop desktop;
  std::vector<std::unique_ptr<User>> users;
};

// A small change somewhere, different at every step.
RECT StepRect(int step) {
  const LONG x = (step * 13) % (kW - 6), y = (step * 7) % (kH - 5);
  return Rect(x, y, x + 1 + step % 6, y + 1 + step % 5);
}

TEST_F(DXGISharedDuplicationTest, CapturersOfOneOutputShareItsDuplicationAtTheirOwnRates) {
  const struct {
    const char* what;
    RECT a, b;
  } layouts[] = {
      {"the whole monitor twice", Rect(0, 0, kW, kH), Rect(0, 0, kW, kH)},
      {"overlapping parts", Rect(0, 0, 40, 30), Rect(20, 10, 64, 48)},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    users.clear();
    desktop.presented.clear();
    desktop.skipped = simwin::dxgi::History().acquireTimeouts.size();
    User& a = Add();
    User& b = Add();
    ASSERT_TRUE(a.Open(layout.a));
    // Today's Windows refuses a second DuplicateOutput of the output.
    ASSERT_TRUE(b.Open(layout.b));
    EXPECT_EQ(simwin::dxgi::LiveDuplications(), 1);
    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE(step);
      desktop.Fill(StepRect(step), 0xFF000000u | static_cast<uint32_t>(step * 0x10101 + 0x30));
      const bool callA = step % 2 == 0, callB = step % 3 == 0;
      if (!callA && !callB) continue;
      desktop.Present();
      const size_t acquired = simwin::dxgi::History().acquireTimeouts.size();
      // One that has seen the output's last image acquires; one that is
      // behind has that image from the mirror at once.
      User& first = step % 4 == 0 || !callA ? b : a;
      User& second = &first == &a ? b : a;
      ASSERT_TRUE(first.Check(desktop, true));
      if (callA && callB) {
        ASSERT_TRUE(second.Check(desktop, true));
      }
      EXPECT_LE(simwin::dxgi::History().acquireTimeouts.size(), acquired + 1)
          << "one acquisition for both";
    }
    // Closing either leaves the other exact, at its next frame.
    users.erase(users.begin());
    for (int step = 40; step < 46; ++step) {
      desktop.Fill(StepRect(step), 0xFF800000u | static_cast<uint32_t>(step));
      desktop.Present();
      ASSERT_TRUE(b.Check(desktop, true));
    }
    while (simwin::dxgi::QueuedOutcomes()) {
      ASSERT_TRUE(b.Check(desktop, true));
    }
  }
}

TEST_F(DXGISharedDuplicationTest, LateCapturerHasTheMirrorAtOnceWithoutAnotherAcquisition) {
  User& a = Add();
  ASSERT_TRUE(a.Open(Rect(0, 0, kW, kH)));
  desktop.Fill(Rect(3, 3, 9, 9), 0xFF00FF00u);
  desktop.Present();
  ASSERT_TRUE(a.Check(desktop));

  User& b = Add();
  ASSERT_TRUE(b.Open(Rect(2, 2, 30, 20)));
  const size_t acquired = simwin::dxgi::History().acquireTimeouts.size();
  // The screen does not change, and still the first frame comes.
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  ASSERT_TRUE(b.Check(desktop));
  EXPECT_EQ(simwin::dxgi::History().acquireTimeouts.size(), acquired);
  EXPECT_EQ(b.capturer->GetChangedRects(nullptr, 0), 1);
  // Then it waits for the screen like any other.
  BMP frame = SentinelFrame();
  EXPECT_TRUE(b.capturer->CaptureImage(frame));
  EXPECT_TRUE(Untouched(frame));
  EXPECT_EQ(b.capturer->GetChangedRects(nullptr, 0), 0);
}

TEST_F(DXGISharedDuplicationTest, LostDuplicationIsMadeAnewOnceForEveryCapturer) {
  User& a = Add();
  User& b = Add();
  ASSERT_TRUE(a.Open(Rect(0, 0, kW, kH)));
  ASSERT_TRUE(b.Open(Rect(10, 10, 50, 40)));
  desktop.Present();
  ASSERT_TRUE(a.Check(desktop));
  ASSERT_TRUE(b.Check(desktop));
  const int before = simwin::dxgi::History().duplicateOutput;

  simwin::dxgi::QueueResult(DXGI_ERROR_ACCESS_LOST);
  BMP frame = SentinelFrame();
  EXPECT_FALSE(a.capturer->CaptureImage(frame));
  desktop.Fill(Rect(12, 12, 20, 20), 0xFFFFFF00u);
  desktop.Present();
  ASSERT_TRUE(b.Check(desktop));
  EXPECT_EQ(b.capturer->GetChangedRects(nullptr, 0), 1) << "whole after a new duplication";
  ASSERT_TRUE(a.Check(desktop));
  EXPECT_EQ(simwin::dxgi::History().duplicateOutput - before, 1);
  EXPECT_EQ(simwin::dxgi::LiveDuplications(), 1);

  User& c = Add();
  ASSERT_TRUE(c.Open(Rect(0, 0, 32, 32)));
  ASSERT_TRUE(c.Check(desktop));
}

TEST_F(DXGISharedDuplicationTest, PointerAndCursorSettingAreEachCapturersOwn) {
  User& a = Add();
  User& b = Add();
  ASSERT_TRUE(a.Open(Rect(0, 0, kW, kH)));
  ASSERT_TRUE(b.Open(Rect(0, 0, kW, kH)));
  b.capturer->SetCursorVisible(false);
  const uint32_t red = 0xFFFF0000u;
  simwin::dxgi::QueueFrame(PointerFrame(5, 6, SolidShape(2, 2, red)));
  BMP fa = SentinelFrame(), fb = SentinelFrame();
  ASSERT_TRUE(a.capturer->CaptureImage(fa));
  ASSERT_TRUE(b.capturer->CaptureImage(fb));
  EXPECT_EQ(PixelAt(fa, 5, 6), red);
  EXPECT_EQ(PixelAt(fb, 5, 6), desktop.at(5, 6));
  // The layer is each one's too, and the same shape for both.
  EXPECT_TRUE(a.capturer->GetPointerLayer().visible);
  EXPECT_EQ(b.capturer->GetPointerLayer().left, 5);
  // A capturer opened later has the pointer as last reported.
  User& c = Add();
  ASSERT_TRUE(c.Open(Rect(0, 0, kW, kH)));
  BMP fc = SentinelFrame();
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  ASSERT_TRUE(c.capturer->CaptureImage(fc));
  EXPECT_EQ(PixelAt(fc, 6, 7), red);
}

// A capturer of GPU frames beside one of CPU frames: whichever acquires,
// the other has the same image, the GPU one from the output's GPU copy.
TEST_F(DXGISharedDuplicationTest, GpuAndCpuFramesOfOneOutputShowTheSameImage) {
  User& cpu = Add();
  User& gpu = Add();
  gpu.capturer->SetGpuFrames(true);
  ASSERT_TRUE(cpu.Open(Rect(0, 0, kW, kH)));
  ASSERT_TRUE(gpu.Open(Rect(0, 0, kW, kH)));
  for (int step = 0; step < 6; ++step) {
    SCOPED_TRACE(step);
    desktop.Fill(StepRect(step), 0xFF000000u | static_cast<uint32_t>(step * 0x20304 + 0x11));
    desktop.Present();
    User& first = step % 2 ? cpu : gpu;
    User& second = step % 2 ? gpu : cpu;
    BMP a = SentinelFrame(), b = SentinelFrame();
    ASSERT_TRUE(first.capturer->CaptureImage(a));
    ASSERT_TRUE(second.capturer->CaptureImage(b));
    const BMP& cpuFrame = step % 2 ? a : b;
    ZTGpuFrame texture{};
    ASSERT_TRUE(gpu.capturer->GetGpuFrame(texture));
    std::vector<uint8_t> bytes = simwin::dxgi::TextureBytes(texture.texture);
    ASSERT_EQ(bytes.size(), cpuFrame.size);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), cpuFrame.data));
    std::vector<uint32_t> want(desktop.Acquired());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), reinterpret_cast<const uint32_t*>(cpuFrame.data)));
  }
}

}  // namespace
