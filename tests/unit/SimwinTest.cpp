// The simulated desktop must be as strict as Windows, or the other suites
// prove nothing: misuse is recorded as a breach.
#include <atomic>

#include "CaptureFixture.h"
#include "simwin/control_dxgi.h"

namespace {

class SimwinStrictnessTest : public SimwinTest {};

TEST_F(SimwinStrictnessTest, MisuseIsRecordedAsABreach) {
  struct Case {
    const char* name;
    std::function<void()> misuse;
  } cases[] = {
      {"ReleaseDC with another window",
       [] {
         HWND w = simwin::CreateTestWindow(Rect(0, 0, 10, 10));
         HDC dc = GetDC(w);
         EXPECT_EQ(ReleaseDC(nullptr, dc), 0);
         ReleaseDC(w, dc);
       }},
      {"DeleteDC of a DC from GetDC",
       [] {
         HDC dc = GetDC(nullptr);
         EXPECT_FALSE(DeleteDC(dc));
         ReleaseDC(nullptr, dc);
       }},
      {"ReleaseDC of a created DC",
       [] {
         HDC dc = CreateDCW(L"\\\\.\\DISPLAY1", nullptr, nullptr, nullptr);
         ASSERT_NE(dc, nullptr);
         EXPECT_EQ(ReleaseDC(nullptr, dc), 0);
         DeleteDC(dc);
       }},
      {"unhook of a hook never installed",
       [] { EXPECT_FALSE(UnhookWindowsHookEx(reinterpret_cast<HHOOK>(0x42))); }},
      {"double CloseHandle",
       [] {
         HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
         CloseHandle(h);
         EXPECT_FALSE(CloseHandle(h));
       }},
      {"settings query without dmSize",
       [] {
         DEVMODEW dm{};
         EXPECT_FALSE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &dm));
       }},
      {"process walk without dwSize",
       [] {
         HANDLE h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
         PROCESSENTRY32W pe{};
         EXPECT_FALSE(Process32FirstW(h, &pe));
         CloseHandle(h);
       }},
      {"database query without a topology pointer",
       [] {
         UINT32 np = 1, nm = 1;
         DISPLAYCONFIG_PATH_INFO p{};
         DISPLAYCONFIG_MODE_INFO m{};
         EXPECT_NE(QueryDisplayConfig(QDC_DATABASE_CURRENT, &np, &p, &nm, &m, nullptr),
                   ERROR_SUCCESS);
       }},
      {"section without biSize",
       [] {
         BITMAPINFO info{};
         info.bmiHeader.biWidth = 4;
         info.bmiHeader.biHeight = -4;
         info.bmiHeader.biPlanes = 1;
         info.bmiHeader.biBitCount = 32;
         void* bits = nullptr;
         EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
         EXPECT_EQ(bits, nullptr);
       }},
      {"section deleted while selected",
       [] {
         BITMAPINFO info{};
         info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
         void* bits = nullptr;
         HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
         HDC mem = CreateCompatibleDC(nullptr);
         ASSERT_NE(SelectObject(mem, section), nullptr);
         EXPECT_FALSE(DeleteObject(section));
         DeleteDC(mem);
         EXPECT_TRUE(DeleteObject(section));
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    simwin::Reset();
    tc.misuse();
    EXPECT_EQ(simwin::Breaches().size(), 1u);
  }
  simwin::Reset();
}

TEST_F(SimwinStrictnessTest, OverridesApplyForTheirScopeOnly) {
  {
    simwin::Override o(&simwin::Overrides::IsWindow, [](HWND) -> BOOL { return FALSE; });
    EXPECT_FALSE(IsWindow(GetDesktopWindow()));
  }
  EXPECT_TRUE(IsWindow(GetDesktopWindow()));
}

// Where the stand-in would be kinder than Windows, code that only works on
// the kind stand-in would pass here and fail there.
class SimwinAsWindowsTest : public SimwinTest {};

// Only a new duplication delivers again; the lost one fails every
// acquisition, and the scripted frames wait for the new one.
TEST_F(SimwinAsWindowsTest, LostDuplicationStaysLost) {
  ID3D11Device* device = nullptr;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                              D3D11_SDK_VERSION, &device, nullptr, nullptr),
            S_OK);
  IDXGIDevice* dxgiDevice = nullptr;
  IDXGIAdapter* adapter = nullptr;
  IDXGIOutput* output = nullptr;
  IDXGIOutput1* output1 = nullptr;
  ASSERT_EQ(device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice)),
            S_OK);
  ASSERT_EQ(dxgiDevice->GetParent(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(&adapter)),
            S_OK);
  ASSERT_EQ(adapter->EnumOutputs(0, &output), S_OK);
  ASSERT_EQ(output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&output1)),
            S_OK);
  auto acquire = [](IDXGIOutputDuplication* duplication) {
    DXGI_OUTDUPL_FRAME_INFO info{};
    IDXGIResource* resource = nullptr;
    HRESULT hr = duplication->AcquireNextFrame(0, &info, &resource);
    if (resource) resource->Release();
    if (SUCCEEDED(hr)) duplication->ReleaseFrame();
    return hr;
  };
  simwin::dxgi::QueueResult(DXGI_ERROR_ACCESS_LOST);
  simwin::dxgi::QueueFrame();
  IDXGIOutputDuplication* lost = nullptr;
  ASSERT_EQ(output1->DuplicateOutput(device, &lost), S_OK);
  EXPECT_EQ(acquire(lost), DXGI_ERROR_ACCESS_LOST);
  EXPECT_EQ(acquire(lost), DXGI_ERROR_ACCESS_LOST);
  EXPECT_EQ(simwin::dxgi::QueuedOutcomes(), 1u);
  lost->Release();
  IDXGIOutputDuplication* fresh = nullptr;
  ASSERT_EQ(output1->DuplicateOutput(device, &fresh), S_OK);
  EXPECT_EQ(acquire(fresh), S_OK);
  fresh->Release();
  for (IUnknown* p : std::initializer_list<IUnknown*>{output1, output, adapter, dxgiDevice, device})
    p->Release();
}

