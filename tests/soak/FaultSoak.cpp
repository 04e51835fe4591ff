// Fault soak: every back end captures 100 000 frames of a small simulated
// desktop while a seeded schedule injects, in bursts of a few frames, every
// failure that back end handles. After every frame: the record is either
// untouched or a whole valid frame (the picture itself when no fault is
// active), no pairing rule is broken, and nothing is alive beyond what the
// open capturer held at the start. After each burst the frames must come
// back within a few calls, and at that quiet point everything alive is as
// at the start. Buffers are counted as the arrays alive on the heap.
//
// ZT_SOAK_REPORT=path writes the figures as a Markdown table.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "CaptureFixture.h"
#include "SoakHeap.h"
#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTMagnifierCapture.h"
#include "ZTPrintWindowCapture.h"
#include "simwin/control_d3d9.h"
#include "simwin/control_dxgi.h"
#include "simwin/control_magnification.h"

namespace {

const long kFrames = 100000;
// Calls after a burst within which a whole frame must come again: a
// reopen, a rotation noticed, a stale outcome taken.
const int kMaxRecovery = 4;
// Small, so that the simulated pixel work stays cheap.
const LONG kScreenW = 32, kScreenH = 24;
const RECT kWindowRect = {4, 3, 28, 21};
const UINT32 kTargetId = 7;
// The cursor and pointer are kept in the frame's last 8 columns and rows.
const int kCursorBox = 8;
// What the base class keeps from frame to frame: the cursor's two bitmap
// copies and the display configuration's two arrays.
const long kScratchBuffers = 4;
// What the comparison of frames keeps: the last frame without its cursor
// (the Magnifier's copy of its last image), the pixels under the cursor,
// and the block differ's map, rectangles and two rows of indices.
const long kChangeBuffers = 6;

using Holder = std::shared_ptr<void>;

// A shared_ptr built from nullptr with a deleter still owns a control block, so undo runs when the
// last copy goes, although there is no object. A default Holder() has no deleter and undoes
// nothing.
Holder OnUndo(std::function<void()> undo) {
  return Holder(nullptr, [undo = std::move(undo)](void*) { undo(); });
}

// Replaces one stand-in call with one that answers `value`.
template <class R, class... A>
Holder Refuse(std::function<R(A...)> simwin::Overrides::*slot, R value) {
  // The shared_ptr<void> keeps the deleter of the concrete Override type, so dropping the Holder
  // destroys the Override properly. The arguments are ignored, and value is copied into the
  // lambda, so it outlives the caller.
  return std::make_shared<simwin::Override<R(A...)>>(slot, [value](A...) { return value; });
}

// inject runs once per draw, and one burst can draw the same fault twice, so it must cope with
// being active already.
struct Fault {
  std::string name;
  std::function<Holder()> inject;
};

// In the main loop each frame adds to exactly one of delivered, refused and untouchedTrue, so the
// three sum to frames. Warm-up frames and the ten after the loop are not counted. In a passing run
// quietPoints equals bursts, or is one less when the loop ends inside a burst or its recovery.
struct Figures {
  long frames = 0, delivered = 0, refused = 0, untouchedTrue = 0, bursts = 0;
  int maxRecovery = 0;
  long quietPoints = 0;
  long peakBuffers = 0, buffersAtEnd = 0;
  simwin::LiveCounts peak;
  simwin::LiveCounts atEnd;
  std::map<std::string, long> faults;
};

// Built on first use and kept until the program exits, so the figures outlive the fixtures that
// wrote them. The map sorts by name, which fixes the order of the report's rows.
std::map<std::string, Figures>& AllFigures() {
  static std::map<std::string, Figures> figures;
  return figures;
}

simwin::Monitor Screen(LONG w = kScreenW, LONG h = kScreenH, DWORD orientation = DMDO_DEFAULT) {
  simwin::Monitor m = SmallPrimary(static_cast<DWORD>(w), static_cast<DWORD>(h));
  m.orientation = orientation;
  m.targetId = kTargetId;
  return m;
}

// Compares each count on its own: one extra DC fails even when there is one GDI object fewer, so a
// leak cannot hide behind something released.
bool AtMost(const simwin::LiveCounts& a, const simwin::LiveCounts& b) {
  return a.dcs <= b.dcs && a.gdiObjects <= b.gdiObjects && a.handles <= b.handles &&
         a.runningThreads <= b.runningThreads && a.hooks <= b.hooks &&
         a.dpiClients <= b.dpiClients && a.comObjects <= b.comObjects &&
         a.windows <= b.windows && a.magnification <= b.magnification;
}

// Covers the five counts that the report prints, and handles. Threads, hooks and DPI clients keep
// the values the peak was given at the start.
void Raise(simwin::LiveCounts& peak, const simwin::LiveCounts& c) {
  peak.dcs = std::max(peak.dcs, c.dcs);
  peak.gdiObjects = std::max(peak.gdiObjects, c.gdiObjects);
  peak.handles = std::max(peak.handles, c.handles);
  peak.comObjects = std::max(peak.comObjects, c.comObjects);
  peak.windows = std::max(peak.windows, c.windows);
  peak.magnification = std::max(peak.magnification, c.magnification);
}

// The order must match the "peak DCs / GDI objects / COM objects / windows / Magnification" column
// heading in ReportWriter.
std::string Counts(const simwin::LiveCounts& c) {
  return std::to_string(c.dcs) + " / " + std::to_string(c.gdiObjects) + " / " +
         std::to_string(c.comObjects) + " / " + std::to_string(c.windows) + " / " +
         std::to_string(c.magnification);
}

std::string AllCounts(const simwin::LiveCounts& c) {
  return "DCs " + std::to_string(c.dcs) + ", GDI objects " + std::to_string(c.gdiObjects) +
         ", handles " + std::to_string(c.handles) + ", threads " +
         std::to_string(c.runningThreads) + ", hooks " + std::to_string(c.hooks) +
         ", DPI clients " + std::to_string(c.dpiClients) + ", COM objects " +
         std::to_string(c.comObjects) + ", windows " + std::to_string(c.windows) +
         ", Magnification " + std::to_string(c.magnification);
}

class SoakTest : public SimwinTest {
 protected:
  void SetUp() override {
    SimwinTest::SetUp();
    simwin::SetMonitors({Screen()});
    testing::internal::CaptureStdout();  // the hook thread's lines, the Magnifier's size lines
    AddCommonFaults();
  }
  void TearDown() override {
    // Run closes the capturer itself unless an assertion ends it early, so after a full run this
    // is a second call. The overrides only reset a smart pointer, which does nothing when it is
    // empty.
    CloseCapturer();
    // Failures went to the captured output too.
    std::string out = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::fputs(out.c_str(), stderr);
    SimwinTest::TearDown();
  }

