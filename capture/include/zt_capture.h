/* The C interface of ZTWinScreenCapture.dll, for hosts that cannot use its
 * C++ classes: programs built with MSVC or another compiler than the DLL's,
 * and other languages (C#, Python, Rust, Go) through their foreign-function
 * interfaces. C99 or C++; __cdecl; the export names are undecorated
 * (zt_capturer_open) in the 32-bit DLL as in the 64-bit one.
 *
 * Each function forwards to the capturer classes (ZTWinScreenCapture.h and
 * the back-end headers say what they do) and reports by a status code:
 *
 *   ZT_OK                the operation succeeded
 *   ZT_FAILED            the operation returned false; a capture whose frame
 *                        row would not fit the stride's int32_t (a rectangle
 *                        that tall on an output turned by 90 degrees)
 *   ZT_INVALID_ARGUMENT  a null, destroyed or foreign handle; a null pointer
 *                        where one is needed; an unknown back end; a rectangle
 *                        whose row of width * 4 bytes exceeds the stride's
 *                        int32_t
 *   ZT_UNSUPPORTED       the back end does not have the operation:
 *                        zt_capturer_set_frame_callback on any back end but
 *                        the Magnifier; ZT_FORMAT_RGBA16F on any but DXGI
 *                        (and ZT_BACKEND_AUTO while it captures with DXGI);
 *                        zt_capturer_set_gpu_frames(h, 1) and
 *                        zt_capturer_gpu_frame likewise on any but DXGI
 *                        (and AUTO while DXGI captures); zt_capturer_change_rect and
 *                        zt_capturer_close on the Magnifier (it always
 *                        captures the whole virtual screen and its windows
 *                        live until zt_capturer_destroy). The setters and
 *                        zt_capturer_run_dpi_monitor belong to every back end
 *                        (the Magnifier ignores the cursor, monitor and
 *                        extended-screen settings, as its class does)
 *   ZT_OUT_OF_MEMORY     an allocation failed; nothing changed that the call
 *                        had not done before it
 *   ZT_INTERNAL          any other exception, stopped here
 *
 * No exception leaves a function of this interface. A destroyed handle, or a
 * pointer to memory that is not a capturer, is refused where the tag in the
 * handle's object tells (it is never written through); a null one always.
 * Calls on one handle must not overlap: drive each capturer from one thread
 * at a time, as the classes need. The one exception is
 * zt_capturer_set_cursor_visible, which may run on any thread while another
 * call runs on the same handle. No call may overlap zt_capturer_destroy of
 * its handle or follow it: a setter racing the destroy writes into freed
 * memory. Different handles may be used on different threads at once. The
 * layer copies nothing: a frame's pixels are the capturer's own buffer. */
#ifndef ZT_CAPTURE_H
#define ZT_CAPTURE_H

#ifdef _WIN32
#include <windows.h>
#else
#include <simwin/win32.h> /* the simulated desktop of the host tests */
#endif
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ZT_CALL __cdecl
#else
#define ZT_CALL
#endif
#if defined(_WIN32) && defined(ZTCAPTURE_BUILD)
#define ZT_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(ZTCAPTURE_STATIC)
#define ZT_API __declspec(dllimport)
#else
#define ZT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One capturer of one back end. */
typedef struct zt_capturer zt_capturer;

/* One frame: height rows of width pixels, top down, no gap between rows:
 * BGRA bytes with alpha 255 (opaque, whatever the display's fourth byte
 * holds), stride width * 4, or for ZT_FORMAT_RGBA16F four half floats
 * (red, green, blue, alpha), stride width * 8; size = height * stride;
 * timestamp in milliseconds since the start time, on the clock of
 * zt_capturer_frame_info's times (it never goes back). data points into the
 * capturer's buffer: valid until the next call on the same capturer; never
 * free it. */
typedef struct zt_frame {
  int32_t width;
  int32_t height;
  int32_t stride;
  uint32_t size;
  uint32_t timestamp;
  const uint8_t* data;
} zt_frame;

