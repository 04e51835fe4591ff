// Display settings, display devices, display configuration and DCs.
// Device names compare exactly, as the library passes back what Windows
// reported. A DC from GetDC goes back through ReleaseDC with the same
// window; only a DC from CreateDCW goes to DeleteDC.
#include <cstring>
#include <cwchar>

#include "state.h"

using namespace simwin::detail;

namespace {

int MonitorIndex(LPCWSTR name) {
  auto& ms = S().monitors;
  for (size_t i = 0; i < ms.size(); ++i) {
    if (name ? ms[i].deviceName == name
             : (ms[i].stateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0)
      return static_cast<int>(i);
  }
  return -1;
}

void ConfigOf(std::vector<simwin::ConfigPath>& paths, std::vector<simwin::SourceMode>& modes) {
  if (S().explicitConfig) {
    paths = S().configPaths;
    modes = S().configModes;
    return;
  }
  paths.clear();
  modes.clear();
  for (auto& m : S().monitors) {
    paths.push_back({m.targetId, static_cast<UINT32>(modes.size())});
    modes.push_back({m.x, m.y, m.width, m.height});
  }
}

DcRec* FindDc(HDC dc) {
  auto* rec = reinterpret_cast<DcRec*>(dc);
  return S().dcs.count(rec) ? rec : nullptr;
}

HDC NewDc(DcRec::Kind kind, HWND owner, int monitor) {
  auto* rec = new DcRec{kind, owner, monitor};
  S().dcs.insert(rec);
  return reinterpret_cast<HDC>(rec);
}

void DropDc(DcRec* rec) {
  S().dcs.erase(rec);
  delete rec;
}

}  // namespace

SIMWIN_DEFINE(BOOL, EnumDisplaySettingsW, (LPCWSTR name, DWORD mode, DEVMODEW* dm),
              (name, mode, dm)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!dm || dm->dmSize != sizeof(DEVMODEW)) {
    Breach("EnumDisplaySettingsW without dmSize set to the structure's size");
    return FALSE;
  }
  if (mode != ENUM_CURRENT_SETTINGS) {
    Breach("EnumDisplaySettingsW for a mode other than the current settings");
    return FALSE;
  }
  int i = MonitorIndex(name);
  if (i < 0 || S().monitors[i].settingsFail) return FALSE;
  const auto& m = S().monitors[i];
  std::wcsncpy(dm->dmDeviceName, m.deviceName.c_str(), CCHDEVICENAME - 1);
  dm->dmFields = DM_POSITION | DM_DISPLAYORIENTATION | DM_PELSWIDTH | DM_PELSHEIGHT;
  dm->dmPosition = {m.x, m.y};
  dm->dmDisplayOrientation = m.orientation;
  dm->dmPelsWidth = m.width;
  dm->dmPelsHeight = m.height;
  dm->dmBitsPerPel = 32;
  return TRUE;
}

SIMWIN_DEFINE(BOOL, EnumDisplayDevicesW,
              (LPCWSTR device, DWORD index, PDISPLAY_DEVICEW dd, DWORD flags),
              (device, index, dd, flags)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (device || flags) Breach("EnumDisplayDevicesW for monitors of an adapter");
  if (!dd || dd->cb != sizeof(DISPLAY_DEVICEW)) {
    Breach("EnumDisplayDevicesW without cb set to the structure's size");
    return FALSE;
  }
  if (index >= S().monitors.size()) return FALSE;
  const auto& m = S().monitors[index];
  std::wcsncpy(dd->DeviceName, m.deviceName.c_str(), 31);
  dd->DeviceName[31] = L'\0';
  dd->StateFlags = m.stateFlags;
  return TRUE;
}

SIMWIN_DEFINE(LONG, GetDisplayConfigBufferSizes, (UINT32 flags, UINT32* paths, UINT32* modes),
              (flags, paths, modes)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!paths || !modes ||
      (flags != QDC_ALL_PATHS && flags != QDC_ONLY_ACTIVE_PATHS && flags != QDC_DATABASE_CURRENT))
    return ERROR_INVALID_PARAMETER;
  std::vector<simwin::ConfigPath> p;
  std::vector<simwin::SourceMode> m;
  ConfigOf(p, m);
  *paths = static_cast<UINT32>(p.size());
  *modes = static_cast<UINT32>(m.size());
  return ERROR_SUCCESS;
}

