// The abstract capturer that every back end of ZTWinScreenCapture.dll
// derives from, and the frame record it fills.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <simwin/win32.h>
#endif

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#if defined(_WIN32) && defined(ZTCAPTURE_BUILD)
#define ZTCAPTURE_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(ZTCAPTURE_STATIC)
#define ZTCAPTURE_API __declspec(dllimport)
#else
#define ZTCAPTURE_API
#endif

class BlockDiffer;
class DpiMonitorClient;
class MouseTracker;
struct ID3D11Device;
struct ID3D11Texture2D;
struct ZTCaptureTestPeer;

// One frame. data points into the capturer's own buffer: valid until the
// next CaptureImage, CreateCapturer, ChangeWindowRect or DestroyCapturer.
struct BMP {
  uint32_t size;       // height * width * 4; * 8 for RGBA16F frames
  int32_t width;
  int32_t height;
  uint32_t timestamp;  // milliseconds since the start time
  uint8_t* data;       // BGRA rows, top down, stride width * 4 (RGBA16F: width * 8)
};

// The pixels of a frame. BGRA8: bytes blue, green, red, alpha, the alpha
// always 255 (every back end's frames are opaque; the Magnifier's callable
// gets the Magnification API's own buffer as it is); an HDR desktop is
// tone-mapped to SDR. RGBA16F: the DXGI capturer's linear scRGB
// half floats (1.0 is 80 nits, SDR white at sdrWhiteNits / 80), red,
// green, blue, alpha.
enum class ZTPixelFormat : int32_t { BGRA8 = 1, RGBA16F = 2 };

struct ZTColorInfo {
  bool hdr;             // the output is in an HDR colour space
  ZTPixelFormat format;  // of the frames now given
  float sdrWhiteNits;   // the SDR white level in use (80 when unknown)
  float maxNits;        // the output's peak luminance as DXGI reports it; 0 when unknown
};

// A frame that stays on the GPU (the DXGI capturer's GPU frames). The
// device is the one the output is duplicated on, multithread-protected;
// not AddRef'd: valid while the capturer stays open on this output (a
// reopen, after lost access say, may bring another). The texture is the
// capturer's own, of default usage and bindable as a shader resource;
// valid until the next CaptureImage, CreateCapturer, ChangeWindowRect or
// DestroyCapturer, which may write into it. Release neither; read, copy
// or encode the texture before the next capture; never write into it.
// Copied on the GPU, its BGRA pixels keep the desktop image's fourth byte:
// only the CPU frames are made opaque.
struct ZTGpuFrame {
  ID3D11Device* device;
  ID3D11Texture2D* texture;
  int32_t width;
  int32_t height;
  ZTPixelFormat format;
};

// The pointer over a frame, for hosts that draw it themselves.
struct ZTPointer {
  bool visible;           // the pointer is shown over the frame
  int32_t left, top;      // its image's top-left in frame pixels; may lie outside the frame
  int32_t width, height;  // of the image
  int32_t hotX, hotY;     // the hot spot within the image
  uint32_t shapeId;       // changes whenever the image changes
  // height rows of width BGRA pixels, straight alpha; pixels that invert
  // what lies under them are opaque black. Valid until the next call on
  // the capturer.
  const uint8_t* image;
};

// When the last frame's image was shown and taken, and which image it is.
// Times are 100 ns units of the performance counter's clock
// (QueryPerformanceCounter scaled), which never goes back.
struct ZTFrameInfo {
  // When the image was presented: DXGI's present time (the last one known
  // when a frame brings only the pointer), the capture time for the other
  // back ends; 0 when unknown.
  int64_t presentTime100ns;
  // When this call acquired or copied it; never 0 after a frame.
  int64_t captureTime100ns;
  // 1 for the first image after an open, one more for every new image; the
  // same when the previous image is delivered again.
  uint64_t frameId;
  // Presents the image covers (DXGI); 1 for the other back ends' new
  // images, 0 when repeated.
  uint32_t accumulatedFrames;
  // This call delivered no new image (a DXGI time-out).
  bool repeated;
};

class ZTCAPTURE_API ZTWinScreenCapture {
 public:
  ZTWinScreenCapture();
  virtual ~ZTWinScreenCapture();
  ZTWinScreenCapture(const ZTWinScreenCapture&) = delete;
  ZTWinScreenCapture& operator=(const ZTWinScreenCapture&) = delete;

