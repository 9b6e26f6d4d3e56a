// The sysop's log: a node that cannot start, or ends a visit for a reason of its own, says why
// in GORVIK.LOG (and on stderr when stderr is no terminal it draws on), never on the local
// screen; and a caller on stdio at a terminal types keys that count at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/node_driver.h"
#include "tests/support/pty_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPlayer = 2;
constexpr int kTimeoutMs = 10000;

struct NodeRun {
  fs::path dir;
  int code = -1;
  std::string log, stderrText;
};

// GORVIK.EXE <node> in dir with no terminal at all: stdin and stdout lead nowhere, stderr to a
// file; the log goes where GORVIK_LOG says (or beside the program when log is empty).
NodeRun RunNode(const fs::path& dir, const fs::path& logDir, const std::string& node,
                const std::vector<std::pair<std::string, std::string>>& env, const fs::path& program,
                bool namedLog = true) {
  const fs::path errPath = logDir / "stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    unsetenv("GORVIK_LOG");
    if (namedLog) setenv("GORVIK_LOG", (logDir / "GORVIK.LOG").c_str(), 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl(program.c_str(), program.c_str(), node.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  NodeRun run;
  run.dir = fs::canonical(dir);
  run.code = testsupport::WaitForNode(pid, kTimeoutMs);
  if (run.code < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  run.log = testsupport::ReadFile(logDir / "GORVIK.LOG");
  run.stderrText = testsupport::ReadFile(errPath);
  return run;
}

fs::path Gorvik() { return testsupport::BuiltProgram("GORVIK.EXE"); }

class SysopLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample.emplace("gorvik-log");
    dir = sample->Path();
    ASSERT_TRUE(testsupport::LaySampleVorn(dir, 6, 1));
    testsupport::WriteHandoff(dir, 1, kPlayer);
    logs.emplace("gorvik-log-out");
    logDir = logs->Path();
  }
  void TearDown() override {
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
    logs.reset();
    sample.reset();
  }

  // The sample moved onto a small file system of its own (root only); false when none can be
  // mounted here.
  bool OnSmallDisk(const char* options) {
    const testsupport::ScratchDir copy("gorvik-log-copy");
    fs::copy(dir, copy.Path(), fs::copy_options::recursive);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options) != 0) return false;
    mounted = true;
    fs::copy(copy.Path(), dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return true;
  }

  std::optional<testsupport::ScratchDir> sample, logs;
  fs::path dir, logDir;
  bool mounted = false;
};

// One line, with the date and time, node and player as far as they are known, and the reason.
void ExpectLogged(const NodeRun& run, const std::string& node, const std::string& reason) {
  EXPECT_EQ(run.code, 0);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < run.log.size()) {
    size_t end = run.log.find('\n', start);
    if (end == std::string::npos) end = run.log.size();
    lines.push_back(run.log.substr(start, end - start));
    start = end + 1;
  }
  bool found = false;
  for (const std::string& line : lines) {
    if (line.find(reason) == std::string::npos) continue;
    found = true;
    // "YYYY-MM-DD HH:MM:SS DIR node N ...", DIR the VORN directory the node ran in
    ASSERT_GE(line.size(), 20u);
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[13], ':');
    const std::string where = " " + run.dir.string() + " node " + node;
    EXPECT_EQ(line.substr(19, where.size()), where) << line;
  }
  EXPECT_TRUE(found) << "GORVIK.LOG:\n" << run.log;
  // stderr leads to no terminal here, so it has the same lines.
  EXPECT_EQ(run.stderrText, run.log);
}

