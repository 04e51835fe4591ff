// The test-facing side of the simulated Direct3D 11 and DXGI: the outputs
// (the monitors of Monitors()), a queue of what AcquireNextFrame delivers,
// failure switches for interface methods, and what was called. Reset()
// returns all of it to the defaults below.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "d3d11.h"
#include "step_faults.h"
#include "user.h"

namespace simwin::dxgi {

// A pointer shape as GetFramePointerShape delivers it: rows of `pitch`
// bytes; a monochrome shape has its AND rows over its XOR rows.
struct PointerShape {
  UINT type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR;
  UINT width = 0, height = 0, pitch = 0;
  POINT hotSpot{};
  std::vector<uint8_t> bytes;
  // PointerShapeBufferSize of the frame information; 0 means bytes.size().
  UINT announcedSize = 0;
};
// 32-bit pixels 0xAARRGGBB (masked colour: the top byte is the mask).
// Rows of `pitch` bytes (0: w x 4); the bytes past each row's pixels hold
// kPadding, which draws visibly with either type where a reader takes it
// for a pixel.
PointerShape ColorShape(UINT w, UINT h, const std::function<uint32_t(UINT c, UINT r)>& pixel,
                        UINT pitch = 0);
PointerShape MaskedColorShape(UINT w, UINT h,
                              const std::function<uint32_t(UINT c, UINT r)>& pixel,
                              UINT pitch = 0);
// Opaque magenta as a colour pixel; as a masked-colour pixel (mask 255) it
// inverts red and blue.
inline constexpr uint32_t kPadding = 0xFFFF00FFu;
// h rows in each mask (Height 2h), pitch (w + 7) / 8 bytes.
PointerShape MonochromeShape(UINT w, UINT h, const std::function<bool(UINT c, UINT r)>& andBit,
                             const std::function<bool(UINT c, UINT r)>& xorBit);

// One desktop frame.
struct Frame {
  // The duplicated image at (x, y) of its own layout, which is the output's
  // unrotated one. Unset: what the screen shows on the output (see dxgi.cpp
  // for how a rotated output's desktop maps onto it).
  std::function<uint32_t(LONG x, LONG y)> pixels;
  // A half-float duplication's pixel at (x, y): R, G, B, A halves from the
  // low bits up. Unset: `pixels` (or the screen) composed as Windows
  // composes SDR content, linear with white at the monitor's SDR white.
  std::function<uint64_t(LONG x, LONG y)> halves;
  // Non-zero: the pointer was reported, at `pointerPosition` with
  // `pointerVisible`. As Windows documents it, the position is where the
  // shape's top-left corner goes, relative to the output's desktop
  // coordinates, and position and shape are the desktop's as the user sees
  // it: on a turned output they are turned, unlike the image.
  LONGLONG lastMouseUpdateTime = 0;
  POINT pointerPosition{};
  bool pointerVisible = false;
  // A new pointer shape comes with this frame.
  std::optional<PointerShape> shape;
  // The image changed: LastPresentTime is not zero and AccumulatedFrames is
  // `accumulatedFrames`. False: a pointer-only update, with both zero and no
  // rectangles.
  bool presented = true;
  UINT accumulatedFrames = 1;
  // LastPresentTime, a performance-counter reading; 0: the counter at the
  // acquisition (or one past the last present, should that be later).
  LONGLONG presentTime = 0;
  // What changed since the last frame, in the image's own pixels. Dirty
  // rectangles unset: one over the whole image.
  std::vector<DXGI_OUTDUPL_MOVE_RECT> moveRects;
  std::optional<std::vector<RECT>> dirtyRects;
  // Non-zero: the TotalMetadataBufferSize reported instead of the true one.
  UINT announcedMetadataSize = 0;
};

// What the next AcquireNextFrame of any duplication does: S_OK delivers
// `frame`; DXGI_ERROR_WAIT_TIMEOUT times out; any other code fails with it.
// With the queue empty, every acquisition delivers Frame{}.
struct Outcome {
  HRESULT result = S_OK;
  Frame frame;
};
void Queue(Outcome outcome);
inline void QueueFrame(Frame frame = {}) { Queue({S_OK, std::move(frame)}); }
inline void QueueResult(HRESULT hr) { Queue({hr, {}}); }
size_t QueuedOutcomes();
// What the next AcquireNextFrame of a duplication of the output
// `deviceName` does, before the queue of any duplication; each output's
// image, rectangles and pointer are then scripted on their own.
void QueueFor(const std::wstring& deviceName, Outcome outcome);
inline void QueueFrameFor(const std::wstring& deviceName, Frame frame = {}) {
  QueueFor(deviceName, {S_OK, std::move(frame)});
}
size_t QueuedOutcomesFor(const std::wstring& deviceName);

// A graphics adapter as the factory lists it. Each monitor's output
// belongs to one adapter, and only a device of that adapter duplicates it.
struct Adapter {
  std::wstring description;
  UINT flags = 0;  // DXGI_ADAPTER_FLAG_SOFTWARE for a software adapter
  LUID luid{};  // zero: its place in the list plus one
  // Device names of the monitors it owns, listed by EnumOutputs in this order.
  std::vector<std::wstring> outputs;
  // Monitors of other adapters that it lists after its own, as the discrete
  // GPU of a hybrid laptop lists the screen of the integrated one; their
  // duplication fails with DXGI_ERROR_UNSUPPORTED.
  std::vector<std::wstring> borrowedOutputs;
};
// The machine's adapters in EnumAdapters1 order. The first is the default
// adapter, which a device created without an adapter sits on, and it also
// owns every monitor that no adapter names, after its own, in Monitors()
// order. Reset leaves one adapter (LUID 1) that owns every monitor.
void SetAdapters(std::vector<Adapter> adapters);

// The newest output interface: 1 (IDXGIOutput1, as on Windows 8) or 6
// (IDXGIOutput5 and IDXGIOutput6 as well, Windows 10 1803 on). Reset
// leaves 1, so that a test of duplication as such meets no DPI or format
// rules; a test of colour asks for 6.
void SetOutputVersion(int version);

// Interface methods whose failure can be scripted. D3D11CreateDevice and
// CreateDXGIFactory1 use simwin::Override.
enum class Step {
  QueryDxgiDevice,       // ID3D11Device::QueryInterface for IDXGIDevice
  GetParent,             // IDXGIDevice::GetParent for IDXGIAdapter
  EnumOutputs,
  GetOutputDesc,         // IDXGIOutput::GetDesc
  QueryOutput1,          // IDXGIOutput::QueryInterface for IDXGIOutput1
  QueryOutput5,          // ... for IDXGIOutput5
  QueryOutput6,          // ... for IDXGIOutput6
  DuplicateOutput,
  DuplicateOutput1,
  GetOutputDesc1,        // IDXGIOutput6::GetDesc1
  QueryFrameTexture,     // IDXGIResource::QueryInterface for ID3D11Texture2D
  CreateTexture2D,
  QuerySurface,          // ID3D11Texture2D::QueryInterface for IDXGISurface
  Map,
  GetFramePointerShape,
  GetFrameMoveRects,
  GetFrameDirtyRects,
  EnumAdapters,          // IDXGIFactory1::EnumAdapters1
  GetAdapterDesc,        // IDXGIAdapter::GetDesc and IDXGIAdapter1::GetDesc1
  QueryMultithread,      // ID3D11Device::QueryInterface for ID3D10Multithread
};

// After `skip` calls of `step` that behave, the next `times` fail with `hr`
// and do nothing else.
void FailNext(Step step, HRESULT hr = E_FAIL, int times = 1, int skip = 0);

namespace detail {
void FailAlways(Step step, HRESULT hr);
void StopFailing(Step step);
}  // namespace detail

// Every call of `step` fails with `hr` while the object lives.
using ScopedFailure = ScopedStepFailure<Step, E_FAIL, &detail::FailAlways, &detail::StopFailing>;

struct DeviceCreation {
  bool adapter = false;   // an adapter was passed
  int adapterIndex = -1;  // its place in SetAdapters' list
  D3D_DRIVER_TYPE driverType{};
  bool software = false;  // a software module was passed
  UINT flags = 0;
  std::vector<D3D_FEATURE_LEVEL> featureLevels;
  UINT sdkVersion = 0;
};

// A copy into a texture: CopySubresourceRegion's box of the source to
// (x, y), or UpdateSubresource's box (x, y its top-left).
struct RegionCopy {
  const ID3D11Resource* destination = nullptr;
  UINT x = 0, y = 0;
  D3D11_BOX box{};
};

// Calls since Reset (scripted failures included).
struct Calls {
  std::vector<DeviceCreation> createDevice;  // D3D11CreateDevice calls that reached the simulation
  int createFactory = 0;                     // CreateDXGIFactory1 calls that reached it
  int enumAdapters = 0;
  int enumOutputs = 0;
  int duplicateOutput = 0;
  int duplicateOutput1 = 0;
  std::vector<DXGI_FORMAT> duplicateFormats;  // of the last DuplicateOutput1
  // The calling thread's DPI awareness at the last DuplicateOutput1.
  DPI_AWARENESS_CONTEXT duplicateDpiContext = nullptr;
  int getDesc1 = 0;
  std::vector<UINT> acquireTimeouts;  // of every AcquireNextFrame, in order
  int releaseFrame = 0;
  std::vector<D3D11_TEXTURE2D_DESC> createTexture;
  int copyResource = 0;
  int copySubresourceRegion = 0;
  std::vector<RegionCopy> regionCopies;  // of every CopySubresourceRegion, in order
  std::vector<RegionCopy> updates;       // of every UpdateSubresource, in order
  // Pixels that CopyResource and CopySubresourceRegion wrote.
  uint64_t copiedPixels = 0;
  int getFrameMoveRects = 0;
  int getFrameDirtyRects = 0;
  int map = 0;
  UINT mapFlags = 0;  // of the last Map
  std::vector<const ID3D11Resource*> mapped;  // the texture of every Map, in order
  int unmap = 0;
  int getFramePointerShape = 0;
  UINT shapeBufferSize = 0;           // of the last GetFramePointerShape
  const void* shapeBuffer = nullptr;  // of the last GetFramePointerShape
  int setMultithreadProtected = 0;
  bool multithreadProtected = false;  // as the last SetMultithreadProtected set it
};
Calls History();

// Live duplications, of any output.
int LiveDuplications();

// The pixels of a texture that the library made (not a duplicated frame),
// rows of width x bytes per pixel without padding; empty for any other.
std::vector<uint8_t> TextureBytes(ID3D11Texture2D* texture);

// The row pitch that Map reports for a staging texture of `width` pixels:
// rows are padded to a multiple of 256 bytes, and the padding reads 0xCD.
INT MappedPitch(UINT width, UINT bytesPerPixel = 4);

}  // namespace simwin::dxgi
