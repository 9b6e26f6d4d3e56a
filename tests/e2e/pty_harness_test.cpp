/*
 * Runs small shell scripts on a pseudo-terminal and checks what PtyProgram reports back: screen
 * text, colours, cursor, delivered keys and exit status.
 */
#include "tests/support/pty_harness.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

using testsupport::PtyOptions;
using testsupport::PtyProgram;

PtyOptions Shell(const std::string& script) {
  PtyOptions options;
  options.path = "/bin/sh";
  options.args = {"-c", script};
  return options;
}

TEST(PtyHarness, ReadsTextColoursAndTheExitCode) {
  PtyProgram program(
      Shell("printf '\\033[2J\\033[H\\033[1;31mRed\\033[0m plain\\r\\n\\033[44;93mYB\\033[0m"
            "\\033[5;10H\\342\\226\\221here'; exit 3"));
  ASSERT_TRUE(program.WaitForText("here"));
  EXPECT_EQ(program.WaitForExit(), 3);
  EXPECT_EQ(program.RowText(1), "Red plain");
  EXPECT_EQ(program.CellColours(1, 1).PcForeground(), 12);  // bold red counts as light red
  // Column 5 is the p of "plain", written after the reset, so -1 means the default colour.
  EXPECT_EQ(program.CellColours(5, 1).fg, -1);
  // Blue background (44) is PC colour 1 in the high nibble, bright yellow (93) is 14 in the low
  // one: 0x1E.
  EXPECT_EQ(program.CellColours(1, 2).PcAttribute(), 0x1E);
  EXPECT_EQ(program.RowText(5), "         \xE2\x96\x91here");
  // The three UTF-8 bytes fill one cell: 10 + 1 + 4 = 15.
  EXPECT_EQ(program.Screen().CursorColumn(), 15);
  EXPECT_EQ(program.Screen().CursorRow(), 5);
}

TEST(PtyHarness, SendsKeysAndSetsTheEnvironment) {
  PtyOptions options = Shell("read line; echo \"got:$line:$HARNESS_VALUE:$(pwd)\"");
  options.env = {{"HARNESS_VALUE", "set"}};
  options.cwd = "/tmp";
  PtyProgram program(options);
  program.Send("hello\r");
  ASSERT_TRUE(program.WaitForText("got:hello:set:/tmp"));
  EXPECT_EQ(program.WaitForExit(), 0);
}

TEST(PtyHarness, ReportsTheSignalThatEndedAProgram) {
  // With exec, sleep replaces the shell, so the signal hits the process being waited for.
  PtyProgram program(Shell("echo waiting; exec sleep 30"));
  ASSERT_TRUE(program.WaitForText("waiting"));
  EXPECT_TRUE(program.Running());
  // Still running after 50 ms gives -1.
  EXPECT_EQ(program.WaitForExit(50), -1);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(), 128 + SIGTERM);
}

}  // namespace
