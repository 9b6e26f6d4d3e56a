// DOS files on the test cluster's network filesystem (scripts/cluster.sh up), each mount a
// machine of its own: what one machine does to a shared file, another sees as on one disk.
// Skipped when the cluster is not up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos_files.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace dos = platform::dos;
namespace fs = std::filesystem;

namespace {

// The cluster's mounts as its status lists them; none when it is not up.
std::vector<fs::path> ClusterMounts() {
  const std::string command = std::string(GORVIK_SOURCE_DIR) + "/scripts/cluster.sh status 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  std::vector<fs::path> mounts;
  if (out == nullptr) return mounts;
  char line[512], path[400], how[40];
  int number = 0;
  while (fgets(line, sizeof line, out) != nullptr) {
    if (std::sscanf(line, "mount %d %399s %39s", &number, path, how) == 3 && std::string(how) == "alive")
      mounts.emplace_back(path);
  }
  if (pclose(out) != 0) mounts.clear();
  return mounts;
}

class NetfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mounts_ = ClusterMounts();
    if (mounts_.size() < 2) GTEST_SKIP() << "skipped: no cluster";
    dir_.emplace("gorvik-netfs-test", mounts_[0]);
  }
  // The test's directory as machine m sees it.
  std::string On(size_t m, const std::string& name) const {
    return (mounts_[m] / dir_->Path().filename() / name).string();
  }
  std::vector<fs::path> mounts_;
  std::optional<testsupport::ScratchDir> dir_;
};

TEST_F(NetfsTest, ALockFileRemovedOnOneMachineIsGoneOnAnother) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    dos::LockFile first;
    ASSERT_EQ(first.Create(On(0, "TIME.DAX")), dos::kOk);
    EXPECT_EQ(dos::ProbeLockFile(On(1, "TIME.DAX")), dos::LockFileState::Live);
    dos::LockFile refused;
    EXPECT_EQ(refused.Create(On(1, "TIME.DAX")), dos::kFileExists);
    first.Remove();
    // The other machine has just looked at the file: its cache knows it.
    EXPECT_EQ(dos::ProbeLockFile(On(1, "TIME.DAX")), dos::LockFileState::Absent);
    dos::LockFile second;
    ASSERT_EQ(second.Create(On(1, "TIME.DAX")), dos::kOk);
    EXPECT_EQ(dos::ProbeLockFile(On(0, "TIME.DAX")), dos::LockFileState::Live);
    second.Remove();
  }
}

// Nodes on every machine take turns at TIME.DAX as visits do, each a process working in the
// directory as its machine sees it: make the lock file, or look at whoever has it and wait.
// A client that keeps what it looked up (default caching) answers ESTALE for a lock file
// another machine removed since: that is no file in the way. Run also on a cluster with
// default caching (scripts/test.sh).
TEST_F(NetfsTest, ALockFileRemovedByAnotherMachineIsNeverInTheWay) {
  constexpr int kNodesPerMachine = 2;
  constexpr int kTurns = 10;
  std::vector<pid_t> nodes;
  for (size_t m = 0; m < mounts_.size() * kNodesPerMachine; ++m) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid > 0) {
      nodes.push_back(pid);
      continue;
    }
    if (chdir(On(m % mounts_.size(), "").c_str()) != 0) _exit(100);
    int inTheWay = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
      const auto start = std::chrono::steady_clock::now();
      dos::LockFile mine;
      while (mine.Create("TIME.DAX") != dos::kOk) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) _exit(101);
        dos::LockFileLook look("TIME.DAX");
        const dos::LockFileState state = look.State();
        if (state == dos::LockFileState::InTheWay) ++inTheWay;
        if (state == dos::LockFileState::Live) look.AwaitRelease(100);
        if (state != dos::LockFileState::Live) usleep(5000);
      }
      usleep(2000);
      mine.Remove();
    }
    _exit(std::min(inTheWay, 99));
  }
  int inTheWay = 0;
  for (pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_LT(WEXITSTATUS(status), 100) << "a node did not get the lock in time";
    inTheWay += WEXITSTATUS(status);
  }
  EXPECT_EQ(inTheWay, 0) << "times a lock file was seen in the way";
}

TEST_F(NetfsTest, AppendsFromSeveralMachinesAllLand) {
  constexpr int kLines = 150;
  testsupport::WriteFile(fs::path(On(0, "LOGNOW.TXT")), "");
  std::vector<std::thread> writers;
  for (size_t m = 0; m < mounts_.size(); ++m) {
    writers.emplace_back([this, m] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line = "machine " + std::to_string(m) + " line " + std::to_string(i) + "\r\n";
        ASSERT_EQ(dos::AppendLines(On(m, "LOGNOW.TXT"), line), dos::kOk);
      }
    });
  }
  for (std::thread& t : writers) t.join();
  for (size_t m = 0; m < mounts_.size(); ++m) {
    SCOPED_TRACE("read on machine " + std::to_string(m));
    const std::string text = testsupport::ReadFile(fs::path(On(m, "LOGNOW.TXT")));
    std::set<std::string> lines;
    size_t at = 0, wrong = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
      if (!lines.insert(text.substr(at, end - at)).second) ++wrong;
    }
    EXPECT_EQ(at, text.size()) << "the file does not end with a whole line";
    EXPECT_EQ(lines.size(), kLines * mounts_.size());
    EXPECT_EQ(wrong, 0u);
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("machine ", 0), 0u) << line;
  }
}

TEST_F(NetfsTest, StartUpSeesTheNetworkDisk) {
  testsupport::WriteFile(fs::path(On(0, "PLAYER.DAT")), "x");
  const dos::DiskCheck disk = dos::CheckSharedDisk(On(1, "PLAYER.DAT"));
  EXPECT_TRUE(disk.network);
  EXPECT_EQ(disk.type, "fuse.glusterfs");
  EXPECT_TRUE(disk.missing.empty());
  EXPECT_FALSE(dos::CheckSharedDisk((fs::temp_directory_path() / "nothing-here").string()).network);
}

}  // namespace
