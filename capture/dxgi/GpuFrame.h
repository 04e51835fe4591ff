// A frame that stays on the GPU: a texture of the capture rectangle on the
// duplication's device, of default usage and bindable as a shader
// resource, kept from frame to frame and brought up to date by copies on
// the GPU (the changed regions of the duplicated image), never mapped.
// The pointer goes in by a round trip of its own small box only: the clean
// box is read back through a small staging texture, kept, drawn on by the
// CPU and written back; erasing it writes the kept box back.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <d3d11.h>
#include <dxgi1_2.h>
#endif

#include "platform/win32.h"

class GpuFrame {
 public:
  GpuFrame();
  ~GpuFrame();
  GpuFrame(const GpuFrame&) = delete;
  GpuFrame& operator=(const GpuFrame&) = delete;

  // A width x height texture of `format` on `device`: the one held when it
  // is that, else a new one, which holds no frame yet. The device is made
  // multithread-protected when its first texture is made. False when the
  // texture cannot be made.
  bool Prepare(ID3D11Device* device, DXGI_FORMAT format, int width, int height);
  // Lets go of the textures; what comes next starts from nothing.
  void Release();
  ID3D11Texture2D* Texture() const { return m_texture; }
  ID3D11Device* Device() const { return m_device; }
  DXGI_FORMAT Format() const { return m_desc.Format; }
  int Width() const { return static_cast<int>(m_desc.Width); }
  int Height() const { return static_cast<int>(m_desc.Height); }

  // Whether the texture holds a whole frame, so that the next may change
  // only its regions.
  bool Held() const { return m_held; }
  void Validate() { m_held = true; }
  // The next frame is a whole one; the pointer drawn is forgotten with it.
  void Invalidate();

  // Frame rectangles from `image`, whose pixel (x, y) is the frame's
  // (x - offset.x, y - offset.y); what lies outside the image is left.
  void CopyRegions(ID3D11DeviceContext* context, ID3D11Texture2D* image, POINT offset,
                   const RECT* regions, int count);
  // A frame rectangle from CPU rows: `pixels` is the frame's top-left,
  // rows `stride` bytes apart.
  void Upload(ID3D11DeviceContext* context, const uint8_t* pixels, size_t stride, const RECT& rect);
  // The whole texture opaque black. False when the row buffer cannot be had.
  bool FillBlack(ID3D11DeviceContext* context);

  // The texture's pixels in `box` (of the frame, not empty, at most 512 on
  // a side), rows of box width pixels; kept as the clean box and handed
  // out to draw on. Null when the box cannot be read.
  uint8_t* ReadBox(ID3D11Device* device, ID3D11DeviceContext* context, const RECT& box);
  // The box drawn on goes into the texture: the pointer is in it.
  void WriteBox(ID3D11DeviceContext* context);
  // The clean box back into the texture, if the pointer is in it.
  void ErasePointer(ID3D11DeviceContext* context);
  bool PointerDrawn() const { return m_pointerDrawn; }
  const RECT& PointerBox() const { return m_box; }

 private:
  size_t PixelBytes() const;

  // Not owned: compared only, to know a device made anew.
  ID3D11Device* m_device;
  ID3D11Texture2D* m_texture;
  D3D11_TEXTURE2D_DESC m_desc;
  bool m_held;
  // The pointer's box: a staging texture as large as the largest box so
  // far, and the box's clean and drawn pixels.
  ID3D11Texture2D* m_boxStaging;
  UINT m_boxStagingWidth;
  UINT m_boxStagingHeight;
  uint8_t* m_clean;
  uint8_t* m_drawn;
  size_t m_boxCapacity;
  RECT m_box;
  bool m_pointerDrawn;
};
