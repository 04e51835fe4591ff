// Shared fixture: every test starts on a freshly reset simulated desktop
// and fails if it breached a pairing rule or left anything alive.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TestCapturer.h"
#include "ZTWinScreenCapture.h"
#include "core/ProcessGlobals.h"
#include "simwin/control.h"

namespace simwin {
inline void PrintTo(const LiveCounts&, std::ostream* os) { *os << "[" << DescribeLeaks() << "]"; }
}  // namespace simwin

class SimwinTest : public ::testing::Test {
 protected:
  void SetUp() override { simwin::Reset(); }
  void TearDown() override {
    for (const auto& b : simwin::Breaches()) ADD_FAILURE() << "simwin breach: " << b;
    EXPECT_EQ(simwin::Live(), simwin::LiveCounts{}) << "leaked: " << simwin::DescribeLeaks();
  }
};

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

inline RECT Rect(LONG l, LONG t, LONG r, LONG b) { return RECT{l, t, r, b}; }

// Polls until pred holds or two seconds pass; returns whether it held.
template <class Pred>
bool WaitUntil(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    Sleep(1);
  }
  return pred();
}

// Waits until the tracker's hook thread is pumping messages, so that its
// start-up lines are out.
inline void WaitForHookThread() {
  ASSERT_TRUE(WaitUntil([] { return !simwin::InstalledHooks().empty(); }));
  simwin::InjectMouseEvent(WM_NULL, 0, 0);
}

// Where a frame differs from what a pixel function says it should show.
template <class Expected>
::testing::AssertionResult FrameShows(const BMP& frame, Expected expected) {
  const auto* px = reinterpret_cast<const uint32_t*>(frame.data);
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x)
      if (px[y * frame.width + x] != expected(x, y))
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is 0x" << std::hex << px[y * frame.width + x]
               << ", expected 0x" << expected(x, y);
  return ::testing::AssertionSuccess();
}

inline BMP SentinelFrame() {
  BMP b;
  b.size = 0xdeadbeef;
  b.width = -1;
  b.height = -2;
  b.timestamp = 0xdeadbeef;
  b.data = reinterpret_cast<uint8_t*>(uintptr_t{0xdeadbeef});
  return b;
}

inline bool Untouched(const BMP& b) {
  BMP s = SentinelFrame();
  return b.size == s.size && b.width == s.width && b.height == s.height &&
         b.timestamp == s.timestamp && b.data == s.data;
}

// The primary monitor alone, small so that every frame stays cheap.
inline simwin::Monitor SmallPrimary(DWORD width, DWORD height) {
  simwin::Monitor m;
  m.width = width;
  m.height = height;
  m.desktopHorzRes = m.horzRes = static_cast<int>(width);
  return m;
}

// An opaque 3x3 white cursor with its hotspot at the top-left.
inline void ShowWhiteCursorAt(LONG x, LONG y) {
  simwin::CursorState cursor;
  cursor.flags = CURSOR_SHOWING;
  cursor.position = {x, y};
  cursor.image = simwin::ColorCursor(
      3, 3, [](LONG, LONG) { return 0xFFFFFFFFu; }, [](LONG, LONG) { return false; });
  simwin::SetCursor(cursor);
}
