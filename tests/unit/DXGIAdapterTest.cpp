// The DXGI capturer on machines with more than one graphics adapter, and
// on monitors whose geometry the size test does not accept.
#include <string>
#include <vector>

#include "DXGITestSupport.h"

using namespace dxgi_test;
using simwin::dxgi::Step;

namespace {

const uint32_t kRed = 0xFFFF0000u;
const std::wstring kDisplay9 = L"\\\\.\\DISPLAY9";
const std::vector<D3D_FEATURE_LEVEL> kLevels = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_1};

simwin::dxgi::Adapter AdapterOf(std::vector<std::wstring> outputs, UINT flags = 0,
                                std::vector<std::wstring> borrowed = {}) {
  simwin::dxgi::Adapter a;
  a.flags = flags;
  a.outputs = std::move(outputs);
  a.borrowedOutputs = std::move(borrowed);
  return a;
}

// \\.\DISPLAY1 (50x30) as primary, \\.\DISPLAY2 (40x20) right of it; the
// capturer names DISPLAY2.
class DXGIAdapterTest : public DXGITest {
 protected:
  void SetUp() override {
    DXGITest::SetUp();
    simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, kWidth, kHeight),
                         MonitorOf(kDisplay2, kWidth, 0, 40, 20)});
    capturer->SetMonitorName(kDisplay2);
  }

  bool OpenSecond(RECT rect = Rect(kWidth, 0, kWidth + 40, 20)) { return Open(rect); }

  // Whether the capturer delivers DISPLAY2's pixels with the pointer where
  // the duplication reports it (relative to the output).
  ::testing::AssertionResult CapturesSecond(RECT rect, POINT pointer) {
    simwin::dxgi::QueueFrame(PointerFrame(pointer.x, pointer.y, SolidShape(1, 1, kRed)));
    BMP frame = SentinelFrame();
    if (!capturer->CaptureImage(frame)) return ::testing::AssertionFailure() << "no frame";
    LONG px = kWidth + pointer.x - rect.left, py = pointer.y - rect.top;
    return FrameShows(frame, [&](int x, int y) {
      return x == px && y == py ? kRed : simwin::ScreenPixel(rect.left + x, rect.top + y);
    });
  }
};

TEST_F(DXGIAdapterTest, OutputOfAnotherAdapterIsDuplicatedOnADeviceOfThatAdapter) {
  simwin::dxgi::SetAdapters({AdapterOf({kDisplay1}), AdapterOf({kDisplay2})});
  struct Case {
    RECT rect;
    POINT pointer;
  } cases[] = {{Rect(kWidth, 0, kWidth + 40, 20), {5, 6}}, {Rect(60, 5, 80, 15), {15, 8}}};
  int factories = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rect);
    ASSERT_TRUE(Open(c.rect));
    EXPECT_EQ(capturer->GetInitRotation(), DXGI_MODE_ROTATION_IDENTITY);
    EXPECT_TRUE(CapturesSecond(c.rect, c.pointer));
    EXPECT_TRUE(CapturesSecond(c.rect, {c.pointer.x + 1, c.pointer.y}));
    auto calls = simwin::dxgi::History();
    EXPECT_EQ(calls.createFactory, ++factories) << "every open searches anew";
    const auto& made = calls.createDevice.back();
    EXPECT_EQ(made.adapterIndex, 1);
    EXPECT_EQ(made.driverType, D3D_DRIVER_TYPE_UNKNOWN);
    EXPECT_FALSE(made.software);
    EXPECT_EQ(made.flags, 0u);
    EXPECT_EQ(made.featureLevels, kLevels);
  }
  EXPECT_EQ(simwin::dxgi::LiveDuplications(), 1);
  capturer->DestroyCapturer();
  EXPECT_EQ(simwin::Live().comObjects, 0);
}

TEST_F(DXGIAdapterTest, DefaultAdapterThatHasTheOutputIsUsedWithoutAFactory) {
  simwin::dxgi::SetAdapters({AdapterOf({kDisplay2}), AdapterOf({kDisplay1})});
  ASSERT_TRUE(OpenSecond());
  EXPECT_TRUE(CapturesSecond(Rect(kWidth, 0, kWidth + 40, 20), {3, 4}));
  auto calls = simwin::dxgi::History();
  EXPECT_EQ(calls.createFactory, 0);
  ASSERT_EQ(calls.createDevice.size(), 1u);
  EXPECT_FALSE(calls.createDevice[0].adapter);
}

