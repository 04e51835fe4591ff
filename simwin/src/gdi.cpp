// Display settings, display devices, display configuration, DCs and
// bitmaps. Device names compare exactly, as the library passes back what
// Windows reported. A DC from GetDC or GetWindowDC goes back through
// ReleaseDC with the same window; only a DC from CreateDCW or
// CreateCompatibleDC goes to DeleteDC; a bitmap selected into a live DC
// cannot be deleted. The display is 32 bits per pixel. A DIB section is a
// bitmap whose bits the caller holds: they live until DeleteObject; drawing
// is never batched, so GdiFlush has nothing to wait for.
#include <algorithm>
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
  if (rec->selected) rec->selected->selectedInto = nullptr;
  S().dcs.erase(rec);
  delete rec;
}

BitmapRec* FindBitmap(HGDIOBJ h) {
  auto* rec = static_cast<BitmapRec*>(h);
  return S().bitmaps.count(rec) ? rec : nullptr;
}

size_t PixelOffset(const BitmapRec& b, LONG x, LONG y) {
  const LONG row = b.bottomUp ? b.height - 1 - y : y;
  return static_cast<size_t>(row) * b.widthBytes + static_cast<size_t>(x) * 4;
}

// Source pixel of a copy from `dc` at device coordinates (x, y); pixels
// outside the source read as 0.
uint32_t SourcePixel(const DcRec& dc, LONG x, LONG y) {
  switch (dc.kind) {
    case DcRec::Kind::Screen:
      return ScreenPixelLocked(x, y);
    case DcRec::Kind::Window: {
      const auto& w = S().windows.at(dc.owner);
      RECT area{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
      if (dc.clientOnly && w.client.right > w.client.left) area = w.client;
      if (x < 0 || y < 0 || x >= area.right - area.left || y >= area.bottom - area.top) return 0;
      return WindowPixelLocked(dc.owner, area.left + x, area.top + y);
    }
    case DcRec::Kind::Created: {
      const auto& m = S().monitors[dc.monitor];
      return ScreenPixelLocked(m.x + x, m.y + y);
    }
    case DcRec::Kind::Memory: {
      const BitmapRec* b = dc.selected;
      if (!b || b->bitsPixel != 32 || x < 0 || y < 0 || x >= b->width || y >= b->height) return 0;
      uint32_t v;
      std::memcpy(&v, &b->bits[PixelOffset(*b, x, y)], 4);
      return v;
    }
  }
  return 0;
}

void PutPixel(BitmapRec& b, LONG x, LONG y, uint32_t v) {
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return;
  std::memcpy(&b.bits[PixelOffset(b, x, y)], &v, 4);
}

}  // namespace

namespace simwin::detail {
BitmapRec* NewBitmap(LONG width, LONG height, LONG widthBytes, WORD bitsPixel) {
  auto* b = new BitmapRec;
  b->width = width;
  b->height = height;
  b->widthBytes = widthBytes;
  b->bitsPixel = bitsPixel;
  b->bits.assign(static_cast<size_t>(widthBytes) * static_cast<size_t>(height), 0);
  S().bitmaps.insert(b);
  return b;
}
}  // namespace simwin::detail

