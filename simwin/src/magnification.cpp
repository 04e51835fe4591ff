// The Magnification API over the simulated screen, and thread-local
// storage. What the stand-in assumes where the documentation is silent:
// - MagInitialize and MagUninitialize keep one count for the process; the
//   control class "Magnifier" exists while it is above 0, and every other
//   call fails while it is 0. A MagUninitialize with nothing to end, and one
//   that ends the runtime while a magnifier control lives, are breaches.
// - MagSetWindowSource renders at once: the control's image-scaling
//   callback runs inside the call (on the calling thread unless a test
//   moves it), provided the control has a non-empty client area. The source
//   image is the screen inside the source rectangle, rows of width x 4
//   bytes; the destination buffer, of the control's client size, is never
//   read back. The callback's result is not used.
#include <algorithm>
#include <map>
#include <thread>

#include "simwin/control_magnification.h"
#include "state.h"

using namespace simwin::detail;
using simwin::mag::Delivery;

const GUID GUID_WICPixelFormat32bppRGBA = {
    0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}};

namespace {

struct Control {
  MagImageScalingCallback callback = nullptr;
  RECT source{};
};

struct MagState {
  int initialised = 0;
  simwin::mag::Behaviour behaviour;
  simwin::mag::Calls calls;
  std::map<HWND, Control> controls;
};

// Guarded by S().mu.
MagState& M() {
  static MagState state;
  return state;
}

const struct Registration {
  Registration() {
    RegisterArea({[] {
                    std::lock_guard<std::mutex> lock(S().mu);
                    M() = MagState{};
                    SetSystemClass(WC_MAGNIFIERW, nullptr);
                  },
                  [](simwin::LiveCounts& c) {
                    std::lock_guard<std::mutex> lock(S().mu);
                    c.magnification = M().initialised;
                  }});
  }
} g_registration;

bool IsMagnifier(const simwin::Window& w) { return w.created && w.className == WC_MAGNIFIERW; }

// The live magnifier control `h` while the runtime is up, else null with
// the last error set; the caller holds S().mu.
simwin::Window* ControlWindow(HWND h) {
  simwin::Window* w = LiveWindowLocked(h);
  if (M().initialised == 0 || !w || !IsMagnifier(*w)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w;
}

MAGIMAGEHEADER Header(UINT width, UINT height, const GUID& format) {
  MAGIMAGEHEADER h{};
  h.width = width;
  h.height = height;
  h.format = format;
  h.stride = width * 4;
  h.cbSize = static_cast<SIZE_T>(h.stride) * height;
  return h;
}

// Runs the callback of `magnifier` for `source`; the caller does not hold
// S().mu. False when there is nothing to run.
bool RunCallback(HWND magnifier, RECT source, bool otherThread) {
  MagImageScalingCallback callback;
  HWND target;
  MAGIMAGEHEADER srcHeader, destHeader;
  std::vector<uint32_t> src, dest;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    simwin::Window* w = ControlWindow(magnifier);
    if (!w) return false;
    callback = M().controls[magnifier].callback;
    UINT viewW = static_cast<UINT>(w->rect.right - w->rect.left);
    UINT viewH = static_cast<UINT>(w->rect.bottom - w->rect.top);
    if (!callback || viewW == 0 || viewH == 0) return false;
    const auto& b = M().behaviour;
    UINT width = b.width ? b.width : static_cast<UINT>(source.right - source.left);
    UINT height = b.height ? b.height : static_cast<UINT>(source.bottom - source.top);
    srcHeader = Header(width, height, b.format);
    destHeader = Header(viewW, viewH, b.format);
    src.resize(static_cast<size_t>(width) * height);
    for (UINT y = 0; y < height; ++y)
      for (UINT x = 0; x < width; ++x)
        src[static_cast<size_t>(y) * width + x] = ScreenPixelLocked(
            source.left + static_cast<LONG>(x), source.top + static_cast<LONG>(y));
    dest.assign(static_cast<size_t>(viewW) * viewH, 0);
    target = b.callbackWindow ? b.callbackWindow : magnifier;
    ++M().calls.callbacksRun;
  }
  RECT clipped = source;
  auto run = [&] {
    callback(target, src.data(), srcHeader, dest.data(), destHeader, source, clipped, nullptr);
  };
  if (otherThread) {
    std::thread(run).join();
  } else {
    run();
  }
  return true;
}

// Thread-local storage lives as long as the process, like the indices that
// the library keeps in statics. Guarded by S().mu.
std::vector<DWORD>& TlsAllocated() {
  static std::vector<DWORD> indices;
  return indices;
}
// Indices start above 0 so that a slot used before TlsAlloc shows.
DWORD g_nextTlsIndex = 7;
thread_local std::map<DWORD, LPVOID> t_tlsValues;

bool TlsIndexValid(DWORD index, const char* call) {
  auto& all = TlsAllocated();
  if (std::find(all.begin(), all.end(), index) != all.end()) return true;
  Breach(std::string(call) + " of an index TlsAlloc did not hand out");
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

SIMWIN_DEFINE(BOOL, MagInitialize, (), ()) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (M().behaviour.initializeFails) return FALSE;
  if (M().initialised++ == 0) SetSystemClass(WC_MAGNIFIERW, &simwin::sim::DefWindowProcW);
  ++M().calls.initialize;
  return TRUE;
}

SIMWIN_DEFINE(BOOL, MagUninitialize, (), ()) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (M().initialised == 0) {
    Breach("MagUninitialize without a MagInitialize to end");
    return FALSE;
  }
  ++M().calls.uninitialize;
  if (--M().initialised > 0) return TRUE;
  SetSystemClass(WC_MAGNIFIERW, nullptr);
  for (const auto& [h, w] : S().windows)
    if (IsMagnifier(w) && !w.destroyed) {
      Breach("MagUninitialize ended the runtime while a magnifier control lives");
      break;
    }
  return TRUE;
}

