// Benchmarks of the Windows build, run under Wine on its virtual display:
// the real GDI, PrintWindow and Direct3D 9 paths on a 1280x800 rectangle,
// cursor compositing against DrawIconEx, the row copy against the C
// runtime's memcpy, and the monitor geometry's display queries.
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "ImportPatch.h"
#include "ZTAutoCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"

namespace {

using bench::Register;

const int kW = 1280, kH = 800;  // the primary monitor of the desktop wine-run.sh starts
const RECT kRect = {0, 0, kW, kH};

LRESULT CALLBACK SceneProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETCURSOR) return TRUE;  // keeps the cursor the benchmark set
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  for (int i = 0; i < 16; ++i) {
    HBRUSH brush = CreateSolidBrush(RGB(i * 16, 255 - i * 16, (i * 40) & 0xFF));
    RECT band{i * kW / 16, 0, (i + 1) * kW / 16, kH};
    FillRect(dc, &band, brush);
    DeleteObject(brush);
  }
  EndPaint(hwnd, &ps);
  return 0;
}

// A 1280x800 window of coloured bands over the capture rectangle, in front.
HWND Scene() {
  static HWND scene = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = SceneProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZTBenchScene";
    RegisterClassExW(&wc);
    HWND w = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"bench scene",
                             WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr,
                             wc.hInstance, nullptr);
    SetForegroundWindow(w);
    UpdateWindow(w);
    MSG msg;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 500;)
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return w;
  }();
  return scene;
}

// A capturer opened on `window` and the rectangle, against `loop`.
template <class Loop>
void CaptureAgainst(benchmark::State& state, ZTWinScreenCapture& capturer, HWND window,
                    Loop& loop) {
  if (!capturer.CreateCapturer(window, kRect)) {
    state.SkipWithError("CreateCapturer failed");
    return;
  }
  bench::FramesAgainst(state, capturer, std::ref(loop));
  capturer.DestroyCapturer();
}

void RegisterCaptures() {
  Register("capture/gdi/1280x800", [](benchmark::State& state) {
    Scene();
    ZTGDIScreenCapture capturer;
    capturer.SetCursorVisible(false);
    bench::GdiLoop loop(GetDesktopWindow(), kRect, false);
    CaptureAgainst(state, capturer, GetDesktopWindow(), loop);
  });
  // Wine prints the desktop window, so this capturer never copies the screen.
  Register("capture/printwindow desktop/1280x800", [](benchmark::State& state) {
    Scene();
    ZTPrintWindowCapture capturer;
    bench::GdiLoop loop(GetDesktopWindow(), kRect, true);
    CaptureAgainst(state, capturer, GetDesktopWindow(), loop);
  });
  Register("capture/printwindow window/1280x800", [](benchmark::State& state) {
    ZTPrintWindowCapture capturer;
    bench::GdiLoop loop(Scene(), kRect, true);
    CaptureAgainst(state, capturer, Scene(), loop);
  });
  Register("capture/d3d9/1280x800", [](benchmark::State& state) {
    Scene();
    ZTDXScreenCapture capturer;
    capturer.SetCursorVisible(false);
    bench::D3d9Loop loop(GetDesktopWindow(), kRect);
    CaptureAgainst(state, capturer, GetDesktopWindow(), loop);
  });
}

// The automatic capturer beside the back end it chooses under Wine, after
// DXGI failed to open and Direct3D 9 read black: GDI.
void RegisterAuto() {
  Register("auto/gdi/1280x800", [](benchmark::State& state) {
    Scene();
    ZTAutoCapture capturer;
    ZTGDIScreenCapture chosen;
    capturer.SetCursorVisible(false);
    chosen.SetCursorVisible(false);
    if (!capturer.CreateCapturer(GetDesktopWindow(), kRect) ||
        !chosen.CreateCapturer(GetDesktopWindow(), kRect)) {
      state.SkipWithError("CreateCapturer failed");
      return;
    }
    bench::FramesAgainst(state, capturer, bench::Frames(chosen));
    if (std::string(capturer.ActiveBackendName()) != "gdi")
      state.SkipWithError("the automatic capturer chose another back end");
    capturer.DestroyCapturer();
    chosen.DestroyCapturer();
  });
}

// A cursor of n x n pixels of the shared patterns: colour with straight
// alpha, or monochrome with AND and XOR planes.
HCURSOR MakeCursor(bool color, int n) {
  const int rowBytes = (n + 15) / 16 * 2;
  std::vector<uint8_t> andPlane(static_cast<size_t>(rowBytes) * n), xorPlane(andPlane.size());
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (c % 8));
      if (bench::AndBit(c, r)) andPlane[r * rowBytes + c / 8] |= bit;
      if (bench::XorBit(c, r)) xorPlane[r * rowBytes + c / 8] |= bit;
    }
  if (!color)
    return CreateCursor(GetModuleHandleW(nullptr), 0, 0, n, n, andPlane.data(), xorPlane.data());
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = n;
  bi.bmiHeader.biHeight = -n;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* px = static_cast<uint32_t*>(bits);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) px[r * n + c] = bench::ShapePixel(c, r);
  HBITMAP mask = CreateBitmap(n, n, 1, 1, andPlane.data());
  ICONINFO info{FALSE, 0, 0, mask, colour};
  HCURSOR cursor = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  return cursor;
}

