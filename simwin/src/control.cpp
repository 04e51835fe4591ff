#include <sstream>

#include "simwin/com.h"

#include "state.h"

namespace simwin {
std::atomic<int>& LiveComObjects() {
  static std::atomic<int> count{0};
  return count;
}

namespace detail {

void ResetDesktop(State& s);

// A program that never calls Reset still starts on the default desktop.
// Never destroyed: a thread of the simulation may still wait on it while
// the program exits, and destroying a waited-on condition blocks.
State& S() {
  static State& state = *new State;
  static const bool initialised = (ResetDesktop(state), true);
  (void)initialised;
  return state;
}

void Breach(std::string what) { S().breaches.push_back(std::move(what)); }

std::string Narrow(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

Overrides& OverrideTable() {
  static Overrides table;
  return table;
}

std::mutex& OverrideMutex() {
  static std::mutex mu;
  return mu;
}

int LiveDpiClients();

std::vector<Area>& Areas() {
  static std::vector<Area> areas;
  return areas;
}

void RegisterArea(Area area) { Areas().push_back(area); }

}  // namespace detail

using detail::S;

void Reset() {
  {
    std::lock_guard<std::mutex> lock(detail::OverrideMutex());
    detail::OverrideTable() = Overrides{};
  }
  {
    std::lock_guard<std::mutex> lock(S().mu);
    detail::ResetDesktop(S());
  }
  for (const auto& area : detail::Areas())
    if (area.reset) area.reset();
}

namespace detail {
void ResetDesktop(State& s) {
  s.breaches.clear();
  s.monitors = {Monitor{}};
  s.logPixelsX = 96;
  s.explicitConfig = false;
  s.configPaths.clear();
  s.configModes.clear();
  s.configQueries = 0;
  s.deviceInfoQueries = 0;
  s.settingsQueries = 0;
  s.metricsCalls = 0;
  s.announcedMonitors = s.monitors;
  s.announcedPaths.clear();
  s.announcedModes.clear();
  s.displayMessages = true;
  // Windows of threads that the code under test started and that still
  // run are its own, as its hooks are; every other window goes.
  for (auto it = s.windows.begin(); it != s.windows.end();) {
    const Window& w = it->second;
    if (w.created && !w.destroyed && s.serviceThreads.count(w.thread))
      ++it;
    else
      it = s.windows.erase(it);
  }
  std::erase_if(s.zOrder, [&](HWND h) { return !s.windows.count(h); });
  s.desktopPixels = nullptr;
  s.threadsStarted = 0;
  s.callNextHookCalls = 0;
  s.processes.clear();
  s.nextPid = 4000;
  s.winExecResult = 33;
  s.tickCount = kResetTickCount;
  s.perfFrequency = 10'000'000;
  s.perfHeld = false;
  s.perfOffset = 0;
  s.systemTimeShift = 0;
  s.winExecCalls.clear();
  s.createProcessCalls.clear();
  s.libraryPath = L"C:\\Program Files\\ZT\\ZTWinScreenCapture.dll";
  s.shortPaths.clear();
  s.cursor = CursorState{};
  s.dpiLinkAvailable = false;
  s.dpiAccessLinkCalls = 0;
  // Handles, hooks, DCs and threads are left alone: they belong to whoever
  // made them, and Live() shows what a test failed to give back. The
  // window classes go with the windowing area's reset.
}
}  // namespace detail

std::vector<std::string> Breaches() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().breaches;
}

LiveCounts Live() {
  LiveCounts c;
  {
    auto& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    c.dcs = static_cast<int>(s.dcs.size());
    c.gdiObjects = static_cast<int>(s.bitmaps.size());
    c.handles = static_cast<int>(s.handles.size());
    c.runningThreads = s.runningThreads;
    c.hooks = static_cast<int>(s.hooks.size());
  }
  c.dpiClients = detail::LiveDpiClients();
  c.comObjects = LiveComObjects();
  for (const auto& area : detail::Areas())
    if (area.live) area.live(c);
  return c;
}

std::string DescribeLeaks() {
  LiveCounts c = Live();
  std::ostringstream out;
  if (c.dcs) out << c.dcs << " DC(s) ";
  if (c.handles) out << c.handles << " handle(s) ";
  if (c.runningThreads) out << c.runningThreads << " running thread(s) ";
  if (c.hooks) out << c.hooks << " hook(s) ";
  if (c.dpiClients) out << c.dpiClients << " DPI client(s) ";
  if (c.gdiObjects) out << c.gdiObjects << " GDI object(s) ";
  if (c.comObjects) out << c.comObjects << " COM object(s) ";
  if (c.windows) out << c.windows << " window(s) ";
  if (c.serviceWindows) out << c.serviceWindows << " service thread window(s) ";
  if (c.magnification) out << c.magnification << " Magnification initialisation(s) ";
  return out.str();
}

void SetMonitors(std::vector<Monitor> monitors) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    S().monitors = std::move(monitors);
  }
  detail::AnnounceDisplayChange();
}

void SetDisplayChangeMessages(bool sent) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().displayMessages = sent;
}

DisplayQueryCounts DisplayQueries() {
  std::lock_guard<std::mutex> lock(S().mu);
  return DisplayQueryCounts{S().settingsQueries, S().configQueries, S().metricsCalls};
}

