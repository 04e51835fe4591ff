// Long random scripts of what each output does, for several seeds: frames
// composed across outputs, and two capturers of one output that ask at
// their own rates. Every frame must equal the one worked out here from the
// scripted images and pointer reports, and its rectangles must lie in it
// and cover every pixel that changed since the same capturer's last frame.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "DXGITestSupport.h"

using namespace dxgi_test;
using simwin::dxgi::Step;

namespace {

const uint32_t kOpaque = 0xFF000000u;
const uint32_t kColour = 0x00FFFFFFu;
const int kSteps = 300;
const std::wstring kDisplay3 = L"\\\\.\\DISPLAY3";

RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

bool Contains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// One output as its duplication shows it: the unrotated image, and the
// pointer as the duplication last reported it.
struct Screen {
  std::wstring name;
  RECT desk{};  // on the desktop
  DWORD orientation = DMDO_DEFAULT;
  LONG w = 0, h = 0;  // the image's
  std::vector<uint32_t> px;
  POINT pointer{};
  bool pointerVisible = false;
  std::optional<simwin::dxgi::PointerShape> shape;

  explicit Screen(const simwin::Monitor& m)
      : name(m.deviceName),
        desk(Rect(m.x, m.y, m.x + static_cast<LONG>(m.width), m.y + static_cast<LONG>(m.height))),
        orientation(m.orientation) {
    const bool turned = m.orientation == DMDO_90 || m.orientation == DMDO_270;
    w = static_cast<LONG>(turned ? m.height : m.width);
    h = static_cast<LONG>(turned ? m.width : m.height);
    px.assign(static_cast<size_t>(w) * h, 0xFF204060u);
  }
  uint32_t& at(LONG x, LONG y) { return px[static_cast<size_t>(y) * w + x]; }
  uint32_t at(LONG x, LONG y) const { return px[static_cast<size_t>(y) * w + x]; }
  // The desktop's pixel (x, y) on this output. simwin's image holds the
  // desktop turned counter-clockwise by the orientation (DMDO_90: the
  // desktop's top row runs down the image's left column).
  uint32_t Desktop(LONG x, LONG y) const {
    const LONG dx = x - desk.left, dy = y - desk.top;
    const LONG dw = desk.right - desk.left, dh = desk.bottom - desk.top;
    switch (orientation) {
      case DMDO_90:
        return at(dy, dw - 1 - dx);
      case DMDO_180:
        return at(dw - 1 - dx, dh - 1 - dy);
      case DMDO_270:
        return at(dh - 1 - dy, dx);
      default:
        return at(dx, dy);
    }
  }
};

LONG ShapeRows(const simwin::dxgi::PointerShape& s) {
  return static_cast<LONG>(s.type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME ? s.height / 2
                                                                                : s.height);
}

// The shown pointer of `s` over `frame` (the pixels of `rect`), as the
// duplication's shapes are defined: a colour shape blends by its alpha (0
// or 255 here, which blend exactly), a masked-colour one puts its colour
// where the mask is 0 and XORs it in where the mask is 255, a monochrome one
// applies its AND mask and then its XOR mask.
void DrawPointer(const Screen& s, const RECT& rect, std::vector<uint32_t>& frame) {
  if (!s.pointerVisible || !s.shape) return;
  const simwin::dxgi::PointerShape& shape = *s.shape;
  const bool mono = shape.type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
  const LONG rows = ShapeRows(shape), width = rect.right - rect.left;
  for (LONG i = 0; i < rows; ++i)
    for (LONG j = 0; j < static_cast<LONG>(shape.width); ++j) {
      const LONG x = s.desk.left + s.pointer.x + j, y = s.desk.top + s.pointer.y + i;
      if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) continue;
      uint32_t& p = frame[static_cast<size_t>(y - rect.top) * width + (x - rect.left)];
      if (mono) {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (j % 8));
        const bool andBit = (shape.bytes[i * shape.pitch + j / 8] & bit) != 0;
        const bool xorBit = (shape.bytes[(rows + i) * shape.pitch + j / 8] & bit) != 0;
        if (!andBit)
          p = xorBit ? 0xFFFFFFFFu : kOpaque;
        else if (xorBit)
          p = kOpaque | (~p & kColour);
        continue;
      }
      uint32_t src;
      std::memcpy(&src, &shape.bytes[i * shape.pitch + 4 * j], 4);
      const uint32_t top = src >> 24;
      if (shape.type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR) {
        if (top == 0xFF) p = kOpaque | (src & kColour);
      } else if (top == 0) {
        p = kOpaque | (src & kColour);
      } else if (top == 0xFF) {
        p = kOpaque | ((p ^ src) & kColour);
      }
    }
}

