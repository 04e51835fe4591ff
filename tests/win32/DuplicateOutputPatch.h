// Replaces IDXGIOutput1::DuplicateOutput for every output of the process
// while it lives. DXGI's outputs share one interface table, so writing one
// slot of the table of one output reaches them all.
#pragma once

#include <dxgi1_2.h>

class DuplicateOutputPatch {
 public:
  using Function = HRESULT(STDMETHODCALLTYPE*)(IDXGIOutput1* self, IUnknown* device,
                                               IDXGIOutputDuplication** duplication);
  explicit DuplicateOutputPatch(Function replacement);
  // Puts the original back.
  ~DuplicateOutputPatch();
  DuplicateOutputPatch(const DuplicateOutputPatch&) = delete;
  DuplicateOutputPatch& operator=(const DuplicateOutputPatch&) = delete;

  // The slot was replaced.
  bool ok() const { return slot_ != nullptr; }
  Function original() const { return original_; }

 private:
  void** slot_ = nullptr;
  Function original_ = nullptr;
};
