// Direct3D 9 over the simulated monitors: adapter i drives one monitor, and
// its front buffer is that monitor's part of the simulated screen, in the
// adapter's own coordinates (0, 0 is the monitor's top-left pixel). A
// device holds a reference on its Direct3D object and a surface one on its
// device, as the real runtime does, so they may be released in any order.
// Surfaces are 32-bit, rows `pitch` bytes apart; new surfaces and row
// padding read as 0xCD.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "simwin/control_d3d9.h"
#include "state.h"

using namespace simwin::detail;
using simwin::d3d9::Step;

namespace {

struct D3d9State {
  std::optional<std::vector<int>> adapters;
  UINT rowPadding = 0;
  bool blackFrontBuffer = false;
  simwin::StepFaults<Step> failures;
  simwin::d3d9::Calls calls;
};

// Guarded by S().mu.
D3d9State& D() {
  static D3d9State state;
  return state;
}

void ResetArea() {
  std::lock_guard<std::mutex> lock(S().mu);
  D() = D3d9State{};
}

struct Registration {
  Registration() { RegisterArea({&ResetArea, nullptr}); }
} registration;

// The caller holds S().mu.
bool Scripted(Step step, HRESULT& hr) { return D().failures.Fails(step, hr); }

// A misuse that Windows refuses; the caller holds S().mu.
HRESULT Refuse(const std::string& what) {
  Breach(what);
  return D3DERR_INVALIDCALL;
}

const uintptr_t kFirstMonitorHandle = 0x6000;

bool MonitorExists(int index) {
  return index >= 0 && static_cast<size_t>(index) < S().monitors.size();
}

HMONITOR MonitorHandle(int index) {
  return MonitorExists(index) ? reinterpret_cast<HMONITOR>(kFirstMonitorHandle +
                                                           0x10 * static_cast<uintptr_t>(index))
                              : nullptr;
}

int MonitorIndexOf(HMONITOR h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kFirstMonitorHandle || (v - kFirstMonitorHandle) % 0x10 != 0) return -1;
  int index = static_cast<int>((v - kFirstMonitorHandle) / 0x10);
  return MonitorExists(index) ? index : -1;
}

// The first monitor flagged primary, else the first one.
int PrimaryIndex() {
  auto& ms = S().monitors;
  for (size_t i = 0; i < ms.size(); ++i)
    if (ms[i].stateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) return static_cast<int>(i);
  return ms.empty() ? -1 : 0;
}

RECT MonitorRect(int index) {
  const auto& m = S().monitors[index];
  return RECT{m.x, m.y, static_cast<LONG>(m.x + static_cast<LONG>(m.width)),
              static_cast<LONG>(m.y + static_cast<LONG>(m.height))};
}

