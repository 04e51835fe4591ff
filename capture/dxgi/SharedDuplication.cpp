#include "dxgi/SharedDuplication.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <new>
#include <string_view>

namespace {

const UINT kRetryTimeoutMs = 100;
const uint32_t kSmallShapeLimit = 20000;
// Regions a user keeps between its frames; more are one whole copy.
const size_t kMaxPending = 1024;
// Enough for a duplication that twice asks for more than it announced.
const int kMetadataAttempts = 3;
// Half floats first: an HDR desktop then comes as it is composed.
const DXGI_FORMAT kDuplicationFormats[] = {DXGI_FORMAT_R16G16B16A16_FLOAT,
                                           DXGI_FORMAT_B8G8R8A8_UNORM};
const D3D_DRIVER_TYPE kDriverTypes[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP,
                                        D3D_DRIVER_TYPE_REFERENCE};
const D3D_FEATURE_LEVEL kFeatureLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                            D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_1};

template <class T>
void SafeRelease(T*& p) {
  if (!p) return;
  try {
    p->Release();
  } catch (...) {
  }
  p = nullptr;
}

template <class T>
void** Out(T** p) {
  return reinterpret_cast<void**>(p);
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

// Zeroed, so that bytes no shape filled read the same every time.
uint8_t* NewBytes(uint32_t n) { return new (std::nothrow) uint8_t[n](); }

HRESULT NewDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, ID3D11Device** device,
                  ID3D11DeviceContext** context) {
  D3D_FEATURE_LEVEL achieved;
  return D3D11CreateDevice(adapter, type, nullptr, 0, kFeatureLevels, 4, D3D11_SDK_VERSION, device,
                           &achieved, context);
}

// The output of `adapter` whose device name is exactly `name`, and its
// description; null when there is none.
IDXGIOutput* FindOutput(IDXGIAdapter* adapter, const std::wstring& name, DXGI_OUTPUT_DESC& desc) {
  for (UINT i = 0;; ++i) {
    IDXGIOutput* output = nullptr;
    // DXGI_ERROR_NOT_FOUND ends the list; any other failure ends the search
    // as well, since no later index can be trusted.
    if (FAILED(adapter->EnumOutputs(i, &output))) {
      SafeRelease(output);
      return nullptr;
    }
    desc = {};
    // A description that could not be read names no device.
    if (SUCCEEDED(output->GetDesc(&desc)) &&
        name == std::wstring_view(desc.DeviceName, wcsnlen(desc.DeviceName, 32)))
      return output;
    SafeRelease(output);
  }
}

using SetThreadDpiContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);

// Windows 10 1607 and later have it; earlier ones run without.
SetThreadDpiContext ThreadDpiSetter() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  FARPROC proc = user32 ? GetProcAddress(user32, "SetThreadDpiAwarenessContext") : nullptr;
  return reinterpret_cast<SetThreadDpiContext>(reinterpret_cast<void*>(proc));
}

bool SameLuid(const LUID& a, const LUID& b) {
  return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

// The first adapter but the one `skip` names that has an output named
// `name`: hardware adapters in the factory's order, then software ones,
// which seldom drive a monitor. Null when none has it.
IDXGIAdapter1* OwningAdapter(const std::wstring& name, const LUID& skip) {
  IDXGIFactory1* factory = nullptr;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), Out(&factory)))) {
    SafeRelease(factory);
    return nullptr;
  }
  IDXGIAdapter1* owner = nullptr;
  for (int pass = 0; pass < 2 && !owner; ++pass) {
    for (UINT i = 0; !owner; ++i) {
      IDXGIAdapter1* adapter = nullptr;
      if (FAILED(factory->EnumAdapters1(i, &adapter))) {
        SafeRelease(adapter);
        break;
      }
      DXGI_ADAPTER_DESC1 desc{};
      DXGI_OUTPUT_DESC outputDesc;
      IDXGIOutput* output = nullptr;
      if (SUCCEEDED(adapter->GetDesc1(&desc)) && !SameLuid(desc.AdapterLuid, skip) &&
          ((desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0) == (pass == 1))
        output = FindOutput(adapter, name, outputDesc);
      if (output) {
        SafeRelease(output);
        owner = adapter;
      } else {
        SafeRelease(adapter);
      }
    }
  }
  SafeRelease(factory);
  return owner;
}

