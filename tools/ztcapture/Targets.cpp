#include "Targets.h"

#include <cstdint>
#include <cstdio>
#include <cwctype>

namespace {

// Windows' own case mapping on Windows; the simulated desktop's names are
// ASCII.
std::wstring Folded(std::wstring s) {
#ifdef _WIN32
  if (!s.empty()) CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
#else
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
#endif
  return s;
}

bool MonitorRect(const WCHAR* device, RECT& rect) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  if (!EnumDisplaySettingsW(device, ENUM_CURRENT_SETTINGS, &dm)) return false;
  rect = {dm.dmPosition.x, dm.dmPosition.y, static_cast<LONG>(dm.dmPosition.x + dm.dmPelsWidth),
          static_cast<LONG>(dm.dmPosition.y + dm.dmPelsHeight)};
  return true;
}

BOOL CALLBACK AddWindow(HWND hwnd, LPARAM param) {
  auto& windows = *reinterpret_cast<std::vector<ListedWindow>*>(param);
  ListedWindow w{hwnd, {}, {}};
  if (!IsWindowVisible(hwnd) || !GetWindowRect(hwnd, &w.rect)) return TRUE;
  int length = GetWindowTextLengthW(hwnd);
  if (length > 0) {
    w.title.resize(static_cast<size_t>(length) + 1);
    w.title.resize(static_cast<size_t>(GetWindowTextW(hwnd, w.title.data(), length + 1)));
  }
  windows.push_back(std::move(w));
  return TRUE;
}

}  // namespace

std::vector<ListedMonitor> AttachedMonitors() {
  std::vector<ListedMonitor> monitors;
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device);
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
    if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
    ListedMonitor m{device.DeviceName, {}, (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0};
    if (MonitorRect(device.DeviceName, m.rect)) monitors.push_back(m);
  }
  return monitors;
}

std::vector<ListedWindow> VisibleWindows() {
  std::vector<ListedWindow> windows;
  EnumWindows(AddWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

const ListedMonitor* FindMonitor(const std::vector<ListedMonitor>& monitors,
                                 const std::wstring& name) {
  const std::wstring prefix = L"\\\\.\\";
  std::wstring wanted = Folded(name.compare(0, prefix.size(), prefix) == 0 ? name : prefix + name);
  for (const ListedMonitor& m : monitors)
    if (Folded(m.name) == wanted) return &m;
  return nullptr;
}

std::vector<const ListedWindow*> MatchWindows(const std::vector<ListedWindow>& windows,
                                              const std::wstring& wanted) {
  std::vector<const ListedWindow*> found;
  for (const ListedWindow& w : windows)
    if (w.title == wanted) found.push_back(&w);
  if (!found.empty()) return found;
  const std::wstring folded = Folded(wanted);
  for (const ListedWindow& w : windows)
    if (Folded(w.title).find(folded) != std::wstring::npos) found.push_back(&w);
  if (!found.empty()) return found;
  for (const ListedWindow& w : windows)
    if (folded == Widen(HandleText(w.handle))) found.push_back(&w);
  return found;
}

std::string HandleText(HWND handle) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
  return text;
}

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

std::string WindowLine(const ListedWindow& w) {
  return HandleText(w.handle) + " \"" + Utf8(w.title) + "\" " + RectText(w.rect);
}

std::wstring Widen(const std::string& s) {
#ifdef _WIN32
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring wide(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), wide.data(), n);
  return wide;
#else
  return std::wstring(s.begin(), s.end());  // the simulated desktop's names are ASCII
#endif
}

std::string Utf8(const std::wstring& s) {
#ifdef _WIN32
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string narrow(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), narrow.data(), n,
                        nullptr, nullptr);
  return narrow;
#else
  std::string narrow;
  for (wchar_t c : s) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
#endif
}
