/*
 * Keeps the list of frame rectangles that changed in a duplicated image and copies them from the
 * mapped mirror into a frame in memory, converting pixels where the formats differ. Collect turns
 * a view's regions into that list and drops the valid flag; the copies then use the layout it
 * stored and the conversion set beforehand. Validate has to follow a finished copy, because
 * without it the next Collect asks for the whole frame again.
 */
#include "dxgi/DesktopMirror.h"

#include <algorithm>

#include <cstring>

#include "core/Scratch.h"
#include "pixels/RowCopy.h"
#include "pixels/ToneMap.h"

namespace {

const uint32_t kOpaqueBlack = 0xFF000000u;
// Red, green and blue 0, alpha 1.0.
const uint64_t kOpaqueBlackHalves = uint64_t{ToneMap::kHalfOne} << 48;

// Rectangles that don't meet give an inverted result, such as left 20 and right 10, so callers
// test it with Empty.
RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

bool SameLayout(const DesktopMirror::Layout& a, const DesktopMirror::Layout& b) {
  return a.offset.x == b.offset.x && a.offset.y == b.offset.y && a.imageWidth == b.imageWidth &&
         a.imageHeight == b.imageHeight && a.frameWidth == b.frameWidth &&
         a.frameHeight == b.frameHeight;
}

}  // namespace

DesktopMirror::DesktopMirror()
    : m_valid(false),
      m_whole(false),
      m_conversion{},
      m_layout{},
      m_regions(nullptr),
      m_count(0),
      m_capacity(0),
      m_bytesCopied(0) {}

DesktopMirror::~DesktopMirror() {
  delete[] m_regions;
}

bool DesktopMirror::Collect(const SharedDuplication::View& view, const Layout& layout) {
  // Compared before the stored layout and flag are overwritten below.
  const bool same = m_valid && SameLayout(layout, m_layout);
  m_layout = layout;
  m_count = 0;
  m_whole = false;
  // Stays false until Validate, so a copy that fails or is skipped after this makes the next frame
  // whole.
  m_valid = false;
  if (same && !view.presented) return true;
  if (same && !view.whole) {
    // One slot for each view region is enough: AddImageRect adds at most one and doesn't check the
    // capacity itself.
    if (!Reserve(m_regions, m_capacity, view.regionCount)) return false;
    for (int i = 0; i < view.regionCount; ++i) AddImageRect(view.regions[i]);
    return true;
  }
  m_whole = true;
  if (!Reserve(m_regions, m_capacity, 1)) return false;
  m_regions[0] = RECT{0, 0, layout.frameWidth, layout.frameHeight};
  m_count = Empty(m_regions[0]) ? 0 : 1;
  return true;
}

// With the offset at (100, 50), an image rectangle {90, 60, 130, 80} becomes {-10, 10, 30, 30}
// and, in a frame large enough, is clipped to {0, 10, 30, 30}.
void DesktopMirror::AddImageRect(const RECT& rect) {
  RECT r = Intersect(rect, RECT{0, 0, m_layout.imageWidth, m_layout.imageHeight});
  if (Empty(r)) return;
  r = RECT{r.left - m_layout.offset.x, r.top - m_layout.offset.y, r.right - m_layout.offset.x,
           r.bottom - m_layout.offset.y};
  r = Intersect(r, RECT{0, 0, m_layout.frameWidth, m_layout.frameHeight});
  if (!Empty(r)) m_regions[m_count++] = r;
}

bool DesktopMirror::Meets(const RECT& rect) const {
  for (int i = 0; i < m_count; ++i)
    if (!Empty(Intersect(m_regions[i], rect))) return true;
  return false;
}

