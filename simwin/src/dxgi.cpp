// Direct3D 11 devices, staging textures and DXGI desktop duplication over
// the simulated monitors, on the adapters of SetAdapters. Strict where
// Windows is: a frame must be released before the next acquisition (else
// DXGI_ERROR_INVALID_CALL), an output is duplicated at most once at a time
// and only by a device of its own adapter (else E_INVALIDARG), and mapping
// a mapped surface or releasing a frame that is not held is a breach.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>

#include "simwin/control_dxgi.h"
#include "state.h"

using namespace simwin::detail;
using simwin::dxgi::Step;

namespace {

std::vector<simwin::dxgi::Adapter> OneAdapter() {
  simwin::dxgi::Adapter a;
  a.description = L"Simulated display adapter";
  a.luid = {1, 0};
  return {a};
}

struct DxgiState {
  std::deque<simwin::dxgi::Outcome> queue;
  std::map<std::wstring, std::deque<simwin::dxgi::Outcome>> outputQueues;
  std::vector<simwin::dxgi::Adapter> adapters = OneAdapter();
  simwin::StepFaults<Step> faults;
  simwin::dxgi::Calls calls;
  std::map<std::wstring, int> duplicated;  // live duplications by device name
  LONGLONG presentTime = 0;
  int outputVersion = 1;
};

// Guarded by S().mu, like the rest of the desktop.
DxgiState& D() {
  static DxgiState state;
  return state;
}

const struct Registration {
  Registration() {
    RegisterArea({[] {
                    std::lock_guard<std::mutex> lock(S().mu);
                    auto& d = D();
                    d.queue.clear();
                    d.outputQueues.clear();
                    d.adapters = OneAdapter();
                    d.faults.Reset();
                    d.calls = {};
                    d.presentTime = 0;
                    d.outputVersion = 1;
                  },
                  nullptr});
  }
} g_registration;

// Whether this call of `step` is scripted to fail; the caller holds S().mu.
bool Fails(Step step, HRESULT& hr) { return D().faults.Fails(step, hr); }

const simwin::Monitor* MonitorNamed(const std::wstring& name) {
  for (const auto& m : S().monitors)
    if (m.deviceName == name) return &m;
  return nullptr;
}

// An output as adapter `adapter` lists it.
struct Listed {
  std::wstring name;
  bool borrowed;
};

// What EnumOutputs of adapter `index` lists, in order; the caller holds S().mu.
std::vector<Listed> OutputsOf(size_t index) {
  const auto& adapters = D().adapters;
  std::vector<Listed> out;
  if (index >= adapters.size()) return out;
  auto named = [&](const std::wstring& name) {
    for (const auto& a : adapters)
      if (std::find(a.outputs.begin(), a.outputs.end(), name) != a.outputs.end()) return true;
    return false;
  };
  for (const auto& name : adapters[index].outputs)
    if (MonitorNamed(name)) out.push_back({name, false});
  if (index == 0)
    for (const auto& m : S().monitors)
      if (!named(m.deviceName)) out.push_back({m.deviceName, false});
  for (const auto& name : adapters[index].borrowedOutputs)
    if (MonitorNamed(name)) out.push_back({name, true});
  return out;
}

bool Turned(DWORD orientation) { return orientation == DMDO_90 || orientation == DMDO_270; }

// The desktop's pixel that the unrotated image of `m` shows at (tx, ty).
// The image holds the desktop turned counter-clockwise by the orientation
// (DEVMODE: DMDO_90 is 90 degrees measured counter-clockwise from
// DMDO_DEFAULT), so that with DMDO_90 the desktop's top row runs down the
// image's left column and its top-left pixel is the image's bottom-left.
uint32_t DesktopUnderImage(const simwin::Monitor& m, LONG tx, LONG ty) {
  LONG w = static_cast<LONG>(m.width), h = static_cast<LONG>(m.height);
  switch (m.orientation) {
    case DMDO_90:
      return ScreenPixelLocked(m.x + w - 1 - ty, m.y + tx);
    case DMDO_180:
      return ScreenPixelLocked(m.x + w - 1 - tx, m.y + h - 1 - ty);
    case DMDO_270:
      return ScreenPixelLocked(m.x + ty, m.y + h - 1 - tx);
    default:
      return ScreenPixelLocked(m.x + tx, m.y + ty);
  }
}

template <class T>
HRESULT Hand(T* object, void** out) {
  *out = object;
  return S_OK;
}

class Device;

UINT BytesPerPixel(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8u : 4u;
}

// Round to nearest even, for the values a desktop holds (finite, not
// negative): what the composition stores for a channel.
uint16_t ToHalf(double v) {
  if (!(v > 0)) return 0;
  if (v >= 65520.0) return 0x7C00;
  int exponent;
  std::frexp(v, &exponent);  // v = m * 2^exponent, m in [0.5, 1)
  // Steps of the half's last mantissa bit at this magnitude; subnormals
  // share the smallest normal's.
  const int step = std::max(exponent - 11, -24);
  const double units = std::nearbyint(std::ldexp(v, -step));  // ties to even
  const uint32_t n = static_cast<uint32_t>(units);
  if (step == -24) return static_cast<uint16_t>(n);  // subnormal, or 0x400 at the top
  // n in [1024, 2048]: 2048 carries into the next exponent.
  const int e = step + 10 + 15;
  return n == 2048 ? static_cast<uint16_t>((e + 1) << 10)
                   : static_cast<uint16_t>(e << 10 | (n - 1024));
}

double SrgbToLinear(uint32_t level) {
  const double c = level / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// A composed half-float desktop's pixel for an 8-bit one: linear, SDR
// white at white / 1000, alpha 1.0.
uint64_t ComposedPixel(uint32_t argb, ULONG white) {
  const double scale = white / 1000.0;
  auto channel = [&](int shift) {
    return static_cast<uint64_t>(ToHalf(SrgbToLinear(argb >> shift & 0xFF) * scale));
  };
  return channel(16) | channel(8) << 16 | channel(0) << 32 | uint64_t{0x3C00} << 48;
}

// A 2D texture: a frame texture shows a duplicated image, a texture the
// library creates holds pixels of its own.
class Texture : public simwin::ComObject<ID3D11Texture2D> {
 public:
  explicit Texture(const D3D11_TEXTURE2D_DESC& desc) : desc_(desc) {
    pitch_ = simwin::dxgi::MappedPitch(desc.Width, BytesPerPixel(desc.Format));
    bytes_.assign(static_cast<size_t>(pitch_) * desc.Height, 0xCD);
  }
  // A frame texture of the output `deviceName` as it is now; a half-float
  // one composes its 8-bit pixels at SDR white `white` unless `halves`
  // gives them.
  Texture(const D3D11_TEXTURE2D_DESC& desc, std::wstring deviceName,
          std::function<uint32_t(LONG, LONG)> pixels, std::function<uint64_t(LONG, LONG)> halves,
          ULONG white)
      : desc_(desc),
        deviceName_(std::move(deviceName)),
        pixels_(std::move(pixels)),
        halves_(std::move(halves)),
        white_(white),
        frame_(true) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override {
    simwin::StandInScope standIn;
    if (desc) *desc = desc_;
  }

  const D3D11_TEXTURE2D_DESC& Desc() const { return desc_; }
  INT Pitch() const { return pitch_; }
  BYTE* Bits() { return bytes_.data(); }
  bool mapped = false;  // guarded by S().mu

  bool IsFrame() const { return frame_; }
  // Pixels of a frame texture, rows without gaps in the texture's format;
  // black where its monitor has gone.
  std::vector<uint8_t> FramePixels() const {
    return FrameRegion(0, 0, desc_.Width, desc_.Height);
  }
  // The w x h pixels from (x, y) on of a frame texture, likewise.
  std::vector<uint8_t> FrameRegion(UINT x0, UINT y0, UINT w, UINT h) const {
    const bool half = desc_.Format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    const size_t count = static_cast<size_t>(w) * h;
    std::vector<uint32_t> argb(count, 0xFF000000u);
    auto at = [&](UINT x, UINT y) -> uint32_t& { return argb[static_cast<size_t>(y) * w + x]; };
    std::vector<uint8_t> out(count * BytesPerPixel(desc_.Format));
    if (half && halves_) {  // the test's function may call back into simwin
      for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
          uint64_t v = halves_(static_cast<LONG>(x0 + x), static_cast<LONG>(y0 + y));
          std::memcpy(&out[(static_cast<size_t>(y) * w + x) * 8], &v, 8);
        }
      return out;
    }
    if (pixels_) {
      for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
          at(x, y) = pixels_(static_cast<LONG>(x0 + x), static_cast<LONG>(y0 + y));
    } else {
      std::lock_guard<std::mutex> lock(S().mu);
      const simwin::Monitor* m = MonitorNamed(deviceName_);
      if (m)
        for (UINT y = 0; y < h; ++y)
          for (UINT x = 0; x < w; ++x)
            at(x, y) = DesktopUnderImage(*m, static_cast<LONG>(x0 + x), static_cast<LONG>(y0 + y));
    }
    if (!half) {
      std::memcpy(out.data(), argb.data(), out.size());
      return out;
    }
    for (size_t i = 0; i < count; ++i) {
      uint64_t v = ComposedPixel(argb[i], white_);
      std::memcpy(&out[i * 8], &v, 8);
    }
    return out;
  }

 private:
  D3D11_TEXTURE2D_DESC desc_;
  INT pitch_ = 0;
  std::vector<BYTE> bytes_;
  std::wstring deviceName_;
  std::function<uint32_t(LONG, LONG)> pixels_;
  std::function<uint64_t(LONG, LONG)> halves_;
  ULONG white_ = 1000;
  bool frame_ = false;
};

// Holds a reference on its parent for as long as it lives.
template <class Interface, class Parent>
class Child : public simwin::ComObject<Interface> {
 public:
  explicit Child(Parent* parent) : parent_(parent) { parent_->AddRef(); }
  ~Child() override { parent_->Release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    simwin::StandInScope standIn;
    *out = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  Parent* parent_;
};

class Surface : public Child<IDXGISurface, Texture> {
 public:
  using Child::Child;
  // Map hands out the texture's own rows; reading needs a staging texture
  // with CPU read access and a read map.
  HRESULT STDMETHODCALLTYPE Map(DXGI_MAPPED_RECT* rect, UINT flags) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    auto& calls = D().calls;
    ++calls.map;
    calls.mapFlags = flags;
    calls.mapped.push_back(parent_);
    HRESULT hr;
    if (Fails(Step::Map, hr)) return hr;
    if (parent_->mapped) {
      Breach("Map of a surface that is already mapped");
      return DXGI_ERROR_INVALID_CALL;
    }
    const auto& desc = parent_->Desc();
    if (!rect || desc.Usage != D3D11_USAGE_STAGING ||
        !(desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ) || !(flags & DXGI_MAP_READ))
      return E_INVALIDARG;
    parent_->mapped = true;
    rect->Pitch = parent_->Pitch();
    rect->pBits = parent_->Bits();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unmap() override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    ++D().calls.unmap;
    if (!parent_->mapped) {
      Breach("Unmap of a surface that is not mapped");
      return DXGI_ERROR_INVALID_CALL;
    }
    parent_->mapped = false;
    return S_OK;
  }
};

HRESULT STDMETHODCALLTYPE Texture::QueryInterface(REFIID riid, void** out) {
  simwin::StandInScope standIn;
  *out = nullptr;
  if (riid == __uuidof(ID3D11Texture2D)) {
    AddRef();
    return Hand(this, out);
  }
  if (riid != __uuidof(IDXGISurface)) return E_NOINTERFACE;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    HRESULT hr;
    if (Fails(Step::QuerySurface, hr)) return hr;
  }
  return Hand(static_cast<IDXGISurface*>(new Surface(this)), out);
}