// A hybrid laptop: the default (discrete) adapter lists the screen of the
// integrated one but cannot duplicate it.
TEST_F(DXGIAdapterTest, UnsupportedDuplicationMovesToTheAdapterThatOwnsTheOutput) {
  simwin::dxgi::SetAdapters(
      {AdapterOf({kDisplay1}, 0, {kDisplay2}), AdapterOf({kDisplay2})});
  ASSERT_TRUE(OpenSecond());
  EXPECT_TRUE(CapturesSecond(Rect(kWidth, 0, kWidth + 40, 20), {3, 4}));
  auto calls = simwin::dxgi::History();
  EXPECT_EQ(calls.duplicateOutput, 2);
  EXPECT_EQ(calls.createDevice.back().adapterIndex, 1);

  // Other failures of the default adapter's duplication are the open's.
  simwin::dxgi::SetAdapters({AdapterOf({kDisplay1, kDisplay2}), AdapterOf({})});
  simwin::dxgi::FailNext(Step::DuplicateOutput, E_ACCESSDENIED);
  EXPECT_FALSE(OpenSecond());
  EXPECT_EQ(simwin::dxgi::History().createFactory, calls.createFactory);
}

// A GPU listed before the one that owns the output, but only in software,
// is not asked first: it has no output of its own to give.
// Adapter ids are 64 bits: two that differ only in their high part are
// two adapters.
TEST_F(DXGIAdapterTest, AnAdapterWhoseIdDiffersInItsHighPartIsAnotherAdapter) {
  simwin::dxgi::Adapter primary = AdapterOf({kDisplay1}), owner = AdapterOf({kDisplay2});
  primary.luid = {7, 0};
  owner.luid = {7, 1};
  simwin::dxgi::SetAdapters({primary, owner});
  ASSERT_TRUE(OpenSecond());
  EXPECT_TRUE(CapturesSecond(Rect(kWidth, 0, kWidth + 40, 20), {1, 1}));
}

TEST_F(DXGIAdapterTest, SoftwareAdaptersAreSearchedLast) {
  simwin::dxgi::SetAdapters({AdapterOf({kDisplay1}),
                             AdapterOf({}, DXGI_ADAPTER_FLAG_SOFTWARE, {kDisplay2}),
                             AdapterOf({kDisplay2})});
  ASSERT_TRUE(OpenSecond());
  EXPECT_EQ(simwin::dxgi::History().createDevice.back().adapterIndex, 2);
  EXPECT_TRUE(CapturesSecond(Rect(kWidth, 0, kWidth + 40, 20), {0, 0}));

  // Searched all the same.
  simwin::dxgi::SetAdapters(
      {AdapterOf({kDisplay1}), AdapterOf({kDisplay2}, DXGI_ADAPTER_FLAG_SOFTWARE)});
  ASSERT_TRUE(OpenSecond());
  EXPECT_EQ(simwin::dxgi::History().createDevice.back().adapterIndex, 1);
}

