// peer_scene: a topmost window over the whole virtual screen, filled with a
// new colour again and again, so that every frame a capture tool delivers
// can differ from the one before. bench/peer.py runs it during its rounds.
//
//   peer_scene.exe [PER_SECOND]
//
// PER_SECOND paces the colours (0, the default: as fast as it can). Prints
// "ready" on standard output once the first colour is painted, paints until
// its standard input ends, then prints "painted N in S s".
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

const wchar_t kClass[] = L"ZTPeerScene";

LRESULT CALLBACK SceneProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      // The painting loop covers the window anyway.
      ValidateRect(hwnd, nullptr);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// Painting n: a multiplication by an odd constant is a bijection modulo
// 2^24, so no colour comes back within 16 million paintings, and consecutive
// ones differ in every channel.
COLORREF Colour(unsigned n) {
  unsigned rgb = (n * 0x9E3779B1u) & 0xFFFFFF;
  return RGB(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

double Now() {
  LARGE_INTEGER frequency, count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  return static_cast<double>(count.QuadPart) / frequency.QuadPart;
}

}  // namespace

int main(int argc, char** argv) {
  double perSecond = argc > 1 ? std::atof(argv[1]) : 0.0;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = SceneProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kClass;
  if (!RegisterClassExW(&wc)) return 1;
  int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, kClass, L"peer scene", WS_POPUP, left, top, width,
                              height, nullptr, nullptr, wc.hInstance, nullptr);
  if (!hwnd) return 1;
  // Not activated: Wine takes two seconds to destroy the foreground window
  // when no window manager answers.
  ShowWindow(hwnd, SW_SHOWNA);
  HDC dc = GetDC(hwnd);
  if (!dc) return 1;
  HGDIOBJ brush = SelectObject(dc, GetStockObject(DC_BRUSH));

  // Ends the painting when standard input ends (or carries anything).
  std::atomic<bool> stop{false};
  std::thread watch([&stop] {
    char byte;
    DWORD read = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr);
    stop = true;
  });

  double start = Now();
  unsigned n = 0;
  while (!stop) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (perSecond > 0) {
      // Sleep(1) can take a whole scheduler tick: the last stretch yields.
      double due = start + n / perSecond, ahead;
      while (!stop && (ahead = due - Now()) > 0) {
        if (ahead > 0.003) Sleep(1);
        else SwitchToThread();
      }
    }
    SetDCBrushColor(dc, Colour(n));
    PatBlt(dc, 0, 0, width, height, PATCOPY);
    GdiFlush();
    if (n++ == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
  double seconds = Now() - start;
  watch.join();
  std::printf("painted %u in %.3f s\n", n, seconds);
  SelectObject(dc, brush);
  ReleaseDC(hwnd, dc);
  DestroyWindow(hwnd);
  return 0;
}
