/*
 * Tests Platform::SplitCommandLine against a table of command lines and the words each must split
 * into, and Platform::StartCommandLine by starting the real touch program. touch creates a marker
 * file beneath the test root, and the test polls for it with a bounded wait. A marker that appears
 * shows the program ran and got its argument intact.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "tests/support/test_root.h"

namespace {

using Testing::TestRoot;
using Words = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheWindowsQuotingRules) {
  struct Case {
    const char* line;
    Words words;
  };
  const Case cases[] = {
      {R"(C:\Prog\app.EXE)", {R"(C:\Prog\app.EXE)"}},
      {R"("C:\Program Files\app.EXE" -x)",
       {R"(C:\Program Files\app.EXE)", "-x"}},
      {R"(C:\Program Files\app.EXE)", {R"(C:\Program)", R"(Files\app.EXE)"}},
      // In the program word a backslash before a quote is literal.
      {R"("C:\dir\"x y)", {R"(C:\dir\x)", "y"}},
      {"app \t a\tb  ", {"app", "a", "b"}},
      {R"(app a\\b "c d")", {"app", R"(a\\b)", "c d"}},
      {R"(app a\"b)", {"app", R"(a"b)"}},
      {R"(app a\\"b c")", {"app", R"(a\b c)"}},
      {R"(app a\\\"b)", {"app", R"(a\"b)"}},
      {R"(app "a""b" c)", {"app", R"(a"b)", "c"}},
      {R"(app "" x)", {"app", "", "x"}},
      {R"(app a;rm -rf b|c)", {"app", "a;rm", "-rf", "b|c"}},
      {"   ", {}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Platform::SplitCommandLine(c.line), c.words) << c.line;
}

class StartCommandLineTest : public TestRoot {
 protected:
  // Waits (bounded) for a file the started program creates.
  bool Appears(const std::string& host) {
    // At most 500 looks 10 ms apart, so the wait gives up after about five seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(host); ++i)
      Platform::Current().Sleep(10);
    return std::filesystem::exists(host);
  }
};

TEST_F(StartCommandLineTest, DropsAMissingExeAndPassesArgumentsAsWords) {
  // The semicolon and blanks in the name would split or run a second command under a shell, so the
  // file appears only if the path reaches touch as one word.
  const std::string marker = root + "/C/made it; echo x";
  EXPECT_TRUE(Platform::StartCommandLine(
      R"("Z:\usr\bin\touch.EXE" ")" + marker + "\"", 6));
  EXPECT_TRUE(Appears(marker)) << "one argument, no shell";
}

TEST_F(StartCommandLineTest, KeepsAnExeThatExists) {
  std::filesystem::copy_file("/usr/bin/touch", root + "/C/Tool.EXE");
  const std::string marker = root + "/C/second";
  // The copy is stored as Tool.EXE but named in another letter case, so the .EXE is found and
  // kept.
  EXPECT_TRUE(Platform::StartCommandLine("C:\\tool.exe " + marker, 1));
  EXPECT_TRUE(Appears(marker));
}

TEST_F(StartCommandLineTest, RefusesBlankAndMissingPrograms) {
  EXPECT_FALSE(Platform::StartCommandLine("  ", 6));
  EXPECT_FALSE(Platform::StartCommandLine(R"(C:\nothing.EXE x)", 6));
}

}  // namespace
