// Child of the mouse-hook tests: constructs and destroys capturers in the
// order its arguments give ("+a" constructs a, "-a" destroys it), so that
// the parent can read the hook thread's start-up lines from its stdout.
//
// Before each step it prints the step as a marker; after it, it waits for a
// line on stdin, so the parent decides when the next step may begin and the
// lines of one step cannot slip behind the next marker.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "StubCapturer.h"

namespace {

void Marker(const std::string& text) {
  std::printf("[%s]\n", text.c_str());
  std::fflush(stdout);
}

bool AwaitParent() {
  char line[16];
  return std::fgets(line, sizeof(line), stdin) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::unique_ptr<StubCapturer>> capturers;
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    if (step.size() < 2 || (step[0] != '+' && step[0] != '-')) return 2;
    Marker(step);
    if (step[0] == '+')
      capturers[step.substr(1)] = std::make_unique<StubCapturer>();
    else if (capturers.erase(step.substr(1)) != 1)
      return 3;
    if (!AwaitParent()) return 4;
  }
  Marker("end");
  return AwaitParent() ? 0 : 4;
}
