/*
 * Drives the screen capturer against simulated monitors and a scripted desktop duplication, then
 * compares frame pixels, the simulation's call history and the number of live COM objects. The
 * usual path is to set up monitors, open a rectangle, queue a frame or a result code, call
 * CaptureImage and check the frame. Queued results are used up in order by later acquires; with an
 * empty queue a capture shows the simulated desktop. A sentinel record that comes back untouched
 * proves that a call handed out no new frame. Failures have to be armed before the call that meets
 * them, and history is compared as before-and-after differences where earlier steps have already
 * added to it.
 */
#include <string>
#include <vector>

#include "DXGITestSupport.h"
#include "TestAllocator.h"

using namespace dxgi_test;
using simwin::dxgi::Step;

namespace {

// Pixels are compared as whole 32-bit values, alpha included, so these constants carry the opaque
// alpha that captured frames have.
const uint32_t kGrey = 0xFF808080u;
const uint32_t kRed = 0xFFFF0000u;
const uint32_t kWhite = 0xFFFFFFFFu;
const uint32_t kBlack = 0xFF000000u;

// Converts each wide character on its own, which is enough for the ASCII device names used here.
// The result only labels trace output.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Builds the expected-pixel function for FrameShows. Only the origin's left and top count, so
// Rect(0, 0, 0, 0) serves a frame that starts at the desktop's origin. With an origin of (50, 0),
// frame pixel (3, 2) is expected to show desktop pixel (53, 2).
auto Screen(RECT origin) {
  return [origin](int x, int y) { return simwin::ScreenPixel(origin.left + x, origin.top + y); };
}

// Walks the data as one run of width * height pixels, so it relies on rows without padding. A
// pixel counts only if its alpha matches too.
int Count(const BMP& frame, uint32_t pixel) {
  int n = 0;
  for (int i = 0; i < frame.width * frame.height; ++i)
    n += reinterpret_cast<const uint32_t*>(frame.data)[i] == pixel;
  return n;
}

// The name is compared in full: another letter case, a trailing space or a mere prefix of an
// existing name must not open anything, even when the rectangle fits a real monitor.
TEST_F(DXGITest, OpensOnlyTheOutputWhoseDeviceNameMatchesExactly) {
  const std::wstring display3 = L"\\\\.\\DISPLAY3";
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, kWidth, kHeight),
                       MonitorOf(kDisplay2, kWidth, 0, 40, 20),
                       MonitorOf(display3, 90, 0, 40, 20)});
  // DISPLAY3 is named only by the second adapter; the first keeps its default outputs.
  simwin::dxgi::Adapter second;
  second.outputs = {display3};
  simwin::dxgi::SetAdapters({{}, second});
  struct Case {
    std::wstring name;
    RECT rect;
    bool opens;
  } cases[] = {
      {kDisplay1, Rect(0, 0, kWidth, kHeight), true},
      {kDisplay2, Rect(kWidth, 0, 90, 20), true},
      {L"\\\\.\\display1", Rect(0, 0, kWidth, kHeight), false},
      {kDisplay1 + L" ", Rect(0, 0, kWidth, kHeight), false},
      {L"\\\\.\\DISPLAY", Rect(0, 0, kWidth, kHeight), false},
      {display3, Rect(90, 0, 130, 20), true},  // on the other adapter, matched there
      {L"\\\\.\\display3", Rect(90, 0, 130, 20), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    // The name has to be set before Open, because the match is made there and a wrong name already
    // fails the open.
    capturer->SetMonitorName(c.name);
    EXPECT_EQ(Open(c.rect), c.opens);
    // Rotation is -1 while no output has been matched, so a host can tell this from an unrotated
    // display.
    EXPECT_EQ(capturer->GetInitRotation(), c.opens ? DXGI_MODE_ROTATION_IDENTITY : -1);
    BMP frame = SentinelFrame();
    // Captured twice: after a failed open the second call must fail as well, since capturing does
    // not retry an open that the host asked for.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(capturer->CaptureImage(frame), c.opens);
    EXPECT_TRUE(c.opens ? FrameShows(frame, Screen(c.rect)) : Untouched(frame));
    EXPECT_TRUE(capturer->DestroyCapturer());
    // Holds for the names that never matched too: a search that finds nothing must still give back
    // the interfaces it went through.
    EXPECT_EQ(simwin::Live().comObjects, 0);
  }
}

// The driver types are tried in a fixed order, hardware, WARP, reference, and the first success
// ends the search. With only hardware failing, the calls seen are hardware and WARP; reference is
// not reached.
TEST_F(DXGITest, DeviceComesFromTheFirstDriverTypeThatWorks) {
  const D3D_DRIVER_TYPE hw = D3D_DRIVER_TYPE_HARDWARE, warp = D3D_DRIVER_TYPE_WARP,
                        ref = D3D_DRIVER_TYPE_REFERENCE;
  struct Case {
    std::vector<D3D_DRIVER_TYPE> failing, tried;
    bool opens;
  } cases[] = {
      {{}, {hw}, true},
      {{hw}, {hw, warp}, true},
      {{hw, warp}, {hw, warp, ref}, true},
      {{hw, warp, ref}, {hw, warp, ref}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing.size());
    std::vector<D3D_DRIVER_TYPE> tried;
    // Declared inside the loop, so the replacement and its list of tried types start afresh for
    // each case.
    simwin::Override<decltype(D3D11CreateDevice)> create(
        &simwin::Overrides::D3D11CreateDevice,
        [&](IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, auto... rest) -> HRESULT {
          // Recorded before the failure is decided, so that refused types appear in the list as
          // well.
          tried.push_back(type);
          for (auto f : c.failing)
            if (f == type) return E_FAIL;
          return simwin::sim::D3D11CreateDevice(adapter, type, rest...);
        });
    EXPECT_EQ(Open(), c.opens);
    EXPECT_EQ(tried, c.tried);
    capturer->DestroyCapturer();
  }
  // The arguments of the latest recorded creation. The feature levels must stay in descending
  // order, because D3D11CreateDevice takes the first one in the array that it can provide.
  const auto made = simwin::dxgi::History().createDevice.back();
  EXPECT_FALSE(made.adapter);
  EXPECT_FALSE(made.software);
  EXPECT_EQ(made.flags, 0u);
  EXPECT_EQ(made.sdkVersion, 7u);
  EXPECT_EQ(made.featureLevels,
            (std::vector<D3D_FEATURE_LEVEL>{D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                            D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_1}));
}

