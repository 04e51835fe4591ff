#include "ZTDXGIScreenCapture.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <string_view>

#include "core/FrameClock.h"
#include "core/Scratch.h"
#include "dxgi/DesktopMirror.h"
#include "dxgi/GpuFrame.h"
#include "dxgi/OutputColor.h"
#include "pixels/ToneMap.h"
#include "platform/win32.h"

namespace {

const UINT kAcquireTimeoutMs = 200;
const UINT kRetryTimeoutMs = 100;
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

bool Turned(int orientation) { return orientation == DMDO_90 || orientation == DMDO_270; }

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

// DuplicateOutput1 for half floats or BGRA, which needs a per-monitor
// aware caller, with the thread's own context put back after; where the
// output has no IDXGIOutput5, or that fails for another reason than access,
// DuplicateOutput. Windows 10 before 1703 (and Wine 8) refuse the second
// version of per-monitor awareness and take the first.
HRESULT Duplicate(IDXGIOutput1* output1, IDXGIOutput5* output5, ID3D11Device* device,
                  IDXGIOutputDuplication** duplication) {
  if (output5) {
    SetThreadDpiContext setContext = ThreadDpiSetter();
    DPI_AWARENESS_CONTEXT previous =
        setContext ? setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) : nullptr;
    if (setContext && !previous) previous = setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    HRESULT hr = output5->DuplicateOutput1(device, 0, 2, kDuplicationFormats, duplication);
    if (previous) setContext(previous);
    if (SUCCEEDED(hr) && *duplication) return hr;
    SafeRelease(*duplication);
    if (hr == E_ACCESSDENIED || hr == DXGI_ERROR_ACCESS_LOST) return hr;
  }
  HRESULT hr = output1->DuplicateOutput(device, duplication);
  return SUCCEEDED(hr) && !*duplication ? E_FAIL : hr;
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

}  // namespace

ZTDXGIScreenCapture::ZTDXGIScreenCapture()
    : m_d3dDevice(nullptr),
      m_d3dContext(nullptr),
      m_dxgiDevice(nullptr),
      m_adapter(nullptr),
      m_output(nullptr),
      m_output1(nullptr),
      m_output5(nullptr),
      m_output6(nullptr),
      m_duplication(nullptr),
      m_stagingTexture(nullptr),
      m_frameTexture(nullptr),
      m_rotationTestPending(true),
      m_useDuplicationPointer(true),
      m_initRotation(-1),
      m_shapeBuffer(nullptr),
      m_shapeBufferSize(0),
      m_shapeInfo{},
      m_pointerPosition{},
      m_cursorShape(nullptr),
      m_cursorShapeSize(0),
      m_cursorShapeInfo{},
      m_pointerShapeValid(false),
      m_cursorDrawn(false),
      m_frameHeld(false),
      m_closing(false),
      m_lastOrientation(-1),
      m_outputRect{},
      m_mirror(std::make_unique<DesktopMirror>()),
      m_drawnRect{},
      m_shapeId(0),
      m_layerImage(nullptr),
      m_layerImageSize(0),
      m_layerShapeId(0),
      m_color(std::make_unique<OutputColor>()),
      m_requestedFormat(ZTPixelFormat::BGRA8),
      m_frameFormat(ZTPixelFormat::BGRA8),
      m_frameWhite(0),
      m_wideFrame(nullptr),
      m_wideFrameSize(0),
      m_requestedGpu(false),
      m_gpuActive(false),
      m_gpuUploads(false),
      m_gpuFrame(std::make_unique<GpuFrame>()),
      m_boxPixels(nullptr),
      m_boxPixelsSize(0),
      m_uploadRects(nullptr),
      m_uploadCapacity(0) {}

ZTDXGIScreenCapture::~ZTDXGIScreenCapture() {
  DestroyCapturer();
  delete[] m_layerImage;
  delete[] m_boxPixels;
  delete[] m_uploadRects;
}

bool ZTDXGIScreenCapture::SetGpuFrames(bool on) {
  m_requestedGpu = on;
  return true;
}

bool ZTDXGIScreenCapture::GetGpuFrame(ZTGpuFrame& frame) {
  if (!m_gpuActive || !m_gpuFrame->Held() || !m_gpuFrame->Texture()) return false;
  frame = ZTGpuFrame{m_gpuFrame->Device(), m_gpuFrame->Texture(), m_gpuFrame->Width(),
                     m_gpuFrame->Height(),
                     m_gpuFrame->Format() == DXGI_FORMAT_R16G16B16A16_FLOAT
                         ? ZTPixelFormat::RGBA16F
                         : ZTPixelFormat::BGRA8};
  return true;
}

