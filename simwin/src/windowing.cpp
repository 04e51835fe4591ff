// Window classes and the windows that the code under test creates. A
// message is sent by calling the window procedure on the calling thread,
// never with S().mu held; the stand-in sends only the messages named at each
// call. Windows that a test makes with CreateTestWindow take part too, but
// have no procedure and receive nothing. Strict where Windows is: destroying
// a window twice, or changing a destroyed one, is a breach, as is
// registering a class that exists already or destroying a window from a
// thread other than its creator's. A null or unknown handle fails quietly
// with ERROR_INVALID_WINDOW_HANDLE, as Windows fails it.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <list>
#include <set>

#include "state.h"

using namespace simwin::detail;

namespace {

int Saturated(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

struct ClassRec {
  WNDCLASSEXW wc{};
  std::wstring name;
  bool system = false;  // found whatever instance the caller names
  ATOM atom = 0;
};

struct Windowing {
  std::list<ClassRec> classes;  // a list: the records' names must not move
  std::vector<HWND> created;
  // Created windows that may still live, so that Live() need not walk
  // every window ever made.
  std::set<HWND> maybeAlive;
  ATOM nextAtom = 0xC000;
};

// Guarded by S().mu.
Windowing& W() {
  static Windowing state;
  return state;
}

const struct Registration {
  Registration() {
    RegisterArea({[] {
                    std::lock_guard<std::mutex> lock(S().mu);
                    W() = Windowing{};
                    // The windows that the desktop's reset kept.
                    for (const auto& [h, w] : S().windows)
                      if (w.created) W().maybeAlive.insert(h);
                  },
                  [](simwin::LiveCounts& c) {
                    std::lock_guard<std::mutex> lock(S().mu);
                    auto& alive = W().maybeAlive;
                    for (auto it = alive.begin(); it != alive.end();) {
                      auto w = S().windows.find(*it);
                      if (w == S().windows.end() || w->second.destroyed) {
                        it = alive.erase(it);
                      } else {
                        ++(S().serviceThreads.count(w->second.thread) ? c.serviceWindows
                                                                      : c.windows);
                        ++it;
                      }
                    }
                  }});
  }
} g_registration;

const HMODULE kSystemModule = reinterpret_cast<HMODULE>(0x77000000);
const HCURSOR kArrowCursor = reinterpret_cast<HCURSOR>(0x10003);

bool SameName(const std::wstring& a, LPCWSTR b) {
  size_t n = std::wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// A null instance stands for the executable's module, as RegisterClassExW
// and CreateWindowExW take it.
HINSTANCE InstanceOrExecutable(HINSTANCE instance) {
  return instance ? instance : simwin::ExecutableModule();
}

// A class of the instance, else a system class; atoms are not modelled.
ClassRec* FindClass(LPCWSTR name, HINSTANCE instance, bool systemToo) {
  if (!name || IS_INTRESOURCE(name)) return nullptr;
  for (auto& c : W().classes)
    if (!c.system && c.wc.hInstance == instance && SameName(c.name, name)) return &c;
  if (!systemToo) return nullptr;
  for (auto& c : W().classes)
    if (c.system && SameName(c.name, name)) return &c;
  return nullptr;
}

// The window `h` for a call that changes it: a destroyed window is a
// breach, a handle that never was a window fails quietly.
simwin::Window* ChangeableWindow(HWND h, const char* call) {
  auto it = S().windows.find(h);
  if (it != S().windows.end() && it->second.destroyed)
    Breach(std::string(call) + " on a window already destroyed");
  if (it == S().windows.end() || it->second.destroyed) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return &it->second;
}

// The stand-in sends no message across threads, so changing another
// thread's window, which Windows would do by a blocking send, is refused.
bool OnOwnThread(const simwin::Window& w, const char* call) {
  if (w.thread == 0 || w.thread == simwin::sim::GetCurrentThreadId()) return true;
  Breach(std::string(call) + " from a thread other than the window's creator");
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

LRESULT Send(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    simwin::Window* w = LiveWindowLocked(h);
    if (!w || !w->proc) return 0;
    proc = w->proc;
  }
  return proc(h, message, wParam, lParam);
}

// WM_DESTROY to the window and then to its children, WM_NCDESTROY once its
// children are gone, as DestroyWindow sends them.
void DestroyTree(HWND h) {
  Send(h, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    for (auto& [child, w] : S().windows)
      if (w.parent == h && !w.destroyed) children.push_back(child);
  }
  for (HWND child : children) DestroyTree(child);
  Send(h, WM_NCDESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(S().mu);
  if (auto* w = LiveWindowLocked(h)) {
    w->destroyed = true;
    w->visible = false;
    // Gone from the screen for good: every pixel lookup walks the z-order.
    auto& z = S().zOrder;
    z.erase(std::remove(z.begin(), z.end(), h), z.end());
  }
}

LONG_PTR ReadLong(const simwin::Window& w, int index) {
  switch (index) {
    case GWL_STYLE:
      return static_cast<LONG>((w.style & ~static_cast<DWORD>(WS_VISIBLE)) |
                               (w.visible ? static_cast<DWORD>(WS_VISIBLE) : 0u));
    case GWL_EXSTYLE:
      return static_cast<LONG>(w.exStyle);
    case GWLP_USERDATA:
      return w.userData;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w.proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w.instance);
    default:
      return 0;
  }
}

bool KnownIndex(int index) {
  return index == GWL_STYLE || index == GWL_EXSTYLE || index == GWLP_USERDATA ||
         index == GWLP_WNDPROC || index == GWLP_HINSTANCE;
}

bool PointerIndex(int index) { return index == GWLP_WNDPROC || index == GWLP_HINSTANCE; }

// Style writes send no WM_STYLECHANGING/WM_STYLECHANGED: nothing that uses
// the stand-in answers them.
LONG_PTR WriteLong(HWND h, int index, LONG_PTR value, bool pointerSized, const char* call) {
  std::lock_guard<std::mutex> lock(S().mu);
  simwin::Window* w = ChangeableWindow(h, call);
  if (!w) return 0;
  if (!KnownIndex(index) || (!pointerSized && PointerIndex(index) && sizeof(LONG_PTR) > sizeof(LONG))) {
    Breach(std::string(call) + " with an index it cannot write here");
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR old = ReadLong(*w, index);
  switch (index) {
    case GWL_STYLE:
      w->style = static_cast<DWORD>(value);
      w->visible = (w->style & static_cast<DWORD>(WS_VISIBLE)) != 0;
      break;
    case GWL_EXSTYLE:
      w->exStyle = static_cast<DWORD>(value);
      break;
    case GWLP_USERDATA:
      w->userData = value;
      break;
    case GWLP_WNDPROC:
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_HINSTANCE:
      w->instance = reinterpret_cast<HINSTANCE>(value);
      break;
  }
  SetLastError(ERROR_SUCCESS);
  return old;
}

LONG_PTR ReadLongOf(HWND h, int index) {
  std::lock_guard<std::mutex> lock(S().mu);
  const simwin::Window* w = LiveWindowLocked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!KnownIndex(index)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return ReadLong(*w, index);
}

// At most size - 1 characters and a terminator; the result is the number
// of characters copied.
int CopyName(const std::wstring& name, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
  std::wmemcpy(buffer, name.c_str(), n);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}

}  // namespace

namespace simwin::detail {

Window* LiveWindowLocked(HWND h) {
  auto it = S().windows.find(h);
  return it == S().windows.end() || it->second.destroyed ? nullptr : &it->second;
}

void SetSystemClass(const std::wstring& name, WNDPROC proc) {
  auto& classes = W().classes;
  classes.remove_if([&](const ClassRec& c) { return c.system && SameName(c.name, name.c_str()); });
  if (!proc) return;
  ClassRec rec;
  rec.name = name;
  rec.system = true;
  rec.wc.cbSize = sizeof(WNDCLASSEXW);
  rec.wc.lpfnWndProc = proc;
  rec.atom = W().nextAtom++;
  classes.push_back(rec);
}

}  // namespace simwin::detail

// Of the class's members only the procedure, the instance and the name take
// part; a null instance is the executable's module.
SIMWIN_DEFINE(ATOM, RegisterClassExW, (const WNDCLASSEXW* wc), (wc)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName ||
      IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc) {
    Breach("RegisterClassExW without cbSize, a class name and a window procedure");
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HINSTANCE instance = InstanceOrExecutable(wc->hInstance);
  if (FindClass(wc->lpszClassName, instance, false)) {
    Breach("RegisterClassExW of a class that is registered already");
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassRec rec;
  rec.wc = *wc;
  rec.wc.hInstance = instance;
  rec.name = wc->lpszClassName;
  rec.atom = W().nextAtom++;
  W().classes.push_back(rec);
  W().classes.back().wc.lpszClassName = W().classes.back().name.c_str();
  W().classes.back().wc.lpszMenuName = nullptr;
  return rec.atom;
}

// A null instance asks for the system's classes only.
SIMWIN_DEFINE(BOOL, GetClassInfoExW, (HINSTANCE instance, LPCWSTR name, LPWNDCLASSEXW wc),
              (instance, name, wc)) {
  std::lock_guard<std::mutex> lock(S().mu);
  ClassRec* c = FindClass(name, instance, true);
  if (!c || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wc = c->wc;
  return c->atom;
}

// Refused, as on Windows, while a window of the class exists.
SIMWIN_DEFINE(BOOL, UnregisterClassW, (LPCWSTR name, HINSTANCE instance), (name, instance)) {
  std::lock_guard<std::mutex> lock(S().mu);
  HINSTANCE owner = InstanceOrExecutable(instance);
  ClassRec* c = FindClass(name, owner, false);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (const auto& [h, w] : S().windows) {
    if (!w.destroyed && InstanceOrExecutable(w.instance) == owner &&
        SameName(w.className, c->name.c_str())) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  }
  W().classes.remove_if([&](const ClassRec& r) { return &r == c; });
  return TRUE;
}

// Sends WM_NCCREATE, WM_CREATE and then WM_SIZE, which the stand-in assumes
// every new window receives before CreateWindowExW returns, as it does on
// Windows for a window created with its final size. A child is placed in
// its parent's client area (the stand-in draws no frames, so a window's
// client area is all of it); CW_USEDEFAULT and owners are not modelled.
// WS_VISIBLE takes effect once the window exists, without WM_SHOWWINDOW.
SIMWIN_DEFINE(HWND, CreateWindowExW,
              (DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y,
               int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
               LPVOID param),
              (exStyle, className, title, style, x, y, width, height, parent, menu, instance,
               param)) {
  HWND h;
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                   title, className, exStyle};
  {
    std::lock_guard<std::mutex> lock(S().mu);
    ClassRec* c = FindClass(className, InstanceOrExecutable(instance), true);
    if (!c) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    RECT origin{};
    if (style & static_cast<DWORD>(WS_CHILD)) {
      simwin::Window* p = LiveWindowLocked(parent);
      if (!p) {
        SetLastError(parent ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TLW_WITH_WSCHILD);
        return nullptr;
      }
      origin = p->rect;
    }
    h = NewWindowHandle();
    simwin::Window& w = S().windows[h];
    w.rect = {origin.left + x, origin.top + y, origin.left + x + std::max(width, 0),
              origin.top + y + std::max(height, 0)};
    w.visible = false;
    w.title = title ? title : L"";
    w.className = c->name;
    w.parent = (style & static_cast<DWORD>(WS_CHILD)) ? parent : nullptr;
    w.style = style & ~static_cast<DWORD>(WS_VISIBLE);
    w.exStyle = exStyle;
    w.created = true;
    w.proc = c->wc.lpfnWndProc;
    w.instance = instance;
    w.thread = simwin::sim::GetCurrentThreadId();
    S().zOrder.push_back(h);
    W().created.push_back(h);
    W().maybeAlive.insert(h);
  }
  auto fail = [&] {
    std::lock_guard<std::mutex> lock(S().mu);
    if (auto* w = LiveWindowLocked(h)) w->destroyed = true;
    return nullptr;
  };
  if (!Send(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    Send(h, WM_NCDESTROY, 0, 0);
    return fail();
  }
  if (Send(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyTree(h);
    return fail();
  }
  Send(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(std::max(width, 0), std::max(height, 0)));
  std::lock_guard<std::mutex> lock(S().mu);
  simwin::Window* w = LiveWindowLocked(h);
  if (!w) return nullptr;
  w->visible = (style & static_cast<DWORD>(WS_VISIBLE)) != 0;
  return h;
}

SIMWIN_DEFINE(BOOL, DestroyWindow, (HWND h), (h)) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto it = S().windows.find(h);
    if (it == S().windows.end() || it->second.destroyed) {
      Breach(it == S().windows.end() ? "DestroyWindow of a handle that is no window"
                                     : "DestroyWindow of a window already destroyed");
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (!OnOwnThread(it->second, "DestroyWindow")) return FALSE;
  }
  DestroyTree(h);
  return TRUE;
}

// SW_HIDE, SW_SHOW and SW_SHOWNORMAL only; WM_SHOWWINDOW when the
// visibility changes. The result is whether the window was visible.
SIMWIN_DEFINE(BOOL, ShowWindow, (HWND h, int command), (h, command)) {
  bool was, now;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    simwin::Window* w = ChangeableWindow(h, "ShowWindow");
    if (!w || !OnOwnThread(*w, "ShowWindow")) return FALSE;
    if (command != SW_HIDE && command != SW_SHOW && command != SW_SHOWNORMAL) {
      Breach("ShowWindow with a command the stand-in does not model");
      return FALSE;
    }
    was = w->visible;
    now = command != SW_HIDE;
    w->visible = now;
  }
  if (was != now) Send(h, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
  return was ? TRUE : FALSE;
}

// Moves and sizes; WM_SIZE follows when the size changes, as DefWindowProc
// sends it from WM_WINDOWPOSCHANGED (which the stand-in does not send). The
// z-order is not modelled, and children do not move with their parent.
SIMWIN_DEFINE(BOOL, SetWindowPos,
              (HWND h, HWND insertAfter, int x, int y, int cx, int cy, UINT flags),
              (h, insertAfter, x, y, cx, cy, flags)) {
  (void)insertAfter;
  int width, height;
  bool resized;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    simwin::Window* w = ChangeableWindow(h, "SetWindowPos");
    if (!w || !OnOwnThread(*w, "SetWindowPos")) return FALSE;
    if (flags & ~(SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER)) {
      Breach("SetWindowPos with flags the stand-in does not model");
      return FALSE;
    }
    RECT origin{};
    if (simwin::Window* p = LiveWindowLocked(w->parent)) origin = p->rect;
    RECT& r = w->rect;
    width = (flags & SWP_NOSIZE) ? r.right - r.left : std::max(cx, 0);
    height = (flags & SWP_NOSIZE) ? r.bottom - r.top : std::max(cy, 0);
    resized = width != r.right - r.left || height != r.bottom - r.top;
    if (!(flags & SWP_NOMOVE)) {
      r.left = origin.left + x;
      r.top = origin.top + y;
    }
    r.right = r.left + width;
    r.bottom = r.top + height;
  }
  if (resized) Send(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  return TRUE;
}

SIMWIN_DEFINE(BOOL, GetClientRect, (HWND h, LPRECT rect), (h, rect)) {
  if (h == simwin::sim::GetDesktopWindow()) {
    RECT screen{};
    simwin::sim::GetWindowRect(h, &screen);
    *rect = {0, 0, screen.right - screen.left, screen.bottom - screen.top};
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(S().mu);
  const simwin::Window* w = LiveWindowLocked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const RECT& c = (w->client.right > w->client.left) ? w->client : w->rect;
  *rect = {0, 0, c.right - c.left, c.bottom - c.top};
  return TRUE;
}

SIMWIN_DEFINE(int, GetClassNameW, (HWND h, LPWSTR buffer, int size), (h, buffer, size)) {
  std::lock_guard<std::mutex> lock(S().mu);
  const simwin::Window* w = LiveWindowLocked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CopyName(w->className, buffer, size);
}

SIMWIN_DEFINE(HWND, GetParent, (HWND h), (h)) {
  std::lock_guard<std::mutex> lock(S().mu);
  const simwin::Window* w = LiveWindowLocked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return LiveWindowLocked(w->parent) ? w->parent : nullptr;
}

// Top-level windows, the topmost first, hidden ones too, as Windows
// enumerates them. The list is taken before the first call, so a window
// made or destroyed by the callback neither joins nor leaves it; the stand-in
// assumes that, as Windows does not say. A callback that returns FALSE
// stops the walk, and EnumWindows then returns FALSE.
SIMWIN_DEFINE(BOOL, EnumWindows, (WNDENUMPROC proc, LPARAM param), (proc, param)) {
  std::vector<HWND> topLevel;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    for (auto it = S().zOrder.rbegin(); it != S().zOrder.rend(); ++it) {
      const simwin::Window* w = LiveWindowLocked(*it);
      if (w && !LiveWindowLocked(w->parent)) topLevel.push_back(*it);
    }
  }
  for (HWND h : topLevel)
    if (!proc(h, param)) return FALSE;
  return TRUE;
}

// The title, as much of it as the buffer holds (Windows asks a window of
// the caller's own process through WM_GETTEXT; here the title is read).
SIMWIN_DEFINE(int, GetWindowTextW, (HWND h, LPWSTR buffer, int size), (h, buffer, size)) {
  std::lock_guard<std::mutex> lock(S().mu);
  const simwin::Window* w = LiveWindowLocked(h);
  if (buffer && size > 0) buffer[0] = L'\0';
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return CopyName(w->title, buffer, size);
}

SIMWIN_DEFINE(int, GetWindowTextLengthW, (HWND h), (h)) {
  std::lock_guard<std::mutex> lock(S().mu);
  const simwin::Window* w = LiveWindowLocked(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(w->title.size());
}

SIMWIN_DEFINE(LONG, GetWindowLongW, (HWND h, int index), (h, index)) {
  return static_cast<LONG>(ReadLongOf(h, index));
}

// GWLP_WNDPROC and GWLP_HINSTANCE cannot go through the 32-bit form where a
// pointer is wider, as on 64-bit Windows.
SIMWIN_DEFINE(LONG, SetWindowLongW, (HWND h, int index, LONG value), (h, index, value)) {
  return static_cast<LONG>(WriteLong(h, index, value, false, "SetWindowLongW"));
}

SIMWIN_DEFINE(LONG_PTR, GetWindowLongPtrW, (HWND h, int index), (h, index)) {
  return ReadLongOf(h, index);
}

SIMWIN_DEFINE(LONG_PTR, SetWindowLongPtrW, (HWND h, int index, LONG_PTR value),
              (h, index, value)) {
  return WriteLong(h, index, value, true, "SetWindowLongPtrW");
}

// WM_NCCREATE is accepted and WM_CLOSE destroys; everything else gives 0.
SIMWIN_DEFINE(LRESULT, DefWindowProcW, (HWND h, UINT message, WPARAM wParam, LPARAM lParam),
              (h, message, wParam, lParam)) {
  (void)wParam;
  (void)lParam;
  if (message == WM_NCCREATE) return TRUE;
  if (message == WM_CLOSE) ::DestroyWindow(h);
  return 0;
}

// Queued as a message; GetMessageW returns FALSE when it takes it.
SIMWIN_DEFINE(void, PostQuitMessage, (int code), (code)) {
  std::lock_guard<std::mutex> lock(S().mu);
  QueueItem item;
  item.msg.message = WM_QUIT;
  item.msg.wParam = static_cast<WPARAM>(code);
  S().queues[simwin::sim::GetCurrentThreadId()].items.push_back(item);
  S().cv.notify_all();
}

// The virtual screen, the number of monitors and the primary monitor's
// size; other metrics are not modelled.
SIMWIN_DEFINE(int, GetSystemMetrics, (int index), (index)) {
  RECT screen;
  int monitors;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    ++S().metricsCalls;
    screen = VirtualScreenLocked();
    monitors = static_cast<int>(S().monitors.size());
  }
  switch (index) {
    case SM_CMONITORS:
      return monitors;
    case SM_XVIRTUALSCREEN:
      return screen.left;
    case SM_YVIRTUALSCREEN:
      return screen.top;
    // Windows' virtual screen always fits an int; monitors a test scatters
    // across the whole coordinate range saturate instead of wrapping.
    case SM_CXVIRTUALSCREEN:
      return Saturated(int64_t{screen.right} - screen.left);
    case SM_CYVIRTUALSCREEN:
      return Saturated(int64_t{screen.bottom} - screen.top);
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      DEVMODEW dm{};
      dm.dmSize = sizeof(dm);
      simwin::sim::EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &dm);
      return static_cast<int>(index == SM_CXSCREEN ? dm.dmPelsWidth : dm.dmPelsHeight);
    }
    default: {
      std::lock_guard<std::mutex> lock(S().mu);
      Breach("GetSystemMetrics of a metric the stand-in does not model");
      return 0;
    }
  }
}

// Only the system's arrow exists.
SIMWIN_DEFINE(HCURSOR, LoadCursorW, (HINSTANCE instance, LPCWSTR name), (instance, name)) {
  if (!instance && name == IDC_ARROW) return kArrowCursor;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

// The address of DefWindowProcW lies in a system module of its own; every
// other request is answered as GetModuleHandleExW answers it.
SIMWIN_DEFINE(BOOL, GetModuleHandleExA, (DWORD flags, LPCSTR name, HMODULE* module),
              (flags, name, module)) {
  bool fromAddress = (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0;
  if (!fromAddress || !module ||
      name != reinterpret_cast<LPCSTR>(&::DefWindowProcW)) {
    std::wstring wide = fromAddress || !name ? L"" : std::wstring(name, name + std::strlen(name));
    LPCWSTR forward = fromAddress ? reinterpret_cast<LPCWSTR>(name) : name ? wide.c_str() : nullptr;
    return simwin::sim::GetModuleHandleExW(flags, forward, module);
  }
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
    std::lock_guard<std::mutex> lock(S().mu);
    Breach("GetModuleHandleExA took a module reference that is never freed");
  }
  *module = kSystemModule;
  return TRUE;
}

namespace {

bool SameMonitor(const simwin::Monitor& a, const simwin::Monitor& b) {
  return a.deviceName == b.deviceName && a.x == b.x && a.y == b.y && a.width == b.width &&
         a.height == b.height && a.orientation == b.orientation && a.targetId == b.targetId &&
         a.stateFlags == b.stateFlags;
}

bool SamePaths(const std::vector<simwin::ConfigPath>& a, const std::vector<simwin::ConfigPath>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& p, const auto& q) {
    return p.targetId == q.targetId && p.sourceModeIdx == q.sourceModeIdx;
  });
}

bool SameModes(const std::vector<simwin::SourceMode>& a, const std::vector<simwin::SourceMode>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& m, const auto& n) {
    return m.x == n.x && m.y == n.y && m.width == n.width && m.height == n.height;
  });
}

}  // namespace

