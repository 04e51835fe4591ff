// The smallest back end of the real DLL: opens with the shared steps and
// captures nothing, so that tests reach what the abstract base does.
#pragma once

#include "ZTWinScreenCapture.h"

class StubCapturer : public ZTWinScreenCapture {
 public:
  bool CreateCapturer(HWND hWnd, RECT rect) override {
    DestroyCapturer();
    return m_ready = InitParam(hWnd, rect);
  }
  bool ChangeWindowRect(RECT rect) override { return CreateCapturer(m_hWnd, rect); }
  bool CaptureImage(BMP& frame) override {
    if (!m_ready) return false;
    SaveImageInfo(frame);
    return true;
  }
  bool DestroyCapturer() override {
    m_ready = false;
    delete[] m_frameBuffer;
    m_frameBuffer = nullptr;
    return true;
  }
  int GetInitRotation() override { return -1; }

  // What the capturer's own DpiMonitorClient last delivered.
  unsigned MonitorDpi() const { return m_monitorDpi.load(); }
};
