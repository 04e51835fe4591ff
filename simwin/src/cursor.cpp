// The system cursor. GetIconInfo hands out new bitmaps each time, which
// the caller must delete, as on Windows.
#include <algorithm>
#include <cstring>

#include "state.h"

using namespace simwin::detail;

namespace {

const HCURSOR kCursorHandle = reinterpret_cast<HCURSOR>(0x7f00);

LONG MaskRowBytes(LONG w, LONG given) { return given > 0 ? given : (w + 15) / 16 * 2; }

void SetBit(std::vector<uint8_t>& bits, LONG rowBytes, LONG c, LONG r) {
  bits[static_cast<size_t>(r) * rowBytes + c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
}

HBITMAP BitmapOf(LONG w, LONG h, LONG rowBytes, WORD bpp, const std::vector<uint8_t>& bits) {
  BitmapRec* b = NewBitmap(w, h, rowBytes, bpp);
  size_t n = std::min(bits.size(), b->bits.size());
  if (n) std::memcpy(b->bits.data(), bits.data(), n);
  return reinterpret_cast<HBITMAP>(b);
}

}  // namespace

SIMWIN_DEFINE(BOOL, GetCursorInfo, (PCURSORINFO info), (info)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!info || info->cbSize != sizeof(CURSORINFO)) {
    Breach("GetCursorInfo without cbSize set to the structure's size");
    return FALSE;
  }
  const auto& c = S().cursor;
  info->flags = c.flags;
  info->hCursor = c.hasHandle ? kCursorHandle : nullptr;
  info->ptScreenPos = c.position;
  return TRUE;
}

SIMWIN_DEFINE(BOOL, GetIconInfo, (HICON icon, PICONINFO info), (icon, info)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (icon != kCursorHandle || !info) return FALSE;
  const auto& img = S().cursor.image;
  info->fIcon = FALSE;
  info->xHotspot = img.xHotspot;
  info->yHotspot = img.yHotspot;
  info->hbmMask = BitmapOf(img.maskWidth, img.maskHeight, img.maskWidthBytes, 1, img.maskBits);
  info->hbmColor = img.hasColor ? BitmapOf(img.colorWidth, img.colorHeight, img.colorWidthBytes,
                                           img.colorBitsPixel, img.colorBits)
                                : nullptr;
  return TRUE;
}

namespace simwin {

CursorImage ColorCursor(LONG w, LONG h, const std::function<uint32_t(LONG, LONG)>& pixel,
                        const std::function<bool(LONG, LONG)>& andBit, LONG maskWidthBytes) {
  CursorImage img;
  img.maskWidth = w;
  img.maskHeight = h;
  img.maskWidthBytes = MaskRowBytes(w, maskWidthBytes);
  img.maskBits.assign(static_cast<size_t>(img.maskWidthBytes) * h, 0);
  img.hasColor = true;
  img.colorWidth = w;
  img.colorHeight = h;
  img.colorWidthBytes = w * 4;
  img.colorBits.assign(static_cast<size_t>(w) * h * 4, 0);
  for (LONG r = 0; r < h; ++r) {
    for (LONG c = 0; c < w; ++c) {
      if (andBit(c, r)) SetBit(img.maskBits, img.maskWidthBytes, c, r);
      uint32_t v = pixel(c, r);
      std::memcpy(&img.colorBits[(static_cast<size_t>(r) * w + c) * 4], &v, 4);
    }
  }
  return img;
}

CursorImage MonochromeCursor(LONG w, LONG h, const std::function<bool(LONG, LONG)>& andBit,
                             const std::function<bool(LONG, LONG)>& xorBit, LONG maskWidthBytes) {
  CursorImage img;
  img.maskWidth = w;
  img.maskHeight = 2 * h;
  img.maskWidthBytes = MaskRowBytes(w, maskWidthBytes);
  img.maskBits.assign(static_cast<size_t>(img.maskWidthBytes) * 2 * h, 0);
  for (LONG r = 0; r < h; ++r) {
    for (LONG c = 0; c < w; ++c) {
      if (andBit(c, r)) SetBit(img.maskBits, img.maskWidthBytes, c, r);
      if (xorBit(c, r)) SetBit(img.maskBits, img.maskWidthBytes, c, h + r);
    }
  }
  return img;
}

void SetCursor(CursorState cursor) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().cursor = std::move(cursor);
}

CursorState& Cursor() { return S().cursor; }

}  // namespace simwin
