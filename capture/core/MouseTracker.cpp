#include "core/MouseTracker.h"

#include <cstdio>
#include <iostream>

#include "core/DisplayGeneration.h"
#include "core/ProcessGlobals.h"

// Acquire and Release both hold the mutex for their whole work: a teardown
// racing a new reference would otherwise leave that reference on a tracker
// whose hook is gone.
MouseTracker* MouseTracker::Acquire() {
  std::lock_guard<std::mutex> lock(g_mouseTrackerMutex);
  if (!g_mouseTracker) {
    MouseTracker* tracker = new MouseTracker;
    g_mouseHookRunning = true;
    DWORD id = 0;
    g_mouseHookThread = CreateThread(nullptr, 0, &MouseTracker::HookThreadProc, nullptr, 0, &id);
    g_mouseHookThreadId = g_mouseHookThread ? id : 0;
    g_unwatchedChecks = 0;
    g_displayWatchAsked = false;
    g_mouseTracker = tracker;
  }
  ++g_mouseTrackerRefs;
  return g_mouseTracker;
}

void MouseTracker::Release() {
  std::lock_guard<std::mutex> lock(g_mouseTrackerMutex);
  if (--g_mouseTrackerRefs == 0 && g_mouseTracker) {
    delete g_mouseTracker;
    g_mouseTracker = nullptr;
  }
}

DWORD WINAPI MouseTracker::HookThreadProc(LPVOID) {
  HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, &MouseTracker::HookProc, GetModuleHandleW(nullptr), 0);
  DWORD error = hook ? 0 : GetLastError();
  g_mouseHook = hook;
  if (!hook) {
    std::printf("ProcessMouseW failed\r\n");
    std::cout << "Error Code:" << static_cast<unsigned long>(error) << std::endl;
    return 0;
  }
  std::printf("ProcessMouseW success\r\n");
  std::cout << "success thead id:" << static_cast<unsigned long>(GetCurrentThreadId())
            << std::endl;
  // Display broadcasts are sent messages, run inside GetMessageW. The
  // window comes when the capturers' checks ask for it; one that cannot be
  // made leaves every capturer reading the display itself.
  HWND watch = nullptr;
  MSG msg;
  while (g_mouseHookRunning) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) continue;
    if (msg.hwnd)
      DispatchMessageW(&msg);
    else if (msg.message == DisplayGeneration::kWatchRequest && !watch)
      watch = DisplayGeneration::CreateWatchWindow();
  }
  DisplayGeneration::DestroyWatchWindow(watch);
  // Here, not after the thread has ended: the system frees a thread's hooks
  // with it, and the handle would then be dead.
  if (HHOOK installed = g_mouseHook.exchange(nullptr)) UnhookWindowsHookEx(installed);
  return 0;
}

LRESULT CALLBACK MouseTracker::HookProc(int code, WPARAM message, LPARAM data) {
  if (message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) {
    const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
    g_mouseX = event->pt.x;
    g_mouseY = event->pt.y;
  }
  return CallNextHookEx(g_mouseHook, code, message, data);
}

// The thread removes its hook itself before it returns, so once it has
// ended no hook is left, even one it was still installing.
MouseTracker::~MouseTracker() {
  if (g_mouseHookThread) {
    g_mouseHookRunning = false;
    // The thread may not have a message queue yet: post until it ends.
    do {
      PostThreadMessageW(g_mouseHookThreadId, WM_NULL, 0, 0);
    } while (WaitForSingleObject(g_mouseHookThread, 10) == WAIT_TIMEOUT);
    CloseHandle(g_mouseHookThread);
    g_mouseHookThread = nullptr;
    g_mouseHookThreadId = 0;
  }
  g_mouseX = 0;
  g_mouseY = 0;
}