SIMWIN_DEFINE(LONG, QueryDisplayConfig,
              (UINT32 flags, UINT32* numPaths, DISPLAYCONFIG_PATH_INFO* paths, UINT32* numModes,
               DISPLAYCONFIG_MODE_INFO* modes, DISPLAYCONFIG_TOPOLOGY_ID* topology),
              (flags, numPaths, paths, numModes, modes, topology)) {
  std::lock_guard<std::mutex> lock(S().mu);
  ++S().configQueries;
  if (!numPaths || !numModes || !paths || !modes) return ERROR_INVALID_PARAMETER;
  // Windows wants a topology pointer for the database query and none otherwise.
  if ((flags == QDC_DATABASE_CURRENT) != (topology != nullptr)) {
    Breach("QueryDisplayConfig with a topology pointer that does not fit the flags");
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<simwin::ConfigPath> p;
  std::vector<simwin::SourceMode> m;
  ConfigOf(p, m);
  if (*numPaths < p.size() || *numModes < m.size()) return ERROR_INSUFFICIENT_BUFFER;
  for (size_t i = 0; i < p.size(); ++i) {
    std::memset(&paths[i], 0, sizeof(paths[i]));
    paths[i].targetInfo.id = p[i].targetId;
    paths[i].sourceInfo.modeInfoIdx = p[i].sourceModeIdx;
  }
  for (size_t i = 0; i < m.size(); ++i) {
    std::memset(&modes[i], 0, sizeof(modes[i]));
    modes[i].infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
    modes[i].sourceMode.width = m[i].width;
    modes[i].sourceMode.height = m[i].height;
    modes[i].sourceMode.position = {m[i].x, m[i].y};
  }
  *numPaths = static_cast<UINT32>(p.size());
  *numModes = static_cast<UINT32>(m.size());
  if (topology) *topology = DISPLAYCONFIG_TOPOLOGY_EXTEND;
  return ERROR_SUCCESS;
}

SIMWIN_DEFINE(HDC, GetDC, (HWND hwnd), (hwnd)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!hwnd) return NewDc(DcRec::Kind::Screen, nullptr, -1);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end() || it->second.destroyed) return nullptr;
  return NewDc(DcRec::Kind::Window, hwnd, -1);
}

SIMWIN_DEFINE(int, ReleaseDC, (HWND hwnd, HDC dc), (hwnd, dc)) {
  std::lock_guard<std::mutex> lock(S().mu);
  DcRec* rec = FindDc(dc);
  if (!rec || rec->kind == DcRec::Kind::Created || rec->owner != hwnd) {
    Breach("ReleaseDC of a DC that GetDC did not give for that window");
    return 0;
  }
  DropDc(rec);
  return 1;
}

SIMWIN_DEFINE(HDC, CreateDCW,
              (LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* dm),
              (driver, device, port, dm)) {
  std::lock_guard<std::mutex> lock(S().mu);
  (void)port;
  (void)dm;
  LPCWSTR name = device ? device : driver;
  if (!name) return nullptr;
  int i = std::wcscmp(name, L"DISPLAY") == 0 ? MonitorIndex(nullptr) : MonitorIndex(name);
  if (i < 0) return nullptr;
  return NewDc(DcRec::Kind::Created, nullptr, i);
}

SIMWIN_DEFINE(BOOL, DeleteDC, (HDC dc), (dc)) {
  std::lock_guard<std::mutex> lock(S().mu);
  DcRec* rec = FindDc(dc);
  if (!rec || rec->kind != DcRec::Kind::Created) {
    Breach("DeleteDC of a DC that CreateDCW did not make");
    return FALSE;
  }
  DropDc(rec);
  return TRUE;
}

SIMWIN_DEFINE(int, GetDeviceCaps, (HDC dc, int index), (dc, index)) {
  std::lock_guard<std::mutex> lock(S().mu);
  DcRec* rec = FindDc(dc);
  if (!rec) {
    Breach("GetDeviceCaps on a DC that is not live");
    return 0;
  }
  int i = rec->kind == DcRec::Kind::Created ? rec->monitor : MonitorIndex(nullptr);
  const simwin::Monitor* m = i >= 0 ? &S().monitors[i] : nullptr;
  switch (index) {
    case LOGPIXELSX:
      return S().logPixelsX;
    case BITSPIXEL:
      return 32;
    case HORZRES:
      return m ? m->horzRes : 0;
    case DESKTOPHORZRES:
      return m ? m->desktopHorzRes : 0;
    case VERTRES:
    case DESKTOPVERTRES:
      return m ? static_cast<int>(m->height) : 0;
    default:
      return 0;
  }
}
