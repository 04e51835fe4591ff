/*
 * Holds a frame in a GPU texture, updated by copying changed regions from another texture or
 * uploading them from memory, and lets a pointer be drawn on it by the CPU. Prepare comes first,
 * as the other calls do nothing useful without a texture. For the pointer, ReadBox fetches the
 * pixels of a box, the caller draws into the buffer it returns, and WriteBox puts that back.
 * ErasePointer restores the saved pixels and belongs before the next update of the frame, or it
 * would cover newer pixels with old ones.
 */
#include "dxgi/GpuFrame.h"

#include <algorithm>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <d3d10.h>
#endif

#include "pixels/ToneMap.h"

namespace {

const uint32_t kOpaqueBlack = 0xFF000000u;
const uint64_t kOpaqueBlackHalves = uint64_t{ToneMap::kHalfOne} << 48;

// Nulls the pointer, so a second release of the same member does nothing.
template <class T>
void SafeRelease(T*& p) {
  if (!p) return;
  p->Release();
  p = nullptr;
}

template <class T>
void** Out(T** p) {
  return reinterpret_cast<void**>(p);
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Right and bottom are exclusive, as in RECT, and the depth runs from 0 to 1 because a box without
// depth is empty. Coordinates must not be negative: the cast would turn -1 into 4294967295.
D3D11_BOX BoxOf(const RECT& r) {
  return D3D11_BOX{static_cast<UINT>(r.left),  static_cast<UINT>(r.top),    0,
                   static_cast<UINT>(r.right), static_cast<UINT>(r.bottom), 1};
}

// So that a host may use the device on its encoder's thread while the
// capturer uses it on its own. A device without the interface stays as it is.
void ProtectDevice(ID3D11Device* device) {
  ID3D10Multithread* multithread = nullptr;
  if (SUCCEEDED(device->QueryInterface(__uuidof(ID3D10Multithread), Out(&multithread))) &&
      multithread)
    multithread->SetMultithreadProtected(TRUE);
  SafeRelease(multithread);
}

}  // namespace

GpuFrame::GpuFrame()
    : m_device(nullptr),
      m_texture(nullptr),
      m_desc{},
      m_held(false),
      m_boxStaging(nullptr),
      m_boxStagingWidth(0),
      m_boxStagingHeight(0),
      m_clean(nullptr),
      m_drawn(nullptr),
      m_boxCapacity(0),
      m_box{},
      m_pointerDrawn(false) {}

// The two pixel buffers are freed here and not in Release, so they outlive a change of texture.
GpuFrame::~GpuFrame() {
  Release();
  delete[] m_clean;
  delete[] m_drawn;
}

// A matching texture is kept with its contents. Otherwise the new one starts with undefined
// contents and no drawn pointer, so the caller has to fill it whole. A failed creation leaves no
// texture, and the next call tries again.
bool GpuFrame::Prepare(ID3D11Device* device, DXGI_FORMAT format, int width, int height) {
  if (!device || width <= 0 || height <= 0) return false;
  if (m_texture && m_device == device && m_desc.Format == format &&
      m_desc.Width == static_cast<UINT>(width) && m_desc.Height == static_cast<UINT>(height))
    return true;
  // Must be worked out before Release, which nulls m_device.
  const bool newDevice = device != m_device;
  Release();
  if (newDevice) ProtectDevice(device);
  // Stored without taking a reference; Release merely nulls it.
  m_device = device;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  desc.CPUAccessFlags = 0;
  desc.MiscFlags = 0;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, &m_texture)) || !m_texture) {
    SafeRelease(m_texture);
    return false;
  }
  m_desc = desc;
  return true;
}

void GpuFrame::Release() {
  // ReadBox checks only the size of this texture, not its device or format, so it has to go
  // whenever the frame's texture does.
  SafeRelease(m_boxStaging);
  SafeRelease(m_texture);
  m_boxStagingWidth = m_boxStagingHeight = 0;
  m_desc = {};
  m_device = nullptr;
  Invalidate();
}

