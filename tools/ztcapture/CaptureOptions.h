// What one ztcapture run does, as the command line says it.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct CaptureOptions {
  std::string backend = "auto";
  // Exactly one target; with --scene and none given, the scene window.
  bool desktop = false;
  std::optional<std::string> windowTitle;
  std::optional<std::vector<long>> rect;  // left, top, right, bottom
  std::optional<std::string> monitor;
  std::optional<unsigned> targetId;
  int frames = 10;
  double fps = 0;  // 0: as fast as the back end goes
  bool cursor = true;
  std::string outDir;
  bool raw = false;
  // Each new image's present time, in "timestamp format v2"; the frames
  // written are then the new images only.
  std::string timestampsFile;
  bool halfFloats = false;  // --format rgba16f
  bool scene = false;
  bool listMonitors = false;
  bool listWindows = false;
};

// Fills `options` from the command line. False with a message in `message`
// when the run must stop: a usage error (exitCode 2; the message is for
// standard error) or --help or --version (exitCode 0; an answer, for
// standard output).
bool ParseOptions(int argc, const char* const* argv, CaptureOptions& options,
                  std::string& message, int& exitCode);
