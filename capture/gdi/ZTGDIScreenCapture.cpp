#include "ZTGDIScreenCapture.h"

#include "gdi/GdiCopyRelease.h"
#include "platform/win32.h"

namespace {
const DWORD kCopy = SRCCOPY | CAPTUREBLT;
}

ZTGDIScreenCapture::ZTGDIScreenCapture()
    : m_windowDC(nullptr), m_memDC(nullptr), m_bitmap(nullptr), m_bits(nullptr) {}

ZTGDIScreenCapture::~ZTGDIScreenCapture() { DestroyCapturer(); }

bool ZTGDIScreenCapture::CreateCapturer(HWND hWnd, RECT rect) {
  DestroyCapturer();
  if (!BeginOpen(hWnd) || !FitsGdiBitmap(rect) || !InitParam(hWnd, rect)) return false;
  if (hWnd != GetDesktopWindow())
    m_captureRect = RECT{0, 0, rect.right - rect.left, rect.bottom - rect.top};
  m_windowDC = GetWindowDC(hWnd);
  m_memDC = CreateCompatibleDC(m_windowDC);
  m_bitmap = CreateFrameSection(m_windowDC, m_imageWidth, m_imageHeight, m_bits);
  if (!SelectCopyTarget(m_windowDC, m_memDC, m_bitmap)) {
    DestroyCapturer();
    return false;
  }
  m_ready = true;
  m_reopenable = true;
  return true;
}

bool ZTGDIScreenCapture::ChangeWindowRect(RECT rect) { return CreateCapturer(m_hWnd, rect); }

bool ZTGDIScreenCapture::CaptureImage(BMP& frame) {
  if (!m_ready) return false;
  if (WinSizeChanged()) {
    // A window's capture rectangle is window-relative; reopening with the
    // requested one keeps the cursor origin on the window.
    RECT reopen = m_hWnd == GetDesktopWindow() ? m_captureRect : m_requestedRect;
    if (!ReopenTarget(reopen)) return false;
  }
  int w = m_captureRect.right - m_captureRect.left;
  int h = m_captureRect.bottom - m_captureRect.top;
  BeginFrameCopy();
  if (!BitBlt(m_memDC, 0, 0, w, h, m_windowDC, m_captureRect.left, m_captureRect.top, kCopy)) {
    DestroyCapturer();
    return false;
  }
  // GDI may still hold the drawing in its batch. If it reports a failure,
  // the section's rows are not trusted: the frame keeps its last pixels.
  const uint8_t* rows = GdiFlush() ? m_bits : reinterpret_cast<const uint8_t*>(m_frameBuffer);
  TakeFrameRows(rows, static_cast<ptrdiff_t>(m_imageWidth) * 4);
  SaveImageInfo(frame);
  DrawCursorIcon(m_frameBuffer, w, h, 0);
  ReportFrameChanges();
  return true;
}

bool ZTGDIScreenCapture::DestroyCapturer() {
  m_ready = false;
  m_bits = nullptr;
  ReleaseGdiCopy(m_memDC, m_hWnd, m_windowDC, m_bitmap);
  ReleaseFrames();
  return true;
}

int ZTGDIScreenCapture::GetInitRotation() { return -1; }