// The frame of `rect`: each output turned into the desktop's orientation,
// opaque black where none is, and the pointer of `holder` (if any) over it.
std::vector<uint32_t> Expected(const std::vector<Screen>& screens, const RECT& rect,
                               const Screen* holder) {
  const LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
  std::vector<uint32_t> out(static_cast<size_t>(w) * h, kOpaque);
  for (const Screen& s : screens) {
    const RECT on = Intersect(rect, s.desk);
    for (LONG y = on.top; y < on.bottom; ++y)
      for (LONG x = on.left; x < on.right; ++x)
        out[static_cast<size_t>(y - rect.top) * w + (x - rect.left)] = s.Desktop(x, y);
  }
  if (holder) DrawPointer(*holder, rect, out);
  return out;
}

std::string Hex(uint32_t v) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// A frame that shows `want`, with rectangles inside it that cover every
// pixel where it differs from `before` (empty: no frame before). `inside`
// gets the pixels the rectangles cover.
::testing::AssertionResult Delivered(const BMP& frame, const std::vector<uint32_t>& want,
                                     const std::vector<uint32_t>& before,
                                     const std::vector<RECT>& changed, LONG w, LONG h,
                                     std::vector<bool>& inside) {
  if (frame.width != w || frame.height != h || !frame.data)
    return ::testing::AssertionFailure() << "a frame of " << frame.width << "x" << frame.height;
  inside.assign(want.size(), false);
  for (const RECT& r : changed) {
    if (!Contains(Rect(0, 0, w, h), r))
      return ::testing::AssertionFailure() << "rectangle " << r << " outside the frame";
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) inside[static_cast<size_t>(y) * w + x] = true;
  }
  const auto* px = reinterpret_cast<const uint32_t*>(frame.data);
  for (size_t i = 0; i < want.size(); ++i) {
    if (px[i] != want[i])
      return ::testing::AssertionFailure() << "pixel (" << i % w << ", " << i / w << ") is "
                                           << Hex(px[i]) << ", not " << Hex(want[i]);
    if (!before.empty() && before[i] != want[i] && !inside[i])
      return ::testing::AssertionFailure()
             << "changed pixel (" << i % w << ", " << i / w << ") not reported";
  }
  return ::testing::AssertionSuccess();
}

// Whether the rectangles cover all of `part` (frame pixels) of a frame
// whose covered pixels are `inside`, `width` to a row.
bool AllOf(const std::vector<bool>& inside, LONG width, const RECT& part) {
  for (LONG y = part.top; y < part.bottom; ++y)
    for (LONG x = part.left; x < part.right; ++x)
      if (!inside[static_cast<size_t>(y) * width + x]) return false;
  return true;
}

// Alpha 0 or 255 only, and a mask of 0 or 255: pixels whose drawing is
// exact, whoever draws them.
simwin::dxgi::PointerShape RandomShape(std::mt19937& rng) {
  const UINT w = 1 + rng() % 12, h = 1 + rng() % 12;
  const uint32_t seed = rng();
  auto pixel = [seed](UINT c, UINT r) {
    const uint32_t v = (seed * (c + 7) * (r + 3)) ^ seed;
    return (v & kColour) | ((v >> 7) % 3 ? kOpaque : 0);
  };
  const UINT padded = rng() % 2 ? 0 : w * 4 + 8;
  switch (rng() % 3) {
    case 0:
      return simwin::dxgi::ColorShape(w, h, pixel, padded);
    case 1:
      return simwin::dxgi::MaskedColorShape(w, h, pixel, padded);
    default:
      return simwin::dxgi::MonochromeShape(
          w, h, [=](UINT c, UINT r) { return (pixel(c, r) & 1) != 0; },
          [=](UINT c, UINT r) { return (pixel(c, r) & 2) != 0; });
  }
}

