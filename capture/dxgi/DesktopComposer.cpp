#include "dxgi/DesktopComposer.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "core/Scratch.h"
#include "dxgi/SharedDuplication.h"
#include "pixels/ToneMap.h"

namespace {

const UINT kAcquireTimeoutMs = 200;
const uint32_t kOpaqueBlack = 0xFF000000u;
// Red, green and blue 0, alpha 1.0.
const uint64_t kOpaqueBlackHalves = uint64_t{ToneMap::kHalfOne} << 48;

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

// An attached display: its device name, desktop rectangle and orientation.
struct Display {
  std::wstring name;
  RECT rect;
  DWORD orientation;
};

std::vector<Display> AttachedDisplays() {
  std::vector<Display> out;
  for (DWORD i = 0;; ++i) {
    DISPLAY_DEVICEW device{};
    device.cb = sizeof(device);
    if (!EnumDisplayDevicesW(nullptr, i, &device, 0)) break;
    if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode)) continue;
    device.DeviceName[31] = L'\0';
    const LONG x = mode.dmPosition.x, y = mode.dmPosition.y;
    out.push_back(Display{device.DeviceName,
                          RECT{x, y, x + static_cast<LONG>(mode.dmPelsWidth),
                               y + static_cast<LONG>(mode.dmPelsHeight)},
                          mode.dmDisplayOrientation});
  }
  return out;
}

}  // namespace

// One output's share of the frame: a capturer of (part of) the output and
// where its pixels go. An output in the desktop's orientation writes its
// changed rows straight into the frame; a turned output's part is captured
// as its piece of the unrotated image and turned back here.
struct DesktopComposer::Part {
  ZTDXGIScreenCapture capturer;
  std::wstring name;
  RECT output;   // the output on the desktop, at open
  RECT area;     // the part of the frame's rectangle on it, desktop pixels
  RECT opened;   // the rectangle the capturer captures
  DWORD orientation;
  bool held = false;  // it has delivered a frame since open
  // The pointer as the part reported it last.
  DXGI_OUTDUPL_POINTER_POSITION pointer{};
  bool shown = false;
  uint32_t shapeId = 0;
};

DesktopComposer::DesktopComposer()
    : m_rect{},
      m_blackDone(false),
      m_moved(false),
      m_format(ZTPixelFormat::BGRA8),
      m_under(nullptr),
      m_underSize(0),
      m_box(nullptr),
      m_boxSize(0),
      m_holder(nullptr),
      m_layerHolder(nullptr),
      m_layerKeyHolder(nullptr),
      m_layerPartShape(0),
      m_layerShapeId(0) {}

DesktopComposer::~DesktopComposer() {
  Close();
  delete[] m_under;
  delete[] m_box;
}

bool DesktopComposer::Open(const RECT& rect) {
  Close();
  m_rect = rect;
  try {
    for (const Display& d : AttachedDisplays()) {
      const RECT area = Intersect(rect, d.rect);
      if (Empty(area)) continue;
      auto part = std::make_unique<Part>();
      part->name = d.name;
      part->output = d.rect;
      part->area = area;
      part->orientation = d.orientation;
      part->opened = area;
      part->capturer.SetMonitorName(d.name);
      // The part's rectangle stays where it is when its monitor changes;
      // the composer notices and reopens.
      part->capturer.SetExtendScreen(true);
      m_parts.push_back(std::move(part));
    }
  } catch (const std::bad_alloc&) {
    Close();
    return false;
  }
  for (auto& part : m_parts) {
    if (!part->capturer.CreateCapturer(GetDesktopWindow(), part->opened)) {
      Close();
      return false;
    }
  }
  return !m_parts.empty();
}

void DesktopComposer::Close() {
  for (auto& part : m_parts) part->capturer.DestroyCapturer();
  m_parts.clear();
  m_blackDone = false;
  m_moved = false;
  m_drawn = Drawn{};
  m_holder = nullptr;
  m_layerHolder = nullptr;
  m_layerKeyHolder = nullptr;
}

