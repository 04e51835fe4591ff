// Host benchmarks against the simulated desktop. Each library figure runs
// beside a baseline that makes the same simulated platform calls by hand,
// so the ratio is the library's own overhead: simwin's per-pixel model
// costs far more than a real copy, and both sides pay it alike.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "ZTAutoCapture.h"
#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTMagnifierCapture.h"
#include "ZTPrintWindowCapture.h"
#include "dxgi/DesktopMirror.h"
#include "dxgi/SharedDuplication.h"
#include "pixels/BlockDiffer.h"
#include "pixels/ToneMap.h"
#include "simwin/control.h"
#include "simwin/control_dxgi.h"

// The DXGI capturer names this as its friend.
struct ZTDXGITestPeer {
  // The capturer's whole copy: its mirror's one region, the frame, from
  // an image as wide as the surface.
  static void CopyFrame(ZTDXGIScreenCapture& c, const DXGI_MAPPED_RECT& mapped, int w, int h) {
    DesktopMirror& mirror = *c.m_mirror;
    DuplicationView whole;
    whole.presented = whole.whole = true;
    mirror.Invalidate();
    mirror.Collect(whole, DesktopMirror::Layout{{0, 0}, mapped.Pitch / 4, h, w, h});
    mirror.CopyRegionsToFrame(mapped, reinterpret_cast<uint8_t*>(c.m_frameBuffer));
  }
  static void DrawCursor(ZTDXGIScreenCapture& c, int w, int h) {
    c.DrawCursor(reinterpret_cast<uint8_t*>(c.m_frameBuffer), w, h);
  }
  // Into the output's mirror and into the frame.
  static uint64_t BytesCopied(ZTDXGIScreenCapture& c) {
    return c.m_mirror->BytesCopied() + (c.m_shared ? c.m_shared->BytesCopied() : 0);
  }
  static uint8_t* FrameBuffer(ZTDXGIScreenCapture& c) {
    return reinterpret_cast<uint8_t*>(c.m_frameBuffer);
  }
};

namespace {

using bench::Alternate;
using bench::AndBit;
using bench::Register;
using bench::ShapePixel;
using bench::Size;
using bench::XorBit;

const std::wstring kDisplay1 = L"\\\\.\\DISPLAY1";
const std::wstring kDisplay2 = L"\\\\.\\DISPLAY2";
const UINT32 kTarget2 = 0x200;

struct Resolution {
  int w, h;
};
const Resolution kResolutions[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};
const Resolution kFrame = {1920, 1080};  // the frame that cursor drawing follows

// A fresh simulated desktop, cursor hidden: a w x h primary monitor and,
// unless one is asked for, a second of the same size right of it, for a
// hand-written loop that needs an output of its own.
void Desktop(int w, int h, int monitors = 2) {
  simwin::Reset();
  simwin::Monitor first;
  first.deviceName = kDisplay1;
  first.width = static_cast<DWORD>(w);
  first.height = static_cast<DWORD>(h);
  first.horzRes = first.desktopHorzRes = w;
  first.targetId = 0x100;
  simwin::Monitor second = first;
  second.deviceName = kDisplay2;
  second.x = w;
  second.targetId = kTarget2;
  second.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  if (monitors == 1)
    simwin::SetMonitors({first});
  else
    simwin::SetMonitors({first, second});
}

RECT Whole(int w, int h) { return RECT{0, 0, w, h}; }

// simwin may hand out the desktop window's handle to a test window.
HWND TestWindow(RECT rect) {
  HWND w = simwin::CreateTestWindow(rect);
  return w == GetDesktopWindow() ? simwin::CreateTestWindow(rect) : w;
}

// The DXGI capturer's frame by hand, on output `output`: acquire, copy into
// a staging texture, map it and copy its rows out.
class DxgiLoop {
 public:
  DxgiLoop(int w, int h, UINT output) : w_(w), h_(h), pixels_(static_cast<size_t>(w) * h * 4) {
    D3D_FEATURE_LEVEL level;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                      D3D11_SDK_VERSION, &device_, &level, &context_);
    IDXGIDevice* dxgi = nullptr;
    IDXGIAdapter* adapter = nullptr;
    IDXGIOutput* found = nullptr;
    device_->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi));
    dxgi->GetParent(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(&adapter));
    adapter->EnumOutputs(output, &found);
    found->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&output1_));
    output1_->DuplicateOutput(device_, &duplication_);
    found->Release();
    adapter->Release();
    dxgi->Release();
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(w);
    desc.Height = static_cast<UINT>(h);
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    device_->CreateTexture2D(&desc, nullptr, &staging_);
  }
  ~DxgiLoop() {
    staging_->Release();
    if (duplication_) duplication_->Release();
    output1_->Release();
    context_->Release();
    device_->Release();
  }
  DxgiLoop(const DxgiLoop&) = delete;
  DxgiLoop& operator=(const DxgiLoop&) = delete;

  bool operator()() {
    DXGI_OUTDUPL_FRAME_INFO info{};
    IDXGIResource* resource = nullptr;
    if (!duplication_ || FAILED(duplication_->AcquireNextFrame(200, &info, &resource)))
      return false;
    ID3D11Texture2D* texture = nullptr;
    resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture));
    resource->Release();
    context_->CopyResource(staging_, texture);
    IDXGISurface* surface = nullptr;
    DXGI_MAPPED_RECT mapped{};
    staging_->QueryInterface(__uuidof(IDXGISurface), reinterpret_cast<void**>(&surface));
    surface->Map(&mapped, DXGI_MAP_READ);
    for (int row = 0; row < h_; ++row)
      std::memcpy(&pixels_[static_cast<size_t>(row) * w_ * 4], mapped.pBits + row * mapped.Pitch,
                  static_cast<size_t>(w_) * 4);
    surface->Unmap();
    surface->Release();
    texture->Release();
    duplication_->ReleaseFrame();
    benchmark::DoNotOptimize(pixels_.data());
    return true;
  }

 private:
  int w_, h_;
  std::vector<uint8_t> pixels_;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  IDXGIOutput1* output1_ = nullptr;
  IDXGIOutputDuplication* duplication_ = nullptr;
  ID3D11Texture2D* staging_ = nullptr;
};

