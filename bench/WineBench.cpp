// Benchmarks of the Windows build, run under Wine on its virtual display:
// the real GDI, PrintWindow and Direct3D 9 paths on a 1280x800 rectangle,
// cursor compositing against DrawIconEx, the row copy against the C
// runtime's memcpy, and the monitor geometry's display queries.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "BenchSupport.h"
#include "CaptureOptions.h"
#include "CaptureRun.h"
#include "ImportCounter.h"
#include "ImportPatch.h"
#include "ZTAutoCapture.h"
#include "DuplicationScript.h"
#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"
#include "dxgi/DesktopMirror.h"
#include "dxgi/SharedDuplication.h"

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

// The user32 and gdi32 calls of the DLL and of this program (the loops by
// hand), counted through their import tables.
const ImportCounter* g_libraryCalls = nullptr;
const ImportCounter* g_handCalls = nullptr;

// The calls that `frame` makes per call, over steady frames, less `others`
// (those of a window procedure that it runs); each function's share goes to
// standard error, for the log.
struct CallsCount {
  double total = 0;
  std::vector<std::pair<std::string, double>> each;
};

template <class Frame>
CallsCount CallsPerFrame(const ImportCounter& counter, Frame&& frame,
                         const CallsCount& others = {}) {
  const int kFrames = 50;
  const auto before = counter.Calls();
  const long total = counter.Total();
  CallsCount count;
  for (int i = 0; i < kFrames; ++i)
    if (!frame()) return CallsCount{-1, {}};
  count.total = static_cast<double>(counter.Total() - total) / kFrames - others.total;
  for (const auto& [name, calls] : counter.Calls()) {
    double was = 0;
    for (const auto& [n, c] : before)
      if (n == name) was = static_cast<double>(c);
    for (const auto& [n, c] : others.each)
      if (n == name) was += c * kFrames;
    if (calls > was) count.each.emplace_back(name, (calls - was) / kFrames);
  }
  return count;
}

void Log(const std::string& what, const CallsCount& count) {
  std::fprintf(stderr, "%s: %.2f user32/gdi32 calls a frame:", what.c_str(), count.total);
  for (const auto& [name, calls] : count.each) std::fprintf(stderr, " %s %.2f", name.c_str(), calls);
  std::fprintf(stderr, "\n");
}

// A capturer opened on `window` and the rectangle, against `loop`; with
// the platform calls of a steady frame of each.
template <class Loop>
void CaptureAgainst(benchmark::State& state, const std::string& name,
                    ZTWinScreenCapture& capturer, HWND window, Loop& loop) {
  if (!capturer.CreateCapturer(window, kRect)) {
    state.SkipWithError("CreateCapturer failed");
    return;
  }
  bench::FramesAgainst(state, capturer, std::ref(loop));
  // A window of this program paints inside PrintWindow, on either side: its
  // procedure's calls are counted apart.
  const CallsCount library = CallsPerFrame(*g_libraryCalls, bench::Frames(capturer));
  const CallsCount proc = CallsPerFrame(*g_handCalls, bench::Frames(capturer));
  const CallsCount byHand = CallsPerFrame(*g_handCalls, loop, proc);
  Log(name + " library", library);
  Log(name + " window procedure", proc);
  Log(name + " by hand", byHand);
  state.counters["platform calls"] = library.total;
  state.counters["baseline platform calls"] = byHand.total;
  capturer.DestroyCapturer();
}