/* The back ends, as the classes ZTGDIScreenCapture, ZTPrintWindowCapture,
 * ZTDXScreenCapture, ZTDXGIScreenCapture and ZTMagnifierCapture; and
 * ZTAutoCapture, which opens the first of DXGI, Direct3D 9 and GDI (for a
 * window: PrintWindow and GDI) that works and falls back when one stops. */
enum {
  ZT_BACKEND_GDI = 1,
  ZT_BACKEND_PRINTWINDOW = 2,
  ZT_BACKEND_D3D9 = 3,
  ZT_BACKEND_DXGI = 4,
  ZT_BACKEND_MAGNIFIER = 5,
  ZT_BACKEND_AUTO = 6
};

enum {
  ZT_OK = 0,
  ZT_FAILED = 1,
  ZT_INVALID_ARGUMENT = 2,
  ZT_UNSUPPORTED = 3,
  ZT_OUT_OF_MEMORY = 4,
  ZT_INTERNAL = 5
};

/* A new capturer; null for an unknown back end or when memory runs out. The
 * first capturer of the process starts the library's mouse hook thread, and
 * the last one destroyed ends it: not from DllMain. */
ZT_API zt_capturer* ZT_CALL zt_capturer_create(int backend);
/* Closes it (as the back end's destructor does) and frees it; null, a
 * destroyed or a foreign handle is ignored. */
ZT_API void ZT_CALL zt_capturer_destroy(zt_capturer* capturer);

/* CreateCapturer(window, {left, top, right, bottom}): a rectangle in
 * virtual-desktop pixels, right and bottom exclusive. GetDesktopWindow()
 * stands for a monitor or a desktop rectangle. The Magnifier ignores both
 * and captures the whole virtual screen. ZT_FAILED when it cannot open, for
 * a null window or a handle that is no (longer a) window, a rectangle of
 * negative size or of a frame beyond 4 GiB, and when the frame buffer
 * cannot be allocated; then no capture gives a frame until an open
 * succeeds. */
ZT_API int ZT_CALL zt_capturer_open(zt_capturer* capturer, HWND window, int left, int top,
                                    int right, int bottom);
/* ChangeWindowRect: reopens on the same window with a new rectangle. */
ZT_API int ZT_CALL zt_capturer_change_rect(zt_capturer* capturer, int left, int top, int right,
                                           int bottom);
/* CaptureImage: one frame into the capturer's buffer, described in *frame.
 * ZT_FAILED leaves *frame untouched; so does a DXGI capturer whose screen
 * has not changed, with ZT_OK (the pixels stay valid). The Magnifier hands
 * its frames to the frame callback instead: ZT_OK when it received one
 * during this call, *frame untouched. */
ZT_API int ZT_CALL zt_capturer_capture(zt_capturer* capturer, zt_frame* frame);
/* DestroyCapturer: closes and frees the back end's resources and the frame
 * buffer; the capturer may be opened again. */
ZT_API int ZT_CALL zt_capturer_close(zt_capturer* capturer);
/* GetInitRotation: DXGI's DXGI_MODE_ROTATION found at open (1 identity to 4
 * turned 270 degrees); -1 for none, every other back end, and a null,
 * destroyed or foreign handle. */
ZT_API int ZT_CALL zt_capturer_init_rotation(const zt_capturer* capturer);
/* The ZT_BACKEND_* that captures: for ZT_BACKEND_AUTO the one it uses now,
 * which a fallback inside zt_capturer_capture may change, and 0 while none
 * is in use (closed, or waiting to start its order over after a secure
 * desktop); for any other the capturer's own. 0 for a null, destroyed or
 * foreign handle. */
ZT_API int ZT_CALL zt_capturer_active_backend(const zt_capturer* capturer);

/* The setters take effect at the next frame; visible and on are booleans. */
ZT_API int ZT_CALL zt_capturer_set_cursor_visible(zt_capturer* capturer, int visible);
ZT_API int ZT_CALL zt_capturer_set_extend_screen(zt_capturer* capturer, int on);
/* A display device name as EnumDisplaySettingsW takes it
 * (L"\\\\.\\DISPLAY1"); null or empty: none. The DXGI back end opens only
 * for the output of exactly this name. */
