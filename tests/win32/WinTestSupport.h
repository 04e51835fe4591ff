// Small Win32 helpers shared by the tests that run under Wine.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <tlhelp32.h>
#include <psapi.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

// Owns one kernel handle.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// The DPI values a DpiMonitorClient's callable was called with, in order.
class Heard {
 public:
  void operator()(unsigned value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
  }
  std::vector<unsigned> values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::vector<unsigned> values_;
};

// Polls until pred holds or the time is up; returns whether it held.
// Generous: a Wine process takes seconds to start on a loaded machine.
template <class Pred>
bool WaitUntil(Pred pred, DWORD timeoutMs = 15000) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(20))
    if (pred()) return true;
  return pred();
}

// The folder of a loaded module (nullptr: this program), with a trailing
// backslash.
std::wstring ModuleDir(const wchar_t* module = nullptr);

// Ids of the processes whose image is named exeName (case ignored).
std::vector<DWORD> ProcessesNamed(const wchar_t* exeName);

// Ids of the threads that process pid owns.
std::vector<DWORD> ThreadsOf(DWORD pid);

// The full path of a running process's image; empty when it cannot be read.
std::wstring ImagePath(DWORD pid);

// Starts commandLine with no handles inherited; an empty Handle on failure.
Handle StartProcess(const std::wstring& commandLine);

// A child whose stdin and stdout are pipes of this process.
class PipedChild {
 public:
  bool Start(const std::wstring& commandLine);
  DWORD pid() const { return pid_; }
  HANDLE process() const { return process_.get(); }
  const std::string& output() const { return output_; }
  // Reads until the whole output so far matches pattern, the pipe ends or
  // the time is up.
  bool ReadUntilMatch(const std::regex& pattern);
  // Writes a line to the child's stdin.
  bool Proceed();
  // Waits for the child's exit and reads what is left; its exit code, or
  // -1 when it did not end.
  int Finish();

 private:
  Handle process_, out_, in_;
  DWORD pid_ = 0;
  std::string output_;
};

// Quotes a path for a command line.
inline std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::string Narrow(const std::wstring& s);

// The primary display in virtual-desktop pixels.
inline RECT PrimaryRect() {
  return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// This process's committed private bytes. Wine reports 0 for GetGuiResources
// and the handle count, so a leak shows only here: about 1.4 KiB per DC, a
// bitmap or buffer at its full size.
SIZE_T CommittedBytes();

// The bytes of this process's address space in use, reserved or committed,
// touched or not: what a leaked buffer that was never written takes.
SIZE_T ReservedBytes();

// How far CommittedBytes grew over `runs` calls of step, after `warmUp`
// calls that let heaps and caches reach their working size.
template <class Step>
long long CommittedGrowth(int warmUp, int runs, Step step) {
  for (int i = 0; i < warmUp; ++i) step();
  long long before = static_cast<long long>(CommittedBytes());
  for (int i = 0; i < runs; ++i) step();
  return static_cast<long long>(CommittedBytes()) - before;
}

// The lesser growth of two stretches of `runs` calls each, after `warmUp`:
// a leak grows in both, while Wine's heap that commits its next block of
// some 240 KiB once a few hundred threads and windows have come and gone
// grows in only one.
template <class Step>
long long SteadyGrowth(int warmUp, int runs, Step step) {
  long long first = CommittedGrowth(warmUp, runs, step);
  long long second = CommittedGrowth(0, runs, step);
  return first < second ? first : second;
}