std::vector<int> AdapterMonitors() {
  if (D().adapters) return *D().adapters;
  std::vector<int> all(S().monitors.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  return all;
}

// The monitor that adapter drives, or -1 when there is no such adapter or
// its monitor has gone.
int AdapterMonitor(UINT adapter) {
  std::vector<int> adapters = AdapterMonitors();
  if (adapter >= adapters.size()) return -1;
  return MonitorExists(adapters[adapter]) ? adapters[adapter] : -1;
}

template <class Interface>
class D3dObject : public simwin::ComObject<Interface> {
 public:
  // The library never asks for another interface; none is offered.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    simwin::StandInScope standIn;
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
};

class Direct3D9;
class Device;

class Surface final : public D3dObject<IDirect3DSurface9> {
 public:
  Surface(Device* device, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, UINT padding);
  ~Surface() override;

  // Win7 and later refuse a region that is empty, inverted or not inside
  // the surface (XP and Wine hand out a pointer outside it); the stand-in
  // takes the strict answer. On failure the outputs are cleared, as Wine does.
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    auto& calls = D().calls;
    ++calls.lock;
    calls.lastLock = {rect == nullptr, rect ? *rect : RECT{}, flags};
    if (!out) return Refuse("IDirect3DSurface9::LockRect without a D3DLOCKED_RECT");
    *out = D3DLOCKED_RECT{0, nullptr};
    HRESULT hr;
    if (Scripted(Step::LockRect, hr)) return hr;
    if (locked_) return Refuse("IDirect3DSurface9::LockRect of a surface that is already locked");
    RECT r = rect ? *rect : RECT{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom ||
        static_cast<int64_t>(r.right) > width_ || static_cast<int64_t>(r.bottom) > height_)
      return D3DERR_INVALIDCALL;
    locked_ = true;
    out->Pitch = pitch_;
    out->pBits =
        bits_.data() + static_cast<size_t>(r.top) * pitch_ + static_cast<size_t>(r.left) * 4;
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE UnlockRect() override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    ++D().calls.unlock;
    if (!locked_) return Refuse("IDirect3DSurface9::UnlockRect of a surface that is not locked");
    locked_ = false;
    return D3D_OK;
  }

  // The caller holds S().mu. Front-buffer pixel (x, y) is the screen at the
  // monitor's origin plus (x, y).
  void FillFrom(const RECT& monitor) {
    for (UINT y = 0; y < height_; ++y) {
      uint8_t* row = bits_.data() + static_cast<size_t>(y) * pitch_;
      for (UINT x = 0; x < width_; ++x) {
        uint32_t v = D().blackFrontBuffer
                         ? 0xFF000000u
                         : ScreenPixelLocked(monitor.left + static_cast<LONG>(x),
                                             monitor.top + static_cast<LONG>(y));
        std::memcpy(row + static_cast<size_t>(x) * 4, &v, 4);
      }
    }
  }

  Device* device_;
  UINT width_, height_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  INT pitch_;
  std::vector<uint8_t> bits_;
  bool locked_ = false;
};

class Device final : public D3dObject<IDirect3DDevice9> {
 public:
  Device(Direct3D9* parent, int monitor, UINT width, UINT height);
  ~Device() override;

  // Surfaces of more than 16384 pixels a side, or of a format other than
  // the two 32-bit RGB ones, are assumed refused. The shared handle is
  // reserved in Direct3D 9 (only 9Ex takes one).
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                        D3DPOOL pool, IDirect3DSurface9** out,
                                                        HANDLE* shared) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    auto& calls = D().calls;
    ++calls.createSurface;
    calls.surface = {width, height, format, pool, shared != nullptr};
    if (!out) return Refuse("CreateOffscreenPlainSurface without a place for the surface");
    *out = nullptr;
    HRESULT hr;
    if (Scripted(Step::CreateOffscreenPlainSurface, hr)) return hr;
    if (shared)
      return Refuse("CreateOffscreenPlainSurface with a shared handle on a Direct3D 9 device");
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || pool == D3DPOOL_MANAGED ||
        pool > D3DPOOL_SCRATCH)
      return D3DERR_INVALIDCALL;
    if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
    *out = new Surface(this, width, height, format, pool, D().rowPadding);
    return D3D_OK;
  }

  // The destination must be a D3DFMT_A8R8G8B8 surface of this device in
  // system memory, of the size of the adapter's display mode. The documents
  // name D3DPOOL_SYSTEMMEM; scratch surfaces are assumed accepted too, as
  // they are in practice. After a mode change the device is assumed lost:
  // the call fails and the surface keeps its pixels.
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    auto& calls = D().calls;
    ++calls.frontBuffer;
    calls.frontBufferSwapChain = swapChain;
    HRESULT hr;
    if (Scripted(Step::GetFrontBufferData, hr)) return hr;
    auto* surface = dynamic_cast<Surface*>(dest);
    const char* wrong = nullptr;
    if (swapChain != 0)
      wrong = "of a swap chain the device does not have";
    else if (!surface)
      wrong = "without a surface of the simulation";
    else if (surface->device_ != this)
      wrong = "into a surface of another device";
    else if (surface->locked_)
      wrong = "into a locked surface";
    else if (surface->format_ != D3DFMT_A8R8G8B8)
      wrong = "into a surface whose format is not D3DFMT_A8R8G8B8";
    else if (surface->pool_ != D3DPOOL_SYSTEMMEM && surface->pool_ != D3DPOOL_SCRATCH)
      wrong = "into a surface outside system memory";
    else if (surface->width_ != width_ || surface->height_ != height_)
      wrong = "into a surface not of the display mode's size";
    if (wrong) return Refuse(std::string("IDirect3DDevice9::GetFrontBufferData ") + wrong);
    if (!MonitorExists(monitor_) || S().monitors[monitor_].width != width_ ||
        S().monitors[monitor_].height != height_)
      return D3DERR_DEVICELOST;
    surface->FillFrom(MonitorRect(monitor_));
    return D3D_OK;
  }

 private:
  Direct3D9* parent_;
  int monitor_;
  UINT width_, height_;  // the display mode at creation
};

