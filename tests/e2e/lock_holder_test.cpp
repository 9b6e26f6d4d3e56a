// Nodes at the ledger's lock file with real GORVIK processes: a node caught holding GORVIK.DAX
// is stopped for seconds (longer than the stale rule) while another node waits for it, and
// both visits keep their flags; a node killed while holding it leaves a lock file nobody holds,
// which the next node breaks and goes on.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/dos/dos_files.h"
#include "tests/support/files.h"
#include "tests/support/node_driver.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;
using namespace testsupport;

struct Node {
  int number = 0, player = 0;
  std::unique_ptr<CallerLine> line = std::make_unique<CallerLine>();
  pid_t pid = -1;
};

class LockHolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LaySampleVorn(dir_, 30, 2)); }
  void TearDown() override {
    for (Node* node : {&a_, &b_}) {
      if (node->pid > 0 && waitpid(node->pid, nullptr, WNOHANG) == 0) {
        kill(node->pid, SIGKILL);
        waitpid(node->pid, nullptr, 0);
      }
    }
  }

  // handOver false: the caller's side keeps its copy of the line until the test hands it over,
  // so that the node can be watched from its first instruction.
  void Start(Node& node, int number, int player, bool handOver = true) {
    node.number = number;
    node.player = player;
    node.line = std::make_unique<CallerLine>();
    WriteHandoff(dir_, number, player);
    node.pid = StartNode(dir_, number, *node.line);
    if (handOver) node.line->HandOverTo(node.pid);
  }

  bool FlagCleared(int player) {
    const std::string ledger = ReadFile(dir_ / "GORVIK.DAT");
    return ledger.size() == 1322 && ledger[static_cast<size_t>(player)] == 0;
  }

  dos::LockFileState LedgerLock() { return dos::ProbeLockFile((dir_ / "GORVIK.DAX").string()); }

  // Node A, alone on the directory, stopped at short random moments until it is caught
  // holding the ledger's lock file; a node that gets past it is killed and another player
  // tries. True with A stopped, holding.
  bool CatchHolding() {
    std::mt19937 random(12345);
    for (int attempt = 0; attempt < 20; ++attempt) {
      Start(a_, 1, attempt, false);
      for (;;) {
        usleep(static_cast<useconds_t>(random() % 400));
        int status = 0;
        if (kill(a_.pid, SIGSTOP) != 0 || waitpid(a_.pid, &status, WUNTRACED) != a_.pid ||
            !WIFSTOPPED(status))
          break;
        if (LedgerLock() == dos::LockFileState::Live) {
          a_.line->HandOverTo(a_.pid);
          return true;
        }
        if (FlagCleared(attempt)) break;
        kill(a_.pid, SIGCONT);
      }
      kill(a_.pid, SIGKILL);
      waitpid(a_.pid, nullptr, 0);
      a_.pid = -1;
      fs::remove(dir_ / "GORVIK.DAX");
      fs::remove(dir_ / "TIME.DAX");
    }
    return false;
  }

  // From the main menu home: the visit ends with exit code 0.
  void GoHome(Node& node) {
    size_t at = node.line->WaitFor("You decide to... ", 0, 20000);
    ASSERT_NE(at, std::string::npos) << node.line->Received();
    ASSERT_GE(node.line->SendAndAwait("H", "ENTER", &at, 20000), 0);
    ASSERT_GE(node.line->SendAndAwait(" ", "\r\n\r\n", &at, 20000), 0);
    EXPECT_EQ(WaitForNode(node.pid, 20000), 0);
    node.pid = -1;
  }

  ScratchDir scratch_{"gorvik-lock-holder"};
  fs::path dir_ = scratch_.Path();
  Node a_, b_;
};

TEST_F(LockHolderTest, LiveHolderIsWaitedForAndBothFlagsAreKept) {
  ASSERT_TRUE(CatchHolding());
  const int playerA = a_.player;
  Start(b_, 2, 20);
  // Three seconds stopped: twice the stale rule's fourteen pauses.
  EXPECT_EQ(b_.line->WaitFor("Welcome to Tellmar Hill", 0, 3000), std::string::npos);
  EXPECT_EQ(LedgerLock(), dos::LockFileState::Live);
  const auto resumed = SteadyClock::now();
  kill(a_.pid, SIGCONT);
  EXPECT_NE(b_.line->WaitFor("Welcome to Tellmar Hill", 0, 10000), std::string::npos);
  EXPECT_LT(MsSince(resumed), 5000);  // B goes on once A lets go
  GoHome(a_);
  GoHome(b_);
  EXPECT_TRUE(FlagCleared(playerA));
  EXPECT_TRUE(FlagCleared(20));
  EXPECT_TRUE(LockFilesLeft(dir_).empty());
}

TEST_F(LockHolderTest, KilledHolderIsBrokenAndTheNextNodeGoesOn) {
  ASSERT_TRUE(CatchHolding());
  kill(a_.pid, SIGKILL);
  waitpid(a_.pid, nullptr, 0);
  a_.pid = -1;
  EXPECT_EQ(LedgerLock(), dos::LockFileState::Unheld);
  const auto start = SteadyClock::now();
  Start(b_, 2, 20);
  EXPECT_NE(b_.line->WaitFor("Welcome to Tellmar Hill", 0, 10000), std::string::npos);
  EXPECT_GE(MsSince(start), 1300);  // the stale rule's fourteen pauses
  GoHome(b_);
  EXPECT_TRUE(FlagCleared(20));
  EXPECT_TRUE(LockFilesLeft(dir_).empty());
}

}  // namespace
