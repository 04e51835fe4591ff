// Captures one monitor through DXGI desktop duplication. Opens only for
// the output whose device name is exactly the one given to SetMonitorName,
// follows display rotation, and draws the pointer shape that the
// duplication reports (or the system cursor, for a rectangle turned
// against the display). An HDR desktop (or one with Advanced Colour) comes
// as half floats where Windows can give them (IDXGIOutput5), and is
// tone-mapped to SDR at the output's SDR white level, or given as it is
// (RGBA16F).
#pragma once

#include <memory>
#include <vector>

#include "ZTWinScreenCapture.h"

#ifdef _WIN32
#include <d3d11.h>
#include <dxgi1_6.h>
#endif

class DesktopComposer;
class DesktopMirror;
class DuplicationUser;
struct DuplicationPointer;
struct DuplicationView;
class GpuFrame;
class OutputColor;
class SharedDuplication;
class ToneMap;
struct ZTDXGITestPeer;

class ZTCAPTURE_API ZTDXGIScreenCapture : public ZTWinScreenCapture {
 public:
  ZTDXGIScreenCapture();
  // Closes an open capture.
  ~ZTDXGIScreenCapture() override;

  // rect is in virtual-desktop pixels on the named monitor. Every DXGI
  // capturer of the process that shows an output uses the one duplication
  // of it that the process holds (Windows allows one per output and
  // process), made with the first of them on the default adapter, or on
  // the adapter that owns the monitor when the default one lists no output
  // of that name or cannot duplicate it, and released with the last. True
  // when the capturer is a user of that duplication; a failed open keeps
  // nothing.
  //
  // Threads: each capturer is driven by one thread at a time, and
  // capturers of one output may run on different threads at once: their
  // CreateCapturer, CaptureImage, DestroyCapturer and deletion may
  // overlap. An output acquires a frame when one of its capturers asks and
  // has seen all it holds; the others then get the same image at their
  // next call at once, each with the regions changed since its own last
  // frame and its own pointer. Closing one capturer never disturbs the
  // others' next frame.
  bool CreateCapturer(HWND hWnd, RECT rect) override;
  bool ChangeWindowRect(RECT rect) override;
  // Reopens a closed capturer by itself on the target of its last successful
  // open; false, touching nothing, when it never opened and after an open
  // that returned false until one succeeds. False on the call that notices a
  // rotation (it reopens for the next) and when the duplication was lost
  // (it closes, and the next call reopens). When the screen has not changed
  // (a time-out) the call is true, leaves frame untouched and its pixels
  // stay valid; false instead when no frame has come since the open or a
  // geometry change. For a display turned by 90 or 270 degrees
  // the record's width and height are those of the unrotated image. On a
  // turned display the pointer, its rectangles and its layer are where the
  // image shows the pointer's place, its shape turned as the desktop is.
  bool CaptureImage(BMP& frame) override;
  bool DestroyCapturer() override;
  // The output's DXGI_MODE_ROTATION found at open (1 identity ... 4 turned
  // 270 degrees), -1 when no output matched.
  int GetInitRotation() override;
  // GetFrameInfo (the base's): the present time is the duplication's
  // LastPresentTime, the last one known for a frame without a present (the
  // pointer alone); a time-out, and a frame whose changes all lie outside
  // the capture rectangle, repeat the image: same id, repeated, 0 presents.
  // GetChangedRects (the base's) gives what the duplication reported: the
  // move and dirty rectangles that meet the capture rectangle and, while the
  // pointer is drawn into frames, its old and new places. None after a
  // time-out or a pointer-only update that drew nothing new; the whole frame
  // after every open, re-initialisation and lost duplication, and when the
  // duplication could not say. Only those rectangles are copied.

