/* A host written in C99 that uses only the C interface of the real DLL
 * under Wine: a window of its own painted with a computable pattern,
 * captured through GDI and PrintWindow and compared pixel for pixel; a
 * desktop rectangle through Direct3D 9, checked for geometry and stability
 * (Wine limitation: its front buffer comes back black); and the status
 * codes the DLL gives where Wine lacks a back end or an argument is wrong.
 * Prints what differs and exits non-zero on any failure. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zt_capture.h>

#include "HostWindow.h"

#ifndef ZT_EXPECTED_VERSION
#error "the build defines ZT_EXPECTED_VERSION"
#endif

static int failures = 0;

#define CHECK(cond, ...)                                        \
  do {                                                          \
    if (!(cond)) {                                              \
      ++failures;                                               \
      printf("FAILED line %d: %s: ", __LINE__, #cond);          \
      printf(__VA_ARGS__);                                      \
      printf("\n");                                             \
    }                                                           \
  } while (0)

/* The pattern of PatternScene.h: no two pixels of a window alike. */
static uint32_t PatternPixel(int x, int y, int seed) {
  uint32_t r = (uint32_t)x & 0xFF;
  uint32_t g = (uint32_t)y & 0xFF;
  uint32_t b = (uint32_t)(seed << 4 | (x >> 8 & 3) << 2 | (y >> 8 & 3)) & 0xFF;
  return r << 16 | g << 8 | b;
}

enum { kSeed = 3 };

static void Paint(HWND hwnd, HDC dc) {
  RECT client;
  BITMAPINFO info;
  uint32_t* pixels;
  int w, h, x, y;
  GetClientRect(hwnd, &client);
  w = client.right;
  h = client.bottom;
  pixels = (uint32_t*)malloc((size_t)w * (size_t)h * 4);
  if (!pixels) return;
  for (y = 0; y < h; ++y)
    for (x = 0; x < w; ++x) pixels[(size_t)y * (size_t)w + (size_t)x] = PatternPixel(x, y, kSeed);
  memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h; /* top down */
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, (DWORD)w, (DWORD)h, 0, 0, 0, (UINT)h, pixels, &info,
                    DIB_RGB_COLORS);
  free(pixels);
}

static long Differing(const zt_frame* frame, int* firstX, int* firstY, uint32_t* firstGot) {
  long differing = 0;
  int x, y;
  for (y = 0; y < frame->height; ++y) {
    const uint32_t* row = (const uint32_t*)(frame->data + (size_t)y * (size_t)frame->stride);
    for (x = 0; x < frame->width; ++x) {
      if ((row[x] & 0xFFFFFF) == PatternPixel(x, y, kSeed)) continue;
      if (differing++ == 0) {
        *firstX = x;
        *firstY = y;
        *firstGot = row[x];
      }
    }
  }
  return differing;
}

static int RecordDescribes(const zt_frame* frame, int width, int height) {
  return frame->width == width && frame->height == height && frame->stride == width * 4 &&
         frame->size == (uint32_t)(width * height * 4) && frame->data != NULL;
}

/* Frames of the window (or of the desktop under it) until one shows the
 * pattern or five seconds pass; active is the back end that captured. */
