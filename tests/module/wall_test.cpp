#include "module/wall.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "door/door_state.h"
#include "door/text.h"
#include "module/module.h"
#include "platform/dos/dos_files.h"
#include "platform/program/program_end.h"
#include "tests/door/door_fixture.h"
#include "tests/support/outside_file.h"

namespace {

namespace fs = std::filesystem;
using door::DoorState;

class WallTest : public testsupport::DoorDirectoryTest {
 protected:
  void SetUp() override {
    DoorDirectoryTest::SetUp();
    module::ResetModule();
    module::Player.SetName("Brisko");
    DoorState.NodeNumber = 1;
    DoorState.CurrentForeground = 7;
    DoorState.CurrentBackground = 0;
  }
  static std::string Lines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "old line " + std::to_string(i) + "\r\n";
    return text;
  }
  // The line the wall gets for a name and a message as the editor returns it.
  static std::string WallLine(const std::string& name, const std::string& message) {
    return "  `0" + name + " `%-\"`5" + message + "\"\r\n";
  }
  // The caller writes a line, and the node comes to its next wait for a key.
  void Write(const std::string& keys) {
    line->Feed(keys);
    module::WriteOnWall();
    door::DoWorkAfterAnswer();
  }
};

TEST_F(WallTest, ATenLineWallGetsAnEleventhAndKeepsTheLastTen) {
  Put("wall.dat", Lines(1, 10));
  Write("Hi\r");
  EXPECT_EQ(FileText("wall.dat"),
            Lines(2, 10) + WallLine("Brisko" + std::string(14, ' '), "Hi" + std::string(43, ' ')));
}

TEST_F(WallTest, ANineLineWallGetsATenthAndIsNotCut) {
  Put("wall.dat", Lines(1, 9));
  Write("\r");
  EXPECT_EQ(FileText("wall.dat"), Lines(1, 9) + WallLine("Brisko" + std::string(14, ' '),
                                                         "Enter Message Here" + std::string(27, ' ')));
}

// A wall whose last line a sysop's editor left without its line end: the new line stands on
// its own and survives the trim, the old one keeps its text.
TEST_F(WallTest, ALastLineWithoutItsEndDoesNotSwallowTheNewOne) {
  const std::string longOpenLine(250, 'x');
  Put("wall.dat", Lines(1, 8) + longOpenLine);
  Write("Hi\r");
  EXPECT_EQ(FileText("wall.dat"), Lines(1, 8) + longOpenLine + "\r\n" +
                                      WallLine("Brisko" + std::string(14, ' '), "Hi" + std::string(43, ' ')));
  Write("Yo\r");
  EXPECT_EQ(FileText("wall.dat"), Lines(2, 8) + longOpenLine + "\r\n" +
                                      WallLine("Brisko" + std::string(14, ' '), "Hi" + std::string(43, ' ')) +
                                      WallLine("Brisko" + std::string(14, ' '), "Yo" + std::string(43, ' ')));
}

