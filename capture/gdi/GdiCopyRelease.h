// What the GDI-family capturers share about their copy target: the frames
// it can hold and its teardown.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// GetBitmapBits counts a frame's bytes in a LONG. A 64-bit process can hold
// a larger frame, of which only part would be read, so it is refused as a
// 32-bit process refuses it for want of memory. Sides that InitParam
// refuses are left to it.
inline bool FitsBitmapBits(const RECT& rect) {
  const int64_t width = static_cast<int64_t>(rect.right) - rect.left;
  const int64_t height = static_cast<int64_t>(rect.bottom) - rect.top;
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return true;
  return width * height <= INT32_MAX / 4;
}

// Windows clips a copy into a memory DC that lacks the frame's bitmap to the
// DC's stock 1x1 bitmap and reports success, so a bitmap that could not be
// made or selected would give blank frames, each reported as captured.
inline bool SelectCopyTarget(HDC memDC, HBITMAP bitmap) {
  return memDC && bitmap && SelectObject(memDC, bitmap);
}

// Deletes the memory DC first, so the bitmap is no longer selected when it
// is deleted, and gives the source DC back to the window it came from.
inline void ReleaseGdiCopy(HDC& memDC, HWND sourceWindow, HDC& sourceDC, HBITMAP& bitmap) {
  if (memDC) {
    DeleteDC(memDC);
    memDC = nullptr;
  }
  if (sourceDC) {
    ReleaseDC(sourceWindow, sourceDC);
    sourceDC = nullptr;
  }
  if (bitmap) {
    DeleteObject(bitmap);
    bitmap = nullptr;
  }
}
