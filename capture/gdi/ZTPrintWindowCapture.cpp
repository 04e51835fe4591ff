#include "ZTPrintWindowCapture.h"

#include "gdi/GdiCopyRelease.h"
#include "platform/win32.h"

namespace {
const DWORD kCopy = SRCCOPY | CAPTUREBLT;
const UINT kPrintFlags = PW_CLIENTONLY | PW_RENDERFULLCONTENT;
}  // namespace

ZTPrintWindowCapture::ZTPrintWindowCapture()
    : m_printWindow(nullptr), m_screenDC(nullptr), m_memDC(nullptr), m_bitmap(nullptr), m_bits(nullptr) {}

ZTPrintWindowCapture::~ZTPrintWindowCapture() { DestroyCapturer(); }

bool ZTPrintWindowCapture::CreateCapturer(HWND hWnd, RECT rect) {
  m_printWindow = hWnd;
  DestroyCapturer();
  if (!BeginOpen(hWnd) || !FitsGdiBitmap(rect) || !InitParam(hWnd, rect)) return false;
  m_screenDC = GetDC(nullptr);
  m_memDC = CreateCompatibleDC(m_screenDC);
  m_bitmap = CreateFrameSection(m_screenDC, m_imageWidth, m_imageHeight, m_bits);
  if (!SelectCopyTarget(m_screenDC, m_memDC, m_bitmap)) {
    DestroyCapturer();
    return false;
  }
  m_ready = true;
  m_reopenable = true;
  return true;
}

bool ZTPrintWindowCapture::ChangeWindowRect(RECT rect) { return CreateCapturer(m_hWnd, rect); }

bool ZTPrintWindowCapture::CaptureImage(BMP& frame) {
  if (!ReopenIfClosed()) return false;
  if (WinSizeChanged() && !ReopenTarget(m_captureRect)) return false;
  BeginFrameCopy();
  if (!PrintWindow(m_printWindow, m_memDC, kPrintFlags)) {
    int w = m_captureRect.right - m_captureRect.left;
    int h = m_captureRect.bottom - m_captureRect.top;
    if (!BitBlt(m_memDC, 0, 0, w, h, m_screenDC, m_captureRect.left, m_captureRect.top, kCopy)) {
      DestroyCapturer();
      return false;
    }
  }
  // GDI may still hold the drawing in its batch. If it reports a failure,
  // the section's rows are not trusted: the frame keeps its last pixels.
  const uint8_t* rows = GdiFlush() ? m_bits : reinterpret_cast<const uint8_t*>(m_frameBuffer);
  TakeFrameRows(rows, static_cast<ptrdiff_t>(m_imageWidth) * 4);
  SaveImageInfo(frame);
  ReportFrameChanges();
  return true;
}

bool ZTPrintWindowCapture::DestroyCapturer() {
  m_ready = false;
  m_bits = nullptr;
  ReleaseGdiCopy(m_memDC, nullptr, m_screenDC, m_bitmap);
  ReleaseFrames();
  return true;
}

int ZTPrintWindowCapture::GetInitRotation() { return -1; }
