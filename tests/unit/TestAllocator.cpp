#include "TestAllocator.h"

#include <dlfcn.h>

#include <new>

#include "simwin/standin.h"

std::atomic<size_t> g_failAllocationOf{0};
thread_local size_t g_throwAllocationOf = 0;
std::atomic<void*> g_holdFreed{nullptr};

namespace {

thread_local int t_counting = 0;
thread_local long t_count = 0;
thread_local bool t_allocating = false;

// Held by each replacement while it runs; only the outermost one counts.
class Allocation {
 public:
  Allocation() : outer_(!t_allocating) {
    if (!outer_) return;
    t_allocating = true;
    if (t_counting > 0 && !simwin::InsideStandIn()) ++t_count;
  }
  ~Allocation() {
    if (outer_) t_allocating = false;
  }
  Allocation(const Allocation&) = delete;
  Allocation& operator=(const Allocation&) = delete;

 private:
  bool outer_;
};

void ThrowIfArmed(size_t n) {
  if (n == 0 || n != g_throwAllocationOf || simwin::InsideStandIn()) return;
  g_throwAllocationOf = 0;
  throw std::bad_alloc();
}

// The allocation function this binary's replacement stands in front of.
template <class Fn>
Fn Next(const char* symbol) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

namespace {
std::atomic<void*> g_held{nullptr};

bool Hold(void* p) {
  void* armed = p;
  if (!p || !g_holdFreed.compare_exchange_strong(armed, nullptr)) return false;
  g_held.store(p);
  return true;
}
}  // namespace

namespace test_alloc {
void FreeHeld() {
  if (void* p = g_held.exchange(nullptr)) ::operator delete(p);
}

Counting::Counting() : start_(t_count) { ++t_counting; }
Counting::~Counting() { --t_counting; }
long Counting::Count() const { return t_count - start_; }
}  // namespace test_alloc

void* operator new(std::size_t n) {
  static const auto next = Next<void* (*)(std::size_t)>("_Znwm");
  Allocation allocation;
  ThrowIfArmed(n);
  return next(n);
}

void* operator new[](std::size_t n) {
  static const auto next = Next<void* (*)(std::size_t)>("_Znam");
  Allocation allocation;
  ThrowIfArmed(n);
  return next(n);
}

void* operator new(std::size_t n, const std::nothrow_t& tag) noexcept {
  using Fn = void* (*)(std::size_t, const std::nothrow_t&) noexcept;
  static const auto next = Next<Fn>("_ZnwmRKSt9nothrow_t");
  Allocation allocation;
  return next(n, tag);
}

// Every call but the armed one goes on, so that huge requests still fail
// softly and frees still match.
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
  using Fn = void* (*)(std::size_t, const std::nothrow_t&) noexcept;
  static const auto next = Next<Fn>("_ZnamRKSt9nothrow_t");
  Allocation allocation;
  size_t armed = n;
  if (n != 0 && g_failAllocationOf.compare_exchange_strong(armed, 0)) return nullptr;
  return next(n, tag);
}

void operator delete(void* p) noexcept {
  static const auto next = Next<void (*)(void*)>("_ZdlPv");
  if (!Hold(p)) next(p);
}

void operator delete(void* p, std::size_t n) noexcept {
  static const auto next = Next<void (*)(void*, std::size_t)>("_ZdlPvm");
  if (!Hold(p)) next(p, n);
}
