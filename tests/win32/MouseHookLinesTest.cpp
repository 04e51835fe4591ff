// The hook thread's start-up lines, read byte for byte from the stdout of a
// child that constructs and destroys capturers in a scripted order.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "WinTestSupport.h"

namespace {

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