TEST_F(WallTest, NamesAndMessagesAreFittedToTwentyAndFortyFiveShownCharacters) {
  struct Case {
    const char* name;
    std::string player, keys;
    std::string shownName, shownMessage;
  };
  const Case cases[] = {
      {"a long name is cut", "ABCDEFGHIJKLMNOPQRSTUVWXY", "Hi\r", "ABCDEFGHIJKLMNOPQRST",
       "Hi" + std::string(43, ' ')},
      {"a short name is filled", "Bob", "Hi\r", "Bob" + std::string(17, ' '), "Hi" + std::string(43, ' ')},
      {"codes in the name do not count", "`4Bob`2by", "Hi\r", "`4Bob`2by" + std::string(15, ' '),
       "Hi" + std::string(43, ' ')},
      {"enter at once writes the starting text", "Bob", "\r", "Bob" + std::string(17, ' '),
       "Enter Message Here" + std::string(27, ' ')},
      {"codes in the message do not count", "Bob", "`4Red\r", "Bob" + std::string(17, ' '),
       "`4Red" + std::string(42, ' ')},
      {"a full field", "Bob", std::string(50, 'x') + "\r", "Bob" + std::string(17, ' '),
       std::string(45, 'x')},
      {"control characters are dropped", "Bo\r\nb\x1A", std::string("a\x1A\x07") + "b\x7F\x1B\x1B\r",
       "Bob" + std::string(17, ' '), "ab" + std::string(43, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("wall.dat", "");
    module::Player.SetName(c.player);
    Write(c.keys);
    EXPECT_EQ(FileText("wall.dat"), WallLine(c.shownName, c.shownMessage));
    EXPECT_EQ(door::VisibleText(FileText("wall.dat")).size(), 71u + 2u);  // shown, and the line end
  }
}

TEST_F(WallTest, WritingPromptsInAFieldOfFortyFiveAndMovesTheCursorUpTwo) {
  Put("wall.dat", "");
  Write("Hi\r");
  EXPECT_EQ(line->sent.substr(0, 32), "Vorn Color Codes are supported\r\n");
  // The field on magenta at the cursor, and the two rows up after the write.
  EXPECT_EQ(line->sent.substr(32, 12), "\x1B[45m\x1B[1;37m");
  const std::string end = "\x1B[2A";
  ASSERT_GE(line->sent.size(), end.size());
  EXPECT_EQ(line->sent.substr(line->sent.size() - end.size()), end);
}

// The cut waits for the disk and maybe for other nodes, so the caller's answer does not wait
// for it: the line is on the wall and the answer on the line when the writing returns, and the
// cut comes at the node's next wait for a key, or before the wall is read or written again.
TEST_F(WallTest, TheCutComesAfterTheAnswer) {
  const std::string hi = WallLine("Brisko" + std::string(14, ' '), "Hi" + std::string(43, ' '));
  const std::string yo = WallLine("Brisko" + std::string(14, ' '), "Yo" + std::string(43, ' '));
  struct Case {
    const char* name;
    std::function<void()> next;
    std::string after;
  };
  const Case cases[] = {
      {"the next wait for a key",
       [] {
         // Nothing more comes from the caller: the wait ends the run after its polls.
         EXPECT_THROW(door::GuardedKeyWait(), platform::ProgramEnd);
       },
       Lines(2, 10) + hi},
      {"the wall read",
       [this] {
         // A key at the pause after the wall (keys before it are eaten by the listing).
         const auto plain = line->onEmpty;
         bool fed = false;
         line->onEmpty = [&fed](testsupport::MemoryLine& l) {
           if (!fed && l.sent.find("ENTER") != std::string::npos) l.Feed("x");
           fed = fed || !l.incoming.empty();
         };
         module::ShowWall();
         line->onEmpty = plain;
         EXPECT_EQ(line->sent.find("old line 1\r\n"), std::string::npos) << "the wall was shown uncut";
       },
       Lines(2, 10) + hi},
      {"another line", [this] { Write("Yo\r"); }, Lines(3, 10) + hi + yo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("wall.dat", Lines(1, 10));
    line->sent.clear();
    emptyPolls = 0;
    line->Feed("Hi\r");
    module::WriteOnWall();
    EXPECT_EQ(FileText("wall.dat"), Lines(1, 10) + hi);
    EXPECT_TRUE(line->sent.ends_with("\x1B[2A"));
    c.next();
    EXPECT_EQ(FileText("wall.dat"), c.after);
  }
}

TEST_F(WallTest, TheTrimFileIsNamedAfterTheNodeAndGoneAfterwards) {
  DoorState.NodeNumber = 12;
  Put("wall.dat", Lines(1, 10));
  Put("trim.012", "left by a crash");
  Put("trim.001", "node 1's own");
  Write("Hi\r");
  EXPECT_FALSE(fs::exists("trim.012"));
  EXPECT_EQ(FileText("trim.001"), "node 1's own");
  EXPECT_EQ(FileText("wall.dat"),
            Lines(2, 10) + WallLine("Brisko" + std::string(14, ' '), "Hi" + std::string(43, ' ')));
}

// A network disk's client may report the wall's size from before another machine's append.
// That node appended while we wrote our cut, let go and left the cut to us; by the time we
// have the turn alone our client still says the wall is as we read it. The cut must see the
// line all the same, or renaming throws it away.
namespace stale {
ino_t wall = 0;
off_t sizeBefore = -1;
const std::string otherLine = "  `0Other node's line\r\n";

int OpenAfterAnotherAppend(const char* path, int flags, mode_t mode) {
  const int fd = ::open(path, flags, mode);
  if (sizeBefore < 0 && std::string(path).ends_with("wall.dat") && fs::exists("trim.001")) {
    struct stat st {};
    fstat(fd, &st);
    wall = st.st_ino;
    sizeBefore = st.st_size;
    std::ofstream(path, std::ios::binary | std::ios::app) << otherLine;
  }
  return fd;
}

int StaleSize(int fd, struct stat* st) {
  const int result = ::fstat(fd, st);
  if (result == 0 && sizeBefore >= 0 && st->st_ino == wall) st->st_size = sizeBefore;
  return result;
}
}  // namespace stale

TEST_F(WallTest, ALineAppendedWhileTheCutIsWrittenIsKeptThoughTheSizeIsStale) {
  Put("wall.dat", Lines(1, 10));
  platform::dos::SetOpenCallForTests(stale::OpenAfterAnotherAppend);
  platform::dos::SetStatCallForTests(stale::StaleSize);
  Write("Hi\r");
  platform::dos::SetOpenCallForTests(nullptr);
  platform::dos::SetStatCallForTests(nullptr);
  ASSERT_GE(stale::sizeBefore, 0) << "the other node's append was never made";
  EXPECT_EQ(FileText("wall.dat"), Lines(3, 10) +
                                      WallLine("Brisko" + std::string(14, ' '), "Hi" + std::string(43, ' ')) +
                                      stale::otherLine);
}

// The wall's directory is shared with others who may plant what they like at the trim file's
// name; the trim must neither write through it nor leave wall.dat leading anywhere.
TEST_F(WallTest, WhateverIsPlantedAtTheTrimFileNothingOutsideIsWritten) {
  using testsupport::Plant;
  for (Plant plant : {Plant::Symlink, Plant::DanglingSymlink, Plant::HardLink}) {
    SCOPED_TRACE(testsupport::PlantName(plant));
    testsupport::OutsideFile outside(plant != Plant::DanglingSymlink);
    fs::remove("wall.dat");
    Put("wall.dat", Lines(1, 10));
    fs::permissions("wall.dat", fs::perms(0664));
    testsupport::PlantLink(plant, outside, "trim.001");
    Write("Hi\r");
    EXPECT_TRUE(outside.Unchanged());
    EXPECT_TRUE(testsupport::IsPlainFile("wall.dat"));
    EXPECT_EQ(fs::status("wall.dat").permissions(), fs::perms(0664));  // for every node's user
    EXPECT_EQ(FileText("wall.dat"),
              Lines(2, 10) + WallLine("Brisko" + std::string(14, ' '), "Hi" + std::string(43, ' ')));
    EXPECT_FALSE(fs::exists(fs::symlink_status("trim.001")));
  }
}

TEST_F(WallTest, TrimToLastLinesKeepsTheLastLines) {
  struct Case {
    const char* name;
    std::string before;
    int16_t n;
    std::string after;
  };
  const std::string longLine(300, 'L');
  const Case cases[] = {
      {"no more lines than kept: unchanged", "a\nb\rc", 3, "a\nb\rc"},
      {"zero keeps everything", Lines(1, 12), 0, Lines(1, 12)},
      {"lines of every ending become CR LF", "a\nb\r\nc\rd\r\n", 2, "c\r\nd\r\n"},
      {"a long line that stays is cut to 255", Lines(1, 3) + longLine + "\r\n", 2,
       "old line 3\r\n" + longLine.substr(0, 255) + "\r\n"},
      {"an end-of-file mark ends the file",
       "a\r\nb\r\nc\r\n\x1A"
       "d\r\ne\r\n",
       2, "b\r\nc\r\n"},
      {"an empty file stays", "", 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("some.txt", c.before);
    module::TrimToLastLines("some.txt", c.n);
    EXPECT_EQ(FileText("some.txt"), c.after);
    EXPECT_FALSE(fs::exists("trim.001"));
  }
  module::TrimToLastLines("absent.txt", 10);
  EXPECT_FALSE(fs::exists("absent.txt"));
}

TEST_F(WallTest, OpenTextWithRetryGivesUpOnTheLocalScreenOnly) {
  Put("held.txt", "x");
  platform::dos::File held;
  ASSERT_EQ(held.Open("held.txt", platform::dos::kAccessReadWrite | platform::dos::kShareDenyAll), 0);
  platform::dos::TextReader reader;
  EXPECT_THROW(module::OpenTextWithRetry(reader, "held.txt"), platform::ProgramEnd);
  // 5000 tries, each followed by a millisecond's wait.
  EXPECT_EQ(clock.sleepCalls, 5000);
  EXPECT_EQ(clock.sleptMs, 5000);
  EXPECT_EQ(platform::Screen().RowText(1).substr(0, 21), "Error accessing file!");
  EXPECT_EQ(line->sent, "");
}

TEST_F(WallTest, CursorUpSendsTheSequenceAndMovesTheLocalCursor) {
  struct Case {
    uint8_t n;
    bool local;
    const char* sent;
    int rowAfter;
  };
  constexpr Case cases[] = {{0, false, "", 20},
                            {1, false, "\x1B[A", 19},
                            {2, false, "\x1B[2A", 18},
                            {255, false, "\x1B[255A", 1},
                            {2, true, "", 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.n));
    DoorState.LocalMode = c.local;
    line->sent.clear();
    platform::Screen().GotoXY(5, 20);
    module::CursorUp(c.n);
    EXPECT_EQ(line->sent, c.sent);
    EXPECT_EQ(platform::Screen().CursorRow(), c.rowAfter);
    EXPECT_EQ(platform::Screen().CursorColumn(), 5);
  }
}

// Nodes writing to the wall and the news at the same moment: every news entry once and whole,
// and the wall holding the last ten lines written.
TEST_F(WallTest, SeveralNodesWritingAtOnceLoseNothing) {
  constexpr int kNodes = 6;
  constexpr int kMessages = 8;
  Put("wall.dat", "  `0Sysop\r\n");
  Put("LOGNOW.TXT", "");
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int node = 1; node <= kNodes; ++node) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      char go;
      if (read(start[0], &go, 1) < 0) _exit(3);
      // Waits for another node's turn really pass here.
      struct SleepingClock : testsupport::FakeClock {
        void Sleep(int ms) override {
          usleep(static_cast<useconds_t>(ms) * 1000);
          FakeClock::Sleep(ms);
        }
      } sleeping;
      platform::ThePc().clock = &sleeping;
      DoorState.NodeNumber = static_cast<int16_t>(node);
      module::Player.SetName("Node" + std::to_string(node));
      try {
        for (int m = 0; m < kMessages; ++m) {
          const std::string text = "n" + std::to_string(node) + "m" + std::to_string(m);
          line->Feed(text + "\r");
          module::WriteOnWall();
          module::NewsAnnouncement(text);
        }
        door::DoWorkAfterAnswer();
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);  // all start together
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // The news: three whole lines per entry, each entry once.
  std::istringstream news(FileText("LOGNOW.TXT"));
  std::set<std::string> entries;
  std::string first, second, third;
  int count = 0;
  while (std::getline(news, first)) {
    ASSERT_TRUE(std::getline(news, second));
    ASSERT_TRUE(std::getline(news, third));
    ++count;
    const std::string text = second.substr(4, second.size() - 5);
    const std::string node = text.substr(1, text.find('m') - 1);
    EXPECT_EQ(first, "  `%Node" + node + " `2has said the following from `#Gorviks World`1:\r");
    EXPECT_EQ(second, "  `0" + text + "\r");
    EXPECT_EQ(third, "                                `5-`%=`5-`%=`5-`%=`5-`2\r");
    entries.insert(text);
  }
  EXPECT_EQ(count, kNodes * kMessages);
  EXPECT_EQ(entries.size(), static_cast<size_t>(kNodes * kMessages));

  // The wall: ten whole lines; of each node, its latest messages in the order written.
  std::istringstream wall(FileText("wall.dat"));
  std::map<int, std::vector<int>> kept;
  std::string lineText;
  int lines = 0, last = -1;
  while (std::getline(wall, lineText)) {
    ++lines;
    ASSERT_EQ(lineText.size(), 4u + 20 + 7 + 45 + 1 + 1);
    const int node = std::stoi(lineText.substr(8));
    const std::string message = lineText.substr(4 + 20 + 7, 45);
    EXPECT_EQ(lineText, WallLine(door::FitVisible("Node" + std::to_string(node), 20), message).substr(0, 78));
    const int m = std::stoi(message.substr(message.find('m') + 1));
    EXPECT_EQ(message.substr(0, message.find('m')), "n" + std::to_string(node));
    kept[node].push_back(m);
    last = m;
  }
  EXPECT_EQ(lines, 10);
  EXPECT_EQ(last, kMessages - 1);  // the very last write is some node's last message
  for (const auto& [node, messages] : kept) {
    SCOPED_TRACE(node);
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i], kMessages - static_cast<int>(messages.size()) + static_cast<int>(i));
    }
  }
  for (int node = 1; node <= kNodes; ++node) EXPECT_FALSE(fs::exists("trim.00" + std::to_string(node)));
}

