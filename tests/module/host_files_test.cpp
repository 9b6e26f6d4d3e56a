/*
 * Checks how the module shares files with the host game and other nodes: player records, the day
 * number and the lock files that make nodes take turns. LoadPlayer fills the global Player and
 * SavePlayer writes it back, so tests mark or reset it to see whether a load took place. Waiting
 * is measured on fakeClock, and its onSleep hook plays the other node by letting go of a file or
 * lock during a pause. Locks go through TakeLock and ReleaseLock, which work on the name that
 * LockFileName derives from the data file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "door/door_state.h"
#include "module/module.h"
#include "platform/dos/dos_files.h"
#include "platform/program/program_end.h"
#include "tests/module/module_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace dos = platform::dos;
using module::Player;
using moduletest::ReadFile;
using moduletest::WriteFile;

// Records follow each other without a gap, so this is also the offset of record 1.
constexpr int kRecord = module::PlayerRecord::kSize;

// Stores the low byte first. The conversion to unsigned keeps the bit pattern of a negative
// number, so -3 becomes FD FF.
void Put16(std::string& b, int at, int16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF);
}
// Stores the low byte first: 16909060 is 0x01020304 and becomes 04 03 02 01, so bytes read in a
// wrong order give another number.
void Put32(std::string& b, int at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}
// Writes a length byte and then the characters. The length is passed apart from the text so that a
// test can make it larger than the field.
void PutText(std::string& b, int at, uint8_t length, const std::string& chars) {
  b[at] = static_cast<char>(length);
  b.replace(at + 1, chars.size(), chars);
}

// Three records whose every byte differs from its neighbours, with the named fields set in
// record 1 and over-long length bytes in record 2.
std::string PlayerFile() {
  std::string b(3 * kRecord, '\0');
  // The bytes run 3, 10, 17 and so on, wrapping at 256. What is not set below keeps this pattern,
  // so a save that disturbs other bytes is noticed.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  const int r = kRecord;
  // The offsets are written out as numbers instead of being taken from the module, so a change of
  // its record layout fails here.
  PutText(b, r + 0, 5, "Aldra");
  Put16(b, r + 72, 25);
  Put16(b, r + 78, 40);
  PutText(b, r + 82, 11, "Rusty Sword");
  Put16(b, r + 105, 12);
  Put16(b, r + 107, 3);
  Put32(b, r + 109, 1234567);
  Put32(b, r + 113, -5);
  Put16(b, r + 117, 300);
  Put16(b, r + 119, -2);
  Put16(b, r + 121, 7);
  Put16(b, r + 127, 12);
  PutText(b, r + 131, 9, "Chainmail");
  Put16(b, r + 156, -3);
  Put32(b, r + 158, 16909060);
  b[r + 170] = 1;
  const int s = 2 * kRecord;
  // Each text fills its field up to the next one: 71 characters after the length byte at 0 end
  // just before 72, 22 after 82 before 105, and 24 after 131 before 156. A reader that believed
  // the length bytes 200, 255 and 30 would run into the following fields.
  PutText(b, s + 0, 200, std::string(71, 'N'));
  PutText(b, s + 82, 255, std::string(22, 'W'));
  PutText(b, s + 131, 30, std::string(24, 'A'));
  return b;
}

class HostFilesTest : public moduletest::VornDirTest {
 protected:
  // Runs the body as a program, so that a halt inside it comes back as an exit code and the test
  // can go on to look at screen and files.
  int Run(const std::function<void()>& body) { return platform::RunProgram(body); }
};

TEST_F(HostFilesTest, RecordFieldsAtTheirOffsets) {
  WriteFile("PLAYER.DAT", PlayerFile());
  module::LoadPlayer(1);
  struct Case {
    const char* name;
    int64_t actual;
    int64_t expected;
  };
  // The values all differ, so a getter that reads a neighbouring field is caught, and the negative
  // ones show that the sign survives.
  const Case cases[] = {
      {"hit points", Player.HitPoints(), 25},
      {"maximum hit points", Player.MaxHitPoints(), 40},
      {"forest fights", Player.ForestFights(), 12},
      {"player fights", Player.PlayerFights(), 3},
      {"gold", Player.Gold(), 1234567},
      {"bank", Player.Bank(), -5},
      {"defence", Player.Defence(), 300},
      {"attack", Player.Attack(), -2},
      {"charm", Player.Charm(), 7},
      {"level", Player.Level(), 12},
      {"gems", Player.Gems(), -3},
      {"experience", Player.Experience(), 16909060},
      {"clean flag", Player.CleanFlag(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
  EXPECT_EQ(Player.Name(), "Aldra");
  EXPECT_EQ(Player.Weapon(), "Rusty Sword");
  EXPECT_EQ(Player.Armour(), "Chainmail");
}

TEST_F(HostFilesTest, RecordsAreWholeBlocksAndTextsStayWithinTheirFields) {
  const std::string file = PlayerFile();
  WriteFile("PLAYER.DAT", file);
  module::LoadPlayer(0);
  // The whole record is compared, including bytes that no getter reads, since saving has to put
  // those back too.
  EXPECT_EQ(std::string(Player.bytes.begin(), Player.bytes.end()), file.substr(0, kRecord));
  module::LoadPlayer(2);
  EXPECT_EQ(std::string(Player.bytes.begin(), Player.bytes.end()), file.substr(2 * kRecord, kRecord));
  // Length bytes beyond the fields' capacities.
  EXPECT_EQ(Player.Name(), std::string(71, 'N'));
  EXPECT_EQ(Player.Weapon(), std::string(22, 'W'));
  EXPECT_EQ(Player.Armour(), std::string(24, 'A'));
}

TEST_F(HostFilesTest, NegativeRecordLoadsNothing) {
  WriteFile("PLAYER.DAT", PlayerFile());
  // Record 0 starts with 3 and record 1 with 5, so 0xEE still in the first byte means that no
  // record was read over it.
  Player.bytes.fill(0xEE);
  EXPECT_EQ(Run([] { module::LoadPlayer(-1); }), 0);
  EXPECT_EQ(Player.bytes[0], 0xEE);
  EXPECT_EQ(line->sent, "");
}

TEST_F(HostFilesTest, SaveWritesTheRecordBackAsReadApartFromWhatChanged) {
  const std::string file = PlayerFile();
  WriteFile("PLAYER.DAT", file);
  module::LoadPlayer(1);
  Player.SetForestFights(11);
  Player.SetCleanFlag(0);
  module::SavePlayer(1);
  // The expected file is the original with just the two changed fields, at 105 and 170, altered.
  // Any other difference, in this record or its neighbours, fails the test.
  std::string expected = file;
  Put16(expected, kRecord + 105, 11);
  expected[kRecord + 170] = 0;
  EXPECT_EQ(ReadFile("PLAYER.DAT"), expected);
}

TEST_F(HostFilesTest, PlayerFileFailuresGiveTheirLines) {
  struct Case {
    const char* name;
    bool fileThere;
    bool save;
    int16_t record;
    const char* firstLine;
    const char* secondLine;
  };
  // The file has records 0 to 2. Loading 3 starts exactly at its end, and saving 4 would leave a
  // gap if the file were allowed to grow.
  const Case cases[] = {
      {"load, no file", false, false, 1, "ERROR!  Can't open player.dat file, man.", nullptr},
      {"save, no file", false, true, 1, "PLAYER.DAT not found!", "Halting!"},
      {"load past the end", true, false, 3, "An error occurred reading PLAYER.DAT!", "Halting!!!"},
      {"save past the end", true, true, 4, "An error occurred reading PLAYER.DAT!", "Halting!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that is not there is no error, so this also works for the first case.
    fs::remove("PLAYER.DAT");
    if (c.fileThere) WriteFile("PLAYER.DAT", PlayerFile());
    platform::ThePc().screen = platform::TextScreen();
    line->sent.clear();
    Player.bytes.fill(0xEE);
    fakeClock.sleepCalls = 0;
    // The failure ends the program with code 0, so the message and the untouched files are what
    // tell it from a success.
    int code = Run([&] { c.save ? module::SavePlayer(c.record) : module::LoadPlayer(c.record); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(ScreenShows(c.firstLine)) << line->sent;
    if (c.secondLine != nullptr) {
      EXPECT_TRUE(ScreenShows(c.secondLine));
    }
    EXPECT_EQ(Player.bytes[0], 0xEE);    // nothing was loaded
    EXPECT_EQ(fakeClock.sleepCalls, 0);  // only a sharing conflict is waited out
    if (c.fileThere) {
      EXPECT_EQ(ReadFile("PLAYER.DAT"), PlayerFile());
    } else {
      EXPECT_FALSE(fs::exists("PLAYER.DAT"));  // none was made
    }
  }
}

TEST_F(HostFilesTest, HeldPlayerFileIsRetriedEveryHalfSecondForTenSeconds) {
  struct Case {
    const char* name;
    bool save;
    platform::DosTime start;
    const char* firstLine;
  };
  const Case cases[] = {
      {"load", false, {12, 0, 0, 0}, "ERROR!  Can't open player.dat file, man."},
      {"save", true, {12, 0, 0, 0}, "PLAYER.DAT not found!"},
      {"load across midnight", false, {23, 59, 58, 0}, "ERROR!  Can't open player.dat file, man."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("PLAYER.DAT", PlayerFile());
    dos::File other;
    // Denying all sharing turns the module's attempts to open the file into sharing conflicts, the
    // kind of failure it retries.
    ASSERT_EQ(other.Open("PLAYER.DAT", dos::kAccessReadWrite | dos::kShareDenyAll), dos::kOk);
    platform::ThePc().screen = platform::TextScreen();
    // A new clock also sets the sleep counters back to zero, which the exact counts below rely on.
    fakeClock = testsupport::FakeClock();
    fakeClock.Set(c.start);
    module::Player = module::PlayerRecord();
    EXPECT_EQ(Run([&] { c.save ? module::SavePlayer(1) : module::LoadPlayer(1); }), 0);
    // Twenty pauses of 500 ms make the ten seconds. The case starting at 23:59:58 must give the
    // same count although the time of day falls back to zero after two seconds.
    EXPECT_EQ(fakeClock.sleepCalls, 20);
    EXPECT_EQ(fakeClock.sleptMs, 10000);
    EXPECT_TRUE(ScreenShows(c.firstLine));
    other.Close();
    EXPECT_EQ(ReadFile("PLAYER.DAT"), PlayerFile());
  }
}

TEST_F(HostFilesTest, LoadGoesOnOnceTheOtherNodeLetsGo) {
  const std::string file = PlayerFile();
  WriteFile("PLAYER.DAT", file);
  dos::File other;
  ASSERT_EQ(other.Open("PLAYER.DAT", dos::kAccessWrite | dos::kShareDenyAll), dos::kOk);
  fakeClock.onSleep = [&](testsupport::FakeClock& c) {
    // The file is let go during the third pause, so the next attempt succeeds and no fourth pause
    // may follow.
    if (c.sleepCalls == 3) other.Close();
  };
  module::LoadPlayer(1);
  EXPECT_EQ(fakeClock.sleepCalls, 3);
  EXPECT_EQ(Player.Name(), "Aldra");
}

TEST_F(HostFilesTest, GameDayFromTheFirstItemOfTimeDat) {
  struct Case {
    const char* name;
    const char* fileName;
    const char* contents;
    int32_t day;
  };
  // Blank lines and leading blanks are skipped, and reading stops at the blank after the first
  // number, so neither "and more" nor the 7 matters.
  const Case cases[] = {
      {"blanks, number, more text", "TIME.DAT", "  123 and more\r\n7\r\n", 123},
      {"empty lines first", "TIME.DAT", "\r\n \r\n40\r\n", 40},
      {"negative, no line end", "TIME.DAT", "-12", -12},
      {"largest", "TIME.DAT", "2147483647\r\n", 2147483647},
      {"lower-case name on disk", "time.dat", "41\r\n", 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.fileName, c.contents);
    int32_t day = 0;
    EXPECT_TRUE(module::ReadGameDay(&day));
    EXPECT_EQ(day, c.day);
    // Reading the day must leave no lock file behind, or other nodes would have to wait for it.
    EXPECT_FALSE(fs::exists("TIME.DAX"));
    // Where file names are case-sensitive, a TIME.DAT left here would stand beside time.dat and
    // the lower-case case would prove nothing.
    fs::remove(c.fileName);
  }
  // With no file the result is false and the caller's value stays as it was.
  int32_t day = 5;
  EXPECT_FALSE(module::ReadGameDay(&day));
  EXPECT_EQ(day, 5);
  EXPECT_FALSE(fs::exists("TIME.DAX"));
}

TEST_F(HostFilesTest, TimeDatWithoutANumberIsAnUnexpectedFailure) {
  // The first item has to be a number as a whole, so 12abc fails although it starts with digits,
  // and 99999999999 does not fit in 32 bits.
  const char* contents[] = {"abc\r\n", "12abc\r\n", "", "99999999999\r\n", "-\r\n"};
  for (const char* text : contents) {
    SCOPED_TRACE(text);
    WriteFile("TIME.DAT", text);
    int32_t day = 0;
    EXPECT_THROW(module::ReadGameDay(&day), std::runtime_error);
    // A lock file left by this case would hold up the next one.
    fs::remove("TIME.DAX");
  }
}

TEST_F(HostFilesTest, LockFileNames) {
  EXPECT_EQ(module::LockFileName("TIME.DAT"), "TIME.DAX");
  EXPECT_EQ(module::LockFileName("GORVIK.DAT"), "GORVIK.DAX");
  // Only the last character is replaced, by a capital X; the path and the case of the other
  // letters stay.
  EXPECT_EQ(module::LockFileName("C:\\VORN\\time.dat"), "C:\\VORN\\time.daX");
}

TEST_F(HostFilesTest, TakeLockWaitsForALockAndBreaksAStaleOne) {
  struct Case {
    const char* name;
    bool present;
    int releasedAfterMs;  // -1: the other node never lets go
    int lockGoneByMs;     // when the lock must have been taken
    int stillWaitingAtMs;
  };
  // Attempts are 110 ms apart. A lock released at 300 is found gone after the third pause, at 330,
  // which is within 450. A stale one must still be there after 13 pauses, 1430 ms, and be taken by
  // 1540. Without a lock no time may pass at all.
  const Case cases[] = {
      {"no lock", false, -1, 0, -1},
      {"released by the other node", true, 300, 450, 250},
      {"stale: broken after the fourteenth pause", true, -1, 14 * 110, 13 * 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("TIME.DAX");
    // A file written like this is held by no running node, which is what makes it stale; the live
    // lock in the next test is made through LockFile.
    if (c.present) WriteFile("TIME.DAX", "");
    fakeClock = testsupport::FakeClock();
    int64_t startMs = fakeClock.MsOfDay();
    // Without a time to check, the condition counts as met from the start.
    bool waitedAtCheck = c.stillWaitingAtMs < 0;
    fakeClock.onSleep = [&](testsupport::FakeClock& fc) {
      int64_t elapsed = fc.MsOfDay() - startMs;
      // A pause sleeps to its end in one step: the check falls in the pause that reaches it.
      if (elapsed >= c.stillWaitingAtMs && elapsed < c.stillWaitingAtMs + 110) {
        waitedAtCheck = waitedAtCheck || fs::exists("TIME.DAX");
      }
      if (c.releasedAfterMs >= 0 && elapsed >= c.releasedAfterMs) fs::remove("TIME.DAX");
    };
    module::TakeLock("TIME.DAT");
    int64_t took = fakeClock.MsOfDay() - startMs;
    EXPECT_LE(took, c.lockGoneByMs);
    EXPECT_TRUE(waitedAtCheck);
    EXPECT_TRUE(fs::exists("TIME.DAX"));  // ours now
    module::ReleaseLock("TIME.DAT");
    EXPECT_FALSE(fs::exists("TIME.DAX"));
  }
}

// A lock file that a live node holds is never broken, however long it stays; the waiting node
// takes the lock once the holder lets go.
TEST_F(HostFilesTest, LiveLockIsWaitedForHoweverLong) {
  dos::LockFile other;
  ASSERT_EQ(other.Create("GORVIK.DAX"), dos::kOk);
  EXPECT_EQ(dos::ProbeLockFile("GORVIK.DAX"), dos::LockFileState::Live);
  int64_t startMs = fakeClock.MsOfDay();
  bool stillThere = true;
  // The holder keeps the lock for 30 seconds, far beyond the 1540 ms after which a stale one is
  // broken. The file is looked at only while it is held, since afterwards it may be gone or belong
  // to the waiting node.
  fakeClock.onSleep = [&](testsupport::FakeClock& fc) {
    int64_t elapsed = fc.MsOfDay() - startMs;
    if (other.Held() && elapsed < 30000) stillThere = stillThere && fs::exists("GORVIK.DAX");
    if (other.Held() && elapsed >= 30000) other.Remove();
  };
  module::TakeLock("GORVIK.DAT");
  EXPECT_TRUE(stillThere);
  EXPECT_GE(fakeClock.MsOfDay() - startMs, 30000);
  // The extra 200 ms leave room for the pause that is under way when the lock is let go.
  EXPECT_LE(fakeClock.MsOfDay() - startMs, 30200);
  EXPECT_EQ(dos::ProbeLockFile("GORVIK.DAX"), dos::LockFileState::Live);  // ours now
  module::ReleaseLock("GORVIK.DAT");
  EXPECT_FALSE(fs::exists("GORVIK.DAX"));
}

// A node that finds the lock held queues at gorvik.lck: while another node is first in the
// queue for that lock file, a lock let go is left to that node; one whose place stays taken
// too long goes for the lock beside it. The other lock file's place is not in the way.
TEST_F(HostFilesTest, ANodeQueuesBehindTheFirstWaiter) {
  struct Case {
    const char* name;
    const char* data;  // the lock this node takes
    int queueLetGoMs;  // -1: the first in the queue never leaves
    int takenFromMs, takenByMs;
  };
  // The lock itself is let go after 1000 ms in each case. Behind the first waiter it may still not
  // be taken before 2000, when that node leaves the queue. If the place is never given up, the
  // node stops queueing and has the lock between 5000 and 6200. TIME.DAT has another place, so
  // there the lock is taken by 1200.
  const Case cases[] = {
      {"behind the first in the queue", "GORVIK.DAT", 2000, 2000, 2200},
      {"the place stays taken", "GORVIK.DAT", -1, 5000, 6200},
      {"another lock's place", "TIME.DAT", 2000, 1000, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lock = module::LockFileName(c.data);
    dos::LockFile holder;
    ASSERT_EQ(holder.Create(lock), dos::kOk);
    dos::Turn first;
    ASSERT_EQ(first.Open("gorvik.lck", 1), dos::kOk);  // GORVIK.DAX's place
    ASSERT_TRUE(first.Take(0));
    fakeClock = testsupport::FakeClock();
    const int64_t startMs = fakeClock.MsOfDay();
    fakeClock.onSleep = [&](testsupport::FakeClock& fc) {
      const int64_t elapsed = fc.MsOfDay() - startMs;
      // Held() limits the removal to one time, so later pauses do not try to remove the file again
      // once this node may have made its own under that name.
      if (elapsed >= 1000 && holder.Held()) holder.Remove();
      if (c.queueLetGoMs >= 0 && elapsed >= c.queueLetGoMs) first.Release();
    };
    module::TakeLock(c.data);
    const int64_t took = fakeClock.MsOfDay() - startMs;
    EXPECT_GE(took, c.takenFromMs);
    EXPECT_LE(took, c.takenByMs);
    EXPECT_EQ(dos::ProbeLockFile(lock), dos::LockFileState::Live);  // ours now
    module::ReleaseLock(c.data);
    // Where the first waiter never left, it gives its place back here, before the next case sets
    // up the queue again.
    first.Release();
  }
}

// Something else at gorvik.lck (a directory, a pipe, a link) is no queue: the node waits for the
// lock file itself and takes it once it is let go.
TEST_F(HostFilesTest, AQueueNameTakenBySomethingElseIsWaitedPast) {
  const struct {
    const char* name;
    // Puts something that is not a regular file at the queue's name; it runs in the test's
    // directory before the lock is wanted.
    std::function<void()> plant;
  } cases[] = {
      {"a directory", [] { fs::create_directory("gorvik.lck"); }},
      {"a pipe", [] { ASSERT_EQ(mkfifo("gorvik.lck", 0666), 0); }},
      {"a link leading nowhere", [] { fs::create_symlink("nowhere", "gorvik.lck"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    dos::LockFile holder;
    ASSERT_EQ(holder.Create("GORVIK.DAX"), dos::kOk);
    fakeClock = testsupport::FakeClock();
    const int64_t startMs = fakeClock.MsOfDay();
    fakeClock.onSleep = [&](testsupport::FakeClock& fc) {
      if (fc.MsOfDay() - startMs >= 1000 && holder.Held()) holder.Remove();
    };
    module::TakeLock("GORVIK.DAT");
    // The lock is let go at 1000 ms, so the useless queue may add no wait of its own beyond the
    // usual pause.
    EXPECT_LE(fakeClock.MsOfDay() - startMs, 1200);
    EXPECT_EQ(dos::ProbeLockFile("GORVIK.DAX"), dos::LockFileState::Live);
    module::ReleaseLock("GORVIK.DAT");
    // This removes an empty directory, a pipe or a link alike, and of a link only the link itself.
    fs::remove("gorvik.lck");
    // Opening the dangling link with leave to create would have made its target, so the target's
    // absence shows that the link was not followed that way.
    EXPECT_FALSE(fs::exists("nowhere"));
  }
}

// Releasing removes only the lock file this node made: not one that took its name since.
TEST_F(HostFilesTest, ReleaseRemovesOnlyTheFileThisNodeMade) {
  module::TakeLock("TIME.DAT");
  // Stands for another node replacing the lock file while this node still believes it holds it:
  // same name, different file.
  fs::remove("TIME.DAX");
  WriteFile("TIME.DAX", "another's");
  module::ReleaseLock("TIME.DAT");
  EXPECT_EQ(ReadFile("TIME.DAX"), "another's");
  fs::remove("TIME.DAX");
  module::ReleaseLock("TIME.DAT");  // never taken: nothing to remove
  // A lock file is there but this node has not taken it since its last release, so releasing must
  // leave it alone.
  WriteFile("TIME.DAX", "");
  module::ReleaseLock("TIME.DAT");
  EXPECT_TRUE(fs::exists("TIME.DAX"));
}

TEST_F(HostFilesTest, TimedOutCountsWholeSecondsAcrossMidnight) {
  struct Case {
    const char* name;
    platform::DosTime start, now;
    bool expected;
  };
  // Seconds of the day start again at midnight, so a negative difference needs a day added: from
  // 86398 to 7.99 is -86390.01, plus 86400 makes 9.99, not yet ten. The last case makes sure that
  // no time at all is not taken for a whole day.
  const Case cases[] = {
      {"9.99 seconds", {12, 0, 0, 0}, {12, 0, 9, 99}, false},
      {"10 seconds", {12, 0, 0, 0}, {12, 0, 10, 0}, true},
      {"past midnight, 9.99 seconds", {23, 59, 58, 0}, {0, 0, 7, 99}, false},
      {"past midnight, 10 seconds", {23, 59, 58, 0}, {0, 0, 8, 0}, true},
      {"at once", {23, 59, 59, 50}, {23, 59, 59, 50}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeClock.Set(c.start);
    double start = module::SecondsOfDay();
    fakeClock.Set(c.now);
    EXPECT_EQ(module::TimedOut(start, 10), c.expected);
  }
  fakeClock.Set(1, 2, 3, 45);
  // 1:02:03.45 is 3600 + 120 + 3.45 seconds, so the hundredths are kept as a fraction.
  EXPECT_DOUBLE_EQ(module::SecondsOfDay(), 3723.45);
}

}  // namespace