TEST_F(SysopLogTest, EveryStartUpFailureIsLogged) {
  struct Case {
    const char* name;
    std::string node;
    std::vector<std::pair<std::string, std::string>> env;
    std::string reason;
  };
  const Case cases[] = {
      {"missing node file under stdio",
       "7",
       {{"GORVIK_COM1", "stdio"}},
       "start-up failed: Configuration file, NODE7.DAT, is missing!"},
      {"fd:9 not open", "1", {{"GORVIK_COM1", "fd:9"}}, "cannot open COM1 (GORVIK_COM1=fd:9)"},
      {"a device that does not exist",
       "1",
       {{"GORVIK_COM1", "/dev/no-such-tty"}},
       "cannot open COM1 (GORVIK_COM1=/dev/no-such-tty): No such file or directory"},
      {"a caller who is gone at once",
       "1",
       {{"GORVIK_COM1", "stdio"}},
       "player 2 (BENCH CALLER2): carrier lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(logDir / "GORVIK.LOG");
    ExpectLogged(RunNode(dir, logDir, c.node, c.env, Gorvik()), c.node, c.reason);
  }
  SCOPED_TRACE("missing hand-off file under stdio");
  fs::remove(logDir / "GORVIK.LOG");
  fs::remove(dir / "INFO.1");
  ExpectLogged(RunNode(dir, logDir, "1", {{"GORVIK_COM1", "stdio"}}, Gorvik()), "1",
               "node 1 player -: start-up failed: the hand-off file is missing (INFO.1, DOS error 2)");
}

// Without GORVIK_LOG the log is GORVIK.LOG in the program's own directory.
TEST_F(SysopLogTest, TheLogLiesBesideTheProgram) {
  const fs::path program = logDir / "GORVIK.EXE";
  fs::create_symlink(Gorvik(), program);
  const NodeRun run = RunNode(dir, logDir, "7", {{"GORVIK_COM1", "stdio"}}, program, false);
  ExpectLogged(run, "7", "start-up failed: Configuration file, NODE7.DAT, is missing!");
}

TEST_F(SysopLogTest, ReadOnlyDirectoryAndFullDiskAreLogged) {
  if (geteuid() != 0) GTEST_SKIP() << "a file system of its own needs root";
  {
    SCOPED_TRACE("read-only directory");
    if (!OnSmallDisk("size=1m")) GTEST_SKIP() << "no file system can be mounted here";
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
    ExpectLogged(RunNode(dir, logDir, "1", {{"GORVIK_COM1", "stdio"}}, Gorvik()), "1",
                 "player 2 (BENCH CALLER2): unexpected failure: ");
    EXPECT_NE(testsupport::ReadFile(logDir / "GORVIK.LOG").find("DOS error"), std::string::npos);
    umount2(dir.c_str(), MNT_DETACH);
    mounted = false;
  }
  {
    SCOPED_TRACE("full disk");
    fs::remove(logDir / "GORVIK.LOG");
    ASSERT_TRUE(OnSmallDisk("size=256k"));
    // Filled to the last block.
    const int filler = open((dir / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    while (write(filler, block.data(), 1) > 0) {
    }
    close(filler);
    // A new game day: the ledger is what cannot be written.
    ExpectLogged(RunNode(dir, logDir, "1", {{"GORVIK_COM1", "stdio"}}, Gorvik()), "1",
                 "player 2 (BENCH CALLER2): visit ended: the ledger cannot be written, the disk is full "
                 "(GORVIK.DAT, DOS error 101)");
  }
}

// A node on the sysop's terminal: the reason of an unexpected failure goes to the log, not into
// the picture on the local screen.
TEST_F(SysopLogTest, AnUnexpectedFailureIsNotDrawnOnTheLocalScreen) {
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    std::string logged, reason;
  };
  const Case cases[] = {
      {"in start-up", "INFO.1", "2\r\nnot a number\r\n",
       "node 1 player -: unexpected failure: reading INFO.1 failed: no number on a number line\n", "INFO.1"},
      {"after start-up, reading the game day", "TIME.DAT", "day forty\r\n",
       "node 1 player 2 (BENCH CALLER2): unexpected failure: ", "holds no number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A caller at the node itself, on its own screen.
    testsupport::WriteFile(dir / "INFO.1",
                           "2\r\n2\r\nRIP NO\r\nFAIRY NO\r\n30\r\nBENCH\r\nCALLER2\r\n0\r\n0\r\n0\r\n");
    testsupport::WriteFile(dir / "TIME.DAT", "40\r\n");
    testsupport::WriteFile(dir / c.file, c.bytes);
    fs::remove(logDir / "GORVIK.LOG");
    testsupport::PtyOptions options;
    options.path = Gorvik().string();
    options.args = {"1"};
    options.cwd = dir.string();
    options.env = {{"GORVIK_LOG", (logDir / "GORVIK.LOG").string()}};
    testsupport::PtyProgram node(options);
    EXPECT_EQ(node.WaitForExit(kTimeoutMs), 0);
    EXPECT_EQ(node.Output().find(c.reason), std::string::npos) << node.Dump();
    const std::string log = testsupport::ReadFile(logDir / "GORVIK.LOG");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
  }
}

// Hundreds of lines appended at once from many processes stay whole lines.
TEST_F(SysopLogTest, LinesOfManyNodesAtOnceStayWhole) {
  constexpr int kNodes = 40;
  std::vector<pid_t> pids;
  for (int n = 0; n < kNodes; ++n) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      setenv("GORVIK_LOG", (logDir / "GORVIK.LOG").c_str(), 1);
      setenv("GORVIK_COM1", "stdio", 1);
      if (chdir(dir.c_str()) != 0) _exit(127);
      // A node file none of them has: each logs its failure at once.
      const std::string node = std::to_string(100 + n);
      execl(Gorvik().c_str(), "GORVIK.EXE", node.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) EXPECT_EQ(testsupport::WaitForNode(pid, kTimeoutMs), 0);
  const std::string log = testsupport::ReadFile(logDir / "GORVIK.LOG");
  int lines = 0;
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(start, end - start);
    EXPECT_NE(line.find(": start-up failed: Configuration file, NODE1"), std::string::npos) << line;
    EXPECT_EQ(line.find("failed", line.find("failed") + 1), std::string::npos) << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, kNodes);
}

// A caller on stdio at a terminal (over ssh): one key answers without Enter, and Ctrl-C is a key
// like any other; the terminal gets its modes back at the end.
TEST_F(SysopLogTest, StdioOnATerminalIsRaw) {
  testsupport::PtyOptions options;
  options.path = Gorvik().string();
  options.args = {"1"};
  options.cwd = dir.string();
  options.env = {{"GORVIK_COM1", "stdio"}, {"GORVIK_LOG", (logDir / "GORVIK.LOG").string()}};
  testsupport::PtyProgram caller(options);
  ASSERT_TRUE(caller.WaitForText("You decide to...", kTimeoutMs));
  ASSERT_TRUE(caller.WaitForQuiet(100, kTimeoutMs));
  EXPECT_EQ(caller.Modes().c_lflag & (ICANON | ECHO | ISIG), 0u);
  caller.Send("Y");
  ASSERT_TRUE(caller.WaitForText("Your Status", 3000)) << "the key waited for Enter";
  ASSERT_TRUE(caller.WaitForQuiet(100, kTimeoutMs));
  caller.Send("\x03");  // Ctrl-C answers the pause
  ASSERT_TRUE(caller.WaitForQuiet(300, kTimeoutMs));
  EXPECT_TRUE(caller.Running()) << "Ctrl-C ended the visit";
  caller.Send("H");
  ASSERT_TRUE(caller.WaitForText("head back to town", kTimeoutMs));
  ASSERT_TRUE(caller.WaitForQuiet(100, kTimeoutMs));
  caller.Send("\r");
  EXPECT_EQ(caller.WaitForExit(kTimeoutMs), 0);
  const termios modes = caller.Modes();
  EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG));
  bool whole = false;
  const auto records = testsupport::PlayerRecords(dir / "PLAYER.DAT", &whole);
  ASSERT_GT(records.size(), static_cast<size_t>(kPlayer));
  EXPECT_EQ(records[kPlayer].CleanFlag(), 0);
}

}  // namespace
