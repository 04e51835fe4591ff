// What happens across threads: capturers made and destroyed on many threads
// at once, the cursor switched from another thread while frames are drawn,
// DPI values delivered while capturers are destroyed, and mouse events that
// arrive while the tracker tears down. Built as its own program so that the
// ThreadSanitizer build runs exactly these.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "CaptureFixture.h"
#include "simwin/control_dxgi.h"
#include "ZTAutoCapture.h"
#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"

namespace {

const uint32_t kGrey = 0xFF808080u;
const RECT kMonitor = {0, 0, 64, 48};

class ConcurrencyTest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    simwin::SetMonitors({SmallPrimary(64, 48)});
    simwin::SetDesktopPixels([](LONG, LONG) { return kGrey; });
    testing::internal::CaptureStdout();  // the hook thread's start-up lines
  }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    SimwinTest::TearDown();
  }
};

// Runs body(thread index) on n threads until each returns.
void OnThreads(int n, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) threads.emplace_back(body, t);
  for (auto& th : threads) th.join();
}

// Runs `work` repeatedly on a thread of its own until the object dies.
class Background {
 public:
  explicit Background(std::function<void(int)> work)
      : thread_([this, work = std::move(work)] {
          for (int i = 0; !stop_; ++i) work(i);
        }) {}
  ~Background() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::unique_ptr<ZTWinScreenCapture> MakeCapturer(int kind) {
  switch (kind % 6) {
    case 0:
      return std::make_unique<ZTGDIScreenCapture>();
    case 1:
      return std::make_unique<ZTPrintWindowCapture>();
    case 2:
      return std::make_unique<ZTDXScreenCapture>();
    case 3: {
      auto c = std::make_unique<ZTDXGIScreenCapture>();
      c->SetMonitorName(L"\\\\.\\DISPLAY1");
      return c;
    }
    case 4:
      return std::make_unique<ZTAutoCapture>();
    default:
      return std::make_unique<TestCapturer>();
  }
}

TEST_F(ConcurrencyTest, CapturersOfEveryKindLiveAndDieOnManyThreadsAtOnce) {
  // Concurrent first readings of the system DPI as well.
  g_cachedSystemDpi = 0.0;
  HWND window = simwin::CreateTestWindow(Rect(8, 8, 40, 32));
  std::atomic<int> frames{0};
  OnThreads(8, [&](int t) {
    for (int i = 0; i < 40; ++i) {
      auto c = MakeCapturer(t + i);
      bool ofWindow = (t + i) % 6 <= 1 || (t + i) % 12 == 4;
      HWND target = ofWindow ? window : GetDesktopWindow();
      RECT rect = ofWindow ? Rect(8, 8, 40, 32) : kMonitor;
      if (!c->CreateCapturer(target, rect)) continue;
      for (int f = 0; f < 3; ++f) {
        BMP frame = SentinelFrame();
        if (c->CaptureImage(frame)) {
          ++frames;
          EXPECT_EQ(frame.size, static_cast<uint32_t>(frame.width * frame.height * 4));
        }
      }
      c->DestroyCapturer();
    }
  });
  EXPECT_GT(frames, 0);
  EXPECT_EQ(g_mouseTracker, nullptr);
  EXPECT_EQ(g_mouseTrackerRefs, 0);
  EXPECT_EQ(g_cachedSystemDpi, 96.0);
}

// Capturers of one monitor on many threads share its one duplication: each
// opens, gets exact frames while the others acquire, and closes, in any
// interleaving.
TEST_F(ConcurrencyTest, DxgiCapturersOfOneMonitorShareItsDuplicationAcrossThreads) {
  std::atomic<int> failures{0};
  OnThreads(4, [&](int t) {
    for (int round = 0; round < 10; ++round) {
      ZTDXGIScreenCapture c;
      c.SetMonitorName(L"\\\\.\\DISPLAY1");
      const RECT rect = Rect(t * 4, t * 2, 64 - t * 3, 48);
      if (!c.CreateCapturer(GetDesktopWindow(), rect)) {
        ++failures;
        continue;
      }
      for (int f = 0; f < 10; ++f) {
        BMP frame = SentinelFrame();
        // A time-out keeps the last frame; the first always comes.
        if (!c.CaptureImage(frame)) {
          ++failures;
        } else if (!Untouched(frame)) {
          const auto* px = reinterpret_cast<const uint32_t*>(frame.data);
          if (frame.width != rect.right - rect.left || px[0] != kGrey ||
              px[frame.width * frame.height - 1] != kGrey)
            ++failures;
        }
      }
    }
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(simwin::dxgi::LiveDuplications(), 0);
}

// A frame shows the whole cursor or none of it, whatever another thread
// does to its visibility meanwhile; also when the automatic capturer
// passes the setting on to the back end it chose (Direct3D 9 here).
TEST_F(ConcurrencyTest, CursorSwitchedFromAnotherThreadIsDrawnWholeOrNotAtAll) {
  ShowWhiteCursorAt(0, 0);
  simwin::dxgi::ScopedFailure noDuplication(simwin::dxgi::Step::DuplicateOutput);
  std::unique_ptr<ZTWinScreenCapture> capturers[] = {std::make_unique<ZTGDIScreenCapture>(),
                                                     std::make_unique<ZTAutoCapture>()};
  WaitForHookThread();
  simwin::InjectMouseEvent(WM_MOUSEMOVE, 20, 20);
  for (auto& capturer : capturers) {
    ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), kMonitor));
    int shown = 0, hidden = 0;
    {
      Background toggle([&](int i) { capturer->SetCursorVisible(i % 2 == 0); });
      for (int f = 0; f < 400; ++f) {
        BMP frame{};
        ASSERT_TRUE(capturer->CaptureImage(frame));
        const auto* px = reinterpret_cast<const uint32_t*>(frame.data);
        int white = 0;
        for (int i = 0; i < frame.width * frame.height; ++i) white += px[i] == 0xFFFFFFFFu;
        ASSERT_TRUE(white == 0 || white == 9) << "frame " << f << " has " << white
                                              << " cursor pixels";
        (white ? shown : hidden)++;
      }
    }
    capturer->DestroyCapturer();
    RecordProperty("shown", shown);
    RecordProperty("hidden", hidden);
  }
}

