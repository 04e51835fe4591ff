// DpiMonitorClient against a helper that the test plays itself, so that it
// can change the DPI and the helper's fate at will.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "DpiMonitorClient.h"
#include "FakeDpiHelper.h"
#include "WinTestSupport.h"

namespace {

// A process that has ended (empty when it has not ended in time); its
// handle stays open so that its id is not given to another process while
// the test uses it. Under Wine, starting cmd.exe has been seen to fail once
// at once in a fresh prefix; `error` keeps why the last try failed.
Handle EndedProcess(DWORD& error) {
  wchar_t cmd[MAX_PATH + 16];
  UINT n = GetSystemDirectoryW(cmd, MAX_PATH);
  wcscpy(cmd + n, L"\\cmd.exe /c exit");
  std::wstring line(cmd);
  error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Handle process = StartProcess(line);
    if (!process) {
      error = GetLastError();
      Sleep(200);
      continue;
    }
    if (WaitForSingleObject(process.get(), 15000) != WAIT_OBJECT_0) return Handle();
    return process;
  }
  return Handle();
}

class DpiMonitorClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here keeps the test body from running, so a real helper cannot mix its
    // values with the fake's.
    ASSERT_TRUE(ProcessesNamed(L"ZTMonitorDpi.exe").empty()) << "a real helper runs";
    ASSERT_TRUE(helper.ok()) << GetLastError();
  }
  FakeDpiHelper helper;
};

TEST_F(DpiMonitorClientTest, LinksOnlyWhileThePublishedHelperRuns) {
  DWORD error = 0;
  Handle ended = EndedProcess(error);
  ASSERT_TRUE(ended) << "cmd.exe did not start or end, error " << error;
  const uint64_t started = dpilink::StartTime(GetCurrentProcess());
  ASSERT_NE(started, 0u);
  const struct {
    const char* who;
    DWORD pid;
    uint64_t started;
    bool linked;
  } cases[] = {
      {"running helper", GetCurrentProcessId(), started, true},
      {"helper that has ended", GetProcessId(ended.get()), dpilink::StartTime(ended.get()), false},
      // What a helper's id looks like once Windows gave it to a later process.
      {"id now another process's", GetCurrentProcessId(), started - 1, false},
      {"no start time", GetCurrentProcessId(), 0, false},
      {"no helper yet", 0, started, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.who);
    helper.Publish(tc.pid, 96, tc.started);
    DpiMonitorClient client;
    EXPECT_EQ(client.AccessLink(), tc.linked);
    auto heard = std::make_shared<Heard>();
    client.SetCallBack([heard](unsigned v) { (*heard)(v); });
    if (tc.linked) {
      EXPECT_TRUE(WaitUntil([&] { return !heard->values().empty(); }));
    } else {
      Sleep(400);
      EXPECT_TRUE(heard->values().empty());
    }
  }
}

TEST_F(DpiMonitorClientTest, TellsTheFirstValueAndEachChangeOnce) {
  helper.Publish(GetCurrentProcess(), 96);
  DpiMonitorClient client;
  auto heard = std::make_shared<Heard>();
  client.SetCallBack([heard](unsigned v) { (*heard)(v); });
  std::vector<unsigned> expected;
  // The first 96 equals the published value and is told as the first one. The last 96 shows that a
  // return to an earlier value is a change too: the list ends as 96, 120, 144, 96.
  for (unsigned dpi : {96u, 120u, 144u, 96u}) {
    SCOPED_TRACE(dpi);
    helper.SetDpi(dpi);
    expected.push_back(dpi);
    EXPECT_TRUE(WaitUntil([&] { return heard->values() == expected; }));
    // The list already matches here; the pause gives a repeated call time to spoil it.
    Sleep(300);
    EXPECT_EQ(heard->values(), expected);
  }
}

TEST_F(DpiMonitorClientTest, ANewCallableHearsTheCurrentValueAndTheOldOneIsReleased) {
  helper.Publish(GetCurrentProcess(), 120);
  DpiMonitorClient client;
  auto first = std::make_shared<Heard>();
  client.SetCallBack([first](unsigned v) { (*first)(v); });
  // The first callable must have heard 120 before it is replaced, or the last comparison would
  // depend on timing.
  ASSERT_TRUE(WaitUntil([&] { return first->values() == std::vector<unsigned>{120}; }));
  auto second = std::make_shared<Heard>();
  client.SetCallBack([second](unsigned v) { (*second)(v); });
  EXPECT_TRUE(WaitUntil([&] { return second->values() == std::vector<unsigned>{120}; }));
  // The one owner left is the test's own pointer; the waiting lambda captures it by reference and
  // adds none.
  EXPECT_TRUE(WaitUntil([&] { return first.use_count() == 1; })) << "the client still holds it";
  helper.SetDpi(144);
  EXPECT_TRUE(WaitUntil([&] { return second->values().size() == 2; }));
  EXPECT_EQ(first->values(), std::vector<unsigned>{120});
}

TEST_F(DpiMonitorClientTest, DestructionWaitsForACallInFlightAndReleasesTheCallable) {
  helper.Publish(GetCurrentProcess(), 96);
  Handle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<bool> inside{false};
  std::atomic<int> calls{0};
  auto token = std::make_shared<int>(0);
  // Declared last, so that on an early return it is destroyed while the event and counters its
  // callable refers to still exist.
  auto client = std::make_unique<DpiMonitorClient>();
  // The flag is raised before the event is set, so the destructor below begins while the call is
  // still in its 500 ms sleep.
  client->SetCallBack([&, token](unsigned) {
    inside = true;
    ++calls;
    SetEvent(entered.get());
    Sleep(500);
    inside = false;
  });
  ASSERT_EQ(WaitForSingleObject(entered.get(), 15000), static_cast<DWORD>(WAIT_OBJECT_0));
  client.reset();
  EXPECT_FALSE(inside.load()) << "the callable still ran after the destructor returned";
  EXPECT_EQ(token.use_count(), 1) << "the client's copy of the callable survived it";
  helper.SetDpi(120);
  Sleep(400);
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
