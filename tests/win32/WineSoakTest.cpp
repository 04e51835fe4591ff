// Soak of the real DLL under Wine: 10 000 frames for each working back end
// while the captured window is moved, resized, minimised and restored, and
// finally destroyed; then eight threads that each make, use and delete
// capturers. Wine reports 0 for GetGuiResources and the handle count, so
// flat counts are asserted through the committed private bytes
// (PagefileUsage): a leaked DC grows them by about 1.4 KiB, a leaked
// buffer by its size.
//
// Wine's own Direct3D 9 grows them by up to megabytes for every device
// made and released, as the same calls written out by hand do, and settles
// only after many: for Direct3D 9 the bytes are compared over the quiet
// frames at the end, where the device stays, not across reopenings.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PatternScene.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"

namespace {

const int kFrames = 10000;
// Events every this many frames until the quiet end; a resize or
// minimisation lasts kEventFrames, and each of its frames reopens.
const int kEventEvery = 200;
const int kEventFrames = 4;
const int kQuietFrom = 9000;
// One DC leaked a frame grows the committed bytes by some 14 MB over the
// run and 1.2 MB over the quiet end; a frame buffer leaked a reopen by 300
// KiB each.
const long long kMaxGrowth = 256 * 1024;
const long long kMaxThreadedGrowth = 4 * 1024 * 1024;

std::unique_ptr<ZTWinScreenCapture> MakeCapturer(const std::string& backend) {
  if (backend == "gdi") return std::make_unique<ZTGDIScreenCapture>();
  if (backend == "printwindow") return std::make_unique<ZTPrintWindowCapture>();
  return std::make_unique<ZTDXScreenCapture>();
}

// Dispatches what is pending without waiting.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// A frame that came back: size, width and height agree and every byte can
// be read.
::testing::AssertionResult Whole(const BMP& f) {
  if (f.width <= 0 || f.height <= 0 || !f.data ||
      f.size != static_cast<uint32_t>(f.width) * static_cast<uint32_t>(f.height) * 4u)
    return ::testing::AssertionFailure() << "record " << f.width << "x" << f.height << " size "
                                         << f.size;
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < f.size; i += 61) sum = sum + f.data[i];
  return ::testing::AssertionSuccess();
}

RECT Moved(RECT r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

class WineSoakTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WineSoakTest, FramesWhileTheWindowMovesResizesMinimisesAndDies) {
  const std::string backend = GetParam();
  const RECT home = {200, 150, 520, 390};
  auto window = std::make_unique<PatternWindow>(home, 3);
  HWND hwnd = window->hwnd();
  Flush();
  auto capturer = MakeCapturer(backend);
  ASSERT_TRUE(capturer->CreateCapturer(hwnd, window->WindowRect()));

  int delivered = 0, refused = 0, reopened = 0;
  long long before = 0;
  const int measureFrom = backend == "d3d9" ? kQuietFrom + 100 : 1000;
  RECT place = home;
  for (int i = 0; i < kFrames; ++i) {
    int phase = i % kEventEvery;
    int event = i / kEventEvery % 4;
    if (i >= kQuietFrom) {
    } else if (phase == 0) {
      switch (event) {
        case 0:  // moved, for good
          place = Moved(home, (i / kEventEvery) % 7 * 40, (i / kEventEvery) % 5 * 30);
          SetWindowPos(hwnd, nullptr, place.left, place.top, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
          break;
        case 1:  // resized for a while
          SetWindowPos(hwnd, nullptr, 0, 0, 360, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
          break;
        case 2:  // minimised for a while
          ShowWindow(hwnd, SW_MINIMIZE);
          break;
        default:
          break;
      }
    } else if (phase == kEventFrames) {
      if (event == 1)
        SetWindowPos(hwnd, nullptr, 0, 0, home.right - home.left, home.bottom - home.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      if (event == 2) ShowWindow(hwnd, SW_RESTORE);
    }
    Pump();
    BMP frame{};
    if (capturer->CaptureImage(frame)) {
      ++delivered;
      ASSERT_TRUE(Whole(frame)) << "frame " << i;
    } else {
      ++refused;
      // As a host does: the GDI capturer stays closed after a failed copy.
      RECT now{};
      GetWindowRect(hwnd, &now);
      capturer->CreateCapturer(hwnd, now);
      ++reopened;
    }
    if (i == measureFrom) before = static_cast<long long>(CommittedBytes());
  }
  long long growth = static_cast<long long>(CommittedBytes()) - before;

  window.reset();  // destroyed under the capturer
  for (int i = 0; i < 20; ++i) {
    BMP frame{};
    if (capturer->CaptureImage(frame)) {
      ASSERT_TRUE(Whole(frame)) << "after the window died";
    }
  }
  EXPECT_TRUE(capturer->DestroyCapturer());
  capturer.reset();

  RecordProperty("delivered", delivered);
  RecordProperty("refused", refused);
  std::printf("%s: %d frames, %d false, %d host reopens, committed bytes grew by %lld\n",
              backend.c_str(), delivered, refused, reopened, growth);
  EXPECT_GT(delivered, kFrames / 2);
  EXPECT_LT(growth, kMaxGrowth) << "committed memory grew by " << growth << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Backends, WineSoakTest,
                         ::testing::Values("gdi", "printwindow", "d3d9"),
                         [](const auto& info) { return std::string(info.param); });

// Eight threads, each making a capturer of each kind in turn, capturing a
// few frames of the desktop with it and deleting it.
TEST(WineThreadsTest, EightThreadsMakeCaptureWithAndDeleteCapturers) {
  const char* kinds[] = {"gdi", "printwindow", "d3d9"};
  std::atomic<int> frames{0}, broken{0};
  // Each thread makes `rounds` capturers, of the first `kindCount` kinds in turn.
  auto churn = [&](int kindCount, int rounds) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < rounds; ++i) {
          auto c = MakeCapturer(kinds[(t + i) % kindCount]);
          RECT rect = Moved(RECT{0, 0, 160, 120}, t * 100, 0);
          if (!c->CreateCapturer(GetDesktopWindow(), rect)) continue;
          for (int f = 0; f < 3; ++f) {
            BMP frame{};
            if (!c->CaptureImage(frame)) continue;
            ++frames;
            if (!Whole(frame)) ++broken;
          }
          c->DestroyCapturer();
        }
      });
    for (auto& th : threads) th.join();
  };
  // The bytes are compared without Direct3D 9, whose devices grow Wine's
  // own share and give it back later, from threads of its own (see above):
  // its capturers come last, after the measurements.
  //
  // Eight threads at once take the heap to a high-water mark of their own,
  // reached only after a few hundred capturers, and around it the committed
  // bytes wander by hundreds of KiB from round to round. Measured after the
  // mark, they catch what a buffer leaked by each capturer would show (some
  // 9 MB over 120 capturers); a leaked DC is left to the soak above.
  for (int i = 0; i < 3; ++i) churn(2, 15);
  long long before = static_cast<long long>(CommittedBytes());
  churn(2, 15);
  long long growth = static_cast<long long>(CommittedBytes()) - before;
  std::printf("threads: %d frames, committed bytes grew by %lld\n", frames.load(), growth);
  EXPECT_LT(growth, kMaxThreadedGrowth) << "committed memory grew by " << growth << " bytes";

  churn(3, 3);
  EXPECT_GT(frames, 0);
  EXPECT_EQ(broken, 0);
}

}  // namespace