TEST_F(SimwinAsWindowsTest, DesktopWindowCoversThePrimaryMonitorOnly) {
  simwin::Monitor primary;
  primary.width = 1280;
  primary.height = 800;
  simwin::Monitor left;
  left.deviceName = L"\\\\.\\DISPLAY2";
  left.x = -1024;
  left.y = -200;
  left.width = 1024;
  left.height = 768;
  left.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  simwin::SetMonitors({left, primary});
  RECT window{}, client{};
  ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &window));
  ASSERT_TRUE(GetClientRect(GetDesktopWindow(), &client));
  EXPECT_EQ(window, Rect(0, 0, 1280, 800));
  EXPECT_EQ(client, Rect(0, 0, 1280, 800));
  EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -1024);
  EXPECT_EQ(GetSystemMetrics(SM_YVIRTUALSCREEN), -200);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 2304);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1000);
}

TEST_F(SimwinAsWindowsTest, WindowDcOfNoWindowIsTheScreens) {
  HWND w = simwin::CreateTestWindow(Rect(0, 0, 4, 4));
  simwin::WindowOf(w).content = [](LONG, LONG) { return 0xFF00FF00u; };
  for (HDC screen : {GetWindowDC(nullptr), GetDC(nullptr)}) {
    ASSERT_NE(screen, nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 1);
    SelectObject(mem, bitmap);
    ASSERT_TRUE(BitBlt(mem, 0, 0, 8, 1, screen, 0, 2, SRCCOPY));
    uint32_t row[8];
    GetBitmapBits(bitmap, sizeof(row), row);
    for (LONG x = 0; x < 8; ++x) EXPECT_EQ(row[x], simwin::ScreenPixel(x, 2)) << x;
    EXPECT_EQ(row[0], 0xFF00FF00u) << "the window on the screen, not the desktop alone";
    DeleteDC(mem);
    DeleteObject(bitmap);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  }
}

// The section's bits are the bitmap's: a copy into it is there to read, top
// row first for a negative height and last row first for a positive one.
TEST_F(SimwinAsWindowsTest, SectionBitsAreTheBitmapsRows) {
  simwin::SetDesktopPixels([](LONG x, LONG y) { return static_cast<uint32_t>(y * 16 + x); });
  for (LONG height : {-3L, 3L}) {
    SCOPED_TRACE(height);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 5, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(simwin::Live().gdiObjects, 1);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    ASSERT_NE(SelectObject(mem, section), nullptr);
    ASSERT_TRUE(BitBlt(mem, 0, 0, 5, 3, screen, 1, 2, SRCCOPY));
    EXPECT_TRUE(GdiFlush());
    const auto* rows = static_cast<const uint32_t*>(bits);
    for (LONG y = 0; y < 3; ++y)
      for (LONG x = 0; x < 5; ++x) {
        const LONG row = height < 0 ? y : 2 - y;
        EXPECT_EQ(rows[row * 5 + x], simwin::ScreenPixel(1 + x, 2 + y)) << x << "," << y;
      }
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    EXPECT_TRUE(DeleteObject(section));
    EXPECT_EQ(simwin::Live().gdiObjects, 0);
  }
}

TEST_F(SimwinAsWindowsTest, WindowIsVisibleOnlyWithEveryAncestor) {
  HWND top = simwin::CreateTestWindow(Rect(0, 0, 40, 40));
  HWND middle = simwin::CreateTestWindow(Rect(0, 0, 20, 20));
  HWND child = simwin::CreateTestWindow(Rect(0, 0, 10, 10));
  simwin::WindowOf(middle).parent = top;
  simwin::WindowOf(child).parent = middle;
  EXPECT_TRUE(IsWindowVisible(child));
  simwin::WindowOf(top).visible = false;
  EXPECT_FALSE(IsWindowVisible(child));
  EXPECT_FALSE(IsWindowVisible(middle));
  simwin::WindowOf(top).visible = true;
  simwin::WindowOf(child).visible = false;
  EXPECT_FALSE(IsWindowVisible(child));
  EXPECT_TRUE(IsWindowVisible(middle));
}

