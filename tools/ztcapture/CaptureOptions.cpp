#include "CaptureOptions.h"

#include <CLI/CLI.hpp>

#include "BackendFactory.h"

bool ParseOptions(int argc, const char* const* argv, CaptureOptions& o, std::string& message,
                  int& exitCode) {
  CLI::App app{"Captures frames with one ZTWinScreenCapture back end.", "ztcapture"};
  std::string backends;
  for (const auto& b : KnownBackends()) backends += (backends.empty() ? "" : ", ") + b.name;
  app.add_option("backend", o.backend,
                 "back end: " + backends + " (default auto: the first that works)");
  auto* desktop = app.add_flag("--desktop", o.desktop, "the whole virtual desktop");
  auto* window = app.add_option("--window", o.windowTitle, "the window with this title");
  auto* rect = app.add_option("--rect", o.rect, "a desktop rectangle L,T,R,B")
                   ->delimiter(',')
                   ->expected(4);
  auto* monitor = app.add_option("--monitor", o.monitor, "a monitor by device name");
  auto* target = app.add_option("--target-id", o.targetId, "a monitor by display target id");
  for (auto* a : {desktop, window, rect, monitor, target})
    for (auto* b : {desktop, window, rect, monitor, target})
      if (a != b) a->excludes(b);
  app.add_option("--frames", o.frames, "frames to capture")->check(CLI::Range(1, 1000000));
  app.add_option("--fps", o.fps, "frames per second, 0 for as fast as possible")
      ->check(CLI::Range(0.0, 1000.0));
  std::string cursor = "on";
  app.add_option("--cursor", cursor, "draw the cursor: on or off")
      ->check(CLI::IsMember({"on", "off"}));
  auto* out = app.add_option("--out", o.outDir, "write frames as PNG files into this folder");
  auto* raw = app.add_flag("--raw", o.raw, "write raw BGRA frames to standard output");
  out->excludes(raw);
  app.add_flag("--scene", o.scene, "show a moving test pattern window during the run");
  app.add_flag("--list-monitors", o.listMonitors, "print the monitors' device names and stop");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream text;
    // CLI11 has exit codes of its own; every refusal is a usage error here.
    exitCode = app.exit(e, text, text) == 0 ? 0 : 2;
    message = text.str();
    return false;
  }
  o.cursor = cursor == "on";
  return true;
}