  // The duplication's pointer position and shape, drawn or not; its
  // monochrome and masked-colour shapes as straight-alpha BGRA.
  ZTPointer GetPointerLayer() override;
  // BGRA8 or RGBA16F, from the next delivered frame on (a time-out keeps
  // the held frame's). An SDR desktop in RGBA16F is its 8-bit colours made
  // linear at the white level; in both formats the pointer is composited
  // as SDR colours.
  bool SetPixelFormat(ZTPixelFormat format) override;
  // HDR and peak luminance from IDXGIOutput6::GetDesc1, the white level
  // from the display configuration; unknown ones as the base class says.
  ZTColorInfo GetColorInfo() override;
  // GPU frames: each frame lands in a texture of this capturer's own on
  // the duplication's device, of the capture rectangle in the frame's
  // orientation (the duplicated image's own, as in CPU frames), updated in
  // the changed regions only, by copies on the GPU (the whole after an
  // open, a reopen, lost metadata or a change of size or format); its
  // pixels are never mapped nor copied by the CPU. The pointer is drawn in
  // by a round trip of its own box and erased again likewise, always the
  // duplication's shape (never the system cursor). GetPointerLayer and
  // GetChangedRects are as for CPU frames.
  // Where the frame's format is not the image's (an HDR desktop tone-mapped
  // to BGRA8, an SDR one given as RGBA16F) the conversion runs on the CPU:
  // the frame is made as a CPU frame is and its changed regions are
  // uploaded into the texture: the build has no HLSL compiler for a shader.
  bool SetGpuFrames(bool on) override;
  bool GetGpuFrame(ZTGpuFrame& frame) override;

 private:
  friend struct ZTDXGITestPeer;
  friend class DesktopComposer;

  bool ReInitParam();
  bool OpenComposed(const RECT& rect);
  bool CaptureComposed(BMP& frame);
  void ReleaseInterfaces();
  // Takes the pointer position and any new shape from a frame's
  // information, while the frame is held.
  HRESULT GetPointer(DXGI_OUTDUPL_FRAME_INFO* frameInfo);
  // The output's pointer as this capturer's: the position, and a shape it
  // has not taken yet into its drawing copy.
  HRESULT TakePointer(const DuplicationPointer& pointer);
  // Composites the last shape at the last position into a width x height frame.
  // `origin` is where the buffer's top-left lies in the frame or, with
  // `desktop`, in the output's desktop, which the buffer shows unturned.
  void DrawCursor(uint8_t* frame, int width, int height, POINT origin = POINT{0, 0},
                  bool desktop = false);
  // The same into a box of RGBA half floats, by way of 8 bits at the white
  // level of the tone map.
  void DrawCursorWide(uint16_t* halves, int width, int height, POINT origin,
                      bool desktop = false);
  // The pointer layer in the frame or, with `desktop`, unturned at its
  // place in the output's desktop.
  ZTPointer PointerLayer(bool desktop);
  void ResetData();
  // A frame from the output's view; the mirror is mapped or null.
  bool DeliverFrame(const DuplicationView& view, BMP& frame, int orientation);
  // A call that brought nothing new.
  bool DeliverTimeOut(const DuplicationView& view, int orientation);
  // The pointer-route test once per open, then the output's pointer; true
  // when the duplication's pointer moved, changed shape or visibility.
  bool NotePointer(const DuplicationView& view, int orientation);
  // A GPU frame in the image's own format, by copies on the GPU.
  bool DeliverGpuFrame(const DuplicationView& view, BMP& frame, int orientation);
  // The pointer into the GPU frame, erasing the one drawn before.
  void UpdateGpuPointer(const DuplicationView& view, int width, int height, bool moved);
  // A CPU frame's changed regions (all of it after a whole) into the texture.
  bool UploadGpuFrame(ID3D11Device* device, ID3D11DeviceContext* context, int width, int height);
  // SaveImageInfo without its frame times; the capture time it read.
  int64_t SaveFrameRecord(BMP& frame, int width, int height);
  // The frame info of a frame just delivered, taken at capturedAt: info is
  // the acquisition's, null for a time-out.
  void NoteFrameTimes(const DXGI_OUTDUPL_FRAME_INFO* info, int64_t capturedAt);
  // The record's width and height for the capture rectangle.
  void FrameSize(int orientation, int& width, int& height) const;
  // Where the capture rectangle starts in the duplicated image, which shows
  // the matched output, whatever rectangle the geometry check follows.
  POINT SourceOffset(int orientation) const;
  // Erases the pointer drawn last and draws it anew where it must change;
  // mapped is the mirror, or null when nothing is to be erased.
  void UpdatePointer(const DXGI_MAPPED_RECT* mapped, int width, int height, int orientation,
                     bool moved);
  // Where the pointer would go, or empty; clipped to the frame.
  RECT PointerRect(int width, int height) const;
  void DrawPointer(int width, int height, int orientation);
  // The pointer into an RGBA16F frame, by way of the 8-bit frame buffer.
  void DrawPointerWide(int width, int height, int orientation);
  // The buffers a frame in `format` from an image of `imageFormat` needs;
  // false when one cannot be had.
  bool PrepareFormat(ZTPixelFormat format, DXGI_FORMAT imageFormat);
  // The frame buffer of the held frame's format, or the target.
  uint8_t* FramePixels() const;
  // Frames go into `pixels`, rows `stride` bytes apart (a composed
  // frame's), in place of this capturer's own buffer, and draw no pointer;
  // null: its own again. Another target makes the next frame whole.
  void SetFrameTarget(uint8_t* pixels, size_t stride);