  // One frame the way a host takes it; false when there is none.
  virtual bool Frame(BMP& frame) = 0;
  // A frame that came back: consistent, readable to its end.
  virtual ::testing::AssertionResult Whole(const BMP& frame) = 0;
  // A frame taken with no fault active: it shows the picture.
  virtual ::testing::AssertionResult Shows(const BMP& frame) = 0;
  // Whether a true result may leave the record as it was (a time-out).
  virtual bool MayKeepRecord() const { return false; }
  // Whether the call delivered a frame to check.
  virtual bool Delivered(const BMP& frame, bool ok) const { return ok && !Untouched(frame); }
  // Closes and deletes the capturer.
  virtual void CloseCapturer() = 0;

  // Run picks a fault by rng() % faults_.size(), so adding, removing or reordering faults changes
  // the whole schedule that a seed gives.
  void Add(std::string name, std::function<Holder()> inject) {
    faults_.push_back({std::move(name), std::move(inject)});
  }
  template <class R, class... A>
  void AddRefusal(std::string name, std::function<R(A...)> simwin::Overrides::*slot, R value) {
    Add(std::move(name), [slot, value] { return Refuse(slot, value); });
  }
  // A scene change that the holder's end undoes.
  void AddMonitorChange(std::string name, simwin::Monitor changed) {
    // The undo sets the default screen instead of a saved one. With two monitor changes in a burst
    // the second replaces the first, and both undos lead back to the same screen.
    Add(std::move(name), [changed] {
      simwin::SetMonitors({changed});
      return OnUndo([] { simwin::SetMonitors({Screen()}); });
    });
  }
  void AddCursorFaults() {
    AddRefusal("GetCursorInfo fails", &simwin::Overrides::GetCursorInfo, BOOL{FALSE});
    AddRefusal("GetIconInfo fails", &simwin::Overrides::GetIconInfo, BOOL{FALSE});
    AddRefusal("GetObjectW fails", &simwin::Overrides::GetObjectW, 0);
  }
  void AddTargetIdFaults() {
    AddRefusal("GetDisplayConfigBufferSizes fails", &simwin::Overrides::GetDisplayConfigBufferSizes,
               LONG{ERROR_INVALID_PARAMETER});
    AddRefusal("QueryDisplayConfig fails", &simwin::Overrides::QueryDisplayConfig,
               LONG{ERROR_INVALID_PARAMETER});
  }
  // Windows faults for the back ends that capture kWindowRect's window.
  void AddWindowFaults() {
    // Saves the whole window state and puts it all back, whatever how changed. The handle is taken
    // at injection, so the undo reaches that same window even if window_ names a newer one by
    // then.
    auto change = [this](std::string name, std::function<void(simwin::Window&)> how) {
      Add(std::move(name), [this, how] {
        HWND w = window_;
        simwin::Window saved = simwin::WindowOf(w);
        how(simwin::WindowOf(w));
        return OnUndo([w, saved] { simwin::WindowOf(w) = saved; });
      });
    };
    // The width grows from 24 to 31, still within the 32 that Whole accepts, so a capturer that
    // follows the new size passes.
    change("window resized", [](simwin::Window& w) { w.rect.right += 7; });
    change("window moved", [](simwin::Window& w) { w.rect = Rect(7, 5, 31, 23); });
    change("window hidden", [](simwin::Window& w) { w.visible = false; });
    change("window minimised", [](simwin::Window& w) { w.iconic = true; });
    // window_ keeps naming the destroyed window for the whole burst, so captures and reopens meet
    // a dead handle. The replacement appears only when the fault is undone.
    Add("window destroyed", [this] {
      simwin::WindowOf(window_).destroyed = true;
      return OnUndo([this] {
        NewWindow();
        reopen_ = true;  // the host opens on the window that replaced it
      });
    });
  }

