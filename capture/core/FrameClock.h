// The clock of every frame time: the performance counter, which never goes
// back and is not moved when the system time is set.
#pragma once

#include <cstdint>

class FrameClock {
 public:
  // Now, in 100 ns units of the performance counter.
  static int64_t Now100ns();
  // A performance-counter reading (as DXGI's present times are) in the same
  // units.
  static int64_t TicksTo100ns(int64_t ticks);
  // What to add to a time of this clock for 100 ns units since 1970-01-01
  // UTC on the wall clock as it reads now; the counter is read first, so
  // that the line never lags the wall clock.
  static int64_t UnixOffset100ns();
};
