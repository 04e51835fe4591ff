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
  // The latest fallbacks kept; earlier ones are counted but not kept.
  static constexpr int kMaxFallbacks = 8;
  // Milliseconds (GetTickCount64) at least between two starts of the order
  // from the top after its last back end failed.
  static constexpr unsigned kRetryIntervalMs = 500;

  // Why a back end was left or passed over.
  struct Fallback {
    const char* backend;  // as ActiveBackendName names it
    const char* reason;   // "open failed", "frames failed", "blank frame",
                          // "not on one monitor"; for the one kept although
                          // it shows black, "kept: every back end blank" or
                          // "kept: blank, no other back end delivers"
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
  // probe, taken without the cursor: when all its pixels are black (the
  // fourth byte aside), the back ends after it in the order are asked for
  // a frame, one by one, and the first that shows anything takes over;
  // when none does, the first stays (the screen may be black), and the
  // fallbacks say so. When none of the others delivered a frame at all, the
  // black is unconfirmed, and the probe is made again every
  // kRetryIntervalMs while it lasts. With the cursor on, the frame delivered after a
  // probe is one more of the same back end, which draws its cursor as it
  // always does.
  // The kMaxFailures-th failure in a row moves on to the next back end
  // that opens, on the rectangle the failing one captured last (which a
  // mode change may have moved). When the last back end of the order
  // fails so (a secure desktop: the lock screen, a UAC prompt, Ctrl+Alt+Del
  // stop every one), none is in use and the order starts again from the
  // top, at once the first time and then at most once every
  // kRetryIntervalMs, false meanwhile; each round is recorded in the
  // fallbacks. Every move happens inside the call, which then delivers the
  // new back end's first frame, whole. False while none is open (after
  // DestroyCapturer, or an open that failed, until the next open). A false
  // call leaves frame untouched.
  bool CaptureImage(BMP& frame) override;
  bool DestroyCapturer() override;
  // The back end's in use; -1 while none is.
  int GetInitRotation() override;
  // Those of the back end in use; the whole frame for its first frame that
  // the host sees, and none while no back end is open.
  int GetChangedRects(RECT* rects, int capacity) override;
  ZTPointer GetPointerLayer() override;
  // RGBA16F only while DXGI captures; it stays for DXGI across reopens and
  // ends with the first frame of another back end (a fallback), which
  // gives BGRA8 from then on. GetColorInfo says which the frames are.
  void SetChangeDetection(bool on) override;
  bool SetPixelFormat(ZTPixelFormat format) override;
  // The back end's in use; the base class's while none is open.
  ZTColorInfo GetColorInfo() override;
  // GPU frames, as RGBA16F: on only while DXGI captures; they stay for DXGI
  // across reopens and end with the first frame of another back end, which
  // comes as a CPU frame. Off is always taken.
  bool SetGpuFrames(bool on) override;
  bool GetGpuFrame(ZTGpuFrame& frame) override;
  // The back end's times; the ids count on across fallbacks, and the first
  // frame of a back end the host sees is a new image.
  ZTFrameInfo GetFrameInfo() override;

  // "dxgi", "d3d9", "gdi" or "printwindow"; "" while none is in use.
  const char* ActiveBackendName() const;
  // How many fallbacks there were since the last CreateCapturer or
  // ChangeWindowRect, oldest first; only the last kMaxFallbacks of them
  // are kept. An index out of range or no longer kept gives {"", ""}.
  int FallbackCount() const;
  Fallback GetFallback(int index) const;

 private:
  enum class Backend : unsigned char { None, Dxgi, D3d9, Gdi, PrintWindow };

  static const char* NameOf(Backend backend);
  ZTWinScreenCapture* OpenBackend(int position);
  void Use(ZTWinScreenCapture* backend, int position);
  bool OpenFrom(int position);
  void CloseBackend();
  void Close();
  void Forward(ZTWinScreenCapture& backend, Backend kind);
  const std::wstring& MonitorNameFor(Backend kind) const;
  bool CaptureWithBackend(BMP& frame);
  void NoteBackendFrame();
  bool ProbeFrame(ZTWinScreenCapture& backend, BMP& frame);
  bool Probe(BMP& frame);
  bool Deliver(const BMP& probe, BMP& frame);
  bool Failed(BMP& frame);
  bool StartOver(BMP& frame);
  void FollowGeometry();
  void Record(Backend backend, const char* reason);

  friend struct ZTCaptureTestPeer;

  // Owned; null while none is in use.
  ZTWinScreenCapture* m_backend;
  Backend m_active;
  // As granted to the host.
  ZTPixelFormat m_pixelFormat;
  bool m_gpuFrames;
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
  Fallback m_fallbacks[kMaxFallbacks];  // a ring: fallback i at i % kMaxFallbacks
  int m_fallbackCount;
  // When the order last started again from the top; m_startedOver tells
  // whether it did since the host's open.
  uint64_t m_startOverTick;
  bool m_startedOver;
  // The back end in use was kept although blank, with no other back end
  // delivering a frame to compare: it is probed again kRetryIntervalMs
  // after m_reprobeTick.
  uint64_t m_reprobeTick;
  bool m_reprobe;
  // The frame delivered last was the first the host saw of its back end.
  bool m_wholeFrame;
  int32_t m_wholeWidth;
  int32_t m_wholeHeight;
};
