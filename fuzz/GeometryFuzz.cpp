// Monitor geometry: any monitors (positions, modes, orientations, target
// ids, failing queries), any display-configuration answers, any requested
// rectangle and window state, through InitParam, WinSizeChanged and
// GetMonitorRect. Properties besides memory safety and defined
// arithmetic: GetMonitorRect gives a rectangle that passes the size test
// or the primary display's own; InitParam accepts exactly the rectangles
// whose frame fits the record, and then sizes the image and the buffer by
// them; WinSizeChanged never makes an empty rectangle the capture one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "simwin/control.h"

namespace {

const std::wstring kNames[] = {L"\\\\.\\DISPLAY1", L"\\\\.\\DISPLAY2", L"\\\\.\\DISPLAY3",
                               std::wstring(L"\\\\.\\DISPLAY1\0x", 14), L""};

LONG AnyCoordinate(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<LONG>(-5000, 9000) : in.ConsumeIntegral<LONG>();
}

DWORD AnySize(FuzzedDataProvider& in) {
  const DWORD edges[] = {0, 1, 7679, 7680, 4319, 4320, 0x7fffffff, 0xffffffff};
  return in.ConsumeBool() ? in.PickValueInArray(edges) : in.ConsumeIntegralInRange<DWORD>(0, 9000);
}

std::vector<simwin::Monitor> Monitors(FuzzedDataProvider& in) {
  std::vector<simwin::Monitor> ms;
  for (int i = in.ConsumeIntegralInRange<int>(0, 3); i >= 0; --i) {
    simwin::Monitor m;
    m.deviceName = in.PickValueInArray(kNames);
    m.x = AnyCoordinate(in);
    m.y = AnyCoordinate(in);
    m.width = AnySize(in);
    m.height = AnySize(in);
    m.orientation = in.ConsumeIntegralInRange<DWORD>(0, 5);
    m.targetId = in.ConsumeIntegral<UINT32>();
    m.stateFlags = in.ConsumeIntegral<DWORD>();
    m.settingsFail = in.ConsumeProbability<float>() < 0.1f;
    ms.push_back(m);
  }
  return ms;
}

void MaybeScriptDisplayConfig(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return;
  std::vector<simwin::ConfigPath> paths;
  std::vector<simwin::SourceMode> modes;
  for (int i = in.ConsumeIntegralInRange<int>(0, 4); i > 0; --i)
    paths.push_back({in.ConsumeIntegral<UINT32>(),
                     in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT32>(0, 5)
                                      : in.ConsumeIntegral<UINT32>()});
  for (int i = in.ConsumeIntegralInRange<int>(0, 4); i > 0; --i)
    modes.push_back({AnyCoordinate(in), AnyCoordinate(in), AnySize(in), AnySize(in)});
  simwin::SetDisplayConfig(paths, modes);
}

RECT AnyRect(FuzzedDataProvider& in) {
  return RECT{AnyCoordinate(in), AnyCoordinate(in), AnyCoordinate(in), AnyCoordinate(in)};
}

bool PassesSizeTest(const RECT& r) {
  int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
  return w > 0 && w < 7680 && h > 0 && h < 4320;
}

RECT PrimaryRect() {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &dm);
  return RECT{dm.dmPosition.x, dm.dmPosition.y,
              static_cast<LONG>(static_cast<uint32_t>(dm.dmPosition.x) + dm.dmPelsWidth),
              static_cast<LONG>(static_cast<uint32_t>(dm.dmPosition.y) + dm.dmPelsHeight)};
}

bool Same(const RECT& a, const RECT& b) { return std::memcmp(&a, &b, sizeof(RECT)) == 0; }

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TestCapturer& capturer = RunCapturer();
  FuzzedDataProvider in(data, size);
  simwin::Reset();
  simwin::SetMonitors(Monitors(in));
  MaybeScriptDisplayConfig(in);
  capturer.DestroyCapturer();
  capturer.SetMonitorName(in.ConsumeBool() ? in.PickValueInArray(kNames) : std::wstring());
  capturer.SetMonitorTargetId(in.ConsumeBool() ? in.ConsumeIntegral<UINT32>() : 0);
  capturer.SetExtendScreen(in.ConsumeBool());

  HWND window = simwin::CreateTestWindow(AnyRect(in));
  simwin::WindowOf(window).visible = in.ConsumeBool();
  simwin::WindowOf(window).iconic = in.ConsumeBool();
  HWND stale = simwin::CreateTestWindow(RECT{0, 0, 10, 10});
  simwin::WindowOf(stale).destroyed = true;
  const HWND targets[] = {GetDesktopWindow(), window, stale, nullptr};

  for (int step = in.ConsumeIntegralInRange<int>(1, 6); step > 0 && in.remaining_bytes(); --step) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {
        RECT r = AnyRect(in);
        int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
        bool fits = w >= 0 && h >= 0 && w <= INT32_MAX && h <= INT32_MAX &&
                    (h == 0 || w <= int64_t{UINT32_MAX} / 4 / h);
        // A frame that fits but is larger than the fuzzer lets one
        // allocation be is not asked for.
        if (fits && h != 0 && w > (int64_t{64} << 20) / 4 / h) break;
        HWND target = in.PickValueInArray(targets);
        bool opened = capturer.CreateCapturer(target, r);
        FUZZ_CHECK(opened == fits);
        if (opened) {
          FUZZ_CHECK(capturer.m_imageWidth == w && capturer.m_imageHeight == h);
          std::memset(capturer.m_frameBuffer, 0xAB, static_cast<size_t>(w * h) * 4);
        }
        break;
      }
      case 1: {
        RECT before = capturer.m_captureRect;
        capturer.WinSizeChanged();
        if (!Same(before, capturer.m_captureRect)) FUZZ_CHECK(!Empty(capturer.m_captureRect));
        break;
      }
      case 2: {
        RECT r = ZTCaptureTestPeer::GetMonitorRect(capturer);
        FUZZ_CHECK(PassesSizeTest(r) || Same(r, PrimaryRect()));
        capturer.GetMonitorOrigin();
        break;
      }
      default: {
        auto ms = simwin::Monitors();
        if (!ms.empty()) {
          ms[in.ConsumeIntegralInRange<size_t>(0, ms.size() - 1)].width = AnySize(in);
          simwin::SetMonitors(ms);
        }
        simwin::WindowOf(window).rect = AnyRect(in);
      }
    }
  }
  FUZZ_CHECK(simwin::Breaches().empty());
  return 0;
}