// The first capture creates the staging texture, later ones reuse it, and a new window rectangle
// makes the next capture create another.
TEST_F(DXGITest, FrameIsTheDuplicatedImageReadThroughOneStagingTexture) {
  ASSERT_TRUE(Open());
  BMP frame = SentinelFrame();
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, kWidth);
  EXPECT_EQ(frame.height, kHeight);
  // Four bytes a pixel and no row padding: 50 * 30 * 4 = 6000.
  EXPECT_EQ(frame.size, static_cast<uint32_t>(kWidth * kHeight * 4));
  // The record borrows the capturer's own buffer instead of holding a copy, so it is good only as
  // long as that buffer lives.
  EXPECT_EQ(frame.data, reinterpret_cast<const uint8_t*>(ZTDXGITestPeer::FrameBuffer(*capturer)));
  // Mapped rows are padded, so this also shows that the copy follows the pitch.
  ASSERT_GT(simwin::dxgi::MappedPitch(kWidth), kWidth * 4);
  EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));

  // A copy of the history, so the counts checked below stay those of the first capture whatever is
  // called later.
  auto calls = simwin::dxgi::History();
  ASSERT_EQ(calls.createTexture.size(), 1u);
  const D3D11_TEXTURE2D_DESC& d = calls.createTexture[0];
  EXPECT_EQ(d.Width, static_cast<UINT>(kWidth));
  EXPECT_EQ(d.Height, static_cast<UINT>(kHeight));
  EXPECT_EQ(d.MipLevels, 1u);
  EXPECT_EQ(d.ArraySize, 1u);
  EXPECT_EQ(d.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(d.SampleDesc.Count, 1u);
  EXPECT_EQ(d.SampleDesc.Quality, 0u);
  // Only a staging texture with CPU read access can be mapped for reading, and Direct3D 11 allows
  // such a texture no bind flags.
  EXPECT_EQ(d.Usage, D3D11_USAGE_STAGING);
  EXPECT_EQ(d.BindFlags, 0u);
  EXPECT_EQ(d.CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_READ));
  EXPECT_EQ(d.MiscFlags, 0u);
  EXPECT_EQ(calls.mapFlags, DXGI_MAP_READ);
  EXPECT_EQ(calls.acquireTimeouts, std::vector<UINT>{200});
  // One release and one unmap for one frame: a frame still held would make the next acquire fail,
  // and a texture still mapped could not be copied into.
  EXPECT_EQ(calls.releaseFrame, 1);
  EXPECT_EQ(calls.unmap, 1);

  // The desktop changes between the captures, so a stale image left in the reused texture would
  // show.
  simwin::SetDesktopPixels([](LONG x, LONG y) { return 0xFF000000u | static_cast<uint32_t>(x * y); });
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));
  EXPECT_EQ(simwin::dxgi::History().createTexture.size(), 1u);
  // The rectangle is the same as before, yet setting it still discards the staging texture; the
  // count below goes from 1 to 2.
  ASSERT_TRUE(capturer->ChangeWindowRect(Rect(0, 0, kWidth, kHeight)));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(simwin::dxgi::History().createTexture.size(), 2u);
}

// The rotation is only reported. The frame keeps the image's 50 x 30 in every orientation,
// although the desktop is 30 x 50 after a quarter turn.
TEST_F(DXGITest, TurnedDisplayReportsItsRotationAndTheUnrotatedImage) {
  struct Case {
    DWORD orientation;
    int rotation;
  } cases[] = {{DMDO_DEFAULT, DXGI_MODE_ROTATION_IDENTITY},
               {DMDO_90, DXGI_MODE_ROTATION_ROTATE90},
               {DMDO_180, DXGI_MODE_ROTATION_ROTATE180},
               {DMDO_270, DXGI_MODE_ROTATION_ROTATE270}};
  // Gives each pixel its own colour, x in the second-lowest byte and y in the lowest: (3, 5) is
  // 0xFF000305. Any shift, turn or mirroring therefore shows.
  auto image = [](LONG x, LONG y) { return 0xFF000000u | static_cast<uint32_t>(x << 8 | y); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    // The DMDO constants run from 0 to 3, and the odd ones are the quarter turns that swap width
    // and height.
    bool turned = c.orientation % 2 == 1;
    LONG w = turned ? kHeight : kWidth, h = turned ? kWidth : kHeight;
    simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, w, h, c.orientation)});
    ASSERT_TRUE(Open(Rect(0, 0, w, h)));
    EXPECT_EQ(capturer->GetInitRotation(), c.rotation);
    simwin::dxgi::Frame f;
    f.pixels = image;
    simwin::dxgi::QueueFrame(f);
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_EQ(frame.width, kWidth);
    EXPECT_EQ(frame.height, kHeight);
    EXPECT_EQ(frame.size, static_cast<uint32_t>(kWidth * kHeight * 4));
    EXPECT_TRUE(FrameShows(frame, image));
    capturer->DestroyCapturer();
  }
}

