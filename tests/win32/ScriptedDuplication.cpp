#include "ScriptedDuplication.h"

#include <cstring>

namespace {

// Private data of each frame texture: the texture releases it when it is
// destroyed, which counts the texture dead.
class TextureLife final : public IUnknown {
 public:
  explicit TextureLife(int& live) : live_(live) { ++live_; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid != __uuidof(IUnknown)) return E_NOINTERFACE;
    AddRef();
    *object = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = --references_;
    if (n == 0) {
      --live_;
      delete this;
    }
    return static_cast<ULONG>(n);
  }

 private:
  LONG references_ = 1;
  int& live_;
};

// {8F5B2C1E-3D47-4A9B-9C61-2E0F7A4D5B13}
const GUID kTextureLifeGuid = {
    0x8f5b2c1e, 0x3d47, 0x4a9b, {0x9c, 0x61, 0x2e, 0x0f, 0x7a, 0x4d, 0x5b, 0x13}};

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

ScriptedDuplication::ScriptedDuplication(DuplicationScript& script, IDXGIOutput1* output,
                                         ID3D11Device* device, DXGI_FORMAT format)
    : script_(script), output_(output), device_(device), format_(format) {
  output_->AddRef();
  device_->AddRef();
  device_->GetImmediateContext(&context_);
  output_->GetDesc(&outputDesc_);
  ++script_.books().duplications;
  ++script_.books().liveDuplications;
}

ScriptedDuplication::~ScriptedDuplication() {
  if (texture_) texture_->Release();
  if (context_) context_->Release();
  device_->Release();
  output_->Release();
  --script_.books().liveDuplications;
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != __uuidof(IUnknown) && riid != __uuidof(IDXGIObject) &&
      riid != __uuidof(IDXGIOutputDuplication))
    return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IDXGIOutputDuplication*>(this);
  return S_OK;
}

