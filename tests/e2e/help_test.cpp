// The three programs explain themselves: --help and --version on standard output with exit
// code 0, a wrong argument said on standard error with exit code 2.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/pty_harness.h"

namespace {

namespace fs = std::filesystem;

// Runs each program through the shell in an empty scratch directory and compares its exit code,
// standard output and standard error with fixed texts. RunProgram gathers the three into an
// Outcome, and the tests go through tables of programs and arguments. Help and version must leave
// standard error empty, and a wrong argument must leave standard output empty.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// The program with arguments, in a directory of its own (nothing there for it to touch).
Outcome RunProgram(const std::string& program, const std::string& args) {
  // Must live until both output files have been read, since the directory is gone with it.
  const testsupport::ScratchDir scratch("gorvik-help");
  const fs::path dir = scratch.Path();
  // The arguments are left unquoted so the shell splits them into words; backslashes in them are
  // therefore taken by the shell too. The two streams go to separate files so that either can be
  // required to be empty.
  const std::string command = "cd '" + dir.string() + "' && GORVIK_LOG=log '" +
                              testsupport::BuiltProgram(program) + "' " + args + " </dev/null >out 2>err";
  const int status = std::system(command.c_str());
  Outcome run;
  // A program ended by a signal keeps the code -1, which no test expects.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = testsupport::ReadFile(dir / "out");
  run.err = testsupport::ReadFile(dir / "err");
  return run;
}

TEST(Help, EachProgramAnswersHelpAndVersion) {
  struct Case {
    const char* program;
    const char* firstLine;
    std::vector<const char*> mentions;  // environment variables and files the help names
    const char* version;
  };
  const Case cases[] = {
      {"GORVIK.EXE",
       "usage: GORVIK.EXE NODE [/B<speed>] [/C<port>] [/L] [/P<path>] [/N] [/D] [/E] [/R]\n",
       {"GORVIK_COM1", "GORVIK_CHARSET", "GORVIK_LOG", "NODE<n>.DAT", "INFO.<n>", "PLAYER.DAT", "wall.dat"},
       "GORVIK.EXE (Gorviks World) 0.2 beta\n"},
      {"GWCFG.EXE",
       "usage: GWCFG.EXE\n",
       {"GORVIK_DRIVE_C", "GORVIK.CFG", "3RDPARTY.DAT", "wall.dat"},
       "GWCFG.EXE (Gorviks World installer) 0.2 beta\n"},
      {"vornhost",
       "usage: vornhost sample DIR [--players N] [--nodes N]\n",
       {"serve DIR [--port P] [--charset cp437|utf8|auto]", "door DIR DROPFILE", "GORVIK_CHARSET",
        "PLAYER.DAT"},
       "vornhost (Gorviks World) 0.2 beta\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const Outcome help = RunProgram(c.program, "--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    // Just the opening line is fixed; the rest of the help may be reworded as long as the names in
    // mentions still occur. The version text is compared in full.
    EXPECT_EQ(help.out.substr(0, std::string(c.firstLine).size()), c.firstLine);
    for (const char* mention : c.mentions) EXPECT_NE(help.out.find(mention), std::string::npos) << mention;
    const Outcome version = RunProgram(c.program, "--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, c.version);
    EXPECT_EQ(version.err, "");
  }
}

TEST(Help, AWrongArgumentIsSaidOnStandardError) {
  struct Case {
    const char* program;
    const char* args;
    const char* said;
  };
  // The path in the GWCFG.EXE case is halved twice: C++ turns four backslashes into two and the
  // shell turns two into one, so the program sees and repeats C:\VORN. The port 70000 lies above
  // the limit of 65535.
  const Case cases[] = {
      {"GORVIK.EXE", "3 --node", "GORVIK.EXE: --node: no such option\nTry 'GORVIK.EXE --help'.\n"},
      {"GWCFG.EXE", "C:\\\\VORN",
       "GWCFG.EXE: C:\\VORN: this program takes no arguments\nTry 'GWCFG.EXE --help'.\n"},
      {"vornhost", "", "vornhost: a command is wanted\n"},
      {"vornhost", "plya x", "vornhost: no command is called plya\n"},
      {"vornhost", "serve x --port 70000", "vornhost: serve: --port wants a number from 0 to 65535\n"},
      {"vornhost", "serve x --charset latin1", "vornhost: serve: --charset wants cp437, utf8 or auto\n"},
      {"vornhost", "door x", "vornhost: door: DIR and DROPFILE are wanted\n"},
      {"vornhost", "sample x --nodes", "vornhost: sample: --nodes wants a number from 1 to 999\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    const Outcome run = RunProgram(c.program, c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    // Compares only as much as said holds, so more text may follow the message.
    EXPECT_EQ(run.err.substr(0, std::string(c.said).size()), c.said);
  }
}

// DOS-style arguments are GORVIK's own: a letter is node 0, a slash an option, and the visit
// goes on to the node file (here missing) as before.
TEST(Help, GorviksOwnArgumentsAreNoneOfThese) {
  const Outcome run = RunProgram("GORVIK.EXE", "x /L");
  // A start-up that fails for want of the node file still exits with 0, unlike a wrong argument,
  // which gives 2.
  EXPECT_EQ(run.code, 0);
  // Searched for and not compared from the start, because other text comes before the colon.
  EXPECT_NE(run.err.find(": start-up failed: Configuration file, NODE0.DAT, is missing!\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