  void NewWindow() { window_ = simwin::CreateTestWindow(kWindowRect); }

  // The system cursor, drawn at (x, y) of the screen by the hook's position.
  void ShowCursorAt(LONG x, LONG y) {
    // The wait must come before the injected event, which needs the hook in place to be seen. The
    // hook thread belongs to a capturer, so one must exist before this is called.
    ShowWhiteCursorAt(0, 0);
    WaitForHookThread();
    simwin::InjectMouseEvent(WM_MOUSEMOVE, x, y);
  }

  // In a 24 x 18 window frame this leaves out x >= 16 with y >= 10, the bottom right 64 of 432
  // pixels. Both conditions must hold, so the rest of those rows and columns is still compared.
  static bool InCursorBox(int x, int y, int w, int h) {
    return x >= w - kCursorBox && y >= h - kCursorBox;
  }

  // The whole frame matches expected(x, y) outside the cursor's corner.
  template <class Expected>
  static ::testing::AssertionResult Matches(const uint32_t* px, int w, int h, Expected expected) {
    // Rows are taken as tightly packed, w pixels each, and all 32 bits must match. Callers check
    // the size first, since nothing here knows how long px is.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (!InCursorBox(x, y, w, h) && px[y * w + x] != expected(x, y))
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is 0x"
                                               << std::hex << px[y * w + x] << ", expected 0x"
                                               << expected(x, y);
    return ::testing::AssertionSuccess();
  }

  // size, width and height agree and every byte can be read.
  static ::testing::AssertionResult Consistent(const BMP& f, int maxW, int maxH) {
    // The sign tests come before the casts, so a negative size cannot turn into a huge unsigned
    // one. A 24 x 18 frame must report 24 * 18 * 4 = 1728 bytes.
    if (f.width <= 0 || f.height <= 0 || f.width > maxW || f.height > maxH || !f.data ||
        f.size != static_cast<uint32_t>(f.width) * static_cast<uint32_t>(f.height) * 4u)
      return ::testing::AssertionFailure() << "record " << f.width << "x" << f.height << " size "
                                           << f.size;
    // volatile keeps the compiler from dropping the reads, whose only purpose is to touch every
    // byte that size promises.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < f.size; ++i) sum = sum + f.data[i];
    return ::testing::AssertionSuccess();
  }

