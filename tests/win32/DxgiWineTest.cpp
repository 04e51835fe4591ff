// The DXGI duplication capturer of the real DLL under Wine. Wine limitation:
// IDXGIOutput1::DuplicateOutput is not implemented there, so no duplication
// ever opens; checked here is that the capturer fails cleanly, again and
// again, and leaks nothing. Its frames are checked on Wine's Direct3D 11
// with a scripted duplication (DxgiDuplicationWineTest.cpp).
#include <d3d11.h>
#include <dxgi1_2.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImportPatch.h"
#include "PatternScene.h"
#include "ZTDXGIScreenCapture.h"

namespace {

// A hardware device on the default adapter, its DXGI device and that
// adapter, released together.
struct DefaultDevice {
  DefaultDevice() {
    EXPECT_HRESULT_SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0,
                                               nullptr, 0, D3D11_SDK_VERSION, &device, nullptr,
                                               &context));
    if (device) {
      EXPECT_HRESULT_SUCCEEDED(
          device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice)));
    }
    if (dxgiDevice) {
      EXPECT_HRESULT_SUCCEEDED(
          dxgiDevice->GetParent(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(&adapter)));
    }
  }
  ~DefaultDevice() {
    for (IUnknown* p : std::initializer_list<IUnknown*>{adapter, dxgiDevice, context, device})
      if (p) p->Release();
  }
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGIDevice* dxgiDevice = nullptr;
  IDXGIAdapter* adapter = nullptr;
};

// Should Wine gain duplication, this fails: the capturer then deserves
// tests of real frames here.
TEST(DxgiWineTest, WineLimitationDuplicateOutputIsNotImplemented) {
  DefaultDevice d;
  ASSERT_NE(d.adapter, nullptr);
  IDXGIOutput* output = nullptr;
  IDXGIOutput1* output1 = nullptr;
  IDXGIOutputDuplication* duplication = nullptr;
  EXPECT_HRESULT_SUCCEEDED(d.adapter->EnumOutputs(0, &output));
  if (output) {
    EXPECT_HRESULT_SUCCEEDED(
        output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&output1)));
  }
  if (output1) {
    EXPECT_EQ(output1->DuplicateOutput(d.device, &duplication), E_NOTIMPL);
    EXPECT_EQ(duplication, nullptr);
  }
  for (IUnknown* p : std::initializer_list<IUnknown*>{duplication, output1, output})
    if (p) p->Release();
}

// The default device's adapter, as the factory lists it too: the search
// for another adapter that owns a monitor knows it by its LUID.
TEST(DxgiWineTest, FactoryListsTheDefaultDevicesAdapterUnderTheSameLuid) {
  DefaultDevice d;
  ASSERT_NE(d.adapter, nullptr);
  DXGI_ADAPTER_DESC own{};
  EXPECT_HRESULT_SUCCEEDED(d.adapter->GetDesc(&own));
  IDXGIFactory1* factory = nullptr;
  IDXGIAdapter1* listed = nullptr;
  DXGI_ADAPTER_DESC1 first{};
  EXPECT_HRESULT_SUCCEEDED(
      CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)));
  if (factory) {
    EXPECT_HRESULT_SUCCEEDED(factory->EnumAdapters1(0, &listed));
  }
  if (listed) {
    EXPECT_HRESULT_SUCCEEDED(listed->GetDesc1(&first));
  }
  EXPECT_EQ(first.AdapterLuid.LowPart, own.AdapterLuid.LowPart);
  EXPECT_EQ(first.AdapterLuid.HighPart, own.AdapterLuid.HighPart);
  EXPECT_NE(first.AdapterLuid.LowPart | static_cast<DWORD>(first.AdapterLuid.HighPart), 0u);
  for (IUnknown* p : std::initializer_list<IUnknown*>{listed, factory})
    if (p) p->Release();
}

// The Direct3D 11 devices and DXGI factories that the capture DLL makes
// while this lives: its imports of D3D11CreateDevice and CreateDXGIFactory1
// come here, and each device and factory made is held once more, so that
// releasing that hold tells whether the DLL let go of it and of all that
// was made from it (a device holds its adapter, an adapter its factory).
class MadeObjects {
 public:
  MadeObjects()
      : device_(GetModuleHandleW(L"ZTWinScreenCapture.dll"), "d3d11.dll", "D3D11CreateDevice",
                reinterpret_cast<void*>(&CreateDevice)),
        factory_(GetModuleHandleW(L"ZTWinScreenCapture.dll"), "dxgi.dll", "CreateDXGIFactory1",
                 reinterpret_cast<void*>(&CreateFactory)) {
    createDevice_ = reinterpret_cast<decltype(&D3D11CreateDevice)>(device_.original());
    createFactory_ = reinterpret_cast<decltype(&CreateDXGIFactory1)>(factory_.original());
  }
  ~MadeObjects() { Kept(); }
  bool ok() const { return device_.ok() && factory_.ok(); }
  int devices() const { return devices_; }
  int factories() const { return factories_; }
  // Lets go of the holds; the objects that outlive them.
  int Kept() {
    int kept = 0;
    for (IUnknown* p : held_) kept += p->Release() != 0 ? 1 : 0;
    held_.clear();
    return kept;
  }