// The outputs the process duplicates, by device name. Recursive: the last
// reference may go while a Join holds it.
std::recursive_mutex& RegistryMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::map<std::wstring, std::weak_ptr<SharedDuplication>>& Registry() {
  static std::map<std::wstring, std::weak_ptr<SharedDuplication>> registry;
  return registry;
}

}  // namespace

SharedDuplication::SharedDuplication(std::wstring name) : m_name(std::move(name)) {}

// Under the registry's lock, so that a new duplication of the output
// cannot be made before this one is gone.
SharedDuplication::~SharedDuplication() {
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  if (m_mapped) {
    IDXGISurface* surface = nullptr;
    if (m_mirror && SUCCEEDED(m_mirror->QueryInterface(__uuidof(IDXGISurface), Out(&surface))))
      surface->Unmap();
    SafeRelease(surface);
  }
  SafeRelease(m_heldImage);
  ReleaseInterfaces();
  delete[] m_shapeBuffer;
}

std::shared_ptr<SharedDuplication> SharedDuplication::Join(const std::wstring& name,
                                                           HRESULT& hr, int& rotation) {
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  rotation = -1;
  try {
    auto& registry = Registry();
    auto found = registry.find(name);
    if (found != registry.end()) {
      if (std::shared_ptr<SharedDuplication> shared = found->second.lock()) {
        std::lock_guard<std::mutex> outputLock(shared->m_mutex);
        hr = S_OK;
        if (shared->m_lost || !shared->m_duplication || shared->ModeChanged())
          hr = shared->Reduplicate();
        rotation = static_cast<int>(shared->m_desc.Rotation);
        return SUCCEEDED(hr) ? shared : nullptr;
      }
    }
    std::shared_ptr<SharedDuplication> shared(new SharedDuplication(name));
    hr = shared->Open();
    if (shared->m_matched) rotation = static_cast<int>(shared->m_desc.Rotation);
    if (FAILED(hr)) return shared->m_device ? shared : nullptr;
    registry[name] = shared;
    return shared;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
    return nullptr;
  }
}

HRESULT SharedDuplication::Open() {
  if (!CreateDevice(nullptr)) return E_FAIL;
  HRESULT hr = OpenOutput();
  // A monitor of another GPU (a laptop's screen on its integrated GPU while
  // the default adapter is the discrete one) is duplicated there.
  if (hr == DXGI_ERROR_NOT_FOUND || hr == DXGI_ERROR_UNSUPPORTED) {
    // The owning adapter's failure keeps nothing.
    hr = OpenOnOwningAdapter();
    if (FAILED(hr)) ReleaseInterfaces();
  }
  return hr;
}

// Without an adapter: the default one, by the first driver type that works.
bool SharedDuplication::CreateDevice(IDXGIAdapter* adapter) {
  if (adapter) {
    NewDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, &m_device, &m_context);
  } else {
    for (D3D_DRIVER_TYPE type : kDriverTypes)
      if (SUCCEEDED(NewDevice(nullptr, type, &m_device, &m_context))) break;
  }
  return m_device && m_context;
}

HRESULT SharedDuplication::OpenOutput() {
  if (FAILED(m_device->QueryInterface(__uuidof(IDXGIDevice), Out(&m_dxgiDevice))) ||
      FAILED(m_dxgiDevice->GetParent(__uuidof(IDXGIAdapter), Out(&m_adapter))))
    return E_FAIL;
  m_output = FindOutput(m_adapter, m_name, m_desc);
  if (!m_output) return DXGI_ERROR_NOT_FOUND;
  m_matched = true;
  if (FAILED(m_output->QueryInterface(__uuidof(IDXGIOutput1), Out(&m_output1)))) return E_FAIL;
  // Missing ones stay null.
  if (FAILED(m_output->QueryInterface(__uuidof(IDXGIOutput5), Out(&m_output5))))
    SafeRelease(m_output5);
  if (FAILED(m_output->QueryInterface(__uuidof(IDXGIOutput6), Out(&m_output6))))
    SafeRelease(m_output6);
  return Duplicate();
}

