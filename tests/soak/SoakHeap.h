// The soak program's own global allocation functions: they count the
// arrays alive (the library's frame, shape and cursor buffers; simwin and
// the standard containers allocate none), so that a leaked buffer shows,
// and can make the non-throwing array allocations fail, as memory
// exhaustion would.
#pragma once

namespace soak_heap {
long LiveArrays();
// The next n non-throwing array allocations fail; 0 stops failing.
void FailNothrowArrays(long n);
}  // namespace soak_heap
