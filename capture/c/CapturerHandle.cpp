#include "c/CapturerHandle.h"

#include "ZTAutoCapture.h"
#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTMagnifierCapture.h"
#include "ZTPrintWindowCapture.h"

namespace {

const uint32_t kLive = 0x5A54430Au;
const uint32_t kDestroyed = 0x64656164u;

std::unique_ptr<ZTWinScreenCapture> MakeBackend(int backend) {
  switch (backend) {
    case ZT_BACKEND_GDI:
      return std::make_unique<ZTGDIScreenCapture>();
    case ZT_BACKEND_PRINTWINDOW:
      return std::make_unique<ZTPrintWindowCapture>();
    case ZT_BACKEND_D3D9:
      return std::make_unique<ZTDXScreenCapture>();
    case ZT_BACKEND_DXGI:
      return std::make_unique<ZTDXGIScreenCapture>();
    case ZT_BACKEND_MAGNIFIER:
      return std::make_unique<ZTMagnifierCapture>();
    case ZT_BACKEND_AUTO:
      return std::make_unique<ZTAutoCapture>();
    default:
      return nullptr;
  }
}

// A destroyed handle's memory is freed: reading its tag is the one read
// made of it, on purpose, and must not stop a sanitized build.
#if defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
uint32_t TagOf(const volatile uint32_t* tag) {
  return *tag;
}

}  // namespace

zt_capturer::zt_capturer(std::unique_ptr<ZTWinScreenCapture> capturer)
    : m_tag(kLive), m_capturer(std::move(capturer)) {}

zt_capturer::~zt_capturer() {
  // Volatile, so that the store is not dropped as dead before the free.
  *static_cast<volatile uint32_t*>(&m_tag) = kDestroyed;
}

zt_capturer* zt_capturer::Create(int backend) {
  std::unique_ptr<ZTWinScreenCapture> capturer = MakeBackend(backend);
  if (!capturer) return nullptr;
  return new zt_capturer(std::move(capturer));
}

void zt_capturer::Destroy(zt_capturer* handle) {
  if (Of(handle)) delete handle;
}

ZTWinScreenCapture* zt_capturer::Of(const zt_capturer* handle) {
  if (!handle || TagOf(&handle->m_tag) != kLive) return nullptr;
  return handle->m_capturer.get();
}