class Resource : public Child<IDXGIResource, Texture> {
 public:
  using Child::Child;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    simwin::StandInScope standIn;
    *out = nullptr;
    if (riid != __uuidof(ID3D11Texture2D)) return E_NOINTERFACE;
    std::lock_guard<std::mutex> lock(S().mu);
    HRESULT hr;
    if (Fails(Step::QueryFrameTexture, hr)) return hr;
    parent_->AddRef();
    return Hand(static_cast<ID3D11Texture2D*>(parent_), out);
  }
};

class Duplication : public simwin::ComObject<IDXGIOutputDuplication> {
 public:
  // The caller holds S().mu.
  Duplication(const simwin::Monitor& m, DXGI_FORMAT format)
      : name_(m.deviceName),
        width_(m.width),
        height_(m.height),
        orientation_(m.orientation),
        format_(format) {
    ++D().duplicated[name_];
  }
  ~Duplication() override {
    std::lock_guard<std::mutex> lock(S().mu);
    if (--D().duplicated[name_] == 0) D().duplicated.erase(name_);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    simwin::StandInScope standIn;
    *out = nullptr;
    return E_NOINTERFACE;
  }

  // A time-out returns at once: the stand-in does not wait. A change of the
  // output's size or orientation since duplication loses access, as a mode
  // change does on Windows; the queue is then left as it is. Lost access
  // stays lost: Windows' duplication is of no further use then, whatever
  // the desktop does next.
  HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeout, DXGI_OUTDUPL_FRAME_INFO* info,
                                             IDXGIResource** resource) override {
    simwin::StandInScope standIn;
    std::unique_lock<std::mutex> lock(S().mu);
    auto& d = D();
    d.calls.acquireTimeouts.push_back(timeout);
    if (!info || !resource) return E_INVALIDARG;
    *resource = nullptr;
    std::memset(info, 0, sizeof(*info));
    if (held_) return DXGI_ERROR_INVALID_CALL;
    const simwin::Monitor* m = MonitorNamed(name_);
    if (!m || m->width != width_ || m->height != height_ || m->orientation != orientation_)
      lost_ = true;
    if (lost_) return DXGI_ERROR_ACCESS_LOST;
    simwin::dxgi::Outcome outcome;
    auto own = d.outputQueues.find(name_);
    if (own != d.outputQueues.end() && !own->second.empty()) {
      outcome = std::move(own->second.front());
      own->second.pop_front();
    } else if (!d.queue.empty()) {
      outcome = std::move(d.queue.front());
      d.queue.pop_front();
    }
    if (outcome.result == DXGI_ERROR_ACCESS_LOST) lost_ = true;
    if (outcome.result != S_OK) return outcome.result;
    held_ = true;
    const simwin::dxgi::Frame& f = outcome.frame;
    bool turned = Turned(orientation_);
    const LONG imageWidth = static_cast<LONG>(turned ? height_ : width_);
    const LONG imageHeight = static_cast<LONG>(turned ? width_ : height_);
    moves_.clear();
    dirty_.clear();
    if (f.presented) {
      // A present on the performance counter's clock: as scripted, else
      // just now, and never the same twice.
      d.presentTime =
          f.presentTime ? f.presentTime : std::max(CounterLocked(), d.presentTime + 1);
      info->LastPresentTime.QuadPart = d.presentTime;
      info->AccumulatedFrames = f.accumulatedFrames;
      moves_ = f.moveRects;
      if (f.dirtyRects)
        dirty_ = *f.dirtyRects;
      else
        dirty_.push_back(RECT{0, 0, imageWidth, imageHeight});
    }
    info->TotalMetadataBufferSize =
        f.announcedMetadataSize ? f.announcedMetadataSize
                                : static_cast<UINT>(moves_.size() * sizeof(DXGI_OUTDUPL_MOVE_RECT) +
                                                    dirty_.size() * sizeof(RECT));
    info->LastMouseUpdateTime.QuadPart = f.lastMouseUpdateTime;
    info->PointerPosition.Position = f.pointerPosition;
    info->PointerPosition.Visible = f.pointerVisible ? TRUE : FALSE;
    if (f.shape) {
      shape_ = f.shape;
      info->PointerShapeBufferSize = f.shape->announcedSize
                                         ? f.shape->announcedSize
                                         : static_cast<UINT>(f.shape->bytes.size());
    }
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(imageWidth);
    desc.Height = static_cast<UINT>(imageHeight);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format_;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    const ULONG white = m->sdrWhiteLevel;
    lock.unlock();
    auto* texture = new Texture(desc, name_, f.pixels, f.halves, white);
    *resource = new Resource(texture);
    texture->Release();
    return S_OK;
  }

  // Hands out the latest shape the duplication reported, whether or not
  // the held frame brought it; with none yet, an empty shape. Windows
  // documents only the call after a frame that brought one.
  HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT size, void* buffer, UINT* required,
                                                 DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    auto& calls = D().calls;
    ++calls.getFramePointerShape;
    calls.shapeBufferSize = size;
    calls.shapeBuffer = buffer;
    HRESULT hr;
    if (Fails(Step::GetFramePointerShape, hr)) return hr;
    if (!held_) return DXGI_ERROR_INVALID_CALL;
    if (!required || !info || (size && !buffer)) return E_INVALIDARG;
    if (!shape_) {
      *required = 0;
      std::memset(info, 0, sizeof(*info));
      return S_OK;
    }
    *required = static_cast<UINT>(shape_->bytes.size());
    if (size < shape_->bytes.size()) return DXGI_ERROR_MORE_DATA;
    if (!shape_->bytes.empty()) std::memcpy(buffer, shape_->bytes.data(), shape_->bytes.size());
    info->Type = shape_->type;
    info->Width = shape_->width;
    info->Height = shape_->height;
    info->Pitch = shape_->pitch;
    info->HotSpot = shape_->hotSpot;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT size, DXGI_OUTDUPL_MOVE_RECT* buffer,
                                              UINT* required) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    ++D().calls.getFrameMoveRects;
    return Metadata(Step::GetFrameMoveRects, moves_, size, buffer, required);
  }
  HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT size, RECT* buffer, UINT* required) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    ++D().calls.getFrameDirtyRects;
    return Metadata(Step::GetFrameDirtyRects, dirty_, size, buffer, required);
  }

  HRESULT STDMETHODCALLTYPE ReleaseFrame() override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    ++D().calls.releaseFrame;
    if (!held_) {
      Breach("ReleaseFrame without a held frame");
      return DXGI_ERROR_INVALID_CALL;
    }
    held_ = false;
    return S_OK;
  }

 private:
  std::wstring name_;
  DWORD width_, height_, orientation_;
  DXGI_FORMAT format_;
  // The held frame's rectangles, sizes in bytes as Windows counts them; the
  // caller holds S().mu.
  template <class T>
  HRESULT Metadata(Step step, const std::vector<T>& rects, UINT size, T* buffer, UINT* required) {
    HRESULT hr;
    if (Fails(step, hr)) return hr;
    if (!held_) return DXGI_ERROR_INVALID_CALL;
    if (!required) return E_INVALIDARG;
    const UINT bytes = static_cast<UINT>(rects.size() * sizeof(T));
    *required = bytes;
    if (size < bytes) return DXGI_ERROR_MORE_DATA;
    if (bytes && !buffer) return E_INVALIDARG;
    if (bytes) std::memcpy(buffer, rects.data(), bytes);
    return S_OK;
  }

  bool held_ = false;
  bool lost_ = false;
  std::optional<simwin::dxgi::PointerShape> shape_;
  std::vector<DXGI_OUTDUPL_MOVE_RECT> moves_;
  std::vector<RECT> dirty_;
};

