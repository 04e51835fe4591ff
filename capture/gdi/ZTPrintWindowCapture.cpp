#include "ZTPrintWindowCapture.h"

#include "gdi/GdiCopyRelease.h"
#include "platform/win32.h"

namespace {
const DWORD kCopy = SRCCOPY | CAPTUREBLT;
const UINT kPrintFlags = PW_CLIENTONLY | PW_RENDERFULLCONTENT;
}  // namespace

ZTPrintWindowCapture::ZTPrintWindowCapture()
    : m_printWindow(nullptr), m_screenDC(nullptr), m_memDC(nullptr), m_bitmap(nullptr) {}

ZTPrintWindowCapture::~ZTPrintWindowCapture() { DestroyCapturer(); }

bool ZTPrintWindowCapture::CreateCapturer(HWND hWnd, RECT rect) {
  m_printWindow = hWnd;
  DestroyCapturer();
  if (!BeginOpen(hWnd) || !FitsBitmapBits(rect) || !InitParam(hWnd, rect)) return false;
  m_screenDC = GetDC(nullptr);
  m_memDC = CreateCompatibleDC(m_screenDC);
  m_bitmap = CreateCompatibleBitmap(m_screenDC, m_imageWidth, m_imageHeight);
  if (!SelectCopyTarget(m_memDC, m_bitmap)) {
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
  const LONG bytes = static_cast<LONG>(static_cast<uint32_t>(m_imageWidth) * m_imageHeight * 4u);
  GetBitmapBits(m_bitmap, bytes, m_frameBuffer);
  TakeFrameRows(reinterpret_cast<uint8_t*>(m_frameBuffer), static_cast<ptrdiff_t>(m_imageWidth) * 4);
  SaveImageInfo(frame);
  ReportFrameChanges();
  return true;
}

bool ZTPrintWindowCapture::DestroyCapturer() {
  m_ready = false;
  ReleaseGdiCopy(m_memDC, nullptr, m_screenDC, m_bitmap);
  ReleaseFrames();
  return true;
}

int ZTPrintWindowCapture::GetInitRotation() { return -1; }
