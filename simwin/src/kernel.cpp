// Threads, handles, modules and processes. Threads are real threads; a
// thread handle is signalled when its procedure returns. Processes exist
// only as snapshot entries; a started process is signalled at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <thread>

#include "state.h"

using namespace simwin::detail;

namespace {

thread_local DWORD t_threadId = 0;
thread_local DWORD t_lastError = 0;
std::atomic<DWORD> g_nextThreadId{100};

const HMODULE kExecutableModule = reinterpret_cast<HMODULE>(0x400000);
const HMODULE kLibraryModule = reinterpret_cast<HMODULE>(0x10000000);
const wchar_t kExecutablePath[] = L"C:\\host\\host.exe";
const HMODULE kUser32Module = reinterpret_cast<HMODULE>(0x7FF10000);

KernelObject* NewObject(KernelObject::Kind kind) {
  auto* o = new KernelObject{};
  o->kind = kind;
  S().handles.insert(o);
  return o;
}

KernelObject* Find(HANDLE h) {
  auto* o = static_cast<KernelObject*>(h);
  return S().handles.count(o) ? o : nullptr;
}

void FillEntry(const simwin::Process& p, LPPROCESSENTRY32W pe) {
  DWORD size = pe->dwSize;
  std::memset(pe, 0, sizeof(*pe));
  pe->dwSize = size;
  pe->th32ProcessID = p.pid;
  std::wcsncpy(pe->szExeFile, p.exeFile.c_str(), MAX_PATH - 1);
}

BOOL WalkSnapshot(HANDLE h, LPPROCESSENTRY32W pe, bool first) {
  std::lock_guard<std::mutex> lock(S().mu);
  KernelObject* o = Find(h);
  if (!o || o->kind != KernelObject::Kind::Snapshot) {
    Breach("process walk on a handle that is not a snapshot");
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (!pe || pe->dwSize != sizeof(PROCESSENTRY32W)) {
    Breach("process walk without dwSize set to the entry's size");
    t_lastError = ERROR_BAD_LENGTH;
    return FALSE;
  }
  if (first) o->cursor = 0;
  if (o->cursor >= o->entries.size()) {
    t_lastError = ERROR_NO_MORE_FILES;
    return FALSE;
  }
  FillEntry(o->entries[o->cursor++], pe);
  return TRUE;
}

}  // namespace

DWORD WINAPI GetLastError() { return t_lastError; }
void WINAPI SetLastError(DWORD code) { t_lastError = code; }
namespace {

// The steady clock's ticks at `frequency` a second, without overflow for
// any uptime.
LONGLONG SteadyTicks(LONGLONG frequency) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  const LONGLONG second = 1'000'000'000;
  return ns / second * frequency + ns % second * frequency / second;
}


// A wait of `ticks` on the counter: the held counter moves at once, a
// running one is waited for.
void WaitTicks(LONGLONG ticks) {
  if (ticks <= 0) return;
  LONGLONG frequency;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (S().perfHeld) {
      S().perfHeldAt += ticks;
      return;
    }
    frequency = S().perfFrequency;
  }
  const LONGLONG second = 1'000'000'000;
  std::this_thread::sleep_for(
      std::chrono::nanoseconds(ticks / frequency * second + ticks % frequency * second / frequency));
}

}  // namespace

LONGLONG simwin::detail::CounterLocked() {
  const State& s = S();
  return s.perfHeld ? s.perfHeldAt : SteadyTicks(s.perfFrequency) + s.perfOffset;
}

void WINAPI Sleep(DWORD ms) {
  LONGLONG frequency;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    frequency = S().perfFrequency;
  }
  WaitTicks(ms == 0 ? std::max<LONGLONG>(frequency / 1'000'000, 1)
                    : static_cast<LONGLONG>(ms) * frequency / 1000);
}

