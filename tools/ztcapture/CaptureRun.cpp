#include "CaptureRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BackendFactory.h"
#include "BlackFrames.h"
#include "FrameWriter.h"
#include "Pacer.h"
#include "TimestampFile.h"
#include "Targets.h"
#include "TestScene.h"
#include "ZTAutoCapture.h"
#include "ZTMagnifierCapture.h"
#include "platform/win32.h"

namespace {

using Clock = std::chrono::steady_clock;

// The source mode of the display path that the capturer chooses for this
// target id: the last one whose id has every bit of it set.
bool TargetRect(unsigned id, RECT& rect) {
  UINT32 numPaths = 0, numModes = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &numPaths, &numModes) != ERROR_SUCCESS)
    return false;
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(numPaths);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(numModes);
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &numPaths, paths.data(), &numModes, modes.data(),
                         nullptr) != ERROR_SUCCESS)
    return false;
  bool found = false;
  for (UINT32 i = 0; i < numPaths; ++i) {
    UINT32 m = paths[i].sourceInfo.modeInfoIdx;
    if ((paths[i].targetInfo.id & id) != id || m >= numModes) continue;
    const auto& s = modes[m].sourceMode;
    rect = {s.position.x, s.position.y, static_cast<LONG>(s.position.x + s.width),
            static_cast<LONG>(s.position.y + s.height)};
    found = true;
  }
  return found;
}

void ListMonitors(std::ostream& out) {
  for (const ListedMonitor& m : AttachedMonitors())
    out << Utf8(m.name) << " " << RectText(m.rect) << (m.primary ? " primary" : "") << "\n";
}

void ListWindows(std::ostream& out) {
  for (const ListedWindow& w : VisibleWindows()) out << WindowLine(w) << "\n";
}

// What the run captures: the window and rectangle CreateCapturer takes,
// and the start line's name for it.
struct Target {
  HWND window = nullptr;
  RECT rect{};
  std::string text;
};

// The window --window names, or a message that says why there is none.
bool FindWindowNamed(const std::string& wanted, Target& target, std::string& error) {
  std::vector<ListedWindow> windows = VisibleWindows();
  std::vector<const ListedWindow*> found = MatchWindows(windows, Widen(wanted));
  if (found.size() == 1) {
    target.window = found[0]->handle;
    target.rect = found[0]->rect;
    target.text = "window \"" + Utf8(found[0]->title) + "\"";
    return true;
  }
  if (found.empty()) {
    error = "no window titled " + wanted + " (see --list-windows)";
    return false;
  }
  error = std::to_string(found.size()) + " windows match \"" + wanted +
          "\"; give a whole title or a handle:";
  for (const ListedWindow* w : found) error += "\n  " + WindowLine(*w);
  return false;
}

// Points the capturer at the chosen target; false with a message if it
// cannot be found.
bool ResolveTarget(const CaptureOptions& o, ZTWinScreenCapture& capturer, const TestScene* scene,
                   Target& target, std::string& error) {
  target.window = GetDesktopWindow();
  RECT& rect = target.rect;
  if (o.rect) {
    const auto& v = *o.rect;
    rect = {static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[2]),
            static_cast<LONG>(v[3])};
    target.text = "rect " + RectText(rect);
    return true;
  }
  if (o.monitor) {
    std::vector<ListedMonitor> monitors = AttachedMonitors();
    const ListedMonitor* m = FindMonitor(monitors, Widen(*o.monitor));
    if (!m) {
      error = "no monitor named " + *o.monitor + " (see --list-monitors)";
      return false;
    }
    capturer.SetMonitorName(m->name);
    rect = m->rect;
    target.text = "monitor " + Utf8(m->name);
    return true;
  }
  if (o.targetId) {
    capturer.SetMonitorTargetId(*o.targetId);
    target.text = "target id " + std::to_string(*o.targetId);
    if (TargetRect(*o.targetId, rect)) return true;
    error = "no display with target id " + std::to_string(*o.targetId);
    return false;
  }
  if (o.windowTitle) return FindWindowNamed(*o.windowTitle, target, error);
  if (scene && !o.desktop) {
    target.window = scene->Window();
    target.text = "window \"" + Utf8(TestScene::kTitle) + "\"";
    if (target.window && GetWindowRect(target.window, &rect)) return true;
    error = "the scene's window did not open";
    return false;
  }
  // Every monitor: the desktop window's own rectangle is the primary's only.
  rect.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  rect.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  rect.right = rect.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  rect.bottom = rect.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  target.text = "desktop " + RectText(rect);
  return true;
}

