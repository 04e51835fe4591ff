// The smallest back end, and a way into the base class's private
// operations: shared by the host tests, the fuzz targets and the tests of
// the real DLL under Wine, so without GoogleTest.
#pragma once

#include "ZTAutoCapture.h"
#include "ZTWinScreenCapture.h"

// The smallest back end: opens with the shared steps, frames are records
// only. Lets tests drive the base class's protected operations.
class TestCapturer : public ZTWinScreenCapture {
 public:
  bool CreateCapturer(HWND hWnd, RECT rect) override {
    DestroyCapturer();
    if (!InitParam(hWnd, rect)) return false;
    m_ready = true;
    return true;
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

  using ZTWinScreenCapture::DrawCursorIcon;
  using ZTWinScreenCapture::DrawCursorIconType;
  using ZTWinScreenCapture::GetDisplayName;
  using ZTWinScreenCapture::GetImageHeight;
  using ZTWinScreenCapture::GetImageWidth;
  using ZTWinScreenCapture::GetMonitorOrigin;
  using ZTWinScreenCapture::InitParam;
  using ZTWinScreenCapture::NoteSystemPointer;
  using ZTWinScreenCapture::SaveImageInfo;
  using ZTWinScreenCapture::WinSizeChanged;
  using ZTWinScreenCapture::m_captureRect;
  using ZTWinScreenCapture::m_cursorFromCursorInfo;
  using ZTWinScreenCapture::m_cursorVisible;
  using ZTWinScreenCapture::m_dpiServerConnected;
  using ZTWinScreenCapture::m_extendScreen;
  using ZTWinScreenCapture::m_frameBuffer;
  using ZTWinScreenCapture::m_hWnd;
  using ZTWinScreenCapture::m_imageHeight;
  using ZTWinScreenCapture::m_imageWidth;
  using ZTWinScreenCapture::m_monitorDpi;
  using ZTWinScreenCapture::m_monitorName;
  using ZTWinScreenCapture::m_monitorRect;
  using ZTWinScreenCapture::m_monitorTargetId;
  using ZTWinScreenCapture::m_mouseTracker;
  using ZTWinScreenCapture::m_ready;
  using ZTWinScreenCapture::m_requestedRect;
  using ZTWinScreenCapture::m_startTime;
  using ZTWinScreenCapture::m_systemDpi;
};

// Reaches the base class's private operations.
struct ZTCaptureTestPeer {
  // The frame buffer of the back end an automatic capturer uses, or null.
  static const void* BackendFrameBuffer(ZTAutoCapture& c) {
    return c.m_backend ? c.m_backend->m_frameBuffer : nullptr;
  }
  static uint32_t GetTimeStamp(ZTWinScreenCapture& c) { return c.GetTimeStamp(); }
  static RECT GetMonitorRect(ZTWinScreenCapture& c) { return c.GetMonitorRect(); }
  static void ConnectToServer(ZTWinScreenCapture& c) { c.ConnectToServer(); }
  static void StopDpiMonitorServer(ZTWinScreenCapture& c) { c.StopDpiMonitorServer(); }
  static double GetSystemDpi(ZTWinScreenCapture& c) { return c.GetSystemDpi(); }
  static double GetEnumDisplayDevices(ZTWinScreenCapture& c) { return c.GetEnumDisplayDevices(); }
  static unsigned MixARGBColor(unsigned src, unsigned dst) {
    return ZTWinScreenCapture::MixARGBColor(src, dst);
  }
  static bool CursorPosInvalid(ZTWinScreenCapture& c, const CURSORINFO& ci, const ICONINFO& ii,
                               int column, int row, int width, int height, int rotation) {
    return c.CursorPosInvalid(ci, ii, column, row, width, height, rotation);
  }
};
