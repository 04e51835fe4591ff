// The schedule of a paced run: deadline k lies k / fps seconds after the
// start, on the performance counter, and the wait for one is precise: a
// high-resolution waitable timer where Windows has one (10 1803 on), else a
// short sleep and a spin on the counter for the last millisecond.
#pragma once

#include <cstdint>

#include "platform/win32.h"

class Pacer {
 public:
  // fps 0: no schedule; every deadline is now.
  explicit Pacer(double fps);
  ~Pacer();
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;

  bool Paced() const { return m_fps > 0; }
  // The performance counter in 100 ns units.
  static int64_t Now();
  // Deadline 0 is now.
  void Start();
  int64_t Deadline(int64_t k) const;
  // The last deadline at or before `time`.
  int64_t SlotAt(int64_t time) const;
  // Returns at `time` or, when it has passed, at once.
  void WaitUntil(int64_t time);
  // A high-resolution timer is used.
  bool HighResolution() const { return m_timer != nullptr; }

 private:
  double m_fps;
  int64_t m_start;
  HANDLE m_timer;
};