LRESULT CALLBACK PassOn(int code, WPARAM w, LPARAM l) { return CallNextHookEx(nullptr, code, w, l); }

std::atomic<HHOOK> g_threadHook{nullptr};

DWORD WINAPI InstallHookAndReturn(LPVOID) {
  g_threadHook = SetWindowsHookExW(WH_MOUSE_LL, &PassOn, GetModuleHandleW(nullptr), 0);
  return 0;
}

TEST_F(SimwinAsWindowsTest, HookEndsWithTheThreadThatInstalledIt) {
  g_threadHook = nullptr;
  HANDLE thread = CreateThread(nullptr, 0, &InstallHookAndReturn, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  ASSERT_NE(g_threadHook.load(), nullptr);
  EXPECT_TRUE(simwin::InstalledHooks().empty());
  EXPECT_EQ(simwin::InjectMouseEvent(WM_MOUSEMOVE, 1, 1), 0);
  EXPECT_FALSE(UnhookWindowsHookEx(g_threadHook));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HOOK_HANDLE));
  auto breaches = simwin::Breaches();
  ASSERT_EQ(breaches.size(), 1u) << "a dead handle is a fault of the caller's";
  EXPECT_EQ(breaches[0], "UnhookWindowsHookEx of a hook that ended with its thread");
  simwin::Reset();
}

// Released at the end of the scope.
template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  void** Out() { return reinterpret_cast<void**>(&p); }
};

TEST_F(SimwinAsWindowsTest, OnlyADeviceOfTheOutputsOwnAdapterDuplicatesIt) {
  const std::wstring d1 = L"\\\\.\\DISPLAY1", d2 = L"\\\\.\\DISPLAY2";
  simwin::Monitor m1, m2;
  m1.deviceName = d1;
  m2.deviceName = d2;
  m2.x = 640;
  m2.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  simwin::SetMonitors({m1, m2});
  simwin::dxgi::Adapter integrated, discrete;
  integrated.outputs = {d2};
  integrated.flags = DXGI_ADAPTER_FLAG_SOFTWARE;
  discrete.outputs = {d1};
  discrete.borrowedOutputs = {d2};
  simwin::dxgi::SetAdapters({discrete, integrated});

  Com<IDXGIFactory1> factory;
  ASSERT_EQ(CreateDXGIFactory1(__uuidof(IDXGIFactory1), factory.Out()), S_OK);
  Com<IDXGIAdapter1> first, second, none;
  ASSERT_EQ(factory->EnumAdapters1(0, &first.p), S_OK);
  ASSERT_EQ(factory->EnumAdapters1(1, &second.p), S_OK);
  EXPECT_EQ(factory->EnumAdapters1(2, &none.p), DXGI_ERROR_NOT_FOUND);
  DXGI_ADAPTER_DESC1 desc{};
  ASSERT_EQ(second->GetDesc1(&desc), S_OK);
  EXPECT_EQ(desc.Flags, static_cast<UINT>(DXGI_ADAPTER_FLAG_SOFTWARE));
  EXPECT_EQ(desc.AdapterLuid.LowPart, 2u);

  Com<ID3D11Device> onDefault, onSecond, refused;
  EXPECT_EQ(D3D11CreateDevice(second.p, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                              D3D11_SDK_VERSION, &refused.p, nullptr, nullptr),
            E_INVALIDARG);
  ASSERT_EQ(D3D11CreateDevice(second.p, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                              D3D11_SDK_VERSION, &onSecond.p, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                              D3D11_SDK_VERSION, &onDefault.p, nullptr, nullptr),
            S_OK);

  // The discrete GPU lists the integrated one's screen after its own.
  Com<IDXGIOutput> own, listed, past, owned;
  ASSERT_EQ(first->EnumOutputs(0, &own.p), S_OK);
  ASSERT_EQ(first->EnumOutputs(1, &listed.p), S_OK);
  EXPECT_EQ(first->EnumOutputs(2, &past.p), DXGI_ERROR_NOT_FOUND);
  ASSERT_EQ(second->EnumOutputs(0, &owned.p), S_OK);
  Com<IDXGIOutput1> listed1, owned1;
  ASSERT_EQ(listed->QueryInterface(__uuidof(IDXGIOutput1), listed1.Out()), S_OK);
  ASSERT_EQ(owned->QueryInterface(__uuidof(IDXGIOutput1), owned1.Out()), S_OK);
  Com<IDXGIOutputDuplication> duplication;
  EXPECT_EQ(listed1->DuplicateOutput(onDefault.p, &duplication.p), DXGI_ERROR_UNSUPPORTED);
  EXPECT_EQ(owned1->DuplicateOutput(onDefault.p, &duplication.p), E_INVALIDARG);
  EXPECT_EQ(listed1->DuplicateOutput(onSecond.p, &duplication.p), E_INVALIDARG);
  EXPECT_EQ(owned1->DuplicateOutput(onSecond.p, &duplication.p), S_OK);
}

}  // namespace
