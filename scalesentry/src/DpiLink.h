// What ZTMonitorDpi.exe publishes to the DpiMonitorClients of its session.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace dpilink {

// Local\ keeps helper and clients within one session. The number goes up
// with the layout below, so that the helper and clients of a release before
// it (8 bytes, no start time) keep a link of their own in the same session.
inline constexpr wchar_t kMappingName[] = L"Local\\ZTMonitorDpi.Link.2";

// The helper writes dpi and its start time before pid, so whoever sees a
// pid sees a DPI and the time that proves the pid.
struct Shared {
  std::atomic<uint32_t> pid;
  std::atomic<uint32_t> dpi;
  // The creation time of process pid, as GetProcessTimes gives it: once that
  // process has ended, Windows may give its id to another, which started
  // later.
  std::atomic<uint32_t> startedLow;
  std::atomic<uint32_t> startedHigh;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "shared across processes, so it must not hide a lock");
// 32-bit members only, so one layout for both builds: a 32-bit host's
// helper serves a 64-bit host's clients in the same session, and the other
// way round.
static_assert(alignof(Shared) == 4, "the link's layout");

// 0 when it cannot be read.
inline uint64_t StartTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return uint64_t{created.dwHighDateTime} << 32 | created.dwLowDateTime;
}

inline void PublishStartTime(Shared& shared, uint64_t started) {
  shared.startedLow.store(static_cast<uint32_t>(started));
  shared.startedHigh.store(static_cast<uint32_t>(started >> 32));
}

// Whether the process published as the link's holder still runs: the one
// with that id and that start time, not a later one given the same id.
inline bool HolderRunning(const Shared& shared) {
  uint32_t pid = shared.pid.load();
  uint64_t started = uint64_t{shared.startedHigh.load()} << 32 | shared.startedLow.load();
  if (pid == 0 || started == 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT && StartTime(process) == started;
  CloseHandle(process);
  return running;
}

}  // namespace dpilink