// Forgets the drawn pointer without restoring the pixels under it; a later ErasePointer then
// writes nothing.
void GpuFrame::Invalidate() {
  m_held = false;
  m_pointerDrawn = false;
  m_box = RECT{};
}

size_t GpuFrame::PixelBytes() const {
  return m_desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT ? 8 : 4;
}

// The offset is the frame's top-left in the image. What lies outside the image is not written and
// keeps its old pixels. The copy converts nothing, so both textures need compatible formats.
void GpuFrame::CopyRegions(ID3D11DeviceContext* context, ID3D11Texture2D* image, POINT offset,
                           const RECT* regions, int count) {
  if (!m_texture || !image) return;
  D3D11_TEXTURE2D_DESC from{};
  image->GetDesc(&from);
  const LONG width = static_cast<LONG>(m_desc.Width), height = static_cast<LONG>(m_desc.Height);
  const LONG imageWidth = static_cast<LONG>(from.Width);
  const LONG imageHeight = static_cast<LONG>(from.Height);
  for (int i = 0; i < count; ++i) {
    const RECT& f = regions[i];
    // Clipped to the frame, then to the image, in the image's pixels.
    const RECT r{std::max<LONG>(std::max<LONG>(f.left, 0) + offset.x, 0),
                 std::max<LONG>(std::max<LONG>(f.top, 0) + offset.y, 0),
                 std::min<LONG>(std::min(f.right, width) + offset.x, imageWidth),
                 std::min<LONG>(std::min(f.bottom, height) + offset.y, imageHeight)};
    if (Empty(r)) continue;
    const D3D11_BOX box = BoxOf(r);
    // Back to frame pixels: with offset.x -20, a region starting at 0 reads from image column 0
    // and lands at frame column 20.
    context->CopySubresourceRegion(m_texture, 0, static_cast<UINT>(r.left - offset.x),
                                   static_cast<UINT>(r.top - offset.y), 0, image, 0, &box);
  }
}

// `pixels` is the top-left of the whole frame, not of the rectangle. With a stride of 400 and
// 4-byte pixels, a rectangle at (10, 2) is read from byte 2 * 400 + 10 * 4 = 840.
void GpuFrame::Upload(ID3D11DeviceContext* context, const uint8_t* pixels, size_t stride,
                      const RECT& rect) {
  if (!m_texture || !pixels) return;
  const RECT r{std::max<LONG>(rect.left, 0), std::max<LONG>(rect.top, 0),
               std::min(rect.right, static_cast<LONG>(m_desc.Width)),
               std::min(rect.bottom, static_cast<LONG>(m_desc.Height))};
  if (Empty(r)) return;
  const D3D11_BOX box = BoxOf(r);
  context->UpdateSubresource(m_texture, 0, &box,
                             pixels + static_cast<size_t>(r.top) * stride +
                                 static_cast<size_t>(r.left) * PixelBytes(),
                             static_cast<UINT>(stride), 0);
}

// On false the texture is unchanged.
bool GpuFrame::FillBlack(ID3D11DeviceContext* context) {
  if (!m_texture) return false;
  const size_t bytes = PixelBytes();
  const size_t row = static_cast<size_t>(m_desc.Width) * bytes;
  uint8_t* black = new (std::nothrow) uint8_t[row];
  if (!black) return false;
  for (size_t x = 0; x < m_desc.Width; ++x) {
    if (bytes == 8)
      std::memcpy(black + x * 8, &kOpaqueBlackHalves, 8);
    else
      std::memcpy(black + x * 4, &kOpaqueBlack, 4);
  }
  // One black row into each row: no buffer of the whole frame.
  for (UINT y = 0; y < m_desc.Height; ++y) {
    const D3D11_BOX line{0, y, 0, m_desc.Width, y + 1, 1};
    context->UpdateSubresource(m_texture, 0, &line, black, static_cast<UINT>(row), 0);
  }
  delete[] black;
  return true;
}

