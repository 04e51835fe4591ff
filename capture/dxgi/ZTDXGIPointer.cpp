// The duplication's own pointer: keeping its position and shape, and
// compositing the shape into frames.
#include <algorithm>
#include <cstring>
#include <new>

#include "ZTDXGIScreenCapture.h"
#include "core/Scratch.h"
#include "dxgi/DesktopComposer.h"
#include "dxgi/SharedDuplication.h"
#include "pixels/PointerImage.h"
#include "pixels/ToneMap.h"
#include "platform/win32.h"

namespace {

const int kMaxFrameSide = 8192;
// Compared with the reported height, which for a monochrome shape covers two stacked masks, so
// such a pointer has at most 256 visible rows.
const int32_t kMaxShapeSide = 512;
const uint32_t kOpaque = 0xFF000000u;
const uint32_t kColour = 0x00FFFFFFu;

// Zeroed, so that bytes no shape filled read the same every time.
uint8_t* NewBytes(uint32_t n) { return new (std::nothrow) uint8_t[n](); }

// Truncated single-precision blend; each product is rounded to float on
// its own, so that x87 and SSE builds agree.
uint32_t Blend(uint32_t dst, uint32_t src, float a, float ia) {
  // With dst 100, src 200 and alpha 128, a is about 0.502: 49.8 + 100.4 gives 150.2, cut to 150.
  float keep = static_cast<float>(dst) * ia;
  float add = static_cast<float>(src) * a;
  float sum = keep + add;
  return std::min(static_cast<uint32_t>(sum), 255u);
}

// Where the output's desktop lies in the frame. The duplication reports
// the pointer's place and shape in the output's desktop, turned as the user
// sees it, while the frame is the image it duplicates, unrotated, in which
// a turned desktop lies turned back: by 90 degrees counter-clockwise for
// DMDO_90, so that the desktop's top runs down the image's left edge.
struct DesktopInFrame {
  int orientation;
  int64_t width, height;  // the desktop's, turned
  POINT offset;           // of the frame within the image

  // The frame pixel that shows the desktop's pixel (x, y).
  void Pixel(int64_t x, int64_t y, int64_t& fx, int64_t& fy) const {
    switch (orientation) {
      case DMDO_90:
        fx = y;
        fy = width - 1 - x;
        break;
      case DMDO_180:
        fx = width - 1 - x;
        fy = height - 1 - y;
        break;
      case DMDO_270:
        fx = height - 1 - y;
        fy = x;
        break;
      default:
        fx = x;
        fy = y;
    }
    fx -= offset.x;
    fy -= offset.y;
  }
  // The frame's rectangle of the desktop's w x h block at (x, y), unclipped.
  void Block(int64_t x, int64_t y, int64_t w, int64_t h, int64_t& left, int64_t& top,
             int64_t& right, int64_t& bottom) const {
    int64_t ax, ay, bx, by;
    Pixel(x, y, ax, ay);
    Pixel(x + w - 1, y + h - 1, bx, by);
    left = std::min(ax, bx);
    top = std::min(ay, by);
    right = std::max(ax, bx) + 1;
    bottom = std::max(ay, by) + 1;
  }
};

DesktopInFrame Placement(int orientation, const RECT& output, POINT offset) {
  return DesktopInFrame{orientation, static_cast<int64_t>(output.right) - output.left,
                        static_cast<int64_t>(output.bottom) - output.top, offset};
}

// A buffer that shows the output's desktop unturned, its top-left at
// `origin` of that desktop.
DesktopInFrame Unturned(const RECT& output, POINT origin) {
  return Placement(DMDO_DEFAULT, output, origin);
}

}  // namespace

// The output receives the shape into its buffer (one receipt for all its
// users); each capturer keeps its own drawing copy of it.
HRESULT ZTDXGIScreenCapture::GetPointer(DXGI_OUTDUPL_FRAME_INFO* frameInfo) {
  if (m_closing) return E_FAIL;
  if (!frameInfo) return E_INVALIDARG;
  if (!m_shared || !m_ready) return E_FAIL;
  std::unique_lock<std::mutex> lock = m_shared->Lock();
  const HRESULT hr = m_shared->ReceivePointer(*frameInfo);
  const HRESULT taken = TakePointer(m_shared->LastPointer());
  return FAILED(taken) ? taken : hr;
}

