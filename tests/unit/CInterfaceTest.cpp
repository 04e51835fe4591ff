// The C interface over the classes, against the simulated desktop: every
// back end through it, every status code, handles that are not (or no
// longer) capturers, and exceptions stopped at the boundary.
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CaptureFixture.h"
#include "DpiMonitorClient.h"
#include "TestAllocator.h"
#include "ZTGDIScreenCapture.h"
#include "c/CapturerHandle.h"
#include "core/MouseTracker.h"
#include "simwin/control_d3d9.h"
#include "simwin/control_dxgi.h"
#include "simwin/control_magnification.h"
#include "simwin/overrides.h"
#include "zt_capture.h"

namespace {

// Written with escaped backslashes, the name reads \\.\DISPLAY1. SetUp gives it to the simulated
// monitor and the tests pass it to zt_capturer_set_monitor_name, so both sides have to use this
// one constant for the lookup by name to find the output.
const wchar_t kDisplay1[] = L"\\\\.\\DISPLAY1";

// Destroys a handle at the end of the scope.
struct Handle {
  // The result may be null, as when the back end is unknown. The destructor passes h on as it is,
  // because destroying a null handle is allowed; ANullHandleIsRefused runs that case.
  explicit Handle(int backend) : h(zt_capturer_create(backend)) {}
  ~Handle() { zt_capturer_destroy(h); }
  // A copy would hold the same pointer, and the second destructor would destroy the handle again.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  zt_capturer* h;
};

// Each field gets a value that no capture in these tests produces, so a single written field shows
// up in Same. The data address is a mere number and must not be dereferenced.
zt_frame SentinelRecord() {
  zt_frame f;
  f.width = -1;
  f.height = -2;
  f.stride = -3;
  f.size = 0xdeadbeef;
  f.timestamp = 0xdeadbeef;
  f.data = reinterpret_cast<const uint8_t*>(uintptr_t{0xdeadbeef});
  return f;
}

// Compares field by field, since a memcmp would also look at any padding bytes. For data it is the
// address that counts: two equal records point to the same buffer, which says nothing about the
// pixels in it.
bool Same(const zt_frame& a, const zt_frame& b) {
  return a.width == b.width && a.height == b.height && a.stride == b.stride && a.size == b.size &&
         a.timestamp == b.timestamp && a.data == b.data;
}

// What a frame callback received.
struct Received {
  // The count adds up over all captures, while the size and the pixels are those of the latest
  // frame.
  int calls = 0;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Copies the pixels out, so that a test can look at them after the capture has returned. It reads
// width * height packed 32-bit pixels and needs user to point to a Received; a null user is fine
// only where the handle is refused and the callback never runs.
void ZT_CALL Record(void* user, const void* pixels, int width, int height) {
  auto* r = static_cast<Received*>(user);
  ++r->calls;
  r->width = width;
  r->height = height;
  const auto* p = static_cast<const uint32_t*>(pixels);
  r->pixels.assign(p, p + static_cast<size_t>(width) * height);
}

// A host's callable written in C++ that throws through the C function type.
void ZT_CALL Throw(void*, const void*, int, int) { throw std::runtime_error("host callback"); }

class CInterfaceTest : public SimwinTest {
 protected:
  // The monitor list is set after the base's SetUp, so it replaces whatever that one left. The
  // tests count on a desktop of 64 by 48: rectangles, expected strides and pixel indexes are
  // worked out from it.
  void SetUp() override {
    SimwinTest::SetUp();
    simwin::Monitor m = SmallPrimary(64, 48);
    m.deviceName = kDisplay1;
    simwin::SetMonitors({m});
  }
};

// ---- Every back end ----------------------------------------------------------

struct BackendCase {
  const char* name;
  int backend;
  bool onWindow;  // PrintWindow: a window of its own, else the desktop
};

// googletest finds this function by argument-dependent lookup, so it must stay in the namespace of
// BackendCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BackendCase& c, std::ostream* os) { *os << c.name; }

class CInterfaceBackendTest : public CInterfaceTest,
                              public ::testing::WithParamInterface<BackendCase> {};

// Frames through the C record show what the screen (or the window) shows,
// and the record is the capturer's own buffer described.
TEST_P(CInterfaceBackendTest, CapturesWhatTheScreenShows) {
  const BackendCase& c = GetParam();
  // The window case is 32 by 24 and sits away from the origin, so a back end that mixed up window
  // and screen coordinates would show the wrong pixels. Its record should have a stride of 32 * 4
  // = 128 and a size of 128 * 24 = 3072.
  const RECT rect = c.onWindow ? Rect(10, 6, 42, 30) : Rect(0, 0, 64, 48);
  HWND window = c.onWindow ? simwin::CreateTestWindow(rect) : GetDesktopWindow();
  Handle h(c.backend);
  ASSERT_NE(h.h, nullptr);
  ASSERT_EQ(zt_capturer_set_monitor_name(h.h, kDisplay1), ZT_OK);
  // A cursor drawn into the frame would differ from the screen's own pixels, which are what the
  // frame is compared with below.
  ASSERT_EQ(zt_capturer_set_cursor_visible(h.h, 0), ZT_OK);
  ASSERT_EQ(zt_capturer_open(h.h, window, rect.left, rect.top, rect.right, rect.bottom), ZT_OK);
  zt_frame_info info;
  // Filled with a non-zero pattern first, so that the zeros expected below can only have been
  // written by the call.
  std::memset(&info, 0xCD, sizeof info);
  ASSERT_EQ(zt_capturer_frame_info(h.h, &info), ZT_OK);
  EXPECT_EQ(info.frame_id, 0u) << "no frame yet";
  EXPECT_EQ(info.capture_time_100ns, 0);
  EXPECT_EQ(zt_capturer_frame_info(h.h, nullptr), ZT_INVALID_ARGUMENT);
  int64_t lastCapture = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    // A fresh sentinel for each frame: values left over from the first capture would otherwise
    // satisfy the size checks of the second.
    zt_frame frame = SentinelRecord();
    ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
    // Each frame a new image of its own, presented no later than taken.
    ASSERT_EQ(zt_capturer_frame_info(h.h, &info), ZT_OK);
    EXPECT_EQ(info.frame_id, static_cast<uint64_t>(i + 1));
    EXPECT_EQ(info.repeated, 0);
    EXPECT_EQ(info.accumulated_frames, 1u);
    // Strictly later than the frame before. As lastCapture starts at 0, the first round also
    // checks that the time is positive.
    EXPECT_GT(info.capture_time_100ns, lastCapture);
    EXPECT_GT(info.present_time_100ns, 0);
    EXPECT_LE(info.present_time_100ns, info.capture_time_100ns);
    lastCapture = info.capture_time_100ns;
    EXPECT_EQ(frame.width, rect.right - rect.left);
    EXPECT_EQ(frame.height, rect.bottom - rect.top);
    EXPECT_EQ(frame.stride, frame.width * 4);
    EXPECT_EQ(frame.size, static_cast<uint32_t>(frame.stride * frame.height));
    // Describes the same memory in the classes' frame type, which is what FrameShows takes. The
    // const_cast only fits the field's type. The stride is not passed on, which is right only
    // because it was just checked to be width * 4.
    BMP bmp{frame.size, frame.width, frame.height, frame.timestamp,
            const_cast<uint8_t*>(frame.data)};
    // Takes coordinates of the frame. A window is asked with them directly, while the screen needs
    // the rectangle's origin added.
    auto shown = [&](int x, int y) {
      return c.onWindow ? simwin::WindowPixel(window, x, y)
                        : simwin::ScreenPixel(rect.left + x, rect.top + y);
    };
    // The fourth byte is the surface's own; compared are the colours.
    EXPECT_TRUE(FrameShows(bmp, [&](int x, int y) { return shown(x, y) & 0xFFFFFF; }) ||
                FrameShows(bmp, shown));
  }
  EXPECT_EQ(zt_capturer_close(h.h), ZT_OK);
  zt_frame frame = SentinelRecord();
  // These two refuse a capture after a close. The others open again inside the capture and deliver
  // a third frame, which is why the frame number expected below depends on this flag too.
  const bool staysClosed = c.backend == ZT_BACKEND_GDI || c.backend == ZT_BACKEND_AUTO;
  EXPECT_EQ(zt_capturer_capture(h.h, &frame), staysClosed ? ZT_FAILED : ZT_OK)
      << "GDI and the automatic capturer do not reopen by themselves";
  // A reopen of its own counts on; the host's open starts again.
  ASSERT_EQ(zt_capturer_frame_info(h.h, &info), ZT_OK);
  // Neither the close nor a refused capture resets the count: the two frames of the loop are still
  // there, and a back end that reopened itself has added one.
  EXPECT_EQ(info.frame_id, staysClosed ? 2u : 3u);
  ASSERT_EQ(zt_capturer_open(h.h, window, rect.left, rect.top, rect.right, rect.bottom), ZT_OK);
  ASSERT_EQ(zt_capturer_frame_info(h.h, &info), ZT_OK);
  EXPECT_EQ(info.frame_id, 0u);
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  ASSERT_EQ(zt_capturer_frame_info(h.h, &info), ZT_OK);
  EXPECT_EQ(info.frame_id, 1u);
}

// The automatic capturer appears twice because its choice depends on the window it is given. The
// Magnifier is absent, as it leaves the record alone and has a test of its own. The last argument
// turns each case's name into the end of the test's name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Backends, CInterfaceBackendTest,
    ::testing::Values(BackendCase{"Gdi", ZT_BACKEND_GDI, false},
                      BackendCase{"PrintWindow", ZT_BACKEND_PRINTWINDOW, true},
                      BackendCase{"D3D9", ZT_BACKEND_D3D9, false},
                      BackendCase{"Dxgi", ZT_BACKEND_DXGI, false},
                      BackendCase{"AutoDesktop", ZT_BACKEND_AUTO, false},
                      BackendCase{"AutoWindow", ZT_BACKEND_AUTO, true}),
    [](const ::testing::TestParamInfo<BackendCase>& info) { return std::string(info.param.name); });