class Direct3D9 final : public D3dObject<IDirect3D9> {
 public:
  // Adapters are read at each call, not fixed when the object was made.
  UINT STDMETHODCALLTYPE GetAdapterCount() override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    return static_cast<UINT>(AdapterMonitors().size());
  }

  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT adapter) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    return MonitorHandle(AdapterMonitor(adapter));
  }

  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    auto& calls = D().calls;
    ++calls.displayMode;
    calls.displayModeAdapter = adapter;
    if (!mode) return Refuse("GetAdapterDisplayMode without a D3DDISPLAYMODE");
    HRESULT hr;
    if (Scripted(Step::GetAdapterDisplayMode, hr)) return hr;
    int monitor = AdapterMonitor(adapter);
    if (monitor < 0) return D3DERR_INVALIDCALL;
    const auto& m = S().monitors[monitor];
    *mode = D3DDISPLAYMODE{m.width, m.height, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }

  // A HAL device in a window, with one vertex-processing mode named, is
  // all that is simulated; anything else is assumed not available.
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                         D3DPRESENT_PARAMETERS* params,
                                         IDirect3DDevice9** out) override {
    simwin::StandInScope standIn;
    std::lock_guard<std::mutex> lock(S().mu);
    auto& calls = D().calls;
    ++calls.createDevice;
    calls.device = {adapter, type, focus, flags, params ? *params : D3DPRESENT_PARAMETERS{}};
    if (!out || !params) {
      Breach("CreateDevice without present parameters or a place for the device");
      if (out) *out = nullptr;
      return D3DERR_INVALIDCALL;
    }
    *out = nullptr;
    HRESULT hr;
    if (Scripted(Step::CreateDevice, hr)) return hr;
    DWORD vertex = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                            D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
    int monitor = AdapterMonitor(adapter);
    if (monitor < 0 || (!focus && !params->hDeviceWindow) ||
        (vertex != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
         vertex != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
         vertex != D3DCREATE_MIXED_VERTEXPROCESSING))
      return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !params->Windowed) return D3DERR_NOTAVAILABLE;
    const auto& m = S().monitors[monitor];
    *out = new Device(this, monitor, m.width, m.height);
    return D3D_OK;
  }
};

Surface::Surface(Device* device, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                 UINT padding)
    : device_(device),
      width_(width),
      height_(height),
      format_(format),
      pool_(pool),
      pitch_(static_cast<INT>(width * 4 + padding)),
      bits_(static_cast<size_t>(pitch_) * height, 0xCD) {
  device_->AddRef();
}

Surface::~Surface() { device_->Release(); }

Device::Device(Direct3D9* parent, int monitor, UINT width, UINT height)
    : parent_(parent), monitor_(monitor), width_(width), height_(height) {
  parent_->AddRef();
}

Device::~Device() { parent_->Release(); }