bool DesktopComposer::Capture(uint8_t* frame, ZTPixelFormat format, bool cursorVisible,
                              std::vector<RECT>& changed, bool& whole) {
  changed.clear();
  whole = false;
  if (m_parts.empty() || !frame) return false;
  const LONG width = m_rect.right - m_rect.left, height = m_rect.bottom - m_rect.top;
  const size_t pixelBytes = format == ZTPixelFormat::RGBA16F ? 8 : 4;
  // Another format: every part starts again, and so does the black.
  if (format != m_format) {
    m_format = format;
    m_blackDone = false;
  }
  if (!m_blackDone) {
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
      if (pixelBytes == 8)
        std::memcpy(frame + i * 8, &kOpaqueBlackHalves, 8);
      else
        std::memcpy(frame + i * 4, &kOpaqueBlack, 4);
    }
    // A part whose output stays still still owes its pixels in this
    // format: its next frame is what the output holds, converted anew.
    for (auto& part : m_parts) {
      part->held = false;
      if (part->capturer.m_shared) part->capturer.m_shared->Rewind(*part->capturer.m_user);
    }
    m_blackDone = true;
    m_drawn = Drawn{};
    whole = true;
  }
  // The parts write onto the desktop without the pointer.
  ErasePointer(frame, pixelBytes);
  bool ok = true;
  // Each part is asked without waiting, one that has no frame yet waits
  // for it; when none had anything new, each waits its share of the time.
  bool fresh = false;
  for (auto& part : m_parts) {
    part->capturer.SetPixelFormat(format);
    part->capturer.SetCursorVisible(false);
    // Its rectangle's place in the frame, while it is the one opened.
    const RECT& c = part->capturer.m_captureRect;
    const bool direct = part->orientation == DMDO_DEFAULT && c.left == part->opened.left &&
                        c.top == part->opened.top && c.right == part->opened.right &&
                        c.bottom == part->opened.bottom;
    part->capturer.SetFrameTarget(
        direct ? frame + (static_cast<size_t>(c.top - m_rect.top) * width + (c.left - m_rect.left)) *
                             pixelBytes
               : nullptr,
        static_cast<size_t>(width) * pixelBytes);
    const size_t before = changed.size();
    if (!CapturePart(*part, frame, format, part->held ? 0 : kAcquireTimeoutMs, changed))
      ok = false;
    fresh = NotePointer(*part) || fresh || changed.size() != before;
  }
  const UINT share = kAcquireTimeoutMs / static_cast<UINT>(m_parts.size());
  for (size_t i = 0; ok && !fresh && !whole && i < m_parts.size(); ++i) {
    const size_t before = changed.size();
    if (!CapturePart(*m_parts[i], frame, format, share, changed)) ok = false;
    fresh = NotePointer(*m_parts[i]) || changed.size() != before;
  }
  DrawPointer(frame, pixelBytes, cursorVisible, changed);
  if (whole) {
    changed.clear();
    changed.push_back(RECT{0, 0, width, height});
  }
  return ok;
}