void RegisterCaptures() {
  Register("capture/gdi/1280x800", [](benchmark::State& state) {
    Scene();
    ZTGDIScreenCapture capturer;
    capturer.SetCursorVisible(false);
    bench::GdiLoop loop(GetDesktopWindow(), kRect, false);
    CaptureAgainst(state, "capture/gdi/1280x800", capturer, GetDesktopWindow(), loop);
  });
  // Wine prints the desktop window, so this capturer never copies the screen.
  Register("capture/printwindow desktop/1280x800", [](benchmark::State& state) {
    Scene();
    ZTPrintWindowCapture capturer;
    bench::GdiLoop loop(GetDesktopWindow(), kRect, true);
    CaptureAgainst(state, "capture/printwindow desktop/1280x800", capturer, GetDesktopWindow(), loop);
  });
  Register("capture/printwindow window/1280x800", [](benchmark::State& state) {
    ZTPrintWindowCapture capturer;
    bench::GdiLoop loop(Scene(), kRect, true);
    CaptureAgainst(state, "capture/printwindow window/1280x800", capturer, Scene(), loop);
  });
  Register("capture/d3d9/1280x800", [](benchmark::State& state) {
    Scene();
    ZTDXScreenCapture capturer;
    capturer.SetCursorVisible(false);
    bench::D3d9Loop loop(GetDesktopWindow(), kRect);
    CaptureAgainst(state, "capture/d3d9/1280x800", capturer, GetDesktopWindow(), loop);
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

// Today's DXGI frame by hand on a device of Wine's own, for a frame where
// everything changed: the desktop's new image into a texture (what the
// scripted duplication does for the capturer), CopyResource into a staging
// texture, map, row copy. With a region, only it goes the whole way, by
// UpdateSubresource and CopySubresourceRegion: Wine's own cost of a frame
// that changed there.
class WholeFrameLoop {
 public:
  WholeFrameLoop(UINT w, UINT h, const std::vector<uint32_t>& image, RECT region = RECT{})
      : w_(w), h_(h), region_(region), image_(image), pixels_(static_cast<size_t>(w) * h) {
    D3D_FEATURE_LEVEL level;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                      D3D11_SDK_VERSION, &device_, &level, &context_);
    if (!device_) return;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = w;
    desc.Height = h;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    device_->CreateTexture2D(&desc, nullptr, &image_texture_);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    device_->CreateTexture2D(&desc, nullptr, &staging_);
  }
  ~WholeFrameLoop() {
    for (IUnknown* p : {static_cast<IUnknown*>(staging_), static_cast<IUnknown*>(image_texture_),
                        static_cast<IUnknown*>(context_), static_cast<IUnknown*>(device_)})
      if (p) p->Release();
  }
  WholeFrameLoop(const WholeFrameLoop&) = delete;
  WholeFrameLoop& operator=(const WholeFrameLoop&) = delete;

  bool operator()() {
    if (!staging_ || !image_texture_) return false;
    const RECT& r = region_;
    const bool part = r.right > r.left;
    D3D11_BOX box{static_cast<UINT>(r.left),  static_cast<UINT>(r.top),    0,
                  static_cast<UINT>(r.right), static_cast<UINT>(r.bottom), 1};
    if (part) {
      context_->UpdateSubresource(image_texture_, 0, &box,
                                  image_.data() + static_cast<size_t>(r.top) * w_ + r.left, w_ * 4, 0);
      context_->CopySubresourceRegion(staging_, 0, box.left, box.top, 0, image_texture_, 0, &box);
    } else {
      context_->UpdateSubresource(image_texture_, 0, nullptr, image_.data(), w_ * 4, 0);
      context_->CopyResource(staging_, image_texture_);
    }
    IDXGISurface* surface = nullptr;
    DXGI_MAPPED_RECT mapped{};
    if (FAILED(staging_->QueryInterface(__uuidof(IDXGISurface), reinterpret_cast<void**>(&surface))))
      return false;
    const bool ok = SUCCEEDED(surface->Map(&mapped, DXGI_MAP_READ));
    if (ok) {
      const UINT top = part ? box.top : 0, bottom = part ? box.bottom : h_;
      const UINT left = part ? box.left : 0, width = part ? box.right - box.left : w_;
      for (UINT row = top; row < bottom; ++row)
        std::memcpy(&pixels_[static_cast<size_t>(row) * w_ + left],
                    mapped.pBits + row * mapped.Pitch + left * 4, static_cast<size_t>(width) * 4);
      surface->Unmap();
    }
    surface->Release();
    benchmark::DoNotOptimize(pixels_.data());
    return ok;
  }

 private:
  UINT w_, h_;
  RECT region_;
  const std::vector<uint32_t>& image_;
  std::vector<uint32_t> pixels_;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11Texture2D* image_texture_ = nullptr;
  ID3D11Texture2D* staging_ = nullptr;
};

}  // namespace

// The DXGI capturer names this as its friend.
struct ZTDXGITestPeer {
  // Into the output's mirror and into the frame.
  static uint64_t BytesCopied(ZTDXGIScreenCapture& c) {
    return c.m_mirror->BytesCopied() + (c.m_shared ? c.m_shared->BytesCopied() : 0);
  }
};

namespace {

// DXGI frames by what changed, through the real DLL, real textures and
// Wine's CopySubresourceRegion, on a 1920x1080 image that a scripted
// duplication shows: each frame against a whole-frame copy by the same
// capturer of the same desktop change (its rectangles unreadable), or,
// where everything changed, against today's frame by hand. The bytes are
// what the capturer copied per frame, into the staging texture and out.
void RegisterChangedRegions() {
  const UINT w = 1920, h = 1080;
  struct Case {
    const char* name;
    std::function<void(ScriptedFrame&)> frame;
    bool timeOut, byHand;
  };
  const Case cases[] = {
      {"1% of the area dirty", [](ScriptedFrame& f) { f.dirtyRects = {RECT{800, 400, 992, 508}}; },
       false, false},
      {"time-out", [](ScriptedFrame&) {}, true, false},
      {"pointer-only update",
       [](ScriptedFrame& f) {
         f.presented = false;
         f.pointerMoved = true;
         f.pointer = POINT{400, 300};
       },
       false, false},
      {"everything changed",
       [=](ScriptedFrame& f) { f.dirtyRects = {RECT{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)}}; },
       false, true},
  };
  for (const Case& c : cases) {
    Register(std::string("changed regions/dxgi/") + c.name + "/" + bench::Size(w, h),
             [=](benchmark::State& state) {
               DuplicationScript script;
               script.SetImageSize(w, h);
               // The script's own mode check is no part of a frame's cost.
               script.WatchModes(false);
               auto image = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(w) * h);
               for (size_t i = 0; i < image->size(); ++i)
                 (*image)[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
               ZTDXGIScreenCapture capturer;
               capturer.SetMonitorName(L"\\\\.\\DISPLAY1");
               BMP frame{};
               ScriptedFrame first;
               first.desktop = image;
               script.Queue(first);
               if (!script.ok() ||
                   !capturer.CreateCapturer(GetDesktopWindow(), RECT{0, 0, static_cast<LONG>(w),
                                                                     static_cast<LONG>(h)}) ||
                   !capturer.CaptureImage(frame)) {
                 state.SkipWithError("the scripted DXGI capturer did not open");
                 return;
               }
               uint64_t bytes[2] = {0, 0}, calls[2] = {0, 0};
               auto frameOf = [&](int side, std::function<void()> queue) {
                 return [&, side, queue] {
                   queue();
                   const uint64_t before = ZTDXGITestPeer::BytesCopied(capturer);
                   BMP out{};
                   const bool ok = capturer.CaptureImage(out);
                   bytes[side] += ZTDXGITestPeer::BytesCopied(capturer) - before;
                   ++calls[side];
                   return ok;
                 };
               };
               auto library = frameOf(0, [&] {
                 if (c.timeOut) {
                   script.QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
                   return;
                 }
                 ScriptedFrame f;
                 f.desktop = image;
                 c.frame(f);
                 script.Queue(std::move(f));
               });
               if (c.byHand) {
                 WholeFrameLoop loop(w, h, *image);
                 bench::Alternate(state, library, std::ref(loop));
               } else {
                 // The same desktop change, its rectangles unreadable: a whole copy.
                 bench::Alternate(state, library, frameOf(1, [&] {
                   ScriptedFrame f;
                   f.desktop = image;
                   c.frame(f);
                   f.presented = true;
                   f.metadataResult = DXGI_ERROR_INVALID_CALL;
                   script.Queue(std::move(f));
                 }));
               }
               state.counters["library_bytes"] = calls[0] ? static_cast<double>(bytes[0]) / calls[0] : 0;
               state.counters["baseline_bytes"] =
                   calls[1] ? static_cast<double>(bytes[1]) / calls[1] : static_cast<double>(w) * h * 8;
               capturer.DestroyCapturer();
             });
  }
  // Wine's own cost of the region path, against its whole path.
  Register("changed regions by hand/dxgi/1% of the area dirty/" + bench::Size(w, h),
           [=](benchmark::State& state) {
             std::vector<uint32_t> image(static_cast<size_t>(w) * h, 0xFF336699u);
             WholeFrameLoop region(w, h, image, RECT{800, 400, 992, 508});
             WholeFrameLoop whole(w, h, image);
             bench::Alternate(state, std::ref(region), std::ref(whole));
           });
}

// Waits until a device has done all it was given (an event query), so that
// the copies a GPU frame queued are in its time, as a CPU frame's map puts
// them in its own.
class GpuIdle {
 public:
  ~GpuIdle() { Reset(nullptr); }
  bool Wait(ID3D11Device* device) {
    if (device != device_) Reset(device);
    if (!query_ || !context_) return false;
    context_->End(query_);
    BOOL done = FALSE;
    HRESULT hr;
    while ((hr = context_->GetData(query_, &done, sizeof(done), 0)) == S_FALSE) {
    }
    return SUCCEEDED(hr);
  }

 private:
  void Reset(ID3D11Device* device) {
    if (query_) query_->Release();
    if (context_) context_->Release();
    query_ = nullptr;
    context_ = nullptr;
    device_ = device;
    if (!device) return;
    device->GetImmediateContext(&context_);
    D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
    device->CreateQuery(&desc, &query_);
  }
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11Query* query_ = nullptr;
};

// A duplication of the primary output on a device of Wine's, no capturer.
class BareDuplication {
 public:
  ~BareDuplication() {
    for (IUnknown* p : {static_cast<IUnknown*>(duplication_), static_cast<IUnknown*>(output1_),
                        static_cast<IUnknown*>(output_), static_cast<IUnknown*>(adapter_),
                        static_cast<IUnknown*>(dxgi_), static_cast<IUnknown*>(context_),
                        static_cast<IUnknown*>(device_)})
      if (p) p->Release();
  }
  bool Open() {
    D3D_FEATURE_LEVEL level;
    return SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                       D3D11_SDK_VERSION, &device_, &level, &context_)) &&
           SUCCEEDED(device_->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi_))) &&
           SUCCEEDED(dxgi_->GetAdapter(&adapter_)) && SUCCEEDED(adapter_->EnumOutputs(0, &output_)) &&
           SUCCEEDED(output_->QueryInterface(__uuidof(IDXGIOutput1),
                                             reinterpret_cast<void**>(&output1_))) &&
           SUCCEEDED(output1_->DuplicateOutput(device_, &duplication_));
  }
  // One frame acquired and released, its texture let go, its upload done.
  bool Frame() {
    DXGI_OUTDUPL_FRAME_INFO info{};
    IDXGIResource* resource = nullptr;
    if (FAILED(duplication_->AcquireNextFrame(0, &info, &resource))) return false;
    if (resource) resource->Release();
    return SUCCEEDED(duplication_->ReleaseFrame()) && idle_.Wait(device_);
  }

 private:
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  IDXGIDevice* dxgi_ = nullptr;
  IDXGIAdapter* adapter_ = nullptr;
  IDXGIOutput* output_ = nullptr;
  IDXGIOutput1* output1_ = nullptr;
  IDXGIOutputDuplication* duplication_ = nullptr;
  GpuIdle idle_;
};