  // The loop moves between three states: idle, burst active, and recovering. A burst can start
  // only from idle, so its faults never mix with the recovery of the one before. The checks are
  // ASSERTs, which leave Run at the first failure and keep the message on the frame that broke the
  // rule.
  void Run(const std::string& backend, uint32_t seed) {
    Figures& fig = AllFigures()[backend];
    // Starts from zero so that a repeated test does not add to the figures of its earlier run.
    fig = Figures{};
    std::mt19937 rng(seed);
    WaitForHookThread();  // its hook belongs to the baseline
    BMP first = SentinelFrame();
    // The capturer must have delivered once before the baseline is taken, so that what it creates
    // on opening or on its first frame counts as normal and not as a leak.
    ASSERT_TRUE(Frame(first) && Delivered(first, true) && Whole(first) && Shows(first))
        << "no first frame";
    // So does the hook thread's display watch, which its first checks ask for
    // (a back end that makes no check asks for none).
    for (int i = 0; i < 200 && simwin::Live().serviceWindows == 0; ++i) {
      // Up to 200 extra frames, results ignored, until a service window exists. The first 41
      // follow each other at once; from i = 41 each is followed by Sleep(1) to give the hook
      // thread time. If none appears, the run goes on without it.
      BMP warm = SentinelFrame();
      Frame(warm);
      if (i > 40) Sleep(1);
    }
    const simwin::LiveCounts baseline = simwin::Live();
    // Every later frame must stay at or below the baseline, so in a passing run the peak never
    // rises above this starting value; a higher one shows only after a failure.
    fig.peak = baseline;

    std::vector<Holder> active;
    std::string burst;  // the faults of the latest burst, for messages
    int left = 0, waited = 0;
    bool recovering = false;
    for (long i = 0; i < kFrames; ++i) {
      // The tests short-circuit, so no number is drawn during a burst or a recovery. The schedule
      // therefore depends on how long recoveries take as well as on the seed.
      if (active.empty() && !recovering && rng() % 5 == 0) {
        int n = 1 + static_cast<int>(rng() % 2);
        burst.clear();
        for (int k = 0; k < n; ++k) {
          const Fault& f = faults_[rng() % faults_.size()];
          ++fig.faults[f.name];
          burst += (k ? ", " : "") + f.name;
          // An empty Holder still takes a place in the vector. Faults with nothing to undo, such
          // as a host reopen, thus keep active non-empty and the burst lasts its full length.
          active.push_back(f.inject());
        }
        // Counts this frame too: with left = 1 the frame taken below is the whole burst, and the
        // next one is already the first of the recovery.
        left = 1 + static_cast<int>(rng() % 4);
        ++fig.bursts;
      }
      // Taken after a burst may have started, so its first frame is not quiet. Recovery frames are
      // quiet: one may fail to come, but one that is delivered must already show the right
      // picture.
      const bool quiet = active.empty();
      BMP frame = SentinelFrame();
      bool ok = Frame(frame);
      ++fig.frames;
      bool kept = Untouched(frame);
      bool delivered = Delivered(frame, ok);
      if (!ok) {
        ++fig.refused;
        ASSERT_TRUE(kept) << "frame " << i << " after " << burst << ": false with the record changed";
      } else if (!delivered) {
        ++fig.untouchedTrue;
        ASSERT_TRUE(MayKeepRecord()) << "frame " << i << " after " << burst << ": true without a frame";
      } else {
        ++fig.delivered;
        ASSERT_TRUE(Whole(frame)) << "frame " << i << " after " << burst;
        if (quiet) {
          ASSERT_TRUE(Shows(frame)) << "frame " << i << " after " << burst;
        }
      }
      auto breaches = simwin::Breaches();
      // The streamed message is evaluated only when the assertion fails, so breaches[0] is never
      // read from an empty list.
      ASSERT_TRUE(breaches.empty()) << "frame " << i << " after " << burst << ": " << breaches[0];
      simwin::LiveCounts live = simwin::Live();
      Raise(fig.peak, live);
      // At most, not equal, because a capturer may have released things while a fault keeps it
      // from opening again. Equality is asked only at the quiet point.
      ASSERT_TRUE(AtMost(live, baseline))
          << "frame " << i << " after " << burst << ": alive " << AllCounts(live)
          << ", at the start " << AllCounts(baseline);
      long buffers = soak_heap::LiveArrays();
      fig.peakBuffers = std::max(fig.peakBuffers, buffers);
      ASSERT_LE(buffers, maxBuffers_) << "frame " << i << " after " << burst;

      if (!active.empty()) {
        // The burst's last frame has been checked by now, so the faults end between two frames.
        if (--left == 0) {
          Undo(active);
          recovering = true;
          waited = 0;
        }
      } else if (recovering) {
        // waited holds the calls that gave no frame since the undo: 0 when the first call
        // delivers. With a limit of 4, four misses pass and the fifth call must deliver.
        if (delivered) {
          recovering = false;
          fig.maxRecovery = std::max(fig.maxRecovery, waited);
          ++fig.quietPoints;
          ASSERT_EQ(simwin::Live(), baseline) << "frame " << i << " after " << burst;
        } else {
          ASSERT_LE(++waited, kMaxRecovery) << "frame " << i << " after " << burst << ": no frame since the faults stopped";
        }
      }
    }
    // The loop may stop in the middle of a burst or a recovery. The first four of these ten frames
    // may therefore fail, and the last six must all be right.
    Undo(active);
    for (int i = 0; i < 10; ++i) {
      BMP frame = SentinelFrame();
      bool ok = Frame(frame);
      if (i >= kMaxRecovery) {
        ASSERT_TRUE(ok && Delivered(frame, ok) && Whole(frame) && Shows(frame)) << "after the run";
      }
    }
    // Closing must come before the two counts, which then show what outlived the capturer. They
    // are stored before the check, so the report has them even when it fails.
    CloseCapturer();
    fig.atEnd = simwin::Live();
    fig.buffersAtEnd = soak_heap::LiveArrays();
    EXPECT_EQ(fig.buffersAtEnd, 0);
  }