ZT_API int ZT_CALL zt_capturer_set_monitor_name(zt_capturer* capturer, const wchar_t* name);
/* A display-configuration target id; 0: none. A name, when set, wins. */
ZT_API int ZT_CALL zt_capturer_set_monitor_target_id(zt_capturer* capturer, unsigned int id);
/* Milliseconds since 1970-01-01 UTC that frame timestamps count from. The
 * wall clock is read when it is set (or the capturer made) and the
 * performance counter counts on from there: setting the system time later
 * moves no timestamp. */
ZT_API int ZT_CALL zt_capturer_set_start_time(zt_capturer* capturer, int64_t ms);
/* RunDpiMonitorServer: restarts ZTMonitorDpi.exe from the DLL's folder and
 * waits until it is idle (a process start or more: once, not per frame);
 * ZT_FAILED when it could not be started. */
ZT_API int ZT_CALL zt_capturer_run_dpi_monitor(zt_capturer* capturer);

enum { ZT_FORMAT_BGRA8 = 1, ZT_FORMAT_RGBA16F = 2 };
/* The pixels zt_capturer_capture gives from the next frame on: BGRA8 (the
 * default; an HDR desktop tone-mapped to SDR) or RGBA16F (the DXGI back end's
 * linear scRGB half floats, stride width * 8). */
ZT_API int ZT_CALL zt_capturer_set_pixel_format(zt_capturer* capturer, int format);
/* ZT_INVALID_ARGUMENT for a format that is neither. The DXGI back end takes
 * both; the others refuse RGBA16F with ZT_UNSUPPORTED, and ZT_BACKEND_AUTO
 * takes it only while DXGI captures, until a fallback (frames from then on
 * are BGRA8: zt_capturer_color_info says which). In RGBA16F, 1.0 is 80 nits
 * and SDR white lies at sdr_white_nits / 80; an SDR desktop comes as its
 * colours made linear at that white, and the pointer likewise. */
typedef struct zt_color_info {
  int32_t hdr;            /* 1 when the output is in an HDR colour space */
  int32_t format;         /* ZT_FORMAT_* of the frames now given */
  float sdr_white_nits;   /* the SDR white level in use, in nits (80 when unknown) */
  float max_nits;         /* the output's peak luminance as DXGI reports it; 0 when unknown */
} zt_color_info;
/* What the captured output's colours are; ZT_INVALID_ARGUMENT for a null
 * info. The DXGI back end reads them at open and, through its frames, at
 * most once a second; every other back end, and any while closed, reports
 * {0, ZT_FORMAT_BGRA8, 80, 0} (format: the one asked for until a frame has
 * come). */
ZT_API int ZT_CALL zt_capturer_color_info(const zt_capturer* capturer, zt_color_info* info);

/* The Magnifier's frames: pixels are width * height BGRA pixels, rows of
 * width * 4 bytes, the Magnification API's own buffer as it is (alpha
 * included), valid only while the
 * callback runs; called inside zt_capturer_capture on its thread. */
typedef void(ZT_CALL* zt_frame_callback)(void* user, const void* pixels, int width, int height);
/* Registers callback with user for the Magnifier's frames; a null callback
 * delivers none. Not while zt_capturer_capture runs. Other back ends:
 * ZT_UNSUPPORTED. */
ZT_API int ZT_CALL zt_capturer_set_frame_callback(zt_capturer* capturer,
                                                  zt_frame_callback callback, void* user);

