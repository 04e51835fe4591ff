// The simulated desktop must be as strict as Windows, or the other suites
// prove nothing: misuse is recorded as a breach.
#include "CaptureFixture.h"

namespace {

class SimwinStrictnessTest : public SimwinTest {};

TEST_F(SimwinStrictnessTest, MisuseIsRecordedAsABreach) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
  } cases[] = {
      {"ReleaseDC with another window",
       [] {
         HWND w = simwin::CreateTestWindow(Rect(0, 0, 10, 10));
         HDC dc = GetDC(w);
         EXPECT_EQ(ReleaseDC(nullptr, dc), 0);
         ReleaseDC(w, dc);
       }},
      {"DeleteDC of a DC from GetDC",
       [] {
         HDC dc = GetDC(nullptr);
         EXPECT_FALSE(DeleteDC(dc));
         ReleaseDC(nullptr, dc);
       }},
      {"ReleaseDC of a created DC",
       [] {
         HDC dc = CreateDCW(L"\\\\.\\DISPLAY1", nullptr, nullptr, nullptr);
         ASSERT_NE(dc, nullptr);
         EXPECT_EQ(ReleaseDC(nullptr, dc), 0);
         DeleteDC(dc);
       }},
      {"unhook of a hook never installed",
       [] { EXPECT_FALSE(UnhookWindowsHookEx(reinterpret_cast<HHOOK>(0x42))); }},
      {"double CloseHandle",
       [] {
         HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
         CloseHandle(h);
         EXPECT_FALSE(CloseHandle(h));
       }},
      {"settings query without dmSize",
       [] {
         DEVMODEW dm{};
         EXPECT_FALSE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &dm));
       }},
      {"process walk without dwSize",
       [] {
         HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
         PROCESSENTRY32W pe{};
         EXPECT_FALSE(Process32FirstW(h, &pe));
         CloseHandle(h);
       }},
      {"database query without a topology pointer",
       [] {
         UINT32 np = 1, nm = 1;
         DISPLAYCONFIG_PATH_INFO p{};
         DISPLAYCONFIG_MODE_INFO m{};
         EXPECT_NE(QueryDisplayConfig(QDC_DATABASE_CURRENT, &np, &p, &nm, &m, nullptr),
                   ERROR_SUCCESS);
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    simwin::Reset();
    tc.misuse();
    EXPECT_EQ(simwin::Breaches().size(), 1u);
  }
  simwin::Reset();
}

TEST_F(SimwinStrictnessTest, OverridesApplyForTheirScopeOnly) {
  {
    simwin::Override o(&simwin::Overrides::IsWindow, [](HWND) -> BOOL { return FALSE; });
    EXPECT_FALSE(IsWindow(GetDesktopWindow()));
  }
  EXPECT_TRUE(IsWindow(GetDesktopWindow()));
}

}  // namespace
