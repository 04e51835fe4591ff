// The Magnifier capturer of the real DLL where the Magnification API is
// missing. Wine limitation: Wine has no Magnification.dll, so under Wine
// this checks that the capturer fails cleanly, not that it captures.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "ZTMagnifierCapture.h"

namespace {

// The names of the DLLs that a loaded module imports, lower case.
std::vector<std::string> ImportedDlls(HMODULE module) {
  std::vector<std::string> names;
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return names;
  for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0; ++d) {
    std::string name = reinterpret_cast<const char*>(base + d->Name);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  return names;
}

TEST(MagnifierWineTest, WineLimitationThereIsNoMagnificationDll) {
  // Should Wine gain the API, this fails: the capturer then deserves tests
  // of real frames here.
  HMODULE api = LoadLibraryExW(L"Magnification.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  EXPECT_EQ(api, nullptr);
  if (api) FreeLibrary(api);
}

TEST(MagnifierWineTest, CaptureDllLoadsWithoutImportingTheApi) {
  HMODULE dll = GetModuleHandleW(L"ZTWinScreenCapture.dll");
  ASSERT_NE(dll, nullptr);
  auto imports = ImportedDlls(dll);
  EXPECT_FALSE(imports.empty()) << "the import table was not found";
  for (const auto& name : imports) EXPECT_NE(name, "magnification.dll");
}

TEST(MagnifierWineTest, WithoutTheApiTheCapturerFailsCleanly) {
  int delivered = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ZTMagnifierCapture capturer;
    capturer.SetCallBackData([&](void*, int, int) { ++delivered; });
    EXPECT_FALSE(capturer.CreateCapturer(GetDesktopWindow(), RECT{0, 0, 640, 480}));
    EXPECT_EQ(FindWindowW(L"RQ_WindowCapturerWinMagnifierHost", nullptr), nullptr);
    BMP frame{0xdeadbeef, -1, -2, 0xdeadbeef, nullptr};
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(capturer.CaptureImage(frame));
    EXPECT_EQ(frame.size, 0xdeadbeefu);
    EXPECT_EQ(frame.width, -1);
    EXPECT_EQ(capturer.SetWindowFilterList({GetDesktopWindow()}), -1);
    capturer.SetCaptureCursorEnabled(true);
    EXPECT_FALSE(capturer.ChangeWindowRect(RECT{0, 0, 10, 10}));
    EXPECT_FALSE(capturer.DestroyCapturer());
    EXPECT_EQ(capturer.GetInitRotation(), -1);
  }
  EXPECT_EQ(delivered, 0);
}

}  // namespace