// The Magnifier capturer's frame by hand: a magnifier control in a hidden
// host window, sized to the virtual screen, told its source each frame.
class MagnifierLoop {
 public:
  MagnifierLoop() {
    MagInitialize();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BenchMagnifierHost";
    RegisterClassExW(&wc);
    host_ = CreateWindowExW(WS_EX_LAYERED, wc.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                            nullptr, nullptr);
    magnifier_ = CreateWindowExW(0, WC_MAGNIFIERW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, host_,
                                 nullptr, nullptr, nullptr);
    MagSetImageScalingCallback(magnifier_, &Delivered);
    source_ = RECT{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
    source_.right = source_.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    source_.bottom = source_.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  }
  ~MagnifierLoop() {
    DestroyWindow(magnifier_);
    DestroyWindow(host_);
    MagUninitialize();
  }
  MagnifierLoop(const MagnifierLoop&) = delete;
  MagnifierLoop& operator=(const MagnifierLoop&) = delete;

  bool operator()() {
    SetWindowPos(magnifier_, nullptr, 0, 0, source_.right - source_.left,
                 source_.bottom - source_.top, 0);
    return MagSetWindowSource(magnifier_, source_) != FALSE;
  }

 private:
  static BOOL CALLBACK Delivered(HWND, void* src, MAGIMAGEHEADER, void*, MAGIMAGEHEADER, RECT,
                                 RECT, HRGN) {
    benchmark::DoNotOptimize(src);
    return TRUE;
  }
  HWND host_ = nullptr;
  HWND magnifier_ = nullptr;
  RECT source_{};
};

// A capturer opened on `window` and `rect`, against `loop`.
template <class Loop>
void CaptureAgainst(benchmark::State& state, ZTWinScreenCapture& capturer, HWND window, RECT rect,
                    Loop& loop) {
  if (!capturer.CreateCapturer(window, rect)) {
    state.SkipWithError("CreateCapturer failed");
    return;
  }
  bench::FramesAgainst(state, capturer, std::ref(loop));
  capturer.DestroyCapturer();
}

void RegisterCaptures() {
  for (Resolution r : kResolutions) {
    const int w = r.w, h = r.h;
    const std::string size = Size(w, h);
    Register("capture/gdi/" + size, [=](benchmark::State& state) {
      Desktop(w, h);
      ZTGDIScreenCapture capturer;
      bench::GdiLoop loop(GetDesktopWindow(), Whole(w, h), false);
      CaptureAgainst(state, capturer, GetDesktopWindow(), Whole(w, h), loop);
    });
    Register("capture/printwindow/" + size, [=](benchmark::State& state) {
      Desktop(w, h);
      HWND window = TestWindow(Whole(w, h));
      ZTPrintWindowCapture capturer;
      bench::GdiLoop loop(window, Whole(w, h), true);
      CaptureAgainst(state, capturer, window, Whole(w, h), loop);
    });
    Register("capture/d3d9/" + size, [=](benchmark::State& state) {
      Desktop(w, h);
      ZTDXScreenCapture capturer;
      bench::D3d9Loop loop(GetDesktopWindow(), Whole(w, h));
      CaptureAgainst(state, capturer, GetDesktopWindow(), Whole(w, h), loop);
    });
    // One duplication per output: the loop duplicates the second monitor.
    Register("capture/dxgi/" + size, [=](benchmark::State& state) {
      Desktop(w, h);
      ZTDXGIScreenCapture capturer;
      capturer.SetMonitorName(kDisplay1);
      DxgiLoop loop(w, h, 1);
      CaptureAgainst(state, capturer, GetDesktopWindow(), Whole(w, h), loop);
    });
    // The whole virtual screen handed to a callable: no pixel is copied.
    Register("capture/magnifier/" + size, [=](benchmark::State& state) {
      Desktop(w, h, 1);
      ZTMagnifierCapture capturer;
      capturer.SetCallBackData([](void* pixels, int, int) { benchmark::DoNotOptimize(pixels); });
      MagnifierLoop loop;
      if (!capturer.CreateCapturer(nullptr, RECT{})) {
        state.SkipWithError("CreateCapturer failed");
        return;
      }
      bench::FramesAgainst(state, capturer, std::ref(loop));
    });
  }
}

// The automatic capturer beside the back end it chose: the same DXGI
// capturer, on the second monitor (one duplication per output). The ratio
// is what the forwarding adds to a steady frame.
void RegisterAuto() {
  for (Resolution r : kResolutions) {
    const int w = r.w, h = r.h;
    Register("auto/dxgi/" + Size(w, h), [=](benchmark::State& state) {
      Desktop(w, h);
      ZTAutoCapture capturer;
      ZTDXGIScreenCapture chosen;
      chosen.SetMonitorName(kDisplay2);
      if (!capturer.CreateCapturer(GetDesktopWindow(), Whole(w, h)) ||
          !chosen.CreateCapturer(GetDesktopWindow(), RECT{w, 0, 2 * w, h})) {
        state.SkipWithError("CreateCapturer failed");
        return;
      }
      bench::FramesAgainst(state, capturer, bench::Frames(chosen));
      if (std::string(capturer.ActiveBackendName()) != "dxgi")
        state.SkipWithError("the automatic capturer chose another back end");
      capturer.DestroyCapturer();
      chosen.DestroyCapturer();
    });
  }
}

// The capturers' own row copies against one memcpy of the same bytes.
void RegisterRowCopies() {
  struct Case {
    Resolution r;
    bench::Layout layout;
  };
  const Case cases[] = {{kResolutions[0], bench::kContiguous},
                        {kResolutions[1], bench::kContiguous},
                        {kResolutions[2], bench::kContiguous},
                        {kResolutions[1], bench::kContiguousAliased},
                        {kResolutions[1], bench::kPadded},
                        {{640, 1080}, bench::kApartOf1920},
                        {{640, 1080}, bench::kAliasedOf1920},
                        {{1024, 1080}, bench::kApartOf2048},
                        {{1024, 1080}, bench::kAliasedOf2048}};
  for (Case c : cases) {
    const int w = c.r.w, h = c.r.h;
    bench::RegisterD3d9RowCopy(w, h, c.layout);
    // On an open capturer of the rectangle's corner of a monitor as wide as
    // the surface: it reads the staging texture's size and clips the
    // rectangle to it.
    Register("row copy/dxgi/" + Size(w, h) + c.layout.label, [=](benchmark::State& state) {
      const int surface = c.layout.surface ? c.layout.surface : w;
      Desktop(surface, h);
      ZTDXGIScreenCapture capturer;
      capturer.SetMonitorName(kDisplay1);
      BMP frame{};
      if (!capturer.CreateCapturer(GetDesktopWindow(), Whole(w, h)) ||
          !capturer.CaptureImage(frame)) {
        state.SkipWithError("the DXGI capturer did not open");
        return;
      }
      const size_t bytes = static_cast<size_t>(w) * h * 4;
      const INT pitch = simwin::dxgi::MappedPitch(static_cast<UINT>(surface)) +
                        static_cast<INT>(c.layout.padding);
      if (static_cast<size_t>(pitch) != c.layout.Pitch(w)) {
        state.SkipWithError("simwin's pitch is not the layout's");
        return;
      }
      uint8_t* dst = ZTDXGITestPeer::FrameBuffer(capturer);
      bench::SourceFor src(dst, static_cast<size_t>(pitch) * h, c.layout.distance);
      DXGI_MAPPED_RECT mapped{pitch, const_cast<BYTE*>(src.data())};
      Alternate(
          state,
          [&] {
            ZTDXGITestPeer::CopyFrame(capturer, mapped, w, h);
            benchmark::DoNotOptimize(dst);
            return true;
          },
          [&] {
            std::memcpy(dst, src.data(), bytes);
            benchmark::DoNotOptimize(dst);
            return true;
          });
      capturer.DestroyCapturer();
    });
  }
}

simwin::CursorImage CursorOf(bool color, LONG n) {
  auto pixel = [](LONG c, LONG r) { return ShapePixel(c, r); };
  auto andBit = [](LONG c, LONG r) { return AndBit(c, r); };
  auto xorBit = [](LONG c, LONG r) { return XorBit(c, r); };
  return color ? simwin::ColorCursor(n, n, pixel, andBit)
               : simwin::MonochromeCursor(n, n, andBit, xorBit);
}

simwin::dxgi::PointerShape ShapeOf(UINT type, UINT n) {
  switch (type) {
    case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR:
      return simwin::dxgi::ColorShape(n, n, ShapePixel);
    case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR:
      // Masks of 0 (copy), 0xFF (invert) and anything else (keep).
      return simwin::dxgi::MaskedColorShape(n, n, [](UINT c, UINT r) {
        const uint32_t mask[] = {0x00, 0xFF, 0x7F};
        return mask[(c + r) % 3] << 24 | (ShapePixel(c, r) & 0xFFFFFF);
      });
    default:
      return simwin::dxgi::MonochromeShape(n, n, AndBit, XorBit);
  }
}

// Each cursor drawn into the middle of a 1920x1080 frame, against the copy
// of that frame (one memcpy), the work that cursor drawing follows.
// An HDR desktop's half floats into an 8-bit frame through the mirror's
// conversion, beside a memcpy of the same half-float bytes; and one changed
// region of 1 % of the frame beside the whole frame's conversion.
void RegisterToneMapping() {
  const int w = kFrame.w, h = kFrame.h;
  const INT pitch = static_cast<INT>((w * 8 + 255) / 256 * 256);
  struct Setup {
    std::vector<uint16_t> image;
    std::vector<uint32_t> frame;
    std::vector<uint8_t> copy;
    ToneMap toneMap;
    DesktopMirror mirror;
    DXGI_MAPPED_RECT mapped{};
  };
  auto make = [=] {
    auto s = std::make_unique<Setup>();
    s->image.resize(static_cast<size_t>(pitch / 2) * h);
    // SDR content, brighter-than-white highlights and dark ones.
    for (size_t i = 0; i < s->image.size(); ++i)
      s->image[i] = static_cast<uint16_t>((i * 2654435761u >> 7) % 0x4C00);
    s->frame.resize(static_cast<size_t>(w) * h);
    s->copy.resize(static_cast<size_t>(w) * h * 8);
    s->toneMap.SetWhiteLevel(2500);
    s->mirror.SetConversion(DesktopMirror::Conversion{true, false, &s->toneMap});
    DuplicationView whole;
    whole.presented = whole.whole = true;
    s->mirror.Collect(whole, DesktopMirror::Layout{{0, 0}, w, h, w, h});
    s->mapped = DXGI_MAPPED_RECT{pitch, reinterpret_cast<BYTE*>(s->image.data())};
    return s;
  };
  auto whole = [](Setup& s) {
    return [&s] {
      s.mirror.CopyRegionsToFrame(s.mapped, reinterpret_cast<uint8_t*>(s.frame.data()));
      benchmark::DoNotOptimize(s.frame.data());
      return true;
    };
  };
  Register("tone map/dxgi fp16/" + Size(w, h), [=](benchmark::State& state) {
    auto s = make();
    const size_t bytes = static_cast<size_t>(w) * h * 8;
    Alternate(state, whole(*s), [&] {
      std::memcpy(s->copy.data(), s->image.data(), bytes);
      benchmark::DoNotOptimize(s->copy.data());
      return true;
    });
  });
  Register("tone map/dxgi fp16 1% region/" + Size(w, h), [=](benchmark::State& state) {
    auto s = make();
    const RECT region{w / 3, h / 3, w / 3 + w / 10, h / 3 + h / 10};
    Alternate(
        state,
        [&] {
          s->mirror.CopyToFrame(s->mapped, reinterpret_cast<uint8_t*>(s->frame.data()), region);
          benchmark::DoNotOptimize(s->frame.data());
          return true;
        },
        whole(*s));
  });
}

void RegisterCursors() {
  const size_t frameBytes = static_cast<size_t>(kFrame.w) * kFrame.h * 4;
  for (LONG n : {32, 64}) {
    const std::string size = Size(n, n);
    for (bool color : {true, false}) {
      const std::string name =
          std::string("DrawCursorIcon ") + (color ? "colour " : "monochrome ") + size;
      // With `own` false, only the simulated calls it makes, by hand: what
      // is left of its time is its own compositing.
      auto draw = [=](benchmark::State& state, bool own) {
        simwin::Reset();
        simwin::CursorState cursor;
        cursor.flags = CURSOR_SHOWING;
        cursor.position = {kFrame.w / 2, kFrame.h / 2};
        cursor.image = CursorOf(color, n);
        simwin::SetCursor(cursor);
        bench::BareCapturer capturer;
        capturer.DrawCursorIconType(true);
        std::vector<uint32_t> frame(frameBytes / 4, 0xFF336699u);
        std::vector<uint8_t> bits(static_cast<size_t>(n) * n * 8);
        bench::FrameCopy copy(frame.data(), frameBytes);
        Alternate(
            state,
            [&] {
              if (own) {
                capturer.DrawCursorIcon(frame.data(), kFrame.w, kFrame.h, 0);
              } else {
                CURSORINFO ci{};
                ci.cbSize = sizeof(ci);
                ICONINFO ii{};
                BITMAP mask{}, colour{};
                GetCursorInfo(&ci);
                GetIconInfo(ci.hCursor, &ii);
                GetObjectW(ii.hbmMask, sizeof(mask), &mask);
                if (ii.hbmColor) GetObjectW(ii.hbmColor, sizeof(colour), &colour);
                GetBitmapBits(ii.hbmMask, mask.bmWidthBytes * mask.bmHeight, bits.data());
                if (ii.hbmColor)
                  GetBitmapBits(ii.hbmColor, colour.bmWidthBytes * colour.bmHeight, bits.data());
                if (ii.hbmColor) DeleteObject(ii.hbmColor);
                DeleteObject(ii.hbmMask);
              }
              benchmark::DoNotOptimize(frame.data());
              return true;
            },
            std::ref(copy));
      };
      Register("cursor/" + name, [=](benchmark::State& s) { draw(s, true); });
      Register("cursor calls/" + name, [=](benchmark::State& s) { draw(s, false); });
    }
    const std::pair<UINT, const char*> types[] = {
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, "colour"},
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, "masked colour"},
        {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, "monochrome"}};
    for (auto [type, label] : types) {
      Register(std::string("cursor/DrawCursor ") + label + " " + size,
               [=, type = type](benchmark::State& state) {
                 Desktop(kFrame.w, kFrame.h);
                 ZTDXGIScreenCapture capturer;
                 capturer.SetMonitorName(kDisplay1);
                 simwin::dxgi::Frame f;
                 f.lastMouseUpdateTime = 1;
                 f.pointerPosition = {kFrame.w / 2, kFrame.h / 2};
                 f.pointerVisible = true;
                 f.shape = ShapeOf(type, static_cast<UINT>(n));
                 simwin::dxgi::QueueFrame(f);
                 BMP frame{};
                 if (!capturer.CreateCapturer(GetDesktopWindow(), Whole(kFrame.w, kFrame.h)) ||
                     !capturer.CaptureImage(frame)) {
                   state.SkipWithError("the DXGI capturer did not open");
                   return;
                 }
                 bench::FrameCopy copy(ZTDXGITestPeer::FrameBuffer(capturer), frameBytes);
                 Alternate(
                     state,
                     [&] {
                       ZTDXGITestPeer::DrawCursor(capturer, kFrame.w, kFrame.h);
                       benchmark::DoNotOptimize(frame.data);
                       return true;
                     },
                     std::ref(copy));
                 capturer.DestroyCapturer();
               });
    }
  }
}

}  // namespace