bool ZTDXGIScreenCapture::SetPixelFormat(ZTPixelFormat format) {
  if (format != ZTPixelFormat::BGRA8 && format != ZTPixelFormat::RGBA16F) return false;
  m_requestedFormat = format;
  return true;
}

ZTColorInfo ZTDXGIScreenCapture::GetColorInfo() {
  return ZTColorInfo{m_color->Hdr(), m_frameHeld ? m_frameFormat : m_requestedFormat.load(),
                     static_cast<float>(m_color->WhiteLevel()) * 80.0f / 1000.0f,
                     m_color->MaxNits()};
}

bool ZTDXGIScreenCapture::CreateCapturer(HWND hWnd, RECT rect) {
  m_initRotation = -1;
  DestroyCapturer();
  if (!BeginOpen(hWnd) || !InitParam(hWnd, rect)) return false;
  if (!CreateDevice(nullptr)) return false;
  HRESULT hr = OpenOutput();
  // A monitor of another GPU (a laptop's screen on its integrated GPU while
  // the default adapter is the discrete one) is duplicated there.
  if (hr == DXGI_ERROR_NOT_FOUND || hr == DXGI_ERROR_UNSUPPORTED) hr = OpenOnOwningAdapter();
  if (FAILED(hr)) return false;
  m_ready = true;
  m_reopenable = true;
  return true;
}

// Without an adapter: the default one, by the first driver type that works.
bool ZTDXGIScreenCapture::CreateDevice(IDXGIAdapter* adapter) {
  if (adapter) {
    NewDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, &m_d3dDevice, &m_d3dContext);
  } else {
    for (D3D_DRIVER_TYPE type : kDriverTypes)
      if (SUCCEEDED(NewDevice(nullptr, type, &m_d3dDevice, &m_d3dContext))) break;
  }
  return m_d3dDevice && m_d3dContext;
}

HRESULT ZTDXGIScreenCapture::OpenOutput() {
  if (FAILED(m_d3dDevice->QueryInterface(__uuidof(IDXGIDevice), Out(&m_dxgiDevice))) ||
      FAILED(m_dxgiDevice->GetParent(__uuidof(IDXGIAdapter), Out(&m_adapter))))
    return E_FAIL;
  DXGI_OUTPUT_DESC desc{};
  m_output = FindOutput(m_adapter, GetDisplayName(), desc);
  if (!m_output) return DXGI_ERROR_NOT_FOUND;
  m_initRotation = desc.Rotation;
  m_outputRect = desc.DesktopCoordinates;
  if (FAILED(m_output->QueryInterface(__uuidof(IDXGIOutput1), Out(&m_output1)))) return E_FAIL;
  // Missing ones stay null.
  if (FAILED(m_output->QueryInterface(__uuidof(IDXGIOutput5), Out(&m_output5))))
    SafeRelease(m_output5);
  if (FAILED(m_output->QueryInterface(__uuidof(IDXGIOutput6), Out(&m_output6))))
    SafeRelease(m_output6);
  HRESULT hr = Duplicate(m_output1, m_output5, m_d3dDevice, &m_duplication);
  if (SUCCEEDED(hr) && !m_color->Read(m_output6, m_monitorName)) return E_OUTOFMEMORY;
  return hr;
}

// Nothing of the default adapter's device is kept, and a failed search
// holds nothing, its frame buffer included.
HRESULT ZTDXGIScreenCapture::OpenOnOwningAdapter() {
  DXGI_ADAPTER_DESC desc{};
  HRESULT hr = m_adapter->GetDesc(&desc);
  ReleaseInterfaces();
  if (FAILED(hr)) return hr;
  IDXGIAdapter1* owner = OwningAdapter(GetDisplayName(), desc.AdapterLuid);
  if (!owner) return DXGI_ERROR_NOT_FOUND;
  bool created = CreateDevice(owner);
  SafeRelease(owner);
  hr = created ? OpenOutput() : E_FAIL;
  // The half-open state kept for a retry is the default adapter's; the
  // next open searches again anyway.
  if (FAILED(hr)) {
    ReleaseInterfaces();
    ResetData();
  }
  return hr;
}

bool ZTDXGIScreenCapture::ChangeWindowRect(RECT rect) { return CreateCapturer(m_hWnd, rect); }

