// What a duplicated output's colours are: its colour space, peak luminance
// and SDR white level, read at open and then at most once a second.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  void Read(IDXGIOutput6* output, const std::wstring& name);
  // Reads again when a second or more has passed since the last read.
  void Refresh(IDXGIOutput6* output, const std::wstring& name);
  // Back to unknown: SDR, white 1000, no peak.
  void Forget();

  bool Hdr() const { return m_hdr; }
  uint32_t WhiteLevel() const { return m_white; }
  float MaxNits() const { return m_maxNits; }

 private:
  bool ReadWhiteLevel(const std::wstring& name, uint32_t& white);

  bool m_hdr = false;
  uint32_t m_white = kDefaultWhite;
  float m_maxNits = 0.0f;
  ULONGLONG m_readAt = 0;
  // Kept and only grown, so that a steady frame allocates nothing.
  std::vector<DISPLAYCONFIG_PATH_INFO> m_paths;
  std::vector<DISPLAYCONFIG_MODE_INFO> m_modes;
};