  // Opens on a window (the desktop window for a monitor or desktop area) and
  // a rectangle in virtual-desktop pixels; closes any earlier capture first.
  // False when it cannot open, for a null handle or one that is no window,
  // for a rectangle of negative size or of a frame beyond 4 GiB, and when
  // the frame buffer cannot be allocated; then no CaptureImage gives a
  // frame until an open succeeds. A failed open holds nothing, but for one
  // case: a DXGI capturer whose open failed after its device was made on
  // the default adapter (the duplication refused, say) keeps that device,
  // its output and the frame buffer until the next open, DestroyCapturer
  // or deletion.
  // Costs the frame buffer and the back end's objects.
  virtual bool CreateCapturer(HWND hWnd, RECT rect) = 0;
  // Reopens on the same window with a new rectangle; as CreateCapturer.
  virtual bool ChangeWindowRect(RECT rect) = 0;
  // Captures one frame into the capturer's buffer and describes it in frame;
  // false leaves frame untouched. Costs a geometry check, one copy of the
  // frame's bytes and the cursor; a reopen when the geometry changed. The
  // check reads the display only after a change of it was heard or seen in
  // the virtual screen's metrics (compared every 100 ms), and at least once a
  // second; a window target's own position, size and state are checked on
  // every frame.
  virtual bool CaptureImage(BMP& frame) = 0;
  // Closes and frees the back end's resources and the frame buffer.
  virtual bool DestroyCapturer() = 0;
  // The captured output's rotation found at open; -1 where there is none.
  virtual int GetInitRotation() = 0;
  // The rectangles, in the frame's pixels (right and bottom exclusive),
  // where the last frame that CaptureImage gave differs from the one before
  // it; their union covers every changed pixel. Returns how many there are
  // and writes the first min(that, capacity) to rects. DXGI gives what the
  // duplication says changed. The GDI, PrintWindow, Direct3D 9 and
  // Magnifier back ends compare each frame with the one before in blocks of
  // 32 x 32 pixels (the last column and row of blocks partial): their
  // rectangles cover every changed pixel, may cover unchanged ones up to a
  // block, and do not overlap; the drawn cursor's old and new places count
  // where they differ. None when the frame equals the one before (nothing
  // to encode); one, the whole frame, after every open, size change or
  // failed frame, and with change detection off.
  virtual int GetChangedRects(RECT* rects, int capacity);
  // The pointer of the last frame that CaptureImage gave, whether or not
  // the frame shows it: the system cursor, as the cursor drawing reads it;
  // everything 0 and image null when none is known. Until the first call,
  // frames read the system cursor only when they draw it; that call reads
  // it, and every frame after it reads it once.
  virtual ZTPointer GetPointerLayer();
  // The pixels CaptureImage gives from the next frame on; false, changing
  // nothing, for a format the back end cannot give. Every back end gives
  // BGRA8; RGBA16F only the DXGI one (and the automatic capturer while it
  // captures with DXGI).
  virtual bool SetPixelFormat(ZTPixelFormat format);
  // What the captured output's colours are, and the frames' format (the
  // one asked for until a frame has come). Other back ends than DXGI are
  // SDR: {false, BGRA8, 80, 0}. The white level is read at most once a
  // second, by the frames.
  virtual ZTColorInfo GetColorInfo();
  // Frames that stay on the GPU, from the next frame on: CaptureImage
  // then gives the record's width, height and timestamp with data null and
  // size 0, and GetGpuFrame the texture. Only the DXGI back end has them
  // (and the automatic capturer while it captures with DXGI); the others
  // refuse true and take false.
  virtual bool SetGpuFrames(bool on);
  // The GPU frame of the last frame that CaptureImage gave; false, leaving
  // frame untouched, when GPU frames are off or none is held (before the
  // first frame after an open or reopen).
  virtual bool GetGpuFrame(ZTGpuFrame& frame);
  // The last frame that CaptureImage gave (a false call changes nothing);
  // all 0 before the first frame after an open. The capturer's own reopens
  // (a geometry change, a lost duplication) keep counting; the host's
  // CreateCapturer and ChangeWindowRect start again at 1.
  virtual ZTFrameInfo GetFrameInfo();
  // Whether the GDI, PrintWindow, Direct3D 9 and Magnifier back ends
  // compare frames for GetChangedRects (on by default); off, each frame is
  // reported whole and the copy of the last frame is freed. DXGI, which is
  // told what changed, is not affected. Takes effect at the next frame.
  virtual void SetChangeDetection(bool on);

