// Scripted failures of an area's interface methods, by step, shared by the
// areas' control headers (d3d9, dxgi).
#pragma once

#include <map>

#include "com.h"

namespace simwin {

// The area's own state holds one; every use is under the desktop's lock.
template <class Step>
class StepFaults {
 public:
  // After `skip` calls that behave, the next `times` fail with `hr`;
  // a negative `times` fails every call until Clear.
  void Set(Step step, HRESULT hr, int times, int skip = 0) { faults_[step] = {hr, times, skip}; }
  void Clear(Step step) { faults_.erase(step); }
  void Reset() { faults_.clear(); }
  // Whether this call of `step` is scripted to fail, and with what.
  bool Fails(Step step, HRESULT& hr) {
    auto it = faults_.find(step);
    if (it == faults_.end()) return false;
    Fault& f = it->second;
    if (f.skip > 0) {
      --f.skip;
      return false;
    }
    hr = f.hr;
    if (f.times > 0 && --f.times == 0) faults_.erase(it);
    return true;
  }

 private:
  struct Fault {
    HRESULT hr;
    int times;
    int skip;
  };
  std::map<Step, Fault> faults_;
};

// Every call of a step fails while the object lives; Always and Undo are
// the area's functions that take the desktop's lock and set or clear it.
template <class Step, HRESULT DefaultHr, void (*Always)(Step, HRESULT), void (*Undo)(Step)>
class ScopedStepFailure {
 public:
  explicit ScopedStepFailure(Step step, HRESULT hr = DefaultHr) : step_(step) { Always(step, hr); }
  ~ScopedStepFailure() { Undo(step_); }
  ScopedStepFailure(const ScopedStepFailure&) = delete;
  ScopedStepFailure& operator=(const ScopedStepFailure&) = delete;

 private:
  Step step_;
};

}  // namespace simwin
