#include "CaptureOptions.h"

#include <CLI/CLI.hpp>

#include "BackendFactory.h"
#include "zt_capture.h"

bool ParseOptions(int argc, const char* const* argv, CaptureOptions& o, std::string& message,
                  int& exitCode) {
  CLI::App app{"Captures frames with one ZTWinScreenCapture back end.", "ztcapture"};
  std::string backends;
  for (const auto& b : KnownBackends()) backends += (backends.empty() ? "" : ", ") + b.name;
  app.footer(
      "Without a target: the desktop window, or with --scene the scene's window.\n"
      "--window takes the exact title, else a part of one in any case, else a handle\n"
      "from --list-windows; --monitor a device name, DISPLAY2 for \\\\.\\DISPLAY2.\n"
      "Without --out or --raw the frames are captured and timed, not written.\n"
      "Answers go to standard output; errors, progress and the summary to standard\n"
      "error. Standard error names the back end, target, frame size (WxH), frames and rate\n"
      "before the first frame. With --raw a change of frame size stops the run (exit 5):\n"
      "a raw stream carries one size. With --fps the run keeps the video's clock: frame\n"
      "k is due k/fps seconds after the start; a deadline with no new image (a DXGI\n"
      "time-out, a failed frame) repeats the last image, and deadlines that passed while\n"
      "a frame was captured are filled with the image before it, so N frames are N/fps\n"
      "seconds (the summary counts them: repeated=, late=). --timestamps FILE writes each\n"
      "new image's present time (ms from the first) as \"timestamp format v2\" for a\n"
      "variable-rate muxer; then only new images are written, each once.\n"
      "When every frame was black the summary says\n"
      "so and names the likely cause; the exit status stays.\n"
      "Exit: 0 every frame captured, 1 the back end did not open, 2 usage or no such\n"
      "target, 3 some frames failed, 4 output not written, 5 the size changed in --raw.");
  app.add_option("backend", o.backend, "back end: " + backends + "; auto: the first that works")
      ->capture_default_str();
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
  app.add_option("--frames", o.frames, "frames to capture")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  app.add_option("--fps", o.fps, "frames per second, 0 for as fast as possible")
      ->check(CLI::Range(0.0, 1000.0))
      ->capture_default_str();
  std::string cursor = "on";
  app.add_option("--cursor", cursor, "draw the cursor: on or off")
      ->check(CLI::IsMember({"on", "off"}))
      ->capture_default_str();
  auto* out = app.add_option("--out", o.outDir, "write frames as PNG files into this folder");
  auto* raw = app.add_flag("--raw", o.raw, "write raw BGRA frames to standard output");
  out->excludes(raw);
  app.add_option("--timestamps", o.timestampsFile,
                 "write each new image's present time to this file (timestamp format v2)");
  std::string format = "bgra8";
  app.add_option("--format", format,
                 "pixels: bgra8, or rgba16f (dxgi's half floats, 8 bytes a pixel; not with --out)")
      ->check(CLI::IsMember({"bgra8", "rgba16f"}))
      ->capture_default_str();
  app.add_flag("--scene", o.scene, "show a moving test pattern window during the run");
  app.add_flag("--list-monitors", o.listMonitors,
               "print the monitors' device names and rectangles and stop");
  app.add_flag("--list-windows", o.listWindows,
               "print the visible top-level windows' handles, titles and rectangles and stop");
  app.set_version_flag("--version", std::string("ztcapture ") + zt_version());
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
  o.halfFloats = format == "rgba16f";
  if (o.halfFloats && !o.outDir.empty()) {
    message = "--format rgba16f: PNG files are 8-bit; use --raw\n";
    exitCode = 2;
    return false;
  }
  return true;
}
