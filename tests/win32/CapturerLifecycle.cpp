// Child of the mouse-hook tests: constructs and destroys capturers in the
// order its arguments give ("+a" constructs a, "-a" destroys it, "!a" has a
// start the DPI helper), so that the parent can read from its stdout the
// hook thread's start-up lines and nothing else.
//
// Before each step it prints the step as a marker; after it, it waits for a
// line on stdin, so the parent decides when the next step may begin and the
// lines of one step cannot slip behind the next marker.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "TestCapturer.h"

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
  std::map<std::string, std::unique_ptr<TestCapturer>> capturers;
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    if (step.size() < 2 || (step[0] != '+' && step[0] != '-' && step[0] != '!')) return 2;
    Marker(step);
    std::string name = step.substr(1);
    if (step[0] == '+') {
      capturers[name] = std::make_unique<TestCapturer>();
    } else if (step[0] == '!') {
      if (!capturers.count(name) || !capturers[name]->RunDpiMonitorServer()) return 5;
    } else if (capturers.erase(name) != 1) {
      return 3;
    }
    if (!AwaitParent()) return 4;
  }
  Marker("end");
  return AwaitParent() ? 0 : 4;
}