class Device : public simwin::ComObject<ID3D11Device> {
 public:
  explicit Device(size_t adapter) : adapter_(adapter) {}
  size_t AdapterIndex() const { return adapter_; }
  // Guarded by S().mu.
  bool multithreadProtected = false;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  // Validates what a staging or default texture needs; initial data is not
  // modelled.
  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                            const D3D11_SUBRESOURCE_DATA*,
                                            ID3D11Texture2D** texture) override {
    simwin::StandInScope standIn;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      if (desc) D().calls.createTexture.push_back(*desc);
      HRESULT hr;
      if (Fails(Step::CreateTexture2D, hr)) return hr;
    }
    if (!desc || !texture) return E_INVALIDARG;
    *texture = nullptr;
    bool staging = desc->Usage == D3D11_USAGE_STAGING;
    const UINT bindable = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    if ((desc->Usage != D3D11_USAGE_STAGING && desc->Usage != D3D11_USAGE_DEFAULT) ||
        (!staging && (desc->CPUAccessFlags != 0 || (desc->BindFlags & ~bindable) != 0)))
      return E_INVALIDARG;
    if (desc->Width == 0 || desc->Height == 0 || desc->Width > 16384 || desc->Height > 16384 ||
        desc->MipLevels != 1 || desc->ArraySize != 1 ||
        (desc->Format != DXGI_FORMAT_B8G8R8A8_UNORM &&
         desc->Format != DXGI_FORMAT_R16G16B16A16_FLOAT) ||
        desc->SampleDesc.Count != 1 ||
        (staging && desc->BindFlags != 0))
      return E_INVALIDARG;
    *texture = new Texture(*desc);
    return S_OK;
  }

 private:
  size_t adapter_;
};