  // Newest first, so that two overrides of one call unwind in order.
  static void Undo(std::vector<Holder>& active) {
    while (!active.empty()) active.pop_back();
  }

  HWND window_ = nullptr;
  bool reopen_ = false;
  // Buffers an open capturer holds: its frame, the base class's scratch
  // once grown, what the comparison of frames keeps, and for DXGI two for
  // shapes and the two of its colour reading's display configuration.
  long maxBuffers_ = 1 + kScratchBuffers + kChangeBuffers;

 private:
  void AddCommonFaults() {
    // Sizes of 40 x 30 here and 24 x 32 below both fit the 40 x 40 limit that the desktop back
    // ends' Whole allows.
    AddMonitorChange("monitor mode changed", Screen(40, 30));
    AddMonitorChange("monitor rotated", Screen(kScreenH, kScreenW, DMDO_90));
    AddRefusal("EnumDisplaySettingsW fails", &simwin::Overrides::EnumDisplaySettingsW,
               BOOL{FALSE});
    Add("non-throwing allocations fail", [] {
      soak_heap::FailNothrowArrays(1 << 20);
      return OnUndo([] { soak_heap::FailNothrowArrays(0); });
    });
    Add("host reopens", [this] {
      reopen_ = true;
      return Holder();
    });
  }

  std::vector<Fault> faults_;
};

// ---- GDI and PrintWindow: one window --------------------------------------

template <class Capturer>
class WindowSoak : public SoakTest {
 protected:
  void SetUp() override {
    SoakTest::SetUp();
    NewWindow();
    capturer->SetMonitorTargetId(kTargetId);
    AddWindowFaults();
    AddTargetIdFaults();
    AddRefusal("GetWindowDC fails", &simwin::Overrides::GetWindowDC, HDC{});
    AddRefusal("GetDC fails", &simwin::Overrides::GetDC, HDC{});
    AddRefusal("CreateCompatibleDC fails", &simwin::Overrides::CreateCompatibleDC, HDC{});
    AddRefusal("CreateDIBSection fails", &simwin::Overrides::CreateDIBSection, HBITMAP{});
    AddRefusal("SelectObject fails", &simwin::Overrides::SelectObject, HGDIOBJ{});
    AddRefusal("BitBlt fails", &simwin::Overrides::BitBlt, BOOL{FALSE});
    AddRefusal("GdiFlush fails", &simwin::Overrides::GdiFlush, BOOL{FALSE});
    reopen_ = true;
  }
  bool Frame(BMP& frame) override {
    if (reopen_) reopen_ = !capturer->CreateCapturer(window_, kWindowRect);
    bool ok = capturer->CaptureImage(frame);
    if (!ok && reopensAfterFalse_) reopen_ = true;
    return ok;
  }
  ::testing::AssertionResult Whole(const BMP& f) override {
    return Consistent(f, kScreenW, kScreenH);
  }
  ::testing::AssertionResult Shows(const BMP& f) override {
    if (f.width != kWindowRect.right - kWindowRect.left ||
        f.height != kWindowRect.bottom - kWindowRect.top)
      return ::testing::AssertionFailure() << f.width << "x" << f.height;
    HWND w = window_;
    return Matches(reinterpret_cast<const uint32_t*>(f.data), f.width, f.height,
                   [w](int x, int y) { return simwin::WindowPixel(w, x, y); });
  }
  void CloseCapturer() override { capturer.reset(); }

