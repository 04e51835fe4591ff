// The test-facing side of the simulated Direct3D 9: adapters, surface
// layout, failure switches for interface methods, and what was called.
// Reset() returns all of it to the defaults below.
#pragma once

#include <vector>

#include "d3d9.h"
#include "step_faults.h"

namespace simwin::d3d9 {

// Adapter i drives the monitor Monitors()[monitors[i]]; an index past the
// list names a monitor that has gone (no handle, no mode). By default there
// is one adapter per monitor, in the monitors' order.
void SetAdapters(std::vector<int> monitors);

// Bytes added to the end of every row of surfaces created from now on, so
// that the pitch exceeds width * 4. The padding reads as 0xCD.
void SetRowPadding(UINT bytes);

// The front buffer reads opaque black whatever the screen shows, as some
// drivers and Wine deliver it.
void SetFrontBufferBlack(bool black);

// Interface methods whose failure can be scripted. Free functions
// (Direct3DCreate9, MonitorFromRect, GetMonitorInfoW) use simwin::Override.
enum class Step {
  GetAdapterDisplayMode,
  CreateDevice,
  CreateOffscreenPlainSurface,
  GetFrontBufferData,
  LockRect,
};

// The next `times` calls of `step` fail with `hr` and do nothing else.
void FailNext(Step step, HRESULT hr = D3DERR_NOTAVAILABLE, int times = 1);

namespace detail {
void FailAlways(Step step, HRESULT hr);
void StopFailing(Step step);
}  // namespace detail

// Every call of `step` fails with `hr` while the object lives.
using ScopedFailure =
    ScopedStepFailure<Step, D3DERR_NOTAVAILABLE, &detail::FailAlways, &detail::StopFailing>;

struct DeviceCreation {
  UINT adapter = 0;
  D3DDEVTYPE deviceType{};
  HWND focusWindow = nullptr;
  DWORD behaviorFlags = 0;
  D3DPRESENT_PARAMETERS params{};
};

struct SurfaceCreation {
  UINT width = 0, height = 0;
  D3DFORMAT format{};
  D3DPOOL pool{};
  bool sharedHandle = false;  // a shared-handle pointer was passed
};

struct Lock {
  bool whole = false;  // no region: the whole surface
  RECT region{};
  DWORD flags = 0;
};

// Calls since Reset (scripted failures included) and the arguments of the
// last one of each kind.
struct Calls {
  int create = 0;  // Direct3DCreate9 calls that reached the simulation
  UINT sdkVersion = 0;
  int displayMode = 0;
  UINT displayModeAdapter = 0;
  int createDevice = 0;
  DeviceCreation device;
  int createSurface = 0;
  SurfaceCreation surface;
  int frontBuffer = 0;
  UINT frontBufferSwapChain = 0;
  int lock = 0;
  Lock lastLock;
  int unlock = 0;
};
Calls History();

}  // namespace simwin::d3d9
