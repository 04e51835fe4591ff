/* A host of the MSVC ABI: compiled by clang for *-pc-windows-msvc, linked by
 * lld-link with its defaults (/SAFESEH in a 32-bit image) against the
 * installed ZTWinScreenCapture.lib, with no C runtime: its own entry point,
 * kernel32 and user32 alone. It proves the import library and the calling
 * convention, not the interface's behaviour (the C host checks that): a
 * window of its own painted in cells of known colours is captured and
 * compared pixel for pixel, an int64_t argument and a status code cross
 * the boundary, and the version is read. Prints what differs and "passed"
 * or "FAILED"; the exit code is the number of failures. */
#define WIN32_LEAN_AND_MEAN
#include <stdarg.h>
#include <stddef.h>

#include <zt_capture.h>

#include "HostWindow.h"

#ifndef ZT_EXPECTED_VERSION
#error "the build defines ZT_EXPECTED_VERSION"
#endif

/* The compiler may emit calls to it for a structure's initialisation; no
 * runtime brings one. */
void* __cdecl memset(void* dest, int value, size_t count) {
  volatile unsigned char* p = (volatile unsigned char*)dest;
  while (count--) *p++ = (unsigned char)value;
  return dest;
}

static int failures = 0;

static void Print(const char* format, ...) {
  char line[1025];
  DWORD written;
  va_list args;
  va_start(args, format);
  wvsprintfA(line, format, args);
  va_end(args);
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)lstrlenA(line), &written, NULL);
}