  std::unique_ptr<Capturer> capturer = std::make_unique<Capturer>();
  // GDI stays closed after a failed copy: its host opens it again.
  bool reopensAfterFalse_ = false;
};

using GdiSoak = WindowSoak<ZTGDIScreenCapture>;
using PrintWindowSoak = WindowSoak<ZTPrintWindowCapture>;

TEST_F(GdiSoak, WindowUnderFaults) {
  AddCursorFaults();
  // The screen point (24, 17) is (20, 14) inside the window, within the corner that Matches skips.
  ShowCursorAt(kWindowRect.right - 4, kWindowRect.bottom - 4);
  reopensAfterFalse_ = true;
  Run("GDI", 1);
}

TEST_F(PrintWindowSoak, WindowUnderFaults) {
  AddRefusal("PrintWindow fails", &simwin::Overrides::PrintWindow, BOOL{FALSE});
  Run("PrintWindow", 2);
}

// ---- Desktop back ends: the whole monitor -----------------------------------

class DesktopSoak : public SoakTest {
 protected:
  ::testing::AssertionResult Whole(const BMP& f) override { return Consistent(f, 40, 40); }
  // The monitor as it is after the faults, at (0, 0).
  ::testing::AssertionResult Shows(const BMP& f) override {
    if (f.width != kScreenW || f.height != kScreenH)
      return ::testing::AssertionFailure() << f.width << "x" << f.height;
    return Matches(reinterpret_cast<const uint32_t*>(f.data), f.width, f.height,
                   [this](int x, int y) { return picture_[y * kScreenW + x]; });
  }
  // Must run before any fault or cursor, since the quiet frames are compared with this copy.
  // Pixels go row by row, 32 * 24 = 768 of them, matching the y * kScreenW + x lookup in Shows.
  void TakePicture() {
    picture_.clear();
    for (LONG y = 0; y < kScreenH; ++y)
      for (LONG x = 0; x < kScreenW; ++x) picture_.push_back(simwin::ScreenPixel(x, y));
  }
  std::vector<uint32_t> picture_;
};

class D3D9Soak : public DesktopSoak {
 protected:
  void SetUp() override {
    DesktopSoak::SetUp();
    TakePicture();
    capturer->SetMonitorTargetId(kTargetId);
    AddCursorFaults();
    AddTargetIdFaults();
    AddRefusal("Direct3DCreate9 fails", &simwin::Overrides::Direct3DCreate9,
               static_cast<IDirect3D9*>(nullptr));
    AddRefusal("MonitorFromRect fails", &simwin::Overrides::MonitorFromRect, HMONITOR{});
    AddRefusal("GetMonitorInfoW fails", &simwin::Overrides::GetMonitorInfoW, BOOL{FALSE});
    using simwin::d3d9::Step;
    const std::pair<const char*, Step> steps[] = {
        {"GetAdapterDisplayMode fails", Step::GetAdapterDisplayMode},
        {"CreateDevice fails", Step::CreateDevice},
        {"CreateOffscreenPlainSurface fails", Step::CreateOffscreenPlainSurface},
        {"GetFrontBufferData fails", Step::GetFrontBufferData},
        {"LockRect fails", Step::LockRect},
    };
    // The init-capture copies the step, because C++17 lambdas cannot capture a structured binding
    // directly.
    for (const auto& [name, step] : steps)
      Add(name, [step = step] { return std::make_shared<simwin::d3d9::ScopedFailure>(step); });
    ShowCursorAt(kScreenW - 4, kScreenH - 4);
    ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, kScreenW, kScreenH)));
  }
  bool Frame(BMP& frame) override {
    // A false frame does not set reopen_ here, so unless the host fault asks for a reopen, the
    // capturer has to recover by itself.
    if (reopen_) reopen_ = !capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, kScreenW, kScreenH));
    return capturer->CaptureImage(frame);
  }
  void CloseCapturer() override { capturer.reset(); }

  std::unique_ptr<ZTDXScreenCapture> capturer = std::make_unique<ZTDXScreenCapture>();
};

TEST_F(D3D9Soak, MonitorUnderFaults) { Run("Direct3D 9", 3); }

