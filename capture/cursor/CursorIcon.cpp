// System-cursor compositing of the capturer base class.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "DpiMonitorClient.h"
#include "ZTWinScreenCapture.h"
#include "pixels/CursorBlend.h"
#include "pixels/PointerImage.h"
#include "pixels/Prefetch.h"
#include "core/ProcessGlobals.h"
#include "core/Scratch.h"
#include "platform/win32.h"

namespace {

// Frames are opaque: a monochrome cursor's inverting and transparent
// pixels change the colour under them, never its alpha.
const uint32_t kOpaqueAlpha = 0xFF000000u;

// A bitmap's bits in the capturer's scratch buffer; null (and size 0) when
// they cannot be had.
struct BitsCopy {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};

BitsCopy CopyBits(HBITMAP bitmap, const BITMAP& info, uint8_t*& scratch, size_t& capacity) {
  BitsCopy copy;
  if (info.bmWidthBytes <= 0 || info.bmHeight <= 0) return copy;
  size_t size = static_cast<size_t>(info.bmWidthBytes) * static_cast<size_t>(info.bmHeight);
  if (size > 0x7fffffffu || !Reserve(scratch, capacity, size)) return copy;
  // Bytes that GetBitmapBits leaves out read as 0.
  std::memset(scratch, 0, size);
  GetBitmapBits(bitmap, static_cast<LONG>(size), scratch);
  copy.bytes = scratch;
  copy.size = size;
  return copy;
}

bool Bit(const BitsCopy& mask, size_t byte, int column) {
  return byte < mask.size && (mask.bytes[byte] >> (7 - column % 8) & 1) != 0;
}

// Where cursor pixel (c, r) lands, for the pixel offsets dx = ox + c and
// dy = oy + r that passed the limits: index = start + c * step along a row.
// Rotations reflect as size - d, never size - 1 - d, so none of them lands
// outside the frame or on its row or column 0.
struct RowPlacement {
  int64_t start, step;
};

RowPlacement Placement(int64_t ox, int64_t dy, int64_t w, int64_t h, unsigned long rotation) {
  switch (rotation) {
    case 0:
      return {dy * w + ox, 1};
    case 1:
      return {(h - ox) * w + dy, -w};
    case 2:
      return {(h - dy) * w + (w - ox), -1};
    default:
      return {ox * w + (w - dy), w};
  }
}

// A monochrome row whose AND and XOR bytes all lie inside the copy: the
// bounds the general loop tests for every pixel hold for the whole row.
void DrawMonochromeRow(uint32_t* frame, const RowPlacement& at, const uint8_t* andBits,
                       const uint8_t* xorBits, int64_t first, int64_t end) {
  for (int64_t c = first; c < end; ++c) {
    const int shift = 7 - static_cast<int>(c & 7);
    const uint32_t v = (xorBits[c >> 3] >> shift & 1) ? 0xFFFFFFFFu : 0xFF000000u;
    uint32_t& p = frame[at.start + c * at.step];
    p = (andBits[c >> 3] >> shift & 1) ? (p ^ v) | kOpaqueAlpha : v;
  }
}

// The frame pixel (column, row) of the pixel offsets (dx, dy).
POINT PlacedAt(int64_t dx, int64_t dy, int64_t w, int64_t h, unsigned long rotation) {
  switch (rotation) {
    case 0:
      return POINT{static_cast<LONG>(dx), static_cast<LONG>(dy)};
    case 1:
      return POINT{static_cast<LONG>(dy), static_cast<LONG>(h - dx)};
    case 2:
      return POINT{static_cast<LONG>(w - dx), static_cast<LONG>(h - dy)};
    default:
      return POINT{static_cast<LONG>(w - dy), static_cast<LONG>(dx)};
  }
}

// The frame rectangle that holds the pixels between two placed corners.
RECT Spanning(POINT a, POINT b) {
  return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1,
              std::max(a.y, b.y) + 1};
}

}  // namespace

