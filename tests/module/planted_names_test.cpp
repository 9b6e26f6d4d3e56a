// The board's directory is writable by other users too: what one of them plants at a name of
// the board (a link leading outside, a pipe, a device, a file far too big), a lock another
// program holds, and a disk that fills up. Each call runs in a process of its own, so that a
// call that would never end is seen as such rather than hanging the tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "door/console.h"
#include "door/door_state.h"
#include "door/startup.h"
#include "module/module.h"
#include "module/wall.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "tests/door/door_fixture.h"
#include "tests/support/outside_file.h"

namespace {

namespace fs = std::filesystem;
using door::DoorState;

constexpr uid_t kOtherUser = 65534;
constexpr int kEndsWithinMs = 8000;  // each call below takes a few milliseconds when it ends

// How a call in a child process ended, and what both screens and the sysop's log then held.
struct Outcome {
  std::string how;  // "ended", "returned", "failed: <what>" or "hung"
  std::string remote, local, log;
};

class PlantedNamesTest : public testsupport::DoorDirectoryTest {
 protected:
  void SetUp() override {
    DoorDirectoryTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "files of another user are made as root";
    module::ResetModule();
    module::Player.SetName("Brisko");
    DoorState.NodeNumber = 1;
    DoorState.PlayerNumber = 0;
    log_ = fs::path(dir_).parent_path() / (fs::path(dir_).filename().string() + ".log");
    setenv("GORVIK_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("GORVIK_LOG");
    fs::remove(log_);
    DoorDirectoryTest::TearDown();
  }

  Outcome Run(const std::function<void()>& call) {
    fs::remove(log_);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(out[0]);
      std::string how = "returned";
      try {
        call();
      } catch (const platform::ProgramEnd&) {
        how = "ended";
      } catch (const std::exception& error) {
        how = std::string("failed: ") + error.what();
      }
      std::string local;
      for (int row = 1; row <= platform::TextScreen::kRows; ++row)
        local += platform::Screen().RowText(row) + "\n";
      const std::string report = how + '\0' + line->sent + '\0' + local;
      size_t at = 0;
      while (at < report.size()) {
        const ssize_t n = write(out[1], report.data() + at, report.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(out[1]);
    std::string report;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const int left = kEndsWithinMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            std::chrono::steady_clock::now() - start)
                                                            .count());
      pollfd p{out[0], POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) {
        report = "hung";
        break;
      }
      char buffer[4096];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      report.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    Outcome outcome;
    const size_t first = report.find('\0'), second = report.find('\0', first + 1);
    outcome.how = report.substr(0, first);
    if (second != std::string::npos) {
      outcome.remote = report.substr(first + 1, second - first - 1);
      outcome.local = report.substr(second + 1);
    }
    outcome.log = testsupport::ReadFile(log_);
    return outcome;
  }

  // The visit ended with the name's line on the screens that were in use, and in the log.
  static void ExpectRefused(const Outcome& outcome, const std::string& name, bool remote = true) {
    const std::string shown = name + " is in the way: not a file of this board that can be used.";
    EXPECT_EQ(outcome.how, "ended");
    EXPECT_NE(outcome.local.find("ERROR: " + shown), std::string::npos) << outcome.local;
    if (remote) {
      EXPECT_NE(outcome.remote.find(shown), std::string::npos) << outcome.remote;
    }
    EXPECT_NE(outcome.log.find(": visit ended: a file's name is taken by something else (" + name + ")\n"),
              std::string::npos)
        << outcome.log;
  }

  static void OwnedByAnother(const fs::path& path) {
    ASSERT_EQ(lchown(path.c_str(), kOtherUser, kOtherUser), 0);
  }

  fs::path log_;
};

std::string Lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

enum class Plant { OthersSymlink, OthersDanglingSymlink, HardLinkToOthersFile, OthersSymlinkToAStartUpFile };

const char* PlantText(Plant plant) {
  switch (plant) {
    case Plant::OthersSymlink: return "another user's link to a file outside";
    case Plant::OthersDanglingSymlink: return "another user's link to a name outside not there yet";
    case Plant::HardLinkToOthersFile: return "a hard link to another user's file";
    case Plant::OthersSymlinkToAStartUpFile: return "another user's link to a shell start-up file";
  }
  return "";
}

void PlantAt(Plant plant, testsupport::OutsideFile& outside, const fs::path& at) {
  if (plant == Plant::HardLinkToOthersFile) {
    ASSERT_EQ(chown(outside.Path().c_str(), kOtherUser, kOtherUser), 0);
    fs::create_hard_link(outside.Path(), at);
    return;
  }
  fs::create_symlink(outside.Path(), at);
  ASSERT_EQ(lchown(at.c_str(), kOtherUser, kOtherUser), 0);
}

// A link at wall.dat or LOGNOW.TXT leads nowhere the caller's line is written: not into the
// file outside, not into another user's start-up file as a command, not copied by a trim into a
// wall every caller reads.
TEST_F(PlantedNamesTest, ALinkAtTheWallOrTheNewsIsNotFollowed) {
  for (const char* name : {"wall.dat", "LOGNOW.TXT"}) {
    for (Plant plant : {Plant::OthersSymlink, Plant::OthersDanglingSymlink, Plant::HardLinkToOthersFile,
                        Plant::OthersSymlinkToAStartUpFile}) {
      SCOPED_TRACE(std::string(name) + ", " + PlantText(plant));
      testsupport::OutsideFile outside(plant != Plant::OthersDanglingSymlink);
      fs::remove(name);
      PlantAt(plant, outside, name);
      line->sent.clear();
      const bool wall = std::string(name) == "wall.dat";
      const std::string keys = plant == Plant::OthersSymlinkToAStartUpFile ? "x;touch owned;`0\r" : "Hi\r";
      const Outcome outcome = Run([&] {
        line->Feed(keys);
        if (wall) {
          module::WriteOnWall();
        } else {
          module::PostAnnouncement();
        }
      });
      ExpectRefused(outcome, name);
      EXPECT_TRUE(outside.Unchanged());
      EXPECT_FALSE(fs::exists("trim.001"));
      EXPECT_FALSE(testsupport::IsPlainFile(name) && plant != Plant::HardLinkToOthersFile);
      EXPECT_EQ(outcome.remote.find("Anouncment posted!"), std::string::npos);
      fs::remove(name);
    }
  }
}

// PLAYER.DAT led by a link to a larger file outside: no record is read from it or written to it.
TEST_F(PlantedNamesTest, ALinkAtThePlayerFileIsNotFollowed) {
  testsupport::OutsideFile outside;
  fs::remove(outside.Path());
  testsupport::WriteFile(outside.Path(), std::string(4 * module::PlayerRecord::kSize, 'o'));
  fs::permissions(outside.Path(), fs::perms(testsupport::OutsideFile::kMode));
  fs::create_symlink(outside.Path(), "PLAYER.DAT");
  OwnedByAnother("PLAYER.DAT");
  const Outcome outcome = Run([] { module::SavePlayer(1); });
  ExpectRefused(outcome, "PLAYER.DAT");
  EXPECT_EQ(testsupport::ReadFile(outside.Path()), std::string(4 * module::PlayerRecord::kSize, 'o'));
}

enum class Thing { Fifo, ZeroDevice, HugeSparseFile };

const char* ThingText(Thing thing) {
  switch (thing) {
    case Thing::Fifo: return "a pipe";
    case Thing::ZeroDevice: return "the zero device";
    case Thing::HugeSparseFile: return "a sparse file of 100 GB";
  }
  return "";
}

void Make(Thing thing, const std::string& name) {
  fs::remove(name);
  switch (thing) {
    case Thing::Fifo: ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); break;
    case Thing::ZeroDevice: ASSERT_EQ(mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0); break;
    case Thing::HugeSparseFile: {
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, int64_t{100} << 30), 0);
      close(fd);
      break;
    }
  }
}