bool ZTDXGIScreenCapture::CaptureImage(BMP& frame) {
  // A change of mode starts both kinds of frame from nothing: the held one
  // is of the other kind.
  const bool gpu = m_requestedGpu.load();
  if (gpu != m_gpuActive) {
    m_gpuActive = gpu;
    m_gpuFrame->Release();
    m_gpuUploads = false;
    m_frameHeld = false;
  }
  if (!ReopenIfClosed()) return false;
  // A buffer for the new geometry that cannot be had closes, so that the
  // next call tries again from the start.
  if (WinSizeChanged() && !ReInitParam()) {
    DestroyCapturer();
    return false;
  }
  if (!m_duplication && !ReopenTarget(m_captureRect)) return false;

  // Asked again only with the geometry; a failed query leaves orientation 0.
  int orientation = m_lastOrientation;
  if (m_geometryRead || orientation == -1) {
    m_geometryRead = false;
    orientation = GetMonitorOrigin();
  }
  if (m_lastOrientation != -1 && m_lastOrientation != orientation) {
    ReopenTarget(m_captureRect);
    return false;
  }
  m_lastOrientation = orientation;
  if (!m_duplication) return false;

  DXGI_OUTDUPL_FRAME_INFO info{};
  IDXGIResource* resource = nullptr;
  HRESULT hr = m_duplication->AcquireNextFrame(kAcquireTimeoutMs, &info, &resource);
  if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
    // No frame is held after a time-out, so none is released.
    SafeRelease(resource);
    int width, height;
    FrameSize(orientation, width, height);
    if (m_gpuActive && !m_gpuUploads) {
      if (!m_gpuFrame->Held()) return false;
      ClearChangedRects(width, height);
      UpdateGpuPointer(width, height, false);
      NoteFrameTimes(nullptr, FrameClock::Now100ns());
      return true;
    }
    // The host's record still points at the buffer of its last frame; after
    // a re-initialisation or reopen that buffer is gone, and true would send
    // the host to freed memory.
    if (!m_frameBuffer || !m_frameHeld) return false;
    ClearChangedRects(width, height);
    // The pointer goes in, or out after SetCursorVisible(false), once.
    const bool composite = m_pointerShapeValid && m_cursorVisible.load();
    if (composite == m_cursorDrawn) {
      NoteRepeatedImage();
      return true;
    }
    IDXGISurface* surface = nullptr;
    DXGI_MAPPED_RECT mapped{};
    bool erasable = !m_cursorDrawn ||
                    (m_stagingTexture &&
                     SUCCEEDED(m_stagingTexture->QueryInterface(__uuidof(IDXGISurface),
                                                                Out(&surface))) &&
                     SUCCEEDED(surface->Map(&mapped, DXGI_MAP_READ)));
    // A mirror that cannot be read leaves the pointer for the next call.
    if (erasable) UpdatePointer(surface ? &mapped : nullptr, width, height, orientation, false);
    if (surface && mapped.pBits) surface->Unmap();
    SafeRelease(surface);
    if (m_gpuActive && !UploadGpuFrame(width, height)) return false;
    NoteFrameTimes(nullptr, FrameClock::Now100ns());
    return true;
  }
  if (hr == DXGI_ERROR_INVALID_CALL) {
    if (!Reduplicate(info, resource)) return false;
  } else if (FAILED(hr)) {
    // A lost duplication (and any other failed one) must be created anew:
    // closing makes the next call reopen.
    SafeRelease(resource);
    DestroyCapturer();
    return false;
  }
  return DeliverFrame(info, resource, frame, orientation);
}

bool ZTDXGIScreenCapture::Reduplicate(DXGI_OUTDUPL_FRAME_INFO& info, IDXGIResource*& resource) {
  SafeRelease(resource);
  if (!m_output1 || !m_d3dDevice) {
    ResetData();
    return false;
  }
  SafeRelease(m_duplication);
  // What a new duplication reports is not about the old one's frames.
  m_mirror->Invalidate();
  m_gpuFrame->Invalidate();
  if (FAILED(Duplicate(m_output1, m_output5, m_d3dDevice, &m_duplication))) {
    ResetData();
    return false;
  }
  if (FAILED(m_duplication->AcquireNextFrame(kRetryTimeoutMs, &info, &resource))) {
    SafeRelease(resource);
    return false;
  }
  return true;
}

