/*
 * Runs the ztcapture command line tool inside the test process, against the simulated Windows of
 * simwin, and checks what a user would see of it: exit codes, log lines, PNG files, raw streams
 * and timestamp files. A test sets up monitors, windows, queued frames or failing calls, passes
 * arguments to the fixture's Run, and then reads the answers and the log that Run filled. Both
 * streams gather text over a whole test, so one that runs the tool more than once clears the log
 * where an earlier run's lines could satisfy or spoil a check. Some tests call the helpers for
 * monitor names, window titles and black frames directly, without a run. The last fixture holds
 * the performance counter still, so that the frames of a paced run can be predicted one by one.
 */
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <unistd.h>

#include "BackendFactory.h"
#include "CaptureFixture.h"
#include "CaptureOptions.h"
#include "CaptureRun.h"
#include "BlackFrames.h"
#include "Targets.h"
#include "TestScene.h"
#include "ZTAutoCapture.h"
#include "simwin/control_d3d9.h"
#include "simwin/control_dxgi.h"

namespace {

// One folder per process: every build tree on the machine runs these tests.
std::filesystem::path ProcessTempDir(const std::string& name) {
  // The process id keeps two test processes running at once from deleting each other's files.
  // Tests within one process get the same folder for the same name, so each passes a name of its
  // own and removes the folder itself.
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
}

// Parses and runs in the same way for every test, with both output streams in memory. The
// simulated system belongs to the base fixture and is changed by the tests before they call Run.
class ZtcaptureTest : public SimwinTest {
 protected:
  // Takes the arguments without the program's name and returns the exit code. The vector is taken
  // by value, so a caller's list stays as it was and can be used again. The strings themselves are
  // not copied here and must outlive the call. A test that passes --raw also passes an open file,
  // which stays the caller's to rewind and close.
  int Run(std::vector<const char*> args, std::FILE* raw = nullptr) {
    // The parser gets an argument list shaped like that of main, with the program's name first;
    // without it the first real argument would stand in the name's place.
    args.insert(args.begin(), "ztcapture");
    CaptureOptions options;
    std::string message;
    int code = 0;
    // False means that there is nothing to capture, which is not always an error: --help ends here
    // too, with code 0 and its text as an answer. Any other code sends the message to the log.
    if (!ParseOptions(static_cast<int>(args.size()), args.data(), options, message, code)) {
      (code == 0 ? out : log) << message;
      return code;
    }
    return RunCapture(options, raw, out, log);
  }
  std::ostringstream out;  // answers
  std::ostringstream log;
};

// Each line breaks one rule: two targets at once, a value outside the allowed set, zero frames,
// two outputs at once, a rectangle of three numbers, a negative rate, an option that does not
// exist.
TEST_F(ZtcaptureTest, RefusesBadCommandLines) {
  const std::vector<std::vector<const char*>> bad = {
      {"--desktop", "--window", "x"}, {"--cursor", "maybe"},   {"--frames", "0"},
      {"--out", "d", "--raw"},        {"--rect", "1,2,3"},     {"--fps", "-1"},
      {"--no-such-option"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(Run(args), kRunUsage);
  }
}

TEST_F(ZtcaptureTest, NamesBackEndsItCannotRun) {
  EXPECT_EQ(Run({"bogus"}), kRunUsage);
  EXPECT_NE(log.str().find("unknown back end 'bogus'"), std::string::npos);
  // A back end can be known by name and yet be absent from this build, which has a message of its
  // own, different from that for an unknown name. Where every known back end is built, the loop
  // checks nothing.
  for (const auto& b : KnownBackends()) {
    if (b.built) continue;
    log.str("");
    EXPECT_EQ(Run({b.name.c_str()}), kRunUsage);
    EXPECT_NE(log.str().find("'" + b.name + "' is not built yet"), std::string::npos) << log.str();
  }
}

TEST_F(ZtcaptureTest, RawFramesAreBgraRowsBackToBack) {
  std::FILE* raw = std::tmpfile();
  ASSERT_NE(raw, nullptr);
  // Right and bottom edges are exclusive, so 10,20,14,23 is 14 - 10 = 4 pixels wide and 23 - 20 =
  // 3 high. The cursor is off because a pointer drawn into the frame would differ from the bare
  // screen pixels compared below.
  EXPECT_EQ(Run({"gdi", "--rect", "10,20,14,23", "--frames", "3", "--raw", "--cursor", "off"}, raw),
            kRunOk);
  std::vector<uint32_t> bytes(3 * 4 * 3);
  std::rewind(raw);
  // Asks for one pixel more than the 36 expected, so that a stream that is too long fails as well
  // as one that is too short.
  ASSERT_EQ(std::fread(bytes.data(), 4, bytes.size() + 1, raw), bytes.size());
  std::fclose(raw);
  // Each frame takes 12 pixels with no header or padding between rows or frames: the last pixel,
  // frame 2, row 2, column 3, is at 24 + 8 + 3 = 35.
  for (int f = 0; f < 3; ++f)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(bytes[f * 12 + y * 4 + x], simwin::ScreenPixel(10 + x, 20 + y));
  EXPECT_NE(log.str().find("summary: backend=gdi opened=yes frames=3 failures=0"),
            std::string::npos)
      << log.str();
}

// The union of each frame's changed rectangles, as a share of the frame:
// the first frame is whole, the next two changed their left half (by two
// overlapping rectangles).
TEST_F(ZtcaptureTest, SummaryGivesTheMedianChangedAreaPerFrame) {
  // A frame queued without dirty rectangles of its own, which makes the first one count as wholly
  // changed.
  simwin::dxgi::QueueFrame();
  for (int i = 0; i < 2; ++i) {
    simwin::dxgi::Frame f;
    // The second rectangle lies inside the first, so the union is 960 of 1920 columns, or 50%.
    // Adding the two areas up would give 75%. The shares of the three frames are then 100, 50 and
    // 50, with a median of 50.
    f.dirtyRects = std::vector<RECT>{Rect(0, 0, 960, 1080), Rect(0, 0, 960, 540)};
    simwin::dxgi::QueueFrame(f);
  }
  EXPECT_EQ(Run({"dxgi", "--monitor", "\\\\.\\DISPLAY1", "--frames", "3", "--fps", "0",
                 "--cursor", "off"}),
            kRunOk);
  EXPECT_NE(log.str().find(" changed_median=50.0%"), std::string::npos) << log.str();
  log.str("");
  // GDI frames count as wholly changed, so the median is 100% although the simulated screen stays
  // the same.
  EXPECT_EQ(Run({"gdi", "--rect", "10,20,14,23", "--frames", "2", "--fps", "0"}), kRunOk);
  EXPECT_NE(log.str().find(" changed_median=100.0%"), std::string::npos) << log.str();
}

TEST_F(ZtcaptureTest, PngFramesOfTheSceneAreWrittenOpaque) {
  auto dir = ProcessTempDir("ztcapture-test-png");
  // A folder left by an earlier process with the same id could hold frames that this run did not
  // write.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(Run({"printwindow", "--scene", "--frames", "2", "--out", dir.c_str()}), kRunOk);
  for (const char* name : {"frame_0000.png", "frame_0001.png"}) {
    int w = 0, h = 0, n = 0;
    // The last argument asks for four channels whatever the file holds, so the indexes below step
    // by 4. A file without an alpha channel would read as 255 there too.
    unsigned char* rgba = stbi_load((dir / name).c_str(), &w, &h, &n, 4);
    ASSERT_NE(rgba, nullptr) << name;
    EXPECT_EQ(w, TestScene::kWidth);
    // Column 3 of row 7, where green is 2 * 7 = 14. The animation may have moved on between the
    // two frames, so only green is compared.
    EXPECT_EQ(h, TestScene::kHeight);
    // The scene's pattern keeps green = 2y whatever the animation step.
    EXPECT_EQ(rgba[(7 * w + 3) * 4 + 1], 14);
    EXPECT_EQ(rgba[(7 * w + 3) * 4 + 3], 255);
    stbi_image_free(rgba);
  }
  std::filesystem::remove_all(dir);
}

// Goes through the factory's own list, so a back end that is added there and built is tested here
// without a change to this test.
TEST_F(ZtcaptureTest, EveryBuiltBackEndCapturesTheDesktop) {
  for (const auto& b : KnownBackends()) {
    if (!b.built) continue;
    SCOPED_TRACE(b.name);
    log.str("");
    EXPECT_EQ(Run({b.name.c_str(), "--monitor", "\\\\.\\DISPLAY1", "--frames", "2"}), kRunOk)
        << log.str();
    EXPECT_NE(log.str().find("opened=yes frames=2 failures=0"), std::string::npos) << log.str();
  }
}

// With no back end named: the automatic one, which says what it uses and
// what it left, as it happens and in the summary.
TEST_F(ZtcaptureTest, ByDefaultNamesTheBackEndInUseAndEachFallback) {
  // Duplication cannot open, and Direct3D 9 opens but delivers black. The automatic capturer
  // therefore passes through two different reasons for a fallback before it settles on GDI.
  simwin::SetMonitors({SmallPrimary(64, 48)});
  simwin::dxgi::ScopedFailure noDuplication(simwin::dxgi::Step::DuplicateOutput, E_NOTIMPL);
  simwin::d3d9::SetFrontBufferBlack(true);
  EXPECT_EQ(Run({"--desktop", "--frames", "2"}), kRunOk) << log.str();
  const std::string text = log.str();
  size_t dxgi = text.find("ztcapture: fallback dxgi: open failed\n");
  size_t d3d9 = text.find("ztcapture: fallback d3d9: blank frame\n");
  size_t gdi = text.find("ztcapture: auto uses gdi\n");
  // A missing line gives npos, the largest size_t. The two comparisons prove the order, and
  // together with the check that the last position is not npos they prove that all three lines are
  // there.
  EXPECT_LT(dxgi, d3d9) << text;
  EXPECT_LT(d3d9, gdi) << text;
  EXPECT_NE(gdi, std::string::npos) << text;
  EXPECT_NE(text.find("summary: backend=auto active=gdi opened=yes frames=2 failures=0 "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" fallbacks=\"dxgi: open failed; d3d9: blank frame\"\n"), std::string::npos)
      << text;

  // A fallback in mid-stream is told when it happens.
  log.str("");
  // Duplication still fails here, as its guard lives to the end of the test, so the second run
  // begins with Direct3D 9. That now gives good pixels but fails kMaxFailures times in a row,
  // which is what makes the capturer leave it for GDI.
  simwin::d3d9::SetFrontBufferBlack(false);
  simwin::d3d9::FailNext(simwin::d3d9::Step::LockRect, D3DERR_INVALIDCALL,
                         ZTAutoCapture::kMaxFailures);
  // The exit code reports the failed frames even though the run ended on a back end that works.
  EXPECT_EQ(Run({"--desktop", "--frames", "4"}), kRunFramesFailed) << log.str();
  EXPECT_NE(log.str().find("ztcapture: auto uses d3d9\nztcapture: fallback d3d9: frames failed\n"
                           "ztcapture: auto uses gdi\n"),
            std::string::npos)
      << log.str();
}

// Half floats from DXGI on an HDR desktop, as its start line says; a back
// end that has none, or PNG files, refuse them.
TEST_F(ZtcaptureTest, HalfFloatFramesComeFromDxgiAndTheStartLineSaysHdr) {
  // The output version is set along with the monitor's half-float and HDR state, and all of it
  // before the run, since the capturer finds these when it opens.
  simwin::dxgi::SetOutputVersion(6);
  auto& m = simwin::Monitors()[0];
  m.halfFloatDesktop = true;
  m.hdr = true;
  m.sdrWhiteLevel = 2500;
  std::FILE* raw = std::tmpfile();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Run({"dxgi", "--monitor", "DISPLAY1", "--frames", "1", "--format", "rgba16f", "--raw"},
                raw),
            kRunOk)
      << log.str();
  // The white level is in thousandths of 80 nits: 2500 / 1000 * 80 = 200.
  EXPECT_NE(log.str().find("1 frame as fast as it goes (--fps 0), HDR, SDR white 200 nits, "
                           "rgba16f\n"),
            std::string::npos)
      << log.str();
  // Run leaves the file position at the end of what it wrote, so ftell gives the stream's length.
  // A pixel is four halves of two bytes, or 8 bytes, twice the size of a bgra8 pixel.
  EXPECT_EQ(std::ftell(raw), 1920L * 1080L * 8L);
  std::fclose(raw);
  // An all-green desktop is not black: its halves are 0, 1.0, 0, 1.0.
  simwin::SetDesktopPixels([](LONG, LONG) { return 0xFF00FF00u; });
  log.str("");
  raw = std::tmpfile();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Run({"dxgi", "--monitor", "DISPLAY1", "--frames", "1", "--format", "rgba16f", "--raw"},
                raw),
            kRunOk)
      << log.str();
  std::fclose(raw);
  // Read as 4-byte pixels, the halves 0 and 0x3C00 (1.0) make 0x3C000000, whose colour bytes are
  // all zero. The black check has to know the format, or this green frame would bring the warning.
  EXPECT_EQ(log.str().find("warning="), std::string::npos) << log.str();
  log.str("");
  // The refusals come as usage errors, before any frame is taken: first a back end without half
  // floats, then PNG output with this format, then a format name that does not exist.
  EXPECT_EQ(Run({"gdi", "--frames", "1", "--format", "rgba16f"}), kRunUsage);
  EXPECT_NE(log.str().find("gdi gives no rgba16f frames; only dxgi does"), std::string::npos)
      << log.str();
  EXPECT_EQ(Run({"--format", "rgba16f", "--out", "frames"}), kRunUsage);
  EXPECT_EQ(Run({"--format", "rgb"}), kRunUsage);
}