// GPU frames and CPU frames of the same scripted change, each beside the
// change alone (a bare duplication on a device of its own, acquired and
// released): the whole image changed, or 1 % of it. Each capturer is the
// output's only user, as the shared duplication would otherwise split one
// acquisition between the two. A frame ends when its device is idle, so
// that what it queued on Mesa's software GPU is in its time; the CPU time
// of each per frame (every thread's) is counted too. The report sets the
// two frames against each other.
void RegisterGpuFrames() {
  for (const auto& [w, h] : {std::pair<LONG, LONG>{1920, 1080}, std::pair<LONG, LONG>{3840, 2160}}) {
    for (const bool whole : {true, false}) {
      for (const bool gpuFrames : {true, false}) {
        const RECT change = whole ? RECT{0, 0, w, h}
                                  : RECT{w / 3, h / 3, w / 3 + w / 10, h / 3 + h / 10};
        Register(std::string("gpu frames/dxgi/") + (gpuFrames ? "gpu frame/" : "cpu frame/") +
                     (whole ? "whole change" : "1% change") + "/" + bench::Size(w, h),
                 [=](benchmark::State& state) {
                   DuplicationScript script;
                   script.SetImageSize(static_cast<UINT>(w), static_cast<UINT>(h));
                   script.AllowDuplications(2);
                   // The script's own mode check is no part of a frame's cost.
                   script.WatchModes(false);
                   auto image =
                       std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(w) * h);
                   for (size_t i = 0; i < image->size(); ++i)
                     (*image)[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
                   ZTDXGIScreenCapture capturer;
                   capturer.SetMonitorName(L"\\\\.\\DISPLAY1");
                   capturer.SetGpuFrames(gpuFrames);
                   BareDuplication bare;
                   auto queue = [&script, image, change] {
                     ScriptedFrame f;
                     f.desktop = image;
                     f.dirtyRects = {change};
                     script.Queue(std::move(f));
                   };
                   auto alone = [&] {
                     queue();
                     return bare.Frame();
                   };
                   GpuIdle idle;
                   auto frame = [&] {
                     queue();
                     BMP out{};
                     ZTGpuFrame texture{};
                     return capturer.CaptureImage(out) &&
                            (!gpuFrames ||
                             (capturer.GetGpuFrame(texture) && idle.Wait(texture.device)));
                   };
                   if (!script.ok() || !bare.Open() ||
                       !capturer.CreateCapturer(GetDesktopWindow(), RECT{0, 0, w, h}) ||
                       !frame()) {
                     state.SkipWithError("the scripted duplications did not open");
                     return;
                   }
                   double seconds[2] = {0, 0};
                   uint64_t calls[2] = {0, 0};
                   bench::Alternate(state, bench::CpuTimed(frame, seconds[0], calls[0]),
                                    bench::CpuTimed(alone, seconds[1], calls[1]));
                   state.counters["library_cpu"] = calls[0] ? seconds[0] / calls[0] : 0;
                   state.counters["baseline_cpu"] = calls[1] ? seconds[1] / calls[1] : 0;
                   capturer.DestroyCapturer();
                 });
      }
    }
  }
}