// Steps after a successful acquisition; the frame is held on entry. Every
// false return after it loses what the frame changed, so the next frame
// is copied whole.
bool ZTDXGIScreenCapture::DeliverFrame(DXGI_OUTDUPL_FRAME_INFO& info, IDXGIResource* resource,
                                       BMP& frame, int orientation) {
  bool mirrored = m_mirror->Valid() && m_frameHeld;
  m_mirror->Invalidate();
  SafeRelease(m_frameTexture);
  if (resource) {
    HRESULT hr = resource->QueryInterface(__uuidof(ID3D11Texture2D), Out(&m_frameTexture));
    SafeRelease(resource);
    // Returning with the frame held makes the next acquisition re-duplicate.
    if (FAILED(hr)) return false;
  }
  ID3D11Texture2D* source = m_frameTexture ? m_frameTexture : m_stagingTexture;
  if (!source) return false;
  D3D11_TEXTURE2D_DESC desc{};
  source->GetDesc(&desc);
  if (desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM && desc.Format != DXGI_FORMAT_R16G16B16A16_FLOAT)
    return false;
  if (m_gpuActive && (m_requestedFormat.load() == ZTPixelFormat::RGBA16F) ==
                         (desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT))
    return DeliverGpuFrame(info, frame, orientation, desc);
  // A copy between formats would be dropped and the last image delivered
  // again: the mirror takes the image's format, and starts empty.
  if (m_stagingTexture) {
    D3D11_TEXTURE2D_DESC held{};
    m_stagingTexture->GetDesc(&held);
    if (held.Format != desc.Format) {
      SafeRelease(m_stagingTexture);
      mirrored = false;
      // Nor can the held frame's pointer be erased from it.
      m_frameHeld = false;
    }
  }
  if (!m_stagingTexture) {
    D3D11_TEXTURE2D_DESC staging{};
    staging.Width = desc.Width;
    staging.Height = desc.Height;
    staging.MipLevels = 1;
    staging.ArraySize = 1;
    staging.Format = desc.Format;
    staging.SampleDesc.Count = 1;
    staging.SampleDesc.Quality = 0;
    staging.Usage = D3D11_USAGE_STAGING;
    staging.BindFlags = 0;
    staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    staging.MiscFlags = 0;
    if (FAILED(m_d3dDevice->CreateTexture2D(&staging, nullptr, &m_stagingTexture))) return false;
  } else {
    m_stagingTexture->GetDesc(&desc);
  }

  // The system cursor may have changed without the duplication saying so.
  const bool moved = NotePointer(info, orientation) || !m_useDuplicationPointer;
  int width, height;
  FrameSize(orientation, width, height);

  // A frame larger than the buffer (it cannot be, as the sizes are made)
  // is not copied into it.
  const bool fits = m_frameBuffer && width > 0 && height > 0 &&
                    static_cast<int64_t>(width) * height <=
                        static_cast<int64_t>(m_imageWidth) * static_cast<int64_t>(m_imageHeight);
  // Taken after the pointer: a new shape is reported once.
  if (!m_color->Refresh(m_output6, m_monitorName)) {
    m_duplication->ReleaseFrame();
    return false;
  }
  const ZTPixelFormat format = m_requestedFormat.load();
  const uint32_t white = m_color->WhiteLevel();
  // The frame buffer holds the last frame in its format, converted at its
  // white level: another of either is copied whole.
  if (format != m_frameFormat ||
      ((format == ZTPixelFormat::RGBA16F || desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT) &&
       white != m_frameWhite))
    mirrored = false;
  const bool prepared = PrepareFormat(format, desc.Format);
  const POINT offset = SourceOffset(orientation);
  const DesktopMirror::Layout layout{offset, static_cast<LONG>(desc.Width),
                                     static_cast<LONG>(desc.Height), width, height};
  if (mirrored) m_mirror->Validate();
  m_mirror->Collect(m_duplication, info, layout);
  if (m_frameTexture) m_mirror->UpdateMirror(m_d3dContext, m_stagingTexture, m_frameTexture);

  IDXGISurface* surface = nullptr;
  DXGI_MAPPED_RECT mapped{};
  if (FAILED(m_stagingTexture->QueryInterface(__uuidof(IDXGISurface), Out(&surface))) ||
      FAILED(surface->Map(&mapped, DXGI_MAP_READ))) {
    SafeRelease(surface);
    m_mirror->Invalidate();
    m_duplication->ReleaseFrame();
    return false;
  }

  const ZTFrameInfo held = m_frameInfo;
  SaveImageInfo(frame);
  const int64_t capturedAt = m_frameInfo.captureTime100ns;
  m_frameInfo = held;
  frame.width = width;
  frame.height = height;
  ClearChangedRects(width, height);
  bool delivered = m_frameBuffer != nullptr && prepared;
  if (delivered && format == ZTPixelFormat::RGBA16F) {
    frame.data = reinterpret_cast<uint8_t*>(m_wideFrame);
    frame.size *= 2;
  }
  if (delivered && fits && mapped.pBits) {
    // The conversion and the tone map stay those of the held frame until
    // another is in its place.
    m_frameFormat = format;
    m_frameWhite = white;
    if (m_toneMap) m_toneMap->SetWhiteLevel(white);
    m_mirror->SetConversion(DesktopMirror::Conversion{
        desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT, format == ZTPixelFormat::RGBA16F,
        m_toneMap.get()});
    m_mirror->CopyRegionsToFrame(mapped, FramePixels());
    if (m_mirror->Whole()) {
      m_cursorDrawn = false;
      SetWholeFrameChanged(width, height);
    }
    for (int i = 0; i < m_mirror->RegionCount(); ++i) AddChangedRect(m_mirror->Regions()[i]);
    // A region that met the pointer overwrote part of it.
    UpdatePointer(&mapped, width, height, orientation,
                  moved || m_mirror->Whole() || (m_cursorDrawn && m_mirror->Meets(m_drawnRect)));
    m_frameHeld = true;
    m_mirror->Validate();
  } else {
    m_frameHeld = false;
  }
  surface->Unmap();
  SafeRelease(surface);
  m_duplication->ReleaseFrame();
  if (delivered && m_gpuActive) {
    delivered = UploadGpuFrame(width, height);
    frame.data = nullptr;
    frame.size = 0;
  }
  if (delivered) NoteFrameTimes(&info, capturedAt);
  return delivered;
}

