// What ZTMonitorDpi.exe publishes to the DpiMonitorClients of its session.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace dpilink {

// Local\ keeps helper and clients within one session.
inline constexpr wchar_t kMappingName[] = L"Local\\ZTMonitorDpi.Link";

// The helper writes dpi before pid, so whoever sees a pid sees a DPI.
struct Shared {
  std::atomic<uint32_t> pid;
  std::atomic<uint32_t> dpi;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "shared across processes, so it must not hide a lock");

}  // namespace dpilink