SIMWIN_DEFINE(BOOL, QueryPerformanceCounter, (LARGE_INTEGER * count), (count)) {
  std::lock_guard<std::mutex> lock(S().mu);
  count->QuadPart = CounterLocked();
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  std::lock_guard<std::mutex> lock(S().mu);
  frequency->QuadPart = S().perfFrequency;
  return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME time) {
  // 100 ns units from 1601 to 1970.
  const LONGLONG kUnixEpoch = 116'444'736'000'000'000;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count() /
                   100;
  LONGLONG shift;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    shift = S().systemTimeShift;
  }
  const auto value = static_cast<ULONGLONG>(now + kUnixEpoch + shift);
  time->dwLowDateTime = static_cast<DWORD>(value);
  time->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

SIMWIN_DEFINE(HANDLE, CreateWaitableTimerExW,
              (LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD access),
              (attributes, name, flags, access)) {
  (void)attributes;
  (void)access;
  std::lock_guard<std::mutex> lock(S().mu);
  if (name) Breach("CreateWaitableTimerExW of a named timer, which the simulation does not share");
  if (flags & ~CREATE_WAITABLE_TIMER_HIGH_RESOLUTION) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  return NewObject(KernelObject::Kind::Timer);
}

BOOL WINAPI SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due, LONG period,
                             PTIMERAPCROUTINE routine, LPVOID argument, BOOL resume) {
  (void)argument;
  (void)resume;
  std::lock_guard<std::mutex> lock(S().mu);
  KernelObject* o = Find(timer);
  if (!o || o->kind != KernelObject::Kind::Timer || !due) {
    Breach("SetWaitableTimer on a handle that is not a timer");
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (due->QuadPart > 0 || period != 0 || routine) {
    Breach("SetWaitableTimer with an absolute due time, a period or a routine");
    t_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  const LONGLONG frequency = S().perfFrequency;
  const LONGLONG hundredNs = -due->QuadPart;
  o->timerDue = std::max<LONGLONG>(
      CounterLocked() + hundredNs / 10'000'000 * frequency +
          hundredNs % 10'000'000 * frequency / 10'000'000,
      1);
  return TRUE;
}

SIMWIN_DEFINE(ULONGLONG, GetTickCount64, (), ()) {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().tickCount;
}

SIMWIN_DEFINE(DWORD, GetCurrentThreadId, (), ()) {
  if (t_threadId == 0) t_threadId = g_nextThreadId++;
  return t_threadId;
}

SIMWIN_DEFINE(HANDLE, CreateThread,
              (LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
               LPVOID parameter, DWORD flags, LPDWORD threadId),
              (attributes, stackSize, start, parameter, flags, threadId)) {
  (void)attributes;
  (void)stackSize;
  auto rec = std::make_shared<ThreadRec>();
  rec->id = g_nextThreadId++;
  KernelObject* o;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (flags != 0) Breach("CreateThread with creation flags the simulation does not run");
    o = NewObject(KernelObject::Kind::Thread);
    o->thread = rec;
    ++S().runningThreads;
    ++S().threadsStarted;
    S().serviceThreads.insert(rec->id);
  }
  if (threadId) *threadId = rec->id;
  std::thread([rec, start, parameter] {
    t_threadId = rec->id;
    start(parameter);
    std::lock_guard<std::mutex> lock(S().mu);
    rec->finished = true;
    --S().runningThreads;
    // Mouse events still queued for a hook of this thread are skipped, as
    // Windows skips a hook that does not answer.
    if (auto q = S().queues.find(rec->id); q != S().queues.end())
      for (auto& item : q->second.items) {
        if (item.hook) item.hook->done = true;
        if (item.sent) item.sent->done = true;
      }
    S().queues.erase(rec->id);
    S().pumping.erase(rec->id);
    S().serviceThreads.erase(rec->id);
    EndHooksOfThreadLocked(rec->id);
    S().cv.notify_all();
  }).detach();
  return o;
}

SIMWIN_DEFINE(DWORD, WaitForSingleObject, (HANDLE h, DWORD ms), (h, ms)) {
  std::unique_lock<std::mutex> lock(S().mu);
  KernelObject* o = Find(h);
  if (!o || o->kind == KernelObject::Kind::Snapshot) {
    Breach("WaitForSingleObject on a handle that cannot be waited for");
    t_lastError = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  if (o->kind == KernelObject::Kind::Process) return WAIT_OBJECT_0;
  if (o->kind == KernelObject::Kind::Timer) {
    if (o->timerDue == 0) {
      Breach("WaitForSingleObject on a timer that was never set");
      return WAIT_FAILED;
    }
    const LONGLONG ticks = o->timerDue - CounterLocked();
    o->timerDue = 0;
    if (ms != INFINITE) Breach("a timer waited for with a time-out, which the simulation ignores");
    lock.unlock();
    WaitTicks(ticks);
    return WAIT_OBJECT_0;
  }
  auto rec = o->thread;
  auto done = [&] { return rec->finished; };
  if (ms == INFINITE) {
    S().cv.wait(lock, done);
    return WAIT_OBJECT_0;
  }
  return S().cv.wait_for(lock, std::chrono::milliseconds(ms), done) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

SIMWIN_DEFINE(BOOL, CloseHandle, (HANDLE h), (h)) {
  std::lock_guard<std::mutex> lock(S().mu);
  KernelObject* o = Find(h);
  if (!o) {
    Breach("CloseHandle of a handle that is not open");
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  S().handles.erase(o);
  delete o;
  return TRUE;
}

SIMWIN_DEFINE(HMODULE, GetModuleHandleW, (LPCWSTR name), (name)) {
  if (name == nullptr) return kExecutableModule;
  std::wstring lower(name);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  if (lower == L"user32.dll" || lower == L"user32") return kUser32Module;
  t_lastError = ERROR_MOD_NOT_FOUND;
  return nullptr;
}

// user32's SetThreadDpiAwarenessContext, which the library loads at run
// time; nothing else is exported.
SIMWIN_DEFINE(FARPROC, GetProcAddress, (HMODULE module, LPCSTR name), (module, name)) {
  if (module == kUser32Module && name && std::strcmp(name, "SetThreadDpiAwarenessContext") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&::SetThreadDpiAwarenessContext));
  t_lastError = ERROR_PROC_NOT_FOUND;
  return nullptr;
}

// Any address is taken to lie in the library's own module.
SIMWIN_DEFINE(BOOL, GetModuleHandleExW, (DWORD flags, LPCWSTR name, HMODULE* module),
              (flags, name, module)) {
  if (!module) return FALSE;
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    *module = name ? nullptr : kExecutableModule;
    return name ? FALSE : TRUE;
  }
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))
    Breach("GetModuleHandleExW took a module reference that is never freed");
  *module = kLibraryModule;
  return TRUE;
}