  // How long a frame waits for the screen to change.
  uint32_t m_acquireTimeoutMs;
  // With no monitor named: the frame composed from every output the
  // rectangle meets, made at the first such open.
  std::unique_ptr<DesktopComposer> m_composer;
  std::vector<RECT> m_composedRects;
  // The process-wide duplication of the output while open, and this
  // capturer's place in it.
  std::shared_ptr<SharedDuplication> m_shared;
  std::unique_ptr<DuplicationUser> m_user;
  bool m_rotationTestPending;
  bool m_useDuplicationPointer;
  int32_t m_initRotation;
  // The output's shape taken last.
  uint32_t m_takenShapeId;
  DXGI_OUTDUPL_POINTER_POSITION m_pointerPosition;
  uint8_t* m_cursorShape;
  uint32_t m_cursorShapeSize;
  DXGI_OUTDUPL_POINTER_SHAPE_INFO m_cursorShapeInfo;
  bool m_pointerShapeValid;
  bool m_cursorDrawn;
  // The frame buffer holds a delivered frame (a new buffer holds none).
  bool m_frameHeld;
  bool m_closing;
  int32_t m_lastOrientation;
  // The matched output's DesktopCoordinates, read at open, at each
  // re-initialisation and with each frame.
  RECT m_outputRect;
  std::unique_ptr<DesktopMirror> m_mirror;
  // Where the pointer was drawn into the frame buffer, while m_cursorDrawn.
  RECT m_drawnRect;
  // Counts the shapes taken, so that a new one has a new id.
  uint32_t m_shapeId;
  // The shape as the pointer layer gives it, of shape m_layerShapeId.
  uint32_t* m_layerImage;
  size_t m_layerImageSize;
  uint32_t m_layerShapeId;
  bool m_layerDesktop;
  // The colour information lives as long as the capturer; the tone map is
  // made at the first frame that needs it.
  std::unique_ptr<OutputColor> m_color;
  std::unique_ptr<ToneMap> m_toneMap;
  // As the host asked, and of the frame held; the white level it was
  // converted at.
  std::atomic<ZTPixelFormat> m_requestedFormat;
  ZTPixelFormat m_frameFormat;
  uint32_t m_frameWhite;
  // The mirror's format that the held frame came from.
  DXGI_FORMAT m_imageFormat;
  // RGBA16F frames, width * height * 4 halves; freed with the frame buffer.
  uint16_t* m_wideFrame;
  size_t m_wideFrameSize;
  // GPU frames as the host asked, and of the frame held; whether the
  // texture came from the CPU frame's regions (a conversion) rather than
  // copies on the GPU.
  std::atomic<bool> m_requestedGpu;
  bool m_gpuActive;
  bool m_gpuUploads;
  std::unique_ptr<GpuFrame> m_gpuFrame;
  // Kept and only grown: the pointer's box in 8 bits for an RGBA16F
  // texture, and the regions to upload.
  uint32_t* m_boxPixels;
  size_t m_boxPixelsSize;
  // Where frames go instead of the frame buffer, and its row stride.
  uint8_t* m_frameTarget;
  size_t m_frameTargetStride;
  RECT* m_uploadRects;
  int m_uploadCapacity;
};
