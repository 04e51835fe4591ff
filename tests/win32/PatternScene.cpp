#include "PatternScene.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "FrameWriter.h"
#include "TestScene.h"

namespace {

const wchar_t kClass[] = L"ZTPatternWindow";
const wchar_t kSelf[] = L"ZTPatternWindowObject";

void Paint(HWND hwnd, HDC dc) {
  RECT client;
  GetClientRect(hwnd, &client);
  const auto* self = static_cast<const PatternWindow*>(GetPropW(hwnd, kSelf));
  int seed = static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  PaintPixels(dc, client.right, client.bottom, [self, seed](int x, int y) {
    return self ? self->ClientPixel(x, y) : PatternPixel(x, y, seed);
  });
}

LRESULT CALLBACK PatternProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(hwnd, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

void RegisterOnce() {
  static bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = PatternProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

std::string Hex(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "%08x", static_cast<unsigned>(v));
  return s;
}

}  // namespace

PatternWindow::PatternWindow(RECT rect, int seed, DWORD style, HCURSOR cursor) : seed_(seed) {
  RegisterOnce();
  hwnd_ = CreateWindowExW(WS_EX_TOPMOST, kClass, L"pattern", style, rect.left, rect.top,
                          rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) return;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, seed);
  SetPropW(hwnd_, kSelf, this);
  // The cursor DefWindowProc sets while the mouse is over the client area.
  if (cursor) SetClassLongPtrW(hwnd_, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(cursor));
  // Not activated: Wine takes two seconds to destroy the foreground window
  // when no window manager answers.
  ShowWindow(hwnd_, SW_SHOWNA);
  UpdateWindow(hwnd_);
}

PatternWindow::~PatternWindow() {
  if (!hwnd_) return;
  RemovePropW(hwnd_, kSelf);
  DestroyWindow(hwnd_);
}

void PatternWindow::Mark(RECT client, int seed) {
  mark_ = client;
  markSeed_ = seed;
  InvalidateRect(hwnd_, nullptr, FALSE);
  UpdateWindow(hwnd_);
}

uint32_t PatternWindow::ClientPixel(int x, int y) const {
  const bool marked = x >= mark_.left && x < mark_.right && y >= mark_.top && y < mark_.bottom;
  return PatternPixel(x, y, marked ? markSeed_ : seed_);
}

RECT PatternWindow::WindowRect() const {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  return r;
}