class DXGISoak : public DesktopSoak {
 protected:
  void SetUp() override {
    DesktopSoak::SetUp();
    TakePicture();
    capturer->SetMonitorName(L"\\\\.\\DISPLAY1");
    AddRefusal("D3D11CreateDevice fails", &simwin::Overrides::D3D11CreateDevice, HRESULT{E_FAIL});
    using simwin::dxgi::Step;
    const std::pair<const char*, Step> steps[] = {
        {"IDXGIDevice query fails", Step::QueryDxgiDevice},
        {"GetParent fails", Step::GetParent},
        {"EnumOutputs fails", Step::EnumOutputs},
        {"GetDesc fails", Step::GetOutputDesc},
        {"IDXGIOutput1 query fails", Step::QueryOutput1},
        {"DuplicateOutput fails", Step::DuplicateOutput},
        {"frame texture query fails", Step::QueryFrameTexture},
        {"CreateTexture2D fails", Step::CreateTexture2D},
        {"IDXGISurface query fails", Step::QuerySurface},
        {"Map fails", Step::Map},
        {"GetFramePointerShape fails", Step::GetFramePointerShape},
    };
    for (const auto& [name, step] : steps)
      Add(name, [step = step] { return std::make_shared<simwin::dxgi::ScopedFailure>(step); });
    const std::pair<const char*, HRESULT> outcomes[] = {
        {"acquisition times out", DXGI_ERROR_WAIT_TIMEOUT},
        {"duplication lost", DXGI_ERROR_ACCESS_LOST},
        {"acquisition invalid call", DXGI_ERROR_INVALID_CALL},
        {"acquisition fails otherwise", E_FAIL},
    };
    for (const auto& [name, hr] : outcomes)
      Add(name, [hr = hr] {
        if (simwin::dxgi::QueuedOutcomes() == 0) simwin::dxgi::QueueResult(hr);
        return Holder();
      });
    maxBuffers_ = 5 + kScratchBuffers;
    Add("new pointer shape", [this] { return QueuePointer(true); });
    Add("pointer hidden", [this] { return QueuePointer(false); });
    ASSERT_TRUE(capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, kScreenW, kScreenH)));
  }
  // A shape of any kind, drawn inside the frame's last 8 columns and rows.
  Holder QueuePointer(bool visible) {
    if (simwin::dxgi::QueuedOutcomes() != 0) return Holder();
    UINT w = 1 + shapeRng_() % 16, h = 1 + shapeRng_() % 16;
    simwin::dxgi::PointerShape shape;
    switch (shapeRng_() % 3) {
      case 0:
        shape = simwin::dxgi::ColorShape(w, h, [](UINT c, UINT r) { return 0x80FF0000u + c * r; });
        break;
      case 1:
        shape = simwin::dxgi::MaskedColorShape(
            w, h, [](UINT c, UINT r) { return (c + r) % 2 ? 0xFF00FF00u : 0x000000FFu; });
        break;
      default:
        shape = simwin::dxgi::MonochromeShape(
            w, h, [](UINT c, UINT) { return c % 2 == 0; }, [](UINT, UINT r) { return r % 2 == 0; });
    }
    simwin::dxgi::Frame f;
    f.lastMouseUpdateTime = 1;
    f.pointerPosition = {static_cast<LONG>(kScreenW - kCursorBox + shapeRng_() % kCursorBox),
                         static_cast<LONG>(kScreenH - kCursorBox + shapeRng_() % kCursorBox)};
    f.pointerVisible = visible;
    f.shape = std::move(shape);
    simwin::dxgi::QueueFrame(std::move(f));
    return Holder();
  }
  bool Frame(BMP& frame) override {
    if (reopen_) reopen_ = !capturer->CreateCapturer(GetDesktopWindow(), Rect(0, 0, kScreenW, kScreenH));
    return capturer->CaptureImage(frame);
  }
  bool MayKeepRecord() const override { return true; }
  void CloseCapturer() override { capturer.reset(); }

  std::mt19937 shapeRng_{44};
  std::unique_ptr<ZTDXGIScreenCapture> capturer = std::make_unique<ZTDXGIScreenCapture>();
};

TEST_F(DXGISoak, MonitorUnderFaults) {
  Run("DXGI", 4);
  EXPECT_EQ(simwin::dxgi::LiveDuplications(), 0);
}

// ---- Magnifier: frames reach a callable -------------------------------------

