// Captures a rectangle of one monitor from the Direct3D 9 front buffer of
// the adapter that drives it, and draws the system cursor into each frame.
#pragma once

#include "ZTWinScreenCapture.h"

struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSurface9;

class ZTCAPTURE_API ZTDXScreenCapture : public ZTWinScreenCapture {
 public:
  ZTDXScreenCapture();
  // Closes an open capture.
  ~ZTDXScreenCapture() override;

  // Opens on the adapter whose monitor holds most of rect (adapter 0 when
  // none does); rect is in virtual-desktop pixels and must lie on that
  // monitor for frames to succeed. A refused open holds nothing.
  bool CreateCapturer(HWND hWnd, RECT rect) override;
  bool ChangeWindowRect(RECT rect) override;
  // Reopens a closed capturer on the target of its last successful open,
  // and reopens when the geometry changed. False when the reopen fails, the
  // rectangle is not on the adapter's surface, and after an open that
  // returned false until one succeeds.
  bool CaptureImage(BMP& frame) override;
  bool DestroyCapturer() override;
  int GetInitRotation() override;

 private:
  IDirect3D9* m_d3d9;
  IDirect3DDevice9* m_d3d9Device;
  IDirect3DSurface9* m_surface;
  // Where the surface lies on the virtual desktop: the adapter's monitor
  // origin and display mode size.
  RECT m_surfaceRect;
};
