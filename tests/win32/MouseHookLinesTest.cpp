// The hook thread's start-up lines, read byte for byte from the stdout of a
// child that constructs and destroys capturers in a scripted order.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "WinTestSupport.h"

namespace {

// A child whose stdin and stdout are pipes of this process.
class PipedChild {
 public:
  bool Start(const std::wstring& commandLine) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE outRead, outWrite, inRead, inWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return false;
    out_.reset(outRead);
    Handle childOut(outWrite);
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return false;
    in_.reset(inWrite);
    Handle childIn(inRead);
    // Only the child's ends may be inherited, or its exit would not close
    // the pipe.
    SetHandleInformation(out_.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(in_.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn.get();
    startup.hStdOutput = childOut.get();
    startup.hStdError = childOut.get();
    PROCESS_INFORMATION info{};
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info))
      return false;
    process_.reset(info.hProcess);
    CloseHandle(info.hThread);
    pid_ = info.dwProcessId;
    return true;
  }

  DWORD pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // Reads until the whole output so far matches pattern, the pipe ends or
  // the time is up.
  bool ReadUntilMatch(const std::regex& pattern) {
    return WaitUntil([&] {
      DWORD available = 0;
      if (!PeekNamedPipe(out_.get(), nullptr, 0, nullptr, &available, nullptr)) return true;
      if (available > 0) {
        std::string chunk(available, '\0');
        DWORD got = 0;
        if (!ReadFile(out_.get(), chunk.data(), available, &got, nullptr)) return true;
        output_.append(chunk, 0, got);
      }
      return std::regex_match(output_, pattern);
    }) && std::regex_match(output_, pattern);
  }

  bool Proceed() {
    DWORD written = 0;
    return WriteFile(in_.get(), "go\n", 3, &written, nullptr) && written == 3;
  }

  // Waits for the child's exit and reads what is left; its exit code, or
  // -1 when it did not end.
  int Finish() {
    if (WaitForSingleObject(process_.get(), 15000) != WAIT_OBJECT_0) {
      TerminateProcess(process_.get(), 99);
      return -1;
    }
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(out_.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
      output_.append(buffer, got);
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return static_cast<int>(code);
  }

 private:
  Handle process_, out_, in_;
  DWORD pid_ = 0;
  std::string output_;
};

std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\r' ? "\\r" : c == '\n' ? "\\n\n" : std::string(1, c);
  return out;
}

std::string RegexQuoted(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

// The lines a hook thread prints when it starts: printf's "\r\n" comes out
// of the text-mode C runtime as "\r\r\n", std::endl's "\n" as "\r\n".
const char kHookLines[] = "ProcessMouseW success\r\r\nsuccess thead id:([0-9]+)\r\n";

struct Step {
  const char* op;
  bool startsHookThread;
};

struct Script {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const Script& script, std::ostream* os) { *os << script.name; }

class MouseHookLinesTest : public ::testing::TestWithParam<Script> {};

TEST_P(MouseHookLinesTest, OneHookThreadPrintsItsLinesWhileAnyCapturerLives) {
  const Script& script = GetParam();
  std::wstring commandLine = Quoted(ModuleDir() + L"capturer_lifecycle.exe");
  for (const Step& step : script.steps) {
    std::string op = step.op;
    commandLine += L" " + std::wstring(op.begin(), op.end());
  }
  PipedChild child;
  ASSERT_TRUE(child.Start(commandLine)) << GetLastError();

  std::string expected;
  std::vector<DWORD> hookThreads;
  for (const Step& step : script.steps) {
    SCOPED_TRACE(step.op);
    expected += RegexQuoted(std::string("[") + step.op + "]\r\n");
    if (step.startsHookThread) expected += kHookLines;
    ASSERT_TRUE(child.ReadUntilMatch(std::regex(expected))) << Escaped(child.output());
    if (step.startsHookThread) {
      std::smatch last;
      std::string out = child.output();
      static const std::regex id(R"(thead id:([0-9]+)\r\n$)");
      ASSERT_TRUE(std::regex_search(out, last, id));
      DWORD tid = std::stoul(last[1]);
      auto threads = ThreadsOf(child.pid());
      EXPECT_NE(std::find(threads.begin(), threads.end(), tid), threads.end())
          << "the printed id " << tid << " is no thread of the child";
      hookThreads.push_back(tid);
    }
    ASSERT_TRUE(child.Proceed());
  }
  expected += RegexQuoted("[end]\r\n");
  ASSERT_TRUE(child.ReadUntilMatch(std::regex(expected))) << Escaped(child.output());
  for (DWORD tid : hookThreads) {
    auto threads = ThreadsOf(child.pid());
    EXPECT_EQ(std::find(threads.begin(), threads.end(), tid), threads.end())
        << "hook thread " << tid << " outlived the last capturer";
  }
  ASSERT_TRUE(child.Proceed());
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_TRUE(std::regex_match(child.output(), std::regex(expected))) << Escaped(child.output());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, MouseHookLinesTest,
    ::testing::Values(
        Script{"OneAfterAnother", {{"+a", true}, {"-a", false}, {"+b", true}, {"-b", false}}},
        Script{"SecondWhileFirstLives",
               {{"+a", true}, {"+b", false}, {"-a", false}, {"-b", false}, {"+c", true},
                {"-c", false}}},
        Script{"LastDestroyedFirst",
               {{"+a", true}, {"+b", false}, {"-b", false}, {"+c", false}, {"-a", false},
                {"-c", false}, {"+d", true}, {"-d", false}}},
        // Killing the helper on destruction must not print into the host's output.
        Script{"HelperStartedAndKilled", {{"+a", true}, {"!a", false}, {"-a", false}}}),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

}  // namespace
