/* The pattern window's procedure and the message pump that the C hosts
 * share; the including file defines Paint. */
#ifndef ZT_HOST_WINDOW_H
#define ZT_HOST_WINDOW_H

static void Paint(HWND hwnd, HDC dc);

static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  PAINTSTRUCT ps;
  switch (msg) {
    case WM_PAINT:
      Paint(hwnd, BeginPaint(hwnd, &ps));
      EndPaint(hwnd, &ps);
      return 0;
    case WM_PRINTCLIENT: /* PrintWindow, where there is no compositor */
      Paint(hwnd, (HDC)wParam);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

/* Dispatches this thread's messages for ms milliseconds. */
static void Flush(DWORD ms) {
  DWORD start = GetTickCount();
  MSG msg;
  while (GetTickCount() - start < ms) {
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

#endif