// A long episode records more fallbacks than the capturer keeps: each is
// told as it happens, and the summary names the earlier ones by number.
TEST_F(ZtcaptureTest, TellsEveryRoundOfALongEpisode) {
  simwin::SetMonitors({SmallPrimary(64, 48)});
  simwin::Override<decltype(::BitBlt)> fail(&simwin::Overrides::BitBlt,
                                             [](auto...) { return FALSE; });
  // Time runs fast: every read is a retry interval later.
  ULONGLONG now = simwin::TickCount();
  // The clock starts from the simulated tick count and only goes forward, so that each retry is
  // due at the next read and the test needs no real waiting.
  simwin::Override<decltype(::GetTickCount64)> clock(
      &simwin::Overrides::GetTickCount64, [&] { return now += ZTAutoCapture::kRetryIntervalMs; });
  // Not on one monitor, and no duplication: GDI is the only back end that
  // opens.
  simwin::dxgi::ScopedFailure noDuplication(simwin::dxgi::Step::DuplicateOutput, E_NOTIMPL);
  EXPECT_EQ(Run({"--rect", "40,0,80,30", "--frames", "60"}), kRunFramesFailed)
      << log.str();
  const std::string text = log.str();
  // Counts the occurrences of a piece of text, going on one character after the start of each
  // match.
  auto count = [&](const std::string& line) {
    int n = 0;
    for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const int told = count("ztcapture: fallback gdi: frames failed\n");
  // Without more rounds than the capturer keeps, the summary would have nothing to shorten and the
  // check below would prove nothing.
  EXPECT_GT(told, ZTAutoCapture::kMaxFallbacks) << text;
  // Each round also tells that duplication did not open.
  const int earlier = count("ztcapture: fallback ") - ZTAutoCapture::kMaxFallbacks;
  // The summary lists the last kMaxFallbacks entries and gives the rest as a number. If 20 lines
  // were told and 8 kept, it would begin with "12 earlier; ".
  EXPECT_NE(text.find("fallbacks=\"" + std::to_string(earlier) + " earlier; "), std::string::npos)
      << text;
}

// The first line names what an encoder on the other end of a pipe needs.
TEST_F(ZtcaptureTest, StartLineNamesBackEndTargetSizeFramesAndRate) {
  struct Case {
    std::vector<const char*> args;
    const char* line;
  };
  // Between them the rows cover the rectangle, window, desktop and monitor targets, one frame and
  // several, a whole and a fractional rate, and an unpaced run. The automatic capturer names the
  // back end that it opened in brackets.
  const Case cases[] = {
      {{"gdi", "--rect", "10,20,14,23", "--frames", "2", "--fps", "50"},
       "ztcapture: gdi, rect 10,20,14,23, 4x3, 2 frames at 50 fps, SDR, SDR white 80 nits, "
       "bgra8\n"},
      {{"--rect", "10,20,14,23", "--frames", "1"},
       "ztcapture: auto (dxgi), rect 10,20,14,23, 4x3, 1 frame as fast as it goes (--fps 0), "
       "SDR, SDR white 80 nits, bgra8\n"},
      {{"printwindow", "--scene", "--frames", "1"},
       "ztcapture: printwindow, window \"ztcapture scene\", 640x480, 1 frame as fast as it "
       "goes (--fps 0), SDR, SDR white 80 nits, bgra8\n"},
      {{"d3d9", "--desktop", "--frames", "1", "--fps", "12.5"},
       "ztcapture: d3d9, desktop 0,0,1920,1080, 1920x1080, 1 frame at 12.5 fps, SDR, SDR white "
       "80 nits, bgra8\n"},
      {{"dxgi", "--monitor", "\\\\.\\DISPLAY1", "--frames", "1"},
       "ztcapture: dxgi, monitor \\\\.\\DISPLAY1, 1920x1080, 1 frame as fast as it goes "
       "(--fps 0), SDR, SDR white 80 nits, bgra8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log.str("");
    EXPECT_EQ(Run(c.args), kRunOk);
    const std::string text = log.str();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    // The line has to come before the summary: a reader at the other end of a pipe needs the size
    // and format while the frames arrive, not after the last one.
    EXPECT_LT(text.find(c.line), text.find("summary:")) << text;
  }
}

// The display shrinks after the second frame, in both sides or in its
// height alone: written as PNG files the run goes on and says so; a raw
// stream stops after the frames of one size.
TEST_F(ZtcaptureTest, SizeChangeIsReportedAndStopsARawStream) {
  auto dir = ProcessTempDir("ztcapture-test-resize");
  // The start is 40x30, so a width of 20 changes both sides and a width of 40 only the height. The
  // second case fails if widths alone are compared.
  for (DWORD width : {20, 40}) {
    for (bool raw : {false, true}) {
      const std::string size = std::to_string(width) + "x10";
      SCOPED_TRACE(size + (raw ? " raw" : " png"));
      std::filesystem::remove_all(dir);
      simwin::SetMonitors({SmallPrimary(40, 30)});
      int blits = 0;
      // The monitor shrinks inside the second copy, when the sizes for that frame are already
      // settled. The copy goes on with the old width and height, so frame 2 is still 40x30 and
      // frame 3 is the first of the new size. This counts on GDI making one BitBlt a frame.
      simwin::Override<decltype(::BitBlt)> shrink(
          &simwin::Overrides::BitBlt,
          [&](HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD op) {
            if (++blits == 2) simwin::SetMonitors({SmallPrimary(width, 10)});
            return simwin::sim::BitBlt(dst, x, y, w, h, src, sx, sy, op);
          });
      // This file hides the fixture's answer stream of the same name within the loop. Run still
      // uses the member.
      std::FILE* out = std::tmpfile();
      ASSERT_NE(out, nullptr);
      log.str("");
      std::vector<const char*> args = {"gdi", "--desktop", "--frames", "4"};
      for (const char* arg : raw ? std::vector<const char*>{"--raw"}
                                 : std::vector<const char*>{"--out", dir.c_str()})
        args.push_back(arg);
      EXPECT_EQ(Run(args, out), raw ? kRunSizeChanged : kRunOk) << log.str();
      // A raw stream carries no sizes, so it must end with the last frame of the announced one: 2
      // * 40 * 30 * 4 = 9600 bytes. The PNG run gets the file as well and must leave it empty.
      EXPECT_EQ(std::ftell(out), raw ? 2 * 40 * 30 * 4 : 0);
      std::fclose(out);
      // Numbers start at 0, so this is the fourth and last frame asked for. It exists only if the
      // run went on past the change.
      EXPECT_EQ(std::filesystem::exists(dir / "frame_0003.png"), !raw);
      EXPECT_NE(log.str().find("ztcapture: gdi, desktop 0,0,40,30, 40x30, 4 frames"),
                std::string::npos)
          << log.str();
      EXPECT_NE(log.str().find("ztcapture: frame 3 is " + size + ", the frames before it 40x30\n"),
                std::string::npos)
          << log.str();
      EXPECT_EQ(log.str().find("stopped") != std::string::npos, raw) << log.str();
      EXPECT_NE(log.str().find(raw ? "frames=2 failures=0" : "frames=4 failures=0"),
                std::string::npos)
          << log.str();
    }
  }
  std::filesystem::remove_all(dir);
}

// The help text goes to the answers, not the log, because parsing ends with code 0. The pieces
// looked for are defaults and an exit code, so the test does not depend on the rest of the
// wording.
TEST_F(ZtcaptureTest, HelpShowsTheDefaults) {
  EXPECT_EQ(Run({"--help"}), 0);
  for (const char* shown : {"backend TEXT=auto", "=10", "=0", "{on,off}=on", "exit 5"}) {
    EXPECT_NE(out.str().find(shown), std::string::npos) << shown << " in\n" << out.str();
  }
}

// The whole virtual screen of two monitors through duplication, named
// or chosen; where duplication is absent, a failed open and its status.
TEST_F(ZtcaptureTest, DesktopOfTwoMonitorsComesThroughDuplication) {
  // The second monitor continues the first to the right: 64 + 40 = 104 columns, and the taller one
  // gives the 48 rows.
  simwin::Monitor second = SmallPrimary(40, 20);
  second.deviceName = L"\\\\.\\DISPLAY2";
  second.x = 64;
  second.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  simwin::SetMonitors({SmallPrimary(64, 48), second});
  for (const char* backend : {"dxgi", "auto"}) {
    SCOPED_TRACE(backend);
    log.str("");
    EXPECT_EQ(Run({backend, "--desktop", "--frames", "2"}), kRunOk) << log.str();
    EXPECT_NE(log.str().find("desktop 0,0,104,48, 104x48"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("opened=yes frames=2 failures=0"), std::string::npos) << log.str();
    // Only matters for the automatic capturer: it must stay with duplication for a target that
    // spans monitors instead of leaving it for another back end.
    EXPECT_EQ(log.str().find("fallback dxgi"), std::string::npos) << log.str();
  }
  // A back end named by the user is not replaced by another. The same failure that makes the
  // automatic capturer fall back ends this run as not opened.
  simwin::dxgi::ScopedFailure noDuplication(simwin::dxgi::Step::DuplicateOutput, E_NOTIMPL);
  log.str("");
  EXPECT_EQ(Run({"dxgi", "--desktop", "--frames", "1"}), kRunNotOpened) << log.str();
}

TEST_F(ZtcaptureTest, ReportsTargetsItCannotFindOrOpen) {
  // A window, monitor or id that cannot be found is a usage error, found before a capturer is
  // opened.
  EXPECT_EQ(Run({"gdi", "--window", "no such window"}), kRunUsage);
  EXPECT_EQ(Run({"gdi", "--monitor", "\\\\.\\DISPLAY7"}), kRunUsage);
  EXPECT_EQ(Run({"gdi", "--target-id", "99"}), kRunUsage);
  log.str("");
  // Four numbers, so the parser takes it, but right and bottom lie before left and top. The
  // refusal comes from the capturer, with another exit code and a summary that says opened=no.
  EXPECT_EQ(Run({"gdi", "--rect", "10,10,0,0"}), kRunNotOpened);
  EXPECT_NE(log.str().find("opened=no"), std::string::npos) << log.str();
}

TEST_F(ZtcaptureTest, ReportsWhatItCannotWrite) {
  // Directories cannot be created under /proc, not even by root, so this fails whoever runs the
  // tests.
  EXPECT_EQ(Run({"gdi", "--rect", "0,0,4,3", "--out", "/proc/ztcapture-cannot-be-here"}),
            kRunOutputFailed);
  EXPECT_NE(log.str().find("cannot create /proc/ztcapture-cannot-be-here"), std::string::npos)
      << log.str();
  log.str("");
  // A stream opened for reading only refuses every write, which stands in for a full disk or a
  // closed pipe.
  std::FILE* readOnly = std::fopen("/dev/null", "r");
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(Run({"gdi", "--rect", "0,0,4,3", "--raw", "--frames", "3"}, readOnly),
            kRunOutputFailed);
  std::fclose(readOnly);
  EXPECT_NE(log.str().find("could not write a raw frame"), std::string::npos) << log.str();
  // Three frames were asked for. The run ends at the first that cannot be written, and that one is
  // still counted as captured.
  EXPECT_NE(log.str().find("summary: backend=gdi opened=yes frames=1"), std::string::npos)
      << log.str();
  log.str("");
  EXPECT_EQ(Run({"gdi", "--rect", "0,0,4,3", "--timestamps", "/proc/ztcapture-cannot/times.txt"}),
            kRunOutputFailed);
  EXPECT_NE(log.str().find("cannot write /proc/ztcapture-cannot/times.txt"), std::string::npos)
      << log.str();
}

TEST_F(ZtcaptureTest, FindsMonitorsByNameAndTargetId) {
  simwin::Monitor second;
  second.deviceName = L"\\\\.\\DISPLAY2";
  second.x = 1920;
  second.width = 64;
  second.height = 48;
  second.targetId = 0x1100;
  second.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  // A copy of the second monitor keeps its state flags, so neither is primary. The different sizes
  // let the stream's length tell which of the two was captured.
  simwin::Monitor third = second;
  third.deviceName = L"\\\\.\\DISPLAY3";
  third.x = 1984;
  third.width = 32;
  third.height = 24;
  third.targetId = 0x1101;
  simwin::SetMonitors({simwin::Monitor{}, second, third});
  EXPECT_EQ(Run({"gdi", "--monitor", "\\\\.\\DISPLAY2", "--frames", "1"}), kRunOk);
  // Both ids have the bits of 0x1100; as in the capturer, the last one wins.
  std::FILE* raw = std::tmpfile();
  ASSERT_NE(raw, nullptr);
  // 4352 is 0x1100. The third monitor's id is 0x1101, and 0x1101 & 0x1100 is 0x1100 again, so both
  // match.
  EXPECT_EQ(Run({"gdi", "--target-id", "4352", "--frames", "1", "--raw"}, raw), kRunOk);
  // The size of the third monitor, 3072 bytes; the second would have given 64 * 48 * 4 = 12288.
  EXPECT_EQ(std::ftell(raw), 32 * 24 * 4);
  std::fclose(raw);
  EXPECT_EQ(Run({"--list-monitors"}), kRunOk);
  // The whole answer can be compared because the captures before it wrote nothing to this stream.
  // The right and bottom edges are exclusive: 1920 + 64 = 1984.
  EXPECT_EQ(out.str(),
            "\\\\.\\DISPLAY1 0,0,1920,1080 primary\n\\\\.\\DISPLAY2 1920,0,1984,48\n"
            "\\\\.\\DISPLAY3 1984,0,2016,24\n");
}

// The desktop window's rectangle is the primary monitor's; the whole
// desktop is the virtual screen, here reaching left of and above the primary.
TEST_F(ZtcaptureTest, DesktopIsTheVirtualScreenOfEveryMonitor) {
  simwin::SetMonitors({{.width = 32, .height = 24},
                       {.deviceName = L"\\\\.\\DISPLAY2",
                        .x = -20,
                        .y = -6,
                        .width = 20,
                        .height = 16,
                        .stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP}});
  std::FILE* raw = std::tmpfile();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Run({"gdi", "--desktop", "--frames", "1", "--raw", "--cursor", "off"}, raw), kRunOk)
      << log.str();
  // From -20 to 32 is 52 columns, and from -6 to 24 is 30 rows.
  const int width = 52, height = 30;
  std::vector<uint32_t> pixels(width * height);
  std::rewind(raw);
  ASSERT_EQ(std::fread(pixels.data(), 4, pixels.size() + 1, raw), pixels.size());
  std::fclose(raw);
  // Two opposite corners of each monitor, turned into stream positions by adding the 20 columns
  // and 6 rows that lie before the primary's origin. The last, 31, 23, is at 29 * 52 + 51 = 1559,
  // the final pixel of 1560.
  for (POINT p : {POINT{-20, -6}, POINT{-1, 9}, POINT{0, 0}, POINT{31, 23}})
    EXPECT_EQ(pixels[(p.y + 6) * width + p.x + 20], simwin::ScreenPixel(p.x, p.y))
        << p.x << ", " << p.y;
}


TEST_F(ZtcaptureTest, MonitorsAreNamedWithOrWithoutThePrefixInAnyCase) {
  const std::vector<ListedMonitor> monitors = {{L"\\\\.\\DISPLAY1", {0, 0, 8, 8}, true},
                                               {L"\\\\.\\DISPLAY2", {8, 0, 16, 8}, false},
                                               {L"\\\\.\\DISPLAY12", {16, 0, 24, 8}, false}};
  // The name has to be whole: its ending alone, an empty name and the bare prefix find nothing.
  // The prefix may be left out but not given twice.
  const struct {
    const wchar_t* name;
    int found;  // index, -1 for none
  } cases[] = {
      {L"\\\\.\\DISPLAY2", 1}, {L"DISPLAY2", 1},  {L"display2", 1}, {L"\\\\.\\display12", 2},
      {L"DISPLAY7", -1},       {L"ISPLAY2", -1},  {L"", -1},         {L"\\\\.\\", -1},
      {L"\\\\.\\\\\\.\\DISPLAY2", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    const ListedMonitor* m = FindMonitor(monitors, c.name);
    // The result points into the list that was passed in, so its distance from the start is the
    // index.
    EXPECT_EQ(m ? m - monitors.data() : -1, c.found);
  }
  // The start line and the capturer get the device's own name.
  simwin::Monitor second;
  second.deviceName = L"\\\\.\\DISPLAY2";
  second.x = 1920;
  second.width = 64;
  second.height = 48;
  second.stateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  simwin::SetMonitors({simwin::Monitor{}, second});
  // The user's lower-case short form is replaced by the full device name before it is shown or
  // passed on.
  EXPECT_EQ(Run({"dxgi", "--monitor", "display2", "--frames", "1"}), kRunOk) << log.str();
  EXPECT_NE(log.str().find("ztcapture: dxgi, monitor \\\\.\\DISPLAY2, 64x48, 1 frame"),
            std::string::npos)
      << log.str();
}

TEST_F(ZtcaptureTest, WindowTitlesMatchExactlyThenByAPartInAnyCaseThenByHandle) {
  // Invented handle values that belong to no window; the matching works on the list alone.
  auto handle = [](uintptr_t h) { return reinterpret_cast<HWND>(h); };
  const std::vector<ListedWindow> windows = {
      {handle(0x10), L"ztcapture scene", {}}, {handle(0x20), L"Notes", {}},
      {handle(0x30), L"Notes - draft", {}},   {handle(0x40), L"Scene editor", {}},
      {handle(0x50), L"twin", {}},            {handle(0x60), L"twin", {}},
      {handle(0x70), L"", {}},
  };
  const struct {
    const wchar_t* wanted;
    std::vector<uintptr_t> found;
  } cases[] = {
      {L"ztcapture scene", {0x10}},
      {L"Notes", {0x20}},  // exact, though a part of another title too
      {L"notes", {0x20, 0x30}},
      {L"DRAFT", {0x30}},
      {L"scene", {0x10, 0x40}},
      {L"twin", {0x50, 0x60}},  // the same title twice: only a handle tells them apart
      {L"0x60", {0x60}},
      {L"0X3a", {}},
      {L"no such window", {}},
      {L"", {0x70}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.wanted));
    std::vector<uintptr_t> found;
    // The order is compared too: matches come in the order of the list.
    for (const ListedWindow* w : MatchWindows(windows, c.wanted))
      found.push_back(reinterpret_cast<uintptr_t>(w->handle));
    EXPECT_EQ(found, c.found);
  }
}

// Visible top-level windows, the topmost first; a part of a title picks
// one, and a part that several share lists them.
TEST_F(ZtcaptureTest, ListsWindowsAndPicksOneByAPartOfItsTitle) {
  auto make = [](const wchar_t* title, RECT rect) {
    HWND h = simwin::CreateTestWindow(rect);
    simwin::WindowOf(h).title = title;
    return h;
  };
  // The windows are made from the bottom up, as a newer one lies above an older one. The scene's
  // window is made last, during the run, so it heads the list.
  HWND editor = make(L"Scene editor", {10, 10, 74, 58});
  HWND untitled = make(L"", {-8, 0, 0, 8});
  // The hidden and the child window both have "scene" in their titles, so they would show up in
  // the list here and in the count of matches further down if they were not left out.
  HWND hidden = simwin::CreateTestWindow({0, 0, 8, 8});
  simwin::WindowOf(hidden).visible = false;
  simwin::WindowOf(hidden).title = L"hidden scene";
  HWND child = simwin::CreateTestWindow({0, 0, 4, 4});
  simwin::WindowOf(child).parent = editor;
  simwin::WindowOf(child).title = L"child scene";
  EXPECT_EQ(Run({"printwindow", "--scene", "--list-windows"}), kRunOk);
  const std::string text = out.str();
  const std::string editorLine = HandleText(editor) + " \"Scene editor\" 10,10,74,58\n";
  const std::string tail = " \"ztcapture scene\" 100,100,740,580\n" + HandleText(untitled) +
                           " \"\" -8,0,0,8\n" + editorLine;
  EXPECT_EQ(text.substr(0, 2), "0x");
  // The scene's handle is not known to the test. If the first space comes exactly where the
  // expected tail begins, then only one word, the handle, stands before it, and no further window
  // is listed above.
  EXPECT_EQ(text.find(' '), text.size() - tail.size()) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // Listing ends the run before any capture, so there is no start line and no summary.
  EXPECT_EQ(log.str(), "");

  EXPECT_EQ(Run({"printwindow", "--window", "EDITOR", "--frames", "1"}), kRunOk) << log.str();
  EXPECT_NE(log.str().find("ztcapture: printwindow, window \"Scene editor\", 64x48, "),
            std::string::npos)
      << log.str();
  log.str("");
  // No title is exactly "scene", so parts count, in any case: "Scene editor" and "ztcapture
  // scene". With two candidates the run is refused instead of picking one.
  EXPECT_EQ(Run({"printwindow", "--scene", "--window", "scene", "--frames", "1"}), kRunUsage);
  EXPECT_NE(log.str().find("ztcapture: 2 windows match \"scene\"; give a whole title or a handle:\n"
                           "  0x"),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("  " + editorLine), std::string::npos) << log.str();
  EXPECT_NE(log.str().find(" \"ztcapture scene\" 100,100,740,580\n"), std::string::npos)
      << log.str();
  // The candidates went to the log. The answers still hold only the list from the first run.
  EXPECT_EQ(out.str(), text);
}

TEST_F(ZtcaptureTest, BlackMeansNoColourByteAnywhere) {
  std::vector<uint32_t> pixels(6, 0xFF000000u);
  // The frame only points at the vector's memory, so the vector may change its values but must not
  // grow while the frame is in use.
  BMP frame{static_cast<uint32_t>(pixels.size() * 4), 3, 2, 0,
            reinterpret_cast<uint8_t*>(pixels.data())};
  EXPECT_TRUE(ColourBlack(frame, ZTPixelFormat::BGRA8));
  for (uint32_t colour : {0x00000001u, 0x00000100u, 0x00010000u}) {
    // The colour goes into the last pixel, one byte at a time and with the least value, so a scan
    // that stops early, skips a channel or applies a threshold is noticed.
    pixels.back() = colour;
    EXPECT_FALSE(ColourBlack(frame, ZTPixelFormat::BGRA8)) << std::hex << colour;
    pixels.back() = 0xFF000000u;
  }
}

// Eight bytes a pixel, red, green, blue, alpha halves: a colour in any of
// the last pixel's halves but alpha, read as 4-byte pixels, would land in
// the alpha byte of one or in the next pixel.
TEST_F(ZtcaptureTest, HalfFloatBlackMeansNoColourAboveZero) {
  const struct {
    int channel;  // 0 red, 1 green, 2 blue, 3 alpha
    uint16_t half;
    bool black;
  } cases[] = {
      {1, 0x3C00, false},  // green 1.0
      {0, 0x0001, false},  // the least red there is
      {2, 0x7C00, false},  // blue infinity
      {1, 0x8000, true},   // -0
      {0, 0xBC00, true},   // -1.0
      {2, 0x7E00, true},   // NaN
      {3, 0x3C00, true},   // opaque, and no colour
  };
  std::vector<uint16_t> halves(3 * 2 * 4, 0);
  // Six pixels of four halves are 24 halves, and the byte count is twice that, 48.
  BMP frame{static_cast<uint32_t>(halves.size() * 2), 3, 2, 0,
            reinterpret_cast<uint8_t*>(halves.data())};
  EXPECT_TRUE(ColourBlack(frame, ZTPixelFormat::RGBA16F));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.half);
    // The last pixel begins at 24 - 4 = 20, so its green is at 21. The half is set back to zero
    // below, so that each row tests one channel alone.
    halves[halves.size() - 4 + c.channel] = c.half;
    EXPECT_EQ(ColourBlack(frame, ZTPixelFormat::RGBA16F), c.black) << "channel " << c.channel;
    halves[halves.size() - 4 + c.channel] = 0;
  }
}