class DxgiDevice : public Child<IDXGIDevice, Device> {
 public:
  using Child::Child;
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** out) override;
};

// The protection is recorded, not modelled: the stand-in's calls are all
// serialised already.
class Multithread : public Child<ID3D10Multithread, Device> {
 public:
  using Child::Child;
  void STDMETHODCALLTYPE Enter() override {}
  void STDMETHODCALLTYPE Leave() override {}
  BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL on) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    auto& calls = D().calls;
    ++calls.setMultithreadProtected;
    const BOOL was = parent_->multithreadProtected ? TRUE : FALSE;
    parent_->multithreadProtected = on != FALSE;
    calls.multithreadProtected = on != FALSE;
    return was;
  }
  BOOL STDMETHODCALLTYPE GetMultithreadProtected() override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    return parent_->multithreadProtected ? TRUE : FALSE;
  }
};

HRESULT STDMETHODCALLTYPE Device::QueryInterface(REFIID riid, void** out) {
  simwin::StandInScope standIn;
  *out = nullptr;
  if (riid == __uuidof(ID3D11Device)) {
    AddRef();
    return Hand(this, out);
  }
  if (riid == __uuidof(ID3D10Multithread)) {
    {
      std::lock_guard<std::mutex> lock(S().mu);
      HRESULT hr;
      if (Fails(Step::QueryMultithread, hr)) return hr;
    }
    return Hand(static_cast<ID3D10Multithread*>(new Multithread(this)), out);
  }
  if (riid != __uuidof(IDXGIDevice)) return E_NOINTERFACE;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    HRESULT hr;
    if (Fails(Step::QueryDxgiDevice, hr)) return hr;
  }
  return Hand(static_cast<IDXGIDevice*>(new DxgiDevice(this)), out);
}

