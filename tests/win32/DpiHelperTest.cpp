// ZTMonitorDpi.exe as the capturer starts and stops it, and DpiMonitorClient
// linked to the real helper.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "DpiMonitorClient.h"
#include "FakeDpiHelper.h"
#include "TestCapturer.h"
#include "WinTestSupport.h"

namespace {

const wchar_t kHelper[] = L"ZTMonitorDpi.exe";

std::vector<DWORD> Helpers() { return ProcessesNamed(kHelper); }

unsigned ScreenDpi() {
  // As the helper does, or a scaled display would read 96 here.
  SetProcessDPIAware();
  HDC dc = GetDC(nullptr);
  int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return static_cast<unsigned>(dpi);
}

// A client made now links to the running helper and hears the display's DPI.
void ExpectANewClientHearsTheScreenDpi() {
  DpiMonitorClient client;
  EXPECT_TRUE(WaitUntil([&] { return client.AccessLink(); }));
  Heard heard;
  client.SetCallBack([&heard](unsigned v) { heard(v); });
  ASSERT_TRUE(WaitUntil([&] { return !heard.values().empty(); }));
  EXPECT_EQ(heard.values()[0], ScreenDpi());
}

// No helper outlives a test, whatever it did, so each starts without one.
class DpiHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { KillHelpers(); }
  void TearDown() override { KillHelpers(); }

  static void KillHelpers() {
    for (DWORD pid : Helpers()) {
      Handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
      if (!process) continue;
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), 5000);
    }
    ASSERT_TRUE(WaitUntil([] { return Helpers().empty(); }));
  }
};

TEST_F(DpiHelperTest, RunStartsOneHelperFromTheLibrarysFolderAndRestartsIt) {
  const std::wstring expectedPath = ModuleDir(L"ZTWinScreenCapture.dll") + kHelper;
  TestCapturer capturer;
  ASSERT_TRUE(capturer.RunDpiMonitorServer());
  ASSERT_TRUE(WaitUntil([] { return Helpers().size() == 1; }));
  const DWORD first = Helpers()[0];
  EXPECT_EQ(_wcsicmp(ImagePath(first).c_str(), expectedPath.c_str()), 0)
      << Narrow(ImagePath(first)) << " is not " << Narrow(expectedPath);

  ASSERT_TRUE(capturer.RunDpiMonitorServer());
  ASSERT_TRUE(WaitUntil([&] {
    auto now = Helpers();
    return now.size() == 1 && now[0] != first;
  })) << "a restart replaces the running helper, never adds a second";
}

TEST_F(DpiHelperTest, ClientsHearTheDisplayDpiFromTheHelper) {
  TestCapturer capturer;
  DpiMonitorClient client;
  EXPECT_FALSE(client.AccessLink()) << "no helper yet";
  ASSERT_TRUE(capturer.RunDpiMonitorServer());
  ASSERT_TRUE(WaitUntil([&] { return client.AccessLink(); }));

  Heard heard;
  client.SetCallBack([&heard](unsigned v) { heard(v); });
  ASSERT_TRUE(WaitUntil([&] { return !heard.values().empty(); }));
  const unsigned dpi = ScreenDpi();
  EXPECT_EQ(heard.values()[0], dpi);
  // The capturer's own client was set up before the helper ran.
  EXPECT_TRUE(WaitUntil([&] { return capturer.m_monitorDpi.load() == dpi; }))
      << capturer.m_monitorDpi.load();
  Sleep(600);
  EXPECT_EQ(heard.values(), std::vector<unsigned>{dpi}) << "an unchanged DPI is told once";
}

