// Frames that are black in every colour byte, and why a run may get only
// such frames while every capture succeeds.
#pragma once

#include <string>

#include "ZTWinScreenCapture.h"

// Whether no pixel has colour: in BGRA8 its blue, green and red bytes are
// all 0 (alpha aside: GDI leaves it as the display gives it); in RGBA16F
// none of its red, green and blue halves is above 0 (a negative or NaN one
// is shown as black too).
bool ColourBlack(const BMP& frame, ZTPixelFormat format);

// What a run knows of its target when every frame came black.
struct BlackContext {
  std::string backend;        // the back end that captured, auto's choice for auto
  bool desktopWindow = false; // the target is the desktop window, or a part of it
  bool underWine = false;
  bool offMonitors = false;   // the target meets no monitor
  bool sceneOffTarget = false;  // --scene, and its window lies outside the target
};

// The likely cause, or empty when none is known (black may be the truth).
std::string BlackFrameReason(const BlackContext& context);

// Whether this process runs under Wine.
bool UnderWine();
