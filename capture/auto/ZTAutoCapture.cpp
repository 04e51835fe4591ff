#include "ZTAutoCapture.h"

#include <algorithm>
#include <cstdint>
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
const char kEveryBackendBlank[] = "kept: every back end blank";
const char kNoOtherFrame[] = "kept: blank, no other back end delivers";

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

void Discard(ZTWinScreenCapture* backend) {
  backend->DestroyCapturer();
  delete backend;
}

}  // namespace

ZTAutoCapture::ZTAutoCapture()
    : m_backend(nullptr),
      m_active(Backend::None),
      m_pixelFormat(ZTPixelFormat::BGRA8),
      m_gpuFrames(false),
      m_order{},
      m_orderSize(0),
      m_position(0),
      m_probePending(false),
      m_failures(0),
      m_fallbacks{},
      m_fallbackCount(0),
      m_startOverTick(0),
      m_startedOver(false),
      m_reprobeTick(0),
      m_reprobe(false),
      m_wholeFrame(false),
      m_wholeWidth(0),
      m_wholeHeight(0) {}

ZTAutoCapture::~ZTAutoCapture() { Close(); }

bool ZTAutoCapture::CreateCapturer(HWND hWnd, RECT rect) {
  Close();
  m_fallbackCount = 0;
  m_startedOver = false;
  m_frameInfo = ZTFrameInfo{};
  m_hWnd = hWnd;
  m_captureRect = rect;
  m_requestedRect = rect;
  m_orderSize = 0;
  if (hWnd == GetDesktopWindow()) {
    m_rectMonitor = MonitorHolding(rect);
    const bool onOneMonitor = !m_rectMonitor.empty();
    // A rectangle across monitors is composed from each one's duplication.
    m_order[m_orderSize++] = Backend::Dxgi;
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
  const bool ok = CaptureWithBackend(frame);
  if (!ok) return false;
  // Half floats and GPU frames were granted for DXGI: a frame of another
  // back end ends them.
  if (m_active != Backend::Dxgi) {
    m_pixelFormat = ZTPixelFormat::BGRA8;
    m_gpuFrames = false;
  }
  NoteBackendFrame();
  // On this capturer's own line from its start time: a back end made later
  // read the wall clock later, and a fallback must not move the timestamps.
  if (!m_frameInfo.repeated) frame.timestamp = TimeStampAt(m_frameInfo.captureTime100ns);
  return true;
}

// The back end's times, in the host's count of images: the first frame of a
// back end is new to the host, even when that back end repeated its probe.
void ZTAutoCapture::NoteBackendFrame() {
  ZTFrameInfo info = m_backend->GetFrameInfo();
  if (m_wholeFrame && info.repeated) {
    info.repeated = false;
    info.accumulatedFrames = 1;
  }
  info.frameId = m_frameInfo.frameId + (info.repeated ? 0 : 1);
  m_frameInfo = info;
}

ZTFrameInfo ZTAutoCapture::GetFrameInfo() { return m_frameInfo; }

bool ZTAutoCapture::CaptureWithBackend(BMP& frame) {
  // Open, but with no back end in use: the order waits to start again.
  if (!m_backend) return m_ready && StartOver(frame);
  Forward(*m_backend, m_active);
  if (m_reprobe && GetTickCount64() - m_reprobeTick >= kRetryIntervalMs) {
    m_reprobe = false;
    m_probePending = true;
  }
  if (m_probePending) return Probe(frame);
  if (m_backend->CaptureImage(frame)) {
    m_failures = 0;
    m_wholeFrame = false;
    return true;
  }
  return Failed(frame);
}

void ZTAutoCapture::SetChangeDetection(bool on) {
  ZTWinScreenCapture::SetChangeDetection(on);
  if (m_backend) m_backend->SetChangeDetection(on);
}

bool ZTAutoCapture::SetPixelFormat(ZTPixelFormat format) {
  if (format == ZTPixelFormat::BGRA8) {
    m_pixelFormat = format;
    if (m_backend) m_backend->SetPixelFormat(format);
    return true;
  }
  if (format != ZTPixelFormat::RGBA16F || m_active != Backend::Dxgi || !m_backend) return false;
  if (!m_backend->SetPixelFormat(format)) return false;
  m_pixelFormat = format;
  return true;
}

bool ZTAutoCapture::SetGpuFrames(bool on) {
  if (on && (m_active != Backend::Dxgi || !m_backend)) return false;
  if (m_backend && !m_backend->SetGpuFrames(on)) return false;
  m_gpuFrames = on;
  return true;
}

bool ZTAutoCapture::GetGpuFrame(ZTGpuFrame& frame) {
  return m_gpuFrames && m_active == Backend::Dxgi && m_backend && m_backend->GetGpuFrame(frame);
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
  if (index < 0 || index >= m_fallbackCount || index < m_fallbackCount - kMaxFallbacks)
    return Fallback{"", ""};
  return m_fallbacks[index % kMaxFallbacks];
}

void ZTAutoCapture::Record(Backend backend, const char* reason) {
  // A screen locked for years would count past the int; the ring keeps
  // the latest either way.
  if (m_fallbackCount == INT32_MAX) m_fallbackCount -= kMaxFallbacks;
  m_fallbacks[m_fallbackCount % kMaxFallbacks] = Fallback{NameOf(backend), reason};
  ++m_fallbackCount;
}

// The back end at `position`, made and opened on the capture rectangle;
// null when it does not open.
ZTWinScreenCapture* ZTAutoCapture::OpenBackend(int position) {
  const Backend kind = m_order[position];
  ZTWinScreenCapture* backend = nullptr;
  // A back end that cannot be made, for want of memory for it or for what
  // its constructor makes, is one that does not open: no exception may
  // leave the library.
  try {
    switch (kind) {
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
  if (!backend) return nullptr;
  backend->m_stopsDpiServer = false;
  // Named in full at open; later frames only compare.
  m_forwardedName = m_monitorName;
  backend->SetMonitorName(MonitorNameFor(kind));
  Forward(*backend, kind);
  if (!backend->CreateCapturer(m_hWnd, m_captureRect)) {
    Discard(backend);
    return nullptr;
  }
  return backend;
}

void ZTAutoCapture::Use(ZTWinScreenCapture* backend, int position) {
  m_backend = backend;
  m_active = m_order[position];
  m_position = position;
  m_probePending = true;
  m_reprobe = false;
  m_failures = 0;
  m_ready = true;
}

// The first back end from `position` on that opens; each that does not is
// recorded.
bool ZTAutoCapture::OpenFrom(int position) {
  for (; position < m_orderSize; ++position) {
    if (ZTWinScreenCapture* backend = OpenBackend(position)) {
      Use(backend, position);
      return true;
    }
    Record(m_order[position], kOpenFailed);
  }
  return false;
}

void ZTAutoCapture::CloseBackend() {
  if (m_backend) Discard(m_backend);
  m_backend = nullptr;
  m_active = Backend::None;
}

void ZTAutoCapture::Close() {
  CloseBackend();
  m_ready = false;
}

// The settings reach the back end before each of its frames: they may
// have changed since it opened, the cursor from any thread.
void ZTAutoCapture::Forward(ZTWinScreenCapture& backend, Backend kind) {
  backend.SetChangeDetection(m_changeDetection);
  backend.SetCursorVisible(m_cursorVisible.load());
  backend.SetExtendScreen(m_extendScreen);
  backend.SetMonitorTargetId(m_monitorTargetId);
  backend.SetStartTime(m_startTime);
  if (kind == Backend::Dxgi) {
    backend.SetPixelFormat(m_pixelFormat);
    backend.SetGpuFrames(m_gpuFrames);
  }
  if (m_monitorName != m_forwardedName) {
    m_forwardedName = m_monitorName;
    backend.SetMonitorName(MonitorNameFor(kind));
  }
}

// DXGI opens only on a named monitor.
const std::wstring& ZTAutoCapture::MonitorNameFor(Backend kind) const {
  return kind == Backend::Dxgi && m_monitorName.empty() ? m_rectMonitor : m_monitorName;
}

// A frame without any cursor, so that a cursor drawn into black does not
// make it look alive.
bool ZTAutoCapture::ProbeFrame(ZTWinScreenCapture& backend, BMP& frame) {
  backend.SetCursorVisible(false);
  bool ok = backend.CaptureImage(frame);
  backend.SetCursorVisible(m_cursorVisible.load());
  return ok;
}

bool ZTAutoCapture::Probe(BMP& frame) {
  BMP probe{};
  if (!ProbeFrame(*m_backend, probe)) return Failed(frame);
  if (!IsBlank(probe) || m_position + 1 >= m_orderSize) return Deliver(probe, frame);
  // Blank: the back ends after it say whether the screen is black. It
  // stays open meanwhile, with its probe, to be kept if every one is.
  const int first = m_position;
  const Backend firstKind = m_active;
  FollowGeometry();
  ZTWinScreenCapture* kept = m_backend;
  m_backend = nullptr;
  Record(firstKind, kBlankFrame);
  bool confirmed = false;  // by a later back end's black frame
  for (int next = first + 1; next < m_orderSize; ++next) {
    ZTWinScreenCapture* other = OpenBackend(next);
    if (!other) {
      Record(m_order[next], kOpenFailed);
      continue;
    }
    BMP shown{};
    const bool delivered = ProbeFrame(*other, shown);
    if (delivered && !IsBlank(shown)) {
      Discard(kept);
      Use(other, next);
      return Deliver(shown, frame);
    }
    confirmed = confirmed || delivered;
    Record(m_order[next], delivered ? kBlankFrame : kFramesFailed);
    Discard(other);
  }
  Use(kept, first);
  Record(firstKind, confirmed ? kEveryBackendBlank : kNoOtherFrame);
  // Black that no other back end could check (GDI's BitBlt failing beside
  // a front buffer that reads black, as under Wine) is asked about again.
  if (!confirmed) {
    m_reprobe = true;
    m_reprobeTick = GetTickCount64();
  }
  return Deliver(probe, frame);
}

// Hands the host a probed frame, with the cursor it was taken without.
bool ZTAutoCapture::Deliver(const BMP& probe, BMP& frame) {
  m_probePending = false;
  // A frame that does not change (a DXGI time-out) leaves the record as
  // the probe filled it, over the same pixels.
  BMP delivered = probe;
  if (m_cursorVisible.load() && m_active != Backend::PrintWindow &&
      !m_backend->CaptureImage(delivered))
    return Failed(frame);
  m_failures = 0;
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

// One more failure in a row; the last one allowed moves on to the next
// back end that opens, or, after the last, starts the order over.
bool ZTAutoCapture::Failed(BMP& frame) {
  if (m_failures < kMaxFailures) ++m_failures;
  if (m_failures < kMaxFailures) return false;
  const int next = m_position + 1;
  Record(m_active, kFramesFailed);
  FollowGeometry();
  CloseBackend();
  if (OpenFrom(next)) return CaptureWithBackend(frame);
  return StartOver(frame);
}

// Every back end has failed: the order again from the top, unless it
// started over less than kRetryIntervalMs ago. A secure desktop stops
// them all for as long as it shows, and trying each of them every frame
// would only burn the host's CPU.
bool ZTAutoCapture::StartOver(BMP& frame) {
  const uint64_t now = GetTickCount64();
  if (m_startedOver && now - m_startOverTick < kRetryIntervalMs) return false;
  m_startedOver = true;
  m_startOverTick = now;
  if (!OpenFrom(0)) return false;
  return CaptureWithBackend(frame);
}

// The next back end opens where the one in use captures now: for the
// desktop a mode change may have moved the rectangle since the host's
// open. A window's back ends keep their own window-relative rectangle,
// and reopen on the host's.
void ZTAutoCapture::FollowGeometry() {
  if (m_backend && m_hWnd == GetDesktopWindow()) m_captureRect = m_backend->m_captureRect;
}