// A rectangle of a turned output on a second monitor: the frame is that
// part of the output's desktop as the unrotated image holds it, and the
// pointer inside it lies where the image shows its place.
TEST_F(DXGITest, RectangleOfATurnedOutputIsItsPartOfTheUnrotatedImage) {
  const LONG deskW = 40, deskH = 60;
  // Within the output's desktop.
  const RECT parts[] = {Rect(0, 0, deskW, deskH), Rect(7, 5, 27, 17), Rect(21, 40, 40, 60)};
  // Relative to the output, the 3 x 2 shape spans x 24 to 26 and y 12 to 13. That is inside the
  // first part, flush with the right edge (27) of the second, and wholly outside the third, which
  // starts at y 40.
  const POINT at{24, 12};  // the pointer, in the output's desktop
  // Column and row go into red and green, so (2, 1) is 0xFF030240. Red stays at 3 or less while
  // the desktop's red is 0x80, so shape and desktop pixels cannot be confused.
  auto colour = [](UINT c, UINT r) { return 0xFF000040u | (c + 1) << 16 | (r + 1) << 8; };
  simwin::SetDesktopPixels(
      [](LONG x, LONG y) { return 0xFF800000u | static_cast<uint32_t>(x << 8 | y); });
  for (DWORD orientation : {DMDO_DEFAULT, DMDO_90, DMDO_180, DMDO_270}) {
    const bool turned = orientation == DMDO_90 || orientation == DMDO_270;
    // Right of the primary, or below it for a turned output: where the
    // rectangle's edges choose the duplication's pointer.
    const POINT o = turned ? POINT{0, kHeight} : POINT{kWidth, 0};
    for (const RECT& part : parts) {
      const RECT rect = Rect(o.x + part.left, o.y + part.top, o.x + part.right, o.y + part.bottom);
      SCOPED_TRACE(::testing::Message() << "orientation " << orientation << " " << rect);
      simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, kWidth, kHeight),
                           MonitorOf(kDisplay2, o.x, o.y, deskW, deskH, orientation)});
      capturer->SetMonitorName(kDisplay2);
      ASSERT_TRUE(Open(rect));
      const LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
      // The desktop pixel that frame pixel (x, y) shows: the rectangle
      // turned as the orientation turns the desktop into the image.
      auto desktopAt = [&](LONG x, LONG y) -> POINT {
        // Take the part (7, 5)-(27, 17), 20 wide and 12 high, at DMDO_90: frame pixel (0, 0) shows
        // the rectangle's top-right pixel, (26, 5) within the output, and going right in the frame
        // goes down the desktop. The frame is then 12 x 20.
        switch (orientation) {
          case DMDO_90: return {rect.left + w - 1 - y, rect.top + x};
          case DMDO_180: return {rect.left + w - 1 - x, rect.top + h - 1 - y};
          case DMDO_270: return {rect.left + y, rect.top + h - 1 - x};
          default: return {rect.left + x, rect.top + y};
        }
      };
      BMP frame{};
      simwin::dxgi::QueueFrame(PointerFrame(at.x, at.y, simwin::dxgi::ColorShape(3, 2, colour)));
      ASSERT_TRUE(capturer->CaptureImage(frame));
      ASSERT_EQ(frame.width, turned ? h : w);
      ASSERT_EQ(frame.height, turned ? w : h);
      EXPECT_TRUE(FrameShows(frame, [&](int x, int y) {
        const POINT d = desktopAt(x, y);
        // Turns a desktop pixel into the shape's own column and row. The output's origin comes off
        // first, because the pointer is given relative to the output and not to the whole desktop.
        const LONG j = d.x - o.x - at.x, i = d.y - o.y - at.y;
        if (j >= 0 && j < 3 && i >= 0 && i < 2)
          return colour(static_cast<UINT>(j), static_cast<UINT>(i));
        return simwin::ScreenPixel(d.x, d.y);
      }));
      capturer->DestroyCapturer();
    }
  }
}

// A rotation while capturing must cost exactly one failed call: that call leaves the host's record
// alone, and the next one delivers a frame.
TEST_F(DXGITest, RotatingTheDisplayCostsOneFailedCall) {
  struct Case {
    DWORD orientation;
    LONG w, h;
  } cases[] = {{DMDO_90, kHeight, kWidth}, {DMDO_180, kWidth, kHeight}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, kWidth, kHeight)});
    ASSERT_TRUE(Open());
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
    int duplications = simwin::dxgi::History().duplicateOutput;
    // A reference into the simulation, so the display turns under a duplication that is still
    // open.
    auto& m = simwin::Monitors()[0];
    m.orientation = c.orientation;
    m.width = static_cast<DWORD>(c.w);
    m.height = static_cast<DWORD>(c.h);
    BMP failed = SentinelFrame();
    EXPECT_FALSE(capturer->CaptureImage(failed));
    EXPECT_TRUE(Untouched(failed));
    // The failing call already knows the new rotation. The DXGI constants are one above the DMDO
    // ones: DMDO_90 is 1, DXGI_MODE_ROTATION_ROTATE90 is 2.
    EXPECT_EQ(capturer->GetInitRotation(), static_cast<int>(c.orientation) + 1);
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_EQ(frame.width, kWidth);
    EXPECT_EQ(frame.height, kHeight);
    // Counted over both calls, the failed one and the one that recovers, so the duplication is not
    // made twice.
    EXPECT_EQ(simwin::dxgi::History().duplicateOutput, duplications + 1);
    capturer->DestroyCapturer();
  }
}