// The composed desktop and the shared output, as on the host: on the four
// monitors of wine-run.sh's X.Org session (ZT_WINE_DESKTOP=four), each
// duplicated by the script on the capturer's own device. The tested pair,
// DISPLAY1 (1280x800) with DISPLAY2 (1024x768) left of it, and the
// baseline's pair below them, so that no side shares a duplication with the
// other: 1 % of each output changed against a whole copy of both (their
// rectangles unreadable); everything changed against the two single-monitor
// captures; two users of DISPLAY1 against one of DISPLAY3. Each side's call
// must deliver a new image from every capturer it asks, or the benchmark
// fails; the frames that the script delivered per call are counted.
struct Output {
  const wchar_t* name;
  RECT rect;
};
const Output kOutputs[] = {{L"\\\\.\\DISPLAY1", {0, 0, 1280, 800}},
                           {L"\\\\.\\DISPLAY2", {-1024, 0, 0, 768}},
                           {L"\\\\.\\DISPLAY3", {0, 800, 1280, 1600}},
                           {L"\\\\.\\DISPLAY4", {-1024, 800, 0, 1568}}};

bool FourMonitors() {
  for (const Output& o : kOutputs) {
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    if (!EnumDisplaySettingsW(o.name, ENUM_CURRENT_SETTINGS, &dm) ||
        dm.dmPosition.x != o.rect.left || dm.dmPosition.y != o.rect.top ||
        static_cast<LONG>(dm.dmPelsWidth) != o.rect.right - o.rect.left ||
        static_cast<LONG>(dm.dmPelsHeight) != o.rect.bottom - o.rect.top)
      return false;
  }
  return true;
}

