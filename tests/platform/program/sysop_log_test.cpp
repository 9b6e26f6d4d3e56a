/*
 * Checks the text of a log line and that lines written by many threads at once do not mix. The
 * node and player are set beforehand as state shared by the whole process, and later lines pick
 * them up. The fixture therefore points the log at a scratch directory before each test and puts
 * that state back afterwards.
 */
#include "platform/program/sysop_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class SysopLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_.Path();
    setenv("GORVIK_LOG", (dir / "GORVIK.LOG").c_str(), 1);
  }
  // The environment variable, node and player outlive the fixture, so they are reset here to keep
  // one test from changing the lines of the next.
  void TearDown() override {
    unsetenv("GORVIK_LOG");
    platform::SetLogNode(-1);
    platform::SetLogPlayer(-1, "");
  }
  std::string Log() const { return testsupport::ReadFile(dir / "GORVIK.LOG"); }
  testsupport::ScratchDir scratch_{"gorvik-sysoplog"};
  fs::path dir;
};

TEST_F(SysopLogTest, ALineSaysWhenWhereWhoWhatAndWhichFile) {
  struct Case {
    const char* name;
    int node, player;
    std::string playerName, what, file;
    int error;
    std::string after;  // what follows the date and time
  };
  // A node or player of -1 prints as a dash, while player 0 is a real number. An empty name, an
  // empty file and an error of 0 each drop their part of the line, and control bytes become
  // question marks.
  const Case cases[] = {
      {"nothing known yet", -1, -1, "", "start-up failed: x", "", 0,
       " node - player -: start-up failed: x\n"},
      {"a file and its error", 3, 12, "BREE ASHDOWN", "cannot open the player file", "PLAYER.DAT", 5,
       " node 3 player 12 (BREE ASHDOWN): cannot open the player file (PLAYER.DAT, DOS error 5)\n"},
      {"a file alone", 1, 0, "", "the record", "PLAYER.DAT", 0,
       " node 1 player 0: the record (PLAYER.DAT)\n"},
      {"control bytes never break the line", 2, 1, "EVIL\x1B]0;x\x07", "carrier\nlost", "", 0,
       " node 2 player 1 (EVIL?]0;x?): carrier?lost\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetLogNode(c.node);
    platform::SetLogPlayer(c.player, c.playerName);
    const std::string line = platform::SysopLogLine(c.what, c.file, c.error);
    // Guards the fixed positions read below: the date and time fill the first 19 characters, and
    // the rest is compared from there.
    ASSERT_GT(line.size(), 19u);
    // "YYYY-MM-DD HH:MM:SS"
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[16], ':');
    EXPECT_EQ(line.substr(19), " " + fs::current_path().string() + c.after);
  }
}

// Many nodes logging at the same moment: every line lands whole.
TEST_F(SysopLogTest, LinesLoggedAtOnceStayWhole) {
  constexpr int kThreads = 8, kLines = 1000;
  platform::SetLogNode(4);
  const std::string what = "a failure with a long reason " + std::string(200, 'x');
  // The same lines go to stderr, which is no terminal here: kept out of the test's output.
  const int savedStderr = dup(2);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  close(null);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread spins until all eight have arrived, so that their writes overlap instead of
      // running one after another.
      ++ready;
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < kLines; ++i) platform::LogEvent(what);
    });
  }
  for (auto& thread : threads) thread.join();
  dup2(savedStderr, 2);
  close(savedStderr);
  const std::string log = Log();
  // Offset of the text after the date and time, one space and the current directory. Only the time
  // differs between lines, so everything from here on must match exactly.
  const size_t who = 19 + 1 + fs::current_path().string().size();
  int lines = 0;
  for (size_t start = 0; start < log.size(); ++lines) {
    const size_t end = log.find('\n', start);
    // Must be fatal: npos + 1 wraps to 0, and the loop would start over from the first line
    // without end.
    ASSERT_NE(end, std::string::npos);
    ASSERT_EQ(log.substr(start + who, end - start - who), " node 4 player -: " + what) << "line " << lines;
    start = end + 1;
  }
  // Catches lines that were lost whole, which the comparison of each line cannot see: 8 threads of
  // 1000 lines must give 8000.
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
