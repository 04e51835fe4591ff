/*
 * Gathers an output's colour state from two sources: DXGI's output description for HDR and peak
 * luminance, the display configuration for SDR white. The white level is queried first, because
 * running out of memory there must leave the earlier values whole. Refresh goes through Read once
 * the stored tick is old enough, and the path and mode buffers are reused between reads.
 */
#include "dxgi/OutputColor.h"

#include <cwchar>

#include "core/Scratch.h"

namespace {

const ULONGLONG kReadIntervalMs = 1000;

}  // namespace

OutputColor::~OutputColor() {
  delete[] m_paths;
  delete[] m_modes;
}

bool OutputColor::Read(IDXGIOutput6* output, const std::wstring& name) {
  uint32_t white = kDefaultWhite;
  const WhiteRead read = ReadWhiteLevel(name, white);
  if (read == WhiteRead::kNoMemory) return false;
  m_readAt = GetTickCount64();
  // An unknown level replaces the earlier one with the default and still counts as a read, so it
  // is not retried until the interval has passed.
  m_white = read == WhiteRead::kRead ? white : kDefaultWhite;
  DXGI_OUTPUT_DESC1 desc{};
  if (output && SUCCEEDED(output->GetDesc1(&desc))) {
    m_hdr = desc.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
    m_maxNits = desc.MaxLuminance > 0.0f ? desc.MaxLuminance : 0.0f;
  } else {
    m_hdr = false;
    m_maxNits = 0.0f;
  }
  return true;
}

bool OutputColor::Refresh(IDXGIOutput6* output, const std::wstring& name) {
  // At 999 ms elapsed the kept values stand; at 1000 ms Read runs.
  return GetTickCount64() - m_readAt < kReadIntervalMs || Read(output, name);
}

void OutputColor::Forget() {
  m_hdr = false;
  m_white = kDefaultWhite;
  m_maxNits = 0.0f;
  m_readAt = 0;
}

OutputColor::WhiteRead OutputColor::ReadWhiteLevel(const std::wstring& name, uint32_t& white) {
  UINT32 pathCount = 0, modeCount = 0;
  LONG result = ERROR_INSUFFICIENT_BUFFER;
  // The paths may grow between the two calls; a second round takes that.
  for (int round = 0; round < 2 && result == ERROR_INSUFFICIENT_BUFFER; ++round) {
    if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount) !=
        ERROR_SUCCESS)
      return WhiteRead::kUnknown;
    if (pathCount == 0) return WhiteRead::kUnknown;
    if (!Reserve(m_paths, m_pathCapacity, pathCount) ||
        !Reserve(m_modes, m_modeCapacity, modeCount))
      return WhiteRead::kNoMemory;
    result = QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, m_paths, &modeCount, m_modes,
                                nullptr);
  }
  // Still too small after the second round also ends here, as unknown.
  if (result != ERROR_SUCCESS) return WhiteRead::kUnknown;
  for (UINT32 i = 0; i < pathCount; ++i) {
    const DISPLAYCONFIG_PATH_INFO& path = m_paths[i];
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof(source);
    source.header.adapterId = path.sourceInfo.adapterId;
    source.header.id = path.sourceInfo.id;
    if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) continue;
    // Bounds the comparison below to the 32-character array.
    source.viewGdiDeviceName[31] = L'\0';
    if (name != source.viewGdiDeviceName) continue;
    DISPLAYCONFIG_SDR_WHITE_LEVEL level{};
    level.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL;
    level.header.size = sizeof(level);
    // The name belongs to the path's source, but the white level to its target, the monitor.
    level.header.adapterId = path.targetInfo.adapterId;
    level.header.id = path.targetInfo.id;
    if (DisplayConfigGetDeviceInfo(&level.header) != ERROR_SUCCESS || level.SDRWhiteLevel == 0)
      return WhiteRead::kUnknown;
    // In thousandths of 80 nits: 2500 is 200 nits.
    white = level.SDRWhiteLevel;
    return WhiteRead::kRead;
  }
  return WhiteRead::kUnknown;
}