namespace {

// Truncates as Windows does: nSize - 1 characters, a terminator, result nSize.
template <class Char>
DWORD CopyPath(const std::basic_string<Char>& path, Char* buffer, DWORD size) {
  if (path.empty()) {
    t_lastError = ERROR_MOD_NOT_FOUND;
    return 0;
  }
  if (size == 0) return 0;
  if (path.size() >= size) {
    std::copy(path.begin(), path.begin() + (size - 1), buffer);
    buffer[size - 1] = Char{};
    t_lastError = ERROR_INSUFFICIENT_BUFFER;
    return size;
  }
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = Char{};
  return static_cast<DWORD>(path.size());
}

std::wstring ModulePath(HMODULE module) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (module == kLibraryModule) return S().libraryPath;
  if (module == nullptr || module == kExecutableModule) return kExecutablePath;
  return L"";
}

// What the ANSI code page makes of a wide character; '?' when it has none.
char AnsiOf(wchar_t c, bool& lost) {
  if (static_cast<uint32_t>(c) <= 0xFF) return static_cast<char>(c);
  lost = true;
  return '?';
}

}  // namespace

SIMWIN_DEFINE(DWORD, GetModuleFileNameW, (HMODULE module, LPWSTR buffer, DWORD size),
              (module, buffer, size)) {
  return CopyPath(ModulePath(module), buffer, size);
}