// A time-out means that nothing changed, so it succeeds as long as an earlier frame can be kept.
// The pointer must not be composited again into that kept frame.
TEST_F(DXGITest, TimeOutKeepsTheFrameAndDrawsThePointerAtMostOnce) {
  ASSERT_TRUE(Open());
  BMP frame = SentinelFrame();
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  EXPECT_FALSE(capturer->CaptureImage(frame)) << "no frame since the open to keep";
  EXPECT_TRUE(Untouched(frame));

  simwin::dxgi::QueueFrame(PointerFrame(10, 10, SolidShape(1, 1, kRed)));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  // Points into the capturer's buffer at pixel (10, 10), index 10 * 50 + 10 = 510. Painting it
  // grey afterwards works as a probe: if the pointer were drawn once more, it would turn red
  // again.
  auto* under = reinterpret_cast<uint32_t*>(frame.data) + 10 * kWidth + 10;
  EXPECT_EQ(*under, kRed);
  *under = kGrey;
  for (int i = 0; i < 2; ++i) {
    simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
    BMP held = SentinelFrame();
    EXPECT_TRUE(capturer->CaptureImage(held));
    // Success without a new image leaves the record as the host passed it; the record filled by
    // the earlier capture still describes the kept frame.
    EXPECT_TRUE(Untouched(held));
    EXPECT_EQ(*under, kGrey);
  }
  // A time-out holds no frame, so only the delivered frame was released.
  EXPECT_EQ(simwin::dxgi::History().releaseFrame, 1);

  // A pointer not yet composited into the held frame goes in once.
  ZTDXGITestPeer::CursorDrawn(*capturer) = false;
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  EXPECT_TRUE(capturer->CaptureImage(frame));
  // The time-out brought neither position nor shape, so the pointer was drawn from what the
  // capturer had remembered.
  EXPECT_EQ(*under, kRed);
  *under = kGrey;
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  EXPECT_TRUE(capturer->CaptureImage(frame));
  // Drawing set the flag again, so a further time-out leaves the pixel alone.
  EXPECT_EQ(*under, kGrey);
}

// A hidden window re-initialises the frame buffer before every frame while
// the duplication lives on: a time-out then has no frame of this buffer to
// keep, and the host's record points at the buffer just freed.
TEST_F(DXGITest, TimeOutAfterANewFrameBufferIsNoFrame) {
  HWND w = simwin::CreateTestWindow(Rect(0, 0, 20, 10));
  capturer->SetMonitorName(kDisplay1);
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(0, 0, 20, 10)));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  // From here on each capture starts by replacing the frame buffer, which is what separates this
  // time-out from the one that may keep its frame.
  simwin::WindowOf(w).visible = false;
  const int duplications = simwin::dxgi::History().duplicateOutput;
  for (int i = 0; i < 3; ++i) {
    simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
    BMP held = SentinelFrame();
    EXPECT_FALSE(capturer->CaptureImage(held));
    EXPECT_TRUE(Untouched(held));
    // Delivers a real frame into the new buffer. The next pass then shows that having had this
    // frame does not let a time-out succeed once the buffer has been replaced.
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));
  }
  EXPECT_EQ(simwin::dxgi::History().duplicateOutput, duplications) << "re-initialised, not reopened";
}

TEST_F(DXGITest, NewFrameBufferThatCannotBeAllocatedClosesAndTheNextCallReopens) {
  HWND w = simwin::CreateTestWindow(Rect(0, 0, 20, 10));
  capturer->SetMonitorName(kDisplay1);
  ASSERT_TRUE(capturer->CreateCapturer(w, Rect(0, 0, 20, 10)));
  simwin::WindowOf(w).visible = false;  // re-initialises before every frame
  // 800 bytes, exactly the frame buffer of the 20 x 10 window, so the re-initialisation is the
  // allocation that fails.
  g_failAllocationOf = 20 * 10 * 4;
  BMP frame = SentinelFrame();
  EXPECT_FALSE(capturer->CaptureImage(frame));
  // Zero proves that the armed failure was used up by an allocation; the exchange also disarms it,
  // so nothing later could trip over it.
  EXPECT_EQ(g_failAllocationOf.exchange(0), 0u);
  EXPECT_TRUE(Untouched(frame));
  EXPECT_EQ(simwin::dxgi::LiveDuplications(), 0) << "closed";
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));
}

