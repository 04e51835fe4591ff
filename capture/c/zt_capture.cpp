// The C functions: each checks its handle, forwards to the capturer and
// turns the result, or any exception, into a status code.
#include "zt_capture.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ZTAutoCapture.h"
#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTMagnifierCapture.h"
#include "ZTPrintWindowCapture.h"
#include "c/CapturerHandle.h"
#include "platform/win32.h"

#ifndef ZT_VERSION
#error "the build defines ZT_VERSION, the project's version"
#endif

namespace {

// The capturers report only true or false, so each failure passed through here becomes the same
// ZT_FAILED, without a cause.
int Status(bool ok) { return ok ? ZT_OK : ZT_FAILED; }

// Runs fn(capturer) for a live handle; fn returns a status.
template <class Fn>
int Call(const zt_capturer* handle, Fn fn) {
  // Of reads only the tag before it hands out the capturer. A null or destroyed handle ends here,
  // so the lambdas below can count on a live capturer and check only their own arguments.
  ZTWinScreenCapture* capturer = zt_capturer::Of(handle);
  if (!capturer) return ZT_INVALID_ARGUMENT;
  // No exception may cross into a C caller. std::bad_alloc is caught first because the catch-all
  // after it would otherwise report lack of memory as ZT_INTERNAL.
  try {
    return fn(*capturer);
  } catch (const std::bad_alloc&) {
    return ZT_OUT_OF_MEMORY;
  } catch (...) {
    return ZT_INTERNAL;
  }
}

// The record cannot describe a row wider than its int32_t stride.
bool RowFitsStride(int64_t width) { return width <= INT32_MAX / 4; }

// Widened before the subtraction, as the host may pass any two ints: from -2147483648 to
// 2147483647 is 4294967295, which overflows an int but is still judged correctly by RowFitsStride.
// An inverted rectangle gives a negative width, which passes that check and is left to the back
// end.
int64_t Width(int left, int right) { return static_cast<int64_t>(right) - left; }

// Compares the data pointer, not the pixels behind it: it tells whether the record was written,
// not whether the picture changed.
bool SameRecord(const BMP& a, const BMP& b) {
  return a.size == b.size && a.width == b.width && a.height == b.height &&
         a.timestamp == b.timestamp && a.data == b.data;
}

// Null for every other kind of capturer, so it serves both as a test and as access to the
// Magnifier's own methods.
ZTMagnifierCapture* AsMagnifier(ZTWinScreenCapture& capturer) {
  return dynamic_cast<ZTMagnifierCapture*>(&capturer);
}

// The ZT_BACKEND_* that captures for c; 0 for none.
int BackendOf(ZTWinScreenCapture& c) {
  // The automatic capturer answers with the back end it is using now, which can change during a
  // capture when it falls back. The strings must match those of ZTAutoCapture::NameOf; the empty
  // name it gives while no back end is in use falls through to 0.
  if (auto* automatic = dynamic_cast<ZTAutoCapture*>(&c)) {
    const char* name = automatic->ActiveBackendName();
    if (std::strcmp(name, "gdi") == 0) return ZT_BACKEND_GDI;
    if (std::strcmp(name, "printwindow") == 0) return ZT_BACKEND_PRINTWINDOW;
    if (std::strcmp(name, "d3d9") == 0) return ZT_BACKEND_D3D9;
    if (std::strcmp(name, "dxgi") == 0) return ZT_BACKEND_DXGI;
    return 0;
  }
  if (dynamic_cast<ZTGDIScreenCapture*>(&c)) return ZT_BACKEND_GDI;
  if (dynamic_cast<ZTPrintWindowCapture*>(&c)) return ZT_BACKEND_PRINTWINDOW;
  if (dynamic_cast<ZTDXScreenCapture*>(&c)) return ZT_BACKEND_D3D9;
  if (dynamic_cast<ZTDXGIScreenCapture*>(&c)) return ZT_BACKEND_DXGI;
  if (AsMagnifier(c)) return ZT_BACKEND_MAGNIFIER;
  return 0;
}

}  // namespace