// The script's desktop of each output and the changes a frame brings.
class FourOutputs {
 public:
  FourOutputs() {
    script_.AllowDuplications(4);
    script_.WatchModes(false);
    for (const Output& o : kOutputs) {
      const LONG w = o.rect.right - o.rect.left, h = o.rect.bottom - o.rect.top;
      auto image = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(w) * h);
      for (size_t i = 0; i < image->size(); ++i)
        (*image)[i] = 0xFF000000u | static_cast<uint32_t>((i + images_.size()) * 2654435761u >> 8);
      images_.push_back(std::move(image));
    }
  }
  bool ok() const { return script_.ok(); }
  DuplicationScript& script() { return script_; }

  enum Change { kWhole, kOnePercent, kOnePercentUnreadable };
  // The next frame of output i (0 for DISPLAY1).
  void Queue(size_t i, Change change) {
    const RECT& r = kOutputs[i].rect;
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    const LONG side = static_cast<LONG>(std::sqrt(0.01 * w * h));
    ScriptedFrame f;
    f.desktop = images_[i];
    f.dirtyRects = {change == kWhole ? RECT{0, 0, w, h}
                                     : RECT{w / 3, h / 3, w / 3 + side, h / 3 + side}};
    if (change == kOnePercentUnreadable) f.metadataResult = DXGI_ERROR_INVALID_CALL;
    script_.QueueFor(kOutputs[i].name, std::move(f));
  }

 private:
  DuplicationScript script_;
  std::vector<std::shared_ptr<const std::vector<uint32_t>>> images_;
};