void ZTWinScreenCapture::DrawCursorIconType(bool fromCursorInfo) {
  m_cursorFromCursorInfo = fromCursorInfo;
}

void ZTWinScreenCapture::DrawCursorIcon(void* pixels, int width, int height,
                                        unsigned long rotation) {
  m_cursorIconRect = RECT{};
  if (!m_cursorVisible) return;
  if (!m_dpiServerConnected && m_dpiClient) m_dpiServerConnected = m_dpiClient->AccessLink();

  const CURSORINFO& cursor = SystemCursor();
  if (cursor.flags == 0 || !cursor.hCursor) return;
  ICONINFO icon{};
  if (!GetIconInfo(cursor.hCursor, &icon)) return;

  BITMAP maskInfo{}, colorInfo{};
  bool described = GetObjectW(icon.hbmMask, sizeof(maskInfo), &maskInfo) != 0 &&
                   (!icon.hbmColor || GetObjectW(icon.hbmColor, sizeof(colorInfo), &colorInfo) != 0);
  BitsCopy mask, color;
  if (described) mask = CopyBits(icon.hbmMask, maskInfo, m_maskBits, m_maskBitsSize);
  if (mask.bytes && icon.hbmColor)
    color = CopyBits(icon.hbmColor, colorInfo, m_colorBits, m_colorBitsSize);

  // Nothing is drawn from a copy that could not be made, nor for a rotation
  // other than 0 to 3.
  if (mask.bytes && (!icon.hbmColor || color.bytes) && rotation <= 3) {
    auto* frame = static_cast<uint32_t*>(pixels);
    // Cursor pixel (c, r) sits at dx = ox + c, dy = oy + r: the hotspot
    // lands on the position relative to the capture origin.
    const int64_t ox = int64_t{m_systemCursorAt.x} - m_requestedRect.left - icon.xHotspot;
    const int64_t oy = int64_t{m_systemCursorAt.y} - m_requestedRect.top - icon.yHotspot;
    const bool turned = rotation == 1 || rotation == 3;
    const int64_t limX = turned ? height : width;
    const int64_t limY = turned ? width : height;
    const int64_t w = maskInfo.bmWidth;
    const int64_t h = icon.hbmColor ? maskInfo.bmHeight : maskInfo.bmHeight / 2;
    // Only 0 < dx < limX and 0 < dy < limY are drawn.
    const int64_t firstColumn = std::max<int64_t>(0, 1 - ox);
    const int64_t endColumn = std::min<int64_t>(w, limX - ox);
    const int64_t firstRow = std::max<int64_t>(0, 1 - oy);
    const int64_t endRow = std::min<int64_t>(h, limY - oy);
    const size_t rowBytes = static_cast<size_t>(maskInfo.bmWidthBytes);
    const size_t xorOffset = static_cast<size_t>(maskInfo.bmHeight) * rowBytes / 2;
    if (firstRow < endRow && firstColumn < endColumn) {
      const RowPlacement top = Placement(ox, oy + firstRow, width, height, rotation);
      const RowPlacement bottom = Placement(ox, oy + endRow - 1, width, height, rotation);
      PrefetchCorners(frame, width, top.start + firstColumn * top.step,
                      bottom.start + (endColumn - 1) * bottom.step);
      m_cursorIconRect =
          Spanning(PlacedAt(ox + firstColumn, oy + firstRow, width, height, rotation),
                   PlacedAt(ox + endColumn - 1, oy + endRow - 1, width, height, rotation));
    }
    for (int64_t r = firstRow; r < endRow; ++r) {
      const RowPlacement at = Placement(ox, oy + r, width, height, rotation);
      const size_t andRow = static_cast<size_t>(r) * rowBytes;
      if (firstColumn < endColumn) {
        const size_t lastByte = andRow + static_cast<size_t>((endColumn - 1) / 8);
        const size_t colorEnd = static_cast<size_t>(r * w + endColumn) * 4;
        if (icon.hbmColor && lastByte < mask.size && colorEnd <= color.size) {
          BlendColorRow(&frame[at.start + firstColumn * at.step], at.step, mask.bytes + andRow,
                        color.bytes + static_cast<size_t>(r * w) * 4, firstColumn, endColumn);
          continue;
        }
        if (!icon.hbmColor && xorOffset + lastByte < mask.size) {
          DrawMonochromeRow(frame, at, mask.bytes + andRow, mask.bytes + xorOffset + andRow,
                            firstColumn, endColumn);
          continue;
        }
      }
      for (int64_t c = firstColumn; c < endColumn; ++c) {
        const size_t andByte = andRow + static_cast<size_t>(c / 8);
        const bool andBit = Bit(mask, andByte, static_cast<int>(c));
        uint32_t& p = frame[at.start + c * at.step];
        if (icon.hbmColor) {
          if (andBit) continue;
          // A colour bitmap of fewer than 32 bits per pixel is shorter than
          // w * h pixels; its pixels past the copy are left out.
          const size_t offset = static_cast<size_t>(r * w + c) * 4;
          if (offset + 4 > color.size) continue;
          uint32_t src;
          std::memcpy(&src, color.bytes + offset, 4);
          p = BlendOverOpaque(src, p);
        } else {
          const uint32_t v = Bit(mask, xorOffset + andByte, static_cast<int>(c)) ? 0xFFFFFFFFu
                                                                                 : 0xFF000000u;
          p = andBit ? (p ^ v) | kOpaqueAlpha : v;
        }
      }
    }
  }
  if (icon.hbmColor) DeleteObject(icon.hbmColor);
  if (icon.hbmMask) DeleteObject(icon.hbmMask);
}