TEST_F(DXGITest, InvalidCallMakesANewDuplicationAndRetriesOnce) {
  ASSERT_TRUE(Open());
  BMP frame{};
  // The invalid call is answered within the same CaptureImage: a new duplication is made and
  // acquired from once more, so the host sees a success.
  simwin::dxgi::QueueResult(DXGI_ERROR_INVALID_CALL);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));
  auto calls = simwin::dxgi::History();
  EXPECT_EQ(calls.duplicateOutput, 2);
  // The first acquire waits up to 200 ms, the retry only 100.
  EXPECT_EQ(calls.acquireTimeouts, (std::vector<UINT>{200, 100}));
  // The old duplication has to be released when its replacement is made.
  EXPECT_EQ(simwin::dxgi::LiveDuplications(), 1);

  // A failed retry keeps the frame buffer; the next call goes on as usual.
  simwin::dxgi::QueueResult(DXGI_ERROR_INVALID_CALL);
  // Queued second, so it meets the retry and not the first acquire. There is no third attempt, and
  // the call fails.
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  EXPECT_FALSE(capturer->CaptureImage(frame));
  EXPECT_NE(ZTDXGITestPeer::FrameBuffer(*capturer), nullptr);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  // One from the open and one from each invalid call: the capture that followed the failed retry
  // went on with the duplication already made.
  EXPECT_EQ(simwin::dxgi::History().duplicateOutput, 3);

  // A duplication that cannot be made again frees the buffers; the next
  // call reopens.
  simwin::dxgi::QueueResult(DXGI_ERROR_INVALID_CALL);
  // Hits the remaking of the duplication inside the call. Unlike a retry that merely times out,
  // this frees the frame buffer.
  simwin::dxgi::FailNext(Step::DuplicateOutput);
  EXPECT_FALSE(capturer->CaptureImage(frame));
  EXPECT_EQ(ZTDXGITestPeer::FrameBuffer(*capturer), nullptr);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));
}

// These codes get no retry within the call: it releases its interfaces, resets the rotation to -1
// and fails. The next CaptureImage opens again by itself, without the host calling Open.
TEST_F(DXGITest, FailedDuplicationClosesAndTheNextCallReopens) {
  for (HRESULT hr : {DXGI_ERROR_ACCESS_LOST, DXGI_ERROR_DEVICE_REMOVED, E_INVALIDARG}) {
    SCOPED_TRACE(hr);
    ASSERT_TRUE(Open());
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
    simwin::dxgi::QueueResult(hr);
    BMP failed = SentinelFrame();
    EXPECT_FALSE(capturer->CaptureImage(failed));
    EXPECT_TRUE(Untouched(failed));
    EXPECT_EQ(simwin::Live().comObjects, 0);
    EXPECT_EQ(capturer->GetInitRotation(), -1);
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_EQ(capturer->GetInitRotation(), DXGI_MODE_ROTATION_IDENTITY);
    EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));
  }
}

TEST_F(DXGITest, ModeChangeLosesTheDuplicationAndCaptureResumesAtTheNewSize) {
  ASSERT_TRUE(Open());
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  // Only the simulated monitor changes; the host does not announce a new rectangle.
  simwin::Monitors()[0].width = 40;
  EXPECT_FALSE(capturer->CaptureImage(frame));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  // The frame takes the display's new width instead of staying 50 wide with a black strip.
  EXPECT_EQ(frame.width, 40);
  EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));
}

// What decides is the rectangle's right edge against its bottom edge in desktop coordinates, not
// its shape. Unturned or at 180 degrees, the duplication's pointer is used when right is at least
// bottom (80 and 80 qualify); in the quarter-turn cases the choice is the other way round.
TEST_F(DXGITest, RectangleEdgesChooseBetweenTheDuplicationPointerAndTheSystemCursor) {
  // On a plain grey desktop any red pixel comes from the duplication's shape and any white one
  // from the system cursor, so counting them tells which route drew.
  simwin::SetDesktopPixels([](LONG, LONG) { return kGrey; });
  WaitForHookThread();
  struct Case {
    DWORD orientation;
    RECT rect;
    bool duplicationPointer;
    bool cursorVisible = true;
    bool shape = true;
  } cases[] = {
      {DMDO_DEFAULT, Rect(0, 0, 80, 60), true},
      {DMDO_DEFAULT, Rect(0, 0, 60, 80), false},
      {DMDO_DEFAULT, Rect(0, 60, 80, 90), false},  // wider than high, but right < bottom
      {DMDO_180, Rect(0, 0, 80, 80), true},
      {DMDO_90, Rect(0, 0, 60, 80), true},
      {DMDO_270, Rect(0, 0, 80, 60), false},
      // Both routes heed SetCursorVisible.
      {DMDO_DEFAULT, Rect(0, 0, 80, 60), true, false},
      {DMDO_DEFAULT, Rect(0, 0, 60, 80), false, false},
      // Neither route draws before the duplication has sent a shape.
      {DMDO_DEFAULT, Rect(0, 0, 80, 60), true, true, false},
      {DMDO_DEFAULT, Rect(0, 0, 60, 80), false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.orientation << " " << c.rect << " visible "
                                      << c.cursorVisible << " shape " << c.shape);
    simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, 80, 90, c.orientation)});
    capturer->SetCursorVisible(c.cursorVisible);
    ShowWhiteCursorAt(0, 0);
    // The system cursor goes 5 pixels inside the rectangle, since a cursor outside the frame would
    // look the same as a route that does not draw.
    simwin::InjectMouseEvent(WM_MOUSEMOVE, c.rect.left + 5, c.rect.top + 5);
    ASSERT_TRUE(Open(c.rect));
    std::optional<simwin::dxgi::PointerShape> shape;
    // Without a shape the frame reports only a position.
    if (c.shape) shape = SolidShape(2, 2, kRed);
    // Inside the frame in every orientation: a turned desktop's left part
    // lies in the image's lower rows, which a frame of 60 rows leaves out.
    simwin::dxgi::QueueFrame(PointerFrame(40, c.rect.top + 10, shape));
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
    bool drawn = c.shape;
    // The 2 x 2 shape gives exactly 4 red pixels when it is drawn whole.
    EXPECT_EQ(Count(frame, kRed), drawn && c.duplicationPointer && c.cursorVisible ? 4 : 0);
    EXPECT_EQ(Count(frame, kWhite) > 0, drawn && !c.duplicationPointer && c.cursorVisible);
    // Closing also forgets the pointer shape; the cases that expect nothing to be drawn need a
    // capturer that has not seen one.
    capturer->DestroyCapturer();
  }
}