TEST_F(CInterfaceTest, TheMagnifierHandsItsFramesToTheCallbackAndLeavesTheRecordAlone) {
  Handle h(ZT_BACKEND_MAGNIFIER);
  ASSERT_NE(h.h, nullptr);
  Received received;
  ASSERT_EQ(zt_capturer_set_frame_callback(h.h, &Record, &received), ZT_OK);
  // Neither a window nor a rectangle is given, yet the callback below receives 64 by 48, the size
  // of the monitor.
  ASSERT_EQ(zt_capturer_open(h.h, nullptr, 0, 0, 0, 0), ZT_OK);
  zt_frame frame = SentinelRecord();
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  EXPECT_TRUE(Same(frame, SentinelRecord()));
  ASSERT_EQ(received.calls, 1);
  EXPECT_EQ(received.width, 64);
  EXPECT_EQ(received.height, 48);
  // Rows are 64 pixels long, so index 5 * 64 + 7 = 327 is the pixel at x 7, y 5. Unequal
  // coordinates would reveal swapped axes.
  EXPECT_EQ(received.pixels[5 * 64 + 7], simwin::ScreenPixel(7, 5));
  // A null callback delivers no frames: the capture finds none.
  ASSERT_EQ(zt_capturer_set_frame_callback(h.h, nullptr, nullptr), ZT_OK);
  EXPECT_EQ(zt_capturer_capture(h.h, &frame), ZT_FAILED);
  EXPECT_EQ(received.calls, 1);
  EXPECT_EQ(zt_capturer_init_rotation(h.h), -1);
}

// The automatic capturer's choice as it changes: at the open, after a
// fallback inside a capture, and none once closed; any other back end is
// always its own.
TEST_F(CInterfaceTest, TheActiveBackEndIsTheOneThatCaptures) {
  HWND window = simwin::CreateTestWindow(Rect(10, 6, 42, 30));
  Handle h(ZT_BACKEND_AUTO);
  EXPECT_EQ(zt_capturer_active_backend(h.h), 0) << "none open yet";
  ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
  EXPECT_EQ(zt_capturer_active_backend(h.h), ZT_BACKEND_DXGI);
  {
    // Under these, as under Wine, the desktop comes through GDI.
    simwin::dxgi::ScopedFailure noDuplication(simwin::dxgi::Step::DuplicateOutput, E_NOTIMPL);
    simwin::d3d9::SetFrontBufferBlack(true);
    ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
    EXPECT_EQ(zt_capturer_active_backend(h.h), ZT_BACKEND_D3D9);
    zt_frame frame{};
    ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
    // DXGI is passed over at the open, because its duplication fails there and then. D3D9 does
    // open, and its black front buffer can only be noticed in a frame, so the change to GDI
    // happens within the capture, which still returns ZT_OK.
    EXPECT_EQ(zt_capturer_active_backend(h.h), ZT_BACKEND_GDI);
    // The injected DXGI failure ends with its scope, but this flag has no guard object and is
    // cleared by hand.
    simwin::d3d9::SetFrontBufferBlack(false);
  }
  ASSERT_EQ(zt_capturer_open(h.h, window, 10, 6, 42, 30), ZT_OK);
  EXPECT_EQ(zt_capturer_active_backend(h.h), ZT_BACKEND_PRINTWINDOW);
  EXPECT_EQ(zt_capturer_close(h.h), ZT_OK);
  EXPECT_EQ(zt_capturer_active_backend(h.h), 0);
  // Right and bottom lie before left and top, so the width is 0 - 10 = -10 and no back end can
  // open it.
  EXPECT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 10, 10, 0, 0), ZT_FAILED);
  EXPECT_EQ(zt_capturer_active_backend(h.h), 0) << "none opened";

  // These need no open: with a single back end there is no choice to wait for.
  for (int backend : {ZT_BACKEND_GDI, ZT_BACKEND_PRINTWINDOW, ZT_BACKEND_D3D9, ZT_BACKEND_DXGI,
                      ZT_BACKEND_MAGNIFIER}) {
    SCOPED_TRACE(backend);
    Handle other(backend);
    EXPECT_EQ(zt_capturer_active_backend(other.h), backend);
  }
}

TEST_F(CInterfaceTest, UnknownBackEndsMakeNoCapturer) {
  // Zero has to stay out of the valid numbers, because zt_capturer_active_backend returns it for
  // none.
  for (int backend : {0, -1, 7, 100}) {
    SCOPED_TRACE(backend);
    EXPECT_EQ(zt_capturer_create(backend), nullptr);
  }
}

// ---- What the arguments mean -------------------------------------------------

TEST_F(CInterfaceTest, TheDesktopWindowOpensARectangleOfTheDesktop) {
  // Every pixel carries its own position, x in the second byte and y in the lowest. The one at (8,
  // 4) is 0xFF000804, stored in memory as 04 08 00 FF, so the first two bytes of the frame tell
  // where it starts.
  simwin::SetDesktopPixels([](LONG x, LONG y) { return 0xFF000000u | uint32_t(x << 8 | y); });
  Handle h(ZT_BACKEND_GDI);
  zt_capturer_set_cursor_visible(h.h, 0);
  ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 8, 4, 24, 20), ZT_OK);
  zt_frame frame{};
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  EXPECT_EQ(frame.data[0], 4) << "blue is y: the rectangle starts at (8, 4) of the desktop";
  EXPECT_EQ(frame.data[1], 8) << "green is x";
  // A second frame of a steady capturer reuses its buffer: nothing copied.
  zt_frame again{};
  ASSERT_EQ(zt_capturer_capture(h.h, &again), ZT_OK);
  EXPECT_EQ(again.data, frame.data);
}

