#include <memory>

#include "CaptureFixture.h"

namespace {

class DpiLinkTest : public SimwinTest {};

const wchar_t kTaskkill[] = L"C:\\Windows\\system32\\taskkill.exe";

std::vector<std::wstring> KillCommands() {
  std::vector<std::wstring> out;
  for (const auto& call : simwin::CreateProcessCalls()) out.push_back(call.commandLine);
  return out;
}

bool Running(DWORD pid) {
  for (const auto& p : simwin::Processes())
    if (p.pid == pid) return true;
  return false;
}

TEST_F(DpiLinkTest, StartsTheHelperByItsFullQuotedPathBesideTheLibrary) {
  const struct {
    UINT winExec;
    bool started;
  } cases[] = {{0, false}, {2, false}, {32, false}, {33, true}, {42, true}};
  TestCapturer c;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.winExec);
    simwin::Reset();
    simwin::SetWinExecResult(tc.winExec);
    EXPECT_EQ(c.RunDpiMonitorServer(), tc.started);
    auto calls = simwin::WinExecCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cmdLine, "\"C:\\Program Files\\ZT\\ZTMonitorDpi.exe\"");
    EXPECT_EQ(calls[0].show, static_cast<UINT>(SW_HIDE));
  }
}

TEST_F(DpiLinkTest, RestartKillsTheRunningHelperFirst) {
  TestCapturer c;
  simwin::AddProcess(1200, L"ZTMonitorDpi.exe");
  ASSERT_TRUE(c.RunDpiMonitorServer());
  EXPECT_FALSE(Running(1200));
  auto ps = simwin::Processes();
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].exeFile, L"ZTMonitorDpi.exe");
  ASSERT_TRUE(c.RunDpiMonitorServer());
  EXPECT_FALSE(Running(ps[0].pid));
  EXPECT_EQ(simwin::Processes().size(), 1u) << "never two helpers";
}

// WinExec takes the ANSI code page: a folder name it cannot hold came out
// as '?' and nothing started. Such a folder is named by its short form.
TEST_F(DpiLinkTest, FolderTheAnsiCodePageCannotHoldIsNamedByItsShortForm) {
  const std::wstring greek = L"C:\\\u03a0\u03c1\u03bf\u03b3\u03c1\u03ac\u03bc\u03bc\u03b1\u03c4\u03b1\\ZT\\";
  const struct {
    const char* name;
    std::wstring folder;
    std::wstring shortFolder;  // what GetShortPathNameW gives for the folder; empty: itself
    const char* cmdLine;       // null: nothing is started
  } cases[] = {
      {"Latin-1 folder, as it is", L"C:\\Programme\\Z\u00fcrich\\", L"C:\\PROGRA~1\\ZRICH~1\\",
       "\"C:\\Programme\\Z\xfcrich\\ZTMonitorDpi.exe\""},
      {"Greek folder, by its short form", greek, L"C:\\PROGRA~2\\ZT\\",
       "\"C:\\PROGRA~2\\ZT\\ZTMonitorDpi.exe\""},
      {"Greek folder on a volume without short names", greek, L"", nullptr},
  };
  TestCapturer c;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    simwin::Reset();
    simwin::SetLibraryPath(tc.folder + L"ZTWinScreenCapture.dll");
    if (!tc.shortFolder.empty()) simwin::SetShortPath(tc.folder, tc.shortFolder);
    EXPECT_EQ(c.RunDpiMonitorServer(), tc.cmdLine != nullptr);
    auto calls = simwin::WinExecCalls();
    if (!tc.cmdLine) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cmdLine, tc.cmdLine);
    auto ps = simwin::Processes();
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].exeFile, L"ZTMonitorDpi.exe") << "the name the helper is killed by";
  }
}

