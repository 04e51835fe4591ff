// The times of a variable-rate video: a "timestamp format v2" file, one
// line per frame, milliseconds from the first frame, as MKV muxers read it
// (mkvmerge --timestamps 0:FILE).
#pragma once

#include <cstdio>
#include <string>

#include "ZTWinScreenCapture.h"

class TimestampFile {
 public:
  TimestampFile() = default;
  ~TimestampFile();
  TimestampFile(const TimestampFile&) = delete;
  TimestampFile& operator=(const TimestampFile&) = delete;

  // A UTF-8 path; false when it cannot be written. Without an Open, Add
  // writes nothing.
  bool Open(const std::string& path);
  // The line of a new image: its present time, or when it was taken where
  // the present is unknown or no later than the line before (an image that
  // brought only the pointer). Every line is later than the one before.
  bool Add(const ZTFrameInfo& info);

 private:
  std::FILE* m_file = nullptr;
  bool m_first = true;
  int64_t m_origin = 0;  // 100 ns, of the first line
  int64_t m_last = 0;
};
