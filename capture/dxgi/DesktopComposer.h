// A frame of any rectangle of the virtual screen, composed from a DXGI
// capturer of each output that the rectangle meets (each on the adapter
// that owns its output, each a user of that output's shared duplication).
// Each output's part is turned back into the desktop's orientation; what
// lies on no output is opaque black; the changed regions are the union of
// each part's, in frame coordinates. The parts draw no pointer: the
// composer draws the shape of the output that holds it, unturned at its
// place on the desktop, over whatever outputs and black it covers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ZTDXGIScreenCapture.h"

class DesktopComposer {
 public:
  DesktopComposer();
  ~DesktopComposer();
  DesktopComposer(const DesktopComposer&) = delete;
  DesktopComposer& operator=(const DesktopComposer&) = delete;

  // A capturer of each attached output that `rect` meets; false, holding
  // nothing, when it meets none or one cannot be opened.
  bool Open(const RECT& rect);
  void Close();
  bool IsOpen() const { return !m_parts.empty(); }

  // The next frame into `frame` (the rectangle's width x height pixels of
  // `format`), which holds the last one: false when a part failed (it is
  // reopened at the next call) or the outputs moved (the caller reopens).
  // `changed` gets the frame's changed regions; `whole` is set when the
  // whole frame changed.
  bool Capture(uint8_t* frame, ZTPixelFormat format, bool cursorVisible,
               std::vector<RECT>& changed, bool& whole);
  // The outputs no longer lie where they did at open.
  bool Moved() const { return m_moved; }
  // The pointer from the part whose output holds it, in frame coordinates,
  // its image in the desktop's orientation whatever the output's.
  ZTPointer GetPointerLayer();
  // HDR when any part is; the lowest SDR white level; the highest peak.
  ZTColorInfo GetColorInfo();

 private:
  struct Part;

  bool CapturePart(Part& part, uint8_t* frame, ZTPixelFormat format, UINT timeoutMs,
                   std::vector<RECT>& changed);
  void CopyPart(const Part& part, const BMP& image, const RECT& imageRect, uint8_t* frame,
                size_t pixelBytes, std::vector<RECT>& changed);
  RECT DesktopRect(const Part& part, const RECT& imageRect) const;
  // A desktop rectangle in frame pixels.
  RECT FrameRect(const RECT& desk) const;
  // Where a turned part's frame lies in its output's unrotated image.
  POINT ImageOffset(const Part& part) const;

  // The pointer drawn into the frame: its box there, of which shape.
  struct Drawn {
    bool drawn = false;
    RECT box{};
    const Part* holder = nullptr;
    uint32_t shapeId = 0;
  };

  // True when the part's pointer moved, changed shape or visibility.
  bool NotePointer(Part& part);
  // Puts back what the drawn pointer covered.
  void ErasePointer(uint8_t* frame, size_t pixelBytes);
  // Draws the holder's pointer (when shown) and adds the old and new boxes
  // to `changed` when it is not the one drawn before.
  void DrawPointer(uint8_t* frame, size_t pixelBytes, bool cursorVisible,
                   std::vector<RECT>& changed);

  RECT m_rect;
  std::vector<std::unique_ptr<Part>> m_parts;
  bool m_blackDone;
  bool m_moved;
  ZTPixelFormat m_format;
  Drawn m_drawn;
  // A part's changed rectangles, kept from frame to frame.
  std::vector<RECT> m_partRects;
  // The frame's pixels under the drawn pointer, and a box to draw in.
  uint8_t* m_under;
  size_t m_underSize;
  uint8_t* m_box;
  size_t m_boxSize;
  // The part whose output holds the pointer, or null; the last one that
  // did, and the layer's own shape ids, which change with the holder too.
  Part* m_holder;
  Part* m_layerHolder;
  const Part* m_layerKeyHolder;
  uint32_t m_layerPartShape;
  uint32_t m_layerShapeId;
};