// DXGI frames by what changed, 1920x1080: the capturer under test on the
// first monitor; the baseline a whole-frame copy by the same capturer code
// on the second (its duplication never says what changed), or, for a frame
// where everything changed, the path the capturer took before it copied
// regions (acquire, CopyResource, map, row copy) by hand. The bytes are what
// the capturer copied per frame, into the staging texture and out of it.
void RegisterChangedRegions() {
  const int w = 1920, h = 1080;
  auto dirty = [](std::vector<RECT> rects) {
    simwin::dxgi::Frame f;
    f.dirtyRects = std::move(rects);
    return f;
  };
  auto pointerOnly = [] {
    simwin::dxgi::Frame f;
    f.presented = false;
    f.lastMouseUpdateTime = 1;
    f.pointerPosition = {400, 300};
    f.pointerVisible = true;
    return f;
  };
  struct Case {
    const char* name;
    std::function<void()> next;  // queues what the tested capturer's frame gets
    bool byHand;
  };
  const Case cases[] = {
      {"1% of the area dirty", [=] { simwin::dxgi::QueueFrame(dirty({RECT{800, 400, 992, 508}})); },
       false},
      {"time-out", [] { simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT); }, false},
      {"pointer-only update", [=] { simwin::dxgi::QueueFrame(pointerOnly()); }, false},
      {"everything changed", [=] { simwin::dxgi::QueueFrame(dirty({RECT{0, 0, w, h}})); }, true},
  };
  for (const Case& c : cases) {
    Register(std::string("changed regions/dxgi/") + c.name + "/" + Size(w, h),
             [=](benchmark::State& state) {
               Desktop(w, h);
               ZTDXGIScreenCapture tested, whole;
               tested.SetMonitorName(kDisplay1);
               whole.SetMonitorName(kDisplay2);
               BMP frame{};
               if (!tested.CreateCapturer(GetDesktopWindow(), Whole(w, h)) ||
                   !whole.CreateCapturer(GetDesktopWindow(), RECT{w, 0, 2 * w, h}) ||
                   !tested.CaptureImage(frame)) {
                 state.SkipWithError("the DXGI capturers did not open");
                 return;
               }
               std::unique_ptr<DxgiLoop> loop;
               if (c.byHand) {
                 whole.DestroyCapturer();
                 loop = std::make_unique<DxgiLoop>(w, h, 1);
               }
               uint64_t testedBytes = 0, testedCalls = 0, wholeBytes = 0, wholeCalls = 0;
               auto counted = [](ZTDXGIScreenCapture& capturer, uint64_t& bytes, uint64_t& calls,
                                 auto queue) {
                 return [&capturer, &bytes, &calls, queue] {
                   queue();
                   const uint64_t before = ZTDXGITestPeer::BytesCopied(capturer);
                   BMP out{};
                   const bool ok = capturer.CaptureImage(out);
                   bytes += ZTDXGITestPeer::BytesCopied(capturer) - before;
                   ++calls;
                   return ok;
                 };
               };
               auto library = counted(tested, testedBytes, testedCalls, c.next);
               if (loop) {
                 Alternate(state, library, [&] {
                   simwin::dxgi::QueueFrame();
                   return (*loop)();
                 });
               } else {
                 Alternate(state, library, counted(whole, wholeBytes, wholeCalls, [=] {
                   simwin::dxgi::Frame f = dirty({});
                   f.announcedMetadataSize = 0;
                   simwin::dxgi::QueueFrame(f);
                 }));
               }
               state.counters["library_bytes"] =
                   testedCalls ? static_cast<double>(testedBytes) / testedCalls : 0;
               state.counters["baseline_bytes"] =
                   wholeCalls ? static_cast<double>(wholeBytes) / wholeCalls
                              : static_cast<double>(w) * h * 4 * 2;
             });
  }
}

// The block differ alone on two 1920x1080 BGRA frames, against the floor
// of comparing them row by row with memcmp to the end of every row (two
// equal frames, so that memcmp reads them whole). Each call takes the next
// of four pairs, 66 MB in all, more than this machine's last-level cache:
// a capture's new frame and its history come from memory, not the cache.
void RegisterBlockDiffer() {
  const int w = kFrame.w, h = kFrame.h;
  struct Case {
    const char* name;
    int side;  // of the changed square; -1: every pixel
  };
  // 1 % of the area: a square of 144 pixels, over 5 x 5 blocks.
  const Case cases[] = {{"unchanged", 0}, {"1% changed", 144}, {"everything changed", -1}};
  const int kPairs = 4;
  for (const Case& c : cases)
    Register(std::string("block differ/") + c.name + "/" + Size(w, h),
             [=](benchmark::State& state) {
               const size_t pixels = static_cast<size_t>(w) * h;
               std::vector<std::vector<uint32_t>> before(kPairs), now(kPairs), same(kPairs);
               for (int k = 0; k < kPairs; ++k) {
                 before[k].resize(pixels);
                 for (size_t i = 0; i < pixels; ++i)
                   before[k][i] = 0xFF000000u | static_cast<uint32_t>((i + k) * 2654435761u >> 8);
                 same[k] = now[k] = before[k];
                 for (int y = 0; y < h; ++y)
                   for (int x = 0; x < w; ++x)
                     if (c.side < 0 ||
                         (x >= 900 && x < 900 + c.side && y >= 500 && y < 500 + c.side))
                       now[k][static_cast<size_t>(y) * w + x] ^= 0x10101u;
               }
               BlockDiffer differ;
               if (!differ.Resize(w, h, 4)) {
                 state.SkipWithError("Resize failed");
                 return;
               }
               const size_t rowBytes = static_cast<size_t>(w) * 4;
               // Two pairs apart, so that neither side finds the other's frames cached.
               int next = 0, nextFloor = 2;
               Alternate(
                   state,
                   [&] {
                     auto* a = reinterpret_cast<uint8_t*>(before[next].data());
                     const auto* n = reinterpret_cast<const uint8_t*>(now[next].data());
                     next = (next + 1) % kPairs;
                     differ.BeginFrame();
                     for (int y = 0; y < h; ++y) differ.Row(y, n + y * rowBytes, a + y * rowBytes);
                     benchmark::DoNotOptimize(differ.Collect());
                     return true;
                   },
                   [&] {
                     const auto* a = reinterpret_cast<const uint8_t*>(before[nextFloor].data());
                     const auto* s = reinterpret_cast<const uint8_t*>(same[nextFloor].data());
                     nextFloor = (nextFloor + 1) % kPairs;
                     int differs = 0;
                     for (int y = 0; y < h; ++y)
                       differs |= std::memcmp(s + y * rowBytes, a + y * rowBytes, rowBytes);
                     benchmark::DoNotOptimize(differs);
                     return true;
                   });
             });
}

