#include "BlackFrames.h"

#include <cstdint>
#include <cstring>

#include "platform/win32.h"

namespace {

// Above 0: the sign clear, not zero, not NaN (infinity is 0x7C00).
bool PositiveHalf(uint16_t half) { return half != 0 && half <= 0x7C00; }

}  // namespace

bool ColourBlack(const BMP& frame, ZTPixelFormat format) {
  if (format == ZTPixelFormat::RGBA16F) {
    for (uint32_t i = 0; i + 7 < frame.size; i += 8) {
      uint16_t rgb[3];
      std::memcpy(rgb, frame.data + i, sizeof rgb);
      if (PositiveHalf(rgb[0]) || PositiveHalf(rgb[1]) || PositiveHalf(rgb[2])) return false;
    }
    return true;
  }
  for (uint32_t i = 0; i + 3 < frame.size; i += 4) {
    uint32_t pixel;
    std::memcpy(&pixel, frame.data + i, 4);
    if (pixel & 0x00FFFFFFu) return false;
  }
  return true;
}

std::string BlackFrameReason(const BlackContext& c) {
  if (c.backend == "printwindow" && c.desktopWindow)
    return "PrintWindow of the desktop window draws black here; gdi captures the desktop";
  if (c.backend == "d3d9" && c.underWine) return "Wine reads the Direct3D 9 front buffer as black";
  if (c.offMonitors) return "the target is off every monitor (see --list-monitors)";
  if (c.sceneOffTarget) return "the scene's window is not on the target";
  return "";
}

bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}
