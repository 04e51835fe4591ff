#include <sstream>

#include "state.h"

namespace simwin {
namespace detail {

State& S() {
  static State state;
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

}  // namespace detail

using detail::S;

void Reset() {
  {
    std::lock_guard<std::mutex> lock(detail::OverrideMutex());
    detail::OverrideTable() = Overrides{};
  }
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.breaches.clear();
  s.monitors = {Monitor{}};
  s.logPixelsX = 96;
  s.explicitConfig = false;
  s.configPaths.clear();
  s.configModes.clear();
  s.configQueries = 0;
  s.windows.clear();
  s.threadsStarted = 0;
  s.callNextHookCalls = 0;
  s.processes.clear();
  s.nextPid = 4000;
  s.winExecResult = 33;
  s.winExecCalls.clear();
  s.createProcessCalls.clear();
  s.libraryPath = "C:\\Program Files\\ZT\\ZTWinScreenCapture.dll";
  s.dpiLinkAvailable = false;
  s.dpiAccessLinkCalls = 0;
  // Handles, hooks, DCs and threads are left alone: they belong to whoever
  // made them, and Live() shows what a test failed to give back.
}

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
    c.handles = static_cast<int>(s.handles.size());
    c.runningThreads = s.runningThreads;
    c.hooks = static_cast<int>(s.hooks.size());
  }
  c.dpiClients = detail::LiveDpiClients();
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
  return out.str();
}

void SetMonitors(std::vector<Monitor> monitors) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().monitors = std::move(monitors);
}

std::vector<Monitor>& Monitors() { return S().monitors; }

void SetScreenLogPixelsX(int dpi) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().logPixelsX = dpi;
}

void SetDisplayConfig(std::vector<ConfigPath> paths, std::vector<SourceMode> modes) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().explicitConfig = true;
  S().configPaths = std::move(paths);
  S().configModes = std::move(modes);
}

int DisplayConfigQueries() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().configQueries;
}

HWND CreateTestWindow(RECT rect) {
  auto& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  HWND h = reinterpret_cast<HWND>(s.nextWindow);
  s.nextWindow += 0x10;
  s.windows[h].rect = rect;
  return h;
}

Window& WindowOf(HWND hwnd) { return S().windows.at(hwnd); }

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

void SetLibraryPath(std::string path) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().libraryPath = std::move(path);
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