// Another node's turn at the wall is kept. While it trims (has the turn alone, from its reading
// to its renaming) an append waits for it, or the rename would throw the line away; while it
// appends (shares the turn) no trim renames the wall under it, and the node leaves its trim to
// that one, which tries for the turn after it.
TEST_F(WallTest, AnotherNodesTurnAtTheWallIsKept) {
  struct Case {
    const char* name;
    bool otherShares;
    std::string after;
  };
  const std::string hi = WallLine("Brisko" + std::string(14, ' '), "Hi" + std::string(43, ' '));
  const Case cases[] = {
      {"another node trims", false, Lines(2, 10) + hi},
      {"another node appends", true, Lines(1, 10) + hi},
  };
  // The waits block on the turn itself, as on a real clock.
  struct BlockingClock : testsupport::FakeClock {
    void Await(int ms, const std::function<void(int)>& block) override { block(ms); }
  } blocking;
  platform::ThePc().clock = &blocking;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("wall.dat", Lines(1, 10));
    const std::string before = FileText("wall.dat");
    int held[2], seen[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(seen), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      platform::dos::Turn other;
      if (other.Open("wall.lck") != platform::dos::kOk ||
          !(c.otherShares ? other.TakeShared(0) : other.Take(0)))
        _exit(1);
      struct stat start {};
      stat("wall.dat", &start);
      (void)!write(held[1], "h", 1);
      usleep(300 * 1000);
      // A trim's wall untouched; an appender's wall still the same file, not renamed over.
      struct stat end {};
      stat("wall.dat", &end);
      const bool kept = c.otherShares ? end.st_ino == start.st_ino : FileText("wall.dat") == before;
      other.Release();
      (void)!write(seen[1], kept ? "k" : "x", 1);
      _exit(0);
    }
    char h = 0;
    ASSERT_EQ(read(held[0], &h, 1), 1);
    Write("Hi\r");
    char wall = 0;
    EXPECT_EQ(read(seen[0], &wall, 1), 1);
    EXPECT_EQ(wall, 'k');
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(FileText("wall.dat"), c.after);
    for (int fd : {held[0], held[1], seen[0], seen[1]}) close(fd);
  }
  platform::ThePc().clock = &clock;
}