class Context : public Child<ID3D11DeviceContext, Device> {
 public:
  using Child::Child;
  // Copies between textures of one size and format, as Windows requires; a
  // copy that breaks the rule is dropped, as the runtime drops it.
  void STDMETHODCALLTYPE CopyResource(ID3D11Resource* dst, ID3D11Resource* src) override {
    simwin::StandInScope standIn;
    auto* to = dynamic_cast<Texture*>(dst);
    auto* from = dynamic_cast<Texture*>(src);
    {
      std::lock_guard<std::mutex> lock(S().mu);
      ++D().calls.copyResource;
      if (!to || !from) {
        Breach("CopyResource with a resource that is not a simulated texture");
        return;
      }
    }
    const auto& a = to->Desc();
    const auto& b = from->Desc();
    if (a.Width != b.Width || a.Height != b.Height || a.Format != b.Format) return;
    std::vector<uint8_t> pixels;
    if (from->IsFrame()) pixels = from->FramePixels();
    const size_t rowBytes = static_cast<size_t>(a.Width) * BytesPerPixel(a.Format);
    std::lock_guard<std::mutex> lock(S().mu);
    D().calls.copiedPixels += static_cast<uint64_t>(a.Width) * a.Height;
    for (UINT y = 0; y < a.Height; ++y) {
      BYTE* row = to->Bits() + static_cast<size_t>(y) * to->Pitch();
      if (!from->IsFrame())
        std::memcpy(row, from->Bits() + static_cast<size_t>(y) * from->Pitch(), rowBytes);
      else
        std::memcpy(row, &pixels[y * rowBytes], rowBytes);
    }
  }
  // The box of the source's subresource 0 to (x, y) of the destination's,
  // between textures of one format. A copy that reaches past either
  // texture, an empty box or another subresource is dropped, as the
  // runtime drops what its debug layer reports as invalid.
  void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* dst, UINT dstSub, UINT x, UINT y,
                                               UINT z, ID3D11Resource* src, UINT srcSub,
                                               const D3D11_BOX* box) override {
    simwin::StandInScope standIn;
    auto* to = dynamic_cast<Texture*>(dst);
    auto* from = dynamic_cast<Texture*>(src);
    {
      std::lock_guard<std::mutex> lock(S().mu);
      ++D().calls.copySubresourceRegion;
      D().calls.regionCopies.push_back(
          simwin::dxgi::RegionCopy{dst, x, y, box ? *box : D3D11_BOX{}});
      if (!to || !from) {
        Breach("CopySubresourceRegion with a resource that is not a simulated texture");
        return;
      }
      if (to->IsFrame()) {
        Breach("CopySubresourceRegion into a duplicated frame");
        return;
      }
    }
    const auto& a = to->Desc();
    const auto& b = from->Desc();
    D3D11_BOX whole{0, 0, 0, b.Width, b.Height, 1};
    const D3D11_BOX& r = box ? *box : whole;
    if (dstSub != 0 || srcSub != 0 || z != 0 || a.Format != b.Format || r.left >= r.right ||
        r.top >= r.bottom || r.front != 0 || r.back != 1 || r.right > b.Width ||
        r.bottom > b.Height || x + (r.right - r.left) > a.Width ||
        y + (r.bottom - r.top) > a.Height)
      return;
    const UINT w = r.right - r.left, h = r.bottom - r.top;
    const UINT bpp = BytesPerPixel(a.Format);
    std::vector<uint8_t> pixels;
    if (from->IsFrame()) pixels = from->FrameRegion(r.left, r.top, w, h);
    std::lock_guard<std::mutex> lock(S().mu);
    D().calls.copiedPixels += static_cast<uint64_t>(w) * h;
    for (UINT row = 0; row < h; ++row) {
      BYTE* out = to->Bits() + static_cast<size_t>(y + row) * to->Pitch() + x * bpp;
      if (from->IsFrame())
        std::memcpy(out, &pixels[static_cast<size_t>(row) * w * bpp], w * bpp);
      else
        std::memcpy(out,
                    from->Bits() + static_cast<size_t>(r.top + row) * from->Pitch() +
                        r.left * bpp,
                    w * bpp);
    }
  }
  // Rows of `data`, `rowPitch` bytes apart, into the box of a texture of
  // default usage (UpdateSubresource's rule); a box that reaches past the
  // texture, an empty one or another subresource is dropped.
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* dst, UINT dstSub, const D3D11_BOX* box,
                                           const void* data, UINT rowPitch, UINT) override {
    simwin::StandInScope standIn;
    auto* to = dynamic_cast<Texture*>(dst);
    std::lock_guard<std::mutex> lock(S().mu);
    auto& calls = D().calls;
    const D3D11_BOX whole = to ? D3D11_BOX{0, 0, 0, to->Desc().Width, to->Desc().Height, 1}
                               : D3D11_BOX{};
    const D3D11_BOX& r = box ? *box : whole;
    calls.updates.push_back(simwin::dxgi::RegionCopy{dst, r.left, r.top, r});
    if (!to || to->IsFrame() || to->Desc().Usage != D3D11_USAGE_DEFAULT) {
      Breach("UpdateSubresource of a resource that is not a default texture");
      return;
    }
    const auto& a = to->Desc();
    if (dstSub != 0 || !data || r.left >= r.right || r.top >= r.bottom || r.front != 0 ||
        r.back != 1 || r.right > a.Width || r.bottom > a.Height)
      return;
    const UINT bpp = BytesPerPixel(a.Format);
    const size_t bytes = static_cast<size_t>(r.right - r.left) * bpp;
    calls.copiedPixels += static_cast<uint64_t>(r.right - r.left) * (r.bottom - r.top);
    for (UINT row = 0; row < r.bottom - r.top; ++row)
      std::memcpy(to->Bits() + static_cast<size_t>(r.top + row) * to->Pitch() + r.left * bpp,
                  static_cast<const uint8_t*>(data) + static_cast<size_t>(row) * rowPitch, bytes);
  }
};