// The line a pipe's reader needs: what is captured, the frame size an
// encoder is told, how many frames and at what rate.
// "HDR, SDR white 200 nits, rgba16f".
std::string ColourText(const ZTColorInfo& color) {
  char text[96];
  std::snprintf(text, sizeof text, "%s, SDR white %g nits, %s", color.hdr ? "HDR" : "SDR",
                static_cast<double>(color.sdrWhiteNits),
                color.format == ZTPixelFormat::RGBA16F ? "rgba16f" : "bgra8");
  return text;
}

void StartLine(std::ostream& log, const CaptureOptions& o, const std::string& backend,
               const std::string& target, const BMP& frame, const ZTColorInfo& color) {
  char rate[64];
  if (o.fps > 0)
    std::snprintf(rate, sizeof rate, "at %g fps", o.fps);
  else
    std::snprintf(rate, sizeof rate, "as fast as it goes (--fps 0)");
  log << "ztcapture: " << backend << ", " << target << ", " << frame.width << "x"
      << frame.height << ", " << o.frames << (o.frames == 1 ? " frame " : " frames ") << rate
      << ", " << ColourText(color) << "\n";
}

double Percentile(std::vector<double> ms, double p) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(ms.size() - 1) + 0.5);
  return ms[std::min(i, ms.size() - 1)];
}

// What the automatic capturer uses and has left, told as it happens.
class AutoReport {
 public:
  explicit AutoReport(ZTWinScreenCapture& capturer)
      : capturer_(dynamic_cast<ZTAutoCapture*>(&capturer)) {}

  // Names the fallbacks since the last call, and the back end now in use
  // when it changed.
  void Update(std::ostream& log) {
    if (!capturer_) return;
    if (capturer_->FallbackCount() < told_) told_ = 0;  // a new probe
    // Only the latest are kept.
    told_ = std::max(told_, capturer_->FallbackCount() - ZTAutoCapture::kMaxFallbacks);
    for (; told_ < capturer_->FallbackCount(); ++told_)
      log << "ztcapture: fallback " << Text(told_) << "\n";
    if (active_ != capturer_->ActiveBackendName()) {
      active_ = capturer_->ActiveBackendName();
      log << "ztcapture: auto uses " << (active_.empty() ? "no back end" : active_) << "\n";
    }
  }
  // For the summary: " active=NAME" of the last one in use and, after the
  // figures, the fallbacks.
  std::string Active() const {
    return capturer_ ? " active=" + (active_.empty() ? std::string("none") : active_) : "";
  }
  std::string Fallbacks() const {
    if (!capturer_) return "";
    std::string all;
    const int count = capturer_->FallbackCount();
    const int first = std::max(0, count - ZTAutoCapture::kMaxFallbacks);
    if (first) all = std::to_string(first) + " earlier";
    for (int i = first; i < count; ++i) all += (all.empty() ? "" : "; ") + Text(i);
    return " fallbacks=\"" + all + "\"";
  }
  // For the progress lines.
  std::string InUse() const { return capturer_ ? " (" + Name() + ")" : ""; }
  // The back end that captures: auto's choice, or the one named.
  std::string Capturing(const std::string& named) const { return capturer_ ? active_ : named; }

 private:
  std::string Name() const {
    std::string name = capturer_->ActiveBackendName();
    return name.empty() ? "none" : name;
  }
  std::string Text(int i) const {
    ZTAutoCapture::Fallback f = capturer_->GetFallback(i);
    return std::string(f.backend) + ": " + f.reason;
  }

  ZTAutoCapture* capturer_;
  int told_ = 0;
  std::string active_;
};