// The result counts the terminator only when the buffer is too small.
SIMWIN_DEFINE(DWORD, GetShortPathNameW, (LPCWSTR longPath, LPWSTR buffer, DWORD size),
              (longPath, buffer, size)) {
  if (!longPath) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  std::wstring path = longPath;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto it = S().shortPaths.find(path);
    if (it != S().shortPaths.end()) path = it->second;
  }
  if (!buffer || path.size() >= size) return static_cast<DWORD>(path.size() + 1);
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = L'\0';
  return static_cast<DWORD>(path.size());
}

// A length of -1 converts through the terminator, which is counted.
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength,
                               LPSTR out, int outSize, LPCSTR defaultChar, LPBOOL usedDefault) {
  if (codePage != CP_ACP || flags != 0 || defaultChar || !wide) {
    std::lock_guard<std::mutex> lock(S().mu);
    Breach("WideCharToMultiByte other than plainly into the ANSI code page");
    t_lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  size_t n = wideLength < 0 ? std::wcslen(wide) + 1 : static_cast<size_t>(wideLength);
  bool lost = false;
  std::string converted;
  for (size_t i = 0; i < n; ++i) converted.push_back(AnsiOf(wide[i], lost));
  if (usedDefault) *usedDefault = lost ? TRUE : FALSE;
  if (outSize == 0) return static_cast<int>(converted.size());
  if (!out || converted.size() > static_cast<size_t>(outSize)) {
    t_lastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::copy(converted.begin(), converted.end(), out);
  return static_cast<int>(converted.size());
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int length, LPWSTR out,
                               int outSize) {
  if (codePage != CP_ACP || flags != 0 || !bytes) {
    std::lock_guard<std::mutex> lock(S().mu);
    Breach("MultiByteToWideChar other than plainly from the ANSI code page");
    t_lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  size_t n = length < 0 ? std::strlen(bytes) + 1 : static_cast<size_t>(length);
  if (outSize == 0) return static_cast<int>(n);
  if (!out || n > static_cast<size_t>(outSize)) {
    t_lastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
  return static_cast<int>(n);
}

namespace {

// What no file name holds: a program named with one of them is not found.
bool NamesNoFile(const std::string& program) {
  return program.find_first_of("?*<>|") != std::string::npos;
}

}  // namespace

SIMWIN_DEFINE(UINT, GetSystemDirectoryW, (LPWSTR buffer, UINT size), (buffer, size)) {
  std::wstring dir;
  for (const char* p = simwin::SystemDirectory(); *p; ++p) dir.push_back(*p);
  if (dir.size() + 1 > size) return static_cast<UINT>(dir.size() + 1);
  std::wmemcpy(buffer, dir.c_str(), dir.size() + 1);
  return static_cast<UINT>(dir.size());
}

// A result above 31 starts a process named after the program's file name.
SIMWIN_DEFINE(UINT, WinExec, (LPCSTR cmdLine, UINT show), (cmdLine, show)) {
  std::lock_guard<std::mutex> lock(S().mu);
  std::string cmd = cmdLine ? cmdLine : "";
  S().winExecCalls.push_back({cmd, show});
  UINT result = S().winExecResult;
  std::string program = cmd;
  if (!program.empty() && program[0] == '"') {
    program = program.substr(1, program.find('"', 1) - 1);
  } else {
    program = program.substr(0, program.find(' '));
  }
  if (NamesNoFile(program)) result = ERROR_FILE_NOT_FOUND;
  if (result > 31) {
    program = program.substr(program.find_last_of("\\/") + 1);
    S().processes.push_back({S().nextPid, std::wstring(program.begin(), program.end())});
    S().nextPid += 4;
  }
  return result;
}

// "TASKKILL /PID n /F" removes process n, whichever way the program is named.
SIMWIN_DEFINE(BOOL, CreateProcessW,
              (LPCWSTR app, LPWSTR cmdLine, LPSECURITY_ATTRIBUTES processAttributes,
               LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags,
               LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
               LPPROCESS_INFORMATION info),
              (app, cmdLine, processAttributes, threadAttributes, inherit, flags, environment,
               directory, startup, info)) {
  std::lock_guard<std::mutex> lock(S().mu);
  simwin::CreateProcessCall call;
  call.applicationName = app ? app : L"";
  call.commandLine = cmdLine ? cmdLine : L"";
  call.inheritHandles = inherit;
  call.creationFlags = flags;
  call.defaultEnvironment = environment == nullptr;
  call.defaultDirectory = directory == nullptr;
  if (processAttributes || threadAttributes) Breach("CreateProcessW with security attributes");
  if (!startup || !info) {
    Breach("CreateProcessW without startup or process information");
    return FALSE;
  }
  call.startupCb = startup->cb;
  call.startupFlags = startup->dwFlags;
  call.showWindow = startup->wShowWindow;
  S().createProcessCalls.push_back(call);
  unsigned pid = 0;
  wchar_t tail[8] = {};
  if (std::swscanf(call.commandLine.c_str(), L"TASKKILL /PID %u /F%1ls", &pid, tail) == 1) {
    auto& ps = S().processes;
    for (auto it = ps.begin(); it != ps.end(); ++it) {
      if (it->pid == pid) {
        ps.erase(it);
        break;
      }
    }
  }
  info->hProcess = NewObject(KernelObject::Kind::Process);
  info->hThread = NewObject(KernelObject::Kind::Process);
  info->dwProcessId = S().nextPid;
  info->dwThreadId = g_nextThreadId++;
  S().nextPid += 4;
  return TRUE;
}

SIMWIN_DEFINE(HANDLE, CreateToolhelp32Snapshot, (DWORD flags, DWORD pid), (flags, pid)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (flags != TH32CS_SNAPPROCESS || pid != 0)
    Breach("CreateToolhelp32Snapshot for something other than all processes");
  KernelObject* o = NewObject(KernelObject::Kind::Snapshot);
  o->entries = S().processes;
  return o;
}

SIMWIN_DEFINE(BOOL, Process32FirstW, (HANDLE h, LPPROCESSENTRY32W pe), (h, pe)) {
  return WalkSnapshot(h, pe, true);
}

SIMWIN_DEFINE(BOOL, Process32NextW, (HANDLE h, LPPROCESSENTRY32W pe), (h, pe)) {
  return WalkSnapshot(h, pe, false);
}

int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b) {
  int c = std::wcscmp(a ? a : L"", b ? b : L"");
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  // wsprintfW writes at most 1024 characters.
  const size_t limit = 1024;
  std::wstring out;
  va_list args;
  va_start(args, format);
  for (const wchar_t* p = format; *p; ++p) {
    if (*p != L'%') {
      out.push_back(*p);
      continue;
    }
    switch (*++p) {
      case L'd':
        out += std::to_wstring(va_arg(args, int));
        break;
      case L'u':
        out += std::to_wstring(va_arg(args, unsigned));
        break;
      case L's': {
        const wchar_t* s = va_arg(args, const wchar_t*);
        out += s ? s : L"(null)";
        break;
      }
      case L'%':
        out.push_back(L'%');
        break;
      default:
        va_end(args);
        return 0;
    }
  }
  va_end(args);
  if (out.size() >= limit) out.resize(limit - 1);
  std::wmemcpy(buffer, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}

namespace simwin {

HINSTANCE ExecutableModule() { return kExecutableModule; }
}  // namespace simwin
