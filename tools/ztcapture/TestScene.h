// A window showing a moving test pattern while it lives, so that an empty
// display has something to capture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/win32.h"

// The pattern's pixel at client (x, y) in animation step t, as 0xAARRGGBB.
inline uint32_t ScenePixel(int x, int y, unsigned t) {
  uint32_t r = static_cast<uint32_t>(x + 4 * t) & 0xFF;
  uint32_t g = static_cast<uint32_t>(2 * y) & 0xFF;
  uint32_t b = static_cast<uint32_t>((x ^ y) + t) & 0xFF;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

#ifdef _WIN32
// Paints width x height pixels of dc from its corner, pixel(x, y) giving
// each as 0xAARRGGBB.
template <class Pixel>
void PaintPixels(HDC dc, int width, int height, Pixel pixel) {
  if (width <= 0 || height <= 0) return;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = pixel(x, y);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, pixels.data(), &bi,
                    DIB_RGB_COLORS);
}
#endif

class TestScene {
 public:
  static constexpr const wchar_t* kTitle = L"ztcapture scene";
  static constexpr int kLeft = 100, kTop = 100, kWidth = 640, kHeight = 480;

  // The window's top-left on the virtual desktop.
  explicit TestScene(POINT origin = {kLeft, kTop});
  ~TestScene();
  TestScene(const TestScene&) = delete;
  TestScene& operator=(const TestScene&) = delete;

  HWND Window() const { return m_window; }

 private:
  HWND m_window = nullptr;
#ifdef _WIN32
  void Run(POINT origin);
  std::thread m_thread;
  std::atomic<bool> m_ready{false};
#endif
};