TEST_F(ConcurrencyTest, DpiDeliveredWhileCapturersAreDestroyedReachesOnlyLiveOnes) {
  std::atomic<unsigned> last{0};
  {
    Background deliver([&](int i) {
      unsigned value = 96 + static_cast<unsigned>(i % 64);
      simwin::DeliverDpi(value);
      last = value;
    });
    OnThreads(4, [](int t) {
      for (int i = 0; i < 30; ++i) {
        auto c = MakeCapturer(t + i);
        if (i % 2) c->CreateCapturer(GetDesktopWindow(), kMonitor);
        c.reset();
      }
    });
    TestCapturer witness;
    ASSERT_TRUE(WaitUntil([&] { return witness.m_monitorDpi.load() != 0; }));
  }
  EXPECT_NE(last, 0u);
}

TEST_F(ConcurrencyTest, MouseEventsDuringTrackerTeardownAreLostQuietly) {
  std::atomic<int> seen{0};
  {
    Background inject([&](int i) {
      seen += simwin::InjectMouseEvent(WM_MOUSEMOVE, i % 64, i % 48);
    });
    for (int i = 0; i < 60; ++i) {
      auto c = std::make_unique<TestCapturer>();
      if (i % 3 == 0) WaitForHookThread();
      c.reset();
    }
    OnThreads(4, [](int) {
      for (int i = 0; i < 20; ++i) TestCapturer c;
    });
  }
  EXPECT_EQ(g_mouseX, 0) << "the last teardown clears the position";
  EXPECT_TRUE(simwin::InstalledHooks().empty());
}

}  // namespace
