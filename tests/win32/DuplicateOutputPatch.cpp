/*
 * Swaps two entries in the interface table of DXGI's outputs and puts them back on destruction. A
 * throwaway output is obtained just to locate the entries; the constructor then saves what each
 * held and stores the replacement. The two entries are handled independently, so one may be
 * replaced while the other is not.
 */
#include "DuplicateOutputPatch.h"

#include <initializer_list>

#include "ImportPatch.h"
#include "OutputSlot.h"

namespace {

template <class T>
void** Out(T** p) {
  return reinterpret_cast<void**>(p);
}

// The table slots of DuplicateOutput and DuplicateOutput1 for the outputs
// of this process; null when no output can be had.
void FindSlots(void**& slot, void**& slot1) {
  IDXGIFactory1* factory = nullptr;
  IDXGIAdapter1* adapter = nullptr;
  IDXGIOutput* output = nullptr;
  IDXGIOutput1* output1 = nullptr;
  IDXGIOutput5* output5 = nullptr;
  slot = slot1 = nullptr;
  // A COM object begins with the pointer to its table, so reading that pointer and adding the
  // method's index gives the slot's address. The chain stops at the first failure and leaves the
  // later pointers null.
  if (SUCCEEDED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), Out(&factory))) &&
      SUCCEEDED(factory->EnumAdapters1(0, &adapter)) &&
      SUCCEEDED(adapter->EnumOutputs(0, &output)) &&
      SUCCEEDED(output->QueryInterface(__uuidof(IDXGIOutput1), Out(&output1))))
    slot = *reinterpret_cast<void***>(output1) + DuplicateOutputSlot();
  if (output && SUCCEEDED(output->QueryInterface(__uuidof(IDXGIOutput5), Out(&output5))))
    slot1 = *reinterpret_cast<void***>(output5) + DuplicateOutput1Slot();
  for (IUnknown* p : {static_cast<IUnknown*>(output5), static_cast<IUnknown*>(output1),
                      static_cast<IUnknown*>(output), static_cast<IUnknown*>(adapter),
                      static_cast<IUnknown*>(factory)})
    if (p) p->Release();
}

}  // namespace

DuplicateOutputPatch::DuplicateOutputPatch(Function replacement, Function1 replacement1) {
  void** slot = nullptr;
  void** slot1 = nullptr;
  FindSlots(slot, slot1);
  if (slot) {
    // Read before the store, which overwrites it. The members are set after a successful store, so
    // the destructor restores just what was changed.
    Function original = reinterpret_cast<Function>(*slot);
    if (StoreSlot(slot, reinterpret_cast<void*>(replacement))) {
      slot_ = slot;
      original_ = original;
    }
  }
  if (slot1) {
    Function1 original1 = reinterpret_cast<Function1>(*slot1);
    if (StoreSlot(slot1, reinterpret_cast<void*>(replacement1))) {
      slot1_ = slot1;
      original1_ = original1;
    }
  }
}

DuplicateOutputPatch::~DuplicateOutputPatch() {
  if (slot1_) StoreSlot(slot1_, reinterpret_cast<void*>(original1_));
  if (slot_) StoreSlot(slot_, reinterpret_cast<void*>(original_));
}
