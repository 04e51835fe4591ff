// Captures the whole virtual screen through the Magnification API and hands
// each frame to a callable of the host's instead of filling a BMP.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ZTWinScreenCapture.h"

typedef struct tagMAGIMAGEHEADER MAGIMAGEHEADER;

class ZTCAPTURE_API ZTMagnifierCapture : public ZTWinScreenCapture {
 public:
  // Pixel pointer, width, height: the Magnification API's own buffer, rows
  // of width * 4 bytes, valid only while the callable runs.
  using FrameCallback = std::function<void(void*, int, int)>;

  // Opens nothing; the Magnification API is first touched by CreateCapturer.
  ZTMagnifierCapture();
  // On the thread that opened it: destroys the hidden windows and gives
  // back this capturer's initialisation of the Magnification API.
  ~ZTMagnifierCapture() override;

  // Both arguments are ignored: the whole virtual screen is captured. A
  // second call replaces the hidden windows of the first. False when the
  // Magnification API is missing or refuses; costs two window creations.
  bool CreateCapturer(HWND hWnd, RECT rect) override;
  // Does nothing and returns false.
  bool ChangeWindowRect(RECT rect) override;
  // True when the callable received a frame during this call; frame is
  // neither read nor written. Call from the thread that opened. Costs a
  // window resize and one magnifier render; the library copies nothing.
  bool CaptureImage(BMP& frame) override;
  // Does nothing and returns false.
  bool DestroyCapturer() override;
  // Always -1: the magnifier renders the screen as it is shown.
  int GetInitRotation() override;

  // Not while CaptureImage runs. An empty callable delivers no frames.
  void SetCallBackData(FrameCallback callback);
  // Whether the magnifier shows the cursor; no effect before CreateCapturer,
  // and each CreateCapturer starts without it.
  void SetCaptureCursorEnabled(bool enabled);
  // Leaves these windows out of the frames; an empty list changes nothing.
  // -1 when the Magnification API refuses the list, which also closes the
  // magnifier until the next CreateCapturer.
  int SetWindowFilterList(std::vector<HWND> windows);

 private:
  static LRESULT CALLBACK HostWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
  static BOOL CALLBACK OnMagImageScalingCallback(HWND hwnd, void* srcdata,
                                                 MAGIMAGEHEADER srcheader, void* destdata,
                                                 MAGIMAGEHEADER destheader, RECT unclipped,
                                                 RECT clipped, HRGN dirty);
  void OnCaptured(void* data, const MAGIMAGEHEADER& header);
  void DestroyWindows();

  std::shared_ptr<void> m_magInitOwner;
  HWND m_hostWnd;
  HWND m_magnifierWnd;
  bool m_captured;
  FrameCallback m_frameCallback;
};
