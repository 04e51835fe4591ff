#include "core/ProcessGlobals.h"

// Constructed in this order at load, destroyed in reverse at unload.
std::mutex g_mouseTrackerMutex;
const std::string g_dpiMonitorExeName = "ZTMonitorDpi.exe";
const std::wstring g_dpiMonitorExeNameW = L"ZTMonitorDpi.exe";
std::mutex g_displayMetricsMutex;

std::atomic<int32_t> g_mouseTrackerRefs{0};
MouseTracker* g_mouseTracker = nullptr;
HANDLE g_mouseHookThread = nullptr;
DWORD g_mouseHookThreadId = 0;
std::atomic<HHOOK> g_mouseHook{nullptr};
std::atomic<bool> g_mouseHookRunning{true};
std::atomic<int32_t> g_mouseX{0};
std::atomic<int32_t> g_mouseY{0};
// Unlocked but atomic: concurrent first readings store the same value.
std::atomic<double> g_cachedSystemDpi{0.0};

// Only ever compared for equality, so its wrap is harmless.
std::atomic<uint32_t> g_displayGeneration{0};
std::atomic<bool> g_displayWatched{false};
std::atomic<int32_t> g_unwatchedChecks{0};
std::atomic<bool> g_displayWatchAsked{false};
DisplayMetrics g_displayMetrics;
bool g_displayMetricsTaken = false;
uint64_t g_displayMetricsTick = 0;