// What no plain file of the board can be is refused at once: nothing blocks on a pipe or a
// device, nothing reads 100 GB, no lock file stays held for the other nodes to wait on.
TEST_F(PlantedNamesTest, APipeADeviceOrAHugeFileIsRefusedAtOnce) {
  struct Case {
    const char* name;
    Thing thing;
    bool remote;  // the caller's line is open by then
  };
  const Case cases[] = {
      {"TIME.DAT", Thing::Fifo, true},         {"GORVIK.DAT", Thing::Fifo, true},
      {"NODE1.DAT", Thing::Fifo, false},       {"INFO.1", Thing::Fifo, false},
      {"NODE1.DAT", Thing::ZeroDevice, false}, {"NODE1.DAT", Thing::HugeSparseFile, false},
      {"INFO.1", Thing::ZeroDevice, false},    {"INFO.1", Thing::HugeSparseFile, false},
      {"wall.dat", Thing::ZeroDevice, true},   {"wall.dat", Thing::HugeSparseFile, true},
      {"TIME.DAT", Thing::ZeroDevice, true},   {"TIME.DAT", Thing::HugeSparseFile, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + ThingText(c.thing));
    Put("NODE1.DAT", "");
    Put("INFO.1", "0\r\n2\r\nRIP NO\r\nFAIRY NO\r\n30\r\nBRISKO\r\n\r\n0\r\n0\r\n0\r\n");
    Put("TIME.DAT", "40\r\n");
    Put("wall.dat", Lines(1, 10));
    fs::remove("TIME.DAX");
    fs::remove("GORVIK.DAX");
    Make(c.thing, c.name);
    const std::string name = c.name;
    const Outcome outcome = Run([&] {
      module::GameDay = 40;
      if (name == "TIME.DAT") {
        int32_t day = 0;
        module::ReadGameDay(&day);
      } else if (name == "GORVIK.DAT") {
        module::ApplyVisitRule();
      } else if (name == "wall.dat") {
        line->Feed("Hi\r");
        module::WriteOnWall();
      } else {
        platform::ThePc().args = {"1"};
        door::DoorStartup();
      }
    });
    ExpectRefused(outcome, name, c.remote);
    EXPECT_FALSE(fs::exists("TIME.DAX"));
    EXPECT_FALSE(fs::exists("GORVIK.DAX"));
    fs::remove(c.name);
  }
}