HRESULT SharedDuplication::OpenOnOwningAdapter() {
  DXGI_ADAPTER_DESC desc{};
  HRESULT hr = m_adapter ? m_adapter->GetDesc(&desc) : E_FAIL;
  ReleaseInterfaces();
  if (FAILED(hr)) return hr;
  IDXGIAdapter1* owner = OwningAdapter(m_name, desc.AdapterLuid);
  if (!owner) return DXGI_ERROR_NOT_FOUND;
  bool created = CreateDevice(owner);
  SafeRelease(owner);
  return created ? OpenOutput() : E_FAIL;
}

// DuplicateOutput1 for half floats or BGRA, which needs a per-monitor
// aware caller, with the thread's own context put back after; where the
// output has no IDXGIOutput5, or that fails for another reason than access,
// DuplicateOutput. Windows 10 before 1703 (and Wine 8) refuse the second
// version of per-monitor awareness and take the first.
HRESULT SharedDuplication::Duplicate() {
  if (m_output5) {
    SetThreadDpiContext setContext = ThreadDpiSetter();
    DPI_AWARENESS_CONTEXT previous =
        setContext ? setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) : nullptr;
    if (setContext && !previous) previous = setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    HRESULT hr = m_output5->DuplicateOutput1(m_device, 0, 2, kDuplicationFormats, &m_duplication);
    if (previous) setContext(previous);
    if (SUCCEEDED(hr) && m_duplication) return hr;
    SafeRelease(m_duplication);
    if (hr == E_ACCESSDENIED || hr == DXGI_ERROR_ACCESS_LOST) return hr;
  }
  HRESULT hr = m_output1->DuplicateOutput(m_device, &m_duplication);
  return SUCCEEDED(hr) && !m_duplication ? E_FAIL : hr;
}

HRESULT SharedDuplication::Reduplicate() {
  SafeRelease(m_duplication);
  m_held = false;
  m_keepHeld = false;
  m_unknown = true;
  // What a new duplication reports is not about the old one's frames.
  AllUsersWhole();
  if (!m_output1 || !m_device) {
    m_lost = true;
    return E_FAIL;
  }
  DXGI_OUTPUT_DESC desc{};
  if (m_output && SUCCEEDED(m_output->GetDesc(&desc))) m_desc = desc;
  HRESULT hr = Duplicate();
  m_lost = FAILED(hr);
  return hr;
}

bool SharedDuplication::ModeChanged() {
  DXGI_OUTPUT_DESC now{};
  if (!m_output || FAILED(m_output->GetDesc(&now))) return false;
  const RECT& a = now.DesktopCoordinates;
  const RECT& b = m_desc.DesktopCoordinates;
  return now.Rotation != m_desc.Rotation || a.right - a.left != b.right - b.left ||
         a.bottom - a.top != b.bottom - b.top;
}

void SharedDuplication::ReleaseInterfaces() {
  SafeRelease(m_duplication);
  SafeRelease(m_output6);
  SafeRelease(m_output5);
  SafeRelease(m_output1);
  SafeRelease(m_output);
  SafeRelease(m_dxgiDevice);
  SafeRelease(m_adapter);
  SafeRelease(m_texture);
  SafeRelease(m_mirror);
  SafeRelease(m_context);
  SafeRelease(m_device);
}

bool SharedDuplication::Attach(User& user) {
  std::lock_guard<std::mutex> lock(m_mutex);
  try {
    user.pending.reserve(kMaxPending);
    m_users.push_back(&user);
  } catch (const std::bad_alloc&) {
    return false;
  }
  user.whole = true;
  user.presented = true;
  user.seen = 0;
  return true;
}

