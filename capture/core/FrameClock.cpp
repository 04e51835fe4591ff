#include "core/FrameClock.h"

#include "platform/win32.h"

namespace {

const int64_t kPerSecond = 10'000'000;
// 100 ns units from 1601-01-01, where FILETIME counts from, to 1970-01-01.
const int64_t kUnixEpoch = 116'444'736'000'000'000;

struct Anchor {
  int64_t unix100ns;  // the wall clock when the anchor was taken
  int64_t at100ns;    // and the counter
};

Anchor TakeAnchor() {
  FILETIME wall{};
  GetSystemTimeAsFileTime(&wall);
  const int64_t fileTime =
      static_cast<int64_t>(static_cast<uint64_t>(wall.dwHighDateTime) << 32 | wall.dwLowDateTime);
  return Anchor{fileTime - kUnixEpoch, FrameClock::Now100ns()};
}

const Anchor& TheAnchor() {
  static const Anchor anchor = TakeAnchor();
  return anchor;
}

// Taken as the library loads, so that the line does not depend on when the
// first frame came.
const bool g_anchored = (TheAnchor(), true);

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

int64_t FrameClock::UnixMs(int64_t time100ns) {
  (void)g_anchored;
  const Anchor& anchor = TheAnchor();
  const int64_t unix100ns = anchor.unix100ns + (time100ns - anchor.at100ns);
  // Floored, so that the milliseconds never step back across zero.
  return unix100ns >= 0 ? unix100ns / 10'000 : -((-unix100ns + 9'999) / 10'000);
}
