#include "DuplicationScript.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "ScriptedDuplication.h"

namespace {

// Null while no script lives; the replaced methods then answer E_INVALIDARG.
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
  // Compared by LUID, both halves, because one adapter can be represented by different COM
  // objects, whose pointers would differ. A failure at any step counts as not the same.
  bool same = SUCCEEDED(output->GetParent(__uuidof(IDXGIAdapter), Out(&owner))) &&
              SUCCEEDED(device->QueryInterface(__uuidof(IDXGIDevice), Out(&dxgiDevice))) &&
              SUCCEEDED(dxgiDevice->GetAdapter(&used)) && AdapterLuid(owner, a) &&
              AdapterLuid(used, b) && a.LowPart == b.LowPart && a.HighPart == b.HighPart;
  for (IUnknown* p : {static_cast<IUnknown*>(used), static_cast<IUnknown*>(dxgiDevice),
                      static_cast<IUnknown*>(owner)})
    if (p) p->Release();
  return same;
}

// Whether the calling thread is per-monitor aware, in either version;
// found at run time, as the library finds what it calls.
bool PerMonitorAware() {
  using Get = DPI_AWARENESS_CONTEXT(WINAPI*)();
  using Equal = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto get = reinterpret_cast<Get>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
  auto equal = reinterpret_cast<Equal>(
      reinterpret_cast<void*>(GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
  // Without both functions the answer is false and neither is called.
  return get && equal &&
         (equal(get(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
          equal(get(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE));
}

}  // namespace

DuplicationScript::DuplicationScript(Duplicate1 duplicate1)
    : duplicate1_(duplicate1),
      patch_(&DuplicationScript::Duplicate, &DuplicationScript::DuplicateWithFormats) {
  // Set in the body, when every member is built. The patch is already in place by then, so a call
  // arriving earlier finds null and is refused.
  g_script = this;
}

DuplicationScript::~DuplicationScript() {
  Settle();
  // Cleared before the patch member is destroyed, so a call made before the slots are restored is
  // refused instead of reaching a dying script.
  g_script = nullptr;
}

ScriptedFrame DuplicationScript::Next(const std::wstring& device) {
  ScriptedFrame f;
  auto own = outputQueues_.find(device);
  if (own != outputQueues_.end() && !own->second.empty()) {
    f = std::move(own->second.front());
    own->second.pop_front();
  } else if (!queue_.empty()) {
    f = std::move(queue_.front());
    queue_.pop_front();
  }
  return f;
}

long DuplicationScript::StrayDeviceReferences() {
  Settle();
  return stray_;
}

// Several at once: capturers of several outputs each have a device. One
// that only the script still holds is let go as soon as another comes.
void DuplicationScript::Witness(ID3D11Device* device) {
  for (ID3D11Device* d : witnesses_)
    if (d == device) return;
  for (size_t i = 0; i < witnesses_.size();) {
    ID3D11Device* d = witnesses_[i];
    const ULONG count = d->AddRef();
    d->Release();
    if (count == 2) {
      d->Release();
      witnesses_.erase(witnesses_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  witnesses_.push_back(device);
  device->AddRef();
}

void DuplicationScript::Settle() {
  for (ID3D11Device* d : witnesses_) {
    // AddRef tells the count: the script's reference and this one are two.
    ULONG count = d->AddRef();
    d->Release();
    stray_ += static_cast<long>(count) - 2;
    d->Release();
  }
  witnesses_.clear();
}

// Windows refuses a device it cannot use, one of another adapter than the
// output's, and a second duplication of an output by the same process,
// all with E_INVALIDARG.
HRESULT STDMETHODCALLTYPE DuplicationScript::Duplicate(IDXGIOutput1* output, IUnknown* device,
                                                       IDXGIOutputDuplication** duplication) {
  if (!duplication) return E_INVALIDARG;
  *duplication = nullptr;
  if (!g_script) return E_INVALIDARG;
  return g_script->Make(output, device, DXGI_FORMAT_B8G8R8A8_UNORM, duplication);
}

// Windows refuses flags, an empty list and a list of formats it cannot
// give; Wine's own answers for itself.
HRESULT STDMETHODCALLTYPE DuplicationScript::DuplicateWithFormats(
    IDXGIOutput5* output, IUnknown* device, UINT flags, UINT count, const DXGI_FORMAT* formats,
    IDXGIOutputDuplication** duplication) {
  DuplicationScript* script = g_script;
  if (!script) return E_INVALIDARG;
  Counts& books = script->counts_;
  ++books.duplicate1Calls;
  books.duplicate1PerMonitorAware = PerMonitorAware();
  HRESULT hr;
  if (script->duplicate1_ == Duplicate1::Wine) {
    hr = script->patch_.original1()(output, device, flags, count, formats, duplication);
  } else if (!duplication || flags != 0 || count == 0 || !formats) {
    hr = E_INVALIDARG;
  } else {
    *duplication = nullptr;
    auto listed = [&](DXGI_FORMAT f) { return std::find(formats, formats + count, f) != formats + count; };
    hr = DXGI_ERROR_UNSUPPORTED;
    bool halves = listed(DXGI_FORMAT_R16G16B16A16_FLOAT);
    if (halves && !script->halfFloatsOnly_.empty()) {
      DXGI_OUTPUT_DESC desc{};
      halves = SUCCEEDED(output->GetDesc(&desc)) && script->halfFloatsOnly_ == desc.DeviceName;
    }
    if (halves)
      hr = script->Make(output, device, DXGI_FORMAT_R16G16B16A16_FLOAT, duplication);
    else if (listed(DXGI_FORMAT_B8G8R8A8_UNORM))
      hr = script->Make(output, device, DXGI_FORMAT_B8G8R8A8_UNORM, duplication);
  }
  books.duplicate1Result = hr;
  return hr;
}

HRESULT DuplicationScript::Make(IDXGIOutput1* output, IUnknown* device, DXGI_FORMAT format,
                                IDXGIOutputDuplication** duplication) {
  if (!output || !device) return E_INVALIDARG;
  ID3D11Device* d3d = nullptr;
  if (FAILED(device->QueryInterface(__uuidof(ID3D11Device), Out(&d3d)))) return E_INVALIDARG;
  Witness(d3d);
  HRESULT hr = E_INVALIDARG;
  if (!refusals_.empty()) {
    hr = refusals_.front();
    refusals_.pop_front();
  } else if (counts_.liveDuplications < allowed_ && OnOutputsAdapter(output, d3d)) {
    *duplication = new ScriptedDuplication(*this, output, d3d, format);
    counts_.duplicatedFormat = format;
    counts_.halfFloatDuplications += format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    hr = S_OK;
  }
  d3d->Release();
  return hr;
}