void SharedDuplication::Rewind(User& user) {
  std::lock_guard<std::mutex> lock(m_mutex);
  user.whole = true;
  user.presented = true;
  user.pending.clear();
  user.seen = 0;
}

void SharedDuplication::Detach(User& user) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_users.erase(std::remove(m_users.begin(), m_users.end(), &user), m_users.end());
}

int SharedDuplication::Rotation() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_desc.Rotation);
}

RECT SharedDuplication::Desktop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_desc.DesktopCoordinates;
}

void SharedDuplication::Refresh() {
  std::lock_guard<std::mutex> lock(m_mutex);
  DXGI_OUTPUT_DESC desc{};
  if (m_output && SUCCEEDED(m_output->GetDesc(&desc)))
    m_desc.DesktopCoordinates = desc.DesktopCoordinates;
}

void SharedDuplication::AllUsersWhole() {
  for (User* u : m_users) {
    u->whole = true;
    u->presented = true;
    u->pending.clear();
  }
}

HRESULT SharedDuplication::Begin(User& user, UINT timeoutMs, const Needs& needs, View& view,
                                 bool& lost) {
  lost = false;
  user.cpuWithHalves = needs.cpuWithHalves;
  user.cpuWithBgra = needs.cpuWithBgra;
  user.gpu = needs.gpu;
  m_mapped = false;
  HRESULT hr = S_OK;
  if (m_lost || !m_duplication) {
    hr = Reduplicate();
    if (FAILED(hr)) {
      lost = true;
      return hr;
    }
  }
  // One that is behind has the copies at once, if the output kept the copy
  // it reads (none is kept for a kind of frame no user took when the image
  // came); else it acquires, and the copy it needs is made.
  const bool kept = m_haveImage && (user.Cpu(m_imageDesc.Format)
                                        ? m_mirror && !m_mirrorStale
                                        : !user.gpu || (m_texture && !m_textureStale));
  const bool behind = user.seen != m_serial && kept;
  if (!behind) {
    DXGI_OUTDUPL_FRAME_INFO info{};
    IDXGIResource* resource = nullptr;
    hr = m_duplication->AcquireNextFrame(timeoutMs, &info, &resource);
    if (hr == DXGI_ERROR_INVALID_CALL) {
      SafeRelease(resource);
      hr = Reduplicate();
      if (FAILED(hr)) {
        lost = true;
        return hr;
      }
      hr = m_duplication->AcquireNextFrame(kRetryTimeoutMs, &info, &resource);
      // A failed retry ends nothing; the next call goes on as usual.
      if (FAILED(hr)) {
        SafeRelease(resource);
        return hr == DXGI_ERROR_WAIT_TIMEOUT ? E_FAIL : hr;
      }
    } else if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
      // No frame is held after a time-out, so none is released.
      SafeRelease(resource);
    } else if (FAILED(hr)) {
      // A lost duplication (and any other failed one) is made anew.
      SafeRelease(resource);
      SafeRelease(m_duplication);
      m_lost = true;
      lost = true;
      return hr;
    }
    if (SUCCEEDED(hr)) {
      m_held = true;
      m_info = info;
      if (needs.whole) m_unknown = true;
      view.acquired = &m_info;
      hr = TakeFrame(info, resource);
      if (FAILED(hr)) return hr;
    }
  }
  view.pointer = &m_pointer;
  view.info = m_haveImage ? &m_info : nullptr;
  view.device = m_device;
  view.context = m_context;
  view.image = m_heldImage;
  view.texture = m_texture;
  view.desktop = m_desc.DesktopCoordinates;
  view.rotation = m_desc.Rotation;
  view.fresh = user.seen != m_serial;
  view.presented = user.presented;
  view.whole = user.whole;
  view.regions = user.pending.data();
  view.regionCount = static_cast<int>(user.pending.size());
  if (m_haveImage) {
    view.format = m_imageDesc.Format;
    view.imageWidth = static_cast<LONG>(m_imageDesc.Width);
    view.imageHeight = static_cast<LONG>(m_imageDesc.Height);
  }
  if (m_mirror && user.Cpu(m_imageDesc.Format)) {
    view.mirror = m_mirror;
    IDXGISurface* surface = nullptr;
    m_mappedRect = {};
    if (SUCCEEDED(m_mirror->QueryInterface(__uuidof(IDXGISurface), Out(&surface))) &&
        SUCCEEDED(surface->Map(&m_mappedRect, DXGI_MAP_READ))) {
      m_mapped = true;
      view.mapped = &m_mappedRect;
    } else {
      // A mirror that cannot be read may not hold what it should.
      m_mirrorStale = true;
      m_unknown = true;
      AllUsersWhole();
    }
    SafeRelease(surface);
  }
  if (hr == DXGI_ERROR_WAIT_TIMEOUT && view.fresh) hr = S_OK;
  return hr;
}