// One interface table for IDXGIOutput to IDXGIOutput6, as DXGI (and Wine)
// have it.
class Output : public simwin::ComObject<IDXGIOutput6> {
 public:
  Output(Listed listed, size_t adapter)
      : name_(std::move(listed.name)), borrowed_(listed.borrowed), adapter_(adapter) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    simwin::StandInScope standIn;
    *out = nullptr;
    const std::pair<GUID, Step> versions[] = {{__uuidof(IDXGIOutput1), Step::QueryOutput1},
                                              {__uuidof(IDXGIOutput5), Step::QueryOutput5},
                                              {__uuidof(IDXGIOutput6), Step::QueryOutput6}};
    bool known = riid == __uuidof(IDXGIOutput);
    for (const auto& [id, step] : versions) {
      if (riid != id) continue;
      std::lock_guard<std::mutex> lock(S().mu);
      if (step != Step::QueryOutput1 && D().outputVersion < 5 + (step == Step::QueryOutput6))
        return E_NOINTERFACE;
      known = true;
      HRESULT hr;
      if (Fails(step, hr)) return hr;
    }
    if (!known) return E_NOINTERFACE;
    AddRef();
    return Hand(static_cast<IDXGIOutput6*>(this), out);
  }
  // An output whose monitor has gone reports DXGI_ERROR_NOT_FOUND, an
  // assumption: Windows would rather have removed the adapter's outputs.
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    HRESULT hr;
    if (Fails(Step::GetOutputDesc, hr)) return hr;
    if (!desc) return E_INVALIDARG;
    const simwin::Monitor* m = MonitorNamed(name_);
    if (!m) return DXGI_ERROR_NOT_FOUND;
    std::memset(desc, 0, sizeof(*desc));
    Describe(*m, *desc);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_OUTPUT_DESC1* desc) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    ++D().calls.getDesc1;
    HRESULT hr;
    if (Fails(Step::GetOutputDesc1, hr)) return hr;
    if (!desc) return E_INVALIDARG;
    const simwin::Monitor* m = MonitorNamed(name_);
    if (!m) return DXGI_ERROR_NOT_FOUND;
    std::memset(desc, 0, sizeof(*desc));
    Describe(*m, *desc);
    desc->BitsPerColor = m->hdr ? 10 : 8;
    desc->ColorSpace = m->hdr ? DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020
                              : DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
    desc->MinLuminance = 0.5f;
    desc->MaxLuminance = m->maxLuminance;
    desc->MaxFullFrameLuminance = m->maxLuminance;
    return S_OK;
  }
  // A device of another adapter is refused with E_INVALIDARG, the code
  // Windows documents for a device "not created on the correct adapter";
  // DXGI_ERROR_UNSUPPORTED it documents for a desktop mode or scenario that
  // duplication does not support, which is what a hybrid laptop's GPU
  // gives for the screen it lists but does not drive.
  HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device,
                                            IDXGIOutputDuplication** out) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    ++D().calls.duplicateOutput;
    HRESULT hr;
    if (Fails(Step::DuplicateOutput, hr)) return hr;
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    auto* d = dynamic_cast<Device*>(device);
    if (!d || d->AdapterIndex() != adapter_ || D().duplicated.count(name_)) return E_INVALIDARG;
    if (borrowed_) return DXGI_ERROR_UNSUPPORTED;
    const simwin::Monitor* m = MonitorNamed(name_);
    if (!m) return DXGI_ERROR_NOT_FOUND;
    *out = new Duplication(*m, DXGI_FORMAT_B8G8R8A8_UNORM);
    return S_OK;
  }
  // Hands over a half-float desktop as such when the list has that format,
  // every desktop as BGRA when the list has that; neither is
  // DXGI_ERROR_UNSUPPORTED. The caller must be per-monitor DPI aware;
  // Windows does not document the code it refuses others with, and the
  // stand-in assumes E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE DuplicateOutput1(IUnknown* device, UINT flags, UINT count,
                                             const DXGI_FORMAT* formats,
                                             IDXGIOutputDuplication** out) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    auto& calls = D().calls;
    ++calls.duplicateOutput1;
    calls.duplicateFormats.assign(formats, formats + (formats ? count : 0));
    calls.duplicateDpiContext = simwin::ThreadDpiAwareness();
    HRESULT hr;
    if (Fails(Step::DuplicateOutput1, hr)) return hr;
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    const DPI_AWARENESS_CONTEXT dpi = calls.duplicateDpiContext;
    if (flags != 0 || count == 0 || !formats ||
        (dpi != DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE &&
         dpi != DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
      return E_INVALIDARG;
    auto* d = dynamic_cast<Device*>(device);
    if (!d || d->AdapterIndex() != adapter_ || D().duplicated.count(name_)) return E_INVALIDARG;
    if (borrowed_) return DXGI_ERROR_UNSUPPORTED;
    const simwin::Monitor* m = MonitorNamed(name_);
    if (!m) return DXGI_ERROR_NOT_FOUND;
    auto listed = [&](DXGI_FORMAT f) { return std::find(formats, formats + count, f) != formats + count; };
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    if (m->halfFloatDesktop && listed(DXGI_FORMAT_R16G16B16A16_FLOAT))
      format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    else if (listed(DXGI_FORMAT_B8G8R8A8_UNORM))
      format = DXGI_FORMAT_B8G8R8A8_UNORM;
    if (format == DXGI_FORMAT_UNKNOWN) return DXGI_ERROR_UNSUPPORTED;
    *out = new Duplication(*m, format);
    return S_OK;
  }

 private:
  // The caller holds S().mu.
  template <class Desc>
  static void Describe(const simwin::Monitor& m, Desc& desc) {
    std::wcsncpy(desc.DeviceName, m.deviceName.c_str(), 31);
    desc.DesktopCoordinates = {m.x, m.y, static_cast<LONG>(m.x + m.width),
                               static_cast<LONG>(m.y + m.height)};
    desc.AttachedToDesktop = (m.stateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) ? TRUE : FALSE;
    desc.Rotation = m.orientation <= DMDO_270 ? static_cast<DXGI_MODE_ROTATION>(m.orientation + 1)
                                              : DXGI_MODE_ROTATION_UNSPECIFIED;
    desc.Monitor =
        reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x3000 + (&m - S().monitors.data())));
  }

  std::wstring name_;
  bool borrowed_;
  size_t adapter_;
};