bool ZTDXGIScreenCapture::NotePointer(DXGI_OUTDUPL_FRAME_INFO& info, int orientation) {
  if (m_rotationTestPending) {
    m_rotationTestPending = false;
    // Edges, not sizes: a rectangle low on the desktop takes the system cursor.
    if (orientation == DMDO_DEFAULT || orientation == DMDO_180)
      m_useDuplicationPointer = m_captureRect.right >= m_captureRect.bottom;
    else if (Turned(orientation))
      m_useDuplicationPointer = m_captureRect.right <= m_captureRect.bottom;
  }
  const DXGI_OUTDUPL_POINTER_POSITION before = m_pointerPosition;
  const uint32_t shapeBefore = m_shapeId;
  GetPointer(&info);
  return m_shapeId != shapeBefore || before.Position.x != m_pointerPosition.Position.x ||
         before.Position.y != m_pointerPosition.Position.y ||
         before.Visible != m_pointerPosition.Visible;
}

// The texture holds the last GPU frame: only the regions are copied into
// it, after the pointer's box is put back clean where a region or the
// pointer's own change needs it.
bool ZTDXGIScreenCapture::DeliverGpuFrame(DXGI_OUTDUPL_FRAME_INFO& info, BMP& frame,
                                          int orientation, const D3D11_TEXTURE2D_DESC& image) {
  const bool moved = NotePointer(info, orientation);
  int width, height;
  FrameSize(orientation, width, height);
  m_color->Refresh(m_output6, m_monitorName);
  const bool wide = image.Format == DXGI_FORMAT_R16G16B16A16_FLOAT;
  const uint32_t white = m_color->WhiteLevel();
  // The pointer goes into half floats by way of 8 bits.
  if (wide && !m_toneMap) m_toneMap.reset(new (std::nothrow) ToneMap);
  const POINT offset = SourceOffset(orientation);
  if (!m_gpuFrame->Prepare(m_d3dDevice, image.Format, width, height) || (wide && !m_toneMap)) {
    m_gpuFrame->Invalidate();
    m_duplication->ReleaseFrame();
    return false;
  }
  // Uploaded regions and a pointer drawn at another white level are not
  // what copies would have left.
  if (m_gpuUploads || (wide && white != m_frameWhite)) m_gpuFrame->Invalidate();
  m_gpuUploads = false;
  m_frameFormat = wide ? ZTPixelFormat::RGBA16F : ZTPixelFormat::BGRA8;
  m_frameWhite = white;
  if (m_toneMap) m_toneMap->SetWhiteLevel(white);
  if (m_gpuFrame->Held())
    m_mirror->Validate();
  else
    m_mirror->Invalidate();
  m_mirror->Collect(m_duplication, info,
                    DesktopMirror::Layout{offset, static_cast<LONG>(image.Width),
                                          static_cast<LONG>(image.Height), width, height});
  const bool whole = m_mirror->Whole();
  // The staging mirror and the frame buffer were left as they were.
  m_mirror->Invalidate();
  m_frameHeld = false;
  // Where the frame reaches past the image it is black, as a CPU frame is.
  const bool covered = offset.x >= 0 && offset.y >= 0 &&
                       offset.x + width <= static_cast<LONG>(image.Width) &&
                       offset.y + height <= static_cast<LONG>(image.Height);
  if (whole) m_gpuFrame->Invalidate();
  if (whole && (!m_frameTexture || (!covered && !m_gpuFrame->FillBlack(m_d3dContext)))) {
    m_duplication->ReleaseFrame();
    return false;
  }
  const ZTFrameInfo held = m_frameInfo;
  SaveImageInfo(frame);
  const int64_t capturedAt = m_frameInfo.captureTime100ns;
  m_frameInfo = held;
  frame.width = width;
  frame.height = height;
  frame.data = nullptr;
  frame.size = 0;
  ClearChangedRects(width, height);
  if (whole) SetWholeFrameChanged(width, height);
  for (int i = 0; i < m_mirror->RegionCount(); ++i) AddChangedRect(m_mirror->Regions()[i]);
  const bool overwritten =
      m_gpuFrame->PointerDrawn() && m_mirror->Meets(m_gpuFrame->PointerBox());
  if (moved || overwritten) {
    if (m_gpuFrame->PointerDrawn()) AddChangedRect(m_gpuFrame->PointerBox());
    m_gpuFrame->ErasePointer(m_d3dContext);
  }
  if (m_frameTexture)
    m_gpuFrame->CopyRegions(m_d3dContext, m_frameTexture, offset, m_mirror->Regions(),
                            m_mirror->RegionCount());
  UpdateGpuPointer(width, height, false);
  m_gpuFrame->Validate();
  m_duplication->ReleaseFrame();
  NoteFrameTimes(&info, capturedAt);
  return true;
}