// The capturer stays open throughout, so the order of the cases matters: each one starts with the
// buffer that the case before it left. 4096 bytes give 8192, which then holds 6000 and exactly
// 8192; 8193 no longer fits and gives 16386. From 20000 on the size is taken as it is, and 25000
// does not shrink a buffer of 30000.
TEST_F(DXGITest, ShapeBufferGrowsToTwiceTheShapeBelow20000BytesAndExactlyFromThere) {
  ASSERT_TRUE(Open());
  struct Case {
    UINT bytes, capacity;
    bool reused;
  } cases[] = {{4096, 8192, false},  {6000, 8192, true},    {8192, 8192, true},
               {8193, 16386, false}, {16386, 16386, true},  {20000, 20000, false},
               {30000, 30000, false}, {25000, 30000, true}};
  const void* previous = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    simwin::dxgi::PointerShape shape = SolidShape(1, 1, kRed);
    // Only the byte count grows. The shape remains 1 x 1, so the receive buffer is seen to follow
    // the reported size and not the shape's dimensions.
    shape.bytes.resize(c.bytes);
    simwin::dxgi::QueueFrame(PointerFrame(0, 0, shape));
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
    auto calls = simwin::dxgi::History();
    EXPECT_EQ(calls.shapeBufferSize, c.capacity);
    EXPECT_EQ(ZTDXGITestPeer::ShapeBufferSize(*capturer), c.capacity);
    // The address is compared only where reuse is expected: after a reallocation the new block may
    // happen to lie at the old address, so a difference could not be demanded.
    if (c.reused) {
      EXPECT_EQ(calls.shapeBuffer, previous);
    }
    previous = calls.shapeBuffer;
    EXPECT_TRUE(ZTDXGITestPeer::PointerShapeValid(*capturer));
  }
}

// The duplication reports the pointer relative to its output, which starts at x 50. The rectangle
// at (60, 5) begins 10 right and 5 down within that output, so a pointer at (15, 8) belongs at (5,
// 3) in the frame.
TEST_F(DXGITest, SecondaryMonitorCopiesAndPlacesThePointerWithinItsOutput) {
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, kWidth, kHeight),
                       MonitorOf(kDisplay2, kWidth, 0, 40, 20)});
  capturer->SetMonitorName(kDisplay2);
  struct Case {
    RECT rect;
    POINT pointer;  // as the duplication reports it
    POINT drawnAt;  // in the frame
  } cases[] = {
      {Rect(50, 0, 90, 20), {5, 6}, {5, 6}},
      {Rect(60, 5, 80, 15), {15, 8}, {5, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rect);
    ASSERT_TRUE(Open(c.rect));
    simwin::dxgi::QueueFrame(PointerFrame(c.pointer.x, c.pointer.y, SolidShape(1, 1, kRed)));
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_TRUE(FrameShows(frame, [&](int x, int y) {
      return x == c.drawnAt.x && y == c.drawnAt.y ? kRed
                                                  : simwin::ScreenPixel(c.rect.left + x, c.rect.top + y);
    }));
  }
}

// A neighbour's mode change moves the output without a new size, so its
// duplication lives on: the copy follows the output to where it is now.
TEST_F(DXGITest, OutputMovedByANeighboursModeChangeIsCopiedWhereItIsNow) {
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, kWidth, kHeight),
                       MonitorOf(kDisplay2, kWidth, 0, 40, 20)});
  capturer->SetMonitorName(kDisplay2);
  ASSERT_TRUE(Open(Rect(kWidth, 0, kWidth + 40, 20)));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  // The neighbour shrinks from 50 to 42 columns and the second output moves left to 42 with its
  // size unchanged.
  simwin::Monitors()[0].width = kWidth - 8;
  simwin::Monitors()[1].x = kWidth - 8;
  const int duplications = simwin::dxgi::History().duplicateOutput;
  // Captured twice, so that the new place is also kept after the call that noticed the move.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_EQ(frame.width, 40);
    EXPECT_TRUE(FrameShows(frame, Screen(Rect(kWidth - 8, 0, kWidth + 32, 20))));
  }
  EXPECT_EQ(simwin::dxgi::History().duplicateOutput, duplications) << "the same duplication";
}

// Parts of the rectangle beyond the image are filled with opaque black. For Rect(-10, -5, 20, 10)
// the image begins at frame pixel (10, 5), which shows image pixel (0, 0); what lies left of it
// and above it is black.
TEST_F(DXGITest, WhatTheImageLacksIsOpaqueBlack) {
  struct Case {
    DWORD orientation;
    RECT rect;
    RECT image;  // the part of the frame that the image covers
    POINT from;  // the image pixel at the frame's top-left
  } cases[] = {
      {DMDO_DEFAULT, Rect(40, 20, 60, 40), Rect(0, 0, 10, 10), {40, 20}},
      {DMDO_DEFAULT, Rect(-10, -5, 20, 10), Rect(10, 5, 30, 15), {-10, -5}},
      // The 30x50 desktop turned back into the 50x30 image: the rectangle's
      // top-left corner is at the image's left edge, 20 rows above its top.
      {DMDO_90, Rect(10, 10, 50, 70), Rect(0, 20, 40, 40), {10, -20}},
  };
  auto image = [](LONG x, LONG y) { return 0xFF000000u | static_cast<uint32_t>(x << 8 | y); };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rect);
    bool turned = c.orientation == DMDO_90;
    simwin::SetMonitors(
        {MonitorOf(kDisplay1, 0, 0, turned ? kHeight : kWidth, turned ? kWidth : kHeight, c.orientation)});
    ASSERT_TRUE(Open(c.rect));
    simwin::dxgi::Frame f;
    f.pixels = image;
    simwin::dxgi::QueueFrame(f);
    BMP frame{};
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_TRUE(FrameShows(frame, [&](int x, int y) {
      bool inside = x >= c.image.left && x < c.image.right && y >= c.image.top && y < c.image.bottom;
      // The range test comes first because outside it the shifted coordinates may be negative or
      // past the image, where the pattern means nothing.
      return inside ? image(x + c.from.x, y + c.from.y) : kBlack;
    }));
    capturer->DestroyCapturer();
  }
}