TEST_F(DpiLinkTest, NoPathToTheLibraryStartsNothing) {
  TestCapturer c;
  simwin::SetLibraryPath(std::wstring(300, L'x'));  // truncated by MAX_PATH
  EXPECT_FALSE(c.RunDpiMonitorServer());
  simwin::SetLibraryPath(L"ZTWinScreenCapture.dll");  // no directory
  EXPECT_FALSE(c.RunDpiMonitorServer());
  {
    simwin::Override none(&simwin::Overrides::GetModuleHandleExW,
                          [](DWORD, LPCWSTR, HMODULE*) -> BOOL { return FALSE; });
    EXPECT_FALSE(c.RunDpiMonitorServer());
  }
  EXPECT_TRUE(simwin::WinExecCalls().empty());
}

TEST_F(DpiLinkTest, StopKillsEveryCopyInSnapshotOrderWithTheSystemTaskkill) {
  simwin::AddProcess(300, L"ZTMonitorDpi.exe");
  simwin::AddProcess(310, L"ztmonitordpi.exe");
  simwin::AddProcess(320, L"explorer.exe");
  simwin::AddProcess(100, L"ZTMonitorDpi.exe");
  TestCapturer c;
  ZTCaptureTestPeer::StopDpiMonitorServer(c);
  EXPECT_EQ(KillCommands(),
            (std::vector<std::wstring>{L"TASKKILL /PID 300 /F", L"TASKKILL /PID 100 /F"}));
  for (const auto& call : simwin::CreateProcessCalls()) {
    EXPECT_EQ(call.applicationName, kTaskkill);
    EXPECT_FALSE(call.inheritHandles);
    EXPECT_EQ(call.creationFlags, static_cast<DWORD>(CREATE_NO_WINDOW));
    EXPECT_TRUE(call.defaultEnvironment);
    EXPECT_TRUE(call.defaultDirectory);
    EXPECT_EQ(call.startupCb, sizeof(STARTUPINFOW));
    EXPECT_EQ(call.startupFlags, static_cast<DWORD>(STARTF_USESHOWWINDOW));
    EXPECT_EQ(call.showWindow, SW_HIDE);
  }
  EXPECT_TRUE(Running(310)) << "letter case counts";
  EXPECT_TRUE(Running(320));
  EXPECT_FALSE(Running(300));
  EXPECT_FALSE(Running(100));
}

TEST_F(DpiLinkTest, StopGoesOnPastAKillThatCannotStart) {
  simwin::AddProcess(300, L"ZTMonitorDpi.exe");
  simwin::AddProcess(100, L"ZTMonitorDpi.exe");
  int calls = 0;
  simwin::Override first(
      &simwin::Overrides::CreateProcessW,
      [&](LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta, BOOL inh,
          DWORD fl, LPVOID env, LPCWSTR dir, LPSTARTUPINFOW si, LPPROCESS_INFORMATION pi) -> BOOL {
        if (calls++ == 0) return FALSE;
        return simwin::sim::CreateProcessW(app, cmd, pa, ta, inh, fl, env, dir, si, pi);
      });
  TestCapturer c;
  ZTCaptureTestPeer::StopDpiMonitorServer(c);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(Running(300));
  EXPECT_FALSE(Running(100));
}

TEST_F(DpiLinkTest, NoSnapshotKillsNothing) {
  simwin::AddProcess(300, L"ZTMonitorDpi.exe");
  simwin::Override fail(&simwin::Overrides::CreateToolhelp32Snapshot,
                        [](DWORD, DWORD) -> HANDLE { return INVALID_HANDLE_VALUE; });
  TestCapturer c;
  ZTCaptureTestPeer::StopDpiMonitorServer(c);
  EXPECT_TRUE(simwin::CreateProcessCalls().empty());
  EXPECT_TRUE(Running(300));
}

TEST_F(DpiLinkTest, DestroyingAnyCapturerKillsTheHelperButKeepsTheTracker) {
  auto a = std::make_unique<TestCapturer>();
  auto b = std::make_unique<TestCapturer>();
  WaitForHookThread();
  ASSERT_TRUE(a->RunDpiMonitorServer());
  ASSERT_EQ(simwin::Processes().size(), 1u);
  a.reset();
  EXPECT_TRUE(simwin::Processes().empty());
  EXPECT_EQ(simwin::InstalledHooks().size(), 1u);
  b.reset();
}

}  // namespace