  // May be called from any thread; takes effect at the next frame.
  void SetCursorVisible(bool visible);
  void SetExtendScreen(bool on);
  // Display device name as EnumDisplaySettingsW takes it; empty for none.
  void SetMonitorName(const std::wstring& name);
  // Display-configuration target id; 0 for none. A name, when set, wins.
  void SetMonitorTargetId(unsigned int id);
  // Milliseconds since 1970-01-01 UTC that timestamps count from. The wall
  // clock is read when it is set (or the capturer made) and the
  // performance counter counts on from there: setting the system time later
  // moves no timestamp, and they never go back.
  void SetStartTime(int64_t ms);
  // Restarts ZTMonitorDpi.exe from the directory of this library; true when
  // it was started. Kills running copies first and waits until the new one
  // is idle, so it costs a process start or more: call it once, not per frame.
  bool RunDpiMonitorServer();

 protected:
  // First step of an open, after closing: records the window the host named,
  // which ChangeWindowRect stays on, and drops the target that CaptureImage
  // would reopen until this open succeeds. False for a null handle or one
  // that is no window: the window DC of no window is the screen's.
  bool BeginOpen(HWND hWnd);
  bool InitParam(HWND hWnd, RECT rect);
  // CaptureImage's own reopen of the target it holds; a failure keeps the
  // target, so that the next frame tries it again.
  bool ReopenTarget(RECT rect);
  // True when open, or reopened on the target of the last successful open.
  bool ReopenIfClosed();
  bool WinSizeChanged();
  // Fills the record and notes a new image, presented when it was taken.
  void SaveImageInfo(BMP& frame);
  // The frame just delivered repeats the last image: taken again now.
  void NoteRepeatedImage();
  // A new image delivered without a record (the Magnifier's callable).
  void NoteNewImage();
  int GetImageWidth();
  int GetImageHeight();
  std::wstring GetDisplayName();
  int GetMonitorOrigin();
  // Draws the system cursor into a width x height frame of 0xAARRGGBB
  // pixels; rotation is the display's DMDO_* orientation.
  void DrawCursorIcon(void* pixels, int width, int height, unsigned long rotation);
  // True: the cursor position comes from GetCursorInfo, not the mouse hook.
  void DrawCursorIconType(bool fromCursorInfo);
  // The changed regions of a width x height frame: none, the whole frame,
  // or one more rectangle (the whole frame when the list cannot grow).
  void ClearChangedRects(int width, int height);
  void SetWholeFrameChanged(int width, int height);
  void AddChangedRect(const RECT& rect);
  // A frame was given: its system cursor is read now when the host has
  // asked for the pointer layer before, else only when the frame draws the
  // cursor or the layer is asked for. One reading serves both.
  void NoteSystemPointer();
  // A frame of the back ends that compare, in this order: BeginFrameCopy
  // before m_frameBuffer is overwritten; TakeFrameRows brings the new rows
  // into m_frameBuffer, opaque, compared with a cursor-free history of the
  // last frame (src may be m_frameBuffer itself); then SaveImageInfo and
  // the cursor; ReportFrameChanges sets the changed rectangles, the whole
  // frame where nothing was compared.
  void BeginFrameCopy();
  void TakeFrameRows(const uint8_t* src, ptrdiff_t pitch);
  void ReportFrameChanges();
  // Compares an image that is not copied (the Magnifier's) with a copy of
  // the last one kept in m_frameBuffer, and sets the changed rectangles.
  void CompareUncopiedFrame(const uint8_t* pixels, ptrdiff_t pitch, int width, int height);
  // The next frame is given whole.
  void ForgetLastFrame();
  // Frees the frame buffer and the one kept beside it.
  void ReleaseFrames();

