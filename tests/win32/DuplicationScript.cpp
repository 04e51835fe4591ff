#include "DuplicationScript.h"

#include <initializer_list>

#include "ScriptedDuplication.h"

namespace {

DuplicationScript* g_script = nullptr;

template <class T>
void** Out(T** p) {
  return reinterpret_cast<void**>(p);
}

bool AdapterLuid(IDXGIAdapter* adapter, LUID& luid) {
  DXGI_ADAPTER_DESC desc{};
  if (!adapter || FAILED(adapter->GetDesc(&desc))) return false;
  luid = desc.AdapterLuid;
  return true;
}

// Whether the device was made on the adapter that owns the output.
bool OnOutputsAdapter(IDXGIOutput1* output, ID3D11Device* device) {
  IDXGIAdapter* owner = nullptr;
  IDXGIDevice* dxgiDevice = nullptr;
  IDXGIAdapter* used = nullptr;
  LUID a{}, b{};
  bool same = SUCCEEDED(output->GetParent(__uuidof(IDXGIAdapter), Out(&owner))) &&
              SUCCEEDED(device->QueryInterface(__uuidof(IDXGIDevice), Out(&dxgiDevice))) &&
              SUCCEEDED(dxgiDevice->GetAdapter(&used)) && AdapterLuid(owner, a) &&
              AdapterLuid(used, b) && a.LowPart == b.LowPart && a.HighPart == b.HighPart;
  for (IUnknown* p : {static_cast<IUnknown*>(used), static_cast<IUnknown*>(dxgiDevice),
                      static_cast<IUnknown*>(owner)})
    if (p) p->Release();
  return same;
}

}  // namespace

DuplicationScript::DuplicationScript() : patch_(&DuplicationScript::Duplicate) { g_script = this; }

DuplicationScript::~DuplicationScript() {
  Settle();
  g_script = nullptr;
}

ScriptedFrame DuplicationScript::Next() {
  ScriptedFrame f;
  if (!queue_.empty()) {
    f = std::move(queue_.front());
    queue_.pop_front();
  }
  return f;
}

long DuplicationScript::StrayDeviceReferences() {
  Settle();
  return stray_;
}

void DuplicationScript::Witness(ID3D11Device* device) {
  if (device == witness_) return;
  Settle();
  witness_ = device;
  witness_->AddRef();
}

void DuplicationScript::Settle() {
  if (!witness_) return;
  // AddRef tells the count: the script's reference and this one are two.
  ULONG count = witness_->AddRef();
  witness_->Release();
  stray_ += static_cast<long>(count) - 2;
  witness_->Release();
  witness_ = nullptr;
}

// Windows refuses a device it cannot use, one of another adapter than the
// output's, and a second duplication of an output by the same process,
// all with E_INVALIDARG.
HRESULT STDMETHODCALLTYPE DuplicationScript::Duplicate(IDXGIOutput1* output, IUnknown* device,
                                                       IDXGIOutputDuplication** duplication) {
  DuplicationScript* script = g_script;
  if (!duplication) return E_INVALIDARG;
  *duplication = nullptr;
  if (!script || !output || !device) return E_INVALIDARG;
  ID3D11Device* d3d = nullptr;
  if (FAILED(device->QueryInterface(__uuidof(ID3D11Device), Out(&d3d)))) return E_INVALIDARG;
  script->Witness(d3d);
  HRESULT hr = E_INVALIDARG;
  if (!script->refusals_.empty()) {
    hr = script->refusals_.front();
    script->refusals_.pop_front();
  } else if (script->counts_.liveDuplications == 0 && OnOutputsAdapter(output, d3d)) {
    *duplication = new ScriptedDuplication(*script, output, d3d);
    hr = S_OK;
  }
  d3d->Release();
  return hr;
}
