#include "SoakHeap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_arrays{0};
std::atomic<long> g_failNothrowArrays{0};

void* Take(std::size_t n, bool array) {
  void* p = std::malloc(n ? n : 1);
  if (p && array) ++g_arrays;
  return p;
}

void Give(void* p, bool array) noexcept {
  if (!p) return;
  if (array) --g_arrays;
  std::free(p);
}

bool FailThisOne() {
  long left = g_failNothrowArrays.load();
  while (left > 0 && !g_failNothrowArrays.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}
}  // namespace

namespace soak_heap {
long LiveArrays() { return g_arrays.load(); }
void FailNothrowArrays(long n) { g_failNothrowArrays = n; }
}  // namespace soak_heap

void* operator new(std::size_t n) {
  if (void* p = Take(n, false)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Take(n, true)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Take(n, false); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return FailThisOne() ? nullptr : Take(n, true);
}
void operator delete(void* p) noexcept { Give(p, false); }
void operator delete[](void* p) noexcept { Give(p, true); }
void operator delete(void* p, std::size_t) noexcept { Give(p, false); }
void operator delete[](void* p, std::size_t) noexcept { Give(p, true); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p, false); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p, true); }