ULONG STDMETHODCALLTYPE ScriptedDuplication::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG STDMETHODCALLTYPE ScriptedDuplication::Release() {
  LONG n = InterlockedDecrement(&references_);
  if (n < 0) script_.Breach("duplication released more often than referenced");
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::SetPrivateData(REFGUID, UINT, const void*) {
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::SetPrivateDataInterface(REFGUID, const IUnknown*) {
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::GetPrivateData(REFGUID, UINT*, void*) {
  return DXGI_ERROR_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::GetParent(REFIID riid, void** parent) {
  return output_->QueryInterface(riid, parent);
}

void STDMETHODCALLTYPE ScriptedDuplication::GetDesc(DXGI_OUTDUPL_DESC* desc) {
  if (!desc) return;
  std::memset(desc, 0, sizeof(*desc));
  desc->ModeDesc.Width = static_cast<UINT>(Width(outputDesc_.DesktopCoordinates));
  desc->ModeDesc.Height = static_cast<UINT>(Height(outputDesc_.DesktopCoordinates));
  desc->ModeDesc.RefreshRate = {60, 1};
  desc->ModeDesc.Format = format_;
  desc->Rotation = outputDesc_.Rotation;
  desc->DesktopImageInSystemMemory = FALSE;
}

bool ScriptedDuplication::Paint(int n) {
  const UINT width = static_cast<UINT>(Width(outputDesc_.DesktopCoordinates));
  const UINT height = static_cast<UINT>(Height(outputDesc_.DesktopCoordinates));
  if (!texture_) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format_;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, &texture_))) return false;
    auto* life = new TextureLife(script_.books().liveTextures);
    texture_->SetPrivateDataInterface(kTextureLifeGuid, life);
    life->Release();
  }
  if (format_ == DXGI_FORMAT_R16G16B16A16_FLOAT) {
    halves_.resize(static_cast<size_t>(width) * height);
    for (UINT y = 0; y < height; ++y)
      for (UINT x = 0; x < width; ++x)
        halves_[static_cast<size_t>(y) * width + x] =
            DuplicatedHalves(static_cast<int>(x), static_cast<int>(y), n);
    context_->UpdateSubresource(texture_, 0, nullptr, halves_.data(), width * 8, 0);
    return true;
  }
  pixels_.resize(static_cast<size_t>(width) * height);
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x)
      pixels_[static_cast<size_t>(y) * width + x] =
          DuplicatedPixel(static_cast<int>(x), static_cast<int>(y), n);
  context_->UpdateSubresource(texture_, 0, nullptr, pixels_.data(), width * 4, 0);
  return true;
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::AcquireNextFrame(UINT, DXGI_OUTDUPL_FRAME_INFO* info,
                                                                IDXGIResource** resource) {
  auto& books = script_.books();
  ++books.acquisitions;
  if (!info || !resource) return E_INVALIDARG;
  *resource = nullptr;
  std::memset(info, 0, sizeof(*info));
  if (held_) return DXGI_ERROR_INVALID_CALL;
  // A mode change costs the duplication its access, as on Windows.
  DXGI_OUTPUT_DESC now{};
  if (FAILED(output_->GetDesc(&now)) ||
      Width(now.DesktopCoordinates) != Width(outputDesc_.DesktopCoordinates) ||
      Height(now.DesktopCoordinates) != Height(outputDesc_.DesktopCoordinates) ||
      now.Rotation != outputDesc_.Rotation)
    lost_ = true;
  if (lost_) return DXGI_ERROR_ACCESS_LOST;
  ScriptedFrame f = script_.Next();
  if (f.result == DXGI_ERROR_ACCESS_LOST) lost_ = true;
  if (f.result != S_OK) return f.result;

  const int n = books.frames;
  if (!Paint(n)) {
    script_.Breach("no frame texture could be made on the device");
    return E_FAIL;
  }
  HRESULT hr = texture_->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(resource));
  if (FAILED(hr)) {
    script_.Breach("the frame texture is no IDXGIResource");
    return hr;
  }
  ++books.frames;
  held_ = true;
  info->LastPresentTime.QuadPart = 1000 + n;
  info->AccumulatedFrames = 1;
  if (f.pointerMoved) {
    info->LastMouseUpdateTime.QuadPart = 1000 + n;
    info->PointerPosition.Position = f.pointer;
    info->PointerPosition.Visible = f.pointerVisible ? TRUE : FALSE;
  }
  if (f.shape) {
    shape_ = std::move(f.shape);
    info->PointerShapeBufferSize = static_cast<UINT>(shape_->bytes.size());
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::GetFrameDirtyRects(UINT, RECT*, UINT* required) {
  if (!held_) return DXGI_ERROR_INVALID_CALL;
  if (!required) return E_INVALIDARG;
  *required = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::GetFrameMoveRects(UINT, DXGI_OUTDUPL_MOVE_RECT*,
                                                                 UINT* required) {
  return GetFrameDirtyRects(0, nullptr, required);
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::GetFramePointerShape(
    UINT size, void* buffer, UINT* required, DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) {
  ++script_.books().shapeCalls;
  if (!held_) return DXGI_ERROR_INVALID_CALL;
  if (!required || !info) return E_INVALIDARG;
  if (!shape_) {
    *required = 0;
    std::memset(info, 0, sizeof(*info));
    return S_OK;
  }
  *required = static_cast<UINT>(shape_->bytes.size());
  if (size < shape_->bytes.size()) return DXGI_ERROR_MORE_DATA;
  if (!buffer) return E_INVALIDARG;
  std::memcpy(buffer, shape_->bytes.data(), shape_->bytes.size());
  *info = shape_->info;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::MapDesktopSurface(DXGI_MAPPED_RECT*) {
  return DXGI_ERROR_UNSUPPORTED;
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::UnMapDesktopSurface() {
  return DXGI_ERROR_INVALID_CALL;
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::ReleaseFrame() {
  if (!held_) {
    script_.Breach("ReleaseFrame without a held frame");
    return DXGI_ERROR_INVALID_CALL;
  }
  held_ = false;
  ++script_.books().releases;
  return S_OK;
}
