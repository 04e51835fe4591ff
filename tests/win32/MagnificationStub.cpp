// A Magnification.dll with only two of the functions that the capture
// library needs. Loading it says so in the process's environment; calling
// either function ends the process, since a half-present API must not be
// used at all.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) SetEnvironmentVariableW(L"ZT_MAGNIFICATION_STUB", L"loaded");
  return TRUE;
}

extern "C" __declspec(dllexport) BOOL WINAPI MagInitialize() { ExitProcess(99); }
extern "C" __declspec(dllexport) BOOL WINAPI MagUninitialize() { ExitProcess(99); }