static void CapturesThePattern(const char* name, int backend, int active, HWND window,
                               RECT rect) {
  zt_capturer* capturer = zt_capturer_create(backend);
  zt_frame frame;
  int status = ZT_FAILED, x = 0, y = 0;
  long differing = -1;
  uint32_t got = 0;
  DWORD start = GetTickCount();
  memset(&frame, 0, sizeof frame);
  CHECK(capturer != NULL, "%s: no capturer", name);
  if (!capturer) return;
  CHECK(zt_capturer_set_cursor_visible(capturer, 0) == ZT_OK, "%s", name);
  status = zt_capturer_open(capturer, window, rect.left, rect.top, rect.right, rect.bottom);
  CHECK(status == ZT_OK, "%s: open gave %s", name, zt_status_string(status));
  while (status == ZT_OK && differing != 0 && GetTickCount() - start < 5000) {
    Flush(20);
    status = zt_capturer_capture(capturer, &frame);
    if (status == ZT_OK) differing = Differing(&frame, &x, &y, &got);
  }
  CHECK(status == ZT_OK, "%s: capture gave %s", name, zt_status_string(status));
  CHECK(RecordDescribes(&frame, rect.right - rect.left, rect.bottom - rect.top),
        "%s: %dx%d, stride %d, %u bytes", name, (int)frame.width, (int)frame.height,
        (int)frame.stride, (unsigned)frame.size);
  CHECK(differing == 0, "%s: %ld pixels differ, the first (%d, %d): %08x, expected %08x", name,
        differing, x, y, (unsigned)got, (unsigned)PatternPixel(x, y, kSeed));
  CHECK(zt_capturer_active_backend(capturer) == active, "%s: captured through back end %d", name,
        zt_capturer_active_backend(capturer));
  {
    /* These back ends cannot tell what changed: the whole frame. */
    zt_rect changed = {-1, -1, -1, -1};
    int count = -1;
    zt_pointer pointer;
    CHECK(zt_capturer_changed_rects(capturer, &changed, 1, &count) == ZT_OK && count == 1 &&
              changed.left == 0 && changed.top == 0 && changed.right == frame.width &&
              changed.bottom == frame.height,
          "%s: %d changed rectangles, the first (%d, %d, %d, %d)", name, count, (int)changed.left,
          (int)changed.top, (int)changed.right, (int)changed.bottom);
    CHECK(zt_capturer_changed_rects(capturer, NULL, 0, NULL) == ZT_INVALID_ARGUMENT,
          "%s: a null count", name);
    CHECK(zt_capturer_pointer(capturer, &pointer) == ZT_OK &&
              (pointer.image != NULL || pointer.visible == 0),
          "%s: the pointer record", name);
  }
  CHECK(zt_capturer_close(capturer) == ZT_OK, "%s", name);
  zt_capturer_destroy(capturer);
  printf("%s: the window's %dx%d pattern %s\n", name, (int)(rect.right - rect.left),
         (int)(rect.bottom - rect.top), differing == 0 ? "captured exactly" : "NOT captured");
}

/* Wine limitation: the front buffer is black, so three frames are checked
 * for their record and for showing the same bytes each time. */
static void D3D9CapturesAStableRectangle(void) {
  const RECT rect = {100, 100, 420, 340};
  zt_capturer* capturer = zt_capturer_create(ZT_BACKEND_D3D9);
  zt_frame frame;
  unsigned char* first = NULL;
  int i, status;
  uint32_t lastTimestamp = 0;
  memset(&frame, 0, sizeof frame);
  CHECK(capturer != NULL, "d3d9: no capturer");
  if (!capturer) return;
  zt_capturer_set_cursor_visible(capturer, 0);
  status = zt_capturer_open(capturer, GetDesktopWindow(), rect.left, rect.top, rect.right, rect.bottom);
  CHECK(status == ZT_OK, "d3d9: open gave %s", zt_status_string(status));
  for (i = 0; status == ZT_OK && i < 3; ++i) {
    status = zt_capturer_capture(capturer, &frame);
    CHECK(status == ZT_OK, "d3d9 frame %d: %s", i, zt_status_string(status));
    if (status != ZT_OK) break;
    CHECK(RecordDescribes(&frame, 320, 240), "d3d9 frame %d: %dx%d, stride %d", i,
          (int)frame.width, (int)frame.height, (int)frame.stride);
    CHECK(frame.timestamp >= lastTimestamp, "d3d9 frame %d: time went back", i);
    lastTimestamp = frame.timestamp;
    if (!first) {
      first = (unsigned char*)malloc(frame.size);
      if (first) memcpy(first, frame.data, frame.size);
    } else if (first) {
      CHECK(memcmp(first, frame.data, frame.size) == 0, "d3d9 frame %d differs from the first", i);
    }
  }
  free(first);
  CHECK(zt_capturer_close(capturer) == ZT_OK, "d3d9");
  zt_capturer_destroy(capturer);
  printf("d3d9: three stable %dx%d frames of the desktop\n", (int)frame.width, (int)frame.height);
}

