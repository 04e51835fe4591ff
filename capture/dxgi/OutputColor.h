// What a duplicated output's colours are: its colour space, peak luminance
// and SDR white level, read at open and then at most once a second.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"
#ifdef _WIN32
#include <dxgi1_6.h>
#endif

class OutputColor {
 public:
  // SDR white of an SDR desktop, in thousandths of 80 nits.
  static constexpr uint32_t kDefaultWhite = 1000;

  // Reads them now: colour space and peak from output (null: unknown), the
  // white level from the display path whose source is the device `name`.
  // False, changing nothing, when memory for the display configuration
  // cannot be had: a white level guessed then would tone-map every frame
  // wrongly.
  bool Read(IDXGIOutput6* output, const std::wstring& name);
  // Reads again when a second or more has passed since the last read; false
  // as Read is, and the next call tries again.
  bool Refresh(IDXGIOutput6* output, const std::wstring& name);
  // Back to unknown: SDR, white 1000, no peak.
  void Forget();

  OutputColor() = default;
  ~OutputColor();
  OutputColor(const OutputColor&) = delete;
  OutputColor& operator=(const OutputColor&) = delete;

  bool Hdr() const { return m_hdr; }
  uint32_t WhiteLevel() const { return m_white; }
  float MaxNits() const { return m_maxNits; }

 private:
  enum class WhiteRead { kRead, kUnknown, kNoMemory };
  WhiteRead ReadWhiteLevel(const std::wstring& name, uint32_t& white);

  bool m_hdr = false;
  uint32_t m_white = kDefaultWhite;
  float m_maxNits = 0.0f;
  ULONGLONG m_readAt = 0;
  // Kept and only grown, so that a steady frame allocates nothing.
  DISPLAYCONFIG_PATH_INFO* m_paths = nullptr;
  UINT32 m_pathCapacity = 0;
  DISPLAYCONFIG_MODE_INFO* m_modes = nullptr;
  UINT32 m_modeCapacity = 0;
};
