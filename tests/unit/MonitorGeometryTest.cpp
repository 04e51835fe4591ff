#include "CaptureFixture.h"

namespace {

class MonitorGeometryTest : public SimwinTest {};

simwin::Monitor Primary() { return simwin::Monitor{}; }

simwin::Monitor Secondary(LONG x, LONG y, DWORD w, DWORD h, UINT32 targetId = 0) {
  simwin::Monitor m;
  m.deviceName = L"\\\\.\\DISPLAY2";
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.targetId = targetId;
  m.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  return m;
}

const RECT kPrimary = {0, 0, 1920, 1080};

struct SelectionCase {
  const char* name;
  std::vector<simwin::Monitor> monitors;
  std::wstring monitorName;
  UINT32 targetId;
  RECT expected;
};

TEST_F(MonitorGeometryTest, SelectsTheMonitorOrFallsBackToThePrimary) {
  const SelectionCase cases[] = {
      {"nothing set", {Primary(), Secondary(1920, 0, 800, 600)}, L"", 0, kPrimary},
      {"by name", {Primary(), Secondary(500, 0, 400, 300)}, L"\\\\.\\DISPLAY2", 0,
       {500, 0, 900, 300}},
      {"name left of the primary", {Primary(), Secondary(-1280, -200, 1280, 1024)},
       L"\\\\.\\DISPLAY2", 0, {-1280, -200, 0, 824}},
      {"unknown name", {Primary(), Secondary(500, 0, 400, 300)}, L"\\\\.\\DISPLAY9", 0, kPrimary},
      {"name differs in a trailing character", {Primary(), Secondary(500, 0, 400, 300)},
       L"\\\\.\\DISPLAY2 ", 0, kPrimary},
      {"name wins over target id", {Primary(), Secondary(500, 0, 400, 300, 7)},
       L"\\\\.\\DISPLAY1", 7, kPrimary},
      {"failed name falls back to the primary, not the target id",
       {Primary(), Secondary(500, 0, 400, 300, 7)}, L"\\\\.\\NOPE", 7, kPrimary},
      {"7680x4320 by name is too large", {Primary(), Secondary(1920, 0, 7680, 4320)},
       L"\\\\.\\DISPLAY2", 0, kPrimary},
      {"7679x4320 by name is too large", {Primary(), Secondary(1920, 0, 7679, 4320)},
       L"\\\\.\\DISPLAY2", 0, kPrimary},
      {"7680x4319 by name is too large", {Primary(), Secondary(1920, 0, 7680, 4319)},
       L"\\\\.\\DISPLAY2", 0, kPrimary},
      {"7679x4319 by name is accepted", {Primary(), Secondary(1920, 0, 7679, 4319)},
       L"\\\\.\\DISPLAY2", 0, {1920, 0, 9599, 4319}},
      {"zero-height mode by name", {Primary(), Secondary(1920, 0, 800, 0)}, L"\\\\.\\DISPLAY2",
       0, kPrimary},
      {"far edge wrapped past the coordinate range",
       {Primary(), Secondary(2147483600, 0, 800, 600)}, L"\\\\.\\DISPLAY2", 0, kPrimary},
      {"by target id", {Primary(), Secondary(1920, 0, 800, 600, 7)}, L"", 7,
       {1920, 0, 2720, 600}},
      {"target id 5 matches id 7", {Primary(), Secondary(1920, 0, 800, 600, 7)}, L"", 5,
       {1920, 0, 2720, 600}},
      {"target id 5 does not match id 4", {Primary(), Secondary(1920, 0, 800, 600, 4)}, L"", 5,
       kPrimary},
      {"7680x4320 by target id is too large", {Primary(), Secondary(1920, 0, 7680, 4320, 3)},
       L"", 3, kPrimary},
      {"7679x4319 by target id is accepted", {Primary(), Secondary(1920, 0, 7679, 4319, 3)},
       L"", 3, {1920, 0, 9599, 4319}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    simwin::SetMonitors(tc.monitors);
    TestCapturer c;
    c.SetMonitorName(tc.monitorName);
    c.SetMonitorTargetId(tc.targetId);
    EXPECT_EQ(ZTCaptureTestPeer::GetMonitorRect(c), tc.expected);
  }
}

TEST_F(MonitorGeometryTest, ThePrimaryIsTakenWithoutTheSizeTest) {
  simwin::Monitor huge = Primary();
  huge.width = 7680;
  huge.height = 4320;
  simwin::SetMonitors({huge});
  TestCapturer c;
  EXPECT_EQ(ZTCaptureTestPeer::GetMonitorRect(c), Rect(0, 0, 7680, 4320));
  c.SetMonitorName(L"\\\\.\\DISPLAY1");
  EXPECT_EQ(ZTCaptureTestPeer::GetMonitorRect(c), Rect(0, 0, 7680, 4320))
      << "refused by name, then taken as the primary";
}

TEST_F(MonitorGeometryTest, FailedSettingsQueriesFallBack) {
  auto secondary = Secondary(500, 0, 400, 300);
  secondary.settingsFail = true;
  simwin::SetMonitors({Primary(), secondary});
  TestCapturer c;
  c.SetMonitorName(L"\\\\.\\DISPLAY2");
  EXPECT_EQ(ZTCaptureTestPeer::GetMonitorRect(c), kPrimary);
  simwin::Monitors()[0].settingsFail = true;
  EXPECT_EQ(ZTCaptureTestPeer::GetMonitorRect(c), Rect(0, 0, 0, 0))
      << "no settings at all give an empty rectangle";
}

TEST_F(MonitorGeometryTest, TargetIdTakesTheLastMatchingPathAndSkipsBadModeIndices) {
  simwin::SetDisplayConfig(
      {{7, 0}, {15, 1}, {4, 2}, {7, DISPLAYCONFIG_PATH_MODE_IDX_INVALID}, {23, 3}},
      {{100, 0, 640, 480}, {200, 0, 800, 600}, {300, 0, 1024, 768}});
  TestCapturer c;
  c.SetMonitorTargetId(7);
  // 23 matches last but points past the modes, and so does the invalid index.
  EXPECT_EQ(ZTCaptureTestPeer::GetMonitorRect(c), Rect(200, 0, 1000, 600));
  c.SetMonitorTargetId(4);
  EXPECT_EQ(ZTCaptureTestPeer::GetMonitorRect(c), Rect(300, 0, 1324, 768));
  c.SetMonitorTargetId(32);
  EXPECT_EQ(ZTCaptureTestPeer::GetMonitorRect(c), kPrimary);
}

TEST_F(MonitorGeometryTest, DisplayConfigFailuresFallBackToThePrimary) {
  simwin::SetMonitors({Primary(), Secondary(1920, 0, 800, 600, 7)});
  TestCapturer c;
  c.SetMonitorTargetId(7);
  {
    simwin::Override sizes(&simwin::Overrides::GetDisplayConfigBufferSizes,
                           [](UINT32, UINT32*, UINT32*) -> LONG { return ERROR_INVALID_PARAMETER; });
    EXPECT_EQ(ZTCaptureTestPeer::GetMonitorRect(c), kPrimary);
    EXPECT_EQ(simwin::DisplayConfigQueries(), 0);
  }
  {
    simwin::Override query(&simwin::Overrides::QueryDisplayConfig,
                           [](UINT32, UINT32*, DISPLAYCONFIG_PATH_INFO*, UINT32*,
                              DISPLAYCONFIG_MODE_INFO*, DISPLAYCONFIG_TOPOLOGY_ID*) -> LONG {
                             return ERROR_INSUFFICIENT_BUFFER;
                           });
    EXPECT_EQ(ZTCaptureTestPeer::GetMonitorRect(c), kPrimary);
  }
  {
    // Counts no allocator can satisfy.
    simwin::Override sizes(&simwin::Overrides::GetDisplayConfigBufferSizes,
                           [](UINT32, UINT32* p, UINT32* m) -> LONG {
                             *p = 0x7fffffff;
                             *m = 0x7fffffff;
                             return ERROR_SUCCESS;
                           });
    EXPECT_EQ(ZTCaptureTestPeer::GetMonitorRect(c), kPrimary);
  }
  EXPECT_EQ(ZTCaptureTestPeer::GetMonitorRect(c), Rect(1920, 0, 2720, 600));
}

TEST_F(MonitorGeometryTest, OriginIsTheNamedMonitorsOrientation) {
  auto primary = Primary();
  primary.orientation = DMDO_180;
  auto secondary = Secondary(1920, 0, 800, 600, 7);
  secondary.orientation = DMDO_90;
  simwin::SetMonitors({primary, secondary});
  TestCapturer c;
  EXPECT_EQ(c.GetMonitorOrigin(), DMDO_180);
  c.SetMonitorTargetId(7);
  EXPECT_EQ(c.GetMonitorOrigin(), DMDO_180) << "the target id plays no part";
  c.SetMonitorName(L"\\\\.\\DISPLAY2");
  EXPECT_EQ(c.GetMonitorOrigin(), DMDO_90);
  c.SetMonitorName(L"\\\\.\\GONE");
  EXPECT_EQ(c.GetMonitorOrigin(), DMDO_DEFAULT) << "a failed query reads as unrotated";
}

TEST_F(MonitorGeometryTest, OpeningMeasuresTheSelectedMonitor) {
  simwin::SetMonitors({Primary(), Secondary(1920, 0, 800, 600, 7)});
  TestCapturer c;
  c.SetMonitorTargetId(7);
  ASSERT_TRUE(c.CreateCapturer(GetDesktopWindow(), Rect(1920, 0, 2720, 600)));
  EXPECT_EQ(c.m_monitorRect, Rect(1920, 0, 2720, 600));
  EXPECT_FALSE(c.WinSizeChanged());
  simwin::Monitors()[1].x = 2000;
  EXPECT_TRUE(c.WinSizeChanged());
  EXPECT_EQ(c.m_captureRect, Rect(2000, 0, 2800, 600));
  c.DestroyCapturer();
}

TEST_F(MonitorGeometryTest, EnumDisplayDevicesGivesTheLastSecondaryScale) {
  struct Case {
    const char* name;
    std::vector<simwin::Monitor> monitors;
    double expected;
  };
  auto scaled = [](const wchar_t* name, DWORD flags, int desktop, int horz) {
    simwin::Monitor m = Secondary(1920, 0, 1600, 900);
    m.deviceName = name;
    m.stateFlags = flags;
    m.desktopHorzRes = desktop;
    m.horzRes = horz;
    return m;
  };
  const Case cases[] = {
      {"only the primary", {Primary()}, 0.0},
      {"secondary at five quarters",
       {Primary(), scaled(L"\\\\.\\DISPLAY2", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 2000, 1600)},
       1.25},
      {"any further flag disqualifies",
       {Primary(), scaled(L"\\\\.\\DISPLAY2",
                          DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_MIRRORING_DRIVER,
                          2000, 1600)},
       0.0},
      {"the last qualifying device wins",
       {scaled(L"\\\\.\\DISPLAY3", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 3000, 2000), Primary(),
        scaled(L"\\\\.\\DISPLAY2", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP, 2000, 1600)},
       1.25},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    simwin::SetMonitors(tc.monitors);
    TestCapturer c;
    EXPECT_DOUBLE_EQ(ZTCaptureTestPeer::GetEnumDisplayDevices(c), tc.expected);
  }
}

}  // namespace
