#include "ZTDXGIScreenCapture.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <string_view>

#include "core/FrameClock.h"
#include "core/Scratch.h"
#include "dxgi/DesktopComposer.h"
#include "dxgi/DesktopMirror.h"
#include "dxgi/GpuFrame.h"
#include "dxgi/OutputColor.h"
#include "dxgi/SharedDuplication.h"
#include "pixels/ToneMap.h"
#include "platform/win32.h"

namespace {

const UINT kAcquireTimeoutMs = 200;
bool Turned(int orientation) { return orientation == DMDO_90 || orientation == DMDO_270; }

}  // namespace

ZTDXGIScreenCapture::ZTDXGIScreenCapture()
    : m_acquireTimeoutMs(kAcquireTimeoutMs),
      m_user(std::make_unique<DuplicationUser>()),
      m_rotationTestPending(true),
      m_useDuplicationPointer(true),
      m_initRotation(-1),
      m_takenShapeId(0),
      m_pointerPosition{},
      m_cursorShape(nullptr),
      m_cursorShapeSize(0),
      m_cursorShapeInfo{},
      m_pointerShapeValid(false),
      m_cursorDrawn(false),
      m_frameHeld(false),
      m_closing(false),
      m_lastOrientation(-1),
      m_outputRect{},
      m_mirror(std::make_unique<DesktopMirror>()),
      m_drawnRect{},
      m_shapeId(0),
      m_layerImage(nullptr),
      m_layerImageSize(0),
      m_layerShapeId(0),
      m_layerDesktop(false),
      m_color(std::make_unique<OutputColor>()),
      m_requestedFormat(ZTPixelFormat::BGRA8),
      m_frameFormat(ZTPixelFormat::BGRA8),
      m_frameWhite(0),
      m_imageFormat(DXGI_FORMAT_UNKNOWN),
      m_wideFrame(nullptr),
      m_wideFrameSize(0),
      m_requestedGpu(false),
      m_gpuActive(false),
      m_gpuUploads(false),
      m_gpuFrame(std::make_unique<GpuFrame>()),
      m_boxPixels(nullptr),
      m_boxPixelsSize(0),
      m_frameTarget(nullptr),
      m_frameTargetStride(0),
      m_uploadRects(nullptr),
      m_uploadCapacity(0) {}

ZTDXGIScreenCapture::~ZTDXGIScreenCapture() {
  DestroyCapturer();
  delete[] m_layerImage;
  delete[] m_boxPixels;
  delete[] m_uploadRects;
}

bool ZTDXGIScreenCapture::SetGpuFrames(bool on) {
  m_requestedGpu = on;
  return true;
}

bool ZTDXGIScreenCapture::GetGpuFrame(ZTGpuFrame& frame) {
  if (!m_gpuActive || !m_gpuFrame->Held() || !m_gpuFrame->Texture()) return false;
  frame = ZTGpuFrame{m_gpuFrame->Device(), m_gpuFrame->Texture(), m_gpuFrame->Width(),
                     m_gpuFrame->Height(),
                     m_gpuFrame->Format() == DXGI_FORMAT_R16G16B16A16_FLOAT
                         ? ZTPixelFormat::RGBA16F
                         : ZTPixelFormat::BGRA8};
  return true;
}

bool ZTDXGIScreenCapture::SetPixelFormat(ZTPixelFormat format) {
  if (format != ZTPixelFormat::BGRA8 && format != ZTPixelFormat::RGBA16F) return false;
  m_requestedFormat = format;
  return true;
}

ZTColorInfo ZTDXGIScreenCapture::GetColorInfo() {
  if (m_composer && m_composer->IsOpen()) {
    ZTColorInfo info = m_composer->GetColorInfo();
    info.format = m_frameHeld ? m_frameFormat : m_requestedFormat.load();
    return info;
  }
  return ZTColorInfo{m_color->Hdr(), m_frameHeld ? m_frameFormat : m_requestedFormat.load(),
                     static_cast<float>(m_color->WhiteLevel()) * 80.0f / 1000.0f,
                     m_color->MaxNits()};
}