TEST_F(ZtcaptureTest, BlackFramesHaveTheirLikelyCauseNamed) {
  const struct {
    BlackContext context;
    const char* reason;
  } cases[] = {
      {{"printwindow", true, true, false, false}, "PrintWindow of the desktop window"},
      {{"printwindow", false, true, false, false}, ""},
      {{"d3d9", true, true, false, false}, "Wine reads the Direct3D 9 front buffer as black"},
      {{"d3d9", true, false, false, false}, ""},
      {{"gdi", true, true, true, false}, "the target is off every monitor"},
      {{"d3d9", true, false, true, false}, "the target is off every monitor"},
      {{"gdi", true, false, false, true}, "the scene's window is not on the target"},
      {{"gdi", true, true, false, false}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context.backend);
    std::string reason = BlackFrameReason(c.context);
    // The reason may go on after the expected text, so only its beginning is compared. An empty
    // text is found at 0 in any string, which is why the next line also compares emptiness.
    EXPECT_EQ(reason.find(c.reason), 0u) << reason;
    EXPECT_EQ(reason.empty(), *c.reason == '\0') << reason;
  }
}

// Every frame black gives a warning in the summary, whatever the exit
// status; one frame with colour, none.
TEST_F(ZtcaptureTest, SummaryWarnsWhenEveryFrameWasBlack) {
  simwin::SetMonitors({SmallPrimary(64, 48)});
  // One pixel far outside the 64x48 monitor has the least blue there is; everything else is opaque
  // black.
  simwin::SetDesktopPixels([](LONG x, LONG y) {
    return x == 5000 && y == 5000 ? 0xFF000001u : 0xFF000000u;
  });
  const struct {
    std::vector<const char*> args;
    const char* warning;  // null for none
  } cases[] = {
      {{"gdi", "--desktop", "--frames", "2", "--cursor", "off"}, "all frames black\""},
      {{"gdi", "--rect", "4000,0,4010,10", "--frames", "2", "--cursor", "off"},
       "all frames black: the target is off every monitor"},
      {{"gdi", "--rect", "4995,4995,5005,5005", "--frames", "1", "--cursor", "off"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    log.str("");
    EXPECT_EQ(Run(c.args), kRunOk) << log.str();
    size_t warning = log.str().find(" warning=\"");
    if (c.warning)
      EXPECT_NE(log.str().find(std::string(" warning=\"") + c.warning), std::string::npos)
          << log.str();
    else
      EXPECT_EQ(warning, std::string::npos) << log.str();
  }
  log.str("");
  // Again the quote closes after "black": the summary gives the warning but names no cause.
  simwin::d3d9::SetFrontBufferBlack(true);
  EXPECT_EQ(Run({"d3d9", "--desktop", "--frames", "2"}), kRunOk) << log.str();
  EXPECT_NE(log.str().find(" warning=\"all frames black\"\n"), std::string::npos) << log.str();
}

}  // namespace

namespace {

// Paced runs on a held performance counter, so that every wait and every
// slow frame lasts exactly as long as the script says. Each row is a back
// end's behaviour and what the stream must show: its frames (by the first
// pixel of each), how many repeat the image before and how many deadlines
// passed during a capture.
class PacedZtcaptureTest : public ZtcaptureTest {
 protected:
  // The counter is held after the base fixture has set up the simulated system. A small monitor
  // keeps a desktop frame at 8 * 6 * 4 = 192 bytes.
  void SetUp() override {
    ZtcaptureTest::SetUp();
    simwin::SetMonitors({SmallPrimary(8, 6)});
    simwin::HoldPerformanceCounter();
  }
};

const LONGLONG kTicksPerMs = 10'000;  // the counter's 10 MHz after Reset

TEST_F(PacedZtcaptureTest, TheStreamKeepsTheClockWhateverTheBackEndDoes) {
  auto dir = ProcessTempDir("ztcapture-test-paced");
  std::filesystem::create_directories(dir);
  const std::string stamps = (dir / "times.txt").string();
  // The screen's colour, changed by the rows as their frames come.
  uint32_t colour = 1;
  // Reads the colour at the moment of the copy. Scripts set it from the BitBlt count before the
  // copy is made, so the image from the nth call has colour n.
  simwin::SetDesktopPixels([&](LONG, LONG) { return 0xFF000000u | colour; });
  int blits = 0;
  // One run and all that it must show. Of script and blit, each row fills in what its back end
  // needs; the loop below skips an empty one.
  struct Row {
    const char* what;
    std::vector<const char*> args;
    std::function<void()> script;  // before the run
    // The calls' own behaviour, by BitBlt count (GDI and PrintWindow).
    std::function<BOOL(int blit)> blit;
    int result;
    std::vector<uint32_t> stream;  // each frame's colour
    int repeated, late, failures;
    const char* times;  // the timestamps file, or null
  };
  const Row rows[] = {
      {"a back end that takes a period and a half",
       {"gdi", "--fps", "50", "--frames", "8"},
       {},
       [&](int blit) {
         // At 50 frames a second the period is 20 ms, so a copy of 30 ms always runs past a
         // deadline. Four images then have to fill eight frames, which leaves four repeats.
         simwin::AdvancePerformanceCounter(30 * kTicksPerMs);
         colour = static_cast<uint32_t>(blit);
         return TRUE;
       },
       kRunOk,
       // The first image covers the start; then each covers the deadline
       // that passed while it was taken, and its own.
       {1, 1, 1, 2, 2, 3, 3, 4},
       4, 4, 0, nullptr},
      {"the same without a high-resolution timer",
       {"gdi", "--fps", "50", "--frames", "4"},
       [] {},
       [&](int blit) {
         simwin::AdvancePerformanceCounter(30 * kTicksPerMs);
         colour = static_cast<uint32_t>(blit);
         return TRUE;
       },
       kRunOk, {1, 1, 1, 2}, 2, 2, 0, nullptr},
      {"time-outs repeat the image",
       {"dxgi", "--monitor", "DISPLAY1", "--fps", "25", "--frames", "6"},
       [] {
         // A zero stands for a time-out. Each dxgi row queues as many results as its --frames asks
         // for, since the loop does not empty the queue between rows.
         for (uint32_t c : {5u, 0u, 0u, 6u, 0u, 0u}) {
           if (!c) {
             simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
             continue;
           }
           simwin::dxgi::Frame f;
           f.pixels = [c](LONG, LONG) { return 0xFF000000u | c; };
           simwin::dxgi::QueueFrame(f);
         }
       },
       {}, kRunOk, {5, 5, 5, 6, 6, 6}, 4, 0, 0, nullptr},
      {"an unpaced run through time-outs, once stopped as a frame of 0x0",
       {"dxgi", "--monitor", "DISPLAY1", "--frames", "3"},
       [] {
         simwin::dxgi::Frame f;
         f.pixels = [](LONG, LONG) { return 0xFF000009u; };
         simwin::dxgi::QueueFrame(f);
         simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
         simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
       },
       {}, kRunOk, {9, 9, 9}, 2, 0, 0, nullptr},
      {"with timestamps, each new image once at its present time",
       {"dxgi", "--monitor", "DISPLAY1", "--fps", "25", "--frames", "6", "--timestamps",
        stamps.c_str()},
       [] {
         // Deadlines 0, 3 and 5 bring an image and the others time out. At 40 ms a period the
         // images are presented at -3, 117 and 197 ms. The file counts from the first of them,
         // which gives 0, 120 and 200. The three time-outs count as repeated but write no frame.
         const LONGLONG start = simwin::PerformanceCounter();
         for (int deadline = 0; deadline < 6; ++deadline) {
           const uint32_t c = deadline == 0 ? 5 : deadline == 3 ? 6 : deadline == 5 ? 7 : 0;
           if (!c) {
             simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
             continue;
           }
           simwin::dxgi::Frame f;
           f.pixels = [c](LONG, LONG) { return 0xFF000000u | c; };
           // Presented 3 ms before the deadline whose acquisition takes it.
           f.presentTime = start + (deadline * 40 - 3) * kTicksPerMs;
           simwin::dxgi::QueueFrame(f);
         }
       },
       {}, kRunOk, {5, 6, 7}, 3, 0, 0, "# timestamp format v2\n0.000\n120.000\n200.000\n"},
      {"a back end that fails for a while and recovers",
       {"printwindow", "--desktop", "--fps", "10", "--frames", "6"},
       {},
       [&](int blit) {
         // The third and fourth copies fail. In a paced run their places are filled with image 2,
         // so the stream stays six frames long, and both still count as failures.
         colour = static_cast<uint32_t>(blit);
         return blit == 3 || blit == 4 ? FALSE : TRUE;
       },
       kRunFramesFailed, {1, 2, 2, 2, 5, 6}, 2, 0, 2, nullptr},
      {"unpaced, a failed frame is left out",
       {"printwindow", "--desktop", "--frames", "4"},
       {},
       [&](int blit) {
         // Without a rate to keep there is no place to fill, so the failed frame is missing from
         // the stream and nothing is repeated.
         colour = static_cast<uint32_t>(blit);
         return blit != 2;
       },
       kRunFramesFailed, {1, 3, 4}, 0, 0, 1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    log.str("");
    // The lambdas in the rows refer to these two variables, so both must start afresh or a row
    // would go on with the numbers of the one before.
    colour = 1;
    blits = 0;
    std::optional<simwin::Override<decltype(::CreateWaitableTimerExW)>> noTimer;
    // The row's text chooses this case, so "high-resolution" has to stay in it, and its empty
    // script has to stay set. Creating the timer then fails and the pacing must manage without it.
    // The override ends with this pass of the loop.
    if (row.script && std::string(row.what).find("high-resolution") != std::string::npos)
      noTimer.emplace(&simwin::Overrides::CreateWaitableTimerExW,
                      [](auto...) { return static_cast<HANDLE>(nullptr); });
    else if (row.script)
      row.script();
    // With PrintWindow refused, the printwindow back end takes its image by BitBlt, so the same
    // counted callback can drive it as well as GDI.
    simwin::Override<decltype(::PrintWindow)> noPrint(&simwin::Overrides::PrintWindow,
                                                       [](HWND, HDC, UINT) { return FALSE; });
    simwin::Override<decltype(::BitBlt)> blit(
        &simwin::Overrides::BitBlt,
        [&](HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD op) {
          ++blits;
          // Counted first and failed before the copy, so a failed call uses up a number but leaves
          // no image.
          if (row.blit && !row.blit(blits)) return FALSE;
          return simwin::sim::BitBlt(dst, x, y, w, h, src, sx, sy, op);
        });
    std::FILE* raw = std::tmpfile();
    ASSERT_NE(raw, nullptr);
    std::vector<const char*> args = row.args;
    args.push_back("--raw");
    args.push_back("--cursor");
    args.push_back("off");
    const long frameBytes = 8 * 6 * 4;
    EXPECT_EQ(Run(args, raw), row.result) << log.str();
    std::vector<uint32_t> bytes(static_cast<size_t>(std::ftell(raw) / 4));
    std::rewind(raw);
    ASSERT_EQ(std::fread(bytes.data(), 4, bytes.size(), raw), bytes.size());
    std::fclose(raw);
    // Only whole frames may be in the stream, also after failures.
    ASSERT_EQ(bytes.size() % (frameBytes / 4), 0u);
    std::vector<uint32_t> stream;
    // Takes the first pixel of every 48 and drops its alpha byte, which leaves the colour number
    // that the script set.
    for (size_t at = 0; at < bytes.size(); at += frameBytes / 4) stream.push_back(bytes[at] & 0xFFFFFF);
    EXPECT_EQ(stream, row.stream);
    // The space at the end keeps failures=1 from matching a larger number such as 10.
    const std::string counts = "frames=" + std::to_string(row.stream.size()) +
                               " failures=" + std::to_string(row.failures) + " ";
    EXPECT_NE(log.str().find(counts), std::string::npos) << log.str();
    // On a held counter a wait ends exactly at its deadline, so a miss other than 0.00 comes from
    // the pacing's arithmetic and not from the machine's load.
    const std::string tail = " repeated=" + std::to_string(row.repeated) +
                             " late=" + std::to_string(row.late) + " max_miss_ms=0.00";
    EXPECT_NE(log.str().find(tail), std::string::npos) << log.str();
    if (row.times) {
      std::FILE* f = std::fopen(stamps.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      // The buffer is zeroed and at most 255 bytes are read, so the text is always terminated for
      // the comparison.
      char text[256] = {};
      std::fread(text, 1, sizeof text - 1, f);
      std::fclose(f);
      EXPECT_STREQ(text, row.times);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
