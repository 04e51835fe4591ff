#include "ZTAutoCapture.h"

#include <algorithm>
#include <new>

#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"
#include "platform/win32.h"

namespace {

const char kOpenFailed[] = "open failed";
const char kFramesFailed[] = "frames failed";
const char kBlankFrame[] = "blank frame";
const char kNotOnOneMonitor[] = "not on one monitor";

// Every pixel black in its colour bytes; the fourth byte is the surface's
// own (opaque or not) and says nothing about the picture. An empty frame
// shows nothing to judge and is not blank.
bool IsBlank(const BMP& frame) {
  const size_t pixels = static_cast<size_t>(std::max(frame.width, 0)) * std::max(frame.height, 0);
  if (!frame.data || frame.size == 0) return false;
  if (frame.size / 8 == pixels) {  // RGBA16F: red, green and blue zero, of either sign
    const auto* halves = reinterpret_cast<const uint16_t*>(frame.data);
    for (size_t i = 0; i < pixels * 4; i += 4)
      if ((halves[i] | halves[i + 1] | halves[i + 2]) & 0x7FFF) return false;
    return true;
  }
  const auto* px = reinterpret_cast<const uint32_t*>(frame.data);
  const size_t n = frame.size / 4;
  for (size_t i = 0; i < n; ++i)
    if (px[i] & 0x00FFFFFFu) return false;
  return true;
}

// The device name of the one monitor that holds the whole rectangle;
// empty when it lies on none or spans several.
std::wstring MonitorHolding(const RECT& rect) {
  HMONITOR monitor = MonitorFromRect(&rect, MONITOR_DEFAULTTONULL);
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::wstring();
  const RECT& m = info.rcMonitor;
  if (rect.left < m.left || rect.top < m.top || rect.right > m.right || rect.bottom > m.bottom)
    return std::wstring();
  info.szDevice[CCHDEVICENAME - 1] = L'\0';
  return std::wstring(info.szDevice);
}

}  // namespace

ZTAutoCapture::ZTAutoCapture()
    : m_backend(nullptr),
      m_active(Backend::None),
      m_pixelFormat(ZTPixelFormat::BGRA8),
      m_order{},
      m_orderSize(0),
      m_position(0),
      m_probePending(false),
      m_failures(0),
      m_fallbacks{},
      m_fallbackCount(0),
      m_wholeFrame(false),
      m_wholeWidth(0),
      m_wholeHeight(0) {}

ZTAutoCapture::~ZTAutoCapture() { Close(); }

bool ZTAutoCapture::CreateCapturer(HWND hWnd, RECT rect) {
  Close();
  m_fallbackCount = 0;
  m_hWnd = hWnd;
  m_captureRect = rect;
  m_requestedRect = rect;
  m_orderSize = 0;
  if (hWnd == GetDesktopWindow()) {
    m_rectMonitor = MonitorHolding(rect);
    const bool onOneMonitor = !m_rectMonitor.empty();
    if (onOneMonitor || !m_monitorName.empty())
      m_order[m_orderSize++] = Backend::Dxgi;
    else
      Record(Backend::Dxgi, kNotOnOneMonitor);
    // Its frames of a rectangle beyond the adapter's surface all fail.
    if (onOneMonitor)
      m_order[m_orderSize++] = Backend::D3d9;
    else
      Record(Backend::D3d9, kNotOnOneMonitor);
  } else {
    m_order[m_orderSize++] = Backend::PrintWindow;
  }
  m_order[m_orderSize++] = Backend::Gdi;
  return OpenFrom(0);
}

bool ZTAutoCapture::ChangeWindowRect(RECT rect) { return CreateCapturer(m_hWnd, rect); }

bool ZTAutoCapture::CaptureImage(BMP& frame) {
  if (!m_backend) return false;
  Forward();
  bool ok;
  if (m_probePending) {
    ok = Probe(frame);
  } else {
    ok = m_backend->CaptureImage(frame);
    if (ok) {
      m_failures = 0;
      m_wholeFrame = false;
    } else {
      ok = Failed(frame);
    }
  }
  // Half floats were granted for DXGI: a frame of another back end ends that.
  if (ok && m_active != Backend::Dxgi) m_pixelFormat = ZTPixelFormat::BGRA8;
  return ok;
}

bool ZTAutoCapture::SetPixelFormat(ZTPixelFormat format) {
  if (format == ZTPixelFormat::BGRA8) {
    m_pixelFormat = format;
    if (m_backend) m_backend->SetPixelFormat(format);
    return true;
  }
  if (format != ZTPixelFormat::RGBA16F || m_active != Backend::Dxgi) return false;
  if (!m_backend->SetPixelFormat(format)) return false;
  m_pixelFormat = format;
  return true;
}

ZTColorInfo ZTAutoCapture::GetColorInfo() {
  return m_backend ? m_backend->GetColorInfo() : ZTWinScreenCapture::GetColorInfo();
}

bool ZTAutoCapture::DestroyCapturer() {
  Close();
  return true;
}

int ZTAutoCapture::GetInitRotation() { return m_backend ? m_backend->GetInitRotation() : -1; }

const char* ZTAutoCapture::ActiveBackendName() const { return NameOf(m_active); }

const char* ZTAutoCapture::NameOf(Backend backend) {
  switch (backend) {
    case Backend::Dxgi:
      return "dxgi";
    case Backend::D3d9:
      return "d3d9";
    case Backend::Gdi:
      return "gdi";
    case Backend::PrintWindow:
      return "printwindow";
    case Backend::None:
      break;
  }
  return "";
}

int ZTAutoCapture::FallbackCount() const { return m_fallbackCount; }

ZTAutoCapture::Fallback ZTAutoCapture::GetFallback(int index) const {
  if (index < 0 || index >= m_fallbackCount) return Fallback{"", ""};
  return m_fallbacks[index];
}

void ZTAutoCapture::Record(Backend backend, const char* reason) {
  if (m_fallbackCount < kMaxFallbacks)
    m_fallbacks[m_fallbackCount++] = Fallback{NameOf(backend), reason};
}

// Makes the back end at `position` the one in use, if it opens.
bool ZTAutoCapture::Open(int position) {
  ZTWinScreenCapture* backend = nullptr;
  // A back end that cannot be made, for want of memory for it or for what
  // its constructor makes, is one that does not open: no exception may
  // leave the library.
  try {
    switch (m_order[position]) {
      case Backend::Dxgi:
        backend = new ZTDXGIScreenCapture;
        break;
      case Backend::D3d9:
        backend = new ZTDXScreenCapture;
        break;
      case Backend::Gdi:
        backend = new ZTGDIScreenCapture;
        break;
      case Backend::PrintWindow:
        backend = new ZTPrintWindowCapture;
        break;
      case Backend::None:
        break;
    }
  } catch (const std::bad_alloc&) {
    backend = nullptr;
  }
  if (!backend) return false;
  backend->m_stopsDpiServer = false;
  m_backend = backend;
  m_active = m_order[position];
  m_position = position;
  // Named in full at open; later frames only compare.
  m_forwardedName = m_monitorName;
  m_backend->SetMonitorName(BackendMonitorName());
  Forward();
  if (!m_backend->CreateCapturer(m_hWnd, m_requestedRect)) {
    Close();
    return false;
  }
  m_probePending = true;
  m_failures = 0;
  m_ready = true;
  return true;
}

// The first back end from `position` on that opens; each that does not is
// recorded.
bool ZTAutoCapture::OpenFrom(int position) {
  for (; position < m_orderSize; ++position) {
    if (Open(position)) return true;
    Record(m_order[position], kOpenFailed);
  }
  return false;
}

void ZTAutoCapture::Close() {
  if (m_backend) {
    m_backend->DestroyCapturer();
    delete m_backend;
  }
  m_backend = nullptr;
  m_active = Backend::None;
  m_ready = false;
}

