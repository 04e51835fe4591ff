// The object behind a zt_capturer handle: a tag that tells a live handle
// from a destroyed or foreign one, and the capturer it owns.
#pragma once

#include <cstdint>
#include <memory>

#include "ZTWinScreenCapture.h"
#include "zt_capture.h"

struct zt_capturer {
 public:
  // Null for an unknown back end; throws std::bad_alloc.
  static zt_capturer* Create(int backend);
  // Ignores whatever is not a live handle.
  static void Destroy(zt_capturer* handle);
  // The capturer of a live handle; null for anything else. Reads only the
  // tag of what it is given.
  static ZTWinScreenCapture* Of(const zt_capturer* handle);

 private:
  explicit zt_capturer(std::unique_ptr<ZTWinScreenCapture> capturer);
  ~zt_capturer();

  uint32_t m_tag;
  std::unique_ptr<ZTWinScreenCapture> m_capturer;
};
