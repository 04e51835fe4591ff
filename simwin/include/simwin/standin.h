// Tells simwin's own work apart from the code under test's: every stand-in
// (each replaceable call, each COM method, the DPI client) runs inside a
// StandInScope, so a test that counts what the code under test does, such
// as its heap allocations, can leave simwin's out.
#pragma once

namespace simwin {

namespace detail {
inline thread_local int t_standInDepth = 0;
}  // namespace detail

// True while a stand-in runs on this thread.
inline bool InsideStandIn() { return detail::t_standInDepth > 0; }

class StandInScope {
 public:
  StandInScope() { ++detail::t_standInDepth; }
  ~StandInScope() { --detail::t_standInDepth; }
  StandInScope(const StandInScope&) = delete;
  StandInScope& operator=(const StandInScope&) = delete;
};

}  // namespace simwin