bool ZTDXGIScreenCapture::CreateCapturer(HWND hWnd, RECT rect) {
  m_initRotation = -1;
  DestroyCapturer();
  if (!BeginOpen(hWnd) || !InitParam(hWnd, rect)) return false;
  if (GetDisplayName().empty() && hWnd == GetDesktopWindow()) return OpenComposed(rect);
  HRESULT hr = E_FAIL;
  int rotation = -1;
  m_shared = SharedDuplication::Join(GetDisplayName(), hr, rotation);
  m_initRotation = rotation;
  // A duplication refused on the default adapter keeps what was made, the
  // frame buffer too, until the next open.
  if (FAILED(hr) && m_shared) return false;
  if (!m_shared || !m_shared->Attach(*m_user)) {
    m_shared.reset();
    ResetData();
    return false;
  }
  m_outputRect = m_shared->Desktop();
  if (!m_color->Read(m_shared->Output6(), m_monitorName)) {
    ReleaseInterfaces();
    ResetData();
    return false;
  }
  m_ready = true;
  m_reopenable = true;
  return true;
}

// Every output the rectangle meets, each duplicated on its own adapter.
bool ZTDXGIScreenCapture::OpenComposed(const RECT& rect) {
  if (!m_composer) m_composer.reset(new (std::nothrow) DesktopComposer);
  if (!m_composer || !m_composer->Open(rect)) {
    ResetData();
    return false;
  }
  m_ready = true;
  m_reopenable = true;
  return true;
}

bool ZTDXGIScreenCapture::CaptureComposed(BMP& frame) {
  const ZTPixelFormat format = m_requestedFormat.load();
  if (!m_frameBuffer ||
      !PrepareFormat(format, format == ZTPixelFormat::RGBA16F ? DXGI_FORMAT_R16G16B16A16_FLOAT
                                                              : DXGI_FORMAT_B8G8R8A8_UNORM))
    return false;
  if (format != m_frameFormat) m_frameHeld = false;
  m_frameFormat = format;
  bool whole = false;
  const bool ok = m_composer->Capture(FramePixels(), format, m_cursorVisible.load(),
                                      m_composedRects, whole);
  // An output moved or changed its mode: the next call opens anew.
  if (m_composer->Moved()) {
    ReopenTarget(m_captureRect);
    return false;
  }
  // What the parts that did deliver changed is not reported: the next
  // frame is reported whole.
  if (!ok) {
    m_frameHeld = false;
    return false;
  }
  const int width = m_imageWidth, height = m_imageHeight;
  // Nothing changed: the held frame stays, as after a time-out.
  if (m_frameHeld && !whole && m_composedRects.empty()) {
    ClearChangedRects(width, height);
    NoteRepeatedImage();
    return true;
  }
  const int64_t capturedAt = SaveFrameRecord(frame, width, height);
  if (format == ZTPixelFormat::RGBA16F) {
    frame.data = reinterpret_cast<uint8_t*>(m_wideFrame);
    frame.size *= 2;
  }
  if (whole || !m_frameHeld)
    SetWholeFrameChanged(width, height);
  else
    for (const RECT& r : m_composedRects) AddChangedRect(r);
  m_frameHeld = true;
  NoteFrameTimes(nullptr, capturedAt);
  return true;
}

bool ZTDXGIScreenCapture::ChangeWindowRect(RECT rect) { return CreateCapturer(m_hWnd, rect); }