// A host whose window lookup failed must not stream the whole screen.
TEST_F(CInterfaceTest, ANullWindowIsRefusedAndGivesNoFrame) {
  for (int backend : {ZT_BACKEND_GDI, ZT_BACKEND_PRINTWINDOW, ZT_BACKEND_D3D9, ZT_BACKEND_DXGI}) {
    SCOPED_TRACE(backend);
    Handle h(backend);
    zt_capturer_set_monitor_name(h.h, kDisplay1);
    // This open succeeds so that the refused one has something to take away. The capture after it
    // must not go on with the earlier desktop rectangle, not even on the back ends that reopen by
    // themselves after a close.
    ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 16, 16), ZT_OK);
    EXPECT_EQ(zt_capturer_open(h.h, nullptr, 0, 0, 16, 16), ZT_FAILED);
    zt_frame frame = SentinelRecord();
    EXPECT_EQ(zt_capturer_capture(h.h, &frame), ZT_FAILED);
    EXPECT_TRUE(Same(frame, SentinelRecord()));
  }
  Handle magnifier(ZT_BACKEND_MAGNIFIER);
  EXPECT_EQ(zt_capturer_open(magnifier.h, nullptr, 0, 0, 0, 0), ZT_OK) << "it ignores the window";
}

TEST_F(CInterfaceTest, SettersReachTheCapturer) {
  Handle dxgi(ZT_BACKEND_DXGI);
  // DXGI opens the output named, with its rotation; null or an empty name
  // clears the name, and the frame is composed from the outputs the
  // rectangle meets, of no one rotation.
  ASSERT_EQ(zt_capturer_set_monitor_name(dxgi.h, kDisplay1), ZT_OK);
  ASSERT_EQ(zt_capturer_open(dxgi.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
  EXPECT_EQ(zt_capturer_init_rotation(dxgi.h), DXGI_MODE_ROTATION_IDENTITY);
  ASSERT_EQ(zt_capturer_set_monitor_name(dxgi.h, nullptr), ZT_OK);
  EXPECT_EQ(zt_capturer_open(dxgi.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
  EXPECT_EQ(zt_capturer_init_rotation(dxgi.h), -1);
  // The name is set and opened with again so that the empty name has something to clear; otherwise
  // the -1 below could be left over from the null case.
  ASSERT_EQ(zt_capturer_set_monitor_name(dxgi.h, kDisplay1), ZT_OK);
  ASSERT_EQ(zt_capturer_open(dxgi.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
  EXPECT_EQ(zt_capturer_set_monitor_name(dxgi.h, L""), ZT_OK);
  EXPECT_EQ(zt_capturer_open(dxgi.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
  EXPECT_EQ(zt_capturer_init_rotation(dxgi.h), -1);

  Handle gdi(ZT_BACKEND_GDI);
  const int64_t now = 1'800'000'000'000;
  ASSERT_EQ(zt_capturer_set_start_time(gdi.h, now - 7'000'000'000), ZT_OK);
  // For this setter and the next only the status matters here;
  // TheGeometrySettersAndTheStartTimeAreObserved looks at what they do.
  ASSERT_EQ(zt_capturer_set_monitor_target_id(gdi.h, 0), ZT_OK);
  ASSERT_EQ(zt_capturer_set_extend_screen(gdi.h, 1), ZT_OK);
  ShowWhiteCursorAt(2, 2);
  ASSERT_EQ(zt_capturer_open(gdi.h, GetDesktopWindow(), 0, 0, 16, 16), ZT_OK);
  // The hook has to be in place before the event is injected, or the tracker would miss the move
  // to (2, 2) and the cursor's position with it.
  WaitForHookThread();
  simwin::InjectMouseEvent(WM_MOUSEMOVE, 2, 2);
  zt_frame frame{};
  ASSERT_EQ(zt_capturer_capture(gdi.h, &frame), ZT_OK);
  EXPECT_GT(frame.timestamp, 0u) << "counted from the start time";
  // The frame is 16 pixels wide, so index 2 * 16 + 2 = 34 is the pixel at (2, 2), where the white
  // cursor was put.
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(frame.data)[2 * 16 + 2], 0xFFFFFFFFu)
      << "the cursor is drawn";
  // Changed on an open capturer: the very next capture has to follow it, without another open.
  ASSERT_EQ(zt_capturer_set_cursor_visible(gdi.h, 0), ZT_OK);
  ASSERT_EQ(zt_capturer_capture(gdi.h, &frame), ZT_OK);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(frame.data)[2 * 16 + 2],
            simwin::ScreenPixel(2, 2))
      << "the cursor is no longer drawn";
}

// Each setter seen at work: extended-screen mode on keeps the rectangle
// through a mode change of the primary and off follows it, the target id
// picks the monitor whose changes the capture follows, and a new start
// time makes a new record of the same buffer.
TEST_F(CInterfaceTest, TheGeometrySettersAndTheStartTimeAreObserved) {
  simwin::Monitor second = SmallPrimary(40, 30);
  second.deviceName = L"\\\\.\\DISPLAY2";
  // The second monitor adjoins the primary on the right and covers x from 64 to 104, the rectangle
  // that byTarget opens below.
  second.x = 64;
  second.targetId = 0x200;
  // Replaces the flags as a whole, so this monitor is attached to the desktop without being marked
  // as the primary.
  second.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  simwin::SetMonitors({simwin::Monitors()[0], second});
  Handle h(ZT_BACKEND_GDI);
  zt_capturer_set_cursor_visible(h.h, 0);
  ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
  zt_frame frame{};
  ASSERT_EQ(zt_capturer_set_extend_screen(h.h, 1), ZT_OK);
  // Writing to the simulated monitor stands for a mode change while the capturer is open. Only a
  // capture made afterwards can react to it.
  simwin::Monitors()[0].width = 56;
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  EXPECT_EQ(frame.width, 64) << "extended: the rectangle stays";
  ASSERT_EQ(zt_capturer_set_extend_screen(h.h, 0), ZT_OK);
  // A second change, to a width not used so far. A frame of 48 can then only come from following
  // this change, not from the earlier 64 or 56.
  simwin::Monitors()[0].width = 48;
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  EXPECT_EQ(frame.width, 48) << "not extended: the primary's new size";

  Handle byTarget(ZT_BACKEND_GDI);
  zt_capturer_set_cursor_visible(byTarget.h, 0);
  // Set before the open. The rectangle lies on the second monitor, and the frame must follow that
  // one: its 32 differs from the primary's 48, so the width tells which monitor was asked.
  ASSERT_EQ(zt_capturer_set_monitor_target_id(byTarget.h, 0x200), ZT_OK);
  ASSERT_EQ(zt_capturer_open(byTarget.h, GetDesktopWindow(), 64, 0, 104, 30), ZT_OK);
  simwin::Monitors()[1].width = 32;
  ASSERT_EQ(zt_capturer_capture(byTarget.h, &frame), ZT_OK);
  EXPECT_EQ(frame.width, 32) << "the target's new size";
  BMP bmp{frame.size, frame.width, frame.height, frame.timestamp, const_cast<uint8_t*>(frame.data)};
  EXPECT_TRUE(FrameShows(bmp, [](int x, int y) { return simwin::ScreenPixel(64 + x, y); }));

  // Same buffer, same size: only the timestamp tells the frames apart.
  ASSERT_EQ(zt_capturer_set_start_time(byTarget.h, 0), ZT_OK);
  ASSERT_EQ(zt_capturer_capture(byTarget.h, &frame), ZT_OK);
  const zt_frame before = frame;
  // With a start time of 0 the timestamp is the clock's own reading. Moving the start to 1000
  // before that reading makes the next timestamp 1000 plus the time passed since. The upper limit
  // leaves room for a slow run and is still far below a timestamp counted from 0.
  const int64_t nowMs = static_cast<int64_t>(before.timestamp);
  ASSERT_EQ(zt_capturer_set_start_time(byTarget.h, nowMs - 1000), ZT_OK);
  ASSERT_EQ(zt_capturer_capture(byTarget.h, &frame), ZT_OK);
  EXPECT_EQ(frame.data, before.data);
  EXPECT_GE(frame.timestamp, 1000u);
  EXPECT_LT(frame.timestamp, 100000u) << "counted from the new start time";
}

TEST_F(CInterfaceTest, ADxgiTimeOutIsOkWithTheRecordAndItsPixelsUntouched) {
  Handle h(ZT_BACKEND_DXGI);
  zt_capturer_set_monitor_name(h.h, kDisplay1);
  ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
  zt_frame frame{};
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  const zt_frame first = frame;
  // The queued result stands in for the next answer of the duplication. The record goes in with
  // the first frame's values and has to come back with them, timestamp and address included, so
  // the status alone does not tell a host whether a new frame arrived.
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  EXPECT_TRUE(Same(frame, first));
}

// ---- Status codes --------------------------------------------------------------

TEST_F(CInterfaceTest, FailuresAreFailedAndLeaveTheRecordUntouched) {
  Handle h(ZT_BACKEND_GDI);
  zt_frame frame = SentinelRecord();
  EXPECT_EQ(zt_capturer_capture(h.h, &frame), ZT_FAILED) << "never opened";
  // From left 10 to right 5 gives a width of -5, although the height of 10 is fine.
  EXPECT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 10, 10, 5, 20), ZT_FAILED) << "negative width";
  HWND gone = simwin::CreateTestWindow(Rect(0, 0, 8, 8));
  // Marked destroyed after its creation, so the handle is not null but names a window that no
  // longer exists.
  simwin::WindowOf(gone).destroyed = true;
  EXPECT_EQ(zt_capturer_open(h.h, gone, 0, 0, 8, 8), ZT_FAILED) << "no longer a window";
  // The frame would need 70000 * 70000 * 4 = 19,600,000,000 bytes, beyond the 4,294,967,296 of 4
  // GiB. A row is only 280,000 bytes and fits the stride, so this is ZT_FAILED and not
  // ZT_INVALID_ARGUMENT.
  EXPECT_EQ(zt_capturer_change_rect(h.h, 0, 0, 70000, 70000), ZT_FAILED) << "beyond 4 GiB";
  EXPECT_TRUE(Same(frame, SentinelRecord()));
  // WinExec reports success with a value greater than 31. ERROR_FILE_NOT_FOUND is 2 and thus a
  // failure, while the 33 below counts as started.
  simwin::SetWinExecResult(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(zt_capturer_run_dpi_monitor(h.h), ZT_FAILED);
  simwin::SetWinExecResult(33);
  EXPECT_EQ(zt_capturer_run_dpi_monitor(h.h), ZT_OK) << "on every back end";
}

TEST_F(CInterfaceTest, InvalidArgumentsAreRefused) {
  Handle h(ZT_BACKEND_GDI);
  EXPECT_EQ(zt_capturer_capture(h.h, nullptr), ZT_INVALID_ARGUMENT);
  // A row of width * 4 bytes beyond the record's int32_t stride, though the
  // frame (one row) would be within 4 GiB.
  const int wide = INT32_MAX / 4 + 1;
  // INT32_MAX / 4 is 536,870,911, so wide is 536,870,912 and its row takes 2,147,483,648 bytes,
  // one more than an int32_t holds. One pixel less gives 2,147,483,644, which fits; three such
  // rows are 6,442,450,932 bytes and break the 4 GiB limit instead.
  EXPECT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, wide, 1), ZT_INVALID_ARGUMENT);
  // The same width, reached from a negative left edge: 0 - (-wide). The check has to look at the
  // difference and not at the right edge alone.
  EXPECT_EQ(zt_capturer_change_rect(h.h, -wide, 0, 0, 1), ZT_INVALID_ARGUMENT);
  // Narrower rows are the classes' to judge: beyond 4 GiB fails there.
  EXPECT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, wide - 1, 3), ZT_FAILED);
}

TEST_F(CInterfaceTest, ChangedRectsAreCountedAndWrittenUpToTheCapacity) {
  Handle h(ZT_BACKEND_DXGI);
  ASSERT_EQ(zt_capturer_set_monitor_name(h.h, kDisplay1), ZT_OK);
  ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
  zt_rect rects[3];
  int count = -1;
  // A null array is allowed with a capacity of 0, which lets a host ask for the count alone. With
  // a capacity of 1, as below, there would be nowhere to write, and the call is refused.
  EXPECT_EQ(zt_capturer_changed_rects(h.h, nullptr, 0, &count), ZT_OK);
  EXPECT_EQ(count, 0) << "no frame yet";
  EXPECT_EQ(zt_capturer_changed_rects(h.h, rects, 3, nullptr), ZT_INVALID_ARGUMENT);
  EXPECT_EQ(zt_capturer_changed_rects(h.h, rects, -1, &count), ZT_INVALID_ARGUMENT);
  EXPECT_EQ(zt_capturer_changed_rects(h.h, nullptr, 1, &count), ZT_INVALID_ARGUMENT);

  zt_frame frame;
  // This capture takes the first frame before the next one is queued, so the three rectangles
  // belong to a later frame.
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  simwin::dxgi::Frame f;
  f.dirtyRects = std::vector<RECT>{Rect(1, 1, 2, 2), Rect(3, 3, 5, 5), Rect(10, 0, 20, 1)};
  simwin::dxgi::QueueFrame(f);
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  const zt_rect poison{-7, -7, -7, -7};
  rects[0] = rects[1] = rects[2] = poison;
  // The count is the full number even when fewer are written: 3 here, with two entries filled. A
  // host can tell from it that its array was too small.
  ASSERT_EQ(zt_capturer_changed_rects(h.h, rects, 2, &count), ZT_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(rects[0].left, 1);
  EXPECT_EQ(rects[1].right, 5);
  EXPECT_EQ(rects[2].left, poison.left) << "beyond the capacity";

  // Follows a frame that had three rectangles, so the 0 below shows that they are dropped and not
  // reported a second time.
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  ASSERT_EQ(zt_capturer_changed_rects(h.h, rects, 3, &count), ZT_OK);
  EXPECT_EQ(count, 0) << "a time-out changed nothing";
}

// More than the 64 the call keeps on its stack take a buffer of their own,
// and no memory for it is ZT_OUT_OF_MEMORY with nothing written.
TEST_F(CInterfaceTest, ManyChangedRectsAreReadThroughABufferOfTheirOwn) {
  Handle h(ZT_BACKEND_DXGI);
  ASSERT_EQ(zt_capturer_set_monitor_name(h.h, kDisplay1), ZT_OK);
  ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
  zt_frame frame;
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  std::vector<RECT> dirty;
  // A hundred rectangles of one pixel in two rows of 50, each different: number 73 is (23, 1, 24,
  // 2). An entry lost or out of order would show in the comparison by index below.
  for (LONG i = 0; i < 100; ++i) dirty.push_back(Rect(i % 50, i / 50, i % 50 + 1, i / 50 + 1));
  simwin::dxgi::Frame f;
  f.dirtyRects = dirty;
  simwin::dxgi::QueueFrame(f);
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  const zt_rect poison{-7, -7, -7, -7};
  // Both capacities are above 64, so both need the separate buffer. With 70 the array is smaller
  // than the 100 rectangles there are, and the count must still say 100.
  for (int capacity : {100, 70}) {
    SCOPED_TRACE(capacity);
    // One entry more than the larger capacity, so there is always an entry just past the limit to
    // check for overwriting.
    std::vector<zt_rect> rects(101, poison);
    int count = -1;
    ASSERT_EQ(zt_capturer_changed_rects(h.h, rects.data(), capacity, &count), ZT_OK);
    EXPECT_EQ(count, 100);
    for (int i = 0; i < capacity; ++i) {
      EXPECT_EQ(rects[i].left, dirty[i].left) << i;
      EXPECT_EQ(rects[i].top, dirty[i].top) << i;
      EXPECT_EQ(rects[i].right, dirty[i].right) << i;
      EXPECT_EQ(rects[i].bottom, dirty[i].bottom) << i;
    }
    EXPECT_EQ(rects[capacity].left, poison.left) << "beyond the capacity";

    // Makes the allocation of exactly this many bytes fail. The buffer is sized by the capacity
    // and not by the count: with 70 entries it is 70 * sizeof(RECT), though 100 rectangles exist.
    // The next round reads the same frame again, so a failed call must not use the list up.
    g_failAllocationOf = static_cast<size_t>(capacity) * sizeof(RECT);
    rects.assign(101, poison);
    count = -1;
    EXPECT_EQ(zt_capturer_changed_rects(h.h, rects.data(), capacity, &count), ZT_OUT_OF_MEMORY);
    // The allocator clears the trigger when it fires, so reading 0 back proves that the failure
    // took place. The exchange also disarms it if it did not.
    EXPECT_EQ(g_failAllocationOf.exchange(0), 0u) << "the buffer was asked for";
    EXPECT_EQ(count, -1);
    EXPECT_EQ(rects[0].left, poison.left);
  }
}

// The back ends that compare frames: the first frame after the open is
// whole, an unchanged one has no rectangle, a change of a few pixels gives
// the blocks that hold them, and with change detection off every frame is
// whole again; the automatic capturer passes its back end's answer on.
TEST_F(CInterfaceTest, BackEndsThatCompareFramesReportTheChangedBlocks) {
  struct Case {
    int backend;
    bool onWindow;
  } cases[] = {{ZT_BACKEND_GDI, false},
               {ZT_BACKEND_D3D9, false},
               // Last: their windows lie over the desktop.
               {ZT_BACKEND_PRINTWINDOW, true},
               {ZT_BACKEND_AUTO, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.backend << (c.onWindow ? " window" : ""));
    // Both frames reach beyond 32 in each direction, so there is a second row and column of
    // blocks. The window is 42 by 40, and its block 1,1 spans 32 to 42 and 32 to 40; on the
    // desktop of 64 by 48 it spans 32 to 64 and 32 to 48.
    const RECT rect = c.onWindow ? Rect(10, 6, 52, 46) : Rect(0, 0, 64, 48);
    HWND window = c.onWindow ? simwin::CreateTestWindow(rect) : GetDesktopWindow();
    // Pixels (35, 33) and (40, 34) of the frame change: block 1,1 alone.
    auto scene = [&](uint32_t changed) {
      // The colour is captured by value because the simulator keeps this function and calls it
      // after scene has returned.
      auto pixel = [changed](LONG x, LONG y) -> uint32_t {
        return (x == 35 && y == 33) || (x == 40 && y == 34) ? changed
                                                            : 0xFF000000u | uint32_t(x * 5 + y);
      };
      if (c.onWindow)
        simwin::WindowOf(window).content = pixel;
      else
        simwin::SetDesktopPixels(pixel);
    };
    scene(0xFF0000FFu);
    Handle h(c.backend);
    ASSERT_EQ(zt_capturer_set_monitor_name(h.h, kDisplay1), ZT_OK);
    ASSERT_EQ(zt_capturer_open(h.h, window, rect.left, rect.top, rect.right, rect.bottom), ZT_OK);
    zt_frame frame;
    zt_rect r[2]{};
    int count = -1;
    // Reads the rectangles straight after each capture, as they describe the latest frame only. An
    // ASSERT that fails in here leaves just the lambda, and the test goes on behind the call.
    auto capture = [&] {
      ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
      ASSERT_EQ(zt_capturer_changed_rects(h.h, r, 2, &count), ZT_OK);
    };
    auto expectWhole = [&](const char* when) {
      ASSERT_EQ(count, 1) << when;
      EXPECT_TRUE(r[0].left == 0 && r[0].top == 0 && r[0].right == frame.width &&
                  r[0].bottom == frame.height)
          << when;
    };
    capture();
    expectWhole("the first frame");
    capture();
    EXPECT_EQ(count, 0) << "nothing changed";
    // The scene changes between two captures while the capturer stays open. Pixels (35, 33) and
    // (40, 34) both fall into the block from 32 to 64, so one rectangle must cover them.
    scene(0xFF00FF00u);
    capture();
    ASSERT_EQ(count, 1) << "two pixels of one block changed";
    EXPECT_EQ(r[0].left, 32);
    EXPECT_EQ(r[0].top, 32);
    EXPECT_EQ(r[0].right, frame.width) << "the last column of blocks is partial";
    EXPECT_EQ(r[0].bottom, frame.height);
    ASSERT_EQ(zt_capturer_set_change_detection(h.h, 0), ZT_OK);
    capture();
    expectWhole("change detection off");
    // Turning detection back on does not take up an older frame to compare with. The first capture
    // is reported whole, and only the second can find that nothing changed.
    ASSERT_EQ(zt_capturer_set_change_detection(h.h, 1), ZT_OK);
    capture();
    expectWhole("the first frame compared again");
    capture();
    EXPECT_EQ(count, 0) << "on again";
  }
  EXPECT_EQ(zt_capturer_set_change_detection(nullptr, 1), ZT_INVALID_ARGUMENT);
}

TEST_F(CInterfaceTest, ThePointerRecordDescribesTheSystemCursor) {
  Handle h(ZT_BACKEND_GDI);
  zt_pointer pointer;
  EXPECT_EQ(zt_capturer_pointer(h.h, nullptr), ZT_INVALID_ARGUMENT);
  // Filled with a pattern, so that the zeros and the null below must have been written by the
  // call.
  std::memset(&pointer, 0x5A, sizeof pointer);
  ASSERT_EQ(zt_capturer_pointer(h.h, &pointer), ZT_OK);
  EXPECT_EQ(pointer.visible, 0);
  EXPECT_EQ(pointer.width, 0);
  EXPECT_EQ(pointer.image, nullptr) << "no frame, no pointer known";

  simwin::CursorState cursor;
  cursor.flags = CURSOR_SHOWING;
  cursor.position = {20, 15};
  // The image has 4 columns and 3 rows. A pixel holds alpha 0x80 and c * 16 + r, which identifies
  // its place, and the mask covers column 3 alone.
  cursor.image = simwin::ColorCursor(
      4, 3, [](LONG c, LONG r) { return 0x80000000u | static_cast<uint32_t>(c * 16 + r); },
      [](LONG c, LONG) { return c == 3; });
  cursor.image.xHotspot = 1;
  cursor.image.yHotspot = 2;
  simwin::SetCursor(cursor);
  // With drawing into the frame turned off, the record must still describe the pointer; a host may
  // want to draw it itself.
  ASSERT_EQ(zt_capturer_set_cursor_visible(h.h, 0), ZT_OK);
  ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 5, 4, 64, 48), ZT_OK);
  WaitForHookThread();
  simwin::InjectMouseEvent(WM_MOUSEMOVE, 20, 15);
  // The hook's thread stores the position, not this one. A capture made before it arrives could
  // still place the pointer at the old spot.
  ASSERT_TRUE(WaitUntil([] { return g_mouseX.load() == 20; }));
  zt_frame frame;
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  ASSERT_EQ(zt_capturer_pointer(h.h, &pointer), ZT_OK);
  EXPECT_EQ(pointer.visible, 1);
  // The pointer's position on the screen, less the rectangle's origin, less the hotspot: 20 - 5 -
  // 1 = 14 across and 15 - 4 - 2 = 9 down.
  EXPECT_EQ(pointer.left, 20 - 5 - 1);
  EXPECT_EQ(pointer.top, 15 - 4 - 2);
  EXPECT_EQ(pointer.width, 4);
  EXPECT_EQ(pointer.height, 3);
  EXPECT_EQ(pointer.hot_x, 1);
  EXPECT_EQ(pointer.hot_y, 2);
  ASSERT_NE(pointer.image, nullptr);
  const auto* px = reinterpret_cast<const uint32_t*>(pointer.image);
  // Index 1 * 4 + 2 = 6 is column 2 of row 1, so the value is 0x80000000 | 33 = 0x80000021.
  // Colours multiplied by alpha would come out lower.
  EXPECT_EQ(px[1 * 4 + 2], 0x80000000u | (2 * 16 + 1)) << "straight alpha, as the bitmap has it";
  // Column 3 of row 0 lies under the mask: it is 0 and not the 0x80000030 that the image holds
  // there.
  EXPECT_EQ(px[3], 0u) << "the AND mask's pixels are transparent";
  const uint32_t shape = pointer.shape_id;
  // A new frame with an unchanged cursor must keep the number, so a host can go by it to decide
  // whether it needs the image again.
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  ASSERT_EQ(zt_capturer_pointer(h.h, &pointer), ZT_OK);
  EXPECT_EQ(pointer.shape_id, shape) << "the same cursor";
}

TEST_F(CInterfaceTest, WhatABackEndDoesNotHaveIsUnsupported) {
  for (int backend : {ZT_BACKEND_GDI, ZT_BACKEND_PRINTWINDOW, ZT_BACKEND_D3D9, ZT_BACKEND_DXGI}) {
    SCOPED_TRACE(backend);
    Handle h(backend);
    Received received;
    EXPECT_EQ(zt_capturer_set_frame_callback(h.h, &Record, &received), ZT_UNSUPPORTED);
  }
  Handle magnifier(ZT_BACKEND_MAGNIFIER);
  ASSERT_EQ(zt_capturer_open(magnifier.h, nullptr, 0, 0, 64, 48), ZT_OK);
  EXPECT_EQ(zt_capturer_change_rect(magnifier.h, 0, 0, 32, 32), ZT_UNSUPPORTED);
  // The Magnifier has no close for the host to call; destroying the handle still releases it, as
  // the leak check in ADestroyedHandleIsRefused shows.
  EXPECT_EQ(zt_capturer_close(magnifier.h), ZT_UNSUPPORTED);
  EXPECT_EQ(zt_capturer_set_cursor_visible(magnifier.h, 1), ZT_OK) << "the base's setters";
}

// Half floats from DXGI alone, and from the automatic capturer while it
// captures with DXGI; the record's stride and size follow the format, and
// the colour information says which one the frames are.
TEST_F(CInterfaceTest, HalfFloatFramesComeOnlyFromDxgi) {
  // IDXGIOutput6 offers the colour description of an output, and it inherits DuplicateOutput1 from
  // IDXGIOutput5, the call that can ask for half floats.
  simwin::dxgi::SetOutputVersion(6);
  simwin::Monitors()[0].halfFloatDesktop = true;
  simwin::Monitors()[0].hdr = true;
  // The automatic capturer is in this list because it is not open here: without a back end chosen
  // it cannot promise half floats. The same kind of capturer accepts them further down, once its
  // open has picked DXGI.
  for (int backend : {ZT_BACKEND_GDI, ZT_BACKEND_PRINTWINDOW, ZT_BACKEND_D3D9, ZT_BACKEND_MAGNIFIER,
                      ZT_BACKEND_AUTO}) {
    SCOPED_TRACE(backend);
    Handle h(backend);
    EXPECT_EQ(zt_capturer_set_pixel_format(h.h, ZT_FORMAT_RGBA16F), ZT_UNSUPPORTED);
    EXPECT_EQ(zt_capturer_set_pixel_format(h.h, ZT_FORMAT_BGRA8), ZT_OK);
    // Starts with values that no answer has, so each field checked below must have been written.
    // The monitor is HDR, but these frames are not, and the answer is about the frames.
    zt_color_info info{-1, -1, -1.0f, -1.0f};
    ASSERT_EQ(zt_capturer_color_info(h.h, &info), ZT_OK);
    EXPECT_EQ(info.hdr, 0);
    EXPECT_EQ(info.format, ZT_FORMAT_BGRA8);
    EXPECT_EQ(info.sdr_white_nits, 80.0f);
    EXPECT_EQ(info.max_nits, 0.0f);
  }
  for (int backend : {ZT_BACKEND_DXGI, ZT_BACKEND_AUTO}) {
    SCOPED_TRACE(backend);
    Handle h(backend);
    ASSERT_EQ(zt_capturer_set_monitor_name(h.h, kDisplay1), ZT_OK);
    ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
    for (int format : {0, 3, -1}) EXPECT_EQ(zt_capturer_set_pixel_format(h.h, format), ZT_INVALID_ARGUMENT);
    EXPECT_EQ(zt_capturer_color_info(h.h, nullptr), ZT_INVALID_ARGUMENT);
    ASSERT_EQ(zt_capturer_set_pixel_format(h.h, ZT_FORMAT_RGBA16F), ZT_OK);
    zt_frame frame = SentinelRecord();
    ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
    // A pixel of four half floats takes 8 bytes, so a row is 64 * 8 = 512 bytes and the frame 512
    // * 48 = 24,576.
    EXPECT_EQ(frame.stride, 64 * 8);
    EXPECT_EQ(frame.size, 64u * 48u * 8u);
    zt_color_info info{};
    ASSERT_EQ(zt_capturer_color_info(h.h, &info), ZT_OK);
    EXPECT_EQ(info.hdr, 1);
    EXPECT_EQ(info.format, ZT_FORMAT_RGBA16F);
    EXPECT_EQ(info.sdr_white_nits, 80.0f);
    EXPECT_EQ(info.max_nits, 270.0f);
    // Switched back while open; the next capture already has to return to 4 bytes a pixel.
    ASSERT_EQ(zt_capturer_set_pixel_format(h.h, ZT_FORMAT_BGRA8), ZT_OK);
    ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
    EXPECT_EQ(frame.stride, 64 * 4);
    EXPECT_EQ(frame.size, 64u * 48u * 4u);
  }
  // The automatic capturer's fallback ends the half floats.
  Handle h(ZT_BACKEND_AUTO);
  ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
  ASSERT_EQ(zt_capturer_set_pixel_format(h.h, ZT_FORMAT_RGBA16F), ZT_OK);
  zt_frame frame = SentinelRecord();
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  EXPECT_EQ(frame.stride, 64 * 8);
  simwin::dxgi::ScopedFailure lost(simwin::dxgi::Step::DuplicateOutput1, E_ACCESSDENIED);
  // The running duplication is lost, and the failure injected above keeps a new one from being
  // made, so DXGI cannot recover.
  simwin::dxgi::QueueResult(DXGI_ERROR_ACCESS_LOST);
  // The change of back end may take more than one capture, and the statuses on the way do not
  // matter here. The limit of four keeps the test from running forever if it never happens; the
  // assertion after the loop decides.
  for (int i = 0; i < 4 && zt_capturer_active_backend(h.h) == ZT_BACKEND_DXGI; ++i)
    zt_capturer_capture(h.h, &frame);
  ASSERT_NE(zt_capturer_active_backend(h.h), ZT_BACKEND_DXGI);
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  EXPECT_EQ(frame.stride, 64 * 4);
  zt_color_info info{};
  ASSERT_EQ(zt_capturer_color_info(h.h, &info), ZT_OK);
  EXPECT_EQ(info.format, ZT_FORMAT_BGRA8);
  EXPECT_EQ(zt_capturer_set_pixel_format(h.h, ZT_FORMAT_RGBA16F), ZT_UNSUPPORTED);
}

// GPU frames from DXGI alone, and from the automatic capturer while it
// captures with DXGI, until a fallback: a record without pixels, and a
// texture of the frame's size on a device.
TEST_F(CInterfaceTest, GpuFramesComeOnlyFromDxgi) {
  // The width of -7 marks the record as unwritten; it has to survive each refused or failed call.
  zt_gpu_frame sentinel{};
  sentinel.width = -7;
  for (int backend : {ZT_BACKEND_GDI, ZT_BACKEND_PRINTWINDOW, ZT_BACKEND_D3D9, ZT_BACKEND_MAGNIFIER,
                      ZT_BACKEND_AUTO}) {
    SCOPED_TRACE(backend);
    Handle h(backend);
    EXPECT_EQ(zt_capturer_set_gpu_frames(h.h, 1), ZT_UNSUPPORTED);
    // Turning the feature off succeeds everywhere, so a host can do it without first asking which
    // back end it has.
    EXPECT_EQ(zt_capturer_set_gpu_frames(h.h, 0), ZT_OK);
    zt_gpu_frame gpu = sentinel;
    EXPECT_EQ(zt_capturer_gpu_frame(h.h, &gpu), ZT_UNSUPPORTED);
    EXPECT_EQ(gpu.width, -7);
  }
  EXPECT_EQ(zt_capturer_set_gpu_frames(nullptr, 1), ZT_INVALID_ARGUMENT);
  EXPECT_EQ(zt_capturer_gpu_frame(nullptr, &sentinel), ZT_INVALID_ARGUMENT);
  for (int backend : {ZT_BACKEND_DXGI, ZT_BACKEND_AUTO}) {
    SCOPED_TRACE(backend);
    Handle h(backend);
    ASSERT_EQ(zt_capturer_set_monitor_name(h.h, kDisplay1), ZT_OK);
    ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
    EXPECT_EQ(zt_capturer_gpu_frame(h.h, nullptr), ZT_INVALID_ARGUMENT);
    ASSERT_EQ(zt_capturer_set_gpu_frames(h.h, 1), ZT_OK);
    zt_gpu_frame gpu = sentinel;
    // Two different answers: ZT_UNSUPPORTED means that the capturer cannot give textures at
    // present, ZT_FAILED that it can but has none to give, either before the first frame or after
    // a frame with pixels.
    EXPECT_EQ(zt_capturer_gpu_frame(h.h, &gpu), ZT_FAILED) << "no frame yet";
    EXPECT_EQ(gpu.width, -7);
    zt_frame frame = SentinelRecord();
    ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(frame.height, 48);
    // Width and height are filled in as usual, but with no pixels in memory the stride, the size
    // and the address are all zero. A host has to check data before reading.
    EXPECT_EQ(frame.stride, 0);
    EXPECT_EQ(frame.size, 0u);
    EXPECT_EQ(frame.data, nullptr);
    ASSERT_EQ(zt_capturer_gpu_frame(h.h, &gpu), ZT_OK);
    EXPECT_NE(gpu.device, nullptr);
    ASSERT_NE(gpu.texture, nullptr);
    EXPECT_EQ(gpu.width, 64);
    EXPECT_EQ(gpu.height, 48);
    EXPECT_EQ(gpu.format, ZT_FORMAT_BGRA8);
    EXPECT_EQ(simwin::dxgi::TextureBytes(static_cast<ID3D11Texture2D*>(gpu.texture)).size(),
              64u * 48u * 4u);
    ASSERT_EQ(zt_capturer_set_gpu_frames(h.h, 0), ZT_OK);
    ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
    EXPECT_EQ(frame.stride, 64 * 4);
    EXPECT_NE(frame.data, nullptr);
    EXPECT_EQ(zt_capturer_gpu_frame(h.h, &gpu), ZT_FAILED);
  }
  // The automatic capturer's fallback ends them: the next frame has pixels.
  Handle h(ZT_BACKEND_AUTO);
  ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK);
  ASSERT_EQ(zt_capturer_set_gpu_frames(h.h, 1), ZT_OK);
  zt_frame frame = SentinelRecord();
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  EXPECT_EQ(frame.data, nullptr);
  // Frames of 8 bits come through DuplicateOutput, so that is the step to fail here, where the
  // half-float test fails DuplicateOutput1.
  simwin::dxgi::ScopedFailure lost(simwin::dxgi::Step::DuplicateOutput, E_ACCESSDENIED);
  simwin::dxgi::QueueResult(DXGI_ERROR_ACCESS_LOST);
  for (int i = 0; i < 4 && zt_capturer_active_backend(h.h) == ZT_BACKEND_DXGI; ++i)
    zt_capturer_capture(h.h, &frame);
  ASSERT_NE(zt_capturer_active_backend(h.h), ZT_BACKEND_DXGI);
  ASSERT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  EXPECT_NE(frame.data, nullptr);
  EXPECT_EQ(frame.stride, 64 * 4);
  zt_gpu_frame gpu{};
  EXPECT_EQ(zt_capturer_gpu_frame(h.h, &gpu), ZT_UNSUPPORTED);
  EXPECT_EQ(zt_capturer_set_gpu_frames(h.h, 1), ZT_UNSUPPORTED);
}

TEST_F(CInterfaceTest, EveryStatusHasItsOwnText) {
  std::vector<std::string> texts;
  for (int status : std::initializer_list<int>{ZT_OK, ZT_FAILED, ZT_INVALID_ARGUMENT, ZT_UNSUPPORTED, ZT_OUT_OF_MEMORY,
                     ZT_INTERNAL, -1, 6}) {
    const char* text = zt_status_string(status);
    ASSERT_NE(text, nullptr);
    for (const auto& earlier : texts) EXPECT_NE(earlier, text) << "status " << status;
    // Texts of unknown codes are left out of the list: -1 and 6 must differ from every known text
    // but share one with each other, as the last line checks. ZT_INTERNAL is taken as the highest
    // code, so a code added above it needs this limit and the list changed.
    if (status >= 0 && status <= ZT_INTERNAL) texts.push_back(text);
  }
  EXPECT_STREQ(zt_status_string(6), zt_status_string(-1));
}

TEST_F(CInterfaceTest, TheVersionIsTheProjectVersion) {
  EXPECT_STREQ(zt_version(), ZT_EXPECTED_VERSION);
}

// ---- Handles that are not live capturers ----------------------------------------

// Every function that takes a handle, called on h.
struct HandleCall {
  const char* name;
  std::function<int(zt_capturer*)> call;
};

// The other arguments are valid ones, so ZT_INVALID_ARGUMENT can only be the handle's fault. The
// two functions that return no status are translated: -1 for the rotation and 0 for the back end
// count as refused. That reading holds for bad handles only, since a live capturer can return
// both. The frame is static because the lambdas use it after this function has returned.
std::vector<HandleCall> EveryHandleCall() {
  static zt_frame frame;
  return {
      {"open", [](zt_capturer* h) { return zt_capturer_open(h, GetDesktopWindow(), 0, 0, 8, 8); }},
      {"change_rect", [](zt_capturer* h) { return zt_capturer_change_rect(h, 0, 0, 8, 8); }},
      {"capture", [](zt_capturer* h) { return zt_capturer_capture(h, &frame); }},
      {"close", [](zt_capturer* h) { return zt_capturer_close(h); }},
      {"set_cursor_visible", [](zt_capturer* h) { return zt_capturer_set_cursor_visible(h, 1); }},
      {"set_extend_screen", [](zt_capturer* h) { return zt_capturer_set_extend_screen(h, 1); }},
      {"set_monitor_name",
       [](zt_capturer* h) { return zt_capturer_set_monitor_name(h, kDisplay1); }},
      {"set_monitor_target_id",
       [](zt_capturer* h) { return zt_capturer_set_monitor_target_id(h, 1); }},
      {"set_start_time", [](zt_capturer* h) { return zt_capturer_set_start_time(h, 1); }},
      {"run_dpi_monitor", [](zt_capturer* h) { return zt_capturer_run_dpi_monitor(h); }},
      {"set_frame_callback",
       [](zt_capturer* h) { return zt_capturer_set_frame_callback(h, &Record, nullptr); }},
      {"init_rotation",
       [](zt_capturer* h) { return zt_capturer_init_rotation(h) == -1 ? ZT_INVALID_ARGUMENT : 0; }},
      {"active_backend",
       [](zt_capturer* h) { return zt_capturer_active_backend(h) == 0 ? ZT_INVALID_ARGUMENT : 0; }},
      {"set_pixel_format",
       [](zt_capturer* h) { return zt_capturer_set_pixel_format(h, ZT_FORMAT_BGRA8); }},
      {"color_info",
       [](zt_capturer* h) {
         zt_color_info info;
         return zt_capturer_color_info(h, &info);
       }},
      {"changed_rects",
       [](zt_capturer* h) {
         int count = -1;
         return zt_capturer_changed_rects(h, nullptr, 0, &count);
       }},
      {"pointer",
       [](zt_capturer* h) {
         zt_pointer pointer;
         return zt_capturer_pointer(h, &pointer);
       }},
      {"frame_info",
       [](zt_capturer* h) {
         zt_frame_info info;
         return zt_capturer_frame_info(h, &info);
       }},
  };
}

void ExpectRefusedEverywhere(zt_capturer* h) {
  for (const auto& c : EveryHandleCall()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(h), ZT_INVALID_ARGUMENT);
  }
  // Destroy returns nothing, so it is run last and just has to do no harm with a handle that is
  // not live.
  zt_capturer_destroy(h);
}