 private:
  static HRESULT WINAPI CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, HMODULE software,
                                     UINT flags, const D3D_FEATURE_LEVEL* levels, UINT count,
                                     UINT sdk, ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                                     ID3D11DeviceContext** context) {
    HRESULT hr = createDevice_(adapter, type, software, flags, levels, count, sdk, device, level,
                               context);
    if (SUCCEEDED(hr) && device && *device) Hold(*device, devices_);
    return hr;
  }
  static HRESULT WINAPI CreateFactory(REFIID iid, void** factory) {
    HRESULT hr = createFactory_(iid, factory);
    if (SUCCEEDED(hr) && factory && *factory) Hold(static_cast<IUnknown*>(*factory), factories_);
    return hr;
  }
  static void Hold(IUnknown* p, int& made) {
    p->AddRef();
    held_.push_back(p);
    ++made;
  }

  ImportPatch device_, factory_;
  static inline decltype(&D3D11CreateDevice) createDevice_ = nullptr;
  static inline decltype(&CreateDXGIFactory1) createFactory_ = nullptr;
  static inline std::vector<IUnknown*> held_;
  static inline int devices_ = 0, factories_ = 0;
};

// A name that no output of the default adapter has sends the open through
// the factory's adapters, which have none either on Wine's one GPU: every
// open a device and a factory, each of them let go of by the time the open
// returns. After the first ten, Wine's own devices and factories grow the
// process by some 150 KiB an open; a device kept adds 3.5 MB.
TEST(DxgiWineTest, NameOfNoOutputSearchesTheAdaptersAndKeepsNothing) {
  const int kWarmUp = 10, kOpens = 30;
  MadeObjects made;
  ASSERT_TRUE(made.ok());
  ZTDXGIScreenCapture capturer;
  capturer.SetMonitorName(L"\\\\.\\DISPLAY9");
  int opened = 0, kept = 0;
  long long growth = CommittedGrowth(kWarmUp, kOpens, [&] {
    opened += capturer.CreateCapturer(GetDesktopWindow(), PrimaryRect()) ? 1 : 0;
    kept += made.Kept();
  }) / kOpens;
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(made.devices(), kWarmUp + kOpens);
  EXPECT_EQ(made.factories(), kWarmUp + kOpens) << "the adapters were not searched every time";
  EXPECT_EQ(kept, 0) << "devices or factories outlived the opens that made them";
  EXPECT_EQ(capturer.GetInitRotation(), -1);
  BMP frame{0xdeadbeef, -1, -2, 0xdeadbeef, nullptr};
  EXPECT_FALSE(capturer.CaptureImage(frame));
  EXPECT_EQ(frame.size, 0xdeadbeefu);
  EXPECT_LT(growth, 1 << 20) << "committed memory grew by " << growth << " bytes per open";
}

struct NameCase {
  const char* name;
  const wchar_t* monitor;
  RECT rect;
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
  EXPECT_FALSE(capturer.CreateCapturer(GetDesktopWindow(), c.rect));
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
    ::testing::Values(
        NameCase{"Display1", L"\\\\.\\DISPLAY1", kPrimaryMonitor, DXGI_MODE_ROTATION_IDENTITY},
        // The second output of the adapter: no other output has its name.
        NameCase{"Display2", L"\\\\.\\DISPLAY2", kSecondMonitor, DXGI_MODE_ROTATION_IDENTITY},
        NameCase{"OtherCase", L"\\\\.\\display1", kPrimaryMonitor, -1},
        NameCase{"NoSuchDisplay", L"\\\\.\\DISPLAY9", kPrimaryMonitor, -1}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// Every open makes a new Direct3D 11 device (some 0.3 s under Wine), all of
// it to be released when duplication then fails. Wine's own devices grow
// committed memory by some 45 MB over the first thirty, then by tens of KiB
// each; after those, a device kept would add 3 MB per open, and a frame
// buffer kept 5 MB of address space (untouched, so not committed). Ninety
// opens stay below the hundred devices after which Wine refuses more.
TEST(DxgiWineTest, WineLimitationFailedOpensLeakNothing) {
  const int kWarmUp = 30, kOpens = 60;
  ZTDXGIScreenCapture capturer;
  capturer.SetMonitorName(L"\\\\.\\DISPLAY1");
  int opened = 0, unmatched = 0;
  auto open = [&] {
    opened += capturer.CreateCapturer(GetDesktopWindow(), PrimaryRect()) ? 1 : 0;
    unmatched += capturer.GetInitRotation() != DXGI_MODE_ROTATION_IDENTITY ? 1 : 0;
  };
  for (int i = 0; i < kWarmUp; ++i) open();
  long long reserved = static_cast<long long>(ReservedBytes());
  long long committed = CommittedGrowth(0, kOpens, open) / kOpens;
  reserved = (static_cast<long long>(ReservedBytes()) - reserved) / kOpens;
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(unmatched, 0) << "the output was not matched every time: devices were kept";
  EXPECT_LT(committed, 512 << 10) << "committed memory grew by " << committed << " bytes per open";
  EXPECT_LT(reserved, 1 << 20) << "address space grew by " << reserved << " bytes per open";
  // Never opened: nothing to reopen, nothing touched.
  BMP frame{0xdeadbeef, -1, -2, 0xdeadbeef, nullptr};
  EXPECT_FALSE(capturer.CaptureImage(frame));
  EXPECT_EQ(frame.size, 0xdeadbeefu);
  EXPECT_EQ(frame.data, nullptr);
}

}  // namespace
