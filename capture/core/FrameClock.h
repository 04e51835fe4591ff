// The clock of every frame time: the performance counter, which never goes
// back and is not moved when the system time is set. Timestamps count
// milliseconds since 1970 on a line through the wall clock as it read when
// the library was loaded, advancing with the counter from there.
#pragma once

#include <cstdint>

class FrameClock {
 public:
  // Now, in 100 ns units of the performance counter.
  static int64_t Now100ns();
  // A performance-counter reading (as DXGI's present times are) in the same
  // units.
  static int64_t TicksTo100ns(int64_t ticks);
  // Milliseconds since 1970-01-01 UTC at `time100ns` of this clock.
  static int64_t UnixMs(int64_t time100ns);
};