bool DesktopComposer::CapturePart(Part& part, uint8_t* frame, ZTPixelFormat format,
                                  UINT timeoutMs, std::vector<RECT>& changed) {
  part.capturer.m_acquireTimeoutMs = timeoutMs;
  // The duplication's own pointer, whatever the part's edges: the output
  // that holds it reports it.
  part.capturer.m_rotationTestPending = false;
  part.capturer.m_useDuplicationPointer = true;
  BMP image{};
  const bool ok = part.capturer.CaptureImage(image);
  // A mode change of the part's output, or of one beside it that moved it;
  // or a turn that left its rectangle as it was (found at the reopen).
  const RECT now = part.capturer.m_outputRect;
  const int rotation = part.capturer.m_initRotation;  // DXGI_MODE_ROTATION
  if (part.capturer.m_shared &&
      (now.left != part.output.left || now.top != part.output.top ||
       now.right != part.output.right || now.bottom != part.output.bottom ||
       (rotation > 0 && rotation != static_cast<int>(part.orientation) + 1)))
    m_moved = true;
  if (!ok) return false;
  const int count = part.capturer.GetChangedRects(nullptr, 0);
  // Nothing new; a part that has given nothing in this format fails the
  // frame rather than leave its place black.
  if (count == 0) return part.held;
  // Written into the frame already: only where.
  if (part.capturer.m_frameTarget) {
    part.held = true;
    if (m_partRects.size() < static_cast<size_t>(count)) m_partRects.resize(count);
    part.capturer.GetChangedRects(m_partRects.data(), count);
    for (int i = 0; i < count; ++i) {
      const RECT desk = DesktopRect(part, m_partRects[i]);
      if (!Empty(desk)) changed.push_back(FrameRect(desk));
    }
    return true;
  }
  if (!image.data) return part.held;
  const size_t pixelBytes = format == ZTPixelFormat::RGBA16F ? 8 : 4;
  if (!part.held) {
    part.held = true;
    CopyPart(part, image, RECT{0, 0, image.width, image.height}, frame, pixelBytes, changed);
    return true;
  }
  if (m_partRects.size() < static_cast<size_t>(count)) m_partRects.resize(count);
  part.capturer.GetChangedRects(m_partRects.data(), count);
  for (int i = 0; i < count; ++i) CopyPart(part, image, m_partRects[i], frame, pixelBytes, changed);
  return true;
}

// Where a rectangle of a part's frame lies on the desktop, in the desktop's
// orientation, clipped to the part's area.
RECT DesktopComposer::DesktopRect(const Part& part, const RECT& imageRect) const {
  const LONG w = part.output.right - part.output.left, h = part.output.bottom - part.output.top;
  // A turned part's frame is a piece of the unrotated image.
  const POINT o = part.orientation == DMDO_DEFAULT ? POINT{0, 0} : ImageOffset(part);
  const RECT i{imageRect.left + o.x, imageRect.top + o.y, imageRect.right + o.x,
               imageRect.bottom + o.y};
  // Where the image rectangle lies on the output (output pixels).
  RECT desk;
  switch (part.orientation) {
    case DMDO_90:
      desk = RECT{w - i.bottom, i.left, w - i.top, i.right};
      break;
    case DMDO_180:
      desk = RECT{w - i.right, h - i.bottom, w - i.left, h - i.top};
      break;
    case DMDO_270:
      desk = RECT{i.top, h - i.right, i.bottom, h - i.left};
      break;
    default:
      desk = RECT{i.left + part.opened.left - part.output.left,
                  i.top + part.opened.top - part.output.top,
                  i.right + part.opened.left - part.output.left,
                  i.bottom + part.opened.top - part.output.top};
      break;
  }
  return Intersect(RECT{desk.left + part.output.left, desk.top + part.output.top,
                        desk.right + part.output.left, desk.bottom + part.output.top},
                   part.area);
}

// Where a turned part's frame lies in its output's unrotated image.
POINT DesktopComposer::ImageOffset(const Part& part) const {
  return part.capturer.SourceOffset(static_cast<int>(part.orientation));
}

RECT DesktopComposer::FrameRect(const RECT& desk) const {
  return RECT{desk.left - m_rect.left, desk.top - m_rect.top, desk.right - m_rect.left,
              desk.bottom - m_rect.top};
}