void SharedDuplication::End(User& user, HRESULT hr) {
  if (m_mapped) {
    IDXGISurface* surface = nullptr;
    if (SUCCEEDED(m_mirror->QueryInterface(__uuidof(IDXGISurface), Out(&surface))))
      surface->Unmap();
    SafeRelease(surface);
    m_mapped = false;
  }
  if (m_held && !m_keepHeld && m_duplication) {
    m_duplication->ReleaseFrame();
    m_held = false;
  }
  m_keepHeld = false;
  SafeRelease(m_heldImage);
  if (SUCCEEDED(hr) || hr == DXGI_ERROR_WAIT_TIMEOUT) {
    user.pending.clear();
    user.whole = false;
    user.presented = false;
    user.seen = m_serial;
  }
}

HRESULT SharedDuplication::TakeFrame(const DXGI_OUTDUPL_FRAME_INFO& info,
                                     IDXGIResource* resource) {
  ID3D11Texture2D* image = nullptr;
  if (resource) {
    HRESULT hr = resource->QueryInterface(__uuidof(ID3D11Texture2D), Out(&image));
    SafeRelease(resource);
    // Keeping the frame makes the next acquisition re-duplicate.
    if (FAILED(hr)) {
      SafeRelease(image);
      m_keepHeld = true;
      return hr;
    }
  }
  if (image) {
    D3D11_TEXTURE2D_DESC desc{};
    image->GetDesc(&desc);
    if (desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM &&
        desc.Format != DXGI_FORMAT_R16G16B16A16_FLOAT) {
      SafeRelease(image);
      return E_FAIL;
    }
    if (!PrepareCopies(desc)) {
      SafeRelease(image);
      m_keepHeld = true;
      return E_FAIL;
    }
  } else if (!m_haveImage) {
    return E_FAIL;
  }
  ++m_serial;
  ReceivePointer(info);
  // A pointer-only update: no image came.
  const bool presented = info.LastPresentTime.QuadPart != 0 || info.AccumulatedFrames != 0;
  if (image) {
    const RECT all{0, 0, static_cast<LONG>(m_imageDesc.Width),
                   static_cast<LONG>(m_imageDesc.Height)};
    bool known = false;
    if (presented) {
      known = !m_unknown && ReadMetadata(info.TotalMetadataBufferSize);
      m_unknown = false;
      for (User* u : m_users) {
        u->presented = true;
        if (!known || u->pending.size() + m_changed.size() > kMaxPending) u->whole = true;
        if (u->whole)
          u->pending.clear();
        else
          u->pending.insert(u->pending.end(), m_changed.begin(), m_changed.end());
      }
    }
    // A copy made for a frame that brought no new image starts with the
    // image as it is.
    for (ID3D11Texture2D* target : {m_mirror, m_texture}) {
      if (!target) continue;
      bool& stale = target == m_mirror ? m_mirrorStale : m_textureStale;
      if (presented && known && !stale) {
        for (const RECT& r : m_changed) CopyInto(target, image, r, false);
      } else if (presented || stale) {
        CopyInto(target, image, all, true);
      }
      stale = false;
    }
  }
  // Users that copy on the GPU read it until the frame is released.
  m_heldImage = image;
  return S_OK;
}