TEST_F(DpiHelperTest, DestroyingACapturerKillsEveryCopyOfTheHelper) {
  auto capturer = std::make_unique<TestCapturer>();
  ASSERT_TRUE(capturer->RunDpiMonitorServer());
  ASSERT_TRUE(WaitUntil([] { return Helpers().size() == 1; }));
  Handle second = StartProcess(Quoted(ModuleDir(L"ZTWinScreenCapture.dll") + kHelper));
  ASSERT_TRUE(second) << GetLastError();
  ASSERT_TRUE(WaitUntil([] { return Helpers().size() == 2; }));
  DpiMonitorClient client;
  ASSERT_TRUE(WaitUntil([&] { return client.AccessLink(); }));

  capturer.reset();
  EXPECT_EQ(WaitForSingleObject(second.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the copy this test started still runs";
  EXPECT_TRUE(WaitUntil([] { return Helpers().empty(); })) << Helpers().size() << " left";
  EXPECT_FALSE(client.AccessLink());
}

// Two copies overlap (a restart racing another host's, say): when the one
// that holds the link ends, the other takes it over, and clients, those
// already linked and new ones, hear the DPI again.
TEST_F(DpiHelperTest, ASecondCopyTakesTheLinkOverWhenTheFirstEnds) {
  const std::wstring helper = Quoted(ModuleDir(L"ZTWinScreenCapture.dll") + kHelper);
  DpiMonitorClient client;
  Handle first = StartProcess(helper);
  ASSERT_TRUE(first) << GetLastError();
  ASSERT_TRUE(WaitUntil([&] { return client.AccessLink(); }));
  Handle second = StartProcess(helper);
  ASSERT_TRUE(second) << GetLastError();
  ASSERT_TRUE(WaitUntil([] { return Helpers().size() == 2; }));
  Sleep(600);  // the second has looked at the link, and left it to the first
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "first handle kept open" : "first handle closed");
    ASSERT_TRUE(TerminateProcess(first.get(), 1));
    ASSERT_EQ(WaitForSingleObject(first.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    if (i == 1) first.reset();
    EXPECT_TRUE(WaitUntil([&] { return client.AccessLink(); }, 5000)) << "the link stays dead";
    Heard heard;
    DpiMonitorClient late;
    late.SetCallBack([&heard](unsigned v) { heard(v); });
    EXPECT_TRUE(WaitUntil([&] { return !heard.values().empty(); }, 5000));
    if (i == 0) {
      // Once more, the other way round: a new copy beside the one that took over.
      first = std::move(second);
      second = StartProcess(helper);
      ASSERT_TRUE(second);
      ASSERT_TRUE(WaitUntil([] { return Helpers().size() == 2; }));
      Sleep(600);
    }
  }
}

// Once a holder has ended, Windows may give its id to a later process, which
// then looks like the holder by its id alone: the link stayed with it, dead.
TEST_F(DpiHelperTest, ACopyTakesTheLinkOverFromAHolderWhoseIdWentToAnotherProcess) {
  FakeDpiHelper earlier;
  ASSERT_TRUE(earlier.ok()) << GetLastError();
  // This process stands for the later one that was given the holder's id.
  earlier.Publish(GetCurrentProcessId(), 1, dpilink::StartTime(GetCurrentProcess()) - 1);
  Handle helper = StartProcess(Quoted(ModuleDir(L"ZTWinScreenCapture.dll") + kHelper));
  ASSERT_TRUE(helper) << GetLastError();
  const DWORD pid = GetProcessId(helper.get());
  EXPECT_TRUE(WaitUntil([&] { return earlier.Holder() == pid; }))
      << "the link stays with " << earlier.Holder();
  ExpectANewClientHearsTheScreenDpi();
}

// A host of the release before the link's start time, in the same session:
// its helper's link, 8 bytes of holder and DPI under the name the link had
// then, is neither read nor written by this release's helper and clients.
TEST_F(DpiHelperTest, AnEarlierReleasesLinkInTheSessionIsLeftToIt) {
  struct EarlierLink {
    uint32_t pid, dpi;
  };
  Handle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    sizeof(EarlierLink), L"Local\\ZTMonitorDpi.Link"));
  ASSERT_TRUE(mapping) << GetLastError();
  auto* earlier = static_cast<EarlierLink*>(
      MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, sizeof(EarlierLink)));
  ASSERT_NE(earlier, nullptr) << GetLastError();
  *earlier = {GetCurrentProcessId(), 144};
  Handle helper = StartProcess(Quoted(ModuleDir(L"ZTWinScreenCapture.dll") + kHelper));
  ASSERT_TRUE(helper) << GetLastError();
  ExpectANewClientHearsTheScreenDpi();
  EXPECT_EQ(earlier->pid, GetCurrentProcessId()) << "the helper took the earlier link over";
  EXPECT_EQ(earlier->dpi, 144u);
  UnmapViewOfFile(earlier);
}