// A node that shares the turn when we try for it alone tries after us, but it may have tried
// while we still shared: so we try once more after letting go, and the wall is cut by someone.
// Here the other node lets go the moment we do (as if it had tried and left), at our first try
// (it shared the turn from before our append) or at our try to rename the cut (it came while
// the cut was written). Each attempt is a race of microseconds that the other node can win
// only while it holds a processor: an attempt counts only when its watch was never put off
// the processor, and the wall must be cut in one of twenty such attempts. A machine too busy to
// give it twenty in time says so and skips.
TEST_F(WallTest, ANodeThatLetsGoAsWeDoLeavesTheCutToUs) {
  constexpr int kCountedAttempts = 20;
  constexpr auto kLongest = std::chrono::seconds(60);
  constexpr int64_t kPutOffNs = 200 * 1000;  // a gap this long in the watch: it lost the processor
  cpu_set_t processors;
  if (sched_getaffinity(0, sizeof processors, &processors) != 0 || CPU_COUNT(&processors) < 2)
    GTEST_SKIP() << "the other node needs a processor of its own";
  const std::string cutWall =
      Lines(2, 10) + WallLine("Brisko" + std::string(14, ' '), "Hi" + std::string(43, ' '));
  struct Shared {
    std::atomic<int> watching;
    std::atomic<int> unbroken;  // the watch ran without losing the processor
  };
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* shared = new (memory) Shared{};
  struct Case {
    const char* name;
    bool sharesFromBefore;
  };
  for (const Case c : {Case{"at our first try", true}, Case{"at our try to rename the cut", false}}) {
    SCOPED_TRACE(c.name);
    int cut = 0, counted = 0, tried = 0;
    const auto begin = std::chrono::steady_clock::now();
    while (cut == 0 && counted < kCountedAttempts && std::chrono::steady_clock::now() - begin < kLongest) {
      ++tried;
      Put("wall.dat", Lines(1, 10));
      shared->watching.store(0);
      shared->unbroken.store(0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        platform::dos::Turn other;
        if (other.Open("wall.lck") != platform::dos::kOk || (c.sharesFromBefore && !other.TakeShared(0)))
          _exit(1);
        // An attempt whose moment it missed ends after a second, the wall left uncut.
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        bool unbroken = true;
        auto before = [&](const std::function<bool()>& done) {
          for (;;) {
            const auto now = std::chrono::steady_clock::now();
            unbroken = unbroken &&
                       std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count() < kPutOffNs;
            last = now;
            if (done()) return true;
            if (now - start >= std::chrono::seconds(1)) return false;
          }
        };
        shared->watching.store(1);
        bool seen = false;
        if (c.sharesFromBefore) {
          seen = before([&] { return other.HeldByOthers(); });  // our share came
        } else {
          seen = before([] { return fs::exists("trim.001"); });  // our cut is being written
          if (!other.TakeShared(0)) _exit(1);
        }
        seen = before([&] { return !other.HeldByOthers(); }) && seen;  // our share went
        other.Release();
        shared->unbroken.store(seen && unbroken ? 1 : 0);
        _exit(0);
      }
      while (shared->watching.load() == 0) {
      }
      Write("Hi\r");
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      cut += FileText("wall.dat") == cutWall;
      counted += shared->unbroken.load();
    }
    if (cut == 0 && counted < kCountedAttempts) {
      munmap(memory, sizeof(Shared));
      GTEST_SKIP() << c.name << ": the other node kept its processor through only " << counted << " of "
                   << tried << " attempts in " << kLongest.count() << " s: the machine is too busy to race";
    }
    EXPECT_EQ(cut, 1) << counted << " attempts counted of " << tried;
  }
  munmap(memory, sizeof(Shared));
}

}  // namespace