// A capturer's next frame, which must be a new image.
class NewFrames {
 public:
  explicit NewFrames(ZTWinScreenCapture& capturer) : capturer_(capturer) {}
  bool operator()() {
    BMP frame{};
    if (!capturer_.CaptureImage(frame) || !frame.data) return false;
    const ZTFrameInfo info = capturer_.GetFrameInfo();
    const bool fresh = info.frameId != last_ && !info.repeated;
    last_ = info.frameId;
    benchmark::DoNotOptimize(frame.data);
    return fresh;
  }

 private:
  ZTWinScreenCapture& capturer_;
  uint64_t last_ = 0;
};

// `side` with the frames that the script delivered in it counted.
template <class Side>
auto Acquiring(DuplicationScript& script, Side side, double& frames, uint64_t& calls) {
  return [&script, side, &frames, &calls]() mutable {
    const int before = script.counts().frames;
    const bool ok = side();
    frames += script.counts().frames - before;
    ++calls;
    return ok;
  };
}

void RegisterComposedDesktop() {
  const RECT top{-1024, 0, 1280, 800}, bottom{-1024, 800, 1280, 1600};
  // Opens each capturer on its rectangle and takes its first, whole, frame;
  // then alternates the two sides, each queueing its outputs' frames.
  using Opening = std::pair<ZTDXGIScreenCapture*, RECT>;
  auto run = [](benchmark::State& state, FourOutputs& outputs, std::vector<Opening> opening,
                std::function<bool()> library, std::function<bool()> baseline) {
    if (!FourMonitors()) {
      state.SkipWithError("not the four monitors of wine-run.sh's ZT_WINE_DESKTOP=four");
      return;
    }
    for (size_t i = 0; i < 4; ++i) outputs.Queue(i, FourOutputs::kWhole);
    for (auto& [capturer, rect] : opening) {
      BMP frame{};
      if (!outputs.ok() || !capturer->CreateCapturer(GetDesktopWindow(), rect) ||
          !capturer->CaptureImage(frame)) {
        state.SkipWithError("the scripted DXGI capturers did not open");
        return;
      }
    }
    DuplicationScript& script = outputs.script();
    double frames[2] = {0, 0};
    uint64_t calls[2] = {0, 0};
    bench::Alternate(state, Acquiring(script, library, frames[0], calls[0]),
                     Acquiring(script, baseline, frames[1], calls[1]));
    state.counters["library_acquired"] = calls[0] ? frames[0] / calls[0] : 0;
    state.counters["baseline_acquired"] = calls[1] ? frames[1] / calls[1] : 0;
    if (!script.breaches().empty()) state.SkipWithError(script.breaches().front().c_str());
    for (auto& opened : opening) opened.first->DestroyCapturer();
  };
  Register("composed desktop/dxgi/1% change/1280x800+1024x768", [=](benchmark::State& state) {
    FourOutputs outputs;
    ZTDXGIScreenCapture tested, baseline;
    NewFrames testedFrames(tested), baselineFrames(baseline);
    run(state, outputs, {{&tested, top}, {&baseline, bottom}},
        [&] {
          outputs.Queue(0, FourOutputs::kOnePercent);
          outputs.Queue(1, FourOutputs::kOnePercent);
          return testedFrames();
        },
        [&] {
          outputs.Queue(2, FourOutputs::kOnePercentUnreadable);
          outputs.Queue(3, FourOutputs::kOnePercentUnreadable);
          return baselineFrames();
        });
  });
  Register("composed desktop/dxgi/everything changed/1280x800+1024x768",
           [=](benchmark::State& state) {
             FourOutputs outputs;
             ZTDXGIScreenCapture tested, one, two;
             one.SetMonitorName(kOutputs[2].name);
             two.SetMonitorName(kOutputs[3].name);
             NewFrames testedFrames(tested), oneFrames(one), twoFrames(two);
             run(state, outputs,
                 {{&tested, top}, {&one, kOutputs[2].rect}, {&two, kOutputs[3].rect}},
                 [&] {
                   outputs.Queue(0, FourOutputs::kWhole);
                   outputs.Queue(1, FourOutputs::kWhole);
                   return testedFrames();
                 },
                 [&] {
                   outputs.Queue(2, FourOutputs::kWhole);
                   outputs.Queue(3, FourOutputs::kWhole);
                   return oneFrames() && twoFrames();
                 });
           });
  // The same frames of one user of DISPLAY1 against one of DISPLAY3: the
  // baseline's output costs what the tested one does.
  Register("shared output/dxgi/one user/1280x800", [=](benchmark::State& state) {
    FourOutputs outputs;
    ZTDXGIScreenCapture first, alone;
    first.SetMonitorName(kOutputs[0].name);
    alone.SetMonitorName(kOutputs[2].name);
    NewFrames firstFrames(first), aloneFrames(alone);
    run(state, outputs,
        {{&first, kOutputs[0].rect}, {&alone, kOutputs[2].rect}},
        [&] {
          outputs.Queue(0, FourOutputs::kOnePercent);
          return firstFrames();
        },
        [&] {
          outputs.Queue(2, FourOutputs::kOnePercent);
          return aloneFrames();
        });
  });
  Register("shared output/dxgi/two users/1280x800", [=](benchmark::State& state) {
    FourOutputs outputs;
    ZTDXGIScreenCapture first, second, alone;
    first.SetMonitorName(kOutputs[0].name);
    second.SetMonitorName(kOutputs[0].name);
    alone.SetMonitorName(kOutputs[2].name);
    NewFrames firstFrames(first), secondFrames(second), aloneFrames(alone);
    run(state, outputs,
        {{&first, kOutputs[0].rect}, {&second, kOutputs[0].rect}, {&alone, kOutputs[2].rect}},
        [&] {
          outputs.Queue(0, FourOutputs::kOnePercent);
          return firstFrames() && secondFrames();
        },
        [&] {
          outputs.Queue(2, FourOutputs::kOnePercent);
          return aloneFrames();
        });
  });
}

}  // namespace

