// Stand-in COM basics shared by the Direct3D and DXGI areas.
#pragma once

#include <atomic>
#include <cstring>

#include "standin.h"
#include "types.h"

#define STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method

#define S_OK ((HRESULT)0L)
#define S_FALSE ((HRESULT)1L)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID, IID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
  virtual ~IUnknown() = default;
};

namespace simwin {

// Live COM objects across every area; Live().comObjects reports it.
std::atomic<int>& LiveComObjects();

// Reference counting for a simulated COM object: it dies with its last
// reference, as a real one does. Base is the most derived interface.
template <class Base>
class ComObject : public Base {
 public:
  ComObject() { ++LiveComObjects(); }
  ~ComObject() override { --LiveComObjects(); }
  ULONG STDMETHODCALLTYPE AddRef() override {
    StandInScope standIn;
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    StandInScope standIn;
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  ULONG Refs() const { return refs_; }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace simwin
