// Scoped replacement of any stand-in call, for fault injection in tests.
// A replacement runs instead of the simulated behaviour, which stays
// reachable as simwin::sim::<Name> so that a replacement can fall through.
#pragma once

#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

#include "standin.h"
#include "win32.h"

// Every area's list; an area added to win32.h adds its list here.
#define SIMWIN_FUNCTIONS(X) \
  SIMWIN_KERNEL_FUNCTIONS(X) SIMWIN_USER_FUNCTIONS(X) SIMWIN_GDI_FUNCTIONS(X) SIMWIN_D3D9_FUNCTIONS(X) SIMWIN_DXGI_FUNCTIONS(X) \
  SIMWIN_WINDOWING_FUNCTIONS(X) SIMWIN_MAGNIFICATION_FUNCTIONS(X)

namespace simwin {

namespace sim {
#define SIMWIN_DECLARE_SIM(name) extern decltype(::name) name;
SIMWIN_FUNCTIONS(SIMWIN_DECLARE_SIM)
#undef SIMWIN_DECLARE_SIM
}  // namespace sim

struct Overrides {
#define SIMWIN_OVERRIDE_SLOT(name) std::function<decltype(::name)> name;
  SIMWIN_FUNCTIONS(SIMWIN_OVERRIDE_SLOT)
#undef SIMWIN_OVERRIDE_SLOT
};

namespace detail {
Overrides& OverrideTable();
std::mutex& OverrideMutex();

template <class F>
std::function<F> Lookup(std::function<F> Overrides::*slot) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  return OverrideTable().*slot;
}
}  // namespace detail

// Replaces one call for the lifetime of the object.
template <class F>
class Override {
 public:
  Override(std::function<F> Overrides::*slot, std::type_identity_t<std::function<F>> fn)
      : slot_(slot) {
    std::lock_guard<std::mutex> lock(detail::OverrideMutex());
    saved_ = std::exchange(detail::OverrideTable().*slot_, std::move(fn));
  }
  ~Override() {
    std::lock_guard<std::mutex> lock(detail::OverrideMutex());
    detail::OverrideTable().*slot_ = std::move(saved_);
  }
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

 private:
  std::function<F> Overrides::*slot_;
  std::function<F> saved_;
};

}  // namespace simwin

namespace simwin::detail {
// Sends WM_DISPLAYCHANGE when the monitors differ from what the last one
// announced: edits made through simwin::Monitors() take effect at the next
// stand-in call.
void AnnounceDisplayChange();
}  // namespace simwin::detail

// Defines stand-in NAME: the test's replacement when one is set, else the
// simulated body that follows the macro.
#define SIMWIN_DEFINE(ret, name, params, args)                                  \
  ret WINAPI name params {                                                      \
    simwin::StandInScope standIn;                                               \
    simwin::detail::AnnounceDisplayChange();                                    \
    if (auto replacement = simwin::detail::Lookup(&simwin::Overrides::name))    \
      return replacement args;                                                  \
    return simwin::sim::name args;                                              \
  }                                                                             \
  ret simwin::sim::name params
