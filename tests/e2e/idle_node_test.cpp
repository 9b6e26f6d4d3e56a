// A node nobody watches, its caller on a pty, idles at the main menu without waking every
// second, and still answers a key at once and ends the visit at once when the caller hangs up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/node_driver.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace testsupport;

constexpr int kTimeoutMs = 10000;

// The voluntary context switches of a process so far: one for every wait it ended.
long WaitsOf(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("voluntary_ctxt_switches:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 24));
}

TEST(IdleNodeTest, AnUnwatchedNodeSleepsThroughTheSecondsButNotThroughItsCaller) {
  ScratchDir dir("gorvik-idle");
  ASSERT_TRUE(LaySampleVorn(dir.Path(), 30, 1));
  WriteHandoff(dir.Path(), 1, 2);
  CallerLine line;
  ASSERT_TRUE(line.Ready());
  const pid_t pid = StartNode(dir.Path(), 1, line);
  line.HandOverTo(pid);
  size_t at = line.WaitFor("Welcome to Tellmar Hill", 0, kTimeoutMs);
  ASSERT_NE(at, std::string::npos) << line.Received();
  at = line.WaitFor("You decide to... ", at, kTimeoutMs);
  ASSERT_NE(at, std::string::npos);

  // Three seconds at the menu: a node ticking every second would end three waits or more.
  usleep(200 * 1000);
  const long before = WaitsOf(pid);
  usleep(3000 * 1000);
  EXPECT_LE(WaitsOf(pid) - before, 1);

  EXPECT_GE(line.SendAndAwait("Y", "ENTER", &at, kTimeoutMs), 0);
  EXPECT_GE(line.SendAndAwait("\r", "Welcome to Tellmar Hill", &at, kTimeoutMs), 0);
  at = line.WaitFor("You decide to... ", at, kTimeoutMs);
  usleep(1500 * 1000);
  const auto hungUp = SteadyClock::now();
  line.HangUp();
  const int code = WaitForNode(pid, kTimeoutMs);
  EXPECT_EQ(code, 0);
  // At once, not at the next minute: the margin is for a busy machine.
  EXPECT_LT(MsSince(hungUp), 5000);
  if (code < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace
