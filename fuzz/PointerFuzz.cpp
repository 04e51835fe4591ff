// The DXGI capturer's pointer: frames that report any position and
// visibility and bring shapes of any type, size, pitch and byte count
// (announced and delivered apart), on a monitor of any size and rotation,
// with failed shape reads and failed non-throwing allocations. Properties
// besides memory safety: a frame that comes back is whole, the receive
// buffer follows its growth rules (twice the need below 20000 bytes,
// exactly the need from there, Pitch x Height for a masked-colour shape
// that delivered fewer bytes, never smaller), and nothing is left alive.
#include <fuzzer/FuzzedDataProvider.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

#include "FuzzSupport.h"
#include "ZTDXGIScreenCapture.h"
#include "dxgi/SharedDuplication.h"
#include "simwin/control.h"
#include "simwin/control_dxgi.h"

struct ZTDXGITestPeer {
  static uint32_t ShapeBufferSize(ZTDXGIScreenCapture& c) {
    return c.m_shared ? c.m_shared->ShapeBufferSize() : 0;
  }
};

namespace {
// Non-throwing array allocations left before one fails; below 0 none does.
std::atomic<int> g_allocationsBeforeFailure{-1};
// A 32-bit host cannot grant the gigabytes that a broken shape may claim;
// refusing big grants models that without tripping the fuzzer's memory
// limit. Refusals are counted so that a round can tell.
const std::size_t kLargestGrant = std::size_t{256} << 20;
std::atomic<int> g_refusals{0};
}  // namespace

void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
  if (g_allocationsBeforeFailure.load() == 0) {
    g_allocationsBeforeFailure = -1;
    return nullptr;
  }
  if (n > kLargestGrant) {
    ++g_refusals;
    return nullptr;
  }
  if (g_allocationsBeforeFailure.load() > 0) --g_allocationsBeforeFailure;
  using Next = void* (*)(std::size_t, const std::nothrow_t&) noexcept;
  static const Next next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "_ZnamRKSt9nothrow_t"));
  return next(n, tag);
}

namespace {

simwin::dxgi::PointerShape Shape(FuzzedDataProvider& in) {
  simwin::dxgi::PointerShape s;
  const UINT types[] = {DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME,
                        DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR,
                        DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, 0, 8};
  s.type = in.ConsumeBool() ? in.PickValueInArray(types) : in.ConsumeIntegral<UINT>();
  s.width = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 600) : in.ConsumeIntegral<UINT>();
  s.height = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 1100) : in.ConsumeIntegral<UINT>();
  s.pitch = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 4096) : in.ConsumeIntegral<UINT>();
  s.hotSpot = {in.ConsumeIntegral<LONG>(), in.ConsumeIntegral<LONG>()};
  s.bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 40000));
  // What the frame announces may differ from what is delivered; a real
  // duplication announces at most a few megabytes.
  s.announcedSize = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<UINT>(1, 1u << 24);
  return s;
}

uint32_t Grown(uint32_t before, uint32_t needed) {
  if (needed <= before) return before;
  return needed < 20000 ? 2 * needed : needed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunCapturer();  // capturers then come and go without restarting the tracker
  FuzzedDataProvider in(data, size);
  simwin::Reset();
  simwin::Monitor m;
  m.width = in.ConsumeIntegralInRange<DWORD>(1, 48);
  m.height = in.ConsumeIntegralInRange<DWORD>(1, 48);
  m.orientation = in.ConsumeIntegralInRange<DWORD>(0, 3);
  simwin::SetMonitors({m});
  const RECT rect = {in.ConsumeIntegralInRange<LONG>(-8, 8), in.ConsumeIntegralInRange<LONG>(-8, 8),
                     in.ConsumeIntegralInRange<LONG>(0, 56), in.ConsumeIntegralInRange<LONG>(0, 56)};
  {
    ZTDXGIScreenCapture capturer;
    capturer.SetMonitorName(m.deviceName);
    capturer.SetCursorVisible(in.ConsumeBool());
    capturer.CreateCapturer(GetDesktopWindow(), rect);
    for (int round = in.ConsumeIntegralInRange<int>(1, 6); round > 0 && in.remaining_bytes(); --round) {
      simwin::dxgi::Frame f;
      f.lastMouseUpdateTime = in.ConsumeBool() ? 0 : 1;
      f.pointerPosition = {in.ConsumeIntegral<LONG>(), in.ConsumeIntegral<LONG>()};
      if (in.ConsumeBool())
        f.pointerPosition = {in.ConsumeIntegralInRange<LONG>(-600, 60),
                             in.ConsumeIntegralInRange<LONG>(-600, 60)};
      f.pointerVisible = in.ConsumeBool();
      if (in.ConsumeBool()) f.shape = Shape(in);
      const bool timeOut = in.ConsumeProbability<float>() < 0.1f;
      const bool shapeFails = in.ConsumeProbability<float>() < 0.1f;
      const bool allocationFails = in.ConsumeProbability<float>() < 0.1f;
      if (allocationFails) g_allocationsBeforeFailure = in.ConsumeIntegralInRange<int>(0, 3);
      // For this round only, so that no later round inherits it.
      std::optional<simwin::dxgi::ScopedFailure> shapeFailure;
      if (shapeFails) shapeFailure.emplace(simwin::dxgi::Step::GetFramePointerShape);
      const uint32_t before = ZTDXGITestPeer::ShapeBufferSize(capturer);
      g_refusals = 0;
      // An outcome left by a call that did not acquire is taken first.
      const bool fresh = simwin::dxgi::QueuedOutcomes() == 0;
      const bool shapeArrives = !timeOut && f.shape.has_value();
      const simwin::dxgi::PointerShape shape = shapeArrives ? *f.shape : simwin::dxgi::PointerShape{};
      if (timeOut)
        simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
      else
        simwin::dxgi::QueueFrame(std::move(f));

      BMP frame{};
      frame.data = nullptr;
      bool ok = capturer.CaptureImage(frame);
      if (ok && frame.data) {
        FUZZ_CHECK(frame.width >= 0 && frame.height >= 0);
        FUZZ_CHECK(frame.size == static_cast<uint32_t>(frame.width) * frame.height * 4u);
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < frame.size; ++i) sum = sum + frame.data[i];
      }
      const uint32_t after = ZTDXGITestPeer::ShapeBufferSize(capturer);
      const UINT needed = shape.announcedSize ? shape.announcedSize
                                              : static_cast<UINT>(shape.bytes.size());
      // The frame path ran GetPointer with this shape, nothing failed and
      // no reopen released the buffers.
      if (fresh && simwin::dxgi::QueuedOutcomes() == 0 && ok && frame.data && shapeArrives &&
          needed > 0 && !allocationFails && g_refusals == 0 && after != 0) {
        uint32_t expected = Grown(before, needed);
        bool read = !shapeFails && shape.bytes.size() <= expected;
        uint64_t masked = static_cast<uint64_t>(shape.pitch) * shape.height;
        if (read && shape.type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR &&
            shape.bytes.size() < masked && masked > expected && masked <= UINT32_MAX)
          expected = static_cast<uint32_t>(masked);
        FUZZ_CHECK(after == expected);
      }
      g_allocationsBeforeFailure = -1;
    }
  }
  FUZZ_CHECK(simwin::dxgi::LiveDuplications() == 0);
  FUZZ_CHECK(simwin::Live().comObjects == 0);
  FUZZ_CHECK(simwin::Breaches().empty());
  return 0;
}