HRESULT ZTDXGIScreenCapture::TakePointer(const DuplicationPointer& pointer) {
  m_pointerPosition = pointer.position;
  if (pointer.shapeId == m_takenShapeId) return S_OK;
  m_takenShapeId = pointer.shapeId;
  m_pointerShapeValid = false;
  m_cursorShapeInfo = pointer.info;
  if (!pointer.valid) return S_OK;
  if (pointer.drawSize > m_cursorShapeSize) {
    uint8_t* copy = NewBytes(pointer.drawSize);
    if (!copy) return E_OUTOFMEMORY;
    delete[] m_cursorShape;
    m_cursorShape = copy;
    m_cursorShapeSize = pointer.drawSize;
  }
  if (m_cursorShape && pointer.size != 0 && pointer.size <= m_cursorShapeSize) {
    std::memcpy(m_cursorShape, pointer.bytes, pointer.available);
    m_pointerShapeValid = true;
    ++m_shapeId;
  }
  return S_OK;
}

RECT ZTDXGIScreenCapture::PointerRect(int width, int height) const {
  const int32_t w = static_cast<int32_t>(m_cursorShapeInfo.Width);
  const int32_t h = static_cast<int32_t>(m_cursorShapeInfo.Height);
  // DrawCursor's guards.
  if (width <= 0 || height <= 0 || !m_pointerPosition.Visible || !m_cursorShape ||
      !m_pointerShapeValid || width > kMaxFrameSide || height > kMaxFrameSide || w <= 0 ||
      h <= 0 || static_cast<int32_t>(m_cursorShapeInfo.Pitch) <= 0 || w > kMaxShapeSide ||
      h > kMaxShapeSide || m_cursorShapeSize == 0)
    return RECT{};
  const int32_t rows =
      m_cursorShapeInfo.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME ? h / 2 : h;
  int64_t left, top, right, bottom;
  Placement(m_lastOrientation, m_outputRect, SourceOffset(m_lastOrientation))
      .Block(m_pointerPosition.Position.x, m_pointerPosition.Position.y, w, rows, left,
                    top, right, bottom);
  RECT r{static_cast<LONG>(std::clamp<int64_t>(left, 0, width)),
         static_cast<LONG>(std::clamp<int64_t>(top, 0, height)),
         static_cast<LONG>(std::clamp<int64_t>(right, 0, width)),
         static_cast<LONG>(std::clamp<int64_t>(bottom, 0, height))};
  if (r.right <= r.left || r.bottom <= r.top) return RECT{};
  return r;
}

// The image is turned as the frame shows it. The orientation holds while
// the shape does: a new one reopens, and the next shape has a new id.
ZTPointer ZTDXGIScreenCapture::GetPointerLayer() {
  if (m_composer && m_composer->IsOpen()) return m_composer->GetPointerLayer();
  return PointerLayer(false);
}

