#include "ZTDXScreenCapture.h"

#include <cstdint>

#include "platform/win32.h"
#ifdef _WIN32
#include <d3d9.h>
#endif

namespace {

const DWORD kLockFlags = D3DLOCK_NO_DIRTY_UPDATE | D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY;

// The first adapter that drives the monitor holding the rectangle; 0 when
// none does.
UINT ChooseAdapter(IDirect3D9* d3d9, const RECT& rect) {
  HMONITOR wanted = MonitorFromRect(&rect, MONITOR_DEFAULTTOPRIMARY);
  UINT count = d3d9->GetAdapterCount();
  for (UINT i = 0; i < count; ++i)
    if (d3d9->GetAdapterMonitor(i) == wanted) return i;
  return 0;
}

// An adapter whose monitor cannot be asked is taken to sit at (0, 0).
RECT SurfaceRect(IDirect3D9* d3d9, UINT adapter, const D3DDISPLAYMODE& mode) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  POINT origin{0, 0};
  HMONITOR monitor = d3d9->GetAdapterMonitor(adapter);
  if (monitor && GetMonitorInfoW(monitor, &info))
    origin = POINT{info.rcMonitor.left, info.rcMonitor.top};
  return RECT{origin.x, origin.y, static_cast<LONG>(origin.x + static_cast<int64_t>(mode.Width)),
              static_cast<LONG>(origin.y + static_cast<int64_t>(mode.Height))};
}

// The capture rectangle in surface coordinates, or false when it is empty
// or not inside the surface: some runtimes lock such a region anyway and
// hand out a pointer outside the surface.
bool LockRegion(const RECT& capture, const RECT& surface, RECT& region) {
  if (capture.left >= capture.right || capture.top >= capture.bottom ||
      capture.left < surface.left || capture.top < surface.top || capture.right > surface.right ||
      capture.bottom > surface.bottom)
    return false;
  region = RECT{capture.left - surface.left, capture.top - surface.top,
                capture.right - surface.left, capture.bottom - surface.top};
  return true;
}

template <class T>
void ReleaseInterface(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

ZTDXScreenCapture::ZTDXScreenCapture()
    : m_d3d9(nullptr), m_d3d9Device(nullptr), m_surface(nullptr), m_surfaceRect{} {}

ZTDXScreenCapture::~ZTDXScreenCapture() { ZTDXScreenCapture::DestroyCapturer(); }

bool ZTDXScreenCapture::CreateCapturer(HWND hWnd, RECT rect) {
  DestroyCapturer();
  if (!BeginOpen(hWnd) || !InitParam(hWnd, rect)) return false;
  // A refused open holds nothing: no later call would use what it made.
  auto refused = [this] {
    DestroyCapturer();
    return false;
  };
  m_d3d9 = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_d3d9) return refused();
  UINT adapter = ChooseAdapter(m_d3d9, m_captureRect);
  D3DDISPLAYMODE mode{};
  if (FAILED(m_d3d9->GetAdapterDisplayMode(adapter, &mode))) return refused();
  m_surfaceRect = SurfaceRect(m_d3d9, adapter, mode);

  D3DPRESENT_PARAMETERS params{};
  params.BackBufferFormat = D3DFMT_UNKNOWN;
  params.MultiSampleType = D3DMULTISAMPLE_NONE;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.hDeviceWindow = hWnd;
  params.Windowed = TRUE;
  params.EnableAutoDepthStencil = FALSE;
  params.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  params.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
  // Taken only on success, so that a failed call cannot leave a stray
  // pointer for DestroyCapturer to release.
  IDirect3DDevice9* device = nullptr;
  if (FAILED(m_d3d9->CreateDevice(adapter, D3DDEVTYPE_HAL, hWnd,
                                  D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device)))
    return refused();
  m_d3d9Device = device;
  IDirect3DSurface9* surface = nullptr;
  if (FAILED(m_d3d9Device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8,
                                                       D3DPOOL_SCRATCH, &surface, nullptr)))
    return refused();
  m_surface = surface;
  m_ready = true;
  m_reopenable = true;
  return true;
}

bool ZTDXScreenCapture::ChangeWindowRect(RECT rect) { return CreateCapturer(m_hWnd, rect); }

bool ZTDXScreenCapture::CaptureImage(BMP& frame) {
  if (!ReopenIfClosed()) return false;
  if (WinSizeChanged() && !ReopenTarget(m_captureRect)) return false;
  BeginFrameCopy();
  // Checked before the read: Wine hangs releasing a device whose last
  // front-buffer read was not followed by a lock.
  RECT region;
  if (!LockRegion(m_captureRect, m_surfaceRect, region)) return false;
  // A failed read keeps the surface's previous pixels, which still make a frame.
  m_d3d9Device->GetFrontBufferData(0, m_surface);
  D3DLOCKED_RECT locked{};
  // A failed lock leaves nothing to unlock.
  if (FAILED(m_surface->LockRect(&locked, &region, kLockFlags))) return false;
  TakeFrameRows(static_cast<const uint8_t*>(locked.pBits), locked.Pitch);
  m_surface->UnlockRect();
  SaveImageInfo(frame);
  DrawCursorIcon(m_frameBuffer, m_captureRect.right - m_captureRect.left,
                 m_captureRect.bottom - m_captureRect.top, 0);
  ReportFrameChanges();
  return true;
}

bool ZTDXScreenCapture::DestroyCapturer() {
  m_ready = false;
  ReleaseInterface(m_d3d9);
  ReleaseInterface(m_d3d9Device);
  ReleaseInterface(m_surface);
  m_surfaceRect = RECT{};
  ReleaseFrames();
  return true;
}

int ZTDXScreenCapture::GetInitRotation() { return -1; }