// Another program holding an ordinary lock on the whole of a file of the board: the wait for it
// keeps its bounds and ends with the lines said for it, or at once where nothing is waited for.
TEST_F(PlantedNamesTest, AnotherProgramsLockIsWaitedForWithinBounds) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* how;
    std::string shown, logged;  // in the caller's bytes, in the sysop's log
  };
  const Case cases[] = {
      {"PLAYER.DAT", [] { module::LoadPlayer(0); }, "ended", "Can't open player.dat file, man.",
       "cannot open the player file (PLAYER.DAT, DOS error 5)"},
      {"wall.dat",
       [this] {
         line->Feed("Hi\r");
         module::WriteOnWall();
       },
       "failed: opening wall.dat failed: DOS error 5", "", ""},
      // The news cannot be opened now, as when another node holds it denying all: the entry is
      // not written and the visit goes on.
      {"LOGNOW.TXT",
       [this] {
         line->Feed("Hi\r");
         module::PostAnnouncement();
       },
       "returned", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.name, Lines(1, 3));
    line->sent.clear();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
      const int fd = open(c.name, O_RDWR);
      if (fd < 0 || lockf(fd, F_LOCK, 0) != 0) _exit(1);
      ssize_t ignored = write(ready[1], "r", 1);
      (void)ignored;
      pause();
      _exit(0);
    }
    close(ready[1]);
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    close(ready[0]);
    const Outcome outcome = Run(c.call);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(outcome.how, c.how);
    EXPECT_NE(outcome.remote.find(c.shown), std::string::npos) << outcome.remote;
    EXPECT_NE(outcome.log.find(c.logged), std::string::npos) << outcome.log;
    EXPECT_EQ(testsupport::ReadFile(c.name), Lines(1, 3));
  }
}