bool ZTWinScreenCapture::CursorPosInvalid(const CURSORINFO& cursorInfo, const ICONINFO& iconInfo,
                                          int column, int row, int width, int height,
                                          int rotation) {
  int64_t y = static_cast<int64_t>(cursorInfo.ptScreenPos.y) - iconInfo.yHotspot + row;
  int64_t x = static_cast<int64_t>(cursorInfo.ptScreenPos.x) - iconInfo.xHotspot + column;
  bool turned = rotation == 1 || rotation == 3;
  int64_t limY = turned ? width : height;
  int64_t limX = turned ? height : width;
  return y <= 0 || x <= 0 || y >= limY || x >= limX;
}

unsigned int ZTWinScreenCapture::MixARGBColor(unsigned int src, unsigned int dst) {
  uint32_t sa = src >> 24, inv = 255 - sa, da = dst >> 24;
  uint32_t a = sa + inv * da / 255;
  if (a == 0) return 0;
  auto channel = [&](int shift) {
    uint32_t s = src >> shift & 0xFF, d = dst >> shift & 0xFF;
    return (s * sa + d * inv * da / 255) / a;
  };
  return a << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
}

void ZTWinScreenCapture::NoteSystemPointer() {
  m_systemCursorRead = false;
  if (m_pointerLayerAsked) SystemCursor();
}

// Under Wine each reading is a round trip to the server, so a frame takes
// at most one, and none when nothing wants it.
const CURSORINFO& ZTWinScreenCapture::SystemCursor() {
  if (m_systemCursorRead) return m_systemCursor;
  m_systemCursorRead = true;
  m_systemCursor = CURSORINFO{};
  m_systemCursor.cbSize = sizeof(m_systemCursor);
  if (!GetCursorInfo(&m_systemCursor)) m_systemCursor.flags = 0;
  // Where the cursor drawing puts it.
  m_systemCursorAt = m_cursorFromCursorInfo ? m_systemCursor.ptScreenPos
                                            : POINT{g_mouseX.load(), g_mouseY.load()};
  return m_systemCursor;
}