// What an output reports of the pointer with its next frame.
struct PointerReport {
  POINT position{};
  bool visible = false;
  std::optional<simwin::dxgi::PointerShape> shape;
};

// Now and then the pointer moves, changes shape or hides, mostly on the
// output that holds it; sometimes it goes to another, and the one it leaves
// reports it hidden. Its box often reaches past its output: over a seam, a
// gap or the frame's edge.
std::vector<std::optional<PointerReport>> PointerReports(std::mt19937& rng,
                                                         const std::vector<Screen>& screens,
                                                         size_t& holder) {
  std::vector<std::optional<PointerReport>> reports(screens.size());
  if (rng() % 3 != 0) return reports;
  const size_t next = screens.size() > 1 && rng() % 4 == 0 ? rng() % screens.size() : holder;
  const Screen& s = screens[next];
  PointerReport report;
  if (!s.shape || rng() % 3 == 0) report.shape = RandomShape(rng);
  const LONG dw = s.desk.right - s.desk.left, dh = s.desk.bottom - s.desk.top;
  report.position = POINT{static_cast<LONG>(rng() % (dw + 16)) - 8,
                          static_cast<LONG>(rng() % (dh + 16)) - 8};
  report.visible = rng() % 5 != 0;
  if (next != holder) {
    PointerReport left;
    left.position = screens[holder].pointer;
    reports[holder] = left;
  }
  reports[next] = std::move(report);
  holder = next;
  return reports;
}

// What an output's next acquisition does.
enum class Kind {
  TimeOut,
  PointerOnly,  // no new image
  Move,         // a move and dirty rectangles
  Dirty,
  Accumulated,     // several presents in one frame
  AsksForMore,     // announces less metadata than it has
  FailedMetadata,  // a metadata call fails
  NoMetadata,      // the image changed without saying where
  ManyRects,       // hundreds of them, at times more than a capturer keeps
  Whole,           // the whole image, as a new duplication's first frame
  Lost,            // DXGI_ERROR_ACCESS_LOST
};

Kind RandomKind(std::mt19937& rng, bool losses) {
  const uint32_t r = rng() % 40;
  if (r < 4) return Kind::TimeOut;
  if (r < 8) return Kind::PointerOnly;
  if (r < 14) return Kind::Move;
  if (r < 16) return Kind::Accumulated;
  if (r < 18) return Kind::AsksForMore;
  if (r < 19) return Kind::FailedMetadata;
  if (r < 20) return Kind::NoMetadata;
  if (r < 22) return Kind::ManyRects;
  if (r == 22 && losses) return Kind::Lost;
  return Kind::Dirty;
}