ZTPointer ZTDXGIScreenCapture::PointerLayer(bool desktop) {
  ZTPointer pointer{};
  const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info = m_cursorShapeInfo;
  const int64_t w = static_cast<int32_t>(info.Width);
  const int64_t h = static_cast<int32_t>(info.Height);
  const int64_t pitch = static_cast<int32_t>(info.Pitch);
  const bool monochrome = info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
  const int64_t rows = monochrome ? h / 2 : h;
  if (!m_pointerShapeValid || !m_cursorShape || w <= 0 || rows <= 0 || pitch <= 0 ||
      w > kMaxShapeSide || h > kMaxShapeSide)
    return pointer;
  const DesktopInFrame place =
      desktop ? Unturned(m_outputRect, POINT{0, 0})
              : Placement(m_lastOrientation, m_outputRect, SourceOffset(m_lastOrientation));
  const int64_t x0 = m_pointerPosition.Position.x, y0 = m_pointerPosition.Position.y;
  int64_t left, top, right, bottom;
  place.Block(x0, y0, w, rows, left, top, right, bottom);
  const int64_t layerWidth = right - left;
  // Where the shape's pixel (j, i) goes in the layer image.
  auto layerPixel = [&](int64_t j, int64_t i) {
    int64_t fx, fy;
    place.Pixel(x0 + j, y0 + i, fx, fy);
    return (fy - top) * layerWidth + (fx - left);
  };
  if (m_layerShapeId != m_shapeId || m_layerDesktop != desktop || !m_layerImage) {
    if (!Reserve(m_layerImage, m_layerImageSize, static_cast<size_t>(w * rows))) return pointer;
    const uint64_t size = m_cursorShapeSize;
    const uint8_t* shape = m_cursorShape;
    for (int64_t i = 0; i < rows; ++i)
      for (int64_t j = 0; j < w; ++j) {
        uint32_t& out = m_layerImage[layerPixel(j, i)];
        out = kPointerTransparent;
        if (monochrome) {
          const uint64_t andAt = static_cast<uint64_t>(i * pitch + j / 8);
          const uint64_t xorAt = static_cast<uint64_t>((rows + i) * pitch + j / 8);
          if (j / 8 >= pitch || xorAt >= size) continue;
          const uint8_t bit = static_cast<uint8_t>(0x80 >> (j % 8));
          out = MonochromePointerPixel((shape[andAt] & bit) != 0, (shape[xorAt] & bit) != 0);
          continue;
        }
        const uint64_t at = static_cast<uint64_t>(i * pitch + 4 * j);
        if (at + 4 > size) continue;
        uint32_t src;
        std::memcpy(&src, shape + at, 4);
        if (info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR)
          out = src;
        else if (info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR)
          out = MaskedColorPointerPixel(src);
      }
    m_layerShapeId = m_shapeId;
    m_layerDesktop = desktop;
  }
  int64_t hotX, hotY;
  place.Pixel(x0 + info.HotSpot.x, y0 + info.HotSpot.y, hotX, hotY);
  pointer.visible = m_pointerPosition.Visible != FALSE;
  pointer.left = static_cast<int32_t>(left);
  pointer.top = static_cast<int32_t>(top);
  pointer.width = static_cast<int32_t>(layerWidth);
  pointer.height = static_cast<int32_t>(bottom - top);
  pointer.hotX = static_cast<int32_t>(hotX - left);
  pointer.hotY = static_cast<int32_t>(hotY - top);
  pointer.shapeId = m_shapeId;
  pointer.image = reinterpret_cast<const uint8_t*>(m_layerImage);
  return pointer;
}