// WinExec takes the ANSI code page, which cannot hold this folder's name:
// its letters came out as '?' and no helper started. A host in such a
// folder starts the helper through the folder's short (8.3) name.
TEST_F(DpiHelperTest, StartsTheHelperFromAFolderTheAnsiCodePageCannotName) {
  wchar_t temp[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  ASSERT_GT(n, 0u);
  // Greek, CJK and Georgian: no one ANSI code page holds all three.
  const std::wstring folder = std::wstring(temp, n) +
                              L"ZT \u0395\u03bb\u03bb\u03ac\u03b4\u03b1 \u6f22\u5b57 "
                              L"\u10e5\u10d0\u10e0\u10d7\u10e3\u10da\u10d8\\";
  BOOL lost = FALSE;
  WideCharToMultiByte(CP_ACP, 0, folder.c_str(), -1, nullptr, 0, nullptr, &lost);
  ASSERT_TRUE(lost) << "code page " << GetACP() << " holds the folder's name";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  const std::wstring bin = ModuleDir();
  const wchar_t* files[] = {L"ZTWinScreenCapture.dll", L"ScaleSentry.dll", kHelper,
                            L"capturer_lifecycle.exe"};
  for (const wchar_t* file : files)
    ASSERT_TRUE(CopyFileW((bin + file).c_str(), (folder + file).c_str(), FALSE))
        << Narrow(file) << ": " << GetLastError();
  // The folder has a short name, as on Windows' system volumes.
  wchar_t shortFolder[MAX_PATH];
  DWORD s = GetShortPathNameW(folder.c_str(), shortFolder, MAX_PATH);
  ASSERT_TRUE(s > 0 && s < MAX_PATH) << GetLastError();
  WideCharToMultiByte(CP_ACP, 0, shortFolder, -1, nullptr, 0, nullptr, &lost);
  EXPECT_FALSE(lost) << Narrow(shortFolder);

  PipedChild host;
  ASSERT_TRUE(host.Start(Quoted(folder + L"capturer_lifecycle.exe") + L" +a !a"));
  ASSERT_TRUE(host.ReadUntilMatch(std::regex(R"(\[\+a\][\s\S]*)"))) << host.output();
  ASSERT_TRUE(host.Proceed());
  // The child ends with 5 when RunDpiMonitorServer is false.
  ASSERT_TRUE(WaitUntil([&] {
    return Helpers().size() == 1 || WaitForSingleObject(host.process(), 0) == WAIT_OBJECT_0;
  }));
  auto helpers = Helpers();
  ASSERT_EQ(helpers.size(), 1u) << "no helper started; the host's exit code is " << host.Finish();
  wchar_t longPath[MAX_PATH];
  DWORD l = GetLongPathNameW(ImagePath(helpers[0]).c_str(), longPath, MAX_PATH);
  ASSERT_TRUE(l > 0 && l < MAX_PATH) << Narrow(ImagePath(helpers[0]));
  EXPECT_EQ(_wcsicmp(longPath, (folder + kHelper).c_str()), 0) << Narrow(longPath);

  ASSERT_TRUE(host.Proceed());
  ASSERT_TRUE(host.Proceed());
  EXPECT_EQ(host.Finish(), 0) << host.output();
  EXPECT_TRUE(WaitUntil([] { return Helpers().empty(); })) << "the helper was found by its name";
  for (const wchar_t* file : files) DeleteFileW((folder + file).c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST_F(DpiHelperTest, WithoutAHelperTheClientNeitherLinksNorCalls) {
  std::atomic<int> calls{0};
  {
    DpiMonitorClient client;
    client.SetCallBack([&](unsigned) { ++calls; });
    EXPECT_FALSE(client.AccessLink());
    Sleep(500);
  }
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