// The share of a width x height frame, in percent, that the capturer's
// changed rectangles cover (their union: they may overlap).
double ChangedPercent(ZTWinScreenCapture& capturer, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  std::vector<RECT> rects(static_cast<size_t>(std::max(capturer.GetChangedRects(nullptr, 0), 0)));
  rects.resize(static_cast<size_t>(
      std::min<int>(capturer.GetChangedRects(rects.data(), static_cast<int>(rects.size())),
                    static_cast<int>(rects.size()))));
  std::vector<LONG> edges;
  for (RECT& r : rects) {
    r = RECT{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, width),
             std::min<LONG>(r.bottom, height)};
    edges.push_back(r.top);
    edges.push_back(r.bottom);
  }
  std::sort(edges.begin(), edges.end());
  double area = 0;
  for (size_t i = 1; i < edges.size(); ++i) {
    const LONG top = edges[i - 1], bottom = edges[i];
    if (bottom <= top) continue;
    std::vector<std::pair<LONG, LONG>> spans;
    for (const RECT& r : rects)
      if (r.top <= top && r.bottom >= bottom && r.left < r.right) spans.push_back({r.left, r.right});
    std::sort(spans.begin(), spans.end());
    LONG end = 0;
    for (const auto& [left, right] : spans) {
      const LONG from = std::max(left, end);
      if (right > from) area += static_cast<double>(right - from) * (bottom - top);
      end = std::max(end, right);
    }
  }
  return 100.0 * area / (static_cast<double>(width) * height);
}

// warning: what the figures alone would hide, or empty. changed: of each
// frame, the percent of it that changed.
// What a run counted, for its summary line.
struct RunCounts {
  int frames = 0;    // written (or, with no output, that would have been)
  int failures = 0;  // calls that gave no frame
  int repeated = 0;  // frames that repeat the last image: no new one came
  int late = 0;      // deadlines that passed while a frame was captured
  std::vector<double> ms;       // each call's time
  std::vector<double> missMs;   // how late each call started after its deadline
  std::vector<double> changed;  // of each new image, the percent of it that changed
};

void Summary(std::ostream& log, const CaptureOptions& o, const AutoReport& report, bool opened,
             const RunCounts& n, double seconds, const std::string& warning) {
  char line[384];
  std::snprintf(line, sizeof line,
                "summary: backend=%s%s opened=%s frames=%d failures=%d median_ms=%.2f "
                "p95_ms=%.2f fps=%.1f changed_median=%.1f%% repeated=%d late=%d "
                "max_miss_ms=%.2f",
                o.backend.c_str(), report.Active().c_str(), opened ? "yes" : "no", n.frames,
                n.failures, Percentile(n.ms, 0.5), Percentile(n.ms, 0.95),
                seconds > 0 ? n.frames / seconds : 0.0, Percentile(n.changed, 0.5), n.repeated,
                n.late, n.missMs.empty() ? 0.0 : *std::max_element(n.missMs.begin(), n.missMs.end()));
  log << line << report.Fallbacks() << (warning.empty() ? "" : " warning=\"" + warning + "\"")
      << "\n";
}

bool Meets(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Every captured frame was black: the summary says so, with the likely
// cause; black may be what the screen shows, so the exit status stays.
std::string BlackWarning(const CaptureOptions& o, const AutoReport& report, const Target& target,
                         const TestScene* scene) {
  BlackContext c;
  c.backend = report.Capturing(o.backend);
  c.desktopWindow = target.window == GetDesktopWindow();
  c.underWine = UnderWine();
  c.offMonitors = true;
  for (const ListedMonitor& m : AttachedMonitors()) c.offMonitors = c.offMonitors && !Meets(m.rect, target.rect);
  RECT sceneRect{};
  c.sceneOffTarget = scene && c.desktopWindow && GetWindowRect(scene->Window(), &sceneRect) &&
                     !Meets(sceneRect, target.rect);
  std::string reason = BlackFrameReason(c);
  return "all frames black" + (reason.empty() ? "" : ": " + reason);
}

// A copy of the last new image, for the frames that repeat it.
class HeldImage {
 public:
  bool Valid() const { return m_frame.data != nullptr; }
  const BMP& Frame() const { return m_frame; }
  void Take(const BMP& frame) {
    m_pixels.assign(frame.data, frame.data + frame.size);
    m_frame = frame;
    m_frame.data = m_pixels.data();
  }

 private:
  std::vector<uint8_t> m_pixels;
  BMP m_frame{};
};

// Where the Magnifier's callable leaves a frame: a copy of the pixels,
// described as the other back ends describe theirs.
struct CalledBackFrame {
  std::vector<uint8_t> pixels;
  BMP frame{};
};

// Frames of the Magnifier arrive through its callable, inside CaptureImage.
void CollectMagnifierFrames(ZTWinScreenCapture& capturer, CalledBackFrame& out) {
  auto* magnifier = dynamic_cast<ZTMagnifierCapture*>(&capturer);
  if (!magnifier) return;
  magnifier->SetCallBackData([&out](void* data, int width, int height) {
    size_t bytes = width > 0 && height > 0 ? static_cast<size_t>(width) * height * 4 : 0;
    const auto* first = static_cast<const uint8_t*>(data);
    out.pixels.assign(first, first + bytes);
    out.frame.width = width;
    out.frame.height = height;
    out.frame.size = static_cast<uint32_t>(bytes);
    out.frame.data = out.pixels.data();
  });
}

}  // namespace