bool ZTDXGIScreenCapture::CaptureImage(BMP& frame) {
  // A change of mode starts both kinds of frame from nothing: the held one
  // is of the other kind.
  const bool gpu = m_requestedGpu.load();
  if (gpu != m_gpuActive) {
    m_gpuActive = gpu;
    m_gpuFrame->Release();
    m_gpuUploads = false;
    m_frameHeld = false;
  }
  if (!ReopenIfClosed()) return false;
  if (m_composer && m_composer->IsOpen()) return CaptureComposed(frame);
  // A buffer for the new geometry that cannot be had closes, so that the
  // next call tries again from the start.
  if (WinSizeChanged() && !ReInitParam()) {
    DestroyCapturer();
    return false;
  }
  if (!m_shared && !ReopenTarget(m_captureRect)) return false;

  // Asked again only with the geometry; a failed query leaves orientation 0.
  int orientation = m_lastOrientation;
  if (m_geometryRead || orientation == -1) {
    m_geometryRead = false;
    orientation = GetMonitorOrigin();
  }
  if (m_lastOrientation != -1 && m_lastOrientation != orientation) {
    ReopenTarget(m_captureRect);
    return false;
  }
  m_lastOrientation = orientation;
  if (!m_shared) return false;

  // The frame buffer holds the last frame in its format, converted at its
  // white level: another of either, or a frame that failed, wants the
  // image whole.
  // Before the acquisition: a new pointer shape is reported once.
  if (!m_color->Refresh(m_shared->Output6(), m_monitorName)) return false;
  const ZTPixelFormat format = m_requestedFormat.load();
  // A GPU frame copied on the GPU holds its own image instead.
  const bool held = m_gpuActive && !m_gpuUploads ? m_gpuFrame->Held()
                                                 : m_mirror->Valid() && m_frameHeld;
  const bool unsure =
      !held || format != m_frameFormat ||
      ((format == ZTPixelFormat::RGBA16F || m_imageFormat == DXGI_FORMAT_R16G16B16A16_FLOAT) &&
       m_color->WhiteLevel() != m_frameWhite);
  // GPU frames read the image on the GPU, and the mirror only where the
  // formats differ (the conversion runs on the CPU).
  SharedDuplication::Needs needs;
  needs.whole = unsure;
  needs.gpu = m_gpuActive;
  needs.cpuWithHalves = !m_gpuActive || format != ZTPixelFormat::RGBA16F;
  needs.cpuWithBgra = !m_gpuActive || format == ZTPixelFormat::RGBA16F;
  bool lost = false;
  bool delivered = false;
  HRESULT hr = m_shared->Next(*m_user, m_acquireTimeoutMs, needs, &lost,
                              [&](const DuplicationView& view) {
    delivered = view.fresh ? DeliverFrame(view, frame, orientation)
                           : DeliverTimeOut(view, orientation);
  });
  if (SUCCEEDED(hr) || hr == DXGI_ERROR_WAIT_TIMEOUT) return delivered;
  // What the failed call changed is lost: the next frame is copied whole.
  m_mirror->Invalidate();
  // A lost duplication (and any other failed one) must be created anew:
  // closing makes the next call reopen.
  if (lost) DestroyCapturer();
  return false;
}

bool ZTDXGIScreenCapture::DeliverTimeOut(const DuplicationView& view, int orientation) {
  int width, height;
  FrameSize(orientation, width, height);
  if (m_gpuActive && !m_gpuUploads) {
    if (!m_gpuFrame->Held()) return false;
    ClearChangedRects(width, height);
    UpdateGpuPointer(view, width, height, false);
    NoteFrameTimes(nullptr, FrameClock::Now100ns());
    return true;
  }
  // The host's record still points at the buffer of its last frame; after
  // a re-initialisation or reopen that buffer is gone, and true would send
  // the host to freed memory.
  if (!m_frameBuffer || !m_frameHeld) return false;
  ClearChangedRects(width, height);
  // The pointer goes in, or out after SetCursorVisible(false), once.
  const bool composite = m_pointerShapeValid && m_cursorVisible.load();
  if (composite == m_cursorDrawn) {
    NoteRepeatedImage();
    return true;
  }
  // A mirror that cannot be read leaves the pointer for the next call.
  if (!m_cursorDrawn || view.mapped)
    UpdatePointer(m_cursorDrawn ? view.mapped : nullptr, width, height, orientation, false);
  if (m_gpuActive && !UploadGpuFrame(view.device, view.context, width, height)) return false;
  NoteFrameTimes(nullptr, FrameClock::Now100ns());
  return true;
}