RECT PatternWindow::ClientRect() const {
  RECT r{};
  GetClientRect(hwnd_, &r);
  MapWindowPoints(hwnd_, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::optional<uint32_t> PatternWindow::ScreenPixel(int x, int y) const {
  RECT c = ClientRect();
  if (x < c.left || x >= c.right || y < c.top || y >= c.bottom) return std::nullopt;
  return ClientPixel(x - c.left, y - c.top);
}

void Flush(DWORD ms) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(10)) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

std::optional<uint32_t> KnownCursor::Pixel(int column, int row) {
  if (column == 0) return std::nullopt;
  return static_cast<uint32_t>(0x80 + column * 4) << 16 |
         static_cast<uint32_t>(0x80 + row * 4) << 8 | 0xF5u;
}

KnownCursor::KnownCursor() {
  std::vector<uint32_t> color(kSize * kSize);
  // Word-aligned rows of one bit per pixel; a set bit is transparent.
  std::vector<uint8_t> mask(kSize / 8 * kSize, 0);
  for (int r = 0; r < kSize; ++r) {
    for (int c = 0; c < kSize; ++c) {
      auto p = Pixel(c, r);
      color[r * kSize + c] = p ? 0xFF000000u | *p : 0;
      if (!p) mask[r * (kSize / 8) + c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
    }
  }
  HBITMAP colorBitmap = CreateBitmap(kSize, kSize, 1, 32, color.data());
  HBITMAP maskBitmap = CreateBitmap(kSize, kSize, 1, 1, mask.data());
  ICONINFO info{};
  info.fIcon = FALSE;
  info.xHotspot = kHotX;
  info.yHotspot = kHotY;
  info.hbmMask = maskBitmap;
  info.hbmColor = colorBitmap;
  cursor_ = CreateIconIndirect(&info);
  // The cursor keeps copies.
  DeleteObject(colorBitmap);
  DeleteObject(maskBitmap);
}

KnownCursor::~KnownCursor() {
  if (cursor_) DestroyCursor(cursor_);
}

RECT MonitorRect(const wchar_t* device) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  if (!EnumDisplaySettingsW(device, ENUM_CURRENT_SETTINGS, &dm)) return RECT{};
  return RECT{dm.dmPosition.x, dm.dmPosition.y, static_cast<LONG>(dm.dmPosition.x + dm.dmPelsWidth),
              static_cast<LONG>(dm.dmPosition.y + dm.dmPelsHeight)};
}

::testing::AssertionResult ShowsMonitors(const std::vector<RECT>& rects, DWORD timeoutMs) {
  std::ostringstream shown;
  auto shows = [&] {
    shown.str("");
    bool same = true;
    RECT all = rects.empty() ? RECT{} : rects[0];
    for (size_t i = 0; i < rects.size(); ++i) {
      std::wstring name = L"\\\\.\\DISPLAY" + std::to_wstring(i + 1);
      RECT r = MonitorRect(name.c_str());
      shown << Narrow(name) << " " << ::testing::PrintToString(r) << "; ";
      same = same && r == rects[i];
      all = RECT{std::min(all.left, rects[i].left), std::min(all.top, rects[i].top),
                 std::max(all.right, rects[i].right), std::max(all.bottom, rects[i].bottom)};
    }
    RECT virtualScreen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
    virtualScreen.right = virtualScreen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    virtualScreen.bottom = virtualScreen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    shown << "virtual screen " << ::testing::PrintToString(virtualScreen);
    return same && virtualScreen == all;
  };
  if (WaitUntil(shows, timeoutMs)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "Wine shows " << shown.str()
         << " (the two-monitor desktop is cmake/wine-run.sh's default, ZT_WINE_DESKTOP=two)";
}

POINT MoveMouse(int x, int y) {
  int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  INPUT input{};
  input.type = INPUT_MOUSE;
  // Absolute coordinates run from 0 to 65535 across the virtual screen, so
  // that every monitor can be reached.
  input.mi.dx = static_cast<LONG>(((x - left) * 65536LL + w / 2) / w);
  input.mi.dy = static_cast<LONG>(((y - top) * 65536LL + h / 2) / h);
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  SendInput(1, &input, sizeof(input));
  POINT at{};
  GetCursorPos(&at);
  return at;
}

std::string SaveFrame(const BMP& frame, const std::string& name) {
  std::string folder = Narrow(ModuleDir()) + "..\\wine-frames\\" + name;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Numbered, so that the frames of one test do not overwrite each other.
  static std::map<std::string, int> saved;
  int index = saved[name]++;
  std::string error;
  FrameWriter writer(folder, nullptr);
  if (!writer.Write(frame, index, error)) return "(not saved: " + error + ")";
  char file[32];
  std::snprintf(file, sizeof file, "\\frame_%04d.png", index);
  return folder + file;
}

int DifferingPixels(const BMP& frame, const Expected& expected, std::string* first) {
  if (!frame.data) return frame.width * frame.height;
  const auto* pixels = reinterpret_cast<const uint32_t*>(frame.data);
  int differing = 0;
  std::ostringstream described;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      auto want = expected(x, y);
      uint32_t got = pixels[static_cast<size_t>(y) * frame.width + x];
      if (!want || (got & 0xFFFFFF) == *want) continue;
      if (++differing <= 5 && first)
        described << "\n  (" << x << ", " << y << "): " << Hex(got) << ", expected " << Hex(*want);
    }
  }
  if (first) *first = described.str();
  return differing;
}

Expected WithCursor(POINT hotspot, Expected under) {
  return [hotspot, under](int x, int y) -> std::optional<uint32_t> {
    int column = x - hotspot.x + KnownCursor::kHotX, row = y - hotspot.y + KnownCursor::kHotY;
    if (column >= 0 && column < KnownCursor::kSize && row >= 0 && row < KnownCursor::kSize)
      if (auto p = KnownCursor::Pixel(column, row)) return p;
    return under(x, y);
  };
}

::testing::AssertionResult FrameMatches(const BMP& frame, const Expected& expected) {
  if (!frame.data) return ::testing::AssertionFailure() << "the frame has no pixels";
  std::string first;
  int differing = DifferingPixels(frame, expected, &first);
  if (differing == 0) return ::testing::AssertionSuccess();
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : name)
    if (c == '/') c = '_';
  return ::testing::AssertionFailure()
         << differing << " of " << frame.width << " x " << frame.height
         << " pixels differ; frame saved as " << SaveFrame(frame, name) << first;
}

void CaptureUntilMatch(ZTWinScreenCapture& capturer, BMP& frame, const Expected& expected,
                       POINT mouse, DWORD timeoutMs) {
  WaitUntil(
      [&] {
        MoveMouse(mouse.x, mouse.y);
        Flush(20);
        return capturer.CaptureImage(frame) && DifferingPixels(frame, expected) == 0;
      },
      timeoutMs);
}
