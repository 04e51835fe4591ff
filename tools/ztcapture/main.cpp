// ztcapture: captures frames with one ZTWinScreenCapture back end.
#include <cstdio>
#include <iostream>

#include "CaptureOptions.h"
#include "CaptureRun.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fdopen _fdopen
#else
#include <unistd.h>
#endif

namespace {

// The library prints lines of its own on standard output, from a thread of
// its own, at any time; a stream of raw frames cannot carry them. The
// frames keep the original standard output and those lines go to standard
// error. Null when the descriptors cannot be rearranged.
std::FILE* TakeStdoutForFrames() {
  std::fflush(stdout);
  int frames = dup(1);
  if (frames < 0 || dup2(2, 1) < 0) return nullptr;
#ifdef _WIN32
  // Raw frames are bytes: no line-feed translation.
  _setmode(frames, _O_BINARY);
#endif
  return fdopen(frames, "wb");
}

}  // namespace

int main(int argc, char** argv) {
  CaptureOptions options;
  std::string message;
  int exitCode = 0;
  if (!ParseOptions(argc, argv, options, message, exitCode)) {
    std::cerr << message;
    return exitCode;
  }
  std::FILE* raw = nullptr;
  if (options.raw && !(raw = TakeStdoutForFrames())) {
    std::cerr << "ztcapture: cannot set standard output apart for raw frames\n";
    return kRunOutputFailed;
  }
  int result = RunCapture(options, raw, std::cerr);
  if (raw && std::fclose(raw) != 0 && result == kRunOk) result = kRunOutputFailed;
  return result;
}
