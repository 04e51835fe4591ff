// The unit tests' own global allocation functions. They stand in front of
// the allocator they replace (the sanitizer's, in sanitized builds), so a
// test can make one allocation fail, or count the
// allocations that the code under test makes.
#pragma once

#include <atomic>
#include <cstddef>

// The next non-throwing array allocation of exactly this many bytes fails.
extern std::atomic<size_t> g_failAllocationOf;
// The next throwing allocation, scalar or array, of exactly this many bytes
// on this thread throws std::bad_alloc.
extern thread_local size_t g_throwAllocationOf;

// The next scalar delete of exactly this block leaves it allocated and as
// the destructor left it, so that a test can call on a destroyed object
// without the allocator's own writes (its free list) or a reuse
// overwriting what the destructor wrote; test_alloc::FreeHeld frees it.
extern std::atomic<void*> g_holdFreed;

namespace test_alloc {

void FreeHeld();

// Counting is per thread and only while a Counting lives. Allocations made
// inside a simwin stand-in are simwin's (it is test infrastructure and
// marks its calls with simwin::StandInScope) and are not counted; so what
// is counted is what the code under test allocates between its platform
// calls. An allocation counts once, however many of these functions it
// passes through (the C++ runtime's array forms call the scalar ones).
class Counting {
 public:
  Counting();
  ~Counting();
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;
  long Count() const;

 private:
  long start_;
};

// Allocations that fn makes on this thread.
template <class Fn>
long AllocationsIn(Fn&& fn) {
  Counting counting;
  fn();
  return counting.Count();
}

}  // namespace test_alloc
