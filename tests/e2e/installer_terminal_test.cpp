// GWCFG and the terminal it needs: started without one it says so and ends; Ctrl-C at its
// prompts gives the sysop the terminal back and writes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/installer_fixture.h"
#include "tests/support/files.h"
#include "tests/support/pty_harness.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyProgram;
using testsupport::ReadFile;
using testsupport::WriteFile;

class GwcfgTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch_.Path();
    vorn = root / "vorn";
    door = root / "door";
    e2etest::LayVornForGwcfg(vorn);
    fs::create_directories(door);
    fs::copy_file(BuiltProgram("GWCFG.EXE"), door / "GWCFG.EXE");
  }

  // Every file of both directories with its bytes, to see that nothing was written.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
    }
    return files;
  }

  testsupport::ScratchDir scratch_{"gwcfg-terminal"};
  fs::path root, vorn, door;
};

struct Finished {
  int exitCode = -1;  // -1: still running after the time allowed, then killed
  std::string out, err;
};

// GWCFG with stdin as given and stdout and stderr to files; never waits longer than 5 s.
Finished RunWithoutTerminal(const fs::path& program, const fs::path& cwd, int stdinFd) {
  const fs::path outPath = cwd / "out.txt", errPath = cwd / "err.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(stdinFd, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Its own session: no controlling terminal to reach for either.
    setsid();
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Finished finished;
  int status = 0;
  for (int waited = 0; waited < 5000; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (finished.exitCode == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  finished.out = ReadFile(outPath);
  finished.err = ReadFile(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return finished;
}

TEST_F(GwcfgTerminalTest, WithoutATerminalItSaysSoOnStderrAndEnds) {
  struct Case {
    const char* name;
    bool pipe;  // else /dev/null
  };
  const Case cases[] = {{"stdin from /dev/null", false}, {"stdin a pipe at its end", true}};
  const auto before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2] = {-1, -1};
    if (c.pipe) {
      ASSERT_EQ(pipe(fds), 0);
      close(fds[1]);
    } else {
      fds[0] = open("/dev/null", O_RDONLY);
    }
    setenv("GORVIK_DRIVE_C", root.c_str(), 1);
    Finished finished = RunWithoutTerminal(door / "GWCFG.EXE", door, fds[0]);
    unsetenv("GORVIK_DRIVE_C");
    close(fds[0]);
    EXPECT_EQ(finished.exitCode, 1) << finished.err;
    EXPECT_EQ(finished.err,
              "GWCFG: no terminal to read keys from; run it at a terminal, in the foreground.\n");
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(Files(), before);
  }
}

TEST_F(GwcfgTerminalTest, CtrlCAtAPromptGivesTheTerminalBackAndWritesNothing) {
  struct Step {
    const char* awaited;
    const char* keys;
  };
  struct Case {
    const char* name;
    std::string config;  // GORVIK.CFG, when there is one
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"the menu", "", {{"(Q)uit To Dos", ""}}},
      {"the directory field", "", {{"(Q)uit To Dos", "i"}, {"Directory :C:\\VORN\\", "C:\\VO"}}},
      // A drive with no directory behind it: every answer is BAD and the field comes again.
      {"the directory field when the path cannot be resolved",
       "D:\\VORN\\\r\n",
       {{"(Q)uit To Dos", "i"}, {"Directory :D:\\VORN\\", "\r"}, {"Try again!", "\x1B"}, {"Try again!", ""}}},
      {"the uninstall's directory field", "D:\\VORN\\\r\n", {{"(Q)uit To Dos", "u"}, {"Directory :", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(door / "GORVIK.CFG");
    if (!c.config.empty()) WriteFile(door / "GORVIK.CFG", c.config);
    const auto before = Files();
    PtyOptions options;
    options.path = "/bin/sh";
    options.args = {"-c", "echo before GWCFG; exec ./GWCFG.EXE"};
    options.cwd = door.string();
    options.env = {{"GORVIK_DRIVE_C", root.string()}};
    PtyProgram gwcfg(options);
    for (const Step& step : c.steps) {
      ASSERT_TRUE(gwcfg.WaitForText(step.awaited));
      gwcfg.Send(step.keys);
    }
    ASSERT_TRUE(gwcfg.WaitForQuiet(300));
    gwcfg.Send("\x03");
    EXPECT_EQ(gwcfg.WaitForExit(), 130) << gwcfg.Dump();
    // The sysop's screen and terminal as they were, and a word on why GWCFG left.
    EXPECT_EQ(gwcfg.RowText(1), "loading..") << gwcfg.Dump();
    EXPECT_EQ(gwcfg.RowText(2), "GWCFG interrupted.") << gwcfg.Dump();
    for (int row = 3; row <= 25; ++row) EXPECT_EQ(gwcfg.RowText(row), "") << gwcfg.Dump();
    const termios modes = gwcfg.Modes();
    EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG));
    EXPECT_NE(modes.c_iflag & ICRNL, 0u);
    EXPECT_TRUE(gwcfg.Screen().CursorVisible());
    EXPECT_EQ(Files(), before);
  }
}

}  // namespace