// Adapter `index` of SetAdapters' list; one that a device hands out keeps
// that device alive.
class Adapter : public simwin::ComObject<IDXGIAdapter1> {
 public:
  explicit Adapter(size_t index, IUnknown* holder = nullptr) : index_(index), holder_(holder) {
    if (holder_) holder_->AddRef();
  }
  ~Adapter() override {
    if (holder_) holder_->Release();
  }
  size_t Index() const { return index_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    simwin::StandInScope standIn;
    *out = nullptr;
    if (riid != __uuidof(IDXGIAdapter1) && riid != __uuidof(IDXGIAdapter)) return E_NOINTERFACE;
    AddRef();
    return Hand(static_cast<IDXGIAdapter1*>(this), out);
  }
  HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** out) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    ++D().calls.enumOutputs;
    HRESULT hr;
    if (Fails(Step::EnumOutputs, hr)) return hr;
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    auto listed = OutputsOf(index_);
    if (index >= listed.size()) return DXGI_ERROR_NOT_FOUND;
    *out = new Output(std::move(listed[index]), index_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override {
    DXGI_ADAPTER_DESC1 full{};
    HRESULT hr = GetDesc1(desc ? &full : nullptr);
    if (SUCCEEDED(hr)) std::memcpy(desc, &full, sizeof(*desc));
    return hr;
  }
  // An adapter that SetAdapters has since taken away is gone, as a removed
  // GPU is.
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    HRESULT hr;
    if (Fails(Step::GetAdapterDesc, hr)) return hr;
    if (!desc) return E_INVALIDARG;
    const auto& adapters = D().adapters;
    if (index_ >= adapters.size()) return DXGI_ERROR_DEVICE_REMOVED;
    const simwin::dxgi::Adapter& a = adapters[index_];
    std::memset(desc, 0, sizeof(*desc));
    std::wcsncpy(desc->Description, a.description.c_str(), 127);
    desc->AdapterLuid = a.luid;
    if (a.luid.LowPart == 0 && a.luid.HighPart == 0)
      desc->AdapterLuid.LowPart = static_cast<DWORD>(index_ + 1);
    desc->Flags = a.flags;
    return S_OK;
  }

 private:
  size_t index_;
  IUnknown* holder_;
};

class Factory : public simwin::ComObject<IDXGIFactory1> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    simwin::StandInScope standIn;
    *out = nullptr;
    if (riid != __uuidof(IDXGIFactory1)) return E_NOINTERFACE;
    AddRef();
    return Hand(static_cast<IDXGIFactory1*>(this), out);
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** out) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    ++D().calls.enumAdapters;
    HRESULT hr;
    if (Fails(Step::EnumAdapters, hr)) return hr;
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index >= D().adapters.size()) return DXGI_ERROR_NOT_FOUND;
    *out = new Adapter(index);
    return S_OK;
  }
};

HRESULT STDMETHODCALLTYPE DxgiDevice::GetParent(REFIID riid, void** out) {
  simwin::StandInScope standIn;
  *out = nullptr;
  if (riid != __uuidof(IDXGIAdapter)) return E_NOINTERFACE;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    HRESULT hr;
    if (Fails(Step::GetParent, hr)) return hr;
  }
  return Hand(static_cast<IDXGIAdapter*>(new Adapter(parent_->AdapterIndex(), this)), out);
}

std::vector<uint8_t> Rows(UINT pitch, UINT rows) {
  return std::vector<uint8_t>(static_cast<size_t>(pitch) * rows, 0);
}

simwin::dxgi::PointerShape PixelShape(UINT type, UINT w, UINT h,
                                      const std::function<uint32_t(UINT, UINT)>& pixel,
                                      UINT pitch) {
  simwin::dxgi::PointerShape s;
  s.type = type;
  s.width = w;
  s.height = h;
  s.pitch = std::max(pitch, w * 4);
  s.bytes = Rows(s.pitch, h);
  const uint32_t padding = simwin::dxgi::kPadding;
  for (UINT r = 0; r < h; ++r) {
    uint8_t* row = &s.bytes[static_cast<size_t>(r) * s.pitch];
    for (UINT c = 0; c < w; ++c) {
      uint32_t v = pixel(c, r);
      std::memcpy(row + c * 4, &v, 4);
    }
    for (UINT b = w * 4; b < s.pitch; ++b)
      row[b] = reinterpret_cast<const uint8_t*>(&padding)[(b - w * 4) % 4];
  }
  return s;
}

}  // namespace

