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

bool Alive(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return false;
  bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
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
  const DWORD self = GetCurrentProcessId();
  auto publish = [&] {
    if (uint32_t dpi = MeasureDpi()) shared->dpi.store(dpi);
    // A second copy started beside a live one leaves it the link, and takes
    // the link over once that one is gone.
    DWORD owner = shared->pid.load();
    if (owner != self && !(owner != 0 && Alive(owner)) && shared->dpi.load() != 0)
      shared->pid.store(self);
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
