// Replaces IDXGIOutput1::DuplicateOutput and IDXGIOutput5::DuplicateOutput1
// for every output of the process while it lives. DXGI's outputs share one
// interface table (Wine's too, up to IDXGIOutput6), so writing one slot of
// the table of one output reaches them all.
#pragma once

#include <dxgi1_5.h>

class DuplicateOutputPatch {
 public:
  using Function = HRESULT(STDMETHODCALLTYPE*)(IDXGIOutput1* self, IUnknown* device,
                                               IDXGIOutputDuplication** duplication);
  using Function1 = HRESULT(STDMETHODCALLTYPE*)(IDXGIOutput5* self, IUnknown* device, UINT flags,
                                                UINT count, const DXGI_FORMAT* formats,
                                                IDXGIOutputDuplication** duplication);
  DuplicateOutputPatch(Function replacement, Function1 replacement1);
  // Puts the original back.
  ~DuplicateOutputPatch();
  DuplicateOutputPatch(const DuplicateOutputPatch&) = delete;
  DuplicateOutputPatch& operator=(const DuplicateOutputPatch&) = delete;

  // The slot was replaced.
  bool ok() const { return slot_ != nullptr && slot1_ != nullptr; }
  Function original() const { return original_; }
  Function1 original1() const { return original1_; }

 private:
  void** slot_ = nullptr;
  Function original_ = nullptr;
  void** slot1_ = nullptr;
  Function1 original1_ = nullptr;
};