TEST_F(DXGITest, UnreadableOrientationCountsAsUnrotated) {
  simwin::Monitor m = MonitorOf(kDisplay1, 0, 0, kHeight, kWidth, DMDO_90);
  // The display is really turned, but its settings cannot be read, so the capturer has to treat
  // the 30 x 50 desktop as the image itself.
  m.settingsFail = true;
  simwin::SetMonitors({m});
  ASSERT_TRUE(Open(Rect(0, 0, kHeight, kWidth)));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, kHeight);
  EXPECT_EQ(frame.height, kWidth);
  // A second frame shows that the unreadable orientation is not taken for a rotation since the
  // open, which would cost a failed call.
  ASSERT_TRUE(capturer->CaptureImage(frame));
}

// A failed open gives no frame until the host opens again; a failed reopen
// of the capturer's own is tried again at the next frame.
TEST_F(DXGITest, OpeningFailsCleanlyAtEveryStepAndOnlyAReopenRetries) {
  struct Case {
    Step step;
    // Steps up to reading the output's description fail with -1. Once the output has been matched
    // its rotation is known, and it stays reported although the open failed.
    int rotation;  // GetInitRotation after the failed open
    HRESULT hr = E_FAIL;
  } cases[] = {{Step::QueryDxgiDevice, -1}, {Step::GetParent, -1},
               {Step::EnumOutputs, -1},     {Step::GetOutputDesc, -1},
               {Step::QueryOutput1, DXGI_MODE_ROTATION_IDENTITY},
               {Step::DuplicateOutput, DXGI_MODE_ROTATION_IDENTITY},
               // Said to succeed, but no duplication came out.
               {Step::DuplicateOutput, DXGI_MODE_ROTATION_IDENTITY, S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.step) << " " << c.hr);
    simwin::dxgi::FailNext(c.step, c.hr);
    EXPECT_FALSE(Open());
    EXPECT_EQ(capturer->GetInitRotation(), c.rotation);
    BMP frame = SentinelFrame();
    // Creating a device is part of opening, so an unchanged count proves that the capture did not
    // attempt an open.
    size_t devices = simwin::dxgi::History().createDevice.size();
    EXPECT_FALSE(capturer->CaptureImage(frame));
    EXPECT_TRUE(Untouched(frame));
    EXPECT_EQ(simwin::dxgi::History().createDevice.size(), devices) << "nothing to reopen";

    ASSERT_TRUE(Open());
    capturer->DestroyCapturer();
    // Armed only after the successful open and close, so it strikes the reopen that CaptureImage
    // starts by itself. The failed attempt leaves the capturer willing to reopen, and the
    // following call succeeds.
    simwin::dxgi::FailNext(c.step, c.hr);
    EXPECT_FALSE(capturer->CaptureImage(frame));
    EXPECT_TRUE(capturer->CaptureImage(frame));
    EXPECT_TRUE(capturer->DestroyCapturer());
    EXPECT_EQ(simwin::Live().comObjects, 0);
  }
}

// A failing enumeration ends the search, while an output whose description cannot be read is
// merely passed over. Looking for DISPLAY1 with index 0 unreadable goes on to index 1, which is
// DISPLAY2, and to index 2, where the list ends: three enumerations.
TEST_F(DXGITest, OutputSearchStopsAtAFailureAndSkipsAnUnreadableOutput) {
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, kWidth, kHeight),
                       MonitorOf(kDisplay2, kWidth, 0, 40, 20)});
  struct Case {
    Step step;
    std::wstring name;
    bool opens;
    int enumerations;
  } cases[] = {
      {Step::EnumOutputs, kDisplay2, false, 2},   // index 1 fails: no index 2 is tried
      {Step::GetOutputDesc, kDisplay1, false, 3},  // index 0 names nothing; the list ends at 2
      {Step::GetOutputDesc, kDisplay2, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    capturer->SetMonitorName(c.name);
    // The last argument is the number of calls let through first: enumeration succeeds for index 0
    // and fails for index 1, whereas the description fails at once.
    simwin::dxgi::FailNext(c.step, E_FAIL, 1, c.step == Step::EnumOutputs ? 1 : 0);
    int before = simwin::dxgi::History().enumOutputs;
    EXPECT_EQ(Open(c.name == kDisplay1 ? Rect(0, 0, kWidth, kHeight) : Rect(kWidth, 0, 90, 20)),
              c.opens);
    EXPECT_EQ(simwin::dxgi::History().enumOutputs - before, c.enumerations);
    capturer->DestroyCapturer();
  }
}

