#include "TestScene.h"

#include <chrono>

#ifdef _WIN32

namespace {

const wchar_t kClass[] = L"ZTCaptureScene";
const UINT_PTR kTimer = 1;
std::atomic<unsigned> g_step{0};

void Draw(HWND hwnd, HDC dc) {
  RECT client;
  GetClientRect(hwnd, &client);
  unsigned t = g_step;
  PaintPixels(dc, client.right, client.bottom, [t](int x, int y) { return ScenePixel(x, y, t); });
}

LRESULT CALLBACK SceneProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      ++g_step;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Draw(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:  // what PrintWindow asks for where there is no compositor
      Draw(hwnd, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_DESTROY:
      KillTimer(hwnd, kTimer);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

TestScene::TestScene(POINT origin) {
  m_thread = std::thread([this, origin] { Run(origin); });
  while (!m_ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TestScene::~TestScene() {
  if (m_window) PostMessageW(m_window, WM_CLOSE, 0, 0);
  if (m_thread.joinable()) m_thread.join();
}

// The window lives on a thread of its own so that it keeps painting while
// the capture loop runs.
void TestScene::Run(POINT origin) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = SceneProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
  m_window = CreateWindowExW(WS_EX_TOPMOST, kClass, kTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                             origin.x, origin.y, kWidth, kHeight, nullptr, nullptr, wc.hInstance,
                             nullptr);
  if (m_window) {
    SetTimer(m_window, kTimer, 16, nullptr);
    UpdateWindow(m_window);
  }
  m_ready = true;
  if (!m_window) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  UnregisterClassW(kClass, wc.hInstance);
}

#else

#include "simwin/control.h"

// The simulated desktop has no painting: the window shows the pattern of
// the moment it is read, advancing with the clock.
TestScene::TestScene(POINT origin) {
  m_window =
      simwin::CreateTestWindow({origin.x, origin.y, origin.x + kWidth, origin.y + kHeight});
  auto& w = simwin::WindowOf(m_window);
  w.title = kTitle;
  auto start = std::chrono::steady_clock::now();
  w.content = [start](LONG x, LONG y) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return ScenePixel(x, y, static_cast<unsigned>(ms.count() / 16));
  };
}

TestScene::~TestScene() { simwin::WindowOf(m_window).destroyed = true; }

#endif
