// Internal state of the simulated desktop, shared by the area files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "simwin/control.h"

namespace simwin::detail {

struct ThreadRec {
  DWORD id = 0;
  bool finished = false;
};

struct KernelObject {
  enum class Kind { Thread, Process, Snapshot, Timer } kind;
  std::shared_ptr<ThreadRec> thread;  // Kind::Thread
  std::vector<Process> entries;       // Kind::Snapshot
  size_t cursor = 0;
  // Kind::Timer: its due time on the performance counter; 0 while unset.
  LONGLONG timerDue = 0;
};

struct HookEvent {
  UINT message = 0;
  MSLLHOOKSTRUCT data{};
  int procsRun = 0;
  bool done = false;
};

// A message sent to a window of another thread, run inside that thread's
// GetMessageW.
struct SentMessage {
  MSG msg{};
  bool done = false;
};

struct QueueItem {
  MSG msg{};
  std::shared_ptr<HookEvent> hook;  // set for a hook delivery
  std::shared_ptr<SentMessage> sent;  // set for a sent message
};

struct MessageQueue {
  std::deque<QueueItem> items;
};

struct HookRec {
  HHOOK handle = nullptr;
  HOOKPROC proc = nullptr;
  HookRecord record;
};

struct BitmapRec;

struct DcRec {
  enum class Kind { Screen, Window, Created, Memory } kind;
  HWND owner = nullptr;  // Kind::Window
  int monitor = -1;      // Kind::Created
  BitmapRec* selected = nullptr;  // Kind::Memory
  bool clientOnly = false;  // Kind::Window: GetDC's, the client area only
};

struct BitmapRec {
  LONG width = 0, height = 0, widthBytes = 0;
  WORD bitsPixel = 32;
  bool bottomUp = false;  // a section of positive height: its last row first
  std::vector<uint8_t> bits;
  DcRec* selectedInto = nullptr;
};

struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> breaches;

  std::vector<Monitor> monitors;
  int logPixelsX = 96;
  bool explicitConfig = false;
  std::vector<ConfigPath> configPaths;
  std::vector<SourceMode> configModes;
  int configQueries = 0;
  int deviceInfoQueries = 0;
  int settingsQueries = 0;
  int metricsCalls = 0;
  // The display as the last WM_DISPLAYCHANGE announced it.
  std::vector<Monitor> announcedMonitors;
  std::vector<ConfigPath> announcedPaths;
  std::vector<SourceMode> announcedModes;
  bool displayMessages = true;

  std::map<HWND, Window> windows;
  std::vector<HWND> zOrder;  // bottom first
  PixelFn desktopPixels;
  uintptr_t nextWindow = 0x10000;

  std::set<KernelObject*> handles;
  int runningThreads = 0;
  int threadsStarted = 0;
  std::map<DWORD, MessageQueue> queues;
  std::set<DWORD> pumping;  // threads waiting in GetMessageW
  std::set<DWORD> serviceThreads;  // made by CreateThread, still running
  std::vector<HookRec> hooks;  // oldest first
  std::set<HHOOK> endedHooks;  // freed with the thread that installed them
  uintptr_t nextHook = 0x5000;
  int callNextHookCalls = 0;

  std::vector<Process> processes;
  DWORD nextPid = 4000;
  UINT winExecResult = 33;
  ULONGLONG tickCount = 0;
  // The performance counter: held at perfHeldAt, or the steady clock's
  // ticks plus perfOffset.
  LONGLONG perfFrequency = 10'000'000;
  bool perfHeld = false;
  LONGLONG perfHeldAt = 0;
  LONGLONG perfOffset = 0;
  LONGLONG systemTimeShift = 0;
  std::vector<WinExecCall> winExecCalls;
  std::vector<CreateProcessCall> createProcessCalls;
  std::wstring libraryPath;
  std::map<std::wstring, std::wstring> shortPaths;

  std::set<DcRec*> dcs;
  std::set<BitmapRec*> bitmaps;
  CursorState cursor;

  bool dpiLinkAvailable = false;
  int dpiAccessLinkCalls = 0;
};

// An area whose state lives in its own file registers how Reset clears it
// and what it adds to Live(); register from a static object in that file.
struct Area {
  void (*reset)();
  void (*live)(LiveCounts&);
};
void RegisterArea(Area area);

State& S();
// The performance counter now; the caller holds S().mu.
LONGLONG CounterLocked();
// A new bitmap counted as a live GDI object; the caller holds S().mu.
BitmapRec* NewBitmap(LONG width, LONG height, LONG widthBytes, WORD bitsPixel);
// Pixel lookups for callers that hold S().mu.
uint32_t WindowPixelLocked(HWND hwnd, LONG x, LONG y);
uint32_t ScreenPixelLocked(LONG x, LONG y);
// A handle no window has had, never the desktop window's; the caller holds
// S().mu.
HWND NewWindowHandle();
// Records a breach; the caller holds S().mu.
void Breach(std::string what);
// The union of the monitors' rectangles; the caller holds S().mu.
RECT VirtualScreenLocked();
// Runs `msg` in the window procedure of `msg.hwnd` on `thread`, inside its
// GetMessageW: waits until it ran when the thread waits there now, else
// leaves it for that thread's next call. The caller does not hold S().mu.
void SendToThread(DWORD thread, const MSG& msg);
// Frees the hooks that a thread installed, as its end does on Windows; the
// caller holds S().mu.
void EndHooksOfThreadLocked(DWORD thread);
// Windowing (windowing.cpp); the caller holds S().mu. A window that exists
// and is not destroyed, else null.
Window* LiveWindowLocked(HWND h);
// Adds, or with a null proc removes, a class that every module finds, as
// it finds the system's own classes.
void SetSystemClass(const std::wstring& name, WNDPROC proc);
std::string Narrow(const std::wstring& w);

}  // namespace simwin::detail
