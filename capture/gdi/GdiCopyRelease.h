// What the GDI-family capturers share about their copy target: the frames
// it can hold and its teardown.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// GDI counts a bitmap's bytes in 32 bits (Wine in a signed int). A 64-bit
// process can hold a larger frame, for which a section would be refused or
// its size wrap, so it is refused as a 32-bit process refuses it for want of
// memory. Sides that InitParam refuses are left to it.
inline bool FitsGdiBitmap(const RECT& rect) {
  const int64_t width = static_cast<int64_t>(rect.right) - rect.left;
  const int64_t height = static_cast<int64_t>(rect.bottom) - rect.top;
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return true;
  return width * height <= INT32_MAX / 4;
}

// The copy target: a top-down 32-bit section, whose rows the frame copy
// reads in place (the one copy of a frame's pixels). Null if refused.
inline HBITMAP CreateFrameSection(HDC dc, int width, int height, const uint8_t*& bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* section = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &section, nullptr, 0);
  bits = bitmap ? static_cast<const uint8_t*>(section) : nullptr;
  return bits ? bitmap : nullptr;
}

// Windows clips a copy into a memory DC that lacks the frame's bitmap to the
// DC's stock 1x1 bitmap and reports success, so a bitmap that could not be
// made or selected would give blank frames, each reported as captured. A
// section needs no source DC to be made, so a missing one is refused here.
inline bool SelectCopyTarget(HDC sourceDC, HDC memDC, HBITMAP bitmap) {
  return sourceDC && memDC && bitmap && SelectObject(memDC, bitmap);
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
