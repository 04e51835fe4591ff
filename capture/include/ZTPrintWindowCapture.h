// Captures one window by letting it paint its client area with
// PrintWindow, so covered windows still yield their own content; falls
// back to the screen under the rectangle. Draws no cursor.
#pragma once

#include "ZTWinScreenCapture.h"

class ZTCAPTURE_API ZTPrintWindowCapture : public ZTWinScreenCapture {
 public:
  ZTPrintWindowCapture();
  // Closes an open capture.
  ~ZTPrintWindowCapture() override;

  // False also for a frame beyond 2 GiB, the most a GDI bitmap holds.
  bool CreateCapturer(HWND hWnd, RECT rect) override;
  bool ChangeWindowRect(RECT rect) override;
  // Reopens a closed capturer on the window and rectangle of its last
  // successful open; false when it cannot reopen, after a failed screen
  // copy, and after an open that returned false until one succeeds.
  bool CaptureImage(BMP& frame) override;
  bool DestroyCapturer() override;
  int GetInitRotation() override;

 private:
  HWND m_printWindow;
  HDC m_screenDC;
  HDC m_memDC;
  HBITMAP m_bitmap;  // a section; m_bits are its rows
  const uint8_t* m_bits;
};