// With change detection against without, per back end, on a steady screen.
void RegisterChangeDetections() {
  const int w = kFrame.w, h = kFrame.h;
  const RECT rect = Whole(w, h);
  auto desktop = [=] {
    Desktop(w, h);
    return GetDesktopWindow();
  };
  auto opened = [rect](HWND window, std::unique_ptr<ZTWinScreenCapture> c) {
    return c->CreateCapturer(window, rect) ? std::move(c) : nullptr;
  };
  bench::RegisterChangeDetection("gdi/" + Size(w, h), desktop, [=](HWND window) {
    return opened(window, std::make_unique<ZTGDIScreenCapture>());
  });
  bench::RegisterChangeDetection(
      "printwindow/" + Size(w, h),
      [=] {
        Desktop(w, h);
        return TestWindow(rect);
      },
      [=](HWND window) { return opened(window, std::make_unique<ZTPrintWindowCapture>()); });
  bench::RegisterChangeDetection("d3d9/" + Size(w, h), desktop, [=](HWND window) {
    return opened(window, std::make_unique<ZTDXScreenCapture>());
  });
}

// GPU frames against CPU frames of the same change, each capturer on a
// monitor of its own: the whole image changed, or 1 % of it. The CPU time
// of each per frame is counted beside the times.
void RegisterGpuFrames() {
  for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    for (const bool whole : {true, false}) {
      const RECT change = whole ? RECT{0, 0, w, h} : RECT{w / 3, h / 3, w / 3 + w / 10, h / 3 + h / 10};
      Register(std::string("gpu frames/dxgi/") + (whole ? "whole change" : "1% change") + "/" +
                   Size(w, h),
               [=](benchmark::State& state) {
                 Desktop(w, h);
                 ZTDXGIScreenCapture gpu, cpu;
                 gpu.SetMonitorName(kDisplay1);
                 cpu.SetMonitorName(kDisplay2);
                 gpu.SetGpuFrames(true);
                 BMP frame{};
                 if (!gpu.CreateCapturer(GetDesktopWindow(), Whole(w, h)) ||
                     !cpu.CreateCapturer(GetDesktopWindow(), RECT{w, 0, 2 * w, h}) ||
                     !gpu.CaptureImage(frame) || !cpu.CaptureImage(frame)) {
                   state.SkipWithError("the DXGI capturers did not open");
                   return;
                 }
                 auto next = [&](ZTDXGIScreenCapture& c) {
                   return [&c, change] {
                     simwin::dxgi::Frame f;
                     f.dirtyRects = std::vector<RECT>{change};
                     simwin::dxgi::QueueFrame(f);
                     BMP out{};
                     return c.CaptureImage(out);
                   };
                 };
                 double seconds[2] = {0, 0};
                 uint64_t calls[2] = {0, 0};
                 Alternate(state, bench::CpuTimed(next(gpu), seconds[0], calls[0]),
                           bench::CpuTimed(next(cpu), seconds[1], calls[1]));
                 state.counters["library_cpu"] = calls[0] ? seconds[0] / calls[0] : 0;
                 state.counters["baseline_cpu"] = calls[1] ? seconds[1] / calls[1] : 0;
               });
    }
  }
}