namespace {

// The wall's lock name taken by something that is no lock file: the visit ends at once with a
// line on both screens naming wall.lck, and the wall stays as it was. Root may read and write
// any file, so there the unreadable file is met by a write run as another user.
TEST_F(WallTest, ALockNameInTheWayEndsTheVisitWithItsLine) {
  enum class Obstacle { Directory, DanglingLink, Unreadable };
  const Obstacle obstacles[] = {Obstacle::Directory, Obstacle::DanglingLink, Obstacle::Unreadable};
  const std::string shown = "wall.lck is in the way: not a lock file that can be used.";
  for (Obstacle obstacle : obstacles) {
    SCOPED_TRACE(static_cast<int>(obstacle));
    Put("wall.dat", Lines(1, 10));
    line->sent.clear();
    platform::Screen().ClrScr();
    if (obstacle == Obstacle::Directory) fs::create_directory("wall.lck");
    if (obstacle == Obstacle::DanglingLink) fs::create_symlink("gone/wall.lck", "wall.lck");
    if (obstacle == Obstacle::Unreadable) {
      Put("wall.lck", "");
      fs::permissions("wall.lck", fs::perms::none);
    }
    const fs::path log =
        fs::temp_directory_path() / ("gorvik-wall-lock-" + std::to_string(getpid()) + ".log");
    fs::remove(log);
    setenv("GORVIK_LOG", log.c_str(), 1);
    auto write = [&] {
      bool ended = false;
      try {
        Write("Hi\r");
      } catch (const platform::ProgramEnd&) {
        ended = true;
      }
      bool onScreen = false;
      for (int row = 1; row <= platform::TextScreen::kRows; ++row)
        onScreen = onScreen || platform::Screen().RowText(row).find("ERROR: " + shown) != std::string::npos;
      return ended && onScreen && line->sent.find(shown) != std::string::npos;
    };
    if (obstacle == Obstacle::Unreadable && geteuid() == 0) {
      fs::permissions(".", fs::perms::all);
      fs::permissions("wall.dat", fs::perms::all);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        _exit(write() ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(write()) << line->sent;
    }
    EXPECT_EQ(FileText("wall.dat"), Lines(1, 10));
    EXPECT_FALSE(fs::exists("gone"));
    EXPECT_FALSE(fs::exists("trim.001"));
    EXPECT_NE(FileText(log).find(
                  ": visit ended: the wall's lock file name is taken by something else (wall.lck)\n"),
              std::string::npos)
        << FileText(log);
    unsetenv("GORVIK_LOG");
    fs::remove(log);
    fs::remove("wall.lck");
  }
}

}  // namespace
