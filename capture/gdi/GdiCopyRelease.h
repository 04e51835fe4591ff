// Shared teardown of the GDI-family capturers' copy target.
#pragma once

#include "platform/win32.h"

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
