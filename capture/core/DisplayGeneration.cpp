#include "core/DisplayGeneration.h"

#include "core/ProcessGlobals.h"

namespace {

const wchar_t kWatchClass[] = L"ZTDisplayWatch";

HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

uint32_t DisplayGeneration::Current(uint64_t now) {
  bool due;
  {
    std::lock_guard<std::mutex> lock(g_displayMetricsMutex);
    due = !g_displayMetricsTaken || now - g_displayMetricsTick >= kMetricsIntervalMs;
    if (due) {
      g_displayMetricsTaken = true;
      g_displayMetricsTick = now;
    }
  }
  if (due) VirtualScreen();
  return g_displayGeneration.load();
}

bool DisplayGeneration::Watched() { return g_displayWatched.load(); }

// A request that could not be posted (the thread has no queue yet) is made
// again by a later check.
void DisplayGeneration::NoteUnwatchedCheck() {
  if (g_displayWatchAsked.load() || ++g_unwatchedChecks < kUnwatchedChecks) return;
  if (g_displayWatchAsked.exchange(true)) return;
  if (!PostThreadMessageW(g_mouseHookThreadId, kWatchRequest, 0, 0)) g_displayWatchAsked = false;
}

DisplayMetrics DisplayGeneration::VirtualScreen() {
  const DisplayMetrics seen{GetSystemMetrics(SM_XVIRTUALSCREEN),
                            GetSystemMetrics(SM_YVIRTUALSCREEN),
                            GetSystemMetrics(SM_CXVIRTUALSCREEN),
                            GetSystemMetrics(SM_CYVIRTUALSCREEN), GetSystemMetrics(SM_CMONITORS)};
  {
    std::lock_guard<std::mutex> lock(g_displayMetricsMutex);
    if (!(seen == g_displayMetrics)) {
      g_displayMetrics = seen;
      ++g_displayGeneration;
    }
  }
  return seen;
}

// The generation moves before the window counts as watching: a check that
// sees it watching then also sees that a change may have gone unheard
// while it was not.
HWND DisplayGeneration::CreateWatchWindow() {
  // The thread takes no input, so it needs no IME window, which the system
  // would make with the thread's first top-level window; under Wine that
  // window costs some 500 bytes that its thread's end does not give back.
  ImmDisableIME(GetCurrentThreadId());
  HMODULE module = ThisModule();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &DisplayGeneration::WatchProc;
  wc.hInstance = module;
  wc.lpszClassName = kWatchClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  HWND window = CreateWindowExW(0, kWatchClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                module, nullptr);
  if (!window) {
    UnregisterClassW(kWatchClass, module);
    return nullptr;
  }
  ++g_displayGeneration;
  g_displayWatched = true;
  return window;
}

void DisplayGeneration::DestroyWatchWindow(HWND window) {
  if (!window) return;
  g_displayWatched = false;
  DestroyWindow(window);
  UnregisterClassW(kWatchClass, ThisModule());
}

// A mode, position or orientation change brings WM_DISPLAYCHANGE; a scale
// change WM_SETTINGCHANGE or WM_DPICHANGED.
LRESULT CALLBACK DisplayGeneration::WatchProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  if (message == WM_DISPLAYCHANGE || message == WM_SETTINGCHANGE || message == WM_DPICHANGED)
    ++g_displayGeneration;
  return DefWindowProcW(window, message, wParam, lParam);
}