#define CHECK(cond, what)                                           \
  do {                                                              \
    if (!(cond)) {                                                  \
      ++failures;                                                   \
      Print("FAILED line %d: %s: %s\n", __LINE__, #cond, what);     \
    }                                                               \
  } while (0)

/* Cells of 13 x 11 pixels, each in one of the system colours that differ,
 * so that a shifted, flipped or mis-strided frame cannot match. */
enum { kCellWidth = 13, kCellHeight = 11, kMaxColours = 8 };
static int colourIndex[kMaxColours];
static int colours = 0;

static void PickColours(void) {
  int i, j;
  for (i = 0; i <= COLOR_MENUBAR && colours < kMaxColours; ++i) {
    int same = 0;
    for (j = 0; j < colours; ++j) same |= GetSysColor(colourIndex[j]) == GetSysColor(i);
    if (!same && GetSysColorBrush(i)) colourIndex[colours++] = i;
  }
}

static int CellColour(int x, int y) {
  return colourIndex[(x / kCellWidth * 5 + y / kCellHeight * 3) % colours];
}

/* The pattern at client (x, y) as the frame holds it, 0x00RRGGBB. */
static uint32_t Expected(int x, int y) {
  COLORREF c = GetSysColor(CellColour(x, y));
  return (uint32_t)GetRValue(c) << 16 | (uint32_t)GetGValue(c) << 8 | GetBValue(c);
}

static void Paint(HWND hwnd, HDC dc) {
  RECT client, cell;
  int x, y;
  GetClientRect(hwnd, &client);
  for (y = 0; y < client.bottom; y += kCellHeight)
    for (x = 0; x < client.right; x += kCellWidth) {
      cell.left = x;
      cell.top = y;
      cell.right = x + kCellWidth;
      cell.bottom = y + kCellHeight;
      FillRect(dc, &cell, GetSysColorBrush(CellColour(x, y)));
    }
}

static long Differing(const zt_frame* frame) {
  long differing = 0;
  int x, y;
  for (y = 0; y < frame->height; ++y) {
    const uint32_t* row = (const uint32_t*)(frame->data + (size_t)y * (size_t)frame->stride);
    for (x = 0; x < frame->width; ++x)
      if ((row[x] & 0xFFFFFF) != Expected(x, y)) {
        if (differing++ == 0)
          Print("first difference at (%d, %d): %08x, expected %08x\n", x, y, row[x],
                Expected(x, y));
      }
  }
  return differing;
}

static void ZT_CALL NoFrames(void* user, const void* pixels, int width, int height) {
  (void)user;
  (void)pixels;
  (void)width;
  (void)height;
}

static int StringsEqual(const char* a, const char* b) { return lstrcmpA(a, b) == 0; }

static void CapturesTheWindow(HWND window, RECT rect) {
  /* 10^12 ms: its high word (0xE8) is not zero. */
  const int64_t start = 1000000000000LL;
  zt_capturer* capturer = zt_capturer_create(ZT_BACKEND_GDI);
  zt_frame frame;
  int status = ZT_FAILED;
  long differing = -1;
  uint32_t earlier, later;
  DWORD begin = GetTickCount();
  frame.width = frame.height = frame.stride = 0;
  frame.size = frame.timestamp = 0;
  frame.data = NULL;
  CHECK(capturer != NULL, "no capturer");
  if (!capturer) return;
  CHECK(zt_capturer_set_cursor_visible(capturer, 0) == ZT_OK, "cursor");
  status = zt_capturer_open(capturer, window, rect.left, rect.top, rect.right, rect.bottom);
  CHECK(status == ZT_OK, zt_status_string(status));
  while (status == ZT_OK && differing != 0 && GetTickCount() - begin < 5000) {
    Flush(20);
    status = zt_capturer_capture(capturer, &frame);
    if (status == ZT_OK) differing = Differing(&frame);
  }
  CHECK(status == ZT_OK, zt_status_string(status));
  CHECK(frame.width == rect.right - rect.left && frame.height == rect.bottom - rect.top &&
            frame.stride == frame.width * 4 &&
            frame.size == (uint32_t)(frame.stride * frame.height),
        "the frame's record");
  CHECK(differing == 0, "the window's pixels");
  Print("gdi: %dx%d window, %ld pixels differ\n", frame.width, frame.height, differing);

  /* Timestamps count from the start time; one 100 s later makes them 100 s
   * smaller, which a 64-bit argument with its words swapped would not. */
  CHECK(zt_capturer_set_start_time(capturer, start) == ZT_OK, "start time");
  CHECK(zt_capturer_capture(capturer, &frame) == ZT_OK, "capture");
  earlier = frame.timestamp;
  CHECK(zt_capturer_set_start_time(capturer, start + 100000) == ZT_OK, "start time");
  CHECK(zt_capturer_capture(capturer, &frame) == ZT_OK, "capture");
  later = frame.timestamp;
  CHECK(earlier - later <= 100000 && earlier - later > 90000, "timestamps across start times");

  CHECK(zt_capturer_set_frame_callback(capturer, NoFrames, capturer) == ZT_UNSUPPORTED,
        "a frame callback on GDI");
  CHECK(zt_capturer_init_rotation(capturer) == -1, "GDI's rotation");
  CHECK(zt_capturer_close(capturer) == ZT_OK, "close");
  zt_capturer_destroy(capturer);
}

static int Run(void) {
  const RECT rect = {140, 110, 140 + 300, 110 + 200};
  WNDCLASSEXW wc;
  HWND window;
  CHECK(StringsEqual(zt_version(), ZT_EXPECTED_VERSION), zt_version());
  CHECK(zt_capturer_create(ZT_BACKEND_AUTO + 1) == NULL, "an unknown back end");
  CHECK(zt_capturer_open(NULL, GetDesktopWindow(), 0, 0, 8, 8) == ZT_INVALID_ARGUMENT,
        "a null handle");
  PickColours();
  CHECK(colours >= 3, "fewer than three system colours differ");
  if (colours < 3) return failures;

  wc.cbSize = sizeof wc;
  wc.style = 0;
  wc.lpfnWndProc = WindowProc;
  wc.cbClsExtra = wc.cbWndExtra = 0;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.hIcon = wc.hIconSm = NULL;
  wc.hCursor = NULL;
  wc.hbrBackground = NULL;
  wc.lpszMenuName = NULL;
  wc.lpszClassName = L"ZTMsvcHostPattern";
  CHECK(RegisterClassExW(&wc) != 0, "RegisterClassExW");
  /* Topmost and not activated, as the C host's window. */
  window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"pattern", WS_POPUP, rect.left,
                           rect.top, rect.right - rect.left, rect.bottom - rect.top, NULL, NULL,
                           wc.hInstance, NULL);
  CHECK(window != NULL, "CreateWindowExW");
  if (!window) return failures;
  ShowWindow(window, SW_SHOWNA);
  UpdateWindow(window);
  Flush(200);
  CapturesTheWindow(window, rect);
  DestroyWindow(window);
  return failures;
}

void __cdecl HostMain(void) {
  int result = Run();
  Print("%s\n", result ? "FAILED" : "passed");
  ExitProcess((UINT)result);
}