// Adapter, driver type and feature levels are checked as Windows checks
// them: an adapter comes with D3D_DRIVER_TYPE_UNKNOWN and only then. Every
// driver type succeeds unless a test overrides the call, and without an
// adapter each gives a device on the default adapter (an assumption for
// WARP and the reference rasteriser, which Windows puts on a software
// adapter of their own).
SIMWIN_DEFINE(HRESULT, D3D11CreateDevice,
              (IDXGIAdapter * adapter, D3D_DRIVER_TYPE type, HMODULE software, UINT flags,
               const D3D_FEATURE_LEVEL* levels, UINT count, UINT sdk, ID3D11Device** device,
               D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context),
              (adapter, type, software, flags, levels, count, sdk, device, level, context)) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    simwin::dxgi::DeviceCreation c;
    c.adapter = adapter != nullptr;
    if (auto* a = dynamic_cast<Adapter*>(adapter)) c.adapterIndex = static_cast<int>(a->Index());
    c.driverType = type;
    c.software = software != nullptr;
    c.flags = flags;
    if (levels) c.featureLevels.assign(levels, levels + count);
    c.sdkVersion = sdk;
    D().calls.createDevice.push_back(std::move(c));
  }
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  auto* on = dynamic_cast<Adapter*>(adapter);
  if (sdk != D3D11_SDK_VERSION || (adapter != nullptr) != (type == D3D_DRIVER_TYPE_UNKNOWN) ||
      (adapter && !on) || (type == D3D_DRIVER_TYPE_SOFTWARE) != (software != nullptr) ||
      (count && !levels))
    return E_INVALIDARG;
  if (level) *level = count ? levels[0] : D3D_FEATURE_LEVEL_11_0;
  if (!device) return S_FALSE;
  auto* created = new Device(on ? on->Index() : 0);
  *device = created;
  if (context) *context = new Context(created);
  return S_OK;
}

SIMWIN_DEFINE(HRESULT, CreateDXGIFactory1, (REFIID riid, void** factory), (riid, factory)) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    ++D().calls.createFactory;
  }
  if (!factory) return E_INVALIDARG;
  *factory = nullptr;
  if (riid != __uuidof(IDXGIFactory1)) return E_NOINTERFACE;
  *factory = static_cast<IDXGIFactory1*>(new Factory);
  return S_OK;
}

namespace simwin::dxgi {

PointerShape ColorShape(UINT w, UINT h, const std::function<uint32_t(UINT, UINT)>& pixel,
                        UINT pitch) {
  return PixelShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, w, h, pixel, pitch);
}

PointerShape MaskedColorShape(UINT w, UINT h, const std::function<uint32_t(UINT, UINT)>& pixel,
                              UINT pitch) {
  return PixelShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, w, h, pixel, pitch);
}

PointerShape MonochromeShape(UINT w, UINT h, const std::function<bool(UINT, UINT)>& andBit,
                             const std::function<bool(UINT, UINT)>& xorBit) {
  PointerShape s;
  s.type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
  s.width = w;
  s.height = 2 * h;
  s.pitch = (w + 7) / 8;
  s.bytes = Rows(s.pitch, 2 * h);
  auto set = [&](UINT c, UINT r) {
    s.bytes[static_cast<size_t>(r) * s.pitch + c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
  };
  for (UINT r = 0; r < h; ++r)
    for (UINT c = 0; c < w; ++c) {
      if (andBit(c, r)) set(c, r);
      if (xorBit(c, r)) set(c, h + r);
    }
  return s;
}

void Queue(Outcome outcome) {
  std::lock_guard<std::mutex> lock(S().mu);
  D().queue.push_back(std::move(outcome));
}

void QueueFor(const std::wstring& deviceName, Outcome outcome) {
  std::lock_guard<std::mutex> lock(S().mu);
  D().outputQueues[deviceName].push_back(std::move(outcome));
}

size_t QueuedOutcomesFor(const std::wstring& deviceName) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto found = D().outputQueues.find(deviceName);
  return found == D().outputQueues.end() ? 0 : found->second.size();
}

size_t QueuedOutcomes() {
  std::lock_guard<std::mutex> lock(S().mu);
  return D().queue.size();
}

void SetOutputVersion(int version) {
  std::lock_guard<std::mutex> lock(S().mu);
  D().outputVersion = version;
}

void SetAdapters(std::vector<Adapter> adapters) {
  std::lock_guard<std::mutex> lock(S().mu);
  D().adapters = std::move(adapters);
}

void FailNext(Step step, HRESULT hr, int times, int skip) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (times > 0) D().faults.Set(step, hr, times, skip);
}

namespace detail {
void FailAlways(Step step, HRESULT hr) {
  std::lock_guard<std::mutex> lock(S().mu);
  D().faults.Set(step, hr, -1);
}

void StopFailing(Step step) {
  std::lock_guard<std::mutex> lock(S().mu);
  D().faults.Clear(step);
}
}  // namespace detail

Calls History() {
  std::lock_guard<std::mutex> lock(S().mu);
  return D().calls;
}

int LiveDuplications() {
  std::lock_guard<std::mutex> lock(S().mu);
  int n = 0;
  for (const auto& [name, count] : D().duplicated) n += count;
  return n;
}

std::vector<uint8_t> TextureBytes(ID3D11Texture2D* texture) {
  auto* t = dynamic_cast<Texture*>(texture);
  if (!t || t->IsFrame()) return {};
  std::lock_guard<std::mutex> lock(S().mu);
  const auto& desc = t->Desc();
  const size_t row = static_cast<size_t>(desc.Width) * BytesPerPixel(desc.Format);
  std::vector<uint8_t> out(row * desc.Height);
  for (UINT y = 0; y < desc.Height; ++y)
    std::memcpy(&out[y * row], t->Bits() + static_cast<size_t>(y) * t->Pitch(), row);
  return out;
}

INT MappedPitch(UINT width, UINT bytesPerPixel) {
  return static_cast<INT>((width * bytesPerPixel + 255u) / 256u * 256u);
}

}  // namespace simwin::dxgi
