// The monitors and windows a run can name, and how a name given on the
// command line picks one of them.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

struct ListedMonitor {
  std::wstring name;  // the device name, as \\.\DISPLAY1
  RECT rect;          // on the virtual desktop
  bool primary;
};

struct ListedWindow {
  HWND handle;
  std::wstring title;
  RECT rect;  // frame included
};

// The monitors that are part of the desktop, in the system's order.
std::vector<ListedMonitor> AttachedMonitors();
// Visible top-level windows, the topmost first.
std::vector<ListedWindow> VisibleWindows();

// The monitor `name` names: its device name in any case, the \\.\ in
// front of it optional (DISPLAY2 names \\.\DISPLAY2). Null when none does.
const ListedMonitor* FindMonitor(const std::vector<ListedMonitor>& monitors,
                                 const std::wstring& name);

// The windows `wanted` names: those whose title is exactly `wanted`; when
// none is, those whose title holds it in any case; when none does either,
// the one whose handle it is, as --list-windows writes handles. One entry
// picks a window; several are ambiguous.
std::vector<const ListedWindow*> MatchWindows(const std::vector<ListedWindow>& windows,
                                              const std::wstring& wanted);

// How --list-windows writes a handle: 0x and hexadecimal digits.
std::string HandleText(HWND handle);
// L,T,R,B
std::string RectText(const RECT& rect);
// The line --list-windows writes for a window, as ambiguity lists it too.
std::string WindowLine(const ListedWindow& window);

// Arguments are UTF-8 (main makes them so on Windows); so is what is written.
std::wstring Widen(const std::string& s);
std::string Utf8(const std::wstring& s);
