#include "FrameWriter.h"

#include <cstdio>

#define STB_IMAGE_WRITE_IMPLEMENTATION
// Paths are UTF-8 (main makes the arguments so on Windows).
#define STBIW_WINDOWS_UTF8
#include <stb/stb_image_write.h>

FrameWriter::FrameWriter(std::string folder, std::FILE* raw)
    : m_folder(std::move(folder)), m_raw(raw) {}

bool FrameWriter::Write(const BMP& frame, int index, std::string& error) {
  if (m_raw && frame.size && std::fwrite(frame.data, 1, frame.size, m_raw) != frame.size) {
    error = "could not write a raw frame";
    return false;
  }
  if (m_raw) std::fflush(m_raw);
  if (m_folder.empty()) return true;
  // GDI leaves the fourth byte as the display gives it, often 0: the PNG
  // is written opaque so that it shows what the screen showed.
  m_rgba.resize(frame.size);
  for (uint32_t i = 0; i + 3 < frame.size; i += 4) {
    m_rgba[i] = frame.data[i + 2];
    m_rgba[i + 1] = frame.data[i + 1];
    m_rgba[i + 2] = frame.data[i];
    m_rgba[i + 3] = 0xFF;
  }
  char name[32];
  std::snprintf(name, sizeof name, "/frame_%04d.png", index);
  std::string path = m_folder + name;
  if (frame.width > 0 && frame.height > 0 &&
      !stbi_write_png(path.c_str(), frame.width, frame.height, 4, m_rgba.data(), frame.width * 4)) {
    error = "could not write " + path;
    return false;
  }
  return true;
}