// Every false return loses what the frame changed, so the next frame is
// copied whole.
bool ZTDXGIScreenCapture::DeliverFrame(const DuplicationView& view, BMP& frame, int orientation) {
  if (m_gpuActive && (m_requestedFormat.load() == ZTPixelFormat::RGBA16F) ==
                         (view.format == DXGI_FORMAT_R16G16B16A16_FLOAT))
    return DeliverGpuFrame(view, frame, orientation);
  bool mirrored = m_mirror->Valid() && m_frameHeld;
  m_mirror->Invalidate();
  if (!view.mirror) return false;
  m_outputRect = view.desktop;

  // The system cursor may have changed without the duplication saying so.
  const bool moved = NotePointer(view, orientation) || !m_useDuplicationPointer;
  int width, height;
  FrameSize(orientation, width, height);

  // A frame larger than the buffer (it cannot be, as the sizes are made)
  // is not copied into it.
  const bool fits = m_frameBuffer && width > 0 && height > 0 &&
                    static_cast<int64_t>(width) * height <=
                        static_cast<int64_t>(m_imageWidth) * static_cast<int64_t>(m_imageHeight);
  const ZTPixelFormat format = m_requestedFormat.load();
  const uint32_t white = m_color->WhiteLevel();
  const bool halves = view.format == DXGI_FORMAT_R16G16B16A16_FLOAT;
  // The frame buffer holds the last frame in its format, converted at its
  // white level from an image of its format: another of any is copied whole.
  if (format != m_frameFormat || view.format != m_imageFormat ||
      ((format == ZTPixelFormat::RGBA16F || halves) && white != m_frameWhite))
    mirrored = false;
  // Nor can the held frame's pointer be erased from a mirror of another format.
  if (view.format != m_imageFormat) m_frameHeld = false;
  const bool prepared = PrepareFormat(format, view.format);
  const POINT offset = SourceOffset(orientation);
  const DesktopMirror::Layout layout{offset, view.imageWidth, view.imageHeight, width, height};
  if (mirrored) m_mirror->Validate();
  if (!m_mirror->Collect(view, layout) || !view.mapped) {
    m_mirror->Invalidate();
    return false;
  }
  const DXGI_MAPPED_RECT& mapped = *view.mapped;

  const int64_t capturedAt = SaveFrameRecord(frame, width, height);
  frame.width = width;
  frame.height = height;
  bool delivered = m_frameBuffer != nullptr && prepared;
  if (delivered && format == ZTPixelFormat::RGBA16F) {
    frame.data = reinterpret_cast<uint8_t*>(m_wideFrame);
    frame.size *= 2;
  }
  if (delivered && fits && mapped.pBits) {
    // The conversion and the tone map stay those of the held frame until
    // another is in its place.
    m_frameFormat = format;
    m_frameWhite = white;
    m_imageFormat = view.format;
    if (m_toneMap) m_toneMap->SetWhiteLevel(white);
    m_mirror->SetConversion(
        DesktopMirror::Conversion{halves, format == ZTPixelFormat::RGBA16F, m_toneMap.get()});
    m_mirror->CopyRegionsToFrame(mapped, FramePixels(), m_frameTargetStride);
    if (m_mirror->Whole()) {
      m_cursorDrawn = false;
      SetWholeFrameChanged(width, height);
    }
    for (int i = 0; i < m_mirror->RegionCount(); ++i) AddChangedRect(m_mirror->Regions()[i]);
    // A region that met the pointer overwrote part of it.
    UpdatePointer(&mapped, width, height, orientation,
                  moved || m_mirror->Whole() || (m_cursorDrawn && m_mirror->Meets(m_drawnRect)));
    m_frameHeld = true;
    m_mirror->Validate();
  } else {
    m_frameHeld = false;
  }
  if (delivered && m_gpuActive) {
    delivered = UploadGpuFrame(view.device, view.context, width, height);
    frame.data = nullptr;
    frame.size = 0;
  }
  if (delivered) NoteFrameTimes(view.info, capturedAt);
  return delivered;
}

