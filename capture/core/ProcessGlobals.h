// State shared by every capturer of the process.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/win32.h"

class MouseTracker;

extern std::mutex g_mouseTrackerMutex;
extern const std::string g_dpiMonitorExeName;
extern const std::wstring g_dpiMonitorExeNameW;

extern std::atomic<int32_t> g_mouseTrackerRefs;
extern MouseTracker* g_mouseTracker;
extern HANDLE g_mouseHookThread;
// Kept so that teardown can wake the thread's message loop.
extern DWORD g_mouseHookThreadId;
extern std::atomic<HHOOK> g_mouseHook;
extern std::atomic<bool> g_mouseHookRunning;
extern std::atomic<int32_t> g_mouseX;
extern std::atomic<int32_t> g_mouseY;
extern std::atomic<double> g_cachedSystemDpi;

// The virtual screen as GetSystemMetrics gave it last.
struct DisplayMetrics {
  int x = 0, y = 0, cx = 0, cy = 0, monitors = 0;
  bool operator==(const DisplayMetrics&) const = default;
};
extern std::atomic<uint32_t> g_displayGeneration;
extern std::atomic<bool> g_displayWatched;
// Checks made while no window watched, and whether the hook thread was asked
// for one, in this tracker's life.
extern std::atomic<int32_t> g_unwatchedChecks;
extern std::atomic<bool> g_displayWatchAsked;
extern std::mutex g_displayMetricsMutex;
extern DisplayMetrics g_displayMetrics;
// When they were last compared (GetTickCount64), under the same mutex.
extern bool g_displayMetricsTaken;
extern uint64_t g_displayMetricsTick;