// The outcome depends on whether the frame had been given back when the step failed. Failing at
// the frame's texture or at the staging texture costs the duplication, and the next call makes a
// new one. By the surface query and the map the frame is already released, so the same duplication
// goes on.
TEST_F(DXGITest, FailedFrameStepsReturnFalseAndTheNextCallRecovers) {
  struct Case {
    Step step;
    bool released;      // the failing call gave the frame back
    int duplications;   // made by the call that recovers
  } cases[] = {{Step::QueryFrameTexture, false, 1},
               {Step::CreateTexture2D, false, 1},
               {Step::QuerySurface, true, 0},
               {Step::Map, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    ASSERT_TRUE(Open());
    simwin::dxgi::FailNext(c.step);
    auto before = simwin::dxgi::History();
    BMP frame = SentinelFrame();
    EXPECT_FALSE(capturer->CaptureImage(frame));
    // A second snapshot, separating what the failing call did from what the recovering call does.
    auto failed = simwin::dxgi::History();
    EXPECT_EQ(failed.releaseFrame - before.releaseFrame, c.released ? 1 : 0);
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_TRUE(FrameShows(frame, Screen(Rect(0, 0, 0, 0))));
    EXPECT_EQ(simwin::dxgi::History().duplicateOutput - failed.duplicateOutput, c.duplications);
    capturer->DestroyCapturer();
  }
}

TEST_F(DXGITest, GetPointerSaysWhyItTookNoShape) {
  DXGI_OUTDUPL_FRAME_INFO info{};
  // A non-zero time marks the reported position as new; with zero the position is ignored, as the
  // last step below shows.
  info.LastMouseUpdateTime.QuadPart = 1;
  info.PointerPosition = {{7, 8}, TRUE};
  info.PointerShapeBufferSize = 16;
  EXPECT_EQ(ZTDXGITestPeer::GetPointer(*capturer, &info), E_FAIL);  // closed
  ASSERT_TRUE(Open());
  EXPECT_EQ(ZTDXGITestPeer::GetPointer(*capturer, nullptr), E_INVALIDARG);
  ZTDXGITestPeer::Closing(*capturer) = true;
  EXPECT_EQ(ZTDXGITestPeer::GetPointer(*capturer, &info), E_FAIL);
  ZTDXGITestPeer::Closing(*capturer) = false;
  // Neither the closed state, nor the null argument, nor the closing flag let the position
  // through: 7 has not been stored.
  EXPECT_EQ(ZTDXGITestPeer::Position(*capturer).Position.x, 0);

  // The duplication's own failure comes back, and no shape is kept.
  simwin::dxgi::FailNext(Step::GetFramePointerShape, E_ACCESSDENIED);
  EXPECT_EQ(ZTDXGITestPeer::GetPointer(*capturer, &info), E_ACCESSDENIED);
  // The position is taken before the shape is fetched, so it is kept even though fetching failed.
  EXPECT_EQ(ZTDXGITestPeer::Position(*capturer).Position.x, 7);
  EXPECT_FALSE(ZTDXGITestPeer::PointerShapeValid(*capturer));
  // Outside a frame the duplication refuses.
  EXPECT_EQ(ZTDXGITestPeer::GetPointer(*capturer, &info), DXGI_ERROR_INVALID_CALL);

  // No shape is announced now. The result is still E_FAIL, yet the position moves to 9, so a
  // failure code does not mean that nothing was updated.
  info.PointerShapeBufferSize = 0;
  info.PointerPosition.Position = {9, 9};
  EXPECT_EQ(ZTDXGITestPeer::GetPointer(*capturer, &info), E_FAIL);
  EXPECT_EQ(ZTDXGITestPeer::Position(*capturer).Position.x, 9);
  info.LastMouseUpdateTime.QuadPart = 0;
  info.PointerPosition.Position = {3, 3};
  EXPECT_EQ(ZTDXGITestPeer::GetPointer(*capturer, &info), E_FAIL);
  // The time is zero, so the offered position 3 is dropped and 9 remains.
  EXPECT_EQ(ZTDXGITestPeer::Position(*capturer).Position.x, 9);
}

TEST_F(DXGITest, CloseAndDeleteLeaveNoInterfaceAlive) {
  ASSERT_TRUE(Open());
  simwin::dxgi::QueueFrame(PointerFrame(1, 1, SolidShape(2, 2, kRed)));
  BMP frame{};
  ASSERT_TRUE(capturer->CaptureImage(frame));
  // Shows that the counter does see the open capturer's interfaces; without this the zeros below
  // would prove nothing.
  EXPECT_GT(simwin::Live().comObjects, 0);
  EXPECT_TRUE(capturer->DestroyCapturer());
  EXPECT_EQ(simwin::Live().comObjects, 0);
  // Closing an already closed capturer succeeds and releases nothing twice.
  EXPECT_TRUE(capturer->DestroyCapturer());

  ASSERT_TRUE(Open());
  ASSERT_TRUE(capturer->CaptureImage(frame));
  // Deletes the capturer while it is still open, so its destructor has to do the releasing.
  capturer.reset();
  EXPECT_EQ(simwin::Live().comObjects, 0);
  EXPECT_EQ(simwin::dxgi::LiveDuplications(), 0);

  // Half open: everything up to the output, no duplication.
  capturer = std::make_unique<ZTDXGIScreenCapture>();
  capturer->SetMonitorName(kDisplay1);
  simwin::dxgi::FailNext(Step::DuplicateOutput);
  EXPECT_FALSE(Open());
  // A host's failed open keeps the interfaces it had obtained by then; here deletion alone gives
  // them back, without DestroyCapturer.
  EXPECT_GT(simwin::Live().comObjects, 0);
  capturer.reset();
  EXPECT_EQ(simwin::Live().comObjects, 0);
}

}  // namespace