void DesktopMirror::CopyToFrame(const DXGI_MAPPED_RECT& mapped, uint8_t* frame,
                                const RECT& rect, size_t stride) {
  const int width = m_layout.frameWidth;
  const RECT r = Intersect(rect, RECT{0, 0, width, m_layout.frameHeight});
  if (Empty(r) || !mapped.pBits) return;
  const Conversion& c = m_conversion;
  const int64_t source = c.imageHalves ? 8 : 4;
  const int64_t target = c.frameHalves ? 8 : 4;
  // Formats that differ and nothing to convert them with: nothing is copied.
  if (source != target && !c.toneMap) return;
  // Limited to the whole pixels that a mapped row holds; a pitch of zero or less gives width 0 and
  // so a black rectangle.
  const int64_t imageWidth =
      std::min<int64_t>(m_layout.imageWidth, mapped.Pitch > 0 ? mapped.Pitch / source : 0);
  const int64_t imageHeight = m_layout.imageHeight;
  const POINT offset = m_layout.offset;
  // Columns [first, last) of the rectangle lie inside the image.
  const int64_t first = std::clamp<int64_t>(-static_cast<int64_t>(offset.x), r.left, r.right);
  // With offset.x -20, an image 60 wide and a rectangle from 0 to 100, first is 20 and last 80: 20
  // black columns, 60 copied, 20 black.
  const int64_t last = std::clamp<int64_t>(imageWidth - offset.x, r.left, r.right);
  const int64_t top = static_cast<int64_t>(offset.y) + r.top;
  const int64_t bottom = static_cast<int64_t>(offset.y) + r.bottom;
  // Counts the whole clipped rectangle at the frame's pixel size, black parts included.
  m_bytesCopied += static_cast<uint64_t>(r.right - r.left) *
                   static_cast<uint64_t>(r.bottom - r.top) * static_cast<uint64_t>(target);
  const size_t packed = static_cast<size_t>(width) * target;
  if (stride == 0) stride = packed;
  // Whole rows inside the image and nothing to convert: the rows as one
  // block. BGRA frames are made opaque on the way, whatever the image's
  // fourth byte holds.
  if (source == target && stride == packed && r.left == 0 && r.right == width && first == 0 &&
      last == width && top >= 0 && bottom <= imageHeight) {
    uint8_t* dst = frame + static_cast<size_t>(r.top) * stride;
    const uint8_t* src = mapped.pBits + top * mapped.Pitch + static_cast<int64_t>(offset.x) * source;
    if (c.frameHalves)
      CopyRows(dst, src, mapped.Pitch, packed, r.bottom - r.top);
    else
      CopyRowsOpaque(dst, src, mapped.Pitch, packed, r.bottom - r.top);
    return;
  }
  // toneMap isn't null in the last two cases, since differing formats without one returned above.
  auto convert = [&](uint8_t* dst, const uint8_t* src, size_t pixels) {
    if (source == target && c.frameHalves)
      CopyRow(dst, src, pixels * static_cast<size_t>(target));
    else if (source == target)
      CopyRowOpaque(dst, src, pixels * static_cast<size_t>(target));
    else if (c.frameHalves)
      c.toneMap->ToRgba16f(reinterpret_cast<uint16_t*>(dst), reinterpret_cast<const uint32_t*>(src),
                           pixels);
    else
      c.toneMap->ToBgra8(reinterpret_cast<uint32_t*>(dst), reinterpret_cast<const uint16_t*>(src),
                         pixels);
  };
  auto black = [&](uint8_t* row, int64_t from, int64_t to) {
    for (int64_t x = from; x < to; ++x) {
      if (c.frameHalves)
        std::memcpy(row + x * 8, &kOpaqueBlackHalves, 8);
      else
        std::memcpy(row + x * 4, &kOpaqueBlack, 4);
    }
  };
  for (LONG i = r.top; i < r.bottom; ++i) {
    uint8_t* row = frame + static_cast<size_t>(i) * stride;
    const int64_t y = static_cast<int64_t>(offset.y) + i;
    // Rows above, below or wholly beside the image are black from edge to edge, and no source
    // address is formed for them.
    if (y < 0 || y >= imageHeight || first >= last) {
      black(row, r.left, r.right);
      continue;
    }
    black(row, r.left, first);
    // Here offset.x + first is at least 0, because first was clamped to start no earlier than
    // image column 0.
    convert(row + first * target, mapped.pBits + y * mapped.Pitch + (offset.x + first) * source,
            static_cast<size_t>(last - first));
    black(row, last, r.right);
  }
}

void DesktopMirror::CopyRegionsToFrame(const DXGI_MAPPED_RECT& mapped, uint8_t* frame,
                                       size_t stride) {
  for (int i = 0; i < m_count; ++i) CopyToFrame(mapped, frame, m_regions[i], stride);
}
