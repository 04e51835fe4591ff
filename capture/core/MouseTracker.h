// The process-wide low-level mouse hook that records the last mouse
// position for cursor drawing. One instance while any capturer lives.
#pragma once

#include "platform/win32.h"

class MouseTracker {
 public:
  static MouseTracker* Acquire();
  static void Release();

  static DWORD WINAPI HookThreadProc(LPVOID);
  static LRESULT CALLBACK HookProc(int code, WPARAM message, LPARAM data);

  ~MouseTracker();

 private:
  MouseTracker() = default;
};