TEST_F(CInterfaceTest, ANullHandleIsRefused) { ExpectRefusedEverywhere(nullptr); }

TEST_F(CInterfaceTest, ADestroyedHandleIsRefused) {
  for (int backend : {ZT_BACKEND_GDI, ZT_BACKEND_MAGNIFIER}) {
    SCOPED_TRACE(backend);
    zt_capturer* h = zt_capturer_create(backend);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(zt_capturer_open(h, GetDesktopWindow(), 0, 0, 8, 8), ZT_OK);
    zt_capturer_destroy(h);
    // The capturer was still open when it was destroyed, so empty counts mean that the destroy
    // released what the open had taken as well.
    EXPECT_EQ(simwin::Live(), simwin::LiveCounts{}) << "destroy closes and frees";
    ExpectRefusedEverywhere(h);
  }
}

// The tag is what refuses the handle, not what the allocator or a reuse
// writes into freed memory: the freed block is held as the destructor left
// it, then everything after its first word is overwritten with a live
// capturer's address, as a reuse of the block might.
TEST_F(CInterfaceTest, ADestroyedHandleIsRefusedByItsTag) {
  zt_capturer* h = zt_capturer_create(ZT_BACKEND_GDI);
  ASSERT_NE(h, nullptr);
  // Tells the test allocator to keep this one block when it is freed. It has to be set before the
  // destroy, and the allocator sets it back to null once it holds the block, which the assertion
  // below relies on.
  g_holdFreed = h;
  zt_capturer_destroy(h);
  ASSERT_EQ(g_holdFreed.load(), nullptr) << "the handle's block was not freed";
  ZTGDIScreenCapture other;
  auto** words = reinterpret_cast<ZTWinScreenCapture**>(h);
  // Starts at 1 to leave the tag in the first word as the destructor wrote it. The rest points to
  // a working capturer, so a call that skipped the tag would reach a real object and could succeed
  // instead of being refused.
  for (size_t i = 1; i < sizeof(zt_capturer) / sizeof(void*); ++i) words[i] = &other;
  for (const auto& c : EveryHandleCall()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(h), ZT_INVALID_ARGUMENT);
  }
  // Ends the hold on the block; h must not be used after this.
  test_alloc::FreeHeld();
}