// The copies this frame's users need: the staging mirror for users of CPU
// frames, a GPU copy for users of GPU frames that another user may
// acquire for; new ones start empty and are copied whole, and one no user
// needs is released.
bool SharedDuplication::PrepareCopies(const D3D11_TEXTURE2D_DESC& image) {
  if (!m_haveImage || image.Format != m_imageDesc.Format || image.Width != m_imageDesc.Width ||
      image.Height != m_imageDesc.Height) {
    SafeRelease(m_mirror);
    SafeRelease(m_texture);
    m_imageDesc = image;
    m_haveImage = true;
    m_unknown = true;
  }
  bool cpu = false, gpu = false;
  for (const User* u : m_users) {
    cpu = cpu || u->Cpu(image.Format);
    gpu = gpu || u->gpu;
  }
  gpu = gpu && m_users.size() > 1;
  if (!cpu) SafeRelease(m_mirror);
  if (!gpu) SafeRelease(m_texture);
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = image.Width;
  desc.Height = image.Height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = image.Format;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.MiscFlags = 0;
  if (cpu && !m_mirror) {
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (FAILED(m_device->CreateTexture2D(&desc, nullptr, &m_mirror))) {
      SafeRelease(m_mirror);
      return false;
    }
    m_mirrorStale = true;
  }
  if (gpu && !m_texture) {
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = 0;
    if (FAILED(m_device->CreateTexture2D(&desc, nullptr, &m_texture))) {
      SafeRelease(m_texture);
      return false;
    }
    m_textureStale = true;
  }
  return true;
}

// Moves first, then dirty rectangles, into one buffer of the announced
// size, grown to what the duplication says it needs.
bool SharedDuplication::ReadMetadata(UINT total) {
  m_changed.clear();
  // An image that changed without saying where is copied whole.
  if (total == 0) return false;
  UINT wanted = total;
  try {
    for (int attempt = 0; attempt < kMetadataAttempts; ++attempt) {
      if (wanted > 0xFFFFFFF0u) return false;
      const UINT words = wanted / 4 + 1;
      if (m_metadata.size() < words) m_metadata.resize(words);
      const UINT bytes = static_cast<UINT>(m_metadata.size() * 4);
      UINT moveBytes = 0;
      HRESULT hr = m_duplication->GetFrameMoveRects(
          bytes, reinterpret_cast<DXGI_OUTDUPL_MOVE_RECT*>(m_metadata.data()), &moveBytes);
      if (hr == DXGI_ERROR_MORE_DATA && moveBytes > bytes) {
        wanted = moveBytes + (total > moveBytes ? total - moveBytes : 0);
        continue;
      }
      if (FAILED(hr) || moveBytes > bytes || moveBytes % sizeof(DXGI_OUTDUPL_MOVE_RECT) != 0)
        return false;
      UINT dirtyBytes = 0;
      hr = m_duplication->GetFrameDirtyRects(
          bytes - moveBytes, reinterpret_cast<RECT*>(m_metadata.data() + moveBytes / 4),
          &dirtyBytes);
      if (hr == DXGI_ERROR_MORE_DATA && dirtyBytes > bytes - moveBytes) {
        wanted = moveBytes + dirtyBytes;
        continue;
      }
      if (FAILED(hr) || dirtyBytes > bytes - moveBytes || dirtyBytes % sizeof(RECT) != 0)
        return false;
      const auto* moves = reinterpret_cast<const DXGI_OUTDUPL_MOVE_RECT*>(m_metadata.data());
      const auto* dirty = reinterpret_cast<const RECT*>(m_metadata.data() + moveBytes / 4);
      const size_t moveCount = moveBytes / sizeof(DXGI_OUTDUPL_MOVE_RECT);
      const size_t dirtyCount = dirtyBytes / sizeof(RECT);
      const RECT all{0, 0, static_cast<LONG>(m_imageDesc.Width),
                     static_cast<LONG>(m_imageDesc.Height)};
      auto add = [&](const RECT& rect) {
        const RECT r = Intersect(rect, all);
        if (!Empty(r)) m_changed.push_back(r);
      };
      // A move changes only its destination; what it uncovers comes as dirty.
      for (size_t i = 0; i < moveCount; ++i) add(moves[i].DestinationRect);
      for (size_t i = 0; i < dirtyCount; ++i) add(dirty[i]);
      return true;
    }
  } catch (const std::bad_alloc&) {
    m_changed.clear();
  }
  return false;
}