bool ZTDXGIScreenCapture::NotePointer(const DuplicationView& view, int orientation) {
  if (m_rotationTestPending) {
    m_rotationTestPending = false;
    // Edges, not sizes: a rectangle low on the desktop takes the system cursor.
    if (orientation == DMDO_DEFAULT || orientation == DMDO_180)
      m_useDuplicationPointer = m_captureRect.right >= m_captureRect.bottom;
    else if (Turned(orientation))
      m_useDuplicationPointer = m_captureRect.right <= m_captureRect.bottom;
  }
  const DXGI_OUTDUPL_POINTER_POSITION before = m_pointerPosition;
  const uint32_t shapeBefore = m_shapeId;
  if (view.pointer) TakePointer(*view.pointer);
  return m_shapeId != shapeBefore || before.Position.x != m_pointerPosition.Position.x ||
         before.Position.y != m_pointerPosition.Position.y ||
         before.Visible != m_pointerPosition.Visible;
}

// The texture holds the last GPU frame: only the regions are copied into
// it, after the pointer's box is put back clean where a region or the
// pointer's own change needs it.
bool ZTDXGIScreenCapture::DeliverGpuFrame(const DuplicationView& view, BMP& frame,
                                          int orientation) {
  m_outputRect = view.desktop;
  const bool moved = NotePointer(view, orientation);
  int width, height;
  FrameSize(orientation, width, height);
  const bool wide = view.format == DXGI_FORMAT_R16G16B16A16_FLOAT;
  const uint32_t white = m_color->WhiteLevel();
  // The pointer goes into half floats by way of 8 bits.
  if (wide && !m_toneMap) m_toneMap.reset(new (std::nothrow) ToneMap);
  const POINT offset = SourceOffset(orientation);
  // The image this call acquired, or the output's copy of it on the GPU
  // (kept while the output has other users).
  ID3D11Texture2D* source = view.image ? view.image : view.texture;
  if (!source || !m_gpuFrame->Prepare(view.device, view.format, width, height) ||
      (wide && !m_toneMap)) {
    m_gpuFrame->Invalidate();
    return false;
  }
  // Uploaded regions and a pointer drawn at another white level are not
  // what copies would have left.
  if (m_gpuUploads || (wide && white != m_frameWhite)) m_gpuFrame->Invalidate();
  m_gpuUploads = false;
  m_frameFormat = wide ? ZTPixelFormat::RGBA16F : ZTPixelFormat::BGRA8;
  m_frameWhite = white;
  if (m_toneMap) m_toneMap->SetWhiteLevel(white);
  if (m_gpuFrame->Held())
    m_mirror->Validate();
  else
    m_mirror->Invalidate();
  if (!m_mirror->Collect(view, DesktopMirror::Layout{offset, view.imageWidth, view.imageHeight,
                                                     width, height})) {
    m_mirror->Invalidate();
    m_gpuFrame->Invalidate();
    return false;
  }
  const bool whole = m_mirror->Whole();
  // The staging mirror and the frame buffer were left as they were.
  m_mirror->Invalidate();
  m_frameHeld = false;
  // Where the frame reaches past the image it is black, as a CPU frame is.
  const bool covered = offset.x >= 0 && offset.y >= 0 &&
                       offset.x + width <= view.imageWidth && offset.y + height <= view.imageHeight;
  if (whole) m_gpuFrame->Invalidate();
  if (whole && !covered && !m_gpuFrame->FillBlack(view.context)) return false;
  const int64_t capturedAt = SaveFrameRecord(frame, width, height);
  frame.width = width;
  frame.height = height;
  frame.data = nullptr;
  frame.size = 0;
  if (whole) SetWholeFrameChanged(width, height);
  for (int i = 0; i < m_mirror->RegionCount(); ++i) AddChangedRect(m_mirror->Regions()[i]);
  const bool overwritten =
      m_gpuFrame->PointerDrawn() && m_mirror->Meets(m_gpuFrame->PointerBox());
  if (moved || overwritten) {
    if (m_gpuFrame->PointerDrawn()) AddChangedRect(m_gpuFrame->PointerBox());
    m_gpuFrame->ErasePointer(view.context);
  }
  m_gpuFrame->CopyRegions(view.context, source, offset, m_mirror->Regions(),
                          m_mirror->RegionCount());
  UpdateGpuPointer(view, width, height, false);
  m_gpuFrame->Validate();
  NoteFrameTimes(view.info, capturedAt);
  return true;
}