SIMWIN_DEFINE(BOOL, MagSetImageScalingCallback, (HWND h, MagImageScalingCallback callback),
              (h, callback)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!ControlWindow(h)) return FALSE;
  M().controls[h].callback = callback;
  return TRUE;
}

SIMWIN_DEFINE(BOOL, MagSetWindowSource, (HWND h, RECT rect), (h, rect)) {
  Delivery delivery;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    M().calls.sources.push_back({h, rect});
    if (!ControlWindow(h)) return FALSE;
    M().controls[h].source = rect;
    delivery = M().behaviour.delivery;
  }
  if (delivery != Delivery::Never) RunCallback(h, rect, delivery == Delivery::OnOtherThread);
  return TRUE;
}

SIMWIN_DEFINE(BOOL, MagSetWindowFilterList, (HWND h, DWORD mode, int count, HWND* windows),
              (h, mode, count, windows)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (count < 0 || (count > 0 && !windows)) {
    Breach("MagSetWindowFilterList with a list that is not there");
    return FALSE;
  }
  M().calls.filterLists.push_back({h, mode, std::vector<HWND>(windows, windows + count)});
  if (!ControlWindow(h)) return FALSE;
  return M().behaviour.refuseFilterList ? FALSE : TRUE;
}

SIMWIN_DEFINE(DWORD, TlsAlloc, (), ()) {
  std::lock_guard<std::mutex> lock(S().mu);
  DWORD index = g_nextTlsIndex++;
  TlsAllocated().push_back(index);
  return index;
}

// Clears the last error when it succeeds, as TlsGetValue does, so that a
// stored null can be told from a failure.
SIMWIN_DEFINE(LPVOID, TlsGetValue, (DWORD index), (index)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!TlsIndexValid(index, "TlsGetValue")) return nullptr;
  SetLastError(ERROR_SUCCESS);
  auto it = t_tlsValues.find(index);
  return it == t_tlsValues.end() ? nullptr : it->second;
}

SIMWIN_DEFINE(BOOL, TlsSetValue, (DWORD index, LPVOID value), (index, value)) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (!TlsIndexValid(index, "TlsSetValue")) return FALSE;
  t_tlsValues[index] = value;
  return TRUE;
}

namespace simwin::mag {

void SetBehaviour(const Behaviour& behaviour) {
  std::lock_guard<std::mutex> lock(S().mu);
  M().behaviour = behaviour;
}

Calls GetCalls() {
  std::lock_guard<std::mutex> lock(S().mu);
  return M().calls;
}

MagImageScalingCallback CallbackOf(HWND magnifier) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = M().controls.find(magnifier);
  return it == M().controls.end() ? nullptr : it->second.callback;
}

bool Render(HWND magnifier) {
  RECT source;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    source = M().controls[magnifier].source;
  }
  return RunCallback(magnifier, source, false);
}

std::vector<DWORD> TlsIndices() {
  std::lock_guard<std::mutex> lock(S().mu);
  return TlsAllocated();
}

}  // namespace simwin::mag
