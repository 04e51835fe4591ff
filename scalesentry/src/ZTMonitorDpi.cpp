// The DPI helper: measures the display's DPI and publishes it through a
// session-local mapping until it is killed. It shows no window.
#include "DpiLink.h"

namespace {

uint32_t MeasureDpi() {
  HDC dc = GetDC(nullptr);
  if (!dc) return 0;
  int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<uint32_t>(dpi) : 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Unaware, the process would be told 96 whatever the display's scale.
  SetProcessDPIAware();
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(dpilink::Shared), dpilink::kMappingName);
  if (!mapping) return 1;
  auto* shared = static_cast<dpilink::Shared*>(
      MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(dpilink::Shared)));
  if (!shared) {
    CloseHandle(mapping);
    return 1;
  }
  const uint32_t self = GetCurrentProcessId();
  const uint64_t started = dpilink::StartTime(GetCurrentProcess());
  auto publish = [&] {
    if (uint32_t dpi = MeasureDpi()) shared->dpi.store(dpi);
    // A second copy started beside a live one leaves it the link, and takes
    // the link over once that one is gone. Of two copies taking it over at
    // once one wins the exchange, and writes its own start time again at its
    // next turn, over the loser's.
    uint32_t owner = shared->pid.load();
    if (owner == self) {
      dpilink::PublishStartTime(*shared, started);
    } else if (shared->dpi.load() != 0 && started != 0 && !dpilink::HolderRunning(*shared)) {
      dpilink::PublishStartTime(*shared, started);
      shared->pid.compare_exchange_strong(owner, self);
    }
  };
  publish();
  // A message loop rather than Sleep: whoever starts the helper with WinExec
  // waits until it is idle in GetMessage, for up to 30 seconds.
  SetTimer(nullptr, 0, 250, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0)
    if (msg.message == WM_TIMER) publish();
  UnmapViewOfFile(shared);
  CloseHandle(mapping);
  return 0;
}
