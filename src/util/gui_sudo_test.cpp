#include "util/gui_sudo.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

const std::string kFixtures = TAVRIN_TEST_FIXTURES;

std::string path_with_stand_ins() {
  return kFixtures + "/bin:" + kFixtures + "/recording-rm:" + std::getenv("PATH");
}

TEST(GuiSudo, QuotesEveryArgumentAndEscapesTheScriptLiteral) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string script;
  };
  // Raw strings show the scripts exactly as osascript gets them. In the last row the double quotes
  // and the backslash gain a backslash each, while $HOME stays as it is because the single quotes
  // already stop the shell from expanding it.
  const std::vector<Case> cases = {
      {"rm", {}, R"(do shell script "rm" with administrator privileges)"},
      {"rm",
       {"-rf", "/Applications/A B.app"},
       R"(do shell script "rm '-rf' '/Applications/A B.app'" with administrator privileges)"},
      {"rm", {"it's"}, R"(do shell script "rm 'it'\\''s'" with administrator privileges)"},
      {"echo",
       {R"(say "hi" \ $HOME)"},
       R"(do shell script "echo 'say \"hi\" \\ $HOME'" with administrator privileges)"},
  };
  for (const auto& c : cases) EXPECT_EQ(admin_shell_script(c.command, c.args), c.script);
}

TEST(GuiSudo, APathWithSpacesQuotesAndBackslashesReachesRmAsOneArgument) {
  TempDir dir;
  // One folder name with a space, both kinds of quote, backslashes and a command substitution. If
  // the shell ever expanded the substitution, a file called pwned would appear.
  const auto target = dir / R"(my "odd" app's \folder\ $(touch pwned).app)";
  write_file(target / "Contents" / "file", "x");
  // A path split at its first space would name this neighbour, so its survival shows that the
  // argument stayed whole.
  write_file(dir / "my", "neighbour");
  write_file(dir / "keep.app", "neighbour");
  ScopedEnv path("PATH", path_with_stand_ins());
  ScopedEnv osascript_log("OSASCRIPT_LOG", (dir / "osascript.log").string());
  ScopedEnv rm_log("RM_LOG", (dir / "rm.log").string());
  LogCapture capture;

  auto result = execute_command_with_gui_sudo("rm", {"-rf", target.string()});

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, "");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::exists(dir / "my"));
  EXPECT_TRUE(std::filesystem::exists(dir / "keep.app"));
  // A relative touch would land in the current directory, so that place is checked as well as the
  // temporary folder.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  // Each argument is followed by a zero byte, which can't occur inside an argument, so the
  // boundaries between them are unambiguous.
  EXPECT_EQ(read_file(dir / "rm.log"), std::string("-rf") + '\0' + target.string() + '\0');
  const std::string script = admin_shell_script("rm", {"-rf", target.string()});
  EXPECT_EQ(read_file(dir / "osascript.log"), std::string("-e") + '\0' + script + '\0');
  EXPECT_TRUE(capture.contains("sudo command : " + script));
  EXPECT_EQ(capture.messages("tavrin::util").size(), 1u);
}

TEST(GuiSudo, OutputOnSuccessAndTheToolsErrorTextOtherwise) {
  ScopedEnv path("PATH", path_with_stand_ins());
  auto echoed = execute_command_with_gui_sudo("echo", {"a b"});
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(*echoed, "a b\n");

  auto failed = execute_command_with_gui_sudo("ls", {"/no/such/path"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("/no/such/path"), std::string::npos);

  // Set only now, so that the two calls above run normally and just the next one is declined.
  ScopedEnv decline("OSASCRIPT_DECLINE", "1");
  auto declined = execute_command_with_gui_sudo("rm", {"-rf", "/tmp/x"});
  ASSERT_FALSE(declined.has_value());
  EXPECT_EQ(declined.error().message, "0:93: execution error: User canceled. (-128)\n");
}

TEST(GuiSudo, AMissingToolIsAnExecutionError) {
  // osascript is looked up through PATH, so the launch itself fails and the error has the
  // execution prefix instead of a tool's text.
  ScopedEnv path("PATH", "/nonexistent");
  auto result = execute_command_with_gui_sudo("rm", {"x"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "Failed to execute command: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavrin
