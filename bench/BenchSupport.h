// Shared by the host and the Windows benchmarks: how a figure is measured
// beside its baseline, ways into the library's own operations, and the
// hand-written loops it is measured against, which make the platform
// calls a host would make without the library.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZTWinScreenCapture.h"
#include "pixels/RowCopy.h"
#include "platform/win32.h"
#ifdef _WIN32
#include <d3d9.h>
#endif

// The base class names this as its friend for reaching private operations.
struct ZTCaptureTestPeer {
  static RECT GetMonitorRect(ZTWinScreenCapture& c) { return c.GetMonitorRect(); }
};

namespace bench {

// The fastest repetition: other work on the machine only ever adds time.
inline double Fastest(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// A benchmark whose body measures a figure and its baseline with Alternate.
inline void Register(const std::string& name, std::function<void(benchmark::State&)> body) {
  benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
      ->UseManualTime()
      ->ComputeStatistics("min", Fastest);
}

// Calls `library` and `baseline` in turn, `batch` times each per iteration
// and in alternating order, each timed on its own, so that both meet the
// same moments of a busy machine. The counters hold the seconds per call
// of each ("library", "baseline") and their ratio over the repetition
// ("ratio"); the benchmark's own time is that of both, which only sets how
// many iterations run. A call that returns false ends the benchmark with an
// error.
template <class Library, class Baseline>
void Alternate(benchmark::State& state, Library library, Baseline baseline, int batch = 1) {
  using Clock = std::chrono::steady_clock;
  auto timed = [&](auto& fn, double& seconds) {
    auto start = Clock::now();
    for (int i = 0; i < batch; ++i)
      if (!fn()) return false;
    seconds = std::chrono::duration<double>(Clock::now() - start).count() / batch;
    return true;
  };
  if (!library() || !baseline()) {  // neither pays for first touches
    state.SkipWithError("a first call failed");
    return;
  }
  double libraryTotal = 0, baselineTotal = 0;
  bool libraryFirst = true;
  for (auto _ : state) {
    double lib = 0, base = 0;
    bool ok = libraryFirst ? timed(library, lib) && timed(baseline, base)
                           : timed(baseline, base) && timed(library, lib);
    if (!ok) {
      state.SkipWithError("a call failed");
      return;
    }
    libraryFirst = !libraryFirst;
    state.SetIterationTime((lib + base) * batch);
    libraryTotal += lib;
    baselineTotal += base;
  }
  state.counters["library"] = benchmark::Counter(libraryTotal, benchmark::Counter::kAvgIterations);
  state.counters["baseline"] = benchmark::Counter(baselineTotal, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = baselineTotal > 0 ? libraryTotal / baselineTotal : 0;
}

// The process's CPU time so far, every thread's (a software GPU's too).
inline double ProcessCpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>(uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
#else
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

// fn, adding the CPU time it took to seconds and counting its calls.
template <class Fn>
auto CpuTimed(Fn fn, double& seconds, uint64_t& calls) {
  return [fn, &seconds, &calls]() mutable {
    const double start = ProcessCpuSeconds();
    const bool ok = fn();
    seconds += ProcessCpuSeconds() - start;
    ++calls;
    return ok;
  };
}

inline std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// A cursor of each kind: a third of it transparent, a third opaque and a
// third blended (colour), or of each AND/XOR mix (monochrome).
inline uint32_t ShapePixel(UINT c, UINT r) {
  const uint32_t alpha[] = {0x00, 0xFF, 0x80};
  return alpha[(c + r) % 3] << 24 | (c * 7 & 0xFF) << 16 | (r * 5 & 0xFF) << 8 | 0x40;
}
inline bool AndBit(UINT c, UINT r) { return (c + r) % 4 == 0; }
inline bool XorBit(UINT c, UINT r) { return (c * r) % 3 == 0; }

// A back end without platform resources, to reach the base class's cursor
// drawing and monitor geometry on their own.
class BareCapturer : public ZTWinScreenCapture {
 public:
  bool CreateCapturer(HWND, RECT) override { return false; }
  bool ChangeWindowRect(RECT) override { return false; }
  bool CaptureImage(BMP&) override { return false; }
  bool DestroyCapturer() override { return true; }
  int GetInitRotation() override { return -1; }
  using ZTWinScreenCapture::DrawCursorIconType;
  using ZTWinScreenCapture::m_dpiServerConnected;
  // The cursor of one new frame, as a back end draws it.
  void DrawCursorIcon(void* pixels, int width, int height, unsigned long rotation) {
    NoteSystemPointer();
    ZTWinScreenCapture::DrawCursorIcon(pixels, width, height, rotation);
  }
};

// One frame of a capturer, as a callable for Alternate.
inline auto Frames(ZTWinScreenCapture& capturer) {
  return [&capturer] {
    BMP frame{};
    bool ok = capturer.CaptureImage(frame);
    benchmark::DoNotOptimize(frame.data);
    return ok;
  };
}

// The display queries that the library made since the program started
// (EnumDisplaySettingsW and QueryDisplayConfig); each benchmark program
// defines how it counts them.
int DisplayQueries();

// Alternate of a capturer's steady frames against `baseline`, with the
// display queries made per frame of the capturer as the "display queries"
// counter (a baseline that is a capturer makes none in its steady frames). Steady: from the first frame that made no query, which comes
// once the mouse hook thread, started with the first capturer, listens for
// display changes (at most two seconds of frames are waited for it).
template <class Baseline>
void FramesAgainst(benchmark::State& state, ZTWinScreenCapture& capturer, Baseline baseline) {
  int64_t frames = 0;
  auto library = [&, frame = Frames(capturer)]() mutable {
    ++frames;
    return frame();
  };
  const auto start = std::chrono::steady_clock::now();
  for (int before = -1; before != DisplayQueries() &&
                        std::chrono::steady_clock::now() - start < std::chrono::seconds(2);) {
    before = DisplayQueries();
    if (!library()) break;
  }
  // A baseline that is a capturer too has its own first frame.
  baseline();
  frames = 0;
  const int before = DisplayQueries();
  Alternate(state, std::ref(library), baseline);
  state.counters["display queries"] =
      frames ? static_cast<double>(DisplayQueries() - before) / static_cast<double>(frames) : 0.0;
}

// A frame's bytes copied into it with one memcpy: the copy that cursor
// drawing follows in a capture.
class FrameCopy {
 public:
  FrameCopy(void* frame, size_t bytes) : frame_(frame), src_(bytes, 0x5A) {}
  bool operator()() {
    std::memcpy(frame_, src_.data(), src_.size());
    benchmark::DoNotOptimize(frame_);
    return true;
  }

 private:
  void* frame_;
  std::vector<uint8_t> src_;
};

// Source bytes that sit `distance` bytes before `dst` modulo 4 KiB. A
// copy's speed depends on it: with the destination a few bytes past the
// source, loads alias the stores just made (4K aliasing).
class SourceFor {
 public:
  SourceFor(const uint8_t* dst, size_t bytes, uintptr_t distance) : storage_(bytes + 8192, 0x5A) {
    uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data());
    uintptr_t want = reinterpret_cast<uintptr_t>(dst) - distance;
    data_ = storage_.data() + ((want - base) & 4095);
  }
  const uint8_t* data() const { return data_; }

 private:
  std::vector<uint8_t> storage_;
  const uint8_t* data_;
};

// Where a frame's rows come from, relative to where they go: the frame is
// a rectangle `surface` pixels wide out of a surface of that width (0: the
// frame's own), whose rows are `padding` bytes longer still, and the first
// row sits `distance` bytes before the destination modulo 4 KiB. A pitch
// equal to the row's length makes the copy one memcpy, the baseline's own.
struct Layout {
  const char* label;
  uintptr_t distance;
  size_t padding;
  int surface;
  size_t Pitch(int w) const { return static_cast<size_t>(surface ? surface : w) * 4 + padding; }
};
const Layout kContiguous{" contiguous", 2048, 0, 0};
const Layout kContiguousAliased{" contiguous 4K-aliased", 16, 0, 0};
const Layout kPadded{" padded rows", 2048, 256, 0};
// Rows one by one out of a wider surface: a 640-pixel rectangle of a
// 1920-pixel surface, and a 1024-pixel one of a 2048-pixel surface. With the
// first row 16 bytes apart modulo 4 KiB, every fourth row of the first and
// every row of the second comes back to that distance.
const Layout kApartOf1920{" of 1920", 2048, 0, 1920};
const Layout kAliasedOf1920{" of 1920 4K-aliased", 16, 0, 1920};
const Layout kApartOf2048{" of 2048", 2048, 0, 2048};
const Layout kAliasedOf2048{" of 2048 4K-aliased", 16, 0, 2048};

// The Direct3D 9 capturer's row copy of a w x h frame in `layout`, against
// one memcpy of the same bytes between the same buffers; for rows that do
// not lie back to back, also against the loop a host would write, one
// memcpy per row ("row copy by hand/").
inline void RegisterD3d9RowCopy(int w, int h, Layout layout) {
  const size_t rowBytes = static_cast<size_t>(w) * 4, bytes = rowBytes * h;
  const ptrdiff_t pitch = static_cast<ptrdiff_t>(layout.Pitch(w));
  auto measure = [=](benchmark::State& state, bool byRows) {
    std::vector<uint8_t> dst(bytes);
    SourceFor src(dst.data(), static_cast<size_t>(pitch) * h, layout.distance);
    Alternate(
        state,
        [&] {
          CopyRows(dst.data(), src.data(), pitch, rowBytes, h);
          benchmark::DoNotOptimize(dst.data());
          return true;
        },
        [&] {
          if (byRows) {
            for (int row = 0; row < h; ++row)
              std::memcpy(dst.data() + row * rowBytes, src.data() + row * pitch, rowBytes);
          } else {
            std::memcpy(dst.data(), src.data(), bytes);
          }
          benchmark::DoNotOptimize(dst.data());
          return true;
        });
  };
  const std::string name = "d3d9/" + Size(w, h) + layout.label;
  Register("row copy/" + name, [=](benchmark::State& state) { measure(state, false); });
  if (pitch != static_cast<ptrdiff_t>(rowBytes))
    Register("row copy by hand/" + name, [=](benchmark::State& state) { measure(state, true); });
}

// The GDI capturers' frame by hand: BitBlt from the source window's DC (the
// desktop's for a screen rectangle), or PrintWindow of the window, into a
// compatible bitmap, then GetBitmapBits.
class GdiLoop {
 public:
  GdiLoop(HWND source, RECT rect, bool print)
      : source_(source),
        rect_(rect),
        print_(print),
        width_(rect.right - rect.left),
        height_(rect.bottom - rect.top),
        pixels_(static_cast<size_t>(width_) * height_) {
    dc_ = print ? GetDC(nullptr) : GetWindowDC(source);
    memDC_ = CreateCompatibleDC(dc_);
    bitmap_ = CreateCompatibleBitmap(dc_, width_, height_);
    SelectObject(memDC_, bitmap_);
  }
  ~GdiLoop() {
    DeleteDC(memDC_);
    ReleaseDC(print_ ? nullptr : source_, dc_);
    DeleteObject(bitmap_);
  }
  GdiLoop(const GdiLoop&) = delete;
  GdiLoop& operator=(const GdiLoop&) = delete;

  bool operator()() {
    bool ok = print_ ? PrintWindow(source_, memDC_, PW_CLIENTONLY | PW_RENDERFULLCONTENT) != 0
                     : BitBlt(memDC_, 0, 0, width_, height_, dc_, rect_.left, rect_.top,
                              SRCCOPY | CAPTUREBLT) != 0;
    GetBitmapBits(bitmap_, static_cast<LONG>(pixels_.size() * 4), pixels_.data());
    benchmark::DoNotOptimize(pixels_.data());
    return ok;
  }
  HDC MemoryDC() const { return memDC_; }

 private:
  HWND source_;
  RECT rect_;
  bool print_;
  int width_, height_;
  std::vector<uint32_t> pixels_;
  HDC dc_ = nullptr;
  HDC memDC_ = nullptr;
  HBITMAP bitmap_ = nullptr;
};

// The Direct3D 9 capturer's frame by hand: the front buffer of an adapter
// into a scratch surface, then the rectangle's rows out of its lock.
class D3d9Loop {
 public:
  D3d9Loop(HWND window, RECT rect, UINT adapter = 0)
      : rect_(rect), rowBytes_(static_cast<size_t>(rect.right - rect.left) * 4),
        rows_(rect.bottom - rect.top), pixels_(rowBytes_ * rows_) {
    d3d9_ = Direct3DCreate9(D3D_SDK_VERSION);
    D3DDISPLAYMODE mode{};
    if (!d3d9_ || FAILED(d3d9_->GetAdapterDisplayMode(adapter, &mode))) return;
    D3DPRESENT_PARAMETERS params{};
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.hDeviceWindow = window;
    params.Windowed = TRUE;
    params.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    if (FAILED(d3d9_->CreateDevice(adapter, D3DDEVTYPE_HAL, window,
                                   D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device_)))
      return;
    device_->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8,
                                         D3DPOOL_SCRATCH, &surface_, nullptr);
  }
  ~D3d9Loop() {
    if (surface_) surface_->Release();
    if (device_) device_->Release();
    if (d3d9_) d3d9_->Release();
  }
  D3d9Loop(const D3d9Loop&) = delete;
  D3d9Loop& operator=(const D3d9Loop&) = delete;

  bool operator()() {
    if (!surface_) return false;
    device_->GetFrontBufferData(0, surface_);
    D3DLOCKED_RECT locked{};
    if (FAILED(surface_->LockRect(&locked, &rect_,
                                  D3DLOCK_NO_DIRTY_UPDATE | D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY)))
      return false;
    const auto* src = static_cast<const uint8_t*>(locked.pBits);
    for (int row = 0; row < rows_; ++row)
      std::memcpy(&pixels_[row * rowBytes_], src + static_cast<ptrdiff_t>(row) * locked.Pitch,
                  rowBytes_);
    surface_->UnlockRect();
    benchmark::DoNotOptimize(pixels_.data());
    return true;
  }

 private:
  RECT rect_;
  size_t rowBytes_;
  int rows_;
  std::vector<uint8_t> pixels_;
  IDirect3D9* d3d9_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  IDirect3DSurface9* surface_ = nullptr;
};

// GetMonitorRect's platform calls by hand.
inline RECT SettingsRect(LPCWSTR device) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  EnumDisplaySettingsW(device, ENUM_CURRENT_SETTINGS, &dm);
  return RECT{dm.dmPosition.x, dm.dmPosition.y,
              static_cast<LONG>(dm.dmPosition.x + static_cast<LONG>(dm.dmPelsWidth)),
              static_cast<LONG>(dm.dmPosition.y + static_cast<LONG>(dm.dmPelsHeight))};
}

// The display-configuration query into arrays that it keeps.
class TargetIdLookup {
 public:
  // The rectangle of the last path whose target id has every bit of `id`;
  // empty when none has.
  RECT Find(UINT32 id) {
    RECT found{};
    UINT32 numPaths = 0, numModes = 0;
    if (!Query(numPaths, numModes)) return found;
    for (UINT32 i = 0; i < numPaths; ++i) {
      UINT32 index = paths_[i].sourceInfo.modeInfoIdx;
      if ((paths_[i].targetInfo.id & id) != id || index >= numModes) continue;
      const DISPLAYCONFIG_SOURCE_MODE& m = modes_[index].sourceMode;
      found = RECT{m.position.x, m.position.y, static_cast<LONG>(m.position.x + m.width),
                   static_cast<LONG>(m.position.y + m.height)};
    }
    return found;
  }
  // The target id of the query's first path, 0 when there is none.
  UINT32 FirstTargetId() {
    UINT32 numPaths = 0, numModes = 0;
    return Query(numPaths, numModes) && numPaths > 0 ? paths_[0].targetInfo.id : 0;
  }