void ZTDXGIScreenCapture::UpdateGpuPointer(const DuplicationView& view, int width, int height,
                                           bool moved) {
  const bool composite = m_pointerShapeValid && m_cursorVisible.load();
  if (composite == m_gpuFrame->PointerDrawn() && !(composite && moved)) return;
  if (m_gpuFrame->PointerDrawn()) {
    AddChangedRect(m_gpuFrame->PointerBox());
    m_gpuFrame->ErasePointer(view.context);
  }
  if (!composite) return;
  const RECT box = PointerRect(width, height);
  uint8_t* pixels = box.right > box.left && box.bottom > box.top
                        ? m_gpuFrame->ReadBox(view.device, view.context, box)
                        : nullptr;
  if (!pixels) return;
  const int w = box.right - box.left, h = box.bottom - box.top;
  const POINT origin{box.left, box.top};
  // Half floats are drawn as into an RGBA16F frame.
  if (m_gpuFrame->Format() != DXGI_FORMAT_R16G16B16A16_FLOAT)
    DrawCursor(pixels, w, h, origin);
  else
    DrawCursorWide(reinterpret_cast<uint16_t*>(pixels), w, h, origin);
  m_gpuFrame->WriteBox(view.context);
  AddChangedRect(box);
}

bool ZTDXGIScreenCapture::UploadGpuFrame(ID3D11Device* device, ID3D11DeviceContext* context,
                                         int width, int height) {
  const bool wide = m_frameFormat == ZTPixelFormat::RGBA16F;
  if (!m_frameHeld ||
      !m_gpuFrame->Prepare(device,
                           wide ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_B8G8R8A8_UNORM,
                           width, height)) {
    m_gpuFrame->Invalidate();
    return false;
  }
  const size_t stride = static_cast<size_t>(width) * (wide ? 8 : 4);
  const uint8_t* pixels = FramePixels();
  const int count = GetChangedRects(nullptr, 0);
  if (!m_gpuFrame->Held() || !m_gpuUploads ||
      !Reserve(m_uploadRects, m_uploadCapacity, std::max(count, 1))) {
    m_gpuFrame->Upload(context, pixels, stride, RECT{0, 0, width, height});
  } else {
    GetChangedRects(m_uploadRects, count);
    for (int i = 0; i < count; ++i) m_gpuFrame->Upload(context, pixels, stride, m_uploadRects[i]);
  }
  m_gpuUploads = true;
  m_gpuFrame->Validate();
  return true;
}

// The record of a delivered frame; its times are the duplication's, noted
// by the caller, so only the capture time of SaveImageInfo is kept.
int64_t ZTDXGIScreenCapture::SaveFrameRecord(BMP& frame, int width, int height) {
  const ZTFrameInfo held = m_frameInfo;
  SaveImageInfo(frame);
  const int64_t capturedAt = m_frameInfo.captureTime100ns;
  m_frameInfo = held;
  ClearChangedRects(width, height);
  return capturedAt;
}

// A frame whose regions changed nothing repeats the last image; a new one
// was presented when the duplication says, or, when it brought no present
// (the pointer alone, or a time-out that drew it), with the image before.
void ZTDXGIScreenCapture::NoteFrameTimes(const DXGI_OUTDUPL_FRAME_INFO* info, int64_t capturedAt) {
  m_frameInfo.captureTime100ns = capturedAt;
  if (ZTWinScreenCapture::GetChangedRects(nullptr, 0) == 0) {
    m_frameInfo.accumulatedFrames = 0;
    m_frameInfo.repeated = true;
    return;
  }
  const LONGLONG presented = info ? info->LastPresentTime.QuadPart : 0;
  if (presented != 0) m_frameInfo.presentTime100ns = FrameClock::TicksTo100ns(presented);
  ++m_frameInfo.frameId;
  m_frameInfo.accumulatedFrames = info ? info->AccumulatedFrames : 0;
  m_frameInfo.repeated = false;
}