void ZTDXGIScreenCapture::UpdateGpuPointer(int width, int height, bool moved) {
  const bool composite = m_pointerShapeValid && m_cursorVisible.load();
  if (composite == m_gpuFrame->PointerDrawn() && !(composite && moved)) return;
  if (m_gpuFrame->PointerDrawn()) {
    AddChangedRect(m_gpuFrame->PointerBox());
    m_gpuFrame->ErasePointer(m_d3dContext);
  }
  if (!composite) return;
  const RECT box = PointerRect(width, height);
  uint8_t* pixels = box.right > box.left && box.bottom > box.top
                        ? m_gpuFrame->ReadBox(m_d3dDevice, m_d3dContext, box)
                        : nullptr;
  if (!pixels) return;
  const int w = box.right - box.left, h = box.bottom - box.top;
  const POINT origin{box.left, box.top};
  if (m_gpuFrame->Format() != DXGI_FORMAT_R16G16B16A16_FLOAT) {
    DrawCursor(pixels, w, h, origin);
  } else {
    // As into an RGBA16F frame: each pixel the pointer changed goes back
    // as its SDR colour made linear at the white level.
    const size_t n = static_cast<size_t>(w) * h;
    if (!Reserve(m_boxPixels, m_boxPixelsSize, n)) return;
    auto* halves = reinterpret_cast<uint16_t*>(pixels);
    m_toneMap->ToBgra8(m_boxPixels, halves, n);
    DrawCursor(reinterpret_cast<uint8_t*>(m_boxPixels), w, h, origin);
    for (size_t i = 0; i < n; ++i) {
      uint32_t before;
      m_toneMap->ToBgra8(&before, halves + i * 4, 1);
      if (m_boxPixels[i] != before) m_toneMap->ToRgba16f(halves + i * 4, &m_boxPixels[i], 1);
    }
  }
  m_gpuFrame->WriteBox(m_d3dContext);
  AddChangedRect(box);
}

bool ZTDXGIScreenCapture::UploadGpuFrame(int width, int height) {
  const bool wide = m_frameFormat == ZTPixelFormat::RGBA16F;
  if (!m_frameHeld ||
      !m_gpuFrame->Prepare(m_d3dDevice,
                           wide ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_B8G8R8A8_UNORM,
                           width, height)) {
    m_gpuFrame->Invalidate();
    return false;
  }
  const size_t stride = static_cast<size_t>(width) * (wide ? 8 : 4);
  const uint8_t* pixels = FramePixels();
  const int count = GetChangedRects(nullptr, 0);
  if (!m_gpuFrame->Held() || !m_gpuUploads ||
      !Reserve(m_uploadRects, m_uploadCapacity, std::max(count, 1))) {
    m_gpuFrame->Upload(m_d3dContext, pixels, stride, RECT{0, 0, width, height});
  } else {
    GetChangedRects(m_uploadRects, count);
    for (int i = 0; i < count; ++i) m_gpuFrame->Upload(m_d3dContext, pixels, stride, m_uploadRects[i]);
  }
  m_gpuUploads = true;
  m_gpuFrame->Validate();
  return true;
}