int RunCapture(const CaptureOptions& o, std::FILE* rawOut, std::ostream& out,
               std::ostream& log, RunPacing* pacing) {
  if (o.listMonitors) {
    ListMonitors(out);
    return kRunOk;
  }
  if (o.listWindows) {
    std::unique_ptr<TestScene> scene;
    if (o.scene) scene = std::make_unique<TestScene>();
    ListWindows(out);
    return kRunOk;
  }
  std::string error;
  CalledBackFrame calledBack;  // outlives the capturer that writes into it
  std::unique_ptr<ZTWinScreenCapture> capturer = MakeCapturer(o.backend, error);
  if (!capturer) {
    log << "ztcapture: " << error << "\n";
    return kRunUsage;
  }
  std::unique_ptr<TestScene> scene;
  if (o.scene) scene = std::make_unique<TestScene>();
  Target target;
  if (!ResolveTarget(o, *capturer, scene.get(), target, error)) {
    log << "ztcapture: " << error << "\n";
    return kRunUsage;
  }
  if (!o.outDir.empty()) {
    std::error_code failed;
    // UTF-8, as every argument (main makes them so on Windows).
    std::filesystem::create_directories(std::u8string(o.outDir.begin(), o.outDir.end()), failed);
    if (failed) {
      log << "ztcapture: cannot create " << o.outDir << ": " << failed.message() << "\n";
      return kRunOutputFailed;
    }
  }
  CollectMagnifierFrames(*capturer, calledBack);
  capturer->SetCursorVisible(o.cursor);
  capturer->SetStartTime(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
  AutoReport report(*capturer);
  bool opened = capturer->CreateCapturer(target.window, target.rect);
  report.Update(log);
  if (!opened) {
    log << "ztcapture: " << o.backend << " could not open on " << RectText(target.rect) << "\n";
    Summary(log, o, report, false, RunCounts{}, 0, "");
    return kRunNotOpened;
  }
  if (o.halfFloats && !capturer->SetPixelFormat(ZTPixelFormat::RGBA16F)) {
    log << "ztcapture: " << o.backend << report.InUse()
        << " gives no rgba16f frames; only dxgi does\n";
    capturer->DestroyCapturer();
    return kRunUsage;
  }
  // The magnifier draws the cursor itself, by a setting of its own.
  if (auto* magnifier = dynamic_cast<ZTMagnifierCapture*>(capturer.get()))
    magnifier->SetCaptureCursorEnabled(o.cursor);

  FrameWriter writer(o.outDir, o.raw ? rawOut : nullptr);
  TimestampFile timestamps;
  if (!o.timestampsFile.empty() && !timestamps.Open(o.timestampsFile)) {
    log << "ztcapture: cannot write " << o.timestampsFile << "\n";
    capturer->DestroyCapturer();
    return kRunOutputFailed;
  }
  // A constant rate writes every deadline's frame; with timestamps each new
  // image once.
  const bool everyDeadline = o.timestampsFile.empty();
  const bool writing = o.raw || !o.outDir.empty();
  // Only a paced stream repeats an image after the capturer has moved on:
  // a copy for each frame costs an unpaced run nothing then.
  const bool keepImage = writing && everyDeadline && o.fps > 0;
  RunCounts n;
  int width = 0, height = 0;  // of the frames so far
  bool allBlack = true;       // so far
  // The last image, kept for the deadlines that repeat it: the capturer's
  // own buffer is overwritten by the next call and freed by a reopen.
  HeldImage held;
  BMP frame{};
  Pacer pacer(o.fps);
  pacer.Start();
  auto start = Clock::now(), lastProgress = start;
  auto finish = [&](int result) {
    capturer->DestroyCapturer();
    if (pacing) *pacing = RunPacing{n.missMs, n.frames, n.late, n.repeated};
    Summary(log, o, report, true, n,
            std::chrono::duration<double>(Clock::now() - start).count(),
            n.frames && allBlack ? BlackWarning(o, report, target, scene.get()) : "");
    return result;
  };
  auto failedOutput = [&] {
    log << "ztcapture: " << error << "\n";
    return finish(kRunOutputFailed);
  };
  bool seen = false;  // an image came
  // One frame of the output: the image of `image`, new or repeated.
  auto emit = [&](const BMP& image, bool fresh, std::string& failed) {
    if (!fresh && !everyDeadline) return true;
    // Counted even when its write fails: the summary's frames are the stream's.
    ++n.frames;
    return !writing || writer.Write(image, n.frames - 1, failed);
  };
  for (int64_t next = 0; next < o.frames;) {
    if (pacer.Paced()) {
      pacer.WaitUntil(pacer.Deadline(next));
      n.missMs.push_back(static_cast<double>(Pacer::Now() - pacer.Deadline(next)) / 10'000);
    }
    calledBack.frame = BMP{};
    auto t0 = Clock::now();
    // Left as it is by a frame that repeats the last image (a DXGI time-out).
    bool ok = capturer->CaptureImage(frame);
    if (calledBack.frame.data) frame = calledBack.frame;
    n.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    report.Update(log);
    const bool fresh = ok && !capturer->GetFrameInfo().repeated;
    // The deadlines that passed meanwhile take the image before this one.
    const int64_t due = std::min<int64_t>(std::max(next, pacer.SlotAt(Pacer::Now())), o.frames - 1);
    if (!ok) ++n.failures;
    if (fresh) {
      if (!seen) {
        StartLine(log, o, o.backend + report.InUse(), target.text, frame, capturer->GetColorInfo());
      } else if (frame.width != width || frame.height != height) {
        log << "ztcapture: frame " << due + 1 << " is " << frame.width << "x" << frame.height
            << ", the frames before it " << width << "x" << height << "\n";
        // A raw stream has no room to say so: its reader would take the new
        // frames for rows of the old size.
        if (o.raw) {
          log << "ztcapture: a raw stream carries one frame size; stopped\n";
          return finish(kRunSizeChanged);
        }
      }
    }
    // Before the first image there is nothing to repeat: the first covers
    // the start too.
    const BMP& before = seen && held.Valid() ? held.Frame() : frame;
    n.late += static_cast<int>(due - next);
    for (int64_t slot = next; slot < due && (seen || fresh); ++slot) {
      ++n.repeated;
      if (!emit(before, false, error)) return failedOutput();
    }
    next = due + 1;
    if (fresh) {
      seen = true;
      width = frame.width;
      height = frame.height;
      n.changed.push_back(ChangedPercent(*capturer, width, height));
      allBlack = allBlack && ColourBlack(frame, capturer->GetColorInfo().format);
      if (!timestamps.Add(capturer->GetFrameInfo())) {
        error = "cannot write " + o.timestampsFile;
        return failedOutput();
      }
      if (!emit(frame, true, error)) return failedOutput();
      if (keepImage) held.Take(frame);
    } else if (seen && (held.Valid() || ok || !writing)) {
      // Unpaced, a time-out's record still shows the last image; a failed
      // frame, whose capturer may have let its buffer go, writes nothing.
      ++n.repeated;
      if (!emit(before, false, error)) return failedOutput();
    }
    if (Clock::now() - lastProgress > std::chrono::seconds(1)) {
      lastProgress = Clock::now();
      log << "ztcapture: " << next << "/" << o.frames << " frames" << report.InUse() << "\n";
    }
  }
  return finish(n.failures ? kRunFramesFailed : kRunOk);
}