/* A rectangle of frame pixels, right and bottom exclusive. */
typedef struct zt_rect {
  int32_t left, top, right, bottom;
} zt_rect;
/* The rectangles, in the frame's pixels (right and bottom exclusive), where
 * the last frame that zt_capturer_capture gave differs from the one before
 * it; their union covers every changed pixel. *count gets the total; the
 * first min(total, capacity) are written. rects may be null when capacity
 * is 0. DXGI reports what the duplication says changed. GDI, PrintWindow,
 * Direct3D 9 and the Magnifier compare each frame with the one before in
 * blocks of 32 x 32 pixels (the last column and row of blocks partial):
 * their rectangles cover every changed pixel and may cover unchanged ones
 * up to the block size; they do not overlap. A total of 0 when the frame
 * equals the one before in every byte (a DXGI time-out, a pointer-only
 * update with the cursor not drawn, an unchanged screen under a cursor that
 * stayed): the host may skip encoding it. With the cursor drawn into
 * frames, its old and new places are changed regions where they differ.
 * One rectangle, the whole frame, for the first frame after any open, a
 * size change or a failed frame, for the first frame of a back end that
 * the automatic capturer falls back to, and for every frame with change
 * detection off. ZT_INVALID_ARGUMENT for a null count, a negative
 * capacity, a null rects with capacity above 0, and a bad handle. */
ZT_API int ZT_CALL zt_capturer_changed_rects(const zt_capturer* capturer, zt_rect* rects,
                                              int capacity, int* count);

/* Whether GDI, PrintWindow, Direct3D 9 and the Magnifier compare frames
 * for zt_capturer_changed_rects (on: the default), or report every frame
 * whole (off: for hosts that never read the regions; the copy of the last
 * frame is freed). DXGI is told what changed and is not affected; the
 * automatic capturer passes it on to every back end it uses. Takes effect
 * at the next frame. */
ZT_API int ZT_CALL zt_capturer_set_change_detection(zt_capturer* capturer, int on);

/* The pointer over a frame, for hosts that draw it themselves. */
typedef struct zt_pointer {
  int32_t visible;        /* 1 when the pointer is shown over the frame */
  int32_t left, top;      /* its image's top-left in frame pixels; may lie outside the frame */
  int32_t width, height;  /* of the image */
  int32_t hot_x, hot_y;   /* the hot spot within the image */
  uint32_t shape_id;      /* changes whenever the image changes */
  const uint8_t* image;   /* height rows of width BGRA pixels, straight alpha; valid until the next call on this capturer */
} zt_pointer;
/* The pointer of the last frame that zt_capturer_capture gave, drawn into
 * it or not (zt_capturer_set_cursor_visible(h, 0) leaves the drawing to the
 * host). DXGI takes it from the duplication's pointer position and shape,
 * the other back ends from the system cursor. Pixels that invert what lies
 * under them (a monochrome pointer's AND 1 and XOR 1, a masked-colour
 * pointer's mask with a non-zero colour) are given as opaque black. visible
 * 0, every other field 0 and image null when no pointer is known.
 * ZT_INVALID_ARGUMENT for a null pointer and a bad handle. */
ZT_API int ZT_CALL zt_capturer_pointer(const zt_capturer* capturer, zt_pointer* pointer);

/* Frames that stay on the GPU, for hosts that encode there (the hardware
 * H.264/HEVC/AV1 encoders take Direct3D 11 textures). Only the DXGI back
 * end has them; ZT_BACKEND_AUTO only while DXGI captures, and a fallback
 * ends them (zt_capturer_capture then gives CPU frames again, data not
 * null). With them on, zt_capturer_capture returns ZT_OK with the frame's
 * width, height and timestamp, data NULL and size and stride 0, and the
 * pixels are in the texture that zt_capturer_gpu_frame gives: the capture
 * rectangle in the frame's orientation, as a CPU frame holds it, in a
 * texture of default usage bindable as a shader resource
 * (D3D11_BIND_SHADER_RESOURCE), kept from frame to frame and updated in the
 * changed regions only (zt_capturer_changed_rects names them) by copies on
 * the GPU; no Map of it and no CPU copy of its pixels. The pointer, with
 * the cursor visible, is drawn into it by a round trip of its own small box
 * only, and erased again; zt_capturer_pointer works as for CPU frames.
 * In ZT_FORMAT_RGBA16F the texture is the half-float image. In BGRA8 from
 * an HDR desktop (and in RGBA16F from an SDR one) the conversion is not
 * done on the GPU: the frame is made on the CPU as a CPU frame is and its
 * changed regions are uploaded into the texture. */
