// A process-wide count that moves whenever the display configuration may
// have changed, so that a capturer need not ask the display driver before
// every frame whether its monitor is still what it was.
#pragma once

#include <cstdint>

#include "core/ProcessGlobals.h"
#include "platform/win32.h"

class DisplayGeneration {
 public:
  // The generation, after comparing the virtual screen's origin, size and
  // monitor count with the last ones seen when the last comparison is
  // kMetricsIntervalMs old at `now` (a tick count): a difference moves it,
  // in case the change's broadcast has not arrived yet.
  static uint32_t Current(uint64_t now);
  // Each metric costs a wineserver round trip under Wine (some 50 µs, more
  // than a PrintWindow frame's share); on Windows it is a read of shared
  // memory.
  static const uint64_t kMetricsIntervalMs = 100;
  // True while a window hears the display broadcasts; without one, a
  // change may move nothing, and every check must read the display.
  static bool Watched();
  // The virtual screen, compared as Current compares it, whatever the
  // time: origin and size as the metrics give them, with no sum that could
  // overflow.
  static DisplayMetrics VirtualScreen();

  // A check that found no window watching; after kUnwatchedChecks of them
  // the hook thread is asked, once per tracker, to make its window. Under
  // Wine a window on a thread that ends costs some 500 bytes and 30 ms, so
  // a tracker that lives for a frame or two (a capturer made and deleted at
  // once) makes none: its few checks read the display.
  static void NoteUnwatchedCheck();
  static const int kUnwatchedChecks = 30;
  // The thread message that asks the hook thread for its window.
  static const UINT kWatchRequest = WM_APP + 0x5A;

  // The hook thread's hidden top-level window (a message-only window gets
  // no broadcasts), made and destroyed on that thread; null when it could
  // not be made.
  static HWND CreateWatchWindow();
  static void DestroyWatchWindow(HWND window);

 private:
  static LRESULT CALLBACK WatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
