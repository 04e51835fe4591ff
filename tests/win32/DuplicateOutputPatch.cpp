#include "DuplicateOutputPatch.h"

#include <initializer_list>

#include "ImportPatch.h"
#include "OutputSlot.h"

namespace {

template <class T>
void** Out(T** p) {
  return reinterpret_cast<void**>(p);
}

// The table slot of DuplicateOutput for the outputs of this process; null
// when no output can be had.
void** FindSlot() {
  IDXGIFactory1* factory = nullptr;
  IDXGIAdapter1* adapter = nullptr;
  IDXGIOutput* output = nullptr;
  IDXGIOutput1* output1 = nullptr;
  void** slot = nullptr;
  if (SUCCEEDED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), Out(&factory))) &&
      SUCCEEDED(factory->EnumAdapters1(0, &adapter)) &&
      SUCCEEDED(adapter->EnumOutputs(0, &output)) &&
      SUCCEEDED(output->QueryInterface(__uuidof(IDXGIOutput1), Out(&output1))))
    slot = *reinterpret_cast<void***>(output1) + DuplicateOutputSlot();
  for (IUnknown* p : {static_cast<IUnknown*>(output1), static_cast<IUnknown*>(output),
                      static_cast<IUnknown*>(adapter), static_cast<IUnknown*>(factory)})
    if (p) p->Release();
  return slot;
}

}  // namespace

DuplicateOutputPatch::DuplicateOutputPatch(Function replacement) {
  void** slot = FindSlot();
  if (!slot) return;
  Function original = reinterpret_cast<Function>(*slot);
  if (!StoreSlot(slot, reinterpret_cast<void*>(replacement))) return;
  slot_ = slot;
  original_ = original;
}

DuplicateOutputPatch::~DuplicateOutputPatch() {
  if (slot_) StoreSlot(slot_, reinterpret_cast<void*>(original_));
}