extern "C" {

zt_capturer* ZT_CALL zt_capturer_create(int backend) {
  // Null stands both for an unknown back end and for an exception such as std::bad_alloc; the host
  // cannot tell them apart.
  try {
    return zt_capturer::Create(backend);
  } catch (...) {
    return nullptr;
  }
}

void ZT_CALL zt_capturer_destroy(zt_capturer* capturer) {
  try {
    zt_capturer::Destroy(capturer);
  } catch (...) {
  }
}

int ZT_CALL zt_capturer_open(zt_capturer* capturer, HWND window, int left, int top, int right,
                             int bottom) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    // Judged before the capturer is touched, so a refused rectangle leaves an open capture as it
    // was. The widest accepted is 536870911 pixels, INT32_MAX / 4; the height is not checked here.
    if (!RowFitsStride(Width(left, right))) return ZT_INVALID_ARGUMENT;
    return Status(c.CreateCapturer(window, RECT{left, top, right, bottom}));
  });
}

int ZT_CALL zt_capturer_change_rect(zt_capturer* capturer, int left, int top, int right,
                                    int bottom) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    // Comes before the width check, so a Magnifier handle gets ZT_UNSUPPORTED whatever the
    // rectangle.
    if (AsMagnifier(c)) return ZT_UNSUPPORTED;
    if (!RowFitsStride(Width(left, right))) return ZT_INVALID_ARGUMENT;
    return Status(c.ChangeWindowRect(RECT{left, top, right, bottom}));
  });
}

int ZT_CALL zt_capturer_capture(zt_capturer* capturer, zt_frame* frame) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    if (!frame) return ZT_INVALID_ARGUMENT;
    // Starts as the host's record, so that a call that leaves the BMP
    // untouched (the Magnifier's, a DXGI time-out) leaves *frame untouched.
    const BMP before{frame->size, frame->width, frame->height, frame->timestamp,
                     const_cast<uint8_t*>(frame->data)};
    // The capturer writes to a copy, so a failed capture leaves the host's record whole. The
    // record's fields are read before they are written: the host must initialise it before the
    // first call and pass it back unchanged for a repeated frame to keep its meaning.
    BMP bmp = before;
    if (!c.CaptureImage(bmp)) return ZT_FAILED;
    // Nothing was written, so the stride of the earlier call still holds and is left alone.
    if (SameRecord(bmp, before)) return ZT_OK;
    // The frame's own width: on an output turned by 90 degrees it is the
    // rectangle's height, which the open did not judge.
    if (!RowFitsStride(bmp.width)) return ZT_FAILED;
    // Reached only once the checks have passed, so the host never sees a half-written record. The
    // stride follows from the bytes per row: at 1920 by 1080, a size of 16588800 gives 15360 a
    // row, which is 1920 * 8, so the stride is 15360; a size of 8294400 gives 7680 a row and takes
    // the 4-byte branch.
    frame->width = bmp.width;
    frame->height = bmp.height;
    // The size says the format: 4 or 8 bytes a pixel; a GPU frame has none.
    frame->stride = !bmp.data ? 0 : bmp.width * (bmp.height > 0 && bmp.width > 0 &&
                                         bmp.size / static_cast<uint32_t>(bmp.height) ==
                                             static_cast<uint32_t>(bmp.width) * 8u
                                     ? 8
                                     : 4);
    frame->size = bmp.size;
    frame->timestamp = bmp.timestamp;
    // Only the pointer is handed over; no pixels are copied here.
    frame->data = bmp.data;
    return ZT_OK;
  });
}

int ZT_CALL zt_capturer_close(zt_capturer* capturer) {
  return Call(capturer, [](ZTWinScreenCapture& c) -> int {
    if (AsMagnifier(c)) return ZT_UNSUPPORTED;
    // Ends the capture but not the handle, which stays live until zt_capturer_destroy.
    return Status(c.DestroyCapturer());
  });
}

int ZT_CALL zt_capturer_init_rotation(const zt_capturer* capturer) {
  // Call's status is dropped, so -1 is also the answer for a handle that is not live or a call
  // that throws.
  int rotation = -1;
  Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    rotation = c.GetInitRotation();
    return ZT_OK;
  });
  return rotation;
}

int ZT_CALL zt_capturer_active_backend(const zt_capturer* capturer) {
  // Stays 0 when the handle is not live, just as when no back end is in use.
  int backend = 0;
  Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    backend = BackendOf(c);
    return ZT_OK;
  });
  return backend;
}

