/*
 * Writes a text file of frame times: Open starts it with the header, then Add appends one flushed
 * line per frame, measured from the first.
 */
#include "TimestampFile.h"

#include <filesystem>

TimestampFile::~TimestampFile() {
  if (m_file) std::fclose(m_file);
}

bool TimestampFile::Open(const std::string& path) {
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
#ifdef _WIN32
  m_file = _wfopen(p.c_str(), L"wb");
#else
  m_file = std::fopen(p.c_str(), "wb");
#endif
  return m_file && std::fputs("# timestamp format v2\n", m_file) >= 0 && std::fflush(m_file) == 0;
}

bool TimestampFile::Add(const ZTFrameInfo& info) {
  if (!m_file) return true;
  int64_t t = info.presentTime100ns;
  if (t == 0 || (!m_first && t <= m_last)) t = info.captureTime100ns;
  // A microsecond, the file's resolution.
  if (!m_first && t <= m_last) t = m_last + 10;
  // Taken after the fallback above, so the first line is 0.000 whichever clock supplied it.
  if (m_first) m_origin = t;
  m_first = false;
  m_last = t;
  // 333667 ticks after the origin give 33366 us, printed as 33.366; the remainder is zero-padded,
  // so 5 us prints as 0.005.
  const int64_t us = (t - m_origin) / 10;
  return std::fprintf(m_file, "%lld.%03lld\n", static_cast<long long>(us / 1000),
                      static_cast<long long>(us % 1000)) > 0 &&
         std::fflush(m_file) == 0;
}