// Shows `cursor` in the middle of the rectangle; false when GetCursorInfo
// does not report it back.
bool ShowCursorShape(HCURSOR cursor) {
  Scene();
  SetCursorPos(kW / 2, kH / 2);
  SetCursor(cursor);
  CURSORINFO info{};
  info.cbSize = sizeof(info);
  return GetCursorInfo(&info) && info.hCursor == cursor && info.flags != 0;
}

void RegisterCursors() {
  for (int n : {32, 64}) {
    for (bool color : {true, false}) {
      const std::string name = std::string("cursor/DrawCursorIcon ") +
                               (color ? "colour " : "monochrome ") + bench::Size(n, n);
      Register(name, [=](benchmark::State& state) {
        HCURSOR cursor = MakeCursor(color, n);
        bench::BareCapturer capturer;
        capturer.DrawCursorIconType(true);
        // With the DPI helper's link up, as for a host that started it.
        capturer.RunDpiMonitorServer();
        std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH, 0xFF336699u);
        for (DWORD start = GetTickCount();
             !capturer.m_dpiServerConnected && GetTickCount() - start < 15000; Sleep(50))
          capturer.DrawCursorIcon(frame.data(), kW, kH, 0);
        bench::GdiLoop target(GetDesktopWindow(), kRect, false);
        if (!ShowCursorShape(cursor) || !capturer.m_dpiServerConnected) {
          state.SkipWithError("cursor not shown or DPI link not up");
        } else {
          bench::Alternate(
              state,
              [&] {
                capturer.DrawCursorIcon(frame.data(), kW, kH, 0);
                benchmark::DoNotOptimize(frame.data());
                return true;
              },
              // The usual GDI capturer's cursor: DrawIconEx into the memory
              // DC before the bits are read, at the hotspot-corrected place.
              [&] {
                CURSORINFO ci{};
                ci.cbSize = sizeof(ci);
                ICONINFO ii{};
                if (!GetCursorInfo(&ci) || !GetIconInfo(ci.hCursor, &ii)) return false;
                DrawIconEx(target.MemoryDC(), ci.ptScreenPos.x - static_cast<int>(ii.xHotspot),
                           ci.ptScreenPos.y - static_cast<int>(ii.yHotspot), ci.hCursor, 0, 0, 0,
                           nullptr, DI_NORMAL);
                if (ii.hbmColor) DeleteObject(ii.hbmColor);
                if (ii.hbmMask) DeleteObject(ii.hbmMask);
                return true;
              });
        }
        DestroyCursor(cursor);
      });
    }
  }
}

void RegisterRowCopies() {
  for (bench::Layout layout : {bench::kContiguous, bench::kContiguousAliased, bench::kPadded})
    bench::RegisterD3d9RowCopy(kW, kH, layout);
  for (bench::Layout layout : {bench::kApartOf1920, bench::kAliasedOf1920})
    bench::RegisterD3d9RowCopy(640, kH, layout);
  for (bench::Layout layout : {bench::kApartOf2048, bench::kAliasedOf2048})
    bench::RegisterD3d9RowCopy(1024, kH, layout);
}

// The DLL's display queries, counted in its import table.
std::atomic<int> g_displayQueries{0};
decltype(&EnumDisplaySettingsW) g_enumDisplaySettings = nullptr;
decltype(&QueryDisplayConfig) g_queryDisplayConfig = nullptr;

BOOL WINAPI CountedEnumDisplaySettings(LPCWSTR device, DWORD mode, DEVMODEW* dm) {
  ++g_displayQueries;
  return g_enumDisplaySettings(device, mode, dm);
}

LONG WINAPI CountedQueryDisplayConfig(UINT32 flags, UINT32* numPaths,
                                      DISPLAYCONFIG_PATH_INFO* paths, UINT32* numModes,
                                      DISPLAYCONFIG_MODE_INFO* modes,
                                      DISPLAYCONFIG_TOPOLOGY_ID* topology) {
  ++g_displayQueries;
  return g_queryDisplayConfig(flags, numPaths, paths, numModes, modes, topology);
}

}  // namespace

int bench::DisplayQueries() { return g_displayQueries; }

int main(int argc, char** argv) {
  HMODULE dll = GetModuleHandleW(L"ZTWinScreenCapture.dll");
  ImportPatch settings(dll, "user32.dll", "EnumDisplaySettingsW",
                       reinterpret_cast<void*>(&CountedEnumDisplaySettings));
  ImportPatch config(dll, "user32.dll", "QueryDisplayConfig",
                     reinterpret_cast<void*>(&CountedQueryDisplayConfig));
  g_enumDisplaySettings = reinterpret_cast<decltype(g_enumDisplaySettings)>(settings.original());
  g_queryDisplayConfig = reinterpret_cast<decltype(g_queryDisplayConfig)>(config.original());
  if (!settings.ok() || !config.ok()) return 1;
  RegisterCaptures();
  RegisterAuto();
  RegisterCursors();
  RegisterRowCopies();
  // The display as Wine names it, and its target id; Wine numbers targets
  // from 0, which means none, so an id that no path has stands in: the
  // whole query runs, then the primary display is read.
  bench::TargetIdLookup lookup;
  UINT32 target = lookup.FirstTargetId();
  bench::RegisterMonitorRect(L"\\\\.\\DISPLAY1", target ? target : 0x80000000u, [] {});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
