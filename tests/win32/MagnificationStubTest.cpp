// The Magnification API is taken whole from the system folder or not at
// all. Each case runs in a process of its own: the library looks the DLL up
// once per process.
#include <gtest/gtest.h>

#include <string>

#include "WinTestSupport.h"
#include "ZTMagnifierCapture.h"

namespace {

// The stub DLL copied to path for the test's life.
class PlacedStub {
 public:
  explicit PlacedStub(std::wstring path) : path_(std::move(path)) {
    placed_ = CopyFileW((ModuleDir() + L"MagnificationStub.dll").c_str(), path_.c_str(), FALSE);
  }
  // Unloaded first should the library have kept it, or the file would stay
  // for every later program of the Wine session.
  ~PlacedStub() {
    while (HMODULE left = GetModuleHandleW(L"Magnification.dll")) FreeLibrary(left);
    if (placed_) DeleteFileW(path_.c_str());
  }
  PlacedStub(const PlacedStub&) = delete;
  PlacedStub& operator=(const PlacedStub&) = delete;
  bool placed() const { return placed_ != FALSE; }

 private:
  std::wstring path_;
  BOOL placed_;
};

bool StubWasLoaded() {
  wchar_t value[16] = {};
  return GetEnvironmentVariableW(L"ZT_MAGNIFICATION_STUB", value, 16) > 0;
}

// The capturer opens nothing and delivers nothing; the stub, if it was
// loaded, is gone again (and none of its functions ran: they end the process).
void ExpectNoMagnifier() {
  ZTMagnifierCapture capturer;
  capturer.SetCallBackData([](void*, int, int) { ADD_FAILURE() << "no frame can come"; });
  EXPECT_FALSE(capturer.CreateCapturer(nullptr, RECT{}));
  BMP frame{};
  EXPECT_FALSE(capturer.CaptureImage(frame));
  EXPECT_EQ(GetModuleHandleW(L"Magnification.dll"), nullptr);
}

TEST(MagnificationStubTest, HalfPresentInTheSystemFolderIsLoadedAndLetGo) {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  PlacedStub stub(std::wstring(system, n) + L"\\Magnification.dll");
  ASSERT_TRUE(stub.placed());
  ExpectNoMagnifier();
  EXPECT_TRUE(StubWasLoaded()) << "the case did not reach the loader";
}

TEST(MagnificationStubTest, CopyBesideTheProgramIsNeverLoaded) {
  PlacedStub stub(ModuleDir() + L"Magnification.dll");
  ASSERT_TRUE(stub.placed());
  ExpectNoMagnifier();
  EXPECT_FALSE(StubWasLoaded());
}

}  // namespace
