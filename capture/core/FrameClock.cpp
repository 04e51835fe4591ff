#include "core/FrameClock.h"

#include "platform/win32.h"

namespace {

const int64_t kPerSecond = 10'000'000;
// 100 ns units from 1601-01-01, where FILETIME counts from, to 1970-01-01.
const int64_t kUnixEpoch = 116'444'736'000'000'000;

// The wall clock to the 100 ns where Windows can (8 on); before that to its
// tick.
void WallClock(FILETIME* now) {
#ifdef _WIN32
  using Precise = void(WINAPI*)(LPFILETIME);
  static const Precise precise = [] {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel32 ? GetProcAddress(kernel32, "GetSystemTimePreciseAsFileTime") : nullptr;
    return reinterpret_cast<Precise>(reinterpret_cast<void*>(proc));
  }();
  if (precise) {
    precise(now);
    return;
  }
#endif
  GetSystemTimeAsFileTime(now);
}

}  // namespace

int64_t FrameClock::Now100ns() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return TicksTo100ns(now.QuadPart);
}

// Split, so that a counter of many days' ticks does not overflow when scaled.
int64_t FrameClock::TicksTo100ns(int64_t ticks) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  const int64_t f = frequency.QuadPart > 0 ? frequency.QuadPart : kPerSecond;
  return ticks / f * kPerSecond + ticks % f * kPerSecond / f;
}

int64_t FrameClock::UnixOffset100ns() {
  const int64_t counter = Now100ns();
  FILETIME wall{};
  WallClock(&wall);
  const int64_t fileTime =
      static_cast<int64_t>(static_cast<uint64_t>(wall.dwHighDateTime) << 32 | wall.dwLowDateTime);
  return fileTime - kUnixEpoch - counter;
}