void SharedDuplication::CopyInto(ID3D11Texture2D* target, ID3D11Texture2D* image, const RECT& r,
                                 bool all) {
  const uint64_t bytes = m_imageDesc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8 : 4;
  m_bytesCopied +=
      static_cast<uint64_t>(r.right - r.left) * static_cast<uint64_t>(r.bottom - r.top) * bytes;
  // All of one image: the copy drivers do best.
  if (all) {
    m_context->CopyResource(target, image);
    return;
  }
  D3D11_BOX box{static_cast<UINT>(r.left),  static_cast<UINT>(r.top),    0,
                static_cast<UINT>(r.right), static_cast<UINT>(r.bottom), 1};
  m_context->CopySubresourceRegion(target, 0, box.left, box.top, 0, image, 0, &box);
}

HRESULT SharedDuplication::ReceivePointer(const DXGI_OUTDUPL_FRAME_INFO& info) {
  if (!m_duplication) return E_FAIL;
  if (info.LastMouseUpdateTime.QuadPart != 0) m_pointer.position = info.PointerPosition;
  const uint32_t needed = info.PointerShapeBufferSize;
  if (needed == 0) return E_FAIL;
  if (needed > m_shapeBufferSize) {
    const uint32_t capacity = needed < kSmallShapeLimit ? 2 * needed : needed;
    delete[] m_shapeBuffer;
    m_shapeBufferSize = capacity;
    m_shapeBuffer = NewBytes(capacity);
    if (!m_shapeBuffer) {
      m_shapeBufferSize = 0;
      return E_OUTOFMEMORY;
    }
  }
  if (!m_shapeBuffer) return E_OUTOFMEMORY;

  UINT required = m_shapeBufferSize;
  DXGI_OUTDUPL_POINTER_SHAPE_INFO shapeInfo{};
  HRESULT hr = m_duplication->GetFramePointerShape(m_shapeBufferSize, m_shapeBuffer, &required,
                                                   &shapeInfo);
  ++m_pointer.shapeId;
  m_pointer.valid = false;
  if (FAILED(hr)) return hr;
  m_pointer.info = shapeInfo;
  const bool masked = shapeInfo.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR;
  uint64_t drawSize = required;
  if (masked) {
    drawSize = static_cast<uint64_t>(shapeInfo.Pitch) * shapeInfo.Height;
    // No shape reaches 4 GiB; one that says so is not drawn.
    if (drawSize > UINT32_MAX) return E_OUTOFMEMORY;
    if (required < drawSize && drawSize > m_shapeBufferSize) {
      uint8_t* grown = NewBytes(static_cast<uint32_t>(drawSize));
      if (!grown) return E_OUTOFMEMORY;
      std::memcpy(grown, m_shapeBuffer, std::min<uint32_t>(required, m_shapeBufferSize));
      delete[] m_shapeBuffer;
      m_shapeBuffer = grown;
      m_shapeBufferSize = static_cast<uint32_t>(drawSize);
    }
  }
  const uint64_t copied = masked ? std::min<uint64_t>(required, drawSize) : required;
  m_pointer.bytes = m_shapeBuffer;
  m_pointer.size = static_cast<uint32_t>(copied);
  m_pointer.available = static_cast<uint32_t>(std::min<uint64_t>(copied, m_shapeBufferSize));
  m_pointer.drawSize = static_cast<uint32_t>(drawSize);
  m_pointer.valid = copied != 0;
  return hr;
}