// The outcome of `kind` for `s`, which is changed to show what it brings.
simwin::dxgi::Outcome Make(std::mt19937& rng, Screen& s, Kind kind,
                           const std::optional<PointerReport>& report) {
  if (kind == Kind::TimeOut) return {DXGI_ERROR_WAIT_TIMEOUT, {}};
  if (kind == Kind::Lost) return {DXGI_ERROR_ACCESS_LOST, {}};
  simwin::dxgi::Frame f;
  f.presented = kind != Kind::PointerOnly;
  // Often at the image's edges or beyond them.
  auto randomRect = [&](LONG maxW, LONG maxH) {
    const LONG x = static_cast<LONG>(rng() % (s.w + 8)) - 4;
    const LONG y = static_cast<LONG>(rng() % (s.h + 8)) - 4;
    const LONG l = std::clamp<LONG>(x, 0, s.w), t = std::clamp<LONG>(y, 0, s.h);
    return Rect(l, t, std::clamp<LONG>(x + 1 + static_cast<LONG>(rng() % maxW), l, s.w),
                std::clamp<LONG>(y + 1 + static_cast<LONG>(rng() % maxH), t, s.h));
  };
  auto paint = [&](const RECT& r) {
    const uint32_t colour = kOpaque | (rng() & kColour);
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x)
        s.at(x, y) = colour ^ (static_cast<uint32_t>(x * y) & kColour);
  };
  if (f.presented) {
    f.dirtyRects.emplace();
    if (kind == Kind::Move) {
      // The destination takes what the source showed.
      const RECT dst = randomRect(20, 16);
      const LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
      const POINT src{static_cast<LONG>(rng() % (s.w - dw + 1)),
                      static_cast<LONG>(rng() % (s.h - dh + 1))};
      const std::vector<uint32_t> old = s.px;
      for (LONG y = 0; y < dh; ++y)
        for (LONG x = 0; x < dw; ++x)
          s.at(dst.left + x, dst.top + y) =
              old[static_cast<size_t>(src.y + y) * s.w + src.x + x];
      f.moveRects.push_back(DXGI_OUTDUPL_MOVE_RECT{src, dst});
    }
    const int count = kind == Kind::Accumulated ? 5
                      : kind == Kind::ManyRects ? 200 + static_cast<int>(rng() % 900)
                      : kind == Kind::Dirty     ? 1 + static_cast<int>(rng() % 3)
                                                : static_cast<int>(rng() % 3);
    for (int i = 0; i < count; ++i) {
      const RECT r = kind == Kind::ManyRects ? randomRect(2, 2) : randomRect(20, 16);
      paint(r);
      f.dirtyRects->push_back(r);
    }
    if (kind == Kind::Accumulated) f.accumulatedFrames = 3;
    if (kind == Kind::AsksForMore) f.announcedMetadataSize = 4;
    if (kind == Kind::FailedMetadata)
      simwin::dxgi::FailNext(rng() % 2 ? Step::GetFrameMoveRects : Step::GetFrameDirtyRects);
    if (kind == Kind::NoMetadata) {
      paint(randomRect(20, 16));
      f.moveRects.clear();
      f.dirtyRects->clear();
    }
    if (kind == Kind::Whole) {
      paint(Rect(0, 0, s.w, s.h));
      f.dirtyRects.reset();
    }
  }
  if (report) {
    f.lastMouseUpdateTime = 1;
    f.pointerPosition = report->position;
    f.pointerVisible = report->visible;
    f.shape = report->shape;
    s.pointer = report->position;
    s.pointerVisible = report->visible;
    if (report->shape) s.shape = report->shape;
  }
  auto image = std::make_shared<const std::vector<uint32_t>>(s.px);
  const LONG w = s.w;
  f.pixels = [image, w](LONG x, LONG y) { return (*image)[static_cast<size_t>(y) * w + x]; };
  return {S_OK, std::move(f)};
}

// What the screen shows where no scripted frame says: each output as the
// script left it last. An acquisition with its queue empty takes it whole.
simwin::PixelFn ScreenOf(const std::vector<Screen>& latest) {
  return [&latest](LONG x, LONG y) {
    for (const Screen& s : latest)
      if (x >= s.desk.left && x < s.desk.right && y >= s.desk.top && y < s.desk.bottom)
        return s.Desktop(x, y);
    return kOpaque;
  };
}

// An outcome queued for an output and what the output shows once it is taken.
struct Queued {
  HRESULT result;
  Screen after;
  // It reports the pointer (shown or hidden).
  bool reports = false;
};

// A capturer of one output, and what the model says it has seen.
struct User {
  std::unique_ptr<ZTDXGIScreenCapture> capturer;
  RECT rect{};
  double rate = 0;
  bool cursor = true;
  // Its duplication user is attached (not closed by a lost duplication).
  bool attached = false;
  // The output's frames it has seen (the output's count at its last frame).
  uint64_t seen = 0;
  BMP frame{};
  std::vector<uint32_t> last;
  int calls = 0, incremental = 0;
};

// ---- Frames composed across outputs -----------------------------------------

