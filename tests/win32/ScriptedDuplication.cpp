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

bool ScriptedDuplication::Paint(int n, const ScriptedFrame& f) {
  const UINT width = script_.imageWidth() ? script_.imageWidth()
                                          : static_cast<UINT>(Width(outputDesc_.DesktopCoordinates));
  const UINT height = script_.imageHeight()
                          ? script_.imageHeight()
                          : static_cast<UINT>(Height(outputDesc_.DesktopCoordinates));
  const bool fresh = !texture_;
  if (fresh) {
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
  // Scripted desktops are 8-bit pictures.
  if (f.desktop && format_ == DXGI_FORMAT_R16G16B16A16_FLOAT) return false;
  if (f.desktop) {
    if (f.desktop->size() != static_cast<size_t>(width) * height) return false;
    const uint32_t* image = f.desktop->data();
    if (fresh) {
      context_->UpdateSubresource(texture_, 0, nullptr, image, width * 4, 0);
      return true;
    }
    auto update = [&](const RECT& r) {
      if (r.left < 0 || r.top < 0 || r.right > static_cast<LONG>(width) ||
          r.bottom > static_cast<LONG>(height) || r.right <= r.left || r.bottom <= r.top)
        return;
      D3D11_BOX box{static_cast<UINT>(r.left),  static_cast<UINT>(r.top),    0,
                    static_cast<UINT>(r.right), static_cast<UINT>(r.bottom), 1};
      context_->UpdateSubresource(texture_, 0, &box,
                                  image + static_cast<size_t>(r.top) * width + r.left, width * 4, 0);
    };
    if (f.presented) {
      for (const auto& m : f.moveRects) update(m.DestinationRect);
      for (const auto& r : f.dirtyRects) update(r);
    }
    return true;
  }
  if (!f.presented && !fresh) return true;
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
  if (script_.watchesModes() &&
      (FAILED(output_->GetDesc(&now)) ||
       Width(now.DesktopCoordinates) != Width(outputDesc_.DesktopCoordinates) ||
       Height(now.DesktopCoordinates) != Height(outputDesc_.DesktopCoordinates) ||
       now.Rotation != outputDesc_.Rotation))
    lost_ = true;
  if (lost_) return DXGI_ERROR_ACCESS_LOST;
  ScriptedFrame f = script_.Next(outputDesc_.DeviceName);
  if (f.result == DXGI_ERROR_ACCESS_LOST) lost_ = true;
  if (f.result != S_OK) return f.result;

  const int n = books.frames;
  if (!Paint(n, f)) {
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
  moves_.clear();
  dirty_.clear();
  metadataResult_ = f.metadataResult;
  if (f.presented) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    info->LastPresentTime.QuadPart = f.presentTime ? f.presentTime : now.QuadPart;
    info->AccumulatedFrames = f.accumulatedFrames;
    if (f.desktop) {
      moves_ = f.moveRects;
      dirty_ = f.dirtyRects;
    }
  }
  info->TotalMetadataBufferSize =
      f.announcedMetadataSize ? f.announcedMetadataSize
                              : static_cast<UINT>(moves_.size() * sizeof(DXGI_OUTDUPL_MOVE_RECT) +
                                                  dirty_.size() * sizeof(RECT));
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

template <class T>
HRESULT ScriptedDuplication::Metadata(const std::vector<T>& rects, UINT size, T* buffer,
                                      UINT* required) {
  ++script_.books().metadataCalls;
  if (!held_) return DXGI_ERROR_INVALID_CALL;
  if (FAILED(metadataResult_)) return metadataResult_;
  if (!required) return E_INVALIDARG;
  const UINT bytes = static_cast<UINT>(rects.size() * sizeof(T));
  *required = bytes;
  if (size < bytes) return DXGI_ERROR_MORE_DATA;
  if (bytes && !buffer) return E_INVALIDARG;
  if (bytes) std::memcpy(buffer, rects.data(), bytes);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::GetFrameDirtyRects(UINT size, RECT* rects,
                                                                  UINT* required) {
  return Metadata(dirty_, size, rects, required);
}

HRESULT STDMETHODCALLTYPE ScriptedDuplication::GetFrameMoveRects(UINT size,
                                                                 DXGI_OUTDUPL_MOVE_RECT* rects,
                                                                 UINT* required) {
  return Metadata(moves_, size, rects, required);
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
