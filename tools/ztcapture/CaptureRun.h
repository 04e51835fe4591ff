// One ztcapture run: open the back end on the target, capture, write the
// frames, report.
#pragma once

#include <cstdio>
#include <ostream>

#include "CaptureOptions.h"

// Exit codes of a run.
enum RunResult {
  kRunOk = 0,
  kRunNotOpened = 1,
  kRunUsage = 2,
  kRunFramesFailed = 3,
  kRunOutputFailed = 4,  // the folder or a frame could not be written
  kRunSizeChanged = 5,   // the frame size changed in a raw stream
};

// Answers (the monitor and window lists) go to out, raw frames to rawOut;
// progress, errors and the summary to log.
int RunCapture(const CaptureOptions& options, std::FILE* rawOut, std::ostream& out,
               std::ostream& log);