// A frame whose regions changed nothing repeats the last image; a new one
// was presented when the duplication says, or, when it brought no present
// (the pointer alone, or a time-out that drew it), with the image before.
void ZTDXGIScreenCapture::NoteFrameTimes(const DXGI_OUTDUPL_FRAME_INFO* info, int64_t capturedAt) {
  m_frameInfo.captureTime100ns = capturedAt;
  if (ZTWinScreenCapture::GetChangedRects(nullptr, 0) == 0) {
    m_frameInfo.accumulatedFrames = 0;
    m_frameInfo.repeated = true;
    return;
  }
  const LONGLONG presented = info ? info->LastPresentTime.QuadPart : 0;
  if (presented != 0) m_frameInfo.presentTime100ns = FrameClock::TicksTo100ns(presented);
  ++m_frameInfo.frameId;
  m_frameInfo.accumulatedFrames = info ? info->AccumulatedFrames : 0;
  m_frameInfo.repeated = false;
}

void ZTDXGIScreenCapture::FrameSize(int orientation, int& width, int& height) const {
  int w = m_captureRect.right - m_captureRect.left;
  int h = m_captureRect.bottom - m_captureRect.top;
  width = Turned(orientation) ? h : w;
  height = Turned(orientation) ? w : h;
}

POINT ZTDXGIScreenCapture::SourceOffset(int orientation) const {
  if (Turned(orientation)) return POINT{0, 0};
  return POINT{m_captureRect.left - m_outputRect.left, m_captureRect.top - m_outputRect.top};
}

// The pointer is drawn over clean pixels only: what it covered comes back
// from the mirror first, so that a frame equals a whole copy.
void ZTDXGIScreenCapture::UpdatePointer(const DXGI_MAPPED_RECT* mapped, int width, int height,
                                        int orientation, bool moved) {
  const bool composite = m_pointerShapeValid && m_cursorVisible.load();
  if (composite == m_cursorDrawn && !(composite && moved)) return;
  if (m_cursorDrawn) {
    if (mapped) m_mirror->CopyToFrame(*mapped, FramePixels(), m_drawnRect);
    AddChangedRect(m_drawnRect);
    m_cursorDrawn = false;
    m_drawnRect = RECT{};
  }
  if (!composite) return;
  DrawPointer(width, height, orientation);
  m_drawnRect = m_useDuplicationPointer ? PointerRect(width, height) : m_cursorIconRect;
  AddChangedRect(m_drawnRect);
  m_cursorDrawn = true;
}

void ZTDXGIScreenCapture::DrawPointer(int width, int height, int orientation) {
  if (m_frameFormat == ZTPixelFormat::RGBA16F) {
    DrawPointerWide(width, height, orientation);
    return;
  }
  if (m_useDuplicationPointer)
    DrawCursor(reinterpret_cast<uint8_t*>(m_frameBuffer), width, height);
  else
    DrawCursorIcon(m_frameBuffer, width, height, static_cast<unsigned long>(orientation));
}

// The 8-bit frame buffer takes the tone-mapped pixels under the pointer
// (the system cursor's route may draw anywhere), the pointer is drawn
// there as into any 8-bit frame, and each pixel it changed goes back as its
// SDR colour made linear at the white level. A pointer pixel equal to the
// one under it leaves the desktop's own value.
void ZTDXGIScreenCapture::DrawPointerWide(int width, int height, int orientation) {
  const RECT under = m_useDuplicationPointer ? PointerRect(width, height) : RECT{0, 0, width, height};
  if (under.left >= under.right || under.top >= under.bottom) return;
  auto at = [&](LONG x, LONG y) { return static_cast<size_t>(y) * width + x; };
  for (LONG y = under.top; y < under.bottom; ++y)
    m_toneMap->ToBgra8(m_frameBuffer + at(under.left, y), m_wideFrame + at(under.left, y) * 4,
                       static_cast<size_t>(under.right - under.left));
  m_frameFormat = ZTPixelFormat::BGRA8;
  DrawPointer(width, height, orientation);
  m_frameFormat = ZTPixelFormat::RGBA16F;
  const RECT drawn = m_useDuplicationPointer ? under : m_cursorIconRect;
  for (LONG y = drawn.top; y < drawn.bottom; ++y)
    for (LONG x = drawn.left; x < drawn.right; ++x) {
      uint16_t* wide = m_wideFrame + at(x, y) * 4;
      uint32_t before;
      m_toneMap->ToBgra8(&before, wide, 1);
      if (m_frameBuffer[at(x, y)] != before) m_toneMap->ToRgba16f(wide, &m_frameBuffer[at(x, y)], 1);
    }
}