class MagnifierSoak : public DesktopSoak {
 protected:
  void SetUp() override {
    DesktopSoak::SetUp();
    TakePicture();
    auto behave = [this](std::string name, std::function<void(simwin::mag::Behaviour&)> how) {
      Add(std::move(name), [how] {
        simwin::mag::Behaviour b;
        how(b);
        simwin::mag::SetBehaviour(b);
        return OnUndo([] { simwin::mag::SetBehaviour({}); });
      });
    };
    behave("MagInitialize fails", [](auto& b) { b.initializeFails = true; });
    behave("no callback", [](auto& b) { b.delivery = simwin::mag::Delivery::Never; });
    behave("callback on another thread",
           [](auto& b) { b.delivery = simwin::mag::Delivery::OnOtherThread; });
    behave("other pixel format", [](auto& b) { b.format.Data1 ^= 1; });
    AddRefusal("CreateWindowExW fails", &simwin::Overrides::CreateWindowExW, HWND{});
    AddRefusal("SetWindowPos fails", &simwin::Overrides::SetWindowPos, BOOL{FALSE});
    AddRefusal("MagSetWindowSource fails", &simwin::Overrides::MagSetWindowSource, BOOL{FALSE});
    // The copy of the last image and the differ's four (no cursor is drawn).
    maxBuffers_ = kChangeBuffers - 1;
    capturer = std::make_unique<ZTMagnifierCapture>();
    capturer->SetCallBackData([this](void* data, int w, int h) {
      ++calls_;
      // The pixels are valid only while the callable runs.
      BMP received{static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 4u, w, h, 0,
                   static_cast<uint8_t*>(data)};
      whole_ = Consistent(received, 40, 40);
      shows_ = DesktopSoak::Shows(received);
    });
    reopen_ = true;
  }
  // The record is never written; the callable gets one frame or none.
  bool Frame(BMP& frame) override {
    if (reopen_) reopen_ = !capturer->CreateCapturer(nullptr, RECT{});
    calls_ = 0;
    bool ok = capturer->CaptureImage(frame);
    if (ok != (calls_ == 1) || calls_ > 1)
      ADD_FAILURE() << (ok ? "true" : "false") << " after " << calls_ << " frames to the callable";
    if (!Untouched(frame)) ADD_FAILURE() << "the record was written";
    return ok;
  }
  bool Delivered(const BMP&, bool ok) const override { return ok; }
  // What the callable found in the frame it received.
  ::testing::AssertionResult Whole(const BMP&) override { return whole_; }
  ::testing::AssertionResult Shows(const BMP&) override { return shows_; }
  void CloseCapturer() override { capturer.reset(); }

  std::unique_ptr<ZTMagnifierCapture> capturer;
  int calls_ = 0;
  ::testing::AssertionResult whole_ = ::testing::AssertionFailure();
  ::testing::AssertionResult shows_ = ::testing::AssertionFailure();
};

TEST_F(MagnifierSoak, VirtualScreenUnderFaults) { Run("Magnifier", 5); }

class ReportWriter : public ::testing::Environment {
 public:
  // Google Test tears global environments down after the last test, when all the figures are in. A
  // run without the variable set, or with no soak test selected, writes nothing.
  void TearDown() override {
    const char* path = std::getenv("ZT_SOAK_REPORT");
    if (!path || AllFigures().empty()) return;
    std::ofstream out(path);
    // Only the recovery limit is taken from its constant. The sizes, burst lengths and the
    // one-in-five rate are plain text, to be changed by hand along with the code.
    out << "# Fault soak\n\n"
           "Generated by `scripts/soak-report` from `tests/soak/FaultSoak.cpp` (seeded, so each "
           "run gives these figures). Each back end captures a 32 x 24 simulated screen (GDI and "
           "PrintWindow: a 24 x 18 window on it) while bursts of one or two faults, one to four "
           "frames long, start on a fifth of the quiet frames. After every frame the record is "
           "untouched or whole, no pairing rule is broken and nothing outlives what the open "
           "capturer held (buffers: the arrays alive on the heap, at most the frame buffer, and for "
           "DXGI two shape buffers); after every burst a whole frame must come within "
        << kMaxRecovery
        << " calls, and at that quiet point the live objects equal those at the start.\n\n";
    out << "| back end | frames | whole | false | true, record kept | bursts | quiet points | "
           "longest recovery (calls) | peak buffers | peak DCs / GDI objects / COM objects / "
           "windows / Magnification | alive after close |\n"
           "|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const auto& [name, f] : AllFigures())
      out << "| " << name << " | " << f.frames << " | " << f.delivered << " | " << f.refused
          << " | " << f.untouchedTrue << " | " << f.bursts << " | " << f.quietPoints << " | "
          << f.maxRecovery << " | " << f.peakBuffers << " | " << Counts(f.peak) << " | "
          << (f.atEnd == simwin::LiveCounts{} && f.buffersAtEnd == 0
                  ? std::string("nothing")
                  : Counts(f.atEnd) + ", " + std::to_string(f.buffersAtEnd) + " buffers")
          << " |\n";
    out << "\n## Faults injected\n";
    for (const auto& [name, f] : AllFigures()) {
      out << "\n### " << name << "\n\n| fault | times |\n|---|---|\n";
      for (const auto& [fault, n] : f.faults) out << "| " << fault << " | " << n << " |\n";
    }
  }
};

// The initialiser registers the environment before main starts the tests, and Google Test takes
// ownership of the object and deletes it.
const auto* const kReport = ::testing::AddGlobalTestEnvironment(new ReportWriter);

}  // namespace
