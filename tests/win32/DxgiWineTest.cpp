// The DXGI duplication capturer of the real DLL under Wine. Wine limitation:
// IDXGIOutput1::DuplicateOutput is not implemented there, so no duplication
// ever opens; checked here is that the capturer fails cleanly, again and
// again, and leaks nothing. Its frames are checked against simwin only.
#include <d3d11.h>
#include <dxgi1_2.h>
#include <gtest/gtest.h>

#include <string>

#include "WinTestSupport.h"
#include "ZTDXGIScreenCapture.h"

namespace {

// Should Wine gain duplication, this fails: the capturer then deserves
// tests of real frames here.
TEST(DxgiWineTest, WineLimitationDuplicateOutputIsNotImplemented) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ASSERT_HRESULT_SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr,
                                             0, D3D11_SDK_VERSION, &device, nullptr, &context));
  IDXGIDevice* dxgiDevice = nullptr;
  IDXGIAdapter* adapter = nullptr;
  IDXGIOutput* output = nullptr;
  IDXGIOutput1* output1 = nullptr;
  IDXGIOutputDuplication* duplication = nullptr;
  EXPECT_HRESULT_SUCCEEDED(
      device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice)));
  if (dxgiDevice) {
    EXPECT_HRESULT_SUCCEEDED(
        dxgiDevice->GetParent(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(&adapter)));
  }
  if (adapter) {
    EXPECT_HRESULT_SUCCEEDED(adapter->EnumOutputs(0, &output));
  }
  if (output) {
    EXPECT_HRESULT_SUCCEEDED(
        output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&output1)));
  }
  if (output1) {
    EXPECT_EQ(output1->DuplicateOutput(device, &duplication), E_NOTIMPL);
    EXPECT_EQ(duplication, nullptr);
  }
  for (IUnknown* p : std::initializer_list<IUnknown*>{duplication, output1, output, adapter,
                                                      dxgiDevice, context, device})
    if (p) p->Release();
}

struct NameCase {
  const char* name;
  const wchar_t* monitor;
  int initRotation;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DxgiOpenTest : public ::testing::TestWithParam<NameCase> {};

// The output is looked up before duplication is asked for, so a name that
// matches (exactly) reports its rotation although the open fails.
TEST_P(DxgiOpenTest, WineLimitationOpenFailsAfterTheOutputIsMatched) {
  const NameCase& c = GetParam();
  ZTDXGIScreenCapture capturer;
  capturer.SetMonitorName(c.monitor);
  EXPECT_FALSE(capturer.CreateCapturer(GetDesktopWindow(), PrimaryRect()));
  EXPECT_EQ(capturer.GetInitRotation(), c.initRotation);
  BMP frame{0xdeadbeef, -1, -2, 0xdeadbeef, nullptr};
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(capturer.CaptureImage(frame));
  EXPECT_EQ(frame.size, 0xdeadbeefu);
  EXPECT_EQ(frame.width, -1);
  EXPECT_EQ(frame.data, nullptr);
  EXPECT_TRUE(capturer.DestroyCapturer());
}

INSTANTIATE_TEST_SUITE_P(
    Names, DxgiOpenTest,
    ::testing::Values(NameCase{"Display1", L"\\\\.\\DISPLAY1", DXGI_MODE_ROTATION_IDENTITY},
                      NameCase{"OtherCase", L"\\\\.\\display1", -1},
                      NameCase{"NoSuchDisplay", L"\\\\.\\DISPLAY9", -1}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// Every failed CaptureImage opens again: a new Direct3D 11 device each time
// (some 0.3 s under Wine), all of it to be released. A device kept would
// show twice: as 3 MB of memory, and as Wine refusing new devices after a
// hundred, so that the output would no longer be matched. A frame buffer
// kept (5 MB, untouched, so not counted) would use up the 32-bit address
// space long before the thousandth call.
TEST(DxgiWineTest, WineLimitationAThousandFailedCapturesLeakNothing) {
  ZTDXGIScreenCapture capturer;
  capturer.SetMonitorName(L"\\\\.\\DISPLAY1");
  ASSERT_FALSE(capturer.CreateCapturer(GetDesktopWindow(), PrimaryRect()));
  BMP frame{0xdeadbeef, -1, -2, 0xdeadbeef, nullptr};
  int captured = 0;
  // From the first call: a warm-up would let leaked devices run out unseen.
  long long growth =
      CommittedGrowth(0, 1000, [&] { captured += capturer.CaptureImage(frame) ? 1 : 0; });
  EXPECT_EQ(captured, 0);
  EXPECT_EQ(frame.size, 0xdeadbeefu);
  // Wine's own devices grow it by some 45 MB until they level off, then by
  // 10 KiB each; a hundred devices kept would add over 300 MB.
  EXPECT_LT(growth, 128ll << 20) << "committed memory grew by " << growth << " bytes";
  EXPECT_FALSE(capturer.CreateCapturer(GetDesktopWindow(), PrimaryRect()));
  EXPECT_EQ(capturer.GetInitRotation(), DXGI_MODE_ROTATION_IDENTITY)
      << "no output matched any more: devices were kept";
}

}  // namespace
