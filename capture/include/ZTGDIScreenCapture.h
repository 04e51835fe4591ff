// Captures a window, or a rectangle of the desktop, with GDI BitBlt, and
// draws the system cursor into each frame.
#pragma once

#include "ZTWinScreenCapture.h"

class ZTCAPTURE_API ZTGDIScreenCapture : public ZTWinScreenCapture {
 public:
  ZTGDIScreenCapture();
  // Closes an open capture.
  ~ZTGDIScreenCapture() override;

  // For a window other than the desktop, rect is the window's rectangle on
  // the virtual desktop: its size is the frame's, its position the cursor's
  // origin, and the copy starts at the window's top-left corner. False also
  // for a frame beyond 2 GiB, the most a GDI bitmap holds.
  bool CreateCapturer(HWND hWnd, RECT rect) override;
  bool ChangeWindowRect(RECT rect) override;
  // False while closed (this back end does not reopen by itself) and after
  // a failed copy, which also closes.
  bool CaptureImage(BMP& frame) override;
  bool DestroyCapturer() override;
  int GetInitRotation() override;

 private:
  HDC m_windowDC;
  HDC m_memDC;
  HBITMAP m_bitmap;  // a section; m_bits are its rows
  const uint8_t* m_bits;
};