SIMWIN_DEFINE(BOOL, EnumDisplaySettingsW, (LPCWSTR name, DWORD mode, DEVMODEW* dm),
              (name, mode, dm)) {
  std::lock_guard<std::mutex> lock(S().mu);
  ++S().settingsQueries;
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
    // The stand-in numbers sources as it lists paths: source i is monitor i.
    paths[i].sourceInfo.id = static_cast<UINT32>(i);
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

// Source names for source ids (monitor i for id i) and SDR white levels for
// target ids (the first monitor with that target id); the adapter id is
// not checked. Windows refuses a packet of the wrong size.
SIMWIN_DEFINE(LONG, DisplayConfigGetDeviceInfo, (DISPLAYCONFIG_DEVICE_INFO_HEADER * packet),
              (packet)) {
  std::lock_guard<std::mutex> lock(S().mu);
  ++S().deviceInfoQueries;
  if (!packet) return ERROR_INVALID_PARAMETER;
  const auto& monitors = S().monitors;
  switch (packet->type) {
    case DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME: {
      if (packet->size != sizeof(DISPLAYCONFIG_SOURCE_DEVICE_NAME)) return ERROR_INVALID_PARAMETER;
      if (packet->id >= monitors.size()) return ERROR_INVALID_PARAMETER;
      auto* name = reinterpret_cast<DISPLAYCONFIG_SOURCE_DEVICE_NAME*>(packet);
      std::memset(name->viewGdiDeviceName, 0, sizeof(name->viewGdiDeviceName));
      std::wcsncpy(name->viewGdiDeviceName, monitors[packet->id].deviceName.c_str(), 31);
      return ERROR_SUCCESS;
    }
    case DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL: {
      if (packet->size != sizeof(DISPLAYCONFIG_SDR_WHITE_LEVEL)) return ERROR_INVALID_PARAMETER;
      for (const auto& m : monitors)
        if (m.targetId == packet->id) {
          reinterpret_cast<DISPLAYCONFIG_SDR_WHITE_LEVEL*>(packet)->SDRWhiteLevel = m.sdrWhiteLevel;
          return ERROR_SUCCESS;
        }
      return ERROR_INVALID_PARAMETER;
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

int simwin::DeviceInfoQueries() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().deviceInfoQueries;
}

SIMWIN_DEFINE(HDC, GetDC, (HWND hwnd), (hwnd)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!hwnd) return NewDc(DcRec::Kind::Screen, nullptr, -1);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end() || it->second.destroyed) return nullptr;
  HDC dc = NewDc(DcRec::Kind::Window, hwnd, -1);
  // A window's GetDC draws in its client area, GetWindowDC's in the whole window.
  FindDc(dc)->clientOnly = true;
  return dc;
}

SIMWIN_DEFINE(int, ReleaseDC, (HWND hwnd, HDC dc), (hwnd, dc)) {
  std::lock_guard<std::mutex> lock(S().mu);
  DcRec* rec = FindDc(dc);
  bool fromGetDc = rec && (rec->kind == DcRec::Kind::Screen || rec->kind == DcRec::Kind::Window);
  if (!fromGetDc || rec->owner != hwnd) {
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
  if (!rec || (rec->kind != DcRec::Kind::Created && rec->kind != DcRec::Kind::Memory)) {
    Breach("DeleteDC of a DC that CreateDCW or CreateCompatibleDC did not make");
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

// The desktop window's DC is taken to use screen coordinates, the primary
// monitor's top-left at (0, 0), like the DC of GetDC(NULL); the window DC of
// no window is the screen's, as on Windows.
SIMWIN_DEFINE(HDC, GetWindowDC, (HWND hwnd), (hwnd)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!hwnd || hwnd == simwin::sim::GetDesktopWindow())
    return NewDc(DcRec::Kind::Screen, hwnd, -1);
  auto it = S().windows.find(hwnd);
  if (it == S().windows.end() || it->second.destroyed) return nullptr;
  return NewDc(DcRec::Kind::Window, hwnd, -1);
}

SIMWIN_DEFINE(HDC, CreateCompatibleDC, (HDC dc), (dc)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (dc && !FindDc(dc)) return nullptr;
  return NewDc(DcRec::Kind::Memory, nullptr, -1);
}

SIMWIN_DEFINE(HBITMAP, CreateCompatibleBitmap, (HDC dc, int cx, int cy), (dc, cx, cy)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!FindDc(dc) || cx < 0 || cy < 0) return nullptr;
  if (static_cast<uint64_t>(cx) * static_cast<uint64_t>(cy) * 4u > 0x7fffffffu) return nullptr;
  return reinterpret_cast<HBITMAP>(NewBitmap(cx, cy, cx * 4, 32));
}

SIMWIN_DEFINE(HGDIOBJ, SelectObject, (HDC dc, HGDIOBJ object), (dc, object)) {
  std::lock_guard<std::mutex> lock(S().mu);
  DcRec* rec = FindDc(dc);
  BitmapRec* bitmap = FindBitmap(object);
  if (!rec || !bitmap || rec->kind != DcRec::Kind::Memory) return nullptr;
  if (bitmap->selectedInto && bitmap->selectedInto != rec) {
    Breach("SelectObject of a bitmap selected into another DC");
    return nullptr;
  }
  BitmapRec* previous = rec->selected;
  if (previous) previous->selectedInto = nullptr;
  rec->selected = bitmap;
  bitmap->selectedInto = rec;
  // The stock 1x1 bitmap a new memory DC holds is not modelled.
  static int stockBitmap;
  return previous ? static_cast<HGDIOBJ>(previous) : static_cast<HGDIOBJ>(&stockBitmap);
}

SIMWIN_DEFINE(BOOL, BitBlt,
              (HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop),
              (dst, x, y, cx, cy, src, x1, y1, rop)) {
  std::lock_guard<std::mutex> lock(S().mu);
  DcRec* d = FindDc(dst);
  DcRec* s = FindDc(src);
  if (!d || !s) return FALSE;
  if (rop != SRCCOPY && rop != (SRCCOPY | CAPTUREBLT)) {
    Breach("BitBlt with a raster operation other than a plain copy");
    return FALSE;
  }
  if (d->kind != DcRec::Kind::Memory || !d->selected) return FALSE;
  if (s->kind == DcRec::Kind::Window && S().windows.at(s->owner).destroyed) return FALSE;
  for (int j = 0; j < cy; ++j)
    for (int i = 0; i < cx; ++i) PutPixel(*d->selected, x + i, y + j, SourcePixel(*s, x1 + i, y1 + j));
  return TRUE;
}

// Paints the client area (or the whole window) at the bitmap's top-left;
// what the window does not paint keeps its earlier content.
SIMWIN_DEFINE(BOOL, PrintWindow, (HWND hwnd, HDC dc, UINT flags), (hwnd, dc, flags)) {
  std::lock_guard<std::mutex> lock(S().mu);
  DcRec* d = FindDc(dc);
  auto it = S().windows.find(hwnd);
  if (!d || d->kind != DcRec::Kind::Memory || !d->selected || it == S().windows.end() ||
      it->second.destroyed || !it->second.printable)
    return FALSE;
  const simwin::Window& w = it->second;
  RECT area{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
  if ((flags & PW_CLIENTONLY) && w.client.right > w.client.left) area = w.client;
  RECT paint{0, 0, area.right - area.left, area.bottom - area.top};
  if (w.printArea.right > w.printArea.left) paint = w.printArea;
  for (LONG j = paint.top; j < paint.bottom; ++j)
    for (LONG i = paint.left; i < paint.right; ++i)
      PutPixel(*d->selected, i, j, WindowPixelLocked(hwnd, area.left + i, area.top + j));
  return TRUE;
}

SIMWIN_DEFINE(int, GetObjectW, (HGDIOBJ h, int c, LPVOID pv), (h, c, pv)) {
  std::lock_guard<std::mutex> lock(S().mu);
  BitmapRec* b = FindBitmap(h);
  if (!b || !pv || c < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP bm{};
  bm.bmWidth = b->width;
  bm.bmHeight = b->height;
  bm.bmWidthBytes = b->widthBytes;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = b->bitsPixel;
  std::memcpy(pv, &bm, sizeof(bm));
  return sizeof(BITMAP);
}

SIMWIN_DEFINE(LONG, GetBitmapBits, (HBITMAP h, LONG cb, LPVOID bits), (h, cb, bits)) {
  std::lock_guard<std::mutex> lock(S().mu);
  BitmapRec* b = FindBitmap(h);
  if (!b || !bits || cb <= 0) return 0;
  size_t n = std::min(static_cast<size_t>(cb), b->bits.size());
  std::memcpy(bits, b->bits.data(), n);
  return static_cast<LONG>(n);
}

// Only the 32-bit uncompressed sections the capturers draw into are modelled.
SIMWIN_DEFINE(HBITMAP, CreateDIBSection,
              (HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
               DWORD offset),
              (dc, info, usage, bits, section, offset)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (bits) *bits = nullptr;
  if (dc && !FindDc(dc)) {
    Breach("CreateDIBSection with a DC that is not live");
    return nullptr;
  }
  if (!info || info->bmiHeader.biSize != sizeof(BITMAPINFOHEADER)) {
    Breach("CreateDIBSection without biSize set to the header's size");
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (usage != DIB_RGB_COLORS || section || offset || h.biBitCount != 32 ||
      h.biCompression != BI_RGB) {
    Breach("CreateDIBSection other than a 32-bit BI_RGB section of its own memory");
    return nullptr;
  }
  const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  if (h.biPlanes != 1 || h.biWidth <= 0 || height == 0) return nullptr;
  if (static_cast<uint64_t>(h.biWidth) * static_cast<uint64_t>(height) * 4u > 0x7fffffffu)
    return nullptr;
  BitmapRec* b = NewBitmap(h.biWidth, static_cast<LONG>(height), h.biWidth * 4, 32);
  b->bottomUp = h.biHeight > 0;
  if (bits) *bits = b->bits.data();
  return reinterpret_cast<HBITMAP>(b);
}

SIMWIN_DEFINE(BOOL, GdiFlush, (), ()) { return TRUE; }

SIMWIN_DEFINE(BOOL, DeleteObject, (HGDIOBJ h), (h)) {
  std::lock_guard<std::mutex> lock(S().mu);
  BitmapRec* b = FindBitmap(h);
  if (!b) {
    Breach("DeleteObject of an object that is not live");
    return FALSE;
  }
  if (b->selectedInto) {
    Breach("DeleteObject of a bitmap still selected into a live DC");
    return FALSE;
  }
  S().bitmaps.erase(b);
  delete b;
  return TRUE;
}
