// The test-facing side of the simulated Magnification API and of the
// thread-local storage beside it.
#pragma once

#include <vector>

#include "control.h"

namespace simwin::mag {

// Where MagSetWindowSource runs the image-scaling callback.
enum class Delivery { OnCallingThread, OnOtherThread, Never };

struct Behaviour {
  bool initializeFails = false;
  Delivery delivery = Delivery::OnCallingThread;
  // The source header; a width or height of 0 takes the source rectangle's.
  GUID format = GUID_WICPixelFormat32bppRGBA;
  UINT width = 0, height = 0;
  // The window the callback is called for; null for the magnifier itself.
  HWND callbackWindow = nullptr;
  bool refuseFilterList = false;
};
void SetBehaviour(const Behaviour& behaviour);

struct FilterList {
  HWND magnifier = nullptr;
  DWORD mode = 0;
  std::vector<HWND> windows;
};
struct SourceCall {
  HWND magnifier = nullptr;
  RECT rect{};
};
struct Calls {
  int initialize = 0;  // successful ones
  int uninitialize = 0;
  std::vector<SourceCall> sources;
  std::vector<FilterList> filterLists;
  int callbacksRun = 0;
};
Calls GetCalls();

// The callback registered for a magnifier window; null when none is.
MagImageScalingCallback CallbackOf(HWND magnifier);
// Renders the magnifier now, outside any MagSetWindowSource, as the runtime
// may at any time: runs its callback on the calling thread with its last
// source. False when nothing ran.
bool Render(HWND magnifier);

// Every index TlsAlloc has handed out in this process, oldest first. Thread
// storage is process state: Reset leaves it alone.
std::vector<DWORD> TlsIndices();

}  // namespace simwin::mag
