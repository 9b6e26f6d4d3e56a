// Two real processes on one PLAYER.DAT: another node holds it with deny all while this one
// loads. The ten seconds of retries run on the fake clock; every retry meets the other
// process's hold.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "module/module.h"
#include "platform/dos/dos_files.h"
#include "platform/program/program_end.h"
#include "tests/module/module_fixture.h"

namespace {

namespace dos = platform::dos;
using moduletest::WriteFile;

// A child process that opens PLAYER.DAT read/write with deny all, says so, and closes it when
// told (or when the test's end of the pipe closes).
class OtherNode {
 public:
  OtherNode() {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(toChild[1]);
      close(fromChild[0]);
      dos::File file;
      char answer =
          file.Open("PLAYER.DAT", dos::kAccessReadWrite | dos::kShareDenyAll) == dos::kOk ? 'h' : 'f';
      (void)!write(fromChild[1], &answer, 1);
      char order;
      (void)!read(toChild[0], &order, 1);
      file.Close();
      answer = 'r';
      (void)!write(fromChild[1], &answer, 1);
      _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    toChild_ = toChild[1];
    fromChild_ = fromChild[0];
  }
  ~OtherNode() {
    if (toChild_ >= 0) close(toChild_);
    if (fromChild_ >= 0) close(fromChild_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool Holding() { return Answer() == 'h'; }
  bool Release() {
    char order = 'x';
    if (write(toChild_, &order, 1) != 1) return false;
    return Answer() == 'r';
  }

 private:
  char Answer() {
    char answer = 0;
    return read(fromChild_, &answer, 1) == 1 ? answer : 0;
  }
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
};

class PlayerSharingTest : public moduletest::VornDirTest {
 protected:
  void SetUp() override {
    VornDirTest::SetUp();
    record = std::string(2 * module::PlayerRecord::kSize, '\x11');
    module::PlayerRecord bree = testsupport::PlayerRecordIn(record, 1);
    bree.SetName("Bree");
    testsupport::PutPlayerRecord(record, 1, bree);
    WriteFile("PLAYER.DAT", record);
  }
  std::string record;
};

TEST_F(PlayerSharingTest, LoadGivesUpAfterTenSecondsOfRetries) {
  OtherNode other;
  ASSERT_TRUE(other.Holding());
  int opensRefused = 0;
  fakeClock.onSleep = [&](testsupport::FakeClock&) {
    // What the load will meet on its next try: the other node's hold, for real.
    dos::File probe;
    if (probe.Open("PLAYER.DAT", dos::kAccessRead | dos::kShareDenyNone) == dos::kAccessDenied)
      ++opensRefused;
  };
  int code = platform::RunProgram([] { module::LoadPlayer(1); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fakeClock.sleepCalls, 20);
  EXPECT_EQ(fakeClock.sleptMs, 10000);
  EXPECT_EQ(opensRefused, 20);
  EXPECT_TRUE(ScreenShows("ERROR!  Can't open player.dat file, man.")) << line->sent;
  EXPECT_EQ(module::Player.Name(), "");
  EXPECT_TRUE(other.Release());
}

TEST_F(PlayerSharingTest, LoadSucceedsOnTheRetryAfterTheOtherNodeLetsGo) {
  OtherNode other;
  ASSERT_TRUE(other.Holding());
  fakeClock.onSleep = [&](testsupport::FakeClock& fc) {
    if (fc.sleepCalls == 6) {
      EXPECT_TRUE(other.Release());
    }
  };
  int code = platform::RunProgram([] { module::LoadPlayer(1); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fakeClock.sleepCalls, 6);
  EXPECT_EQ(module::Player.Name(), "Bree");
  EXPECT_FALSE(ScreenShows("Can't open"));
}

}  // namespace