TEST_F(DXGIAdapterTest, NoAdapterThatOwnsTheOutputFailsHoldingNothing) {
  struct Case {
    const char* what;
    std::vector<simwin::dxgi::Adapter> adapters;
    std::wstring name;
    HRESULT defaultDuplication;  // forced on every DuplicateOutput, S_OK for none
    int rotation;                // GetInitRotation after the failed open
  } cases[] = {
      {"one adapter, no such output", {AdapterOf({})}, kDisplay9, S_OK, -1},
      {"two adapters, no such output", {AdapterOf({kDisplay1}), AdapterOf({kDisplay2})}, kDisplay9,
       S_OK, -1},
      {"one adapter that cannot duplicate it", {AdapterOf({})}, kDisplay2, DXGI_ERROR_UNSUPPORTED,
       DXGI_MODE_ROTATION_IDENTITY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    simwin::dxgi::SetAdapters(c.adapters);
    capturer->SetMonitorName(c.name);
    std::optional<simwin::dxgi::ScopedFailure> unsupported;
    if (c.defaultDuplication != S_OK) unsupported.emplace(Step::DuplicateOutput, c.defaultDuplication);
    int factories = simwin::dxgi::History().createFactory;
    EXPECT_FALSE(OpenSecond());
    EXPECT_EQ(simwin::Live().comObjects, 0);
    EXPECT_EQ(capturer->GetInitRotation(), c.rotation);
    EXPECT_EQ(simwin::dxgi::History().createFactory - factories, 1);
    BMP frame = SentinelFrame();
    EXPECT_FALSE(capturer->CaptureImage(frame));
    EXPECT_TRUE(Untouched(frame));
    EXPECT_EQ(simwin::Live().comObjects, 0);
    capturer->DestroyCapturer();
  }
}

TEST_F(DXGIAdapterTest, EachFailureOfTheSearchFailsCleanlyAndTheNextOpenSearchesAgain) {
  simwin::dxgi::SetAdapters({AdapterOf({kDisplay1}), AdapterOf({}), AdapterOf({kDisplay2})});
  struct Case {
    const char* what;
    std::function<void()> fail;  // scripts the failure of one open
  } cases[] = {
      {"factory", {}},
      {"first adapter listed", [] { simwin::dxgi::FailNext(Step::EnumAdapters); }},
      {"later adapter listed", [] { simwin::dxgi::FailNext(Step::EnumAdapters, E_FAIL, 1, 1); }},
      {"default adapter's description", [] { simwin::dxgi::FailNext(Step::GetAdapterDesc); }},
      {"owner's description",
       [] { simwin::dxgi::FailNext(Step::GetAdapterDesc, E_FAIL, 1, 3); }},
      {"owner's outputs", [] { simwin::dxgi::FailNext(Step::EnumOutputs, E_FAIL, 1, 3); }},
      // Unlike the default adapter's device, the owner's is not kept.
      {"duplication on the owner", [] { simwin::dxgi::FailNext(Step::DuplicateOutput); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::optional<simwin::Override<decltype(CreateDXGIFactory1)>> noFactory;
      if (c.fail)
        c.fail();
      else
        noFactory.emplace(&simwin::Overrides::CreateDXGIFactory1,
                          [](REFIID, void** out) -> HRESULT {
                            *out = nullptr;
                            return E_FAIL;
                          });
      EXPECT_FALSE(OpenSecond());
    }
    EXPECT_EQ(simwin::Live().comObjects, 0);
    EXPECT_EQ(simwin::dxgi::LiveDuplications(), 0);
    ASSERT_TRUE(OpenSecond());
    EXPECT_TRUE(CapturesSecond(Rect(kWidth, 0, kWidth + 40, 20), {1, 1}));
    capturer->DestroyCapturer();
    EXPECT_EQ(simwin::Live().comObjects, 0);
  }

  // A device that the owner cannot make.
  simwin::Override<decltype(D3D11CreateDevice)> create(
      &simwin::Overrides::D3D11CreateDevice,
      [](IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, auto... rest) -> HRESULT {
        if (adapter) return E_OUTOFMEMORY;
        return simwin::sim::D3D11CreateDevice(adapter, type, rest...);
      });
  EXPECT_FALSE(OpenSecond());
  EXPECT_EQ(simwin::Live().comObjects, 0);
}

// A monitor that fails the size test leaves the geometry check on the
// primary display; the pixels and the pointer still come from the output
// that was named.
TEST_F(DXGIAdapterTest, MonitorWiderThanTheSizeTestShowsItsOwnPixelsAndPointer) {
  const LONG wide = 7680, high = 12;
  simwin::SetDesktopPixels(
      [](LONG x, LONG y) { return 0xFF000000u | static_cast<uint32_t>(x << 8) | y; });
  // Level with the primary, and lower than it: the source's row is the
  // output's, not the primary's.
  for (LONG top : {0, 6}) {
    simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, kWidth, kHeight),
                         MonitorOf(kDisplay2, kWidth, top, wide, high)});
    struct Case {
      RECT rect;
      POINT pointer;  // as the duplication reports it
      POINT drawnAt;  // in the frame
    } cases[] = {
        {Rect(kWidth, top, kWidth + wide, top + high), {wide - 3, 5}, {wide - 3, 5}},
        {Rect(kWidth + 4000, top + 2, kWidth + 4100, top + 10), {4010, 4}, {10, 2}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.rect);
      ASSERT_TRUE(Open(c.rect));
      for (int i = 0; i < 2; ++i) {
        simwin::dxgi::QueueFrame(PointerFrame(c.pointer.x, c.pointer.y, SolidShape(1, 1, kRed)));
        BMP frame{};
        ASSERT_TRUE(capturer->CaptureImage(frame));
        EXPECT_EQ(frame.width, c.rect.right - c.rect.left);
        EXPECT_TRUE(FrameShows(frame, [&](int x, int y) {
          return x == c.drawnAt.x && y == c.drawnAt.y
                     ? kRed
                     : simwin::ScreenPixel(c.rect.left + x, c.rect.top + y);
        }));
      }
    }
  }
}

}  // namespace