// The pixels of `imageRect` of a part's frame into the composed frame, in
// the desktop's orientation, and that place as changed.
void DesktopComposer::CopyPart(const Part& part, const BMP& image, const RECT& imageRect,
                               uint8_t* frame, size_t pixelBytes, std::vector<RECT>& changed) {
  const LONG w = part.output.right - part.output.left, h = part.output.bottom - part.output.top;
  const RECT desk = DesktopRect(part, imageRect);
  if (Empty(desk)) return;
  const LONG frameWidth = m_rect.right - m_rect.left;
  const LONG imageWidth = image.width;
  const POINT o = part.orientation == DMDO_DEFAULT ? POINT{0, 0} : ImageOffset(part);
  for (LONG y = desk.top; y < desk.bottom; ++y) {
    uint8_t* out = frame + (static_cast<size_t>(y - m_rect.top) * frameWidth +
                            static_cast<size_t>(desk.left - m_rect.left)) *
                               pixelBytes;
    const LONG dy = y - part.output.top;
    if (part.orientation == DMDO_DEFAULT) {
      const LONG sx = desk.left - part.opened.left, sy = y - part.opened.top;
      std::memcpy(out, image.data + (static_cast<size_t>(sy) * imageWidth + sx) * pixelBytes,
                  static_cast<size_t>(desk.right - desk.left) * pixelBytes);
      continue;
    }
    for (LONG x = desk.left; x < desk.right; ++x, out += pixelBytes) {
      const LONG dx = x - part.output.left;
      LONG sx, sy;
      if (part.orientation == DMDO_90) {
        sx = dy;
        sy = w - 1 - dx;
      } else if (part.orientation == DMDO_180) {
        sx = w - 1 - dx;
        sy = h - 1 - dy;
      } else {
        sx = h - 1 - dy;
        sy = dx;
      }
      sx -= o.x;
      sy -= o.y;
      if (sx < 0 || sy < 0 || sx >= imageWidth || sy >= image.height) continue;
      std::memcpy(out, image.data + (static_cast<size_t>(sy) * imageWidth + sx) * pixelBytes,
                  pixelBytes);
    }
  }
  changed.push_back(FrameRect(desk));
}

// An output that no longer holds the pointer need not say so: the last
// output to report it shown holds it until it reports it hidden.
bool DesktopComposer::NotePointer(Part& part) {
  const ZTDXGIScreenCapture& c = part.capturer;
  const bool shown = c.m_pointerShapeValid && c.m_pointerPosition.Visible;
  const bool same = shown == part.shown && c.m_shapeId == part.shapeId &&
                    (!shown || (c.m_pointerPosition.Position.x == part.pointer.Position.x &&
                                c.m_pointerPosition.Position.y == part.pointer.Position.y));
  part.pointer = c.m_pointerPosition;
  part.shown = shown;
  part.shapeId = c.m_shapeId;
  if (same) return false;
  if (shown)
    m_holder = &part;
  else if (m_holder == &part)
    m_holder = nullptr;
  return true;
}

void DesktopComposer::ErasePointer(uint8_t* frame, size_t pixelBytes) {
  if (!m_drawn.drawn) return;
  const RECT& b = m_drawn.box;
  const size_t row = static_cast<size_t>(b.right - b.left) * pixelBytes;
  const size_t stride = static_cast<size_t>(m_rect.right - m_rect.left) * pixelBytes;
  for (LONG y = b.top; y < b.bottom; ++y)
    std::memcpy(frame + y * stride + b.left * pixelBytes, m_under + (y - b.top) * row, row);
}