static void StatusCodesThroughTheDll(void) {
  zt_capturer* gdi = zt_capturer_create(ZT_BACKEND_GDI);
  zt_capturer* dxgi = zt_capturer_create(ZT_BACKEND_DXGI);
  zt_capturer* magnifier = zt_capturer_create(ZT_BACKEND_MAGNIFIER);
  zt_frame frame;
  CHECK(gdi && dxgi && magnifier, "a capturer is missing");
  if (!gdi || !dxgi || !magnifier) return;
  CHECK(zt_capturer_create(ZT_BACKEND_AUTO + 1) == NULL, "an unknown back end");
  CHECK(zt_capturer_open(NULL, NULL, 0, 0, 8, 8) == ZT_INVALID_ARGUMENT, "a null handle");
  CHECK(zt_capturer_open(gdi, NULL, 0, 0, 8, 8) == ZT_FAILED, "a null window");
  CHECK(zt_capturer_capture(gdi, NULL) == ZT_INVALID_ARGUMENT, "a null frame");
  CHECK(zt_capturer_capture(gdi, &frame) == ZT_FAILED, "never opened");
  CHECK(zt_capturer_set_frame_callback(gdi, NULL, NULL) == ZT_UNSUPPORTED, "GDI has no callback");
  CHECK(zt_capturer_init_rotation(gdi) == -1, "GDI has no rotation");
  /* Wine limitations: no DuplicateOutput, no Magnification.dll. */
  CHECK(zt_capturer_set_monitor_name(dxgi, L"\\\\.\\DISPLAY1") == ZT_OK, "dxgi");
  CHECK(zt_capturer_open(dxgi, GetDesktopWindow(), 0, 0, 64, 64) == ZT_FAILED, "dxgi opens under Wine");
  CHECK(zt_capturer_open(magnifier, NULL, 0, 0, 0, 0) == ZT_FAILED, "the Magnifier opens");
  CHECK(zt_capturer_close(magnifier) == ZT_UNSUPPORTED, "the Magnifier closes");
  zt_capturer_destroy(magnifier);
  zt_capturer_destroy(dxgi);
  zt_capturer_destroy(gdi);
  zt_capturer_destroy(NULL);
  CHECK(strcmp(zt_version(), ZT_EXPECTED_VERSION) == 0, "version %s", zt_version());
  CHECK(strcmp(zt_status_string(ZT_UNSUPPORTED), zt_status_string(ZT_OK)) != 0, "texts");
}

int main(void) {
  const RECT rect = {120, 90, 120 + 300, 90 + 200};
  WNDCLASSEXW wc;
  HWND window;
  memset(&wc, 0, sizeof wc);
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.lpszClassName = L"ZTCHostPattern";
  if (!RegisterClassExW(&wc)) return 2;
  /* A frameless popup: the window is its client area. Not activated: Wine
   * takes seconds to destroy the foreground window without a manager. */
  window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"pattern", WS_POPUP, rect.left,
                           rect.top, rect.right - rect.left, rect.bottom - rect.top, NULL, NULL,
                           wc.hInstance, NULL);
  if (!window) return 2;
  ShowWindow(window, SW_SHOWNA);
  UpdateWindow(window);
  Flush(200);

  CapturesThePattern("gdi", ZT_BACKEND_GDI, ZT_BACKEND_GDI, window, rect);
  CapturesThePattern("printwindow", ZT_BACKEND_PRINTWINDOW, ZT_BACKEND_PRINTWINDOW, window, rect);
  CapturesThePattern("auto", ZT_BACKEND_AUTO, ZT_BACKEND_PRINTWINDOW, window, rect);
  /* Wine limitations: no DuplicateOutput, a black front buffer. */
  CapturesThePattern("auto of the desktop", ZT_BACKEND_AUTO, ZT_BACKEND_GDI, GetDesktopWindow(), rect);
  D3D9CapturesAStableRectangle();
  StatusCodesThroughTheDll();

  DestroyWindow(window);
  printf("%s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}