// Memory that is no capturer is read for its tag and never written.
TEST_F(CInterfaceTest, AForeignHandleIsRefusedAndNeverWrittenThrough) {
  for (unsigned char fill : {0x00, 0x5A, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(fill));
    // Aligned for any type and larger than a handle's tag, so reading the tag stays within the
    // array.
    alignas(std::max_align_t) unsigned char bytes[256];
    std::memset(bytes, fill, sizeof bytes);
    ExpectRefusedEverywhere(reinterpret_cast<zt_capturer*>(bytes));
    // Comes after the destroy at the end of ExpectRefusedEverywhere, so that call is covered by
    // the comparison too.
    for (unsigned char b : bytes) ASSERT_EQ(b, fill);
  }
  // Another live capturer's object is no handle either.
  Handle h(ZT_BACKEND_GDI);
  ZTGDIScreenCapture other;
  EXPECT_EQ(zt_capturer_open(reinterpret_cast<zt_capturer*>(&other), GetDesktopWindow(), 0, 0, 8, 8),
            ZT_INVALID_ARGUMENT);
  // The refusal of the other object must not affect a handle that is live.
  EXPECT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 8, 8), ZT_OK);
}

// ---- Exceptions stop at the boundary ---------------------------------------------

TEST_F(CInterfaceTest, AnAllocationThatThrowsIsOutOfMemoryAndChangesNothing) {
  Handle h(ZT_BACKEND_DXGI);
  ASSERT_EQ(zt_capturer_set_monitor_name(h.h, kDisplay1), ZT_OK);
  const std::wstring tooLong(1000, L'x');
  // The allocation is picked by its exact size: 1000 characters and the terminator. Such a long
  // name does not fit a string's internal buffer, so copying it has to allocate.
  g_throwAllocationOf = (tooLong.size() + 1) * sizeof(wchar_t);
  EXPECT_EQ(zt_capturer_set_monitor_name(h.h, tooLong.c_str()), ZT_OUT_OF_MEMORY);
  // Zero means that the throw took place, since the allocator clears the trigger as it fires. The
  // exchange disarms it in any case, so the open below is not hit by it.
  EXPECT_EQ(std::exchange(g_throwAllocationOf, 0), 0u) << "the name's copy was not asked for";
  EXPECT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 64, 48), ZT_OK) << "the name is still set";
}

