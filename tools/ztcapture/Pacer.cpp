#include "Pacer.h"

#include <cmath>

// Windows 10 1803's flag; older SDK headers lack it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

const int64_t kPerSecond = 10'000'000;
const int64_t kMillisecond = 10'000;

}  // namespace

Pacer::Pacer(double fps)
    : m_fps(fps > 0 ? fps : 0),
      m_start(0),
      m_timer(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                     TIMER_ALL_ACCESS)) {}

Pacer::~Pacer() {
  if (m_timer) CloseHandle(m_timer);
}

int64_t Pacer::Now() {
  LARGE_INTEGER now{}, frequency{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  const int64_t f = frequency.QuadPart > 0 ? frequency.QuadPart : kPerSecond;
  return now.QuadPart / f * kPerSecond + now.QuadPart % f * kPerSecond / f;
}

void Pacer::Start() { m_start = Now(); }

// Rounded up, so that the wait for a deadline never ends before it.
int64_t Pacer::Deadline(int64_t k) const {
  if (!Paced()) return m_start;
  return m_start + static_cast<int64_t>(std::ceil(static_cast<double>(k) * kPerSecond / m_fps));
}

int64_t Pacer::SlotAt(int64_t time) const {
  if (!Paced() || time <= m_start) return 0;
  int64_t k = static_cast<int64_t>(static_cast<double>(time - m_start) * m_fps / kPerSecond);
  // The division may land one off either way of the rounded-up deadline.
  while (k > 0 && Deadline(k) > time) --k;
  while (Deadline(k + 1) <= time) ++k;
  return k;
}

void Pacer::WaitUntil(int64_t time) {
  for (;;) {
    const int64_t left = time - Now();
    if (left <= 0) return;
    if (m_timer) {
      LARGE_INTEGER due;
      due.QuadPart = -left;
      if (SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE) &&
          WaitForSingleObject(m_timer, INFINITE) == WAIT_OBJECT_0)
        continue;
      // A timer that does not wait is no timer: sleep and spin instead.
      CloseHandle(m_timer);
      m_timer = nullptr;
    }
    if (left > 2 * kMillisecond)
      Sleep(static_cast<DWORD>((left - kMillisecond) / kMillisecond));
    else
      Sleep(0);
  }
}
