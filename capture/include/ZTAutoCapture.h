// Captures with the back end that works on this machine: tries them in
// order, falls back when one cannot open, keeps failing or shows only
// black, and says which one is in use.
//
// For the desktop window (a monitor or desktop rectangle): DXGI, then
// Direct3D 9, then GDI. DXGI opens on the monitor named with
// SetMonitorName or, when none is, on the monitor that holds the
// rectangle; a rectangle that does not lie on one monitor skips Direct3D 9
// and, with no name set, DXGI. For any other window: PrintWindow, then
// GDI. The Magnifier is never chosen.
#pragma once

#include "ZTWinScreenCapture.h"

class ZTCAPTURE_API ZTAutoCapture : public ZTWinScreenCapture {
 public:
  // Frames in a row that the back end in use may fail; the last of them
  // moves on to the next back end.
  static constexpr int kMaxFailures = 3;
  // Fallbacks kept per probe; later ones are not recorded.
  static constexpr int kMaxFallbacks = 8;

  // Why a back end was left or passed over.
  struct Fallback {
    const char* backend;  // as ActiveBackendName names it
    const char* reason;   // "open failed", "frames failed", "blank frame",
                          // "not on one monitor"
  };

  ZTAutoCapture();
  // Closes an open capture.
  ~ZTAutoCapture() override;

  // Opens the first back end of the order that opens; false when none
  // does. Starts the order again from the top, also when a back end is
  // open: a host re-probes by calling it (or ChangeWindowRect). A back end
  // left is deleted; that leaves ZTMonitorDpi.exe running, which only
  // deleting this capturer itself ends.
  bool CreateCapturer(HWND hWnd, RECT rect) override;
  bool ChangeWindowRect(RECT rect) override;
  // One frame of the back end in use. The first frame of a back end is a
  // probe, taken without the cursor: when all its pixels are black
  // (the fourth byte aside), the next back end that opens is asked for a
  // frame, and when that one shows anything it takes over, else the first
  // stays (a black screen costs one frame of the next back end, once).
  // With the cursor on, the frame delivered after a probe is one more of
  // the same back end, which draws its cursor as it always does.
  // The kMaxFailures-th failure in a row moves on to the next back end
  // that opens. Either move happens inside the call, which then delivers
  // the new back end's frame; the last back end of the order stays
  // however often it fails. False while none is open (after
  // DestroyCapturer, until the next open). A false call leaves frame
  // untouched.
  bool CaptureImage(BMP& frame) override;
  bool DestroyCapturer() override;
  // The back end's in use; -1 while none is open.
  int GetInitRotation() override;
  // Those of the back end in use; the whole frame for its first frame that
  // the host sees, and none while no back end is open.
  int GetChangedRects(RECT* rects, int capacity) override;
  ZTPointer GetPointerLayer() override;
  // RGBA16F only while DXGI captures; it stays for DXGI across reopens and
  // ends with the first frame of another back end (a fallback), which
  // gives BGRA8 from then on. GetColorInfo says which the frames are.
  bool SetPixelFormat(ZTPixelFormat format) override;
  // The back end's in use; the base class's while none is open.
  ZTColorInfo GetColorInfo() override;

  // "dxgi", "d3d9", "gdi" or "printwindow"; "" while none is open.
  const char* ActiveBackendName() const;
  // The fallbacks since the last CreateCapturer or ChangeWindowRect,
  // oldest first; index out of range gives {"", ""}.
  int FallbackCount() const;
  Fallback GetFallback(int index) const;

 private:
  enum class Backend : unsigned char { None, Dxgi, D3d9, Gdi, PrintWindow };

  static const char* NameOf(Backend backend);
  bool Open(int position);
  bool OpenFrom(int position);
  void Close();
  void Forward();
  const std::wstring& BackendMonitorName() const;
  bool ProbeFrame(BMP& frame);
  bool Probe(BMP& frame);
  bool Deliver(const BMP& probe, BMP& frame);
  bool Failed(BMP& frame);
  void Record(Backend backend, const char* reason);

  // Owned; null while none is open.
  ZTWinScreenCapture* m_backend;
  Backend m_active;
  // As granted to the host.
  ZTPixelFormat m_pixelFormat;
  Backend m_order[3];
  int m_orderSize;
  int m_position;  // of m_active in m_order
  bool m_probePending;
  int m_failures;  // in a row, of the back end in use
  // The monitor that DXGI opens on when no name is set.
  std::wstring m_rectMonitor;
  // The name as last handed to the back end, so that a steady frame only
  // compares it.
  std::wstring m_forwardedName;
  Fallback m_fallbacks[kMaxFallbacks];
  int m_fallbackCount;
  // The frame delivered last was the first the host saw of its back end.
  bool m_wholeFrame;
  int32_t m_wholeWidth;
  int32_t m_wholeHeight;
};