// Each allocation that making a capturer takes; none leaves anything behind.
TEST_F(CInterfaceTest, ACapturerThatCannotBeMadeIsNull) {
  for (size_t bytes : {sizeof(zt_capturer), sizeof(ZTGDIScreenCapture), sizeof(DpiMonitorClient),
                       sizeof(MouseTracker)}) {
    SCOPED_TRACE(bytes);
    // The first allocation of this size throws, which stops the creation at a different stage in
    // each round. Whatever was built before that stage has to be released, as the live counts
    // check.
    g_throwAllocationOf = bytes;
    EXPECT_EQ(zt_capturer_create(ZT_BACKEND_GDI), nullptr);
    EXPECT_EQ(std::exchange(g_throwAllocationOf, 0), 0u) << "no allocation of that size was made";
    EXPECT_EQ(simwin::Live(), simwin::LiveCounts{}) << simwin::DescribeLeaks();
  }
  // With the trigger disarmed the same call succeeds, so the failed attempts left nothing that
  // stands in its way.
  Handle h(ZT_BACKEND_GDI);
  EXPECT_NE(h.h, nullptr);
}

TEST_F(CInterfaceTest, AnyOtherExceptionIsInternalAndTheCapturerLivesOn) {
  Handle h(ZT_BACKEND_GDI);
  ASSERT_EQ(zt_capturer_open(h.h, GetDesktopWindow(), 0, 0, 16, 16), ZT_OK);
  zt_frame frame = SentinelRecord();
  {
    // BitBlt is replaced until the end of the block, so the exception starts deep inside the
    // capture. After the block the same handle captures again without a new open.
    simwin::Override thrower(&simwin::Overrides::BitBlt,
                             [](HDC, int, int, int, int, HDC, int, int, DWORD) -> BOOL {
                               throw std::runtime_error("platform");
                             });
    EXPECT_EQ(zt_capturer_capture(h.h, &frame), ZT_INTERNAL);
  }
  EXPECT_TRUE(Same(frame, SentinelRecord()));
  EXPECT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  {
    // Fetched before the override is in place; calling GetDesktopWindow afterwards would throw in
    // the test itself and not within the open.
    const HWND desktop = GetDesktopWindow();
    simwin::Override thrower(&simwin::Overrides::GetDesktopWindow,
                             []() -> HWND { throw std::logic_error("platform"); });
    EXPECT_EQ(zt_capturer_open(h.h, desktop, 0, 0, 16, 16), ZT_INTERNAL);
  }
}

// The Magnifier's class stops the host's exception; the C layer sees a
// capture that received no frame.
TEST_F(CInterfaceTest, AThrowingFrameCallbackIsAFailedCapture) {
  Handle h(ZT_BACKEND_MAGNIFIER);
  ASSERT_EQ(zt_capturer_set_frame_callback(h.h, &Throw, nullptr), ZT_OK);
  ASSERT_EQ(zt_capturer_open(h.h, nullptr, 0, 0, 0, 0), ZT_OK);
  zt_frame frame = SentinelRecord();
  EXPECT_EQ(zt_capturer_capture(h.h, &frame), ZT_FAILED);
  // Shows that the callback did run and threw, and that the capture did not fail at some earlier
  // point.
  EXPECT_EQ(simwin::mag::GetCalls().callbacksRun, 1);
  Received received;
  // The callback is exchanged on the open capturer, and the next capture works: the exception left
  // it usable.
  ASSERT_EQ(zt_capturer_set_frame_callback(h.h, &Record, &received), ZT_OK);
  EXPECT_EQ(zt_capturer_capture(h.h, &frame), ZT_OK);
  EXPECT_EQ(received.calls, 1);
}

}  // namespace