namespace simwin::detail {

// Windows broadcasts it to every top-level window; a message-only window,
// which the stand-in does not model, would get nothing.
void AnnounceDisplayChange() {
  std::vector<MSG> targets;
  std::vector<DWORD> threads;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto& s = S();
    const std::vector<ConfigPath> noPaths;
    const std::vector<SourceMode> noModes;
    const auto& paths = s.explicitConfig ? s.configPaths : noPaths;
    const auto& modes = s.explicitConfig ? s.configModes : noModes;
    if (std::equal(s.monitors.begin(), s.monitors.end(), s.announcedMonitors.begin(),
                   s.announcedMonitors.end(), SameMonitor) &&
        SamePaths(paths, s.announcedPaths) && SameModes(modes, s.announcedModes))
      return;
    s.announcedMonitors = s.monitors;
    s.announcedPaths = paths;
    s.announcedModes = modes;
    if (!s.displayMessages) return;
    DWORD width = 0, height = 0;
    for (const auto& m : s.monitors)
      if (m.stateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) {
        width = m.width;
        height = m.height;
        break;
      }
    for (HWND h : W().maybeAlive) {
      const Window* w = LiveWindowLocked(h);
      if (!w || w->parent || !w->proc) continue;
      MSG msg{};
      msg.hwnd = h;
      msg.message = WM_DISPLAYCHANGE;
      msg.wParam = 32;
      msg.lParam = MAKELPARAM(width, height);
      targets.push_back(msg);
      threads.push_back(w->thread);
    }
  }
  const DWORD self = sim::GetCurrentThreadId();
  for (size_t i = 0; i < targets.size(); ++i) {
    if (threads[i] == self)
      Send(targets[i].hwnd, targets[i].message, targets[i].wParam, targets[i].lParam);
    else
      SendToThread(threads[i], targets[i]);
  }
}

}  // namespace simwin::detail

namespace simwin {

std::vector<HWND> CreatedWindows() {
  std::lock_guard<std::mutex> lock(S().mu);
  return W().created;
}

bool RegisteredClass(const std::wstring& name, WNDCLASSEXW& out) {
  std::lock_guard<std::mutex> lock(S().mu);
  for (const auto& c : W().classes) {
    if (!c.system && SameName(c.name, name.c_str())) {
      out = c.wc;
      return true;
    }
  }
  return false;
}

int PendingQuits() {
  std::lock_guard<std::mutex> lock(S().mu);
  auto& items = S().queues[sim::GetCurrentThreadId()].items;
  return static_cast<int>(std::count_if(items.begin(), items.end(), [](const QueueItem& i) {
    return !i.hook && i.msg.message == WM_QUIT;
  }));
}

HMODULE DefWindowProcModule() { return kSystemModule; }
HCURSOR ArrowCursor() { return kArrowCursor; }

}  // namespace simwin