// The pointer is drawn into a box of the frame's own pixels, so that it
// meets every output and the black between them alike, as the holder
// draws it into its own frames.
void DesktopComposer::DrawPointer(uint8_t* frame, size_t pixelBytes, bool cursorVisible,
                                  std::vector<RECT>& changed) {
  Drawn now;
  Part* holder = m_holder;
  const ZTPointer layer =
      holder && cursorVisible ? holder->capturer.PointerLayer(true) : ZTPointer{};
  if (layer.image && layer.visible) {
    // 64-bit sums: a place far off the output must not wrap into the frame.
    const int64_t x = int64_t{layer.left} + holder->output.left - m_rect.left;
    const int64_t y = int64_t{layer.top} + holder->output.top - m_rect.top;
    const int64_t width = m_rect.right - m_rect.left, height = m_rect.bottom - m_rect.top;
    const RECT box{static_cast<LONG>(std::clamp<int64_t>(x, 0, width)),
                   static_cast<LONG>(std::clamp<int64_t>(y, 0, height)),
                   static_cast<LONG>(std::clamp<int64_t>(x + layer.width, 0, width)),
                   static_cast<LONG>(std::clamp<int64_t>(y + layer.height, 0, height))};
    const int w = box.right - box.left, h = box.bottom - box.top;
    const size_t row = static_cast<size_t>(w) * pixelBytes;
    const size_t stride = static_cast<size_t>(width) * pixelBytes;
    if (!Empty(box) && Reserve(m_under, m_underSize, row * h) && Reserve(m_box, m_boxSize, row * h)) {
      for (LONG r = box.top; r < box.bottom; ++r)
        std::memcpy(m_under + (r - box.top) * row, frame + r * stride + box.left * pixelBytes, row);
      std::memcpy(m_box, m_under, row * h);
      // The box's top-left on the holder's desktop.
      const POINT origin{box.left + m_rect.left - holder->output.left,
                         box.top + m_rect.top - holder->output.top};
      if (pixelBytes == 8)
        holder->capturer.DrawCursorWide(reinterpret_cast<uint16_t*>(m_box), w, h, origin, true);
      else
        holder->capturer.DrawCursor(m_box, w, h, origin, true);
      for (LONG r = box.top; r < box.bottom; ++r)
        std::memcpy(frame + r * stride + box.left * pixelBytes, m_box + (r - box.top) * row, row);
      now = Drawn{true, box, holder, holder->shapeId};
    }
  }
  const Drawn& was = m_drawn;
  const bool same =
      now.drawn == was.drawn &&
      (!now.drawn || (now.holder == was.holder && now.shapeId == was.shapeId &&
                      now.box.left == was.box.left && now.box.top == was.box.top &&
                      now.box.right == was.box.right && now.box.bottom == was.box.bottom));
  if (!same && was.drawn) changed.push_back(was.box);
  if (!same && now.drawn) changed.push_back(now.box);
  m_drawn = now;
}

ZTPointer DesktopComposer::GetPointerLayer() {
  // With no output showing it, the last holder's shape, hidden.
  Part* holder = m_holder;
  if (holder) m_layerHolder = holder;
  if (!m_layerHolder) return ZTPointer{};
  Part& from = *m_layerHolder;
  ZTPointer layer = from.capturer.PointerLayer(true);
  if (!layer.image) return ZTPointer{};
  layer.visible = layer.visible && holder != nullptr;
  layer.left += from.output.left - m_rect.left;
  layer.top += from.output.top - m_rect.top;
  // Two outputs' shapes may have the same id of their own.
  if (&from != m_layerKeyHolder || layer.shapeId != m_layerPartShape) {
    m_layerKeyHolder = &from;
    m_layerPartShape = layer.shapeId;
    ++m_layerShapeId;
  }
  layer.shapeId = m_layerShapeId;
  return layer;
}

ZTColorInfo DesktopComposer::GetColorInfo() {
  ZTColorInfo info{false, m_format, 0.0f, 0.0f};
  for (auto& part : m_parts) {
    const ZTColorInfo c = part->capturer.GetColorInfo();
    info.hdr = info.hdr || c.hdr;
    info.sdrWhiteNits = info.sdrWhiteNits == 0.0f ? c.sdrWhiteNits
                                                  : std::min(info.sdrWhiteNits, c.sdrWhiteNits);
    info.maxNits = std::max(info.maxNits, c.maxNits);
  }
  if (info.sdrWhiteNits == 0.0f) info.sdrWhiteNits = 80.0f;
  return info;
}