int ZT_CALL zt_capturer_set_cursor_visible(zt_capturer* capturer, int visible) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    c.SetCursorVisible(visible != 0);
    return ZT_OK;
  });
}

int ZT_CALL zt_capturer_set_extend_screen(zt_capturer* capturer, int on) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    c.SetExtendScreen(on != 0);
    return ZT_OK;
  });
}

int ZT_CALL zt_capturer_set_monitor_name(zt_capturer* capturer, const wchar_t* name) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    // A null name becomes the empty one, since a std::wstring must not be built from a null
    // pointer. The copy may run out of memory, which Call reports.
    c.SetMonitorName(name ? std::wstring(name) : std::wstring());
    return ZT_OK;
  });
}

int ZT_CALL zt_capturer_set_monitor_target_id(zt_capturer* capturer, unsigned int id) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    c.SetMonitorTargetId(id);
    return ZT_OK;
  });
}

int ZT_CALL zt_capturer_set_start_time(zt_capturer* capturer, int64_t ms) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    c.SetStartTime(ms);
    return ZT_OK;
  });
}

int ZT_CALL zt_capturer_run_dpi_monitor(zt_capturer* capturer) {
  return Call(capturer, [](ZTWinScreenCapture& c) -> int { return Status(c.RunDpiMonitorServer()); });
}

// zt_capturer_set_pixel_format and zt_capturer_color_info cast between the two enumerations
// without a table, which is right only while the values agree.
static_assert(static_cast<int>(ZTPixelFormat::BGRA8) == ZT_FORMAT_BGRA8 &&
                  static_cast<int>(ZTPixelFormat::RGBA16F) == ZT_FORMAT_RGBA16F,
              "the C formats are the classes' own values");

int ZT_CALL zt_capturer_set_pixel_format(zt_capturer* capturer, int format) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    // Checked before the cast, so that only these two values reach a capturer.
    if (format != ZT_FORMAT_BGRA8 && format != ZT_FORMAT_RGBA16F) return ZT_INVALID_ARGUMENT;
    // The automatic capturer takes RGBA16F only while DXGI is its active back end, so the host has
    // to ask after the open. A later frame from another back end puts it back to BGRA8.
    return c.SetPixelFormat(static_cast<ZTPixelFormat>(format)) ? ZT_OK : ZT_UNSUPPORTED;
  });
}

int ZT_CALL zt_capturer_color_info(const zt_capturer* capturer, zt_color_info* info) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    if (!info) return ZT_INVALID_ARGUMENT;
    const ZTColorInfo color = c.GetColorInfo();
    info->hdr = color.hdr ? 1 : 0;
    info->format = static_cast<int32_t>(color.format);
    info->sdr_white_nits = color.sdrWhiteNits;
    info->max_nits = color.maxNits;
    return ZT_OK;
  });
}

int ZT_CALL zt_capturer_set_frame_callback(zt_capturer* capturer, zt_frame_callback callback,
                                           void* user) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    ZTMagnifierCapture* magnifier = AsMagnifier(c);
    if (!magnifier) return ZT_UNSUPPORTED;
    ZTMagnifierCapture::FrameCallback forward;
    // A null callback leaves forward empty, so the Magnifier receives an empty function rather
    // than a wrapper that would call through null. The user pointer is captured as it is and must
    // stay valid while the callback is set.
    if (callback)
      forward = [callback, user](void* pixels, int width, int height) {
        callback(user, pixels, width, height);
      };
    magnifier->SetCallBackData(std::move(forward));
    return ZT_OK;
  });
}

int ZT_CALL zt_capturer_changed_rects(const zt_capturer* capturer, zt_rect* rects, int capacity,
                                      int* count) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    if (!count || capacity < 0 || (capacity > 0 && !rects)) return ZT_INVALID_ARGUMENT;
    // The first call only counts; the second fetches no more than the host has room for. With 100
    // rectangles and a capacity of 80, 80 are copied and count says 100, which tells the host that
    // 20 are missing. A capacity of 0 with null rects just asks for the count.
    const int total = c.GetChangedRects(nullptr, 0);
    const int wanted = total < capacity ? total : capacity;
    if (wanted > 0) {
      // A frame seldom has more; more take a buffer of their own.
      RECT few[64];
      std::unique_ptr<RECT[]> many;
      RECT* got = few;
      if (wanted > 64) {
        // Without nothrow the exception would reach Call and give the same status; here the null
        // is tested instead. Count has not been written yet at this point.
        many.reset(new (std::nothrow) RECT[static_cast<size_t>(wanted)]);
        if (!many) return ZT_OUT_OF_MEMORY;
        got = many.get();
      }
      c.GetChangedRects(got, wanted);
      // Copied field by field, because RECT and zt_rect are separate types.
      for (int i = 0; i < wanted; ++i)
        rects[i] = zt_rect{got[i].left, got[i].top, got[i].right, got[i].bottom};
    }
    *count = total;
    return ZT_OK;
  });
}