int bench::DisplayQueries() { return g_displayQueries; }

// The pacing of a recording at `fps`: ztcapture's own run (GDI of the
// 1280x800 rectangle, --raw into NUL, ten seconds of frames) beside a hand
// loop that captures and then sleeps 1000/fps ms, each judged against the
// schedule of deadline k at k/fps seconds. One run of each, ztcapture first;
// the counters hold each side's median and 99th-percentile miss and its
// frames against the schedule's.
void RegisterPacing() {
  for (int fps : {30, 60}) {
    const std::string name = "pacing/gdi/" + std::to_string(fps) + " fps";
    benchmark::RegisterBenchmark(name.c_str(), [fps](benchmark::State& state) {
      Scene();
      const int frames = fps * 10;
      auto quantile = [](std::vector<double> v, double q) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
      };
      for (auto _ : state) {
        CaptureOptions options;
        options.backend = "gdi";
        options.rect = std::vector<long>{kRect.left, kRect.top, kRect.right, kRect.bottom};
        options.frames = frames;
        options.fps = fps;
        options.cursor = false;
        options.raw = true;
        std::FILE* sink = std::fopen("NUL", "wb");
        std::ostringstream out, log;
        RunPacing run;
        const auto start = std::chrono::steady_clock::now();
        const int result = RunCapture(options, sink, out, log, &run);
        const double ztSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (sink) std::fclose(sink);
        if (result != 0) {
          state.SkipWithError(("ztcapture: " + log.str()).c_str());
          return;
        }
        // The hand loop, for as long as ztcapture's schedule ran.
        ZTGDIScreenCapture capturer;
        capturer.SetCursorVisible(false);
        if (!capturer.CreateCapturer(GetDesktopWindow(), kRect)) {
          state.SkipWithError("CreateCapturer failed");
          return;
        }
        std::vector<double> handMiss;
        const auto handStart = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration<double>(1.0 / fps);
        int handFrames = 0;
        for (;; ++handFrames) {
          const auto now = std::chrono::steady_clock::now();
          if (now - handStart >= period * frames) break;
          handMiss.push_back(
              std::chrono::duration<double, std::milli>(now - handStart - period * handFrames).count());
          BMP frame{};
          capturer.CaptureImage(frame);
          Sleep(1000 / fps);
        }
        capturer.DestroyCapturer();
        state.SetIterationTime(ztSeconds);
        state.counters["ztcapture_median_ms"] = quantile(run.missMs, 0.5);
        state.counters["ztcapture_p99_ms"] = quantile(run.missMs, 0.99);
        state.counters["ztcapture_frames"] = run.frames;
        state.counters["ztcapture_captured"] = run.frames - run.late;
        state.counters["ztcapture_late"] = run.late;
        state.counters["hand_median_ms"] = quantile(handMiss, 0.5);
        state.counters["hand_p99_ms"] = quantile(handMiss, 0.99);
        state.counters["hand_frames"] = handFrames;
        state.counters["schedule_frames"] = frames;
      }
    })->UseManualTime()->Iterations(1)->Repetitions(1);
  }
}

