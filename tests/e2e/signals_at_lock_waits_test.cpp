// Signals and hang-ups at the lock waits: a node blocked on a lock file another node holds,
// on PLAYER.DAT under another program's lock, on the wall's turn or on its append mark ends,
// when SIGTERM or SIGHUP comes or the caller hangs up, within seconds through its exit steps:
// exit code 0, the record written back only when it was loaded, the end's line in the sysop's
// log, no lock file of its own left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/internal.h"
#include "tests/support/files.h"
#include "tests/support/node_driver.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace dos = platform::dos;
namespace fs = std::filesystem;
using namespace testsupport;

constexpr int kPlayer = 2;
constexpr int kTimeoutMs = 10000;
constexpr int kEndBoundMs = 5000;  // holds on a busy machine; every slice of a wait is far shorter

enum class Hold {
  LiveLockFile,     // a lock file made and marked as held by another node
  WholeFileLock,    // another program's POSIX lock on the whole file
  MarksLock,        // another program's POSIX lock on the bytes of the sharing marks only
  NodesTurn,        // another node has the wall's turn alone
  NodesAppendMark,  // another node in the middle of an append
};
enum class Ending { Terminate, HangUpSignal, CallerHangsUp };

struct Wait {
  const char* name;
  const char* file;
  Hold hold;
  bool atTheWall;  // reached by writing on the wall, the record loaded; else at start-up
};

struct End {
  const char* name;
  Ending ending;
  const char* logged;
};

// A lock request of another process blocked on the file, as /proc/locks lists it.
bool SomeoneBlockedOn(const fs::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::istringstream locks(ReadFile("/proc/locks"));
  for (std::string row; std::getline(locks, row);) {
    if (row.find("->") != std::string::npos && row.find(inode) != std::string::npos) return true;
  }
  return false;
}

class SignalsAtLockWaitsTest : public ::testing::Test {
 protected:
  void TearDown() override { LetGo(); }

  void FreshSample() {
    sample.reset();
    sample.emplace("gorvik-lock-waits");
    dir = sample->Path();
    ASSERT_TRUE(LaySampleVorn(dir, 6, 1));
    WriteHandoff(dir, 1, kPlayer);
    playersBefore = ReadFile(dir / "PLAYER.DAT");
    bool whole = false;
    before = PlayerRecords(dir / "PLAYER.DAT", &whole)[kPlayer];
  }

  void TakeHold(const Wait& w) {
    const fs::path path = dir / w.file;
    switch (w.hold) {
      case Hold::LiveLockFile: ASSERT_EQ(lockFile.Create(path.string()), dos::kOk); break;
      case Hold::NodesTurn:
        ASSERT_EQ(turn.Open(path.string()), dos::kOk);
        ASSERT_TRUE(turn.Take(0));
        break;
      case Hold::NodesAppendMark:
        markFd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(markFd, 0);
        ASSERT_EQ(dos::Lock(markFd, dos::Mark::Append, F_WRLCK), 0);
        break;
      case Hold::WholeFileLock:
      case Hold::MarksLock: {
        // Another program: a process of its own, blocking in F_SETLKW until it has the lock.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder = fork();
        if (holder == 0) {
          struct flock lock {};
          lock.l_type = F_WRLCK;
          lock.l_whence = SEEK_SET;
          if (w.hold == Hold::MarksLock) {
            lock.l_start = dos::kMarkBase;
            lock.l_len = 16;
          }
          const int fd = open(path.c_str(), O_RDWR);
          if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0 || write(ready[1], "", 1) != 1) _exit(1);
          pause();
          _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        const bool held = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        ASSERT_TRUE(held);
        break;
      }
    }
  }

  void LetGo() {
    lockFile.Remove();
    turn.Release();
    if (markFd >= 0) close(markFd);
    markFd = -1;
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
    holder = -1;
    if (node > 0 && waitpid(node, nullptr, WNOHANG) == 0) {
      kill(node, SIGKILL);
      waitpid(node, nullptr, 0);
    }
    node = -1;
  }

  void StartVisit() {
    line = std::make_unique<CallerLine>();
    ASSERT_TRUE(line->Ready());
    setenv("GORVIK_LOG", (dir / "GORVIK.LOG").c_str(), 1);
    node = StartNode(dir, 1, *line);
    unsetenv("GORVIK_LOG");
    line->HandOverTo(node);
  }

