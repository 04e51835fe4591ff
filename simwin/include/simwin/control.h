// The test-facing side of the simulated platform: script the desktop, look
// at what the library did with it, and check that nothing leaked.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "overrides.h"

namespace simwin {

// Back to one 1920x1080 primary monitor at (0, 0), no windows, no processes,
// no overrides, every counter at zero.
void Reset();

// Pairing and strictness breaches recorded since Reset, in words.
std::vector<std::string> Breaches();

// What is still alive: a test that cleaned up expects every one at zero.
struct LiveCounts {
  int dcs = 0;          // GetDC/CreateDCW/CreateCompatibleDC not yet given back
  int gdiObjects = 0;   // bitmaps and other GDI objects not deleted
  int handles = 0;      // kernel handles not closed (threads, processes, snapshots)
  int runningThreads = 0;
  int hooks = 0;
  int dpiClients = 0;
  int comObjects = 0;   // COM objects whose last reference was not released
  int windows = 0;      // windows that the code under test created and did not destroy
  // The same, made on threads that the code under test started itself
  // (CreateThread): windows of its own services, not of the host's threads.
  int serviceWindows = 0;
  int magnification = 0;  // MagInitialize not matched by MagUninitialize
  bool operator==(const LiveCounts&) const = default;
};
LiveCounts Live();
// Names what Live() reports as not zero, for assertion messages.
std::string DescribeLeaks();

// ---- Monitors --------------------------------------------------------------
struct Monitor {
  std::wstring deviceName = L"\\\\.\\DISPLAY1";
  LONG x = 0, y = 0;
  DWORD width = 1920, height = 1080;
  DWORD orientation = DMDO_DEFAULT;
  UINT32 targetId = 0;
  DWORD stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
  int desktopHorzRes = 1920;  // GetDeviceCaps of a DC made for this device
  int horzRes = 1920;
  bool settingsFail = false;  // EnumDisplaySettingsW refuses this device
  // Colour: a desktop composed in half floats (HDR, or Advanced Colour on
  // an SDR display), which DuplicateOutput1 hands over as such when asked;
  // GetDesc1's colour space (HDR: G2084 P2020, else G22 P709) and peak
  // luminance; the SDR white level of DisplayConfigGetDeviceInfo.
  bool halfFloatDesktop = false;
  bool hdr = false;
  float maxLuminance = 270.0f;
  ULONG sdrWhiteLevel = 1000;
};
// Replaces the monitor list. The first monitor whose flags say primary is
// the default display device; the display configuration is derived from
// the list (one path per monitor, in order) unless SetDisplayConfig was used.
void SetMonitors(std::vector<Monitor> monitors);
// Edits made through this reference reach the programs' windows as a
// display change at the next call of any stand-in, the moment the stand-in
// takes to be the one at which the system applies them.
std::vector<Monitor>& Monitors();
// A change of a monitor's name, flags, target id, mode, position or
// orientation, or of the display configuration, sends WM_DISPLAYCHANGE
// (wParam 32 bits per pixel, lParam the primary's width and height) to every
// top-level window that CreateWindowExW made, as Windows does: on its own
// thread, inside that thread's GetMessageW. Reset sends none; false here
// sends none either, until Reset or true.
void SetDisplayChangeMessages(bool sent);
// Display queries since Reset: EnumDisplaySettingsW, QueryDisplayConfig,
// and GetSystemMetrics of any metric.
struct DisplayQueryCounts {
  int settings = 0;
  int config = 0;
  int metrics = 0;
};
DisplayQueryCounts DisplayQueries();
void SetScreenLogPixelsX(int dpi);

struct ConfigPath {
  UINT32 targetId = 0;
  UINT32 sourceModeIdx = 0;
};
struct SourceMode {
  LONG x = 0, y = 0;
  UINT32 width = 0, height = 0;
};
// Scripts QueryDisplayConfig directly instead of deriving it from monitors.
void SetDisplayConfig(std::vector<ConfigPath> paths, std::vector<SourceMode> modes);
int DisplayConfigQueries();
// DisplayConfigGetDeviceInfo calls since Reset.
int DeviceInfoQueries();

// ---- Threads' DPI awareness ------------------------------------------------------
// The calling thread's context, as SetThreadDpiAwarenessContext last set it.
DPI_AWARENESS_CONTEXT ThreadDpiAwareness();

// ---- Pixels ------------------------------------------------------------------
// Pixels are 0xAARRGGBB. The default desktop shows DefaultPattern.
using PixelFn = std::function<uint32_t(LONG x, LONG y)>;
uint32_t DefaultPattern(LONG x, LONG y);
// The desktop behind every window, in virtual-desktop coordinates.
void SetDesktopPixels(PixelFn pixels);
// What the screen shows at (x, y): the topmost visible, not minimised
// window that covers it (the last created is on top), else the desktop.
uint32_t ScreenPixel(LONG x, LONG y);

// ---- Windows ---------------------------------------------------------------
struct Window {
  RECT rect{};          // on the virtual desktop, frame included
  bool visible = true;
  bool iconic = false;
  bool destroyed = false;
  // The window's own picture, in window coordinates (0, 0 is the top-left
  // of the frame); unset, it shows DefaultPattern shifted by the handle.
  PixelFn content;
  // Client area in window coordinates; empty means the whole window.
  RECT client{};
  // PrintWindow fails for a window that cannot be printed, and paints only
  // printArea (client coordinates; empty means the whole client area).
  bool printable = true;
  RECT printArea{};
  std::wstring title;  // what FindWindowW matches
  std::wstring className = L"SimwinTestWindow";  // what GetClassNameW reads
  HWND parent = nullptr;
  DWORD style = 0;  // WS_VISIBLE is read from and written to `visible`
  DWORD exStyle = 0;
  // Made by CreateWindowExW: counts in Live().windows while not destroyed,
  // and shows nothing on the simulated screen.
  bool created = false;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  DWORD thread = 0;  // the creating thread
};
HWND CreateTestWindow(RECT rect);
// The window's own pixel at window coordinates (x, y).
uint32_t WindowPixel(HWND hwnd, LONG x, LONG y);
Window& WindowOf(HWND hwnd);
// Windows that CreateWindowExW made since Reset, oldest first, destroyed ones
// included.
std::vector<HWND> CreatedWindows();
// A class as RegisterClassExW received it; false when no class has the name.
bool RegisteredClass(const std::wstring& name, WNDCLASSEXW& out);
// WM_QUIT messages posted to the calling thread and not yet taken.
int PendingQuits();
// What GetModuleHandleExA reports for the system module holding
// DefWindowProcW, and LoadCursorW for the system's arrow.
HMODULE DefWindowProcModule();
HCURSOR ArrowCursor();

// ---- Cursor ----------------------------------------------------------------
// The bitmaps GetIconInfo hands out, described as GDI describes them.
struct CursorImage {
  DWORD xHotspot = 0, yHotspot = 0;
  LONG maskWidth = 0, maskHeight = 0, maskWidthBytes = 0;  // height 2h when monochrome
  std::vector<uint8_t> maskBits;
  bool hasColor = false;
  LONG colorWidth = 0, colorHeight = 0, colorWidthBytes = 0;
  WORD colorBitsPixel = 32;
  std::vector<uint8_t> colorBits;
};
// A colour cursor: straight-alpha pixels and AND bits, rows padded to
// `maskWidthBytes` (0: the smallest even width GDI would use).
CursorImage ColorCursor(LONG w, LONG h, const std::function<uint32_t(LONG c, LONG r)>& pixel,
                        const std::function<bool(LONG c, LONG r)>& andBit,
                        LONG maskWidthBytes = 0);
// A monochrome cursor: AND rows stacked over XOR rows.
CursorImage MonochromeCursor(LONG w, LONG h, const std::function<bool(LONG c, LONG r)>& andBit,
                             const std::function<bool(LONG c, LONG r)>& xorBit,
                             LONG maskWidthBytes = 0);
struct CursorState {
  DWORD flags = 0;  // hidden unless a test shows it
  bool hasHandle = true;
  POINT position{};
  CursorImage image;
};
void SetCursor(CursorState cursor);
CursorState& Cursor();

// ---- Mouse hook --------------------------------------------------------------
// Delivers one low-level mouse event to the installed hooks on the threads
// that installed them, as the system does inside their GetMessageW, and
// waits until the chain has run. Returns the number of hooks that saw it.
int InjectMouseEvent(UINT message, LONG x, LONG y);
struct HookRecord {
  int idHook = 0;
  HINSTANCE module = nullptr;
  DWORD threadFilter = 0;
  DWORD installerThread = 0;
};
std::vector<HookRecord> InstalledHooks();
int CallNextHookExCalls();
HINSTANCE ExecutableModule();
// Threads started through CreateThread since Reset.
int ThreadsStarted();

// ---- Processes -----------------------------------------------------------------
struct Process {
  DWORD pid = 0;
  std::wstring exeFile;
};
void AddProcess(DWORD pid, std::wstring exeFile);
std::vector<Process> Processes();

// GetTickCount64's clock: at Reset it reads kResetTickCount, and it moves
// only when a test moves it.
constexpr ULONGLONG kResetTickCount = 1'000'000;
void AdvanceTickCount(ULONGLONG ms);
ULONGLONG TickCount();

// The performance counter: PerformanceFrequency() ticks a second (10 MHz
// after Reset), running with the host's steady clock. Held, it stands
// still but for AdvancePerformanceCounter and the program's own waits:
// Sleep(ms) moves it by ms (Sleep(0) by one microsecond, a yield's worth)
// and a waitable timer's wait to the timer's due time, at once. Reset lets
// it run again from the steady clock, and sets the wall clock's shift to 0.
void SetPerformanceFrequency(LONGLONG ticksPerSecond);
LONGLONG PerformanceFrequency();
void HoldPerformanceCounter();
void AdvancePerformanceCounter(LONGLONG ticks);
LONGLONG PerformanceCounter();
// Moves the wall clock (GetSystemTimeAsFileTime) by this many 100 ns
// units, forwards or backwards, as a time service or a user setting it does.
void ShiftSystemTime(LONGLONG hundredNs);

// WinExec returns this (and, above 31, adds a process named after the
// program's file name).
void SetWinExecResult(UINT result);
struct WinExecCall {
  std::string cmdLine;
  UINT show = 0;
};
std::vector<WinExecCall> WinExecCalls();

struct CreateProcessCall {
  std::wstring applicationName;  // empty when null was passed
  std::wstring commandLine;
  BOOL inheritHandles = FALSE;
  DWORD creationFlags = 0;
  bool defaultEnvironment = false;
  bool defaultDirectory = false;
  DWORD startupCb = 0;
  DWORD startupFlags = 0;
  WORD showWindow = 0;
};
std::vector<CreateProcessCall> CreateProcessCalls();

// Where the module holding the library's code pretends to live.
void SetLibraryPath(std::wstring path);
// GetShortPathNameW gives shortPath for longPath; every other path comes back
// as it is, as from a volume that keeps no 8.3 names.
void SetShortPath(std::wstring longPath, std::wstring shortPath);
const char* SystemDirectory();

}  // namespace simwin

namespace simwin {
// ---- DPI-monitor link (the stand-in DpiMonitorClient) ---------------------------
void SetDpiLinkAvailable(bool available);
int DpiAccessLinkCalls();
// Calls the callable of every live client with the value, on the calling
// thread, as the real client's thread would.
void DeliverDpi(unsigned int value);
}  // namespace simwin