int bench::DisplayQueries() {
  simwin::DisplayQueryCounts q = simwin::DisplayQueries();
  return q.settings + q.config;
}

// The composed desktop of two monitors side by side, 1280x800 and
// 1024x768: 1 % of it changed against a whole copy of both (each output's
// change unknown, so copied whole), and everything changed against the two
// single-monitor captures of the same change. And two users of one
// output, each taking every frame, against one. The baseline's outputs are
// a second pair below the first, so that no side shares a duplication
// with the other.
void RegisterComposedDesktop() {
  const LONG w1 = 1280, h1 = 800, w2 = 1024, h2 = 768;
  const std::wstring kDisplay3 = L"\\\\.\\DISPLAY3", kDisplay4 = L"\\\\.\\DISPLAY4";
  const RECT top{0, 0, w1 + w2, h1}, bottom{0, h1, w1 + w2, 2 * h1};
  auto setUp = [=] {
    simwin::Reset();
    auto monitor = [](const std::wstring& name, LONG x, LONG y, LONG w, LONG h) {
      simwin::Monitor m;
      m.deviceName = name;
      m.x = x;
      m.y = y;
      m.width = static_cast<DWORD>(w);
      m.height = static_cast<DWORD>(h);
      m.horzRes = m.desktopHorzRes = w;
      if (x || y) m.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
      return m;
    };
    simwin::SetMonitors({monitor(kDisplay1, 0, 0, w1, h1), monitor(kDisplay2, w1, 0, w2, h2),
                         monitor(kDisplay3, 0, h1, w1, h1), monitor(kDisplay4, w1, h1, w2, h2)});
  };
  // 1 % of each output's area.
  auto small = [=](const std::wstring& name, LONG w, LONG h) {
    simwin::dxgi::Frame f;
    const LONG side = static_cast<LONG>(std::sqrt(0.01 * w * h));
    f.dirtyRects = std::vector<RECT>{RECT{w / 3, h / 3, w / 3 + side, h / 3 + side}};
    simwin::dxgi::QueueFrameFor(name, f);
  };
  auto whole = [=](const std::wstring& name, bool known) {
    simwin::dxgi::Frame f;
    if (!known) {
      f.dirtyRects.emplace();
      f.announcedMetadataSize = 0;  // unknown: copied whole
    }
    simwin::dxgi::QueueFrameFor(name, f);
  };
  Register("composed desktop/dxgi/1% change/1280x800+1024x768", [=](benchmark::State& state) {
    setUp();
    ZTDXGIScreenCapture tested, baseline;
    BMP frame{};
    if (!tested.CreateCapturer(GetDesktopWindow(), top) || !tested.CaptureImage(frame) ||
        !baseline.CreateCapturer(GetDesktopWindow(), bottom) || !baseline.CaptureImage(frame)) {
      state.SkipWithError("the composed capturers did not open");
      return;
    }
    Alternate(
        state,
        [&] {
          small(kDisplay1, w1, h1);
          small(kDisplay2, w2, h2);
          BMP out{};
          return tested.CaptureImage(out);
        },
        [&] {
          whole(kDisplay3, false);
          whole(kDisplay4, false);
          BMP out{};
          return baseline.CaptureImage(out);
        });
  });
  Register("composed desktop/dxgi/everything changed/1280x800+1024x768",
           [=](benchmark::State& state) {
             setUp();
             ZTDXGIScreenCapture tested, one, two;
             one.SetMonitorName(kDisplay3);
             two.SetMonitorName(kDisplay4);
             BMP frame{};
             if (!tested.CreateCapturer(GetDesktopWindow(), top) || !tested.CaptureImage(frame) ||
                 !one.CreateCapturer(GetDesktopWindow(), RECT{0, h1, w1, 2 * h1}) ||
                 !two.CreateCapturer(GetDesktopWindow(), RECT{w1, h1, w1 + w2, h1 + h2}) ||
                 !one.CaptureImage(frame) || !two.CaptureImage(frame)) {
               state.SkipWithError("the capturers did not open");
               return;
             }
             Alternate(
                 state,
                 [&] {
                   whole(kDisplay1, true);
                   whole(kDisplay2, true);
                   BMP out{};
                   return tested.CaptureImage(out);
                 },
                 [&] {
                   whole(kDisplay3, true);
                   whole(kDisplay4, true);
                   BMP a{}, b{};
                   return one.CaptureImage(a) && two.CaptureImage(b);
                 });
           });
  Register("shared output/dxgi/two users/1280x800", [=](benchmark::State& state) {
    setUp();
    ZTDXGIScreenCapture first, second, alone;
    first.SetMonitorName(kDisplay1);
    second.SetMonitorName(kDisplay1);
    alone.SetMonitorName(kDisplay3);
    BMP frame{};
    if (!first.CreateCapturer(GetDesktopWindow(), RECT{0, 0, w1, h1}) ||
        !second.CreateCapturer(GetDesktopWindow(), RECT{0, 0, w1, h1}) ||
        !alone.CreateCapturer(GetDesktopWindow(), RECT{0, h1, w1, 2 * h1}) ||
        !first.CaptureImage(frame) || !second.CaptureImage(frame) || !alone.CaptureImage(frame)) {
      state.SkipWithError("the capturers did not open");
      return;
    }
    Alternate(
        state,
        [&] {
          small(kDisplay1, w1, h1);
          BMP a{}, b{};
          return first.CaptureImage(a) && second.CaptureImage(b);
        },
        [&] {
          small(kDisplay3, w1, h1);
          BMP a{};
          return alone.CaptureImage(a);
        });
  });
}

int main(int argc, char** argv) {
  RegisterCaptures();
  RegisterChangedRegions();
  RegisterGpuFrames();
  RegisterComposedDesktop();
  RegisterAuto();
  RegisterRowCopies();
  RegisterToneMapping();
  RegisterCursors();
  RegisterBlockDiffer();
  RegisterChangeDetections();
  bench::RegisterOpaqueCopy(kFrame.w, kFrame.h);
  // The second monitor is the one asked for.
  bench::RegisterMonitorRect(kDisplay2, kTarget2, [] { Desktop(kFrame.w, kFrame.h); });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
