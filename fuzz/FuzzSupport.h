// Shared by the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "TestCapturer.h"
#include "simwin/control.h"

// Stops the run as a crash does, so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

// One capturer for the whole run: it holds the mouse tracker, so that no
// input starts and stops the tracker's thread.
inline TestCapturer& RunCapturer() {
  static TestCapturer* capturer = [] {
    simwin::Reset();
    return new TestCapturer;
  }();
  return *capturer;
}
