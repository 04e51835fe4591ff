// Windows only: Magnification.dll is loaded once, from the system
// directory only, so that no copy planted beside the host can be loaded in
// its place, and it stays loaded for the life of the process.
#include "platform/MagnificationApi.h"

// Defined here rather than taken from the WIC import library, which this
// library does not link.
extern "C" const GUID GUID_WICPixelFormat32bppRGBA = {
    0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}};

namespace {

struct MagnificationFunctions {
  BOOL(WINAPI* initialize)() = nullptr;
  BOOL(WINAPI* uninitialize)() = nullptr;
  BOOL(WINAPI* setImageScalingCallback)(HWND, MagImageScalingCallback) = nullptr;
  BOOL(WINAPI* setWindowSource)(HWND, RECT) = nullptr;
  BOOL(WINAPI* setWindowFilterList)(HWND, DWORD, int, HWND*) = nullptr;
  DWORD error = ERROR_SUCCESS;  // why they are missing
};

template <class F>
bool Resolve(HMODULE module, const char* name, F& out) {
  FARPROC proc = GetProcAddress(module, name);
  out = reinterpret_cast<F>(reinterpret_cast<void*>(proc));
  return proc != nullptr;
}

// All of them or none.
MagnificationFunctions Load() {
  MagnificationFunctions f;
  HMODULE module = LoadLibraryExW(L"Magnification.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    f.error = ERROR_MOD_NOT_FOUND;
    return f;
  }
  bool complete = Resolve(module, "MagInitialize", f.initialize);
  complete = Resolve(module, "MagUninitialize", f.uninitialize) && complete;
  complete = Resolve(module, "MagSetImageScalingCallback", f.setImageScalingCallback) && complete;
  complete = Resolve(module, "MagSetWindowSource", f.setWindowSource) && complete;
  complete = Resolve(module, "MagSetWindowFilterList", f.setWindowFilterList) && complete;
  if (!complete) {
    FreeLibrary(module);
    f = MagnificationFunctions{};
    f.error = ERROR_PROC_NOT_FOUND;
  }
  return f;
}

// Loaded on first use, under the thread-safe initialisation of statics.
const MagnificationFunctions& Functions() {
  static const MagnificationFunctions functions = Load();
  return functions;
}

// The function, or null with the reason as the last error.
template <class F>
F Available(F MagnificationFunctions::*member) {
  const MagnificationFunctions& f = Functions();
  if (!(f.*member)) SetLastError(f.error);
  return f.*member;
}

}  // namespace

BOOL WINAPI MagInitialize() {
  auto fn = Available(&MagnificationFunctions::initialize);
  return fn ? fn() : FALSE;
}

BOOL WINAPI MagUninitialize() {
  auto fn = Available(&MagnificationFunctions::uninitialize);
  return fn ? fn() : FALSE;
}

BOOL WINAPI MagSetImageScalingCallback(HWND hwnd, MagImageScalingCallback callback) {
  auto fn = Available(&MagnificationFunctions::setImageScalingCallback);
  return fn ? fn(hwnd, callback) : FALSE;
}

BOOL WINAPI MagSetWindowSource(HWND hwnd, RECT rect) {
  auto fn = Available(&MagnificationFunctions::setWindowSource);
  return fn ? fn(hwnd, rect) : FALSE;
}

BOOL WINAPI MagSetWindowFilterList(HWND hwnd, DWORD dwFilterMode, int count, HWND* pHWND) {
  auto fn = Available(&MagnificationFunctions::setWindowFilterList);
  return fn ? fn(hwnd, dwFilterMode, count, pHWND) : FALSE;
}