// The settings reach the back end before each of its frames: they may
// have changed since it opened, the cursor from any thread.
void ZTAutoCapture::Forward() {
  m_backend->SetCursorVisible(m_cursorVisible.load());
  m_backend->SetExtendScreen(m_extendScreen);
  m_backend->SetMonitorTargetId(m_monitorTargetId);
  m_backend->SetStartTime(m_startTime);
  if (m_active == Backend::Dxgi) m_backend->SetPixelFormat(m_pixelFormat);
  if (m_monitorName != m_forwardedName) {
    m_forwardedName = m_monitorName;
    m_backend->SetMonitorName(BackendMonitorName());
  }
}

// DXGI opens only on a named monitor.
const std::wstring& ZTAutoCapture::BackendMonitorName() const {
  return m_active == Backend::Dxgi && m_monitorName.empty() ? m_rectMonitor : m_monitorName;
}

// A frame without any cursor, so that a cursor drawn into black does not
// make it look alive.
bool ZTAutoCapture::ProbeFrame(BMP& frame) {
  m_backend->SetCursorVisible(false);
  bool ok = m_backend->CaptureImage(frame);
  m_backend->SetCursorVisible(m_cursorVisible.load());
  return ok;
}

bool ZTAutoCapture::Probe(BMP& frame) {
  BMP probe{};
  if (!ProbeFrame(probe)) return Failed(frame);
  const int judged = m_position;
  if (!IsBlank(probe) || judged + 1 >= m_orderSize) return Deliver(probe, frame);
  // Blank: the next back end that opens says whether the screen is black.
  const Backend blank = m_active;
  Close();
  for (int next = judged + 1; next < m_orderSize; ++next) {
    if (!Open(next)) {
      Record(m_order[next], kOpenFailed);
      continue;
    }
    BMP other{};
    if (ProbeFrame(other) && !IsBlank(other)) {
      Record(blank, kBlankFrame);
      return Deliver(other, frame);
    }
    Close();
    break;
  }
  // The screen is black: the first back end stays, judged.
  if (!OpenFrom(judged)) return false;
  if (m_position == judged) m_probePending = false;
  return CaptureImage(frame);
}

// Hands the host a probed frame, with the cursor it was taken without.
bool ZTAutoCapture::Deliver(const BMP& probe, BMP& frame) {
  m_probePending = false;
  m_failures = 0;
  // A frame that does not change (a DXGI time-out) leaves the record as
  // the probe filled it, over the same pixels.
  BMP delivered = probe;
  if (m_cursorVisible.load() && m_active != Backend::PrintWindow &&
      !m_backend->CaptureImage(delivered))
    return Failed(frame);
  frame = delivered;
  // The host saw no frame of this back end before: all of it is new.
  m_wholeFrame = true;
  m_wholeWidth = delivered.width;
  m_wholeHeight = delivered.height;
  return true;
}

int ZTAutoCapture::GetChangedRects(RECT* rects, int capacity) {
  if (!m_backend) return 0;
  if (!m_wholeFrame) return m_backend->GetChangedRects(rects, capacity);
  if (rects && capacity > 0) rects[0] = RECT{0, 0, m_wholeWidth, m_wholeHeight};
  return 1;
}

ZTPointer ZTAutoCapture::GetPointerLayer() {
  return m_backend ? m_backend->GetPointerLayer() : ZTPointer{};
}

// One more failure in a row; the last one allowed moves on, unless this
// is the last back end of the order.
bool ZTAutoCapture::Failed(BMP& frame) {
  if (m_failures < kMaxFailures) ++m_failures;
  if (m_failures < kMaxFailures || m_position + 1 >= m_orderSize) return false;
  const int failed = m_position;
  Record(m_active, kFramesFailed);
  Close();
  if (!OpenFrom(failed + 1)) return false;
  return CaptureImage(frame);
}