// A disk that fills up keeps what the files held, and the caller is told what was not done.
class FullDiskTest : public PlantedNamesTest {
 protected:
  void SetUp() override {
    PlantedNamesTest::SetUp();
    if (IsSkipped()) return;
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs here";
    mounted_ = true;
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    PlantedNamesTest::TearDown();
  }
  // Files put first, then every free block taken, so that what comes next finds the disk full
  // in the middle of its write.
  static void FillTheDisk() {
    const int fd = open("filler", O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
  }
  bool mounted_ = false;
};

TEST_F(FullDiskTest, NothingThereIsLostAndTheCallerIsToldTheTruth) {
  // The last block of each file has a few bytes free: a new entry begins there and cannot end.
  const std::string news = std::string(4096 - 20, 'n') + "\r\n";
  const std::string wall = Lines(1, 9) + std::string(4096 - Lines(1, 9).size() - 40, 'w') + "\r\n";
  {
    SCOPED_TRACE("a news entry");
    Put("LOGNOW.TXT", news);
    Put("wall.dat", "");
    FillTheDisk();
    const Outcome outcome = Run([this] {
      line->Feed("Hello there\r");
      module::PostAnnouncement();
    });
    EXPECT_EQ(testsupport::ReadFile("LOGNOW.TXT"), news);
    EXPECT_EQ(outcome.remote.find("Anouncment posted!"), std::string::npos) << outcome.remote;
    EXPECT_NE(outcome.remote.find("Your announcement was not posted: the disk is full."), std::string::npos)
        << outcome.remote;
    fs::remove("filler");
  }
  {
    SCOPED_TRACE("a wall line");
    Put("wall.dat", wall);
    FillTheDisk();
    const Outcome outcome = Run([this] {
      line->Feed("Hello there\r");
      module::WriteOnWall();
    });
    EXPECT_EQ(testsupport::ReadFile("wall.dat"), wall);
    EXPECT_NE(outcome.remote.find("Your message was not written on the wall: the disk is full."),
              std::string::npos)
        << outcome.remote;
    fs::remove("filler");
  }
  {
    SCOPED_TRACE("the wall's trim");
    const std::string ten = Lines(1, 10);
    Put("wall.dat", ten);
    FillTheDisk();
    const Outcome outcome = Run([this] {
      line->Feed("Hi\r");
      module::WriteOnWall();
      door::DoWorkAfterAnswer();
    });
    // The line is on the wall; the cut waits for the next writer.
    const std::string after = testsupport::ReadFile("wall.dat");
    EXPECT_EQ(after.substr(0, ten.size()), ten);
    EXPECT_FALSE(fs::exists("trim.001"));
    EXPECT_EQ(outcome.how, "returned") << outcome.how;
    fs::remove("filler");
  }
  {
    SCOPED_TRACE("a new day's ledger");
    fs::remove("wall.dat");
    fs::remove("LOGNOW.TXT");
    std::string ledger(module::VisitLedger::kSize, '\1');
    ledger[1057] = 39;  // yesterday
    ledger[1058] = ledger[1059] = ledger[1060] = 0;
    Put("GORVIK.DAT", ledger);
    FillTheDisk();
    const Outcome outcome = Run([] {
      module::GameDay = 40;
      module::ApplyVisitRule();
    });
    EXPECT_EQ(testsupport::ReadFile("GORVIK.DAT"), ledger);
    EXPECT_EQ(outcome.how, "ended");
    const std::string shown = "GORVIK.DAT cannot be written: the disk is full.";
    EXPECT_NE(outcome.remote.find(shown), std::string::npos) << outcome.remote;
    EXPECT_NE(outcome.local.find(shown), std::string::npos) << outcome.local;
    EXPECT_NE(outcome.log.find("GORVIK.DAT"), std::string::npos) << outcome.log;
  }
}

// A directory where LOGNOW.TXT should be: the entry cannot be written, and the sysop hears why.
TEST_F(PlantedNamesTest, ADirectoryAtTheNewsIsLogged) {
  fs::create_directory("LOGNOW.TXT");
  const Outcome outcome = Run([this] {
    line->Feed("Hi\r");
    module::PostAnnouncement();
  });
  ExpectRefused(outcome, "LOGNOW.TXT");
  EXPECT_EQ(outcome.remote.find("Anouncment posted!"), std::string::npos);
}

}  // namespace