  bool m_ready;
  HWND m_hWnd;
  RECT m_captureRect;
  uint32_t* m_frameBuffer;
  bool m_extendScreen;
  RECT m_requestedRect;
  RECT m_monitorRect;
  int32_t m_imageWidth;
  int32_t m_imageHeight;
  int64_t m_startTime;
  std::atomic<bool> m_cursorVisible;
  bool m_dpiServerConnected;
  double m_systemDpi;
  std::atomic<uint32_t> m_monitorDpi;
  std::unique_ptr<DpiMonitorClient> m_dpiClient;
  std::wstring m_monitorName;
  uint32_t m_monitorTargetId;
  MouseTracker* m_mouseTracker;
  bool m_cursorFromCursorInfo;
  // The held window and rectangle come from an open that succeeded, so a
  // closed capturer may reopen them; never after an open the host saw fail.
  bool m_reopenable;
  // Deleting this capturer ends every running ZTMonitorDpi.exe.
  bool m_stopsDpiServer;
  // The display's geometry was read since a back end last cleared this:
  // what else it follows of the display (an orientation) is due too.
  bool m_geometryRead;
  // The frame rectangle that the last DrawCursorIcon may have written;
  // empty when it wrote nothing.
  RECT m_cursorIconRect;
  // Of the last frame delivered; a back end that knows more of its image
  // (DXGI's present times) amends it after SaveImageInfo.
  ZTFrameInfo m_frameInfo;
  // An open that CaptureImage makes by itself (ReopenTarget): the frames go
  // on counting.
  bool m_reopening;
  // The performance counter's 100 ns plus this are 100 ns since 1970 on the
  // wall clock as it read when the start time was last set (or the capturer
  // was made).
  int64_t m_unixOffset100ns;

 private:
  friend struct ZTCaptureTestPeer;
  // Its back ends are its own parts: deleting one must not end the helper
  // that the host runs for it.
  friend class ZTAutoCapture;

  uint32_t GetTimeStamp();
  uint32_t TimeStampAt(int64_t time100ns) const;
  RECT GetMonitorRect();
  void ConnectToServer();
  void DpiClientCallBack(unsigned int value);
  void StopDpiMonitorServer();
  double GetSystemDpi();
  double GetEnumDisplayDevices();
  bool CursorPosInvalid(const CURSORINFO& cursorInfo, const ICONINFO& iconInfo, int column,
                        int row, int width, int height, int rotation);
  static unsigned int MixARGBColor(unsigned int src, unsigned int dst);
  RECT TargetIdRect();
  // True when the geometry must be read before this frame: the display
  // generation moved since the last reading, that reading is a second old,
  // or nothing hears the display broadcasts. The reading is then renewed.
  bool GeometryReadDue();
  void TakeGeometryReading(uint32_t generation, uint64_t now);
  // The differ, sized for width x height frames; false when it cannot be.
  bool HistoryReady(int width, int height);

  // Kept from call to call and only ever grown, so that a steady frame
  // allocates nothing: the cursor's bitmap copies and the arrays of the
  // display-configuration query. Freed by the destructor.
  uint8_t* m_maskBits;
  size_t m_maskBitsSize;
  uint8_t* m_colorBits;
  size_t m_colorBitsSize;
  DISPLAYCONFIG_PATH_INFO* m_configPaths;
  uint32_t m_configPathCount;
  DISPLAYCONFIG_MODE_INFO* m_configModes;
  uint32_t m_configModeCount;
  // When the geometry was last read: the display generation and the tick
  // count then.
  uint32_t m_geometryGeneration;
  uint64_t m_geometryTick;
  bool m_geometryTaken;

  // The history (the last frame before its cursor), the block differ and their state: comparing
  // this frame, m_frameBuffer holds the last frame given, the rectangles
  // are the differ's, and the cursor's place in the last frame.
  uint32_t* m_spareFrame;
  BlockDiffer* m_differ;
  bool m_changeDetection;
  bool m_comparing;
  bool m_lastFrameKept;
  bool m_changedByDiffer;
  // The last frame's pixels under its cursor, and where they lie.
  RECT m_cursorBefore;
  uint32_t* m_cursorPatch;
  size_t m_cursorPatchSize;

  RECT* m_changedRects;
  int32_t m_changedCount;
  int32_t m_changedCapacity;
  // One rectangle, the whole m_changedWidth x m_changedHeight frame.
  bool m_changedWhole;
  int32_t m_changedWidth;
  int32_t m_changedHeight;

  // The last frame's reading of the system cursor (taken once, on first
  // use), where the cursor drawing puts it, and the image built from it.
  const CURSORINFO& SystemCursor();
  CURSORINFO m_systemCursor;
  bool m_systemCursorRead;
  bool m_pointerLayerAsked;
  POINT m_systemCursorAt;
  HCURSOR m_pointerImageCursor;
  POINT m_pointerHotSpot;
  int32_t m_pointerImageWidth;
  int32_t m_pointerImageHeight;
  uint32_t m_pointerShapeId;
  uint32_t* m_pointerImage;
  size_t m_pointerImageSize;
};
