// One ztcapture run: open the back end on the target, capture, write the
// frames, report.
#pragma once

#include <cstdio>
#include <ostream>
#include <vector>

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

// What a paced run did, for a caller that measures it (the benchmarks).
struct RunPacing {
  std::vector<double> missMs;  // how late each call started after its deadline
  int frames = 0;              // of the stream
  int late = 0;                // deadlines that passed while a frame was captured
  int repeated = 0;
};

// Answers (the monitor and window lists) go to out, raw frames to rawOut;
// progress, errors and the summary to log.
int RunCapture(const CaptureOptions& options, std::FILE* rawOut, std::ostream& out,
               std::ostream& log, RunPacing* pacing = nullptr);