void ZTDXGIScreenCapture::FrameSize(int orientation, int& width, int& height) const {
  int w = m_captureRect.right - m_captureRect.left;
  int h = m_captureRect.bottom - m_captureRect.top;
  width = Turned(orientation) ? h : w;
  height = Turned(orientation) ? w : h;
}

// Where the capture rectangle's pixels lie in the unrotated image: a turned
// output's desktop lies in it turned back, so its corner moves.
POINT ZTDXGIScreenCapture::SourceOffset(int orientation) const {
  const LONG left = m_captureRect.left - m_outputRect.left;
  const LONG top = m_captureRect.top - m_outputRect.top;
  const LONG right = m_captureRect.right - m_outputRect.left;
  const LONG bottom = m_captureRect.bottom - m_outputRect.top;
  const LONG width = m_outputRect.right - m_outputRect.left;
  const LONG height = m_outputRect.bottom - m_outputRect.top;
  switch (orientation) {
    case DMDO_90:
      return POINT{top, width - right};
    case DMDO_180:
      return POINT{width - right, height - bottom};
    case DMDO_270:
      return POINT{height - bottom, left};
    default:
      return POINT{left, top};
  }
}

// The pointer is drawn over clean pixels only: what it covered comes back
// from the mirror first, so that a frame equals a whole copy.
void ZTDXGIScreenCapture::UpdatePointer(const DXGI_MAPPED_RECT* mapped, int width, int height,
                                        int orientation, bool moved) {
  const bool composite = m_pointerShapeValid && m_cursorVisible.load() && !m_frameTarget;
  if (composite == m_cursorDrawn && !(composite && moved)) return;
  if (m_cursorDrawn) {
    if (mapped) m_mirror->CopyToFrame(*mapped, FramePixels(), m_drawnRect, m_frameTargetStride);
    AddChangedRect(m_drawnRect);
    m_cursorDrawn = false;
    m_drawnRect = RECT{};
  }
  if (!composite) return;
  DrawPointer(width, height, orientation);
  m_drawnRect = m_useDuplicationPointer ? PointerRect(width, height) : m_cursorIconRect;
  AddChangedRect(m_drawnRect);
  m_cursorDrawn = true;
}

void ZTDXGIScreenCapture::DrawPointer(int width, int height, int orientation) {
  if (m_frameFormat == ZTPixelFormat::RGBA16F) {
    DrawPointerWide(width, height, orientation);
    return;
  }
  if (m_useDuplicationPointer)
    DrawCursor(reinterpret_cast<uint8_t*>(m_frameBuffer), width, height);
  else
    DrawCursorIcon(m_frameBuffer, width, height, static_cast<unsigned long>(orientation));
}

// The 8-bit frame buffer takes the tone-mapped pixels under the pointer
// (the system cursor's route may draw anywhere), the pointer is drawn
// there as into any 8-bit frame, and each pixel it changed goes back as its
// SDR colour made linear at the white level. A pointer pixel equal to the
// one under it leaves the desktop's own value.
void ZTDXGIScreenCapture::DrawPointerWide(int width, int height, int orientation) {
  const RECT under = m_useDuplicationPointer ? PointerRect(width, height) : RECT{0, 0, width, height};
  if (under.left >= under.right || under.top >= under.bottom) return;
  auto at = [&](LONG x, LONG y) { return static_cast<size_t>(y) * width + x; };
  for (LONG y = under.top; y < under.bottom; ++y)
    m_toneMap->ToBgra8(m_frameBuffer + at(under.left, y), m_wideFrame + at(under.left, y) * 4,
                       static_cast<size_t>(under.right - under.left));
  m_frameFormat = ZTPixelFormat::BGRA8;
  DrawPointer(width, height, orientation);
  m_frameFormat = ZTPixelFormat::RGBA16F;
  const RECT drawn = m_useDuplicationPointer ? under : m_cursorIconRect;
  for (LONG y = drawn.top; y < drawn.bottom; ++y)
    for (LONG x = drawn.left; x < drawn.right; ++x) {
      uint16_t* wide = m_wideFrame + at(x, y) * 4;
      uint32_t before;
      m_toneMap->ToBgra8(&before, wide, 1);
      if (m_frameBuffer[at(x, y)] != before) m_toneMap->ToRgba16f(wide, &m_frameBuffer[at(x, y)], 1);
    }
}

