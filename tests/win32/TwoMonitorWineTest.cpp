// The two-monitor Wine desktop of cmake/wine-run.sh: what Wine shows of it,
// monitor selection against Wine's own display configuration, and
// ztcapture's whole desktop. Captures on the second monitor are in the
// tests of each back end.
#define STB_IMAGE_IMPLEMENTATION
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <string>
#include <vector>

#include "PatternScene.h"
#include "TestCapturer.h"

namespace {

class TwoMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ShowsMonitors({kPrimaryMonitor, kSecondMonitor})); }
};

TEST_F(TwoMonitorTest, WineShowsTheSecondMonitorLeftOfThePrimary) {
  std::vector<std::wstring> attached;
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device);
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
    if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
    attached.push_back(device.DeviceName);
    EXPECT_EQ((device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0, attached.size() == 1)
        << Narrow(device.DeviceName);
  }
  EXPECT_EQ(attached, (std::vector<std::wstring>{L"\\\\.\\DISPLAY1", L"\\\\.\\DISPLAY2"}));
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  // The desktop window is the primary monitor, as on Windows.
  RECT desktop{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  EXPECT_EQ(desktop, kPrimaryMonitor);
}

// A display path of Wine's own configuration: its target id, the source
// mode's rectangle and the device name of its source.
struct DisplayPath {
  UINT32 targetId;
  RECT source;
  std::wstring deviceName;
};

std::vector<DisplayPath> QueryPaths() {
  UINT32 numPaths = 0, numModes = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &numPaths, &numModes) != ERROR_SUCCESS)
    return {};
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(numPaths);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(numModes);
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &numPaths, paths.data(), &numModes, modes.data(),
                         nullptr) != ERROR_SUCCESS)
    return {};
  std::vector<DisplayPath> found;
  for (UINT32 i = 0; i < numPaths; ++i) {
    UINT32 m = paths[i].sourceInfo.modeInfoIdx;
    if (m >= numModes || modes[m].infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) continue;
    const auto& s = modes[m].sourceMode;
    DISPLAYCONFIG_SOURCE_DEVICE_NAME name{};
    name.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    name.header.size = sizeof(name);
    name.header.adapterId = paths[i].sourceInfo.adapterId;
    name.header.id = paths[i].sourceInfo.id;
    if (DisplayConfigGetDeviceInfo(&name.header) != ERROR_SUCCESS) continue;
    found.push_back({paths[i].targetInfo.id,
                     RECT{s.position.x, s.position.y, static_cast<LONG>(s.position.x + s.width),
                          static_cast<LONG>(s.position.y + s.height)},
                     name.viewGdiDeviceName});
  }
  return found;
}

// The capturer's monitor rectangle, as InitParam and WinSizeChanged measure it.
RECT Selected(const std::wstring& name, unsigned targetId) {
  TestCapturer capturer;
  capturer.SetMonitorName(name);
  capturer.SetMonitorTargetId(targetId);
  return ZTCaptureTestPeer::GetMonitorRect(capturer);
}

TEST_F(TwoMonitorTest, MonitorsAreSelectedByNameAndByTargetIdAsWineConfiguresThem) {
  std::vector<DisplayPath> paths = QueryPaths();
  ASSERT_EQ(paths.size(), 2u);
  const DisplayPath* second = nullptr;
  for (const DisplayPath& p : paths) {
    SCOPED_TRACE(Narrow(p.deviceName));
    EXPECT_EQ(Selected(p.deviceName, 0), MonitorRect(p.deviceName.c_str()));
    if (p.deviceName == L"\\\\.\\DISPLAY2") second = &p;
  }
  ASSERT_NE(second, nullptr) << "no path has \\\\.\\DISPLAY2 as its source";
  EXPECT_EQ(second->source, kSecondMonitor);
  // Target id 0 means none, so only the second path's id can select alone
  // (a path matches when it has every bit of the id).
  ASSERT_NE(second->targetId, 0u);
  for (const DisplayPath& p : paths) {
    if (&p == second) continue;
    ASSERT_NE(p.targetId & second->targetId, second->targetId);
  }
  EXPECT_EQ(Selected(L"", second->targetId), kSecondMonitor);
  EXPECT_EQ(Selected(L"\\\\.\\DISPLAY1", second->targetId), kPrimaryMonitor) << "a name wins";
  EXPECT_EQ(Selected(L"\\\\.\\DISPLAY3", second->targetId), kPrimaryMonitor)
      << "a name that fails falls back to the primary, not to the target id";
  EXPECT_EQ(Selected(L"", 0x40), kPrimaryMonitor) << "no path has this id";
}

// The PNG a ztcapture run wrote, as 0x00RRGGBB pixels.
struct Png {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

Png ReadPng(const std::string& path) {
  Png png;
  int channels = 0;
  unsigned char* rgba = stbi_load(path.c_str(), &png.width, &png.height, &channels, 4);
  if (!rgba) return png;
  png.pixels.resize(static_cast<size_t>(png.width) * png.height);
  for (size_t i = 0; i < png.pixels.size(); ++i)
    png.pixels[i] = static_cast<uint32_t>(rgba[i * 4]) << 16 | rgba[i * 4 + 1] << 8 | rgba[i * 4 + 2];
  stbi_image_free(rgba);
  return png;
}

TEST_F(TwoMonitorTest, ZtcaptureDesktopIsEveryMonitor) {
  // Parked where no window is, so that no cursor lands on them.
  MoveMouse(1200, 760);
  PatternWindow onSecond(RECT{-900, 100, -580, 340}, 4), onPrimary(RECT{100, 100, 420, 340}, 1);
  Flush();
  std::wstring folder = ModuleDir() + L"..\\wine-frames\\ztcapture-desktop";
  DeleteFileW((folder + L"\\frame_0000.png").c_str());
  Handle run = StartProcess(Quoted(ModuleDir() + L"ztcapture.exe") +
                            L" gdi --desktop --frames 1 --cursor off --out " + Quoted(folder));
  ASSERT_TRUE(run);
  // Our windows answer their messages while the other process captures.
  ASSERT_TRUE(WaitUntil(
      [&] {
        Flush(20);
        return WaitForSingleObject(run.get(), 0) == WAIT_OBJECT_0;
      },
      60000));
  DWORD code = 99;
  GetExitCodeProcess(run.get(), &code);
  ASSERT_EQ(code, 0u);
  Png png = ReadPng(Narrow(folder) + "\\frame_0000.png");
  ASSERT_EQ(png.width, 2304) << "the virtual screen, from x = -1024 to 1280";
  ASSERT_EQ(png.height, 800);
  int differing = 0;
  for (const PatternWindow* w : {&onSecond, &onPrimary}) {
    RECT r = w->ClientRect();
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        differing += png.pixels[static_cast<size_t>(y) * png.width + (x + 1024)] !=
                     *w->ScreenPixel(x, y);
  }
  EXPECT_EQ(differing, 0) << "pixels of the two windows differ in the frame";
}

}  // namespace
