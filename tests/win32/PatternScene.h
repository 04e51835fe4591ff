// A scene for comparing real captures pixel for pixel: windows of this
// process that paint a computable pattern, a cursor of known pixels, the
// mouse moved as a user would, and frames saved for a look when they differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "WinTestSupport.h"
#include "ZTWinScreenCapture.h"

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline void PrintTo(const RECT& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

// The desktop that cmake/wine-run.sh starts by default: the primary
// \\.\DISPLAY1 at (0, 0) and \\.\DISPLAY2 left of it.
const RECT kPrimaryMonitor{0, 0, 1280, 800};
const RECT kSecondMonitor{-1024, 0, 0, 768};

// A display device's rectangle from its current settings; all zeros when
// it has none.
RECT MonitorRect(const wchar_t* device);

// Waits until every \\.\DISPLAYn, n from 1, shows rects[n - 1] and the
// virtual screen is their union: Wine may show an older layout for a while
// after a change. Fails naming what it shows.
::testing::AssertionResult ShowsMonitors(const std::vector<RECT>& rects, DWORD timeoutMs = 10000);

// The pattern at client (x, y) of the window numbered seed (1 to 15), as
// 0x00RRGGBB: within a window up to 1024 pixels square no two pixels are
// alike, nor are two windows' pixels, and every channel is 8 bits, which
// the 24-bit display keeps exactly.
inline uint32_t PatternPixel(int x, int y, int seed) {
  uint32_t r = static_cast<uint32_t>(x) & 0xFF;
  uint32_t g = static_cast<uint32_t>(y) & 0xFF;
  uint32_t b = static_cast<uint32_t>(seed << 4 | (x >> 8 & 3) << 2 | (y >> 8 & 3)) & 0xFF;
  return r << 16 | g << 8 | b;
}

// A top-level window of the calling thread that paints the pattern, also
// for PrintWindow (which asks with WM_PRINTCLIENT where there is no
// compositor). WS_POPUP by default: no frame, so the window is its client.
class PatternWindow {
 public:
  PatternWindow(RECT rect, int seed, DWORD style = WS_POPUP, HCURSOR cursor = nullptr);
  ~PatternWindow();
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  RECT WindowRect() const;
  // The client area on the screen.
  RECT ClientRect() const;
  // The pattern at a screen point inside the client area.
  std::optional<uint32_t> ScreenPixel(int x, int y) const;
  // From now on the client rectangle `client` shows the pattern of another
  // seed; the window repaints.
  void Mark(RECT client, int seed);
  // The pattern at client (x, y), the mark included.
  uint32_t ClientPixel(int x, int y) const;

 private:
  HWND hwnd_ = nullptr;
  int seed_;
  RECT mark_{};
  int markSeed_ = 0;
};

// Dispatches what is pending on this thread for a while, so that windows
// have painted and Wine has put their surfaces on the screen.
void Flush(DWORD ms = 200);

// A 32 x 32 colour cursor, opaque but for a transparent left column;
// pixel (column, row) is Pixel(column, row) with alpha 0xFF.
class KnownCursor {
 public:
  static constexpr int kSize = 32;
  static constexpr int kHotX = 3, kHotY = 5;
  KnownCursor();
  ~KnownCursor();
  KnownCursor(const KnownCursor&) = delete;
  KnownCursor& operator=(const KnownCursor&) = delete;
  HCURSOR handle() const { return cursor_; }
  // The cursor's colour at (column, row), nullopt where it is transparent.
  static std::optional<uint32_t> Pixel(int column, int row);

 private:
  HCURSOR cursor_ = nullptr;
};

// Moves the mouse to (x, y) on the screen with SendInput, as a user would.
// Returns where it went (rounding may differ by a pixel).
POINT MoveMouse(int x, int y);

// What a frame pixel should be, as 0x00RRGGBB; nullopt: anything goes.
using Expected = std::function<std::optional<uint32_t>(int x, int y)>;

// How many pixels that expected names differ from it in their low 24 bits
// (the fourth byte is the display's: 0 from Wine's 24-bit screen, 0xFF
// where the library drew the cursor);
// the first few are described in `first`.
int DifferingPixels(const BMP& frame, const Expected& expected, std::string* first = nullptr);

// expected, with the known cursor's hotspot at frame point `hotspot`.
Expected WithCursor(POINT hotspot, Expected under);

// Passes when no pixel differs; otherwise saves the frame as a PNG under the
// build tree and names it with the first differences.
::testing::AssertionResult FrameMatches(const BMP& frame, const Expected& expected);

// Takes frames, pumping this thread's messages between them, until one
// shows what expected says or the time is up; frame is the last one taken.
// For what arrives late: a cursor drawn where the mouse hook saw the mouse.
// The mouse is moved to `mouse` before every frame: a move made before the
// library's hook thread listens is never seen, so it is repeated.
void CaptureUntilMatch(ZTWinScreenCapture& capturer, BMP& frame, const Expected& expected,
                       POINT mouse, DWORD timeoutMs = 5000);

// Saves a frame as PNG for a look; returns the file's path or a reason.
std::string SaveFrame(const BMP& frame, const std::string& name);