// The returned rows are packed, box width times pixel size apart, and the buffer stays owned by
// this object. The box isn't clipped here, so it must lie inside the frame. A pointer still drawn
// would be saved as part of the clean pixels, so it is erased first.
uint8_t* GpuFrame::ReadBox(ID3D11Device* device, ID3D11DeviceContext* context, const RECT& box) {
  if (!m_texture || Empty(box)) return nullptr;
  const UINT w = static_cast<UINT>(box.right - box.left);
  const UINT h = static_cast<UINT>(box.bottom - box.top);
  const size_t bytes = PixelBytes();
  const size_t size = static_cast<size_t>(w) * h * bytes;
  if (size > m_boxCapacity) {
    delete[] m_clean;
    delete[] m_drawn;
    // Zeroed before allocating, so that after a failure the next call allocates again.
    m_boxCapacity = 0;
    m_clean = new (std::nothrow) uint8_t[size];
    m_drawn = new (std::nothrow) uint8_t[size];
    if (!m_clean || !m_drawn) {
      delete[] m_clean;
      delete[] m_drawn;
      m_clean = m_drawn = nullptr;
      return nullptr;
    }
    m_boxCapacity = size;
  }
  if (!m_boxStaging || w > m_boxStagingWidth || h > m_boxStagingHeight) {
    SafeRelease(m_boxStaging);
    D3D11_TEXTURE2D_DESC desc = m_desc;
    // Each side only grows: a 32x64 texture asked for a 64x32 box becomes 64x64, which spares new
    // textures when pointer shapes alternate.
    desc.Width = std::max(w, m_boxStagingWidth);
    desc.Height = std::max(h, m_boxStagingHeight);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &m_boxStaging)) || !m_boxStaging) {
      SafeRelease(m_boxStaging);
      m_boxStagingWidth = m_boxStagingHeight = 0;
      return nullptr;
    }
    m_boxStagingWidth = desc.Width;
    m_boxStagingHeight = desc.Height;
  }
  const D3D11_BOX source = BoxOf(box);
  context->CopySubresourceRegion(m_boxStaging, 0, 0, 0, 0, m_texture, 0, &source);
  IDXGISurface* surface = nullptr;
  DXGI_MAPPED_RECT mapped{};
  // Mapping for reading waits until the GPU has finished the copy above.
  if (FAILED(m_boxStaging->QueryInterface(__uuidof(IDXGISurface), Out(&surface))) ||
      FAILED(surface->Map(&mapped, DXGI_MAP_READ)) || !mapped.pBits) {
    SafeRelease(surface);
    return nullptr;
  }
  const size_t row = static_cast<size_t>(w) * bytes;
  // Row by row, since the mapped pitch may be larger than a packed row.
  for (UINT y = 0; y < h; ++y)
    std::memcpy(m_clean + y * row, mapped.pBits + static_cast<size_t>(y) * mapped.Pitch, row);
  surface->Unmap();
  SafeRelease(surface);
  // The drawing starts from the clean pixels, so whatever the pointer leaves uncovered is written
  // back unchanged.
  std::memcpy(m_drawn, m_clean, size);
  m_box = box;
  return m_drawn;
}

// Uses the box of the last successful ReadBox; after ErasePointer or Invalidate that box is empty
// and nothing is written.
void GpuFrame::WriteBox(ID3D11DeviceContext* context) {
  if (!m_texture || Empty(m_box)) return;
  const D3D11_BOX box = BoxOf(m_box);
  context->UpdateSubresource(m_texture, 0, &box, m_drawn,
                             static_cast<UINT>((m_box.right - m_box.left) * PixelBytes()), 0);
  m_pointerDrawn = true;
}

void GpuFrame::ErasePointer(ID3D11DeviceContext* context) {
  if (m_pointerDrawn && m_texture) {
    const D3D11_BOX box = BoxOf(m_box);
    context->UpdateSubresource(m_texture, 0, &box, m_clean,
                               static_cast<UINT>((m_box.right - m_box.left) * PixelBytes()), 0);
  }
  // Cleared even when nothing was drawn, so a repeated call has no effect.
  m_pointerDrawn = false;
  m_box = RECT{};
}