// Windows' handling of an empty rectangle is not documented; it is assumed
// to stand for the pixel at its top-left corner. Nearest is measured as the
// distance between the rectangles.
HMONITOR MonitorFromRectLocked(const RECT& given, DWORD flags) {
  RECT r = given;
  if (r.right <= r.left || r.bottom <= r.top) {
    r.right = r.left + 1;
    r.bottom = r.top + 1;
  }
  int best = -1, nearest = -1;
  int64_t bestArea = 0, nearestDistance = INT64_MAX;
  for (size_t i = 0; i < S().monitors.size(); ++i) {
    RECT m = MonitorRect(static_cast<int>(i));
    int64_t w = int64_t{std::min(r.right, m.right)} - std::max(r.left, m.left);
    int64_t h = int64_t{std::min(r.bottom, m.bottom)} - std::max(r.top, m.top);
    if (w > 0 && h > 0 && w * h > bestArea) {
      best = static_cast<int>(i);
      bestArea = w * h;
    }
    int64_t dx = std::max<int64_t>({0, int64_t{m.left} - r.right, int64_t{r.left} - m.right});
    int64_t dy = std::max<int64_t>({0, int64_t{m.top} - r.bottom, int64_t{r.top} - m.bottom});
    if (dx * dx + dy * dy < nearestDistance) {
      nearest = static_cast<int>(i);
      nearestDistance = dx * dx + dy * dy;
    }
  }
  if (best < 0) {
    if (flags == MONITOR_DEFAULTTOPRIMARY) best = PrimaryIndex();
    if (flags == MONITOR_DEFAULTTONEAREST) best = nearest;
  }
  return MonitorHandle(best);
}

}  // namespace

SIMWIN_DEFINE(HMONITOR, MonitorFromRect, (const RECT* rect, DWORD flags), (rect, flags)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!rect) {
    Breach("MonitorFromRect without a rectangle");
    return nullptr;
  }
  return MonitorFromRectLocked(*rect, flags);
}

// The work area is taken to be the whole monitor: there is no task bar.
SIMWIN_DEFINE(BOOL, GetMonitorInfoW, (HMONITOR monitor, LPMONITORINFO info), (monitor, info)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    Breach("GetMonitorInfoW without cbSize set to the structure's size");
    return FALSE;
  }
  int index = MonitorIndexOf(monitor);
  if (index < 0) return FALSE;
  info->rcMonitor = MonitorRect(index);
  info->rcWork = info->rcMonitor;
  info->dwFlags = index == PrimaryIndex() ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXW)) {
    // Cut to the field, always terminated.
    auto* ex = static_cast<MONITORINFOEXW*>(info);
    const std::wstring& name = S().monitors[index].deviceName;
    size_t n = std::min<size_t>(name.size(), CCHDEVICENAME - 1);
    std::copy_n(name.c_str(), n, ex->szDevice);
    ex->szDevice[n] = L'\0';
  }
  return TRUE;
}

// Any version but the one the headers declare is refused, as Windows does.
SIMWIN_DEFINE(IDirect3D9*, Direct3DCreate9, (UINT version), (version)) {
  std::lock_guard<std::mutex> lock(S().mu);
  ++D().calls.create;
  D().calls.sdkVersion = version;
  if (version != D3D_SDK_VERSION) return nullptr;
  return new Direct3D9;
}

namespace simwin::d3d9 {

void SetAdapters(std::vector<int> monitors) {
  std::lock_guard<std::mutex> lock(S().mu);
  D().adapters = std::move(monitors);
}

void SetRowPadding(UINT bytes) {
  std::lock_guard<std::mutex> lock(S().mu);
  D().rowPadding = bytes;
}

void SetFrontBufferBlack(bool black) {
  std::lock_guard<std::mutex> lock(S().mu);
  D().blackFrontBuffer = black;
}

void FailNext(Step step, HRESULT hr, int times) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (times > 0) D().failures.Set(step, hr, times);
}

namespace detail {
void FailAlways(Step step, HRESULT hr) {
  std::lock_guard<std::mutex> lock(S().mu);
  D().failures.Set(step, hr, -1);
}

void StopFailing(Step step) {
  std::lock_guard<std::mutex> lock(S().mu);
  D().failures.Clear(step);
}
}  // namespace detail

Calls History() {
  std::lock_guard<std::mutex> lock(S().mu);
  return D().calls;
}

}  // namespace simwin::d3d9