ZTPointer ZTWinScreenCapture::GetPointerLayer() {
  ZTPointer pointer{};
  // From the next frame on, each frame reads the cursor as it is given;
  // this one reads it now if it has not.
  m_pointerLayerAsked = true;
  SystemCursor();
  if (m_systemCursor.flags == 0 || !m_systemCursor.hCursor) return pointer;
  if (m_systemCursor.hCursor != m_pointerImageCursor) {
    m_pointerImageCursor = nullptr;
    ICONINFO icon{};
    if (!GetIconInfo(m_systemCursor.hCursor, &icon)) return pointer;
    BITMAP maskInfo{}, colorInfo{};
    bool described = GetObjectW(icon.hbmMask, sizeof(maskInfo), &maskInfo) != 0 &&
                     (!icon.hbmColor ||
                      GetObjectW(icon.hbmColor, sizeof(colorInfo), &colorInfo) != 0);
    BitsCopy mask, color;
    if (described) mask = CopyBits(icon.hbmMask, maskInfo, m_maskBits, m_maskBitsSize);
    if (mask.bytes && icon.hbmColor)
      color = CopyBits(icon.hbmColor, colorInfo, m_colorBits, m_colorBitsSize);
    const int64_t w = maskInfo.bmWidth;
    const int64_t h = icon.hbmColor ? maskInfo.bmHeight : maskInfo.bmHeight / 2;
    const size_t count = w > 0 && h > 0 && w <= 4096 && h <= 4096 ? static_cast<size_t>(w * h) : 0;
    if (mask.bytes && (!icon.hbmColor || color.bytes) && count > 0 &&
        Reserve(m_pointerImage, m_pointerImageSize, count)) {
      const size_t rowBytes = static_cast<size_t>(maskInfo.bmWidthBytes);
      const size_t xorOffset = static_cast<size_t>(maskInfo.bmHeight) * rowBytes / 2;
      for (int64_t r = 0; r < h; ++r)
        for (int64_t c = 0; c < w; ++c) {
          const size_t andByte = static_cast<size_t>(r) * rowBytes + static_cast<size_t>(c / 8);
          const bool andBit = Bit(mask, andByte, static_cast<int>(c));
          uint32_t& out = m_pointerImage[r * w + c];
          if (!icon.hbmColor) {
            out = MonochromePointerPixel(andBit, Bit(mask, xorOffset + andByte, static_cast<int>(c)));
            continue;
          }
          const size_t offset = static_cast<size_t>(r * w + c) * 4;
          out = kPointerTransparent;
          if (!andBit && offset + 4 <= color.size) std::memcpy(&out, color.bytes + offset, 4);
        }
      m_pointerImageCursor = m_systemCursor.hCursor;
      m_pointerHotSpot = POINT{static_cast<LONG>(icon.xHotspot), static_cast<LONG>(icon.yHotspot)};
      m_pointerImageWidth = static_cast<int32_t>(w);
      m_pointerImageHeight = static_cast<int32_t>(h);
      ++m_pointerShapeId;
    }
    if (icon.hbmColor) DeleteObject(icon.hbmColor);
    if (icon.hbmMask) DeleteObject(icon.hbmMask);
    if (!m_pointerImageCursor) return pointer;
  }
  pointer.visible = true;
  pointer.left = static_cast<int32_t>(int64_t{m_systemCursorAt.x} - m_requestedRect.left -
                                      m_pointerHotSpot.x);
  pointer.top = static_cast<int32_t>(int64_t{m_systemCursorAt.y} - m_requestedRect.top -
                                     m_pointerHotSpot.y);
  pointer.width = m_pointerImageWidth;
  pointer.height = m_pointerImageHeight;
  pointer.hotX = m_pointerHotSpot.x;
  pointer.hotY = m_pointerHotSpot.y;
  pointer.shapeId = m_pointerShapeId;
  pointer.image = reinterpret_cast<const uint8_t*>(m_pointerImage);
  return pointer;
}