struct ComposedLayout {
  const char* name;
  std::vector<simwin::Monitor> monitors;
  std::vector<std::wstring> secondAdapter;
  RECT rect;
};

void PrintTo(const ComposedLayout& l, std::ostream* os) { *os << l.name; }

class DXGIComposedOracleTest
    : public DXGITest,
      public ::testing::WithParamInterface<std::tuple<int, ComposedLayout, bool>> {
 public:
  // Beside the primary: a smaller output (a gap under it), one at negative
  // coordinates on a second adapter, one turned by 90 degrees past a gap,
  // one above at negative coordinates turned by 270, and three with gaps;
  // whole virtual screens and parts of them.
  static std::vector<ComposedLayout> Layouts() {
    const simwin::Monitor primary = MonitorOf(kDisplay1, 0, 0, 64, 48);
    return {
        {"SideBySide", {primary, MonitorOf(kDisplay2, 64, 0, 48, 32)}, {}, Rect(0, 0, 112, 48)},
        {"LeftOnAnotherAdapter",
         {primary, MonitorOf(kDisplay2, -48, 8, 48, 32)},
         {kDisplay2},
         Rect(-40, 4, 50, 44)},
        {"TurnedPastAGap",
         {primary, MonitorOf(kDisplay2, 70, 0, 32, 48, DMDO_90)},
         {},
         Rect(0, 0, 102, 48)},
        {"AboveTurnedBack",
         {primary, MonitorOf(kDisplay2, 10, -36, 40, 36, DMDO_270)},
         {},
         Rect(0, -30, 64, 30)},
        {"ThreeWithGaps",
         {primary, MonitorOf(kDisplay2, -40, 12, 40, 24),
          MonitorOf(kDisplay3, 70, 4, 24, 40, DMDO_90)},
         {kDisplay3},
         Rect(-40, 0, 94, 48)},
    };
  }

 protected:
  void SetUp() override {
    DXGITest::SetUp();
    capturer->SetMonitorName(L"");
  }
  void TearDown() override {
    primary.capturer.reset();
    DXGITest::TearDown();
  }

  std::vector<Screen> latest;
  // A capturer of the primary alone, a second user of its duplication.
  User primary;
};

