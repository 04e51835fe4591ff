// The staging texture as a standing copy of the duplicated image (the
// mirror), and the frame buffer as the mirror's capture rectangle. Each
// frame copies only what changed, from the acquired image into the mirror
// and from the mirror into the frame; a whole copy is the same path with
// one region, the frame.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <d3d11.h>
#include <dxgi1_2.h>
#endif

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
  // The regions of the held frame, in frame pixels, clipped to the frame
  // and to the image: the whole frame when the last frame did not leave
  // this layout's image in both buffers or the metadata cannot be read;
  // none when the image did not change.
  void Collect(IDXGIOutputDuplication* duplication, const DXGI_OUTDUPL_FRAME_INFO& info,
               const Layout& layout);
  bool Whole() const { return m_whole; }
  int RegionCount() const { return m_count; }
  const RECT* Regions() const { return m_regions; }
  // Whether a frame rectangle meets any region.
  bool Meets(const RECT& rect) const;
  // The regions from the acquired image into the mirror.
  void UpdateMirror(ID3D11DeviceContext* context, ID3D11Texture2D* mirror, ID3D11Texture2D* image);
  // How the next copies into the frame convert; a tone map is needed
  // where the formats differ.
  void SetConversion(const Conversion& conversion) { m_conversion = conversion; }
  // A frame rectangle from the mapped mirror into the frame buffer,
  // converted; opaque black where it lies outside the image.
  void CopyToFrame(const DXGI_MAPPED_RECT& mapped, uint8_t* frame, const RECT& rect);
  void CopyRegionsToFrame(const DXGI_MAPPED_RECT& mapped, uint8_t* frame);
  // Both buffers now hold the image of the frame collected last.
  void Validate() { m_valid = true; }
  // Bytes copied so far, into the mirror and into frames.
  uint64_t BytesCopied() const { return m_bytesCopied; }

 private:
  bool ReadMetadata(IDXGIOutputDuplication* duplication, UINT total);
  void AddImageRect(const RECT& rect);

  bool m_valid;
  bool m_whole;
  Conversion m_conversion;
  Layout m_layout;
  RECT* m_regions;
  int m_count;
  int m_capacity;
  // Move rectangles, then dirty rectangles, as the duplication gives them.
  uint32_t* m_metadata;
  UINT m_metadataWords;
  uint64_t m_bytesCopied;
};
