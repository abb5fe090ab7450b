/*
 * Checks the transcript a Command leaves when it runs a program: the arguments joined with blanks
 * on a first line, then the program's output, then an error line if it did not end by itself.
 * Table rows are run through one parameterised test that compares both the result and the exact
 * text. The remaining tests reach the command through an ActionPtr and check its description
 * without running it.
 */
#include "tun/Command.h"

#include <sstream>

#include <gtest/gtest.h>

#include "support/Eventually.h"

namespace kvproxy {
namespace {

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    std::string transcript;
    // How long the command may run: what is sure to end gets the bound of a loaded machine, so only
    // the hung command meets its time-out.
    std::chrono::milliseconds timeout = kvtest::kLoadedWait;
};

class CommandTranscript : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTranscript, WritesTranscript)
{
    const CommandCase& c = GetParam();
    Command command(c.args, c.timeout);
    std::ostringstream out;
    // The result is checked apart from the text because the text alone may not show a failure:
    // /bin/false leaves just its command line, as /bin/true does.
    EXPECT_EQ(c.ok, command.run(out));
    EXPECT_EQ(c.transcript, out.str());
}

// A non-zero exit, or a program that cannot be found, returns false without an error line; death
// by signal or by time-out adds one. Output is copied as it came: "printf x" ends the transcript
// at "x" with no newline added. The hung row sleeps for 60 seconds against a limit of 2000 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandTranscript,
    ::testing::Values(CommandCase{"emptyArgv", {}, false, "Error: command called with empty argv\n"},
                      CommandCase{"success", {"/bin/true"}, true, "/bin/true\n"},
                      CommandCase{"mergedOutput",
                                  {"/bin/sh", "-c", "echo a; echo b >&2"},
                                  true,
                                  "/bin/sh -c echo a; echo b >&2\na\nb\n"},
                      CommandCase{"nonZeroStatus", {"/bin/false"}, false, "/bin/false\n"},
                      CommandCase{"statusAfterUnterminatedOutput",
                                  {"/bin/sh", "-c", "printf x; exit 2"},
                                  false,
                                  "/bin/sh -c printf x; exit 2\nx"},
                      CommandCase{"missingProgram", {"/nonexistent/prog"}, false, "/nonexistent/prog\n"},
                      CommandCase{"killed",
                                  {"/bin/sh", "-c", "kill -9 $$"},
                                  false,
                                  "/bin/sh -c kill -9 $$\nError: command failed to execute\n"},
                      CommandCase{"hung",
                                  {"/bin/sleep", "60"},
                                  false,
                                  "/bin/sleep 60\nError: command failed to execute\n",
                                  std::chrono::milliseconds(2000)}),
    [](const auto& info) { return info.param.name; });

TEST(CommandAsAction, RunsThroughActionPtr)
{
    ActionPtr action = makeRc<Command>(std::vector<std::string>{"/bin/echo", "hi"});
    std::ostringstream out;
    EXPECT_TRUE(action->run(out));
    EXPECT_EQ("/bin/echo hi\nhi\n", out.str());
    EXPECT_EQ("/bin/echo hi", action->describe());
}

TEST(CommandDescribe, JoinsWithBlanks)
{
    // A command without arguments describes itself as empty text, though running one is an error,
    // as the emptyArgv row shows.
    EXPECT_EQ("", Command().describe());
    EXPECT_EQ("/sbin/ip route add 10.0.0.0/8 dev tun0",
              Command({"/sbin/ip", "route", "add", "10.0.0.0/8", "dev", "tun0"}).describe());
}

} // namespace
} // namespace kvproxy