int ZT_CALL zt_capturer_set_change_detection(zt_capturer* capturer, int on) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    c.SetChangeDetection(on != 0);
    return ZT_OK;
  });
}

int ZT_CALL zt_capturer_pointer(const zt_capturer* capturer, zt_pointer* pointer) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    if (!pointer) return ZT_INVALID_ARGUMENT;
    const ZTPointer p = c.GetPointerLayer();
    *pointer = zt_pointer{};
    // Without an image the host gets the zeroed record and ZT_OK: having no pointer layer is not
    // an error.
    if (!p.image) return ZT_OK;
    pointer->visible = p.visible ? 1 : 0;
    pointer->left = p.left;
    pointer->top = p.top;
    pointer->width = p.width;
    pointer->height = p.height;
    pointer->hot_x = p.hotX;
    pointer->hot_y = p.hotY;
    pointer->shape_id = p.shapeId;
    pointer->image = p.image;
    return ZT_OK;
  });
}

int ZT_CALL zt_capturer_set_gpu_frames(zt_capturer* capturer, int on) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    // The automatic capturer refuses to turn this on unless DXGI is active, so it too must be
    // asked after the open.
    return c.SetGpuFrames(on != 0) ? ZT_OK : ZT_UNSUPPORTED;
  });
}

int ZT_CALL zt_capturer_gpu_frame(const zt_capturer* capturer, zt_gpu_frame* frame) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    if (!frame) return ZT_INVALID_ARGUMENT;
    // Tested first to keep two answers apart: ZT_UNSUPPORTED when another back end is capturing,
    // ZT_FAILED when DXGI is but has no GPU frame to give, as when the automatic capturer has GPU
    // frames turned off.
    if (BackendOf(c) != ZT_BACKEND_DXGI) return ZT_UNSUPPORTED;
    ZTGpuFrame gpu{};
    if (!c.GetGpuFrame(gpu)) return ZT_FAILED;
    // The device and texture are passed on as plain pointers; this function adds no reference to
    // them.
    frame->device = gpu.device;
    frame->texture = gpu.texture;
    frame->width = gpu.width;
    frame->height = gpu.height;
    frame->format = static_cast<int32_t>(gpu.format);
    return ZT_OK;
  });
}

int ZT_CALL zt_capturer_frame_info(const zt_capturer* capturer, zt_frame_info* info) {
  return Call(capturer, [&](ZTWinScreenCapture& c) -> int {
    if (!info) return ZT_INVALID_ARGUMENT;
    // For the automatic capturer this is the record of the last frame it delivered. A failed
    // capture leaves it unchanged, while an open or a changed rectangle resets it, so frame ids
    // start again.
    const ZTFrameInfo f = c.GetFrameInfo();
    info->present_time_100ns = f.presentTime100ns;
    info->capture_time_100ns = f.captureTime100ns;
    info->frame_id = f.frameId;
    info->accumulated_frames = f.accumulatedFrames;
    info->repeated = f.repeated ? 1 : 0;
    return ZT_OK;
  });
}

const char* ZT_CALL zt_version(void) { return ZT_VERSION; }

// Needs no handle and accepts any int. The strings are literals, so the host must not free them.
const char* ZT_CALL zt_status_string(int status) {
  switch (status) {
    case ZT_OK:
      return "ok";
    case ZT_FAILED:
      return "the operation failed";
    case ZT_INVALID_ARGUMENT:
      return "invalid argument";
    case ZT_UNSUPPORTED:
      return "not supported by this back end";
    case ZT_OUT_OF_MEMORY:
      return "out of memory";
    case ZT_INTERNAL:
      return "internal error";
    default:
      return "unknown status";
  }
}

}  // extern "C"