bool ZTDXGIScreenCapture::PrepareFormat(ZTPixelFormat format, DXGI_FORMAT imageFormat) {
  const bool wide = format == ZTPixelFormat::RGBA16F;
  if (wide || imageFormat == DXGI_FORMAT_R16G16B16A16_FLOAT) {
    if (!m_toneMap) m_toneMap.reset(new (std::nothrow) ToneMap);
    if (!m_toneMap) return false;
  }
  if (!wide) return true;
  // The record's size is 32 bits.
  const uint64_t count = static_cast<uint64_t>(m_imageWidth) * m_imageHeight * 4;
  if (count * 2 > UINT32_MAX) return false;
  if (m_wideFrame && m_wideFrameSize == count) return true;
  delete[] m_wideFrame;
  m_wideFrameSize = 0;
  m_wideFrame = new (std::nothrow) uint16_t[static_cast<size_t>(count)];
  if (!m_wideFrame) return false;
  m_wideFrameSize = static_cast<size_t>(count);
  return true;
}

uint8_t* ZTDXGIScreenCapture::FramePixels() const {
  return m_frameFormat == ZTPixelFormat::RGBA16F ? reinterpret_cast<uint8_t*>(m_wideFrame)
                                                 : reinterpret_cast<uint8_t*>(m_frameBuffer);
}

bool ZTDXGIScreenCapture::DestroyCapturer() {
  m_ready = false;
  m_closing = true;
  ReleaseInterfaces();
  ResetData();
  m_rotationTestPending = true;
  m_useDuplicationPointer = true;
  m_initRotation = -1;
  m_lastOrientation = -1;
  m_mirror->Invalidate();
  m_drawnRect = RECT{};
  m_closing = false;
  m_shapeInfo = {};
  m_pointerPosition = {};
  m_cursorShapeInfo = {};
  m_outputRect = {};
  m_color->Forget();
  return true;
}

void ZTDXGIScreenCapture::ReleaseInterfaces() {
  m_gpuFrame->Release();
  SafeRelease(m_duplication);
  SafeRelease(m_output6);
  SafeRelease(m_output5);
  SafeRelease(m_output1);
  SafeRelease(m_output);
  SafeRelease(m_dxgiDevice);
  SafeRelease(m_adapter);
  SafeRelease(m_frameTexture);
  SafeRelease(m_stagingTexture);
  SafeRelease(m_d3dContext);
  SafeRelease(m_d3dDevice);
}

int ZTDXGIScreenCapture::GetInitRotation() { return m_initRotation; }

bool ZTDXGIScreenCapture::ReInitParam() {
  delete[] m_frameBuffer;
  m_frameBuffer = nullptr;
  delete[] m_wideFrame;
  m_wideFrame = nullptr;
  m_wideFrameSize = 0;
  m_frameHeld = false;
  m_gpuFrame->Invalidate();
  if (!InitParam(m_hWnd, m_captureRect)) return false;
  // A neighbour's mode change moves the output without ending its
  // duplication; the copy offset must follow. A description that cannot
  // be read leaves the last one.
  DXGI_OUTPUT_DESC desc{};
  if (m_output && SUCCEEDED(m_output->GetDesc(&desc))) m_outputRect = desc.DesktopCoordinates;
  return true;
}

void ZTDXGIScreenCapture::ResetData() {
  delete[] m_frameBuffer;
  m_frameBuffer = nullptr;
  delete[] m_wideFrame;
  m_wideFrame = nullptr;
  m_wideFrameSize = 0;
  m_frameHeld = false;
  delete[] m_shapeBuffer;
  m_shapeBuffer = nullptr;
  m_shapeBufferSize = 0;
  delete[] m_cursorShape;
  m_cursorShape = nullptr;
  m_cursorShapeSize = 0;
  m_pointerShapeValid = false;
  m_cursorDrawn = false;
}