// Each output is scripted on its own: moves, dirty rectangles, time-outs,
// metadata lost, overflowing or failing, the pointer moving, changing shape,
// hiding and going from one output to the other, and the cursor setting;
// and, beside it, a capturer of the primary alone that shares the primary's
// duplication and asks at random between the composed frames.
TEST_P(DXGIComposedOracleTest, EveryFrameIsTheDesktopAndItsRectanglesCoverEveryChange) {
  const int seed = std::get<0>(GetParam());
  const ComposedLayout& layout = std::get<1>(GetParam());
  simwin::SetMonitors(layout.monitors);
  simwin::dxgi::Adapter first, second;
  second.outputs = layout.secondAdapter;
  simwin::dxgi::SetAdapters({first, second});
  for (const simwin::Monitor& m : layout.monitors) latest.emplace_back(m);
  simwin::SetDesktopPixels(ScreenOf(latest));
  std::vector<Screen> shown = latest;
  std::vector<std::deque<Queued>> pending(latest.size());
  const RECT rect = layout.rect;
  const LONG w = rect.right - rect.left, h = rect.bottom - rect.top;

  std::mt19937 rng(static_cast<uint32_t>(seed));
  ASSERT_TRUE(Open(rect));
  if (std::get<2>(GetParam())) {
    primary.capturer = std::make_unique<ZTDXGIScreenCapture>();
    primary.capturer->SetMonitorName(kDisplay1);
    primary.rect = Rect(4, 2, 60, 40);
    ASSERT_TRUE(primary.capturer->CreateCapturer(GetDesktopWindow(), primary.rect));
  }
  // Each output shows what its last acquisition took, whoever acquired.
  // The composed frame's pointer is that of the last output to report it
  // shown, until that one reports it hidden (an output it left need not).
  std::optional<size_t> pointerHolder;
  auto take = [&] {
    for (size_t i = 0; i < latest.size(); ++i) {
      const size_t left = simwin::dxgi::QueuedOutcomesFor(latest[i].name);
      for (; pending[i].size() > left; pending[i].pop_front()) {
        shown[i] = pending[i].front().after;
        if (!pending[i].front().reports) continue;
        if (shown[i].pointerVisible)
          pointerHolder = i;
        else if (pointerHolder == i)
          pointerHolder.reset();
      }
    }
  };
  auto callPrimary = [&] {
    if (!primary.capturer || rng() % 2 == 0) return;
    SCOPED_TRACE("the capturer of the primary");
    if (rng() % 17 == 0) {
      primary.cursor = !primary.cursor;
      primary.capturer->SetCursorVisible(primary.cursor);
    }
    ++primary.calls;
    ASSERT_TRUE(primary.capturer->CaptureImage(primary.frame));
    take();
    std::vector<uint32_t> want =
        Expected({shown[0]}, primary.rect, primary.cursor ? &shown[0] : nullptr);
    std::vector<bool> inside;
    const RECT& r = primary.rect;
    ASSERT_TRUE(Delivered(primary.frame, want, primary.last, ChangedRects(*primary.capturer),
                          r.right - r.left, r.bottom - r.top, inside));
    if (!AllOf(inside, r.right - r.left, Rect(0, 0, r.right - r.left, r.bottom - r.top))) ++primary.incremental;
    primary.last = std::move(want);
  };
  size_t holder = 0;
  bool cursor = true;
  BMP frame{};
  std::vector<uint32_t> before;
  int incremental = 0;
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const auto reports = PointerReports(rng, latest, holder);
    for (size_t i = 0; i < latest.size(); ++i) {
      Kind kind = step == 0 ? Kind::Dirty : RandomKind(rng, false);
      // A time-out reports nothing of the pointer.
      if (kind == Kind::TimeOut && reports[i]) kind = Kind::PointerOnly;
      simwin::dxgi::QueueFor(latest[i].name, Make(rng, latest[i], kind, reports[i]));
      pending[i].push_back(Queued{S_OK, latest[i], reports[i].has_value()});
    }
    if (rng() % 17 == 0) {
      cursor = rng() % 2 != 0;
      capturer->SetCursorVisible(cursor);
    }
    const bool primaryFirst = rng() % 2 != 0;
    if (primaryFirst) {
      ASSERT_NO_FATAL_FAILURE(callPrimary());
    }
    ASSERT_TRUE(capturer->CaptureImage(frame));
    take();
    const std::vector<uint32_t> want =
        Expected(shown, rect, cursor && pointerHolder ? &shown[*pointerHolder] : nullptr);
    std::vector<bool> inside;
    ASSERT_TRUE(Delivered(frame, want, before, ChangedRects(*capturer), w, h, inside));
    // No output's part copied whole.
    if (std::none_of(latest.begin(), latest.end(), [&](const Screen& s) {
          const RECT on = Intersect(rect, s.desk);
          return AllOf(inside, w, Rect(on.left - rect.left, on.top - rect.top, on.right - rect.left,
                                    on.bottom - rect.top));
        }))
      ++incremental;
    before = want;
    if (!primaryFirst) {
      ASSERT_NO_FATAL_FAILURE(callPrimary());
    }
  }
  EXPECT_GT(incremental, kSteps * 2 / 3) << "most frames copy only what changed";
  EXPECT_GE(primary.incremental, primary.calls / 2) << "most frames copy only what changed";
  capturer->DestroyCapturer();
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, DXGIComposedOracleTest,
    // 20: beside the primary's capturer, two outputs' last reports say shown
    // at once (the one the pointer left has not been asked since); the frame
    // shows the pointer of the last one to report it.
    ::testing::Combine(::testing::Values(1, 2, 3, 20),
                       ::testing::ValuesIn(DXGIComposedOracleTest::Layouts()), ::testing::Bool()),
    [](const ::testing::TestParamInfo<DXGIComposedOracleTest::ParamType>& info) {
      return std::string(std::get<1>(info.param).name) +
             (std::get<2>(info.param) ? "BesideAPrimaryCapturer" : "") + "Seed" +
             std::to_string(std::get<0>(info.param));
    });

