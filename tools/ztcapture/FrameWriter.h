// Writes frames as PNG files into a folder, or raw BGRA to a stream.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ZTWinScreenCapture.h"

class FrameWriter {
 public:
  // An empty folder and a null stream write nothing.
  FrameWriter(std::string folder, std::FILE* raw);
  bool Write(const BMP& frame, int index, std::string& error);

 private:
  std::string m_folder;
  std::FILE* m_raw;
  std::vector<unsigned char> m_rgba;
};