  void Expect(std::string_view text) {
    const size_t at = line->WaitFor(text, seen, kTimeoutMs);
    ASSERT_NE(at, std::string::npos) << "the caller never saw \"" << text << "\"\n" << line->Received();
    seen = at;
  }

  void WriteOnTheWall() {
    Expect("You decide to... ");
    line->Send("G");
    Expect("You decide to... ");
    line->Send("L");
    Expect("You decide to... ");
    line->Send("W");
    Expect("Enter Message Here");
    line->Send("half a mess\r");
  }

  void AwaitBlocked(const Wait& w) {
    const auto start = SteadyClock::now();
    // Seen once is enough: the wait blocks in slices, and a second look may fall between two.
    bool blocked = false;
    while (!(blocked = SomeoneBlockedOn(dir / w.file)) && MsSince(start) < kTimeoutMs) line->Pump(5);
    ASSERT_TRUE(blocked) << "the node never waited on " << w.file;
  }

  void EndIt(Ending ending) {
    switch (ending) {
      case Ending::Terminate: kill(node, SIGTERM); break;
      case Ending::HangUpSignal: kill(node, SIGHUP); break;
      case Ending::CallerHangsUp: line->HangUp(); break;
    }
  }

  std::optional<ScratchDir> sample;
  fs::path dir;
  std::string playersBefore;
  module::PlayerRecord before;
  std::unique_ptr<CallerLine> line;
  size_t seen = 0;
  pid_t node = -1, holder = -1;
  dos::LockFile lockFile;
  dos::Turn turn;
  int markFd = -1;
};

TEST_F(SignalsAtLockWaitsTest, EveryEndEndsAWaitThroughTheExitSteps) {
  const Wait waits[] = {
      {"TIME.DAX held by another node", "TIME.DAX", Hold::LiveLockFile, false},
      {"GORVIK.DAX held by another node", "GORVIK.DAX", Hold::LiveLockFile, false},
      {"PLAYER.DAT locked whole by another program", "PLAYER.DAT", Hold::WholeFileLock, false},
      {"PLAYER.DAT's mark bytes locked by another program", "PLAYER.DAT", Hold::MarksLock, false},
      {"the wall's turn held by another node", "wall.lck", Hold::NodesTurn, true},
      {"wall.dat's append mark held by another node", "wall.dat", Hold::NodesAppendMark, true},
  };
  const End ends[] = {
      {"SIGTERM", Ending::Terminate, ": ended by signal SIGTERM\n"},
      {"SIGHUP", Ending::HangUpSignal, ": ended by signal SIGHUP\n"},
      {"the caller hangs up", Ending::CallerHangsUp, ": carrier lost\n"},
  };
  for (const Wait& w : waits) {
    for (const End& e : ends) {
      SCOPED_TRACE(std::string(w.name) + ", " + e.name);
      FreshSample();
      seen = 0;
      TakeHold(w);
      StartVisit();
      if (w.atTheWall) WriteOnTheWall();
      AwaitBlocked(w);
      if (HasFatalFailure()) return;
      EndIt(e.ending);
      const auto start = SteadyClock::now();
      int code = -1;
      while (code < 0 && MsSince(start) < kTimeoutMs) {
        line->Pump(5);
        code = WaitForNode(node, 5);
      }
      const double endedAfterMs = MsSince(start);
      node = -1;
      EXPECT_EQ(code, 0);
      EXPECT_LT(endedAfterMs, kEndBoundMs);
      const std::string log = ReadFile(dir / "GORVIK.LOG");
      EXPECT_NE(log.find("node 1 player 2 "), std::string::npos) << log;
      EXPECT_NE(log.find(e.logged), std::string::npos) << log;
      if (w.atTheWall) {
        // Loaded: written back with the exit steps' flag cleared and the visit's forest fight.
        bool whole = false;
        const auto records = PlayerRecords(dir / "PLAYER.DAT", &whole);
        ASSERT_TRUE(whole);
        EXPECT_EQ(records[kPlayer].CleanFlag(), 0);
        EXPECT_EQ(records[kPlayer].ForestFights(), before.ForestFights() - 1);
      } else {
        EXPECT_EQ(ReadFile(dir / "PLAYER.DAT"), playersBefore) << "a record not loaded was written";
      }
      LetGo();
      EXPECT_TRUE(LockFilesLeft(dir).empty());
    }
  }
}

}  // namespace
