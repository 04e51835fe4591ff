// A capturer's frame buffer as the capture rectangle of the output's
// mirror (see SharedDuplication). Each frame copies only what changed
// since the capturer's last frame from the mirror into the frame; a whole
// copy is the same path with one region, the frame.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <d3d11.h>
#include <dxgi1_2.h>
#endif

#include "dxgi/SharedDuplication.h"
#include "platform/win32.h"

class ToneMap;

class DesktopMirror {
 public:
  // The mirror's pixels and the frame's: BGRA bytes, or RGBA half floats;
  // between the two, the tone map converts.
  struct Conversion {
    bool imageHalves = false;
    bool frameHalves = false;
    const ToneMap* toneMap = nullptr;
  };

  // Where the frame lies in the duplicated image.
  struct Layout {
    POINT offset;  // the frame's top-left in the image
    LONG imageWidth, imageHeight;
    int frameWidth, frameHeight;
  };

  DesktopMirror();
  ~DesktopMirror();
  DesktopMirror(const DesktopMirror&) = delete;
  DesktopMirror& operator=(const DesktopMirror&) = delete;

  // The next frame is copied whole: the mirror or the frame buffer no
  // longer holds the image of the last frame.
  void Invalidate() { m_valid = false; }
  bool Valid() const { return m_valid; }
  // The regions of the view, in frame pixels, clipped to the frame and to
  // the image: the whole frame when the last frame did not leave this
  // layout's image in the frame buffer or the view has no regions to say;
  // none when the image did not change.
  bool Collect(const SharedDuplication::View& view, const Layout& layout);
  bool Whole() const { return m_whole; }
  int RegionCount() const { return m_count; }
  const RECT* Regions() const { return m_regions; }
  // Whether a frame rectangle meets any region.
  bool Meets(const RECT& rect) const;
  // How the next copies into the frame convert; a tone map is needed
  // where the formats differ.
  void SetConversion(const Conversion& conversion) { m_conversion = conversion; }
  // A frame rectangle from the mapped mirror into the frame buffer,
  // converted; opaque black where it lies outside the image. The frame's
  // rows lie `stride` bytes apart (0: back to back), so that the frame may
  // be part of a larger one.
  void CopyToFrame(const DXGI_MAPPED_RECT& mapped, uint8_t* frame, const RECT& rect,
                   size_t stride = 0);
  void CopyRegionsToFrame(const DXGI_MAPPED_RECT& mapped, uint8_t* frame, size_t stride = 0);
  // Both buffers now hold the image of the frame collected last.
  void Validate() { m_valid = true; }
  // Bytes copied into frames so far.
  uint64_t BytesCopied() const { return m_bytesCopied; }

 private:
  void AddImageRect(const RECT& rect);

  bool m_valid;
  bool m_whole;
  Conversion m_conversion;
  Layout m_layout;
  RECT* m_regions;
  int m_count;
  int m_capacity;
  uint64_t m_bytesCopied;
};