std::vector<Monitor>& Monitors() { return S().monitors; }

void SetScreenLogPixelsX(int dpi) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().logPixelsX = dpi;
}

void SetDisplayConfig(std::vector<ConfigPath> paths, std::vector<SourceMode> modes) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    S().explicitConfig = true;
    S().configPaths = std::move(paths);
    S().configModes = std::move(modes);
  }
  detail::AnnounceDisplayChange();
}

int DisplayConfigQueries() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().configQueries;
}

HWND CreateTestWindow(RECT rect) {
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  HWND h = detail::NewWindowHandle();
  s.windows[h].rect = rect;
  s.zOrder.push_back(h);
  return h;
}

namespace detail {
HWND NewWindowHandle() {
  HWND h;
  do {
    h = reinterpret_cast<HWND>(S().nextWindow);
    S().nextWindow += 0x10;
  } while (h == sim::GetDesktopWindow());
  return h;
}
}  // namespace detail

Window& WindowOf(HWND hwnd) { return S().windows.at(hwnd); }

uint32_t DefaultPattern(LONG x, LONG y) {
  uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  return 0xFF000000u | ((ux * 3u) & 0xFFu) << 16 | ((uy * 5u) & 0xFFu) << 8 | ((ux + uy) & 0xFFu);
}

void SetDesktopPixels(PixelFn pixels) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().desktopPixels = std::move(pixels);
}

namespace detail {
// Callers hold S().mu; pixel functions must not call back into simwin.
uint32_t WindowPixelLocked(HWND hwnd, LONG x, LONG y) {
  const Window& w = S().windows.at(hwnd);
  if (w.content) return w.content(x, y);
  LONG shift = static_cast<LONG>(reinterpret_cast<uintptr_t>(hwnd) >> 4);
  return DefaultPattern(x + shift, y + 2 * shift);
}

uint32_t ScreenPixelLocked(LONG x, LONG y) {
  auto& s = S();
  for (auto it = s.zOrder.rbegin(); it != s.zOrder.rend(); ++it) {
    const Window& w = s.windows.at(*it);
    if (w.destroyed || !w.visible || w.iconic || w.created) continue;
    if (x >= w.rect.left && x < w.rect.right && y >= w.rect.top && y < w.rect.bottom)
      return WindowPixelLocked(*it, x - w.rect.left, y - w.rect.top);
  }
  return s.desktopPixels ? s.desktopPixels(x, y) : DefaultPattern(x, y);
}
}  // namespace detail

uint32_t WindowPixel(HWND hwnd, LONG x, LONG y) {
  std::lock_guard<std::mutex> lock(S().mu);
  return detail::WindowPixelLocked(hwnd, x, y);
}

uint32_t ScreenPixel(LONG x, LONG y) {
  std::lock_guard<std::mutex> lock(S().mu);
  return detail::ScreenPixelLocked(x, y);
}

std::vector<HookRecord> InstalledHooks() {
  std::lock_guard<std::mutex> lock(S().mu);
  std::vector<HookRecord> out;
  for (auto& h : S().hooks) out.push_back(h.record);
  return out;
}

int CallNextHookExCalls() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().callNextHookCalls;
}

int ThreadsStarted() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().threadsStarted;
}

void AddProcess(DWORD pid, std::wstring exeFile) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().processes.push_back({pid, std::move(exeFile)});
}

std::vector<Process> Processes() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().processes;
}

void AdvanceTickCount(ULONGLONG ms) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().tickCount += ms;
}

ULONGLONG TickCount() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().tickCount;
}

void SetPerformanceFrequency(LONGLONG ticksPerSecond) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().perfFrequency = ticksPerSecond;
}

LONGLONG PerformanceFrequency() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().perfFrequency;
}

void HoldPerformanceCounter() {
  LARGE_INTEGER now;
  sim::QueryPerformanceCounter(&now);
  std::lock_guard<std::mutex> lock(S().mu);
  S().perfHeldAt = now.QuadPart;
  S().perfHeld = true;
}

void AdvancePerformanceCounter(LONGLONG ticks) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (S().perfHeld)
    S().perfHeldAt += ticks;
  else
    S().perfOffset += ticks;
}

LONGLONG PerformanceCounter() {
  LARGE_INTEGER now;
  sim::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

void ShiftSystemTime(LONGLONG hundredNs) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().systemTimeShift += hundredNs;
}

void SetWinExecResult(UINT result) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().winExecResult = result;
}

std::vector<WinExecCall> WinExecCalls() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().winExecCalls;
}

std::vector<CreateProcessCall> CreateProcessCalls() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().createProcessCalls;
}

void SetLibraryPath(std::wstring path) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().libraryPath = std::move(path);
}

void SetShortPath(std::wstring longPath, std::wstring shortPath) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().shortPaths[std::move(longPath)] = std::move(shortPath);
}

const char* SystemDirectory() { return "C:\\Windows\\system32"; }

void SetDpiLinkAvailable(bool available) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().dpiLinkAvailable = available;
}

int DpiAccessLinkCalls() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().dpiAccessLinkCalls;
}

}  // namespace simwin