typedef struct zt_gpu_frame {
  void* device;   /* ID3D11Device* the texture lives on; not AddRef'd, valid while the capturer stays open on this output */
  void* texture;  /* ID3D11Texture2D*, owned by the capturer, valid until its next capture, close or destroy */
  int32_t width;
  int32_t height;
  int32_t format; /* ZT_FORMAT_BGRA8 or ZT_FORMAT_RGBA16F */
} zt_gpu_frame;
/* GPU frames on or off, from the next capture on; on is a boolean.
 * ZT_UNSUPPORTED for on on any back end but DXGI, and on ZT_BACKEND_AUTO
 * while it does not capture with DXGI; off is ZT_OK everywhere. */
ZT_API int ZT_CALL zt_capturer_set_gpu_frames(zt_capturer* capturer, int on);
/* The GPU frame of the last zt_capturer_capture. ZT_FAILED, *frame
 * untouched, while GPU frames are off or no GPU frame is held (before the
 * first frame after an open, and after a capture that reopened or lost the
 * duplication); ZT_UNSUPPORTED on a back end without them (ZT_BACKEND_AUTO
 * while it does not capture with DXGI); ZT_INVALID_ARGUMENT for a null
 * frame and a bad handle.
 *
 * The device is the one the output is duplicated on (the adapter that owns
 * it), made multithread-protected (ID3D10Multithread), so that the host may
 * use it and its immediate context from its encoder's thread while this
 * capturer runs on another. The host may AddRef either object for its own
 * use, copy the texture into its own resources, bind it as a shader
 * resource, and hand it to an encoder on that device. It must not Release
 * what it did not AddRef, write into the texture, or read it after the
 * next capture, close or destroy of this capturer: finish the encoder's
 * read (or copy it) before calling zt_capturer_capture again. A reopen of
 * the capturer (after lost access, a mode change or a rotation) may bring
 * another device: compare frame->device with the last one. */
ZT_API int ZT_CALL zt_capturer_gpu_frame(const zt_capturer* capturer, zt_gpu_frame* frame);
/* When the last frame's image was presented and captured, and which image
 * it is. The times share one clock, the performance counter's
 * (QueryPerformanceCounter scaled to 100 ns units), which never goes back
 * and is not moved by setting the system time; a host compares them with
 * its own QueryPerformanceCounter readings. */
typedef struct zt_frame_info {
  int64_t present_time_100ns; /* when the image was presented, 100 ns units of the performance counter's clock (QueryPerformanceCounter scaled); 0 when unknown */
  int64_t capture_time_100ns; /* when this call acquired or copied it, same clock; never 0 after a frame */
  uint64_t frame_id;          /* 1 for the first image after an open, +1 for every new image; the same id when the previous image is delivered again */
  uint32_t accumulated_frames;/* presents the image covers (DXGI); 1 for the other back ends' new images, 0 when repeated */
  int32_t  repeated;          /* 1 when this call delivered no new image (DXGI time-out), else 0 */
} zt_frame_info;
/* GetFrameInfo: of the last zt_capturer_capture that returned ZT_OK (a
 * failed one changes nothing); all 0 before the first frame after an open.
 * DXGI takes the present time from the duplication (the last present known
 * when a frame brings only a pointer update); the other back ends give the
 * capture time. The ids count on across the capturer's own reopens and
 * ZT_BACKEND_AUTO's fallbacks; zt_capturer_open and zt_capturer_change_rect
 * start them again. The Magnifier's frames count as they reach the frame
 * callback, which may ask. ZT_INVALID_ARGUMENT for a null info and a bad
 * handle. */
ZT_API int ZT_CALL zt_capturer_frame_info(const zt_capturer* capturer, zt_frame_info* info);

/* The library's version, "major.minor.patch". */
ZT_API const char* ZT_CALL zt_version(void);
/* A short English text for a status code; never null. */
ZT_API const char* ZT_CALL zt_status_string(int status);

#ifdef __cplusplus
}
#endif

#endif