void ZTDXGIScreenCapture::DrawCursor(uint8_t* frame, int width, int height, POINT origin,
                                     bool desktop) {
  const int32_t w = static_cast<int32_t>(m_cursorShapeInfo.Width);
  const int32_t h = static_cast<int32_t>(m_cursorShapeInfo.Height);
  const int32_t pitch = static_cast<int32_t>(m_cursorShapeInfo.Pitch);
  if (!frame || width <= 0 || height <= 0 || !m_pointerPosition.Visible || !m_cursorShape ||
      !m_pointerShapeValid || width > kMaxFrameSide || height > kMaxFrameSide || w <= 0 ||
      h <= 0 || pitch <= 0 || w > kMaxShapeSide || h > kMaxShapeSide || m_cursorShapeSize == 0)
    return;

  // The duplication reports the pointer within its output's desktop; the
  // buffer starts at `origin` of the frame, or of that desktop.
  POINT offset = SourceOffset(m_lastOrientation);
  offset.x += origin.x;
  offset.y += origin.y;
  const DesktopInFrame place =
      desktop ? Unturned(m_outputRect, origin) : Placement(m_lastOrientation, m_outputRect, offset);
  const int64_t x0 = m_pointerPosition.Position.x, y0 = m_pointerPosition.Position.y;
  int64_t left, top, right, bottom;
  place.Block(x0, y0, w, h, left, top, right, bottom);
  if (left >= width || top >= height || right <= 0 || bottom <= 0) return;

  auto* pixels = reinterpret_cast<uint32_t*>(frame);
  auto target = [&](int64_t column, int64_t row) -> uint32_t* {
    int64_t x, y;
    place.Pixel(x0 + column, y0 + row, x, y);
    if (x < 0 || x >= width || y < 0 || y >= height) return nullptr;
    return &pixels[y * width + x];
  };
  const uint64_t size = m_cursorShapeSize;
  const uint8_t* shape = m_cursorShape;

  switch (m_cursorShapeInfo.Type) {
    case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR:
      for (int64_t i = 0; i < h; ++i)
        for (int64_t j = 0; j < w; ++j) {
          uint64_t at = static_cast<uint64_t>(i * pitch + 4 * j);
          uint32_t* p = at + 3 < size ? target(j, i) : nullptr;
          if (!p) continue;
          const uint8_t* s = shape + at;
          uint32_t d = *p;
          // Alpha 0 and 255 blend to exactly the destination and the source.
          if (s[3] == 0) {
            *p = kOpaque | (d & kColour);
            continue;
          }
          if (s[3] == 255) {
            *p = kOpaque | uint32_t{s[2]} << 16 | uint32_t{s[1]} << 8 | s[0];
            continue;
          }
          float a = static_cast<float>(s[3]) / 255.0f;
          float ia = 1.0f - a;
          *p = kOpaque | Blend(d >> 16 & 0xFF, s[2], a, ia) << 16 |
               Blend(d >> 8 & 0xFF, s[1], a, ia) << 8 | Blend(d & 0xFF, s[0], a, ia);
        }
      break;
    case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR: {
      const uint64_t extent = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(h);
      if (extent > size) return;
      for (int64_t i = 0; i < h; ++i)
        for (int64_t j = 0; j < w; ++j) {
          uint64_t at = static_cast<uint64_t>(i * pitch + 4 * j);
          uint32_t* p = at + 3 < extent ? target(j, i) : nullptr;
          if (!p) continue;
          uint32_t src;
          std::memcpy(&src, shape + at, 4);
          uint32_t mask = src >> 24;
          if (mask == 0)
            *p = kOpaque | (src & kColour);
          else if (mask == 0xFF)
            *p = kOpaque | ((*p ^ src) & kColour);
        }
      break;
    }
    case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME: {
      const int64_t rows = h / 2;
      for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < w; ++j) {
          if (j / 8 >= pitch) continue;
          uint64_t andAt = static_cast<uint64_t>(i * pitch + j / 8);
          uint64_t xorAt = static_cast<uint64_t>((rows + i) * pitch + j / 8);
          // A shape that reported fewer bytes than both masks stops there.
          uint32_t* p = xorAt < size ? target(j, i) : nullptr;
          if (!p) continue;
          uint8_t bit = static_cast<uint8_t>(0x80 >> (j % 8));
          bool andBit = (shape[andAt] & bit) != 0;
          bool xorBit = (shape[xorAt] & bit) != 0;
          if (!andBit)
            *p = xorBit ? 0xFFFFFFFFu : kOpaque;
          else if (xorBit)
            *p = kOpaque | (~*p & kColour);
        }
      break;
    }
    default:
      break;
  }
}

// Each pixel the pointer changed goes back as its SDR colour made linear at
// the white level; the others keep the desktop's own value.
void ZTDXGIScreenCapture::DrawCursorWide(uint16_t* halves, int width, int height, POINT origin,
                                         bool desktop) {
  if (!m_toneMap || width <= 0 || height <= 0) return;
  const size_t n = static_cast<size_t>(width) * height;
  if (!Reserve(m_boxPixels, m_boxPixelsSize, n)) return;
  m_toneMap->ToBgra8(m_boxPixels, halves, n);
  DrawCursor(reinterpret_cast<uint8_t*>(m_boxPixels), width, height, origin, desktop);
  for (size_t i = 0; i < n; ++i) {
    uint32_t before;
    m_toneMap->ToBgra8(&before, halves + i * 4, 1);
    if (m_boxPixels[i] != before) m_toneMap->ToRgba16f(halves + i * 4, &m_boxPixels[i], 1);
  }
}
