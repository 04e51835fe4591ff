// ztcapture: captures frames with one ZTWinScreenCapture back end.
#include <cstdio>
#include <iostream>

#include "CaptureOptions.h"
#include "CaptureRun.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
  CaptureOptions options;
  std::string message;
  int exitCode = 0;
  if (!ParseOptions(argc, argv, options, message, exitCode)) {
    std::cerr << message;
    return exitCode;
  }
#ifdef _WIN32
  // Raw frames are bytes: no line-feed translation.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  return RunCapture(options, stdout, std::cerr);
}