int main(int argc, char** argv) {
  HMODULE dll = GetModuleHandleW(L"ZTWinScreenCapture.dll");
  ImportPatch settings(dll, "user32.dll", "EnumDisplaySettingsW",
                       reinterpret_cast<void*>(&CountedEnumDisplaySettings));
  ImportPatch config(dll, "user32.dll", "QueryDisplayConfig",
                     reinterpret_cast<void*>(&CountedQueryDisplayConfig));
  g_enumDisplaySettings = reinterpret_cast<decltype(g_enumDisplaySettings)>(settings.original());
  g_queryDisplayConfig = reinterpret_cast<decltype(g_queryDisplayConfig)>(config.original());
  if (!settings.ok() || !config.ok()) return 1;
  // After the display queries' own patches, which these calls then pass.
  const ImportCounter libraryCalls(dll, {"user32.dll", "gdi32.dll"});
  const ImportCounter handCalls(GetModuleHandleW(nullptr), {"user32.dll", "gdi32.dll"});
  if (!libraryCalls.Functions() || !handCalls.Functions()) return 1;
  g_libraryCalls = &libraryCalls;
  g_handCalls = &handCalls;
  RegisterCaptures();
  RegisterAuto();
  RegisterChangedRegions();
  RegisterGpuFrames();
  RegisterComposedDesktop();
  RegisterCursors();
  RegisterRowCopies();
  // Wine's screen under the scene is steady: nothing changes between frames.
  auto opened = [](HWND window, std::unique_ptr<ZTWinScreenCapture> c) {
    c->SetCursorVisible(false);
    return c->CreateCapturer(window, kRect) ? std::move(c) : nullptr;
  };
  bench::RegisterChangeDetection(
      "gdi/1280x800",
      [] {
        Scene();
        return GetDesktopWindow();
      },
      [=](HWND window) { return opened(window, std::make_unique<ZTGDIScreenCapture>()); });
  bench::RegisterChangeDetection(
      "printwindow window/1280x800", [] { return Scene(); },
      [=](HWND window) { return opened(window, std::make_unique<ZTPrintWindowCapture>()); });
  bench::RegisterOpaqueCopy(1920, 1080);
  RegisterPacing();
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