 private:
  bool Query(UINT32& numPaths, UINT32& numModes) {
    if (GetDisplayConfigBufferSizes(QDC_ALL_PATHS, &numPaths, &numModes) != ERROR_SUCCESS)
      return false;
    if (paths_.size() < numPaths) paths_.resize(numPaths);
    if (modes_.size() < numModes) modes_.resize(numModes);
    DISPLAYCONFIG_TOPOLOGY_ID topology{};
    return QueryDisplayConfig(QDC_DATABASE_CURRENT, &numPaths, paths_.data(), &numModes,
                              modes_.data(), &topology) == ERROR_SUCCESS;
  }

  std::vector<DISPLAYCONFIG_PATH_INFO> paths_;
  std::vector<DISPLAYCONFIG_MODE_INFO> modes_;
};

// GetMonitorRect by name, by target id and for the primary display, each
// against its own calls by hand; both must find the same rectangle.
// `name` and `targetId` select the monitor; `setup` runs first in every run.
template <class Setup>
void RegisterMonitorRect(const std::wstring& name, UINT32 targetId, Setup setup) {
  struct Mode {
    const char* label;
    bool byName, byTarget;
  };
  for (Mode mode : {Mode{"name", true, false}, Mode{"target id", false, true},
                    Mode{"primary", false, false}}) {
    Register(std::string("monitor rect/") + mode.label, [=](benchmark::State& state) {
      setup();
      BareCapturer capturer;
      if (mode.byName) capturer.SetMonitorName(name);
      if (mode.byTarget) capturer.SetMonitorTargetId(targetId);
      TargetIdLookup lookup;
      // As the library does, the primary display when nothing matched.
      auto byHand = [&] {
        if (mode.byName) return SettingsRect(name.c_str());
        if (!mode.byTarget) return SettingsRect(nullptr);
        RECT r = lookup.Find(targetId);
        return r.right <= r.left ? SettingsRect(nullptr) : r;
      };
      RECT mine = ZTCaptureTestPeer::GetMonitorRect(capturer), theirs = byHand();
      if (std::memcmp(&mine, &theirs, sizeof(RECT)) != 0) {
        state.SkipWithError("the two found different rectangles");
        return;
      }
      Alternate(
          state,
          [&] {
            benchmark::DoNotOptimize(ZTCaptureTestPeer::GetMonitorRect(capturer));
            return true;
          },
          [&] {
            benchmark::DoNotOptimize(byHand());
            return true;
          },
          64);
    });
  }
}

// The alpha of a frame set in its copy: the opaque row copy against the
// plain one, rows back to back (one memcpy), w x h BGRA pixels.
inline void RegisterOpaqueCopy(int w, int h) {
  Register("opaque copy/" + Size(w, h), [=](benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
    Alternate(
        state,
        [&] {
          CopyRowsOpaque(dst.data(), src.data(), static_cast<ptrdiff_t>(w) * 4,
                         static_cast<size_t>(w) * 4, h);
          benchmark::DoNotOptimize(dst.data());
          return true;
        },
        [&] {
          CopyRows(dst.data(), src.data(), static_cast<ptrdiff_t>(w) * 4,
                   static_cast<size_t>(w) * 4, h);
          benchmark::DoNotOptimize(dst.data());
          return true;
        });
  });
}

// A capturer's steady frames with change detection on against the same
// back end's with it off, on a screen that does not change (every block
// compared to its end, none skipped). `scene` makes the screen and gives
// the window to capture; `open` opens a capturer on it, null when it cannot.
template <class Scene, class Open>
void RegisterChangeDetection(const std::string& name, Scene scene, Open open) {
  Register("change detection/" + name, [=](benchmark::State& state) {
    const HWND window = scene();
    auto on = open(window), off = open(window);
    if (!on || !off) {
      state.SkipWithError("CreateCapturer failed");
      return;
    }
    off->SetChangeDetection(false);
    FramesAgainst(state, *on, Frames(*off));
    if (on->GetChangedRects(nullptr, 0) != 0)
      state.SkipWithError("the unchanged screen was reported changed");
    on->DestroyCapturer();
    off->DestroyCapturer();
  });
}

}  // namespace bench
