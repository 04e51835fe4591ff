// ztcapture: captures frames with one ZTWinScreenCapture back end.
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "CaptureOptions.h"
#include "CaptureRun.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#define close _close
#define dup _dup
#define dup2 _dup2
#define fdopen _fdopen
#define write _write
#else
#include <unistd.h>
#endif

namespace {

// Standard error a whole line per write: the library's own lines come from
// a thread of its own and would otherwise land inside ours.
class LineBuffer : public std::streambuf {
 public:
  ~LineBuffer() override { Flush(); }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    m_line.push_back(static_cast<char>(c));
    if (c == '\n') Flush();
    return c;
  }
  int sync() override {
    Flush();
    return 0;
  }

 private:
  void Flush() {
    for (size_t done = 0; done < m_line.size();) {
      auto n = write(2, m_line.data() + done, static_cast<unsigned>(m_line.size() - done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    m_line.clear();
  }
  std::string m_line;
};

// The library prints lines of its own on standard output, from a thread of
// its own, at any time; standard output is for answers and raw frames.
// Frames keep the original standard output, and those lines go to standard
// error. Null when the descriptors cannot be rearranged.
std::FILE* SetStdoutApart() {
  std::fflush(stdout);
  int frames = dup(1);
  if (frames < 0) return nullptr;
  if (dup2(2, 1) < 0) {
    close(frames);
    return nullptr;
  }
#ifdef _WIN32
  // Raw frames are bytes: no line-feed translation.
  _setmode(frames, _O_BINARY);
#endif
  return fdopen(frames, "wb");
}

#ifdef _WIN32
// Windows gives main its arguments in the ANSI code page, which cannot hold
// every window title; the wide command line can. Arguments go on as UTF-8.
std::vector<std::string> Utf8Arguments() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide && i < count; ++i) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(bytes > 1 ? bytes - 1 : 0, '\0');
    if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), bytes, nullptr, nullptr);
    args.push_back(arg);
  }
  LocalFree(wide);
  return args;
}

// The C runtime ends text lines with CR LF; read by a pipe or a file on
// the other side of Wine, or by any program but a console, they end with LF.
void PlainLineEnds() {
  for (int fd : {1, 2}) {
    DWORD mode;
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle != INVALID_HANDLE_VALUE && !GetConsoleMode(handle, &mode)) _setmode(fd, _O_BINARY);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  PlainLineEnds();
  std::vector<std::string> utf8 = Utf8Arguments();
  std::vector<char*> utf8Argv;
  for (std::string& arg : utf8) utf8Argv.push_back(arg.data());
  if (!utf8Argv.empty()) {
    argc = static_cast<int>(utf8Argv.size());
    argv = utf8Argv.data();
  }
#endif
  LineBuffer errors;
  std::ostream log(&errors);
  CaptureOptions options;
  std::string message;
  int exitCode = 0;
  if (!ParseOptions(argc, argv, options, message, exitCode)) {
    (exitCode == 0 ? std::cout : log) << message << std::flush;
    return exitCode;
  }
  if (options.listMonitors || options.listWindows) {
    int result = RunCapture(options, nullptr, std::cout, log);
    std::cout.flush();
    return std::cout ? result : kRunOutputFailed;
  }
  std::FILE* frames = SetStdoutApart();
  if (options.raw && !frames) {
    log << "ztcapture: cannot set standard output apart for raw frames\n";
    return kRunOutputFailed;
  }
  // Without --raw nothing is written there.
  int result = RunCapture(options, options.raw ? frames : nullptr, std::cout, log);
  if (frames && std::fclose(frames) != 0 && options.raw && result == kRunOk)
    result = kRunOutputFailed;
  return result;
}