bool ZTDXGIScreenCapture::PrepareFormat(ZTPixelFormat format, DXGI_FORMAT imageFormat) {
  const bool wide = format == ZTPixelFormat::RGBA16F;
  if (wide || imageFormat == DXGI_FORMAT_R16G16B16A16_FLOAT) {
    if (!m_toneMap) m_toneMap.reset(new (std::nothrow) ToneMap);
    if (!m_toneMap) return false;
  }
  // Frames that go to a target need no buffer of their own.
  if (!wide || m_frameTarget) return true;
  // The record's size is 32 bits.
  const uint64_t count = static_cast<uint64_t>(m_imageWidth) * m_imageHeight * 4;
  if (count * 2 > UINT32_MAX) return false;
  if (m_wideFrame && m_wideFrameSize == count) return true;
  delete[] m_wideFrame;
  m_wideFrameSize = 0;
  m_wideFrame = new (std::nothrow) uint16_t[static_cast<size_t>(count)];
  if (!m_wideFrame) return false;
  m_wideFrameSize = static_cast<size_t>(count);
  return true;
}

uint8_t* ZTDXGIScreenCapture::FramePixels() const {
  if (m_frameTarget) return m_frameTarget;
  return m_frameFormat == ZTPixelFormat::RGBA16F ? reinterpret_cast<uint8_t*>(m_wideFrame)
                                                 : reinterpret_cast<uint8_t*>(m_frameBuffer);
}

void ZTDXGIScreenCapture::SetFrameTarget(uint8_t* pixels, size_t stride) {
  if (!pixels) stride = 0;
  if (pixels == m_frameTarget && stride == m_frameTargetStride) return;
  m_frameTarget = pixels;
  m_frameTargetStride = stride;
  m_mirror->Invalidate();
}

bool ZTDXGIScreenCapture::DestroyCapturer() {
  m_ready = false;
  m_closing = true;
  ReleaseInterfaces();
  ResetData();
  m_rotationTestPending = true;
  m_useDuplicationPointer = true;
  m_initRotation = -1;
  m_lastOrientation = -1;
  m_mirror->Invalidate();
  m_drawnRect = RECT{};
  m_closing = false;
  m_takenShapeId = 0;
  m_pointerPosition = {};
  m_cursorShapeInfo = {};
  m_outputRect = {};
  m_color->Forget();
  return true;
}

void ZTDXGIScreenCapture::ReleaseInterfaces() {
  if (m_composer) m_composer->Close();
  m_gpuFrame->Release();
  if (!m_shared) return;
  m_shared->Detach(*m_user);
  m_shared.reset();
}

int ZTDXGIScreenCapture::GetInitRotation() { return m_initRotation; }

bool ZTDXGIScreenCapture::ReInitParam() {
  delete[] m_frameBuffer;
  m_frameBuffer = nullptr;
  delete[] m_wideFrame;
  m_wideFrame = nullptr;
  m_wideFrameSize = 0;
  m_frameHeld = false;
  m_gpuFrame->Invalidate();
  if (!InitParam(m_hWnd, m_captureRect)) return false;
  // A neighbour's mode change moves the output without ending its
  // duplication; the copy offset must follow. A description that cannot
  // be read leaves the last one.
  if (m_shared) {
    m_shared->Refresh();
    m_outputRect = m_shared->Desktop();
  }
  return true;
}

void ZTDXGIScreenCapture::ResetData() {
  delete[] m_frameBuffer;
  m_frameBuffer = nullptr;
  delete[] m_wideFrame;
  m_wideFrame = nullptr;
  m_wideFrameSize = 0;
  m_frameHeld = false;
  delete[] m_cursorShape;
  m_cursorShape = nullptr;
  m_cursorShapeSize = 0;
  m_pointerShapeValid = false;
  m_cursorDrawn = false;
}
