// The real PC on a real terminal: this test program starts itself in a pseudo-terminal as a
// small program over the platform layer (chosen by the environment), and reads the terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host/real_pc.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "tests/support/pty_harness.h"

namespace {

constexpr const char* kRoleVariable = "GORVIK_TEST_LOCAL_PC";

// Shows a greeting, then each key's code, until 'q'; an exit step installed after start-up
// still writes to the screen, as the door layer's do.
int RunLocalProgram(int argc, char** argv) {
  platform::StartRealPc(argc, argv);
  return platform::RunProgram([] {
    platform::TextScreen& screen = platform::Screen();
    platform::InstallExitStep([] { platform::Screen().Write("bye\r\n"); });
    screen.attribute = 0x1E;
    screen.Write("Hello from " + platform::ThePc().programPath);
    screen.attribute = 0x07;
    screen.Write(" with " + std::to_string(platform::ThePc().args.size()) + " args\r\n");
    screen.cursorShape = platform::CursorShape::Block;
    for (;;) {
      uint8_t key = platform::ThePc().keyboard->ReadKey();
      if (key == 'q') platform::EndProgram(7);
      screen.Write("key " + std::to_string(key) + "\r\n");
    }
  });
}

// Runs before the tests do, and only in the started copy.
const int kLocalRole = [] {
  if (std::getenv(kRoleVariable) != nullptr) {
    static char name[] = "./sub/../LOCAL.EXE";
    static char arg[] = "x";
    char* argv[] = {name, arg, nullptr};
    std::exit(RunLocalProgram(2, argv));
  }
  return 0;
}();

class LocalPcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::PtyOptions options;
    options.path = std::filesystem::read_symlink("/proc/self/exe").string();
    options.env = {{kRoleVariable, "1"}};
    options.unsetEnv = {"GORVIK_COM1", "GORVIK_COM2", "GORVIK_COM3", "GORVIK_COM4"};
    options.cwd = "/tmp";
    program = std::make_unique<testsupport::PtyProgram>(options);
    ASSERT_TRUE(program->WaitForText("Hello from /tmp/LOCAL.EXE with 1 args"));
  }
  void ExpectTerminalGivenBack(int byeRow) {
    EXPECT_EQ(program->RowText(byeRow), "bye");
    EXPECT_EQ(program->Screen().CursorRow(), byeRow + 1);
    EXPECT_EQ(program->Screen().CursorColumn(), 1);
    EXPECT_TRUE(program->Screen().CursorVisible());
    termios modes = program->Modes();
    EXPECT_EQ(modes.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    EXPECT_NE(modes.c_iflag & ICRNL, 0u);
  }
  std::unique_ptr<testsupport::PtyProgram> program;
};

TEST_F(LocalPcTest, ShowsTheScreenAndDecodesKeys) {
  EXPECT_EQ(program->CellColours(1, 1).PcAttribute(), 0x1E);
  EXPECT_EQ(program->CellColours(30, 1).PcAttribute(), 0x07);
  EXPECT_EQ(program->Screen().Cursor(), testsupport::CursorLook::Block);
  EXPECT_EQ(program->Modes().c_lflag & ECHO, 0u);
  program->Send("\x1B[A");
  ASSERT_TRUE(program->WaitForText("key 72"));
  EXPECT_EQ(program->RowText(2), "key 0");
  program->Send("\x7F");
  ASSERT_TRUE(program->WaitForText("key 8"));
  program->Send("q");
  EXPECT_EQ(program->WaitForExit(), 7);
  ExpectTerminalGivenBack(5);
}

TEST_F(LocalPcTest, TermSignalEndsThroughTheExitSteps) {
  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitForExit(), 0);
  ExpectTerminalGivenBack(2);
}

// An interrupt (or any other signal that would end the program) ends it as SIGTERM does.
TEST_F(LocalPcTest, InterruptEndsThroughTheExitSteps) {
  program->Signal(SIGINT);
  EXPECT_EQ(program->WaitForExit(), 0);
  ExpectTerminalGivenBack(2);
}

}  // namespace
