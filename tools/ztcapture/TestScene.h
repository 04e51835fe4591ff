// A window showing a moving test pattern while it lives, so that an empty
// display has something to capture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/win32.h"

// The pattern's pixel at client (x, y) in animation step t, as 0xAARRGGBB.
inline uint32_t ScenePixel(int x, int y, unsigned t) {
  uint32_t r = static_cast<uint32_t>(x + 4 * t) & 0xFF;
  uint32_t g = static_cast<uint32_t>(2 * y) & 0xFF;
  uint32_t b = static_cast<uint32_t>((x ^ y) + t) & 0xFF;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

class TestScene {
 public:
  static constexpr const wchar_t* kTitle = L"ztcapture scene";
  static constexpr int kLeft = 100, kTop = 100, kWidth = 640, kHeight = 480;

  TestScene();
  ~TestScene();
  TestScene(const TestScene&) = delete;
  TestScene& operator=(const TestScene&) = delete;

  HWND Window() const { return m_window; }

 private:
  HWND m_window = nullptr;
#ifdef _WIN32
  void Run();
  std::thread m_thread;
  std::atomic<bool> m_ready{false};
#endif
};