// ---- Two capturers of one output --------------------------------------------

const LONG kW = 64, kH = 48;

struct UsersLayout {
  const char* name;
  RECT a, b;
};

void PrintTo(const UsersLayout& l, std::ostream* os) { *os << l.name; }

class DXGITwoUsersOracleTest
    : public DXGITest,
      public ::testing::WithParamInterface<std::tuple<int, UsersLayout>> {
 protected:
  void SetUp() override {
    DXGITest::SetUp();
    simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, kW, kH)});
    latest.emplace_back(simwin::Monitors()[0]);
    shown = latest[0];
    simwin::SetDesktopPixels(ScreenOf(latest));
  }
  void TearDown() override {
    for (User& u : users) u.capturer.reset();
    DXGITest::TearDown();
  }

  void Queue(Kind kind, std::optional<PointerReport> report = {}) {
    // A new duplication starts with the whole image and the pointer.
    if (afterLoss) {
      kind = Kind::Whole;
      if (!report) report = PointerReport{latest[0].pointer, latest[0].pointerVisible, {}};
      if (!report->shape) report->shape = latest[0].shape;
    }
    afterLoss = kind == Kind::Lost;
    const simwin::dxgi::Outcome outcome = Make(rng, latest[0], kind, report);
    simwin::dxgi::QueueFor(kDisplay1, outcome);
    pending.push_back(Queued{outcome.result, latest[0]});
  }

  // Rectangles whose right edge is not left of their bottom: the capturer
  // draws the duplication's pointer there (others take the system cursor).
  void Open(User& u, const RECT& r) {
    u.capturer = std::make_unique<ZTDXGIScreenCapture>();
    u.capturer->SetMonitorName(kDisplay1);
    ASSERT_TRUE(u.capturer->CreateCapturer(GetDesktopWindow(), r));
    lossPending = false;
    u.rect = r;
    u.cursor = true;
    u.attached = true;
    u.seen = 0;
    u.last.clear();
  }

  void Call(User& u) {
    ++u.calls;
    lossPending = false;
    // Nothing new while it would wait.
    if (simwin::dxgi::QueuedOutcomesFor(kDisplay1) == 0) Queue(Kind::TimeOut);
    const size_t queued = simwin::dxgi::QueuedOutcomesFor(kDisplay1);
    // A capturer closed by a lost duplication joins again.
    if (!u.attached) {
      u.attached = true;
      u.seen = 0;
    }
    const bool behind = u.seen != frames;
    const bool ok = u.capturer->CaptureImage(u.frame);
    const size_t taken = queued - simwin::dxgi::QueuedOutcomesFor(kDisplay1);
    bool lost = false;
    for (size_t i = 0; i < taken; ++i, pending.pop_front()) {
      if (pending.front().result == S_OK) {
        ++frames;
        shown = pending.front().after;
      }
      lost = lost || pending.front().result == DXGI_ERROR_ACCESS_LOST;
    }
    if (behind) {
      EXPECT_EQ(taken, 0u) << "one that is behind has the output's last image at once";
    } else {
      EXPECT_EQ(taken, 1u) << "one that has seen everything acquires, once";
    }
    ASSERT_EQ(ok, !lost);
    if (!ok) {
      // It closes, and the output's duplication with it when it was the last.
      ++losses;
      lossPending = true;
      u.attached = false;
      if (std::none_of(std::begin(users), std::end(users),
                       [](const User& other) { return other.capturer && other.attached; }))
        frames = 0;
      return;
    }
    u.seen = frames;
    const LONG w = u.rect.right - u.rect.left, h = u.rect.bottom - u.rect.top;
    std::vector<uint32_t> want = Expected({shown}, u.rect, u.cursor ? &shown : nullptr);
    std::vector<bool> inside;
    ASSERT_TRUE(Delivered(u.frame, want, u.last, ChangedRects(*u.capturer), w, h, inside));
    if (!AllOf(inside, w, Rect(0, 0, w, h))) ++u.incremental;
    u.last = std::move(want);
  }

  std::mt19937 rng;
  std::vector<Screen> latest;
  Screen shown{MonitorOf(kDisplay1, 0, 0, kW, kH)};
  std::deque<Queued> pending;
  bool afterLoss = false;
  // Frames the output's duplication has delivered to any of its users.
  uint64_t frames = 0;
  int losses = 0;
  // No call has made the lost duplication anew yet.
  bool lossPending = false;
  User users[2];
};

