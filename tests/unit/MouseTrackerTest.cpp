#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "CaptureFixture.h"

namespace {

class MouseTrackerTest : public SimwinTest {};

std::string StartLines() {
  auto hooks = simwin::InstalledHooks();
  if (hooks.empty()) return "(no hook)";
  return "ProcessMouseW success\r\nsuccess thead id:" + std::to_string(hooks[0].installerThread) +
         "\n";
}

std::string StopCapture() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST_F(MouseTrackerTest, FirstCapturerStartsOneHookThreadThatAnnouncesItself) {
  testing::internal::CaptureStdout();
  auto first = std::make_unique<TestCapturer>();
  WaitForHookThread();
  std::string expected = StartLines();
  auto second = std::make_unique<TestCapturer>();
  WaitForHookThread();
  EXPECT_EQ(StopCapture(), expected);
  EXPECT_EQ(first->m_mouseTracker, second->m_mouseTracker);
  EXPECT_EQ(simwin::ThreadsStarted(), 1);

  auto hooks = simwin::InstalledHooks();
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0].idHook, WH_MOUSE_LL);
  EXPECT_EQ(hooks[0].module, simwin::ExecutableModule());
  EXPECT_EQ(hooks[0].threadFilter, 0u);

  first.reset();
  EXPECT_EQ(simwin::InstalledHooks().size(), 1u) << "one capturer still holds the tracker";
  second.reset();
  EXPECT_TRUE(simwin::InstalledHooks().empty());
  EXPECT_EQ(g_mouseTracker, nullptr);

  testing::internal::CaptureStdout();
  TestCapturer again;
  WaitForHookThread();
  EXPECT_EQ(StopCapture(), StartLines()) << "a new tracker announces itself again";
  EXPECT_EQ(simwin::ThreadsStarted(), 2);
}

TEST_F(MouseTrackerTest, PositionFollowsMovesAndLeftButtonOnly) {
  struct Event {
    UINT message;
    bool moves;
  } events[] = {
      {WM_MOUSEMOVE, true},    {WM_LBUTTONDOWN, true}, {WM_LBUTTONUP, true},
      {WM_RBUTTONDOWN, false}, {WM_RBUTTONUP, false},  {WM_MBUTTONDOWN, false},
      {WM_MBUTTONUP, false},   {WM_MOUSEWHEEL, false}, {WM_MOUSEHWHEEL, false},
      {WM_XBUTTONDOWN, false}, {WM_XBUTTONUP, false},  {WM_LBUTTONDBLCLK, false},
  };
  testing::internal::CaptureStdout();
  TestCapturer c;
  WaitForHookThread();
  StopCapture();
  LONG n = 1;
  for (const auto& e : events) {
    SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << e.message);
    int32_t x = g_mouseX, y = g_mouseY;
    int before = simwin::CallNextHookExCalls();
    EXPECT_EQ(simwin::InjectMouseEvent(e.message, 100 + n, -50 - n), 1);
    EXPECT_EQ(simwin::CallNextHookExCalls(), before + 1) << "every event is passed on";
    EXPECT_EQ(g_mouseX, e.moves ? 100 + n : x);
    EXPECT_EQ(g_mouseY, e.moves ? -50 - n : y);
    ++n;
  }
}

TEST_F(MouseTrackerTest, TeardownRemovesTheHookEndsTheThreadAndClearsThePosition) {
  testing::internal::CaptureStdout();
  {
    TestCapturer c;
    WaitForHookThread();
    simwin::InjectMouseEvent(WM_MOUSEMOVE, 640, 480);
    EXPECT_EQ(g_mouseX, 640);
  }
  StopCapture();
  EXPECT_EQ(g_mouseX, 0);
  EXPECT_EQ(g_mouseY, 0);
  EXPECT_EQ(g_mouseTrackerRefs, 0);
  EXPECT_EQ(g_mouseHookThread, nullptr);
  // The fixture sees no hook, no running thread and no open handle.
}

TEST_F(MouseTrackerTest, FailedHookAnnouncesTheErrorAndLeavesThePositionAtZero) {
  simwin::Override fail(&simwin::Overrides::SetWindowsHookExW,
                        [](int, HOOKPROC, HINSTANCE, DWORD) -> HHOOK {
                          SetLastError(1428);
                          return nullptr;
                        });
  testing::internal::CaptureStdout();
  {
    TestCapturer c;
    ASSERT_TRUE(WaitUntil([] { return simwin::Live().runningThreads == 0; }));
    EXPECT_EQ(simwin::InjectMouseEvent(WM_MOUSEMOVE, 5, 5), 0);
    EXPECT_EQ(g_mouseX, 0);
    TestCapturer second;
    EXPECT_EQ(simwin::ThreadsStarted(), 1) << "nothing retries while the tracker exists";
  }
  EXPECT_EQ(StopCapture(), "ProcessMouseW failed\r\nError Code:1428\n");
}

TEST_F(MouseTrackerTest, NoThreadMeansNoLinesAndACleanTeardown) {
  simwin::Override fail(&simwin::Overrides::CreateThread,
                        [](LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                           LPDWORD) -> HANDLE { return nullptr; });
  testing::internal::CaptureStdout();
  {
    TestCapturer c;
    EXPECT_NE(c.m_mouseTracker, nullptr);
  }
  EXPECT_EQ(StopCapture(), "");
  EXPECT_EQ(g_mouseTracker, nullptr);
}

TEST_F(MouseTrackerTest, TeardownWaitsOutAThreadThatCannotYetTakeMessages) {
  std::atomic<int> refused{0};
  simwin::Override post(&simwin::Overrides::PostThreadMessageW,
                        [&](DWORD id, UINT m, WPARAM w, LPARAM l) -> BOOL {
                          if (refused < 3) {
                            ++refused;
                            SetLastError(ERROR_INVALID_THREAD_ID);
                            return FALSE;
                          }
                          return simwin::sim::PostThreadMessageW(id, m, w, l);
                        });
  testing::internal::CaptureStdout();
  {
    TestCapturer c;
    WaitForHookThread();
  }
  StopCapture();
  EXPECT_EQ(refused, 3);
}

// Capturers made and deleted on many threads at once leave one tracker
// while any lives and none afterwards.
TEST_F(MouseTrackerTest, ConcurrentCapturersShareOneTrackerAndLeaveNone) {
  auto churn = [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t] {
        std::mt19937 rng(t);
        for (int i = 0; i < 60; ++i) {
          auto a = std::make_unique<TestCapturer>();
          if (rng() % 2) std::this_thread::yield();
          auto b = std::make_unique<TestCapturer>();
          EXPECT_EQ(a->m_mouseTracker, b->m_mouseTracker);
          EXPECT_EQ(a->m_mouseTracker, g_mouseTracker);
          a.reset();
          if (rng() % 3 == 0) b.reset();
        }
      });
    }
    for (auto& th : threads) th.join();
  };
  testing::internal::CaptureStdout();
  churn();
  EXPECT_EQ(g_mouseTracker, nullptr);
  EXPECT_EQ(g_mouseTrackerRefs, 0);
  EXPECT_TRUE(simwin::InstalledHooks().empty());
  {
    TestCapturer witness;
    WaitForHookThread();
    int started = simwin::ThreadsStarted();
    churn();
    EXPECT_EQ(simwin::ThreadsStarted(), started) << "no restart while a capturer lived";
    EXPECT_EQ(simwin::InstalledHooks().size(), 1u);
    EXPECT_EQ(g_mouseTrackerRefs, 1);
  }
  StopCapture();
}

}  // namespace