// The output changes between the calls; each capturer asks at its own rate,
// sets its own cursor, may meet a lost duplication; midway one is closed,
// and later a new one opens on the output that the other still shares.
TEST_P(DXGITwoUsersOracleTest, EachFrameIsExactAndCoversWhatChangedSinceItsOwnLast) {
  const UsersLayout& layout = std::get<1>(GetParam());
  rng.seed(static_cast<uint32_t>(std::get<0>(GetParam())));
  users[0].rate = 0.3 + static_cast<double>(rng() % 7) / 10;
  users[1].rate = 0.1 + static_cast<double>(rng() % 5) / 10;
  ASSERT_NO_FATAL_FAILURE(Open(users[0], layout.a));
  ASSERT_NO_FATAL_FAILURE(Open(users[1], layout.b));
  EXPECT_EQ(simwin::dxgi::LiveDuplications(), 1);
  const int closeAt = 100 + static_cast<int>(rng() % 80);
  const int openAt = closeAt + 20 + static_cast<int>(rng() % 40);
  int closed = -1;
  size_t holder = 0;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const int changes = step == 0 ? 1 : static_cast<int>(rng() % 3);
    for (int i = 0; i < changes; ++i) {
      const auto reports = PointerReports(rng, latest, holder);
      Kind kind = step == 0 ? Kind::Dirty : RandomKind(rng, true);
      if (kind == Kind::TimeOut && reports[0]) kind = Kind::PointerOnly;
      Queue(kind, reports[0]);
    }
    if (closed < 0 && step >= closeAt && users[0].attached && users[1].attached) {
      closed = static_cast<int>(rng() % 2);
      users[closed].capturer.reset();
    }
    if (closed >= 0 && step == openAt) {
      ASSERT_NO_FATAL_FAILURE(Open(users[closed], rng() % 2 ? layout.a : layout.b));
      closed = -1;
    }
    const int order = static_cast<int>(rng() % 2);
    for (int k = 0; k < 2; ++k) {
      User& u = users[(k + order) % 2];
      if (!u.capturer) continue;
      if (rng() % 17 == 0) {
        u.cursor = !u.cursor;
        u.capturer->SetCursorVisible(u.cursor);
      }
      if (chance(rng) < u.rate || step == 0) {
        SCOPED_TRACE(&u == &users[0] ? "first capturer" : "second capturer");
        ASSERT_NO_FATAL_FAILURE(Call(u));
      }
    }
  }
  EXPECT_EQ(simwin::dxgi::History().duplicateOutput, 1 + losses - (lossPending ? 1 : 0))
      << "a lost duplication is made anew once for every capturer";
  EXPECT_GT(users[0].incremental + users[1].incremental, (users[0].calls + users[1].calls) / 2)
      << "most frames copy only what changed";
}

const UsersLayout kUsersLayouts[] = {
    {"WholeMonitorTwice", Rect(0, 0, kW, kH), Rect(0, 0, kW, kH)},
    {"OverlappingParts", Rect(0, 0, 40, 30), Rect(20, 10, kW, kH)},
    {"OneInsideTheOther", Rect(0, 0, kW, kH), Rect(9, 5, 51, 37)},
};

INSTANTIATE_TEST_SUITE_P(
    Seeds, DXGITwoUsersOracleTest,
    ::testing::Combine(::testing::Values(1, 2, 3), ::testing::ValuesIn(kUsersLayouts)),
    [](const ::testing::TestParamInfo<DXGITwoUsersOracleTest::ParamType>& info) {
      return std::string(std::get<1>(info.param).name) + "Seed" +
             std::to_string(std::get<0>(info.param));
    });

}  // namespace
