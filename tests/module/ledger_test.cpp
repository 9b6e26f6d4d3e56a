#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "module/module.h"
#include "tests/module/module_fixture.h"
#include "tests/support/outside_file.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using door::DoorState;
using moduletest::ReadFile;
using moduletest::WriteFile;

constexpr int kSize = 1322;
constexpr int kDayAt = 1057;

int32_t DayOf(const std::string& b) {
  return static_cast<int32_t>(static_cast<uint8_t>(b[kDayAt]) | static_cast<uint8_t>(b[kDayAt + 1]) << 8 |
                              static_cast<uint8_t>(b[kDayAt + 2]) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(b[kDayAt + 3])) << 24);
}

// A ledger of a past visit: flags alternate 1 and 0 and every other byte holds a pattern, so
// that a byte changed by mistake shows.
std::string StoredLedger(int32_t day) {
  std::string b(kSize, '\0');
  for (int i = 0; i < kSize; ++i) b[i] = static_cast<char>(i < 151 ? i % 2 : (i * 5 + 1) & 0xFF);
  for (int i = 0; i < 4; ++i)
    b[kDayAt + i] = static_cast<char>((static_cast<uint32_t>(day) >> (8 * i)) & 0xFF);
  return b;
}

class LedgerTest : public moduletest::VornDirTest {};

TEST_F(LedgerTest, VisitRule) {
  struct Case {
    const char* name;
    bool fileThere;
    int32_t storedDay;
    int16_t player;  // flags of even players are 0 in the stored ledger, of odd ones 1
    int32_t gameDay;
    bool alreadyPlayed;
    bool flagsReset;
  };
  const Case cases[] = {
      {"same day, flag 1", true, 40, 7, 40, false, false},
      {"same day, flag 0", true, 40, 8, 40, true, false},
      {"day 41 to 42", true, 41, 8, 42, false, true},
      {"day 42 to 7", true, 42, 8, 7, false, true},
      {"player 0", true, 40, 0, 40, true, false},
      {"player 150", true, 40, 150, 40, true, false},
      {"player 150 on a new day", true, 40, 150, 41, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = StoredLedger(c.storedDay);
    WriteFile("GORVIK.DAT", before);
    DoorState.PlayerNumber = c.player;
    module::GameDay = c.gameDay;
    module::AlreadyPlayed = !c.alreadyPlayed;
    module::ApplyVisitRule();
    EXPECT_EQ(module::AlreadyPlayed, c.alreadyPlayed);
    const std::string after = ReadFile("GORVIK.DAT");
    ASSERT_EQ(after.size(), static_cast<size_t>(kSize));
    EXPECT_EQ(DayOf(after), c.gameDay);
    for (int p = 0; p < 151; ++p) {
      char expected = p == c.player ? 0 : c.flagsReset ? 1 : before[p];
      ASSERT_EQ(after[p], expected) << "flag of player " << p;
    }
    // The other tables and fields keep what they hold.
    EXPECT_EQ(after.substr(151, kDayAt - 151), before.substr(151, kDayAt - 151));
    EXPECT_EQ(after.substr(kDayAt + 4), before.substr(kDayAt + 4));
    EXPECT_EQ(moduletest::Entries("."), std::vector<std::string>{"GORVIK.DAT"});
  }
}

TEST_F(LedgerTest, MissingLedgerIsCreatedForTheCurrentDay) {
  DoorState.PlayerNumber = 12;
  module::GameDay = 40;
  module::AlreadyPlayed = true;
  module::ApplyVisitRule();
  EXPECT_FALSE(module::AlreadyPlayed);
  const std::string after = ReadFile("GORVIK.DAT");
  ASSERT_EQ(after.size(), static_cast<size_t>(kSize));
  std::string expected(kSize, '\0');
  for (int i = 0; i < 4 * 151; ++i) expected[i] = 1;
  expected[12] = 0;
  expected[kDayAt] = 40;
  EXPECT_EQ(after, expected);
  EXPECT_EQ(moduletest::Entries("."), std::vector<std::string>{"GORVIK.DAT"});
}

TEST_F(LedgerTest, LoadSaveAndNewDayOnTheirOwn) {
  module::GameDay = 9;
  module::LoadLedger();  // creates it
  EXPECT_EQ(ReadFile("GORVIK.DAT").size(), static_cast<size_t>(kSize));
  EXPECT_EQ(module::Ledger.GameDay(), 9);
  module::Ledger.VisitFlag(3) = 0;
  module::Ledger.bytes[200] = 0;
  module::SaveLedger();
  module::Ledger = module::VisitLedger();
  module::LoadLedger();
  EXPECT_EQ(module::Ledger.VisitFlag(3), 0);
  module::StartNewDay(10);
  EXPECT_EQ(module::Ledger.VisitFlag(3), 1);
  EXPECT_EQ(module::Ledger.bytes[200], 0);  // the other tables are not the new day's business
  EXPECT_EQ(module::Ledger.GameDay(), 10);
  EXPECT_FALSE(fs::exists("GORVIK.DAX"));
}

// The ledger is written beside GORVIK.DAT under the process's number before it takes its
// place; what others plant at that name must neither receive the ledger nor become it. The
// planted name is not removed: on a directory shared by several machines it may be another
// node's copy in the making.
TEST_F(LedgerTest, WhateverIsPlantedAtTheNewCopysNameNothingOutsideIsWritten) {
  using testsupport::Plant;
  const std::string copyName = "GORVIK.DAT.new" + std::to_string(getpid());
  for (Plant plant : {Plant::Symlink, Plant::DanglingSymlink, Plant::HardLink}) {
    SCOPED_TRACE(testsupport::PlantName(plant));
    testsupport::OutsideFile outside(plant != Plant::DanglingSymlink);
    const std::string before = StoredLedger(40);
    fs::remove("GORVIK.DAT");
    WriteFile("GORVIK.DAT", before);
    fs::permissions("GORVIK.DAT", fs::perms(0640));
    testsupport::PlantLink(plant, outside, copyName);
    DoorState.PlayerNumber = 7;
    module::GameDay = 40;
    module::ApplyVisitRule();
    EXPECT_TRUE(outside.Unchanged());
    EXPECT_TRUE(testsupport::IsPlainFile("GORVIK.DAT"));
    std::string expected = before;
    expected[7] = 0;
    EXPECT_EQ(ReadFile("GORVIK.DAT"), expected);
    EXPECT_EQ(fs::status("GORVIK.DAT").permissions(), fs::perms(0640));
    EXPECT_EQ(moduletest::Entries("."), (std::vector<std::string>{"GORVIK.DAT", copyName}));
    fs::remove(copyName);
  }
}

// A ledger cut short keeps what it holds (the flags of the players who visited) and has the
// rest as a new ledger; it never ends the visit, and the lock goes with the visit rule. Cut
// before the end of its game day it is a new day's ledger: its flags may be from any day.
TEST_F(LedgerTest, ShortLedgerKeepsWhatItHolds) {
  struct Case {
    const char* name;
    int32_t storedDay;
    size_t length;
    bool alreadyPlayed;  // player 8's flag is 0 in the stored ledger
  };
  const Case cases[] = {
      {"empty", 40, 0, false},
      {"the flags and part of the tables", 39, 700, false},
      {"the flags of today, without the day", 40, 700, false},
      {"cut inside the game day", 39, 1059, false},
      {"cut inside today's game day", 40, 1059, false},
      {"cut before the day's last byte", 40, 1060, false},
      {"cut just after the day", 40, 1061, true},
      {"all but the last byte, an earlier day", 39, kSize - 1, false},
      {"all but the last byte, today", 40, kSize - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("GORVIK.DAT", StoredLedger(c.storedDay).substr(0, c.length));
    DoorState.PlayerNumber = 8;
    module::GameDay = 40;
    module::AlreadyPlayed = false;
    module::ApplyVisitRule();
    EXPECT_EQ(module::AlreadyPlayed, c.alreadyPlayed);
    const std::string after = ReadFile("GORVIK.DAT");
    ASSERT_EQ(after.size(), static_cast<size_t>(kSize));
    EXPECT_EQ(DayOf(after), 40);
    EXPECT_EQ(after[8], 0);
    // A new day's flags are all 1 but the caller's; today's keep the odd players' 1 and 0.
    const bool newDay = !c.alreadyPlayed;
    EXPECT_EQ(after[7], 1);
    EXPECT_EQ(after[10], newDay ? 1 : 0);
    EXPECT_EQ(after[150], newDay ? 1 : 0);
    // What it held of the other tables stays.
    if (c.length > 300) {
      EXPECT_EQ(static_cast<uint8_t>(after[300]), (300 * 5 + 1) & 0xFF);
    }
    EXPECT_FALSE(fs::exists("GORVIK.DAX"));
  }
}

// What happens to the ledger and its lock file, in order, as the directory saw it.
std::string LedgerEvents(int watch) {
  std::string events;
  alignas(inotify_event) char buffer[8192];
  ssize_t got;
  while ((got = read(watch, buffer, sizeof buffer)) > 0) {
    for (char* at = buffer; at < buffer + got;) {
      auto* e = reinterpret_cast<inotify_event*>(at);
      std::string name = e->len > 0 ? e->name : "";
      if (name == "GORVIK.DAX" && (e->mask & IN_CREATE)) events += "lock ";
      if (name == "GORVIK.DAX" && (e->mask & IN_DELETE)) events += "unlock ";
      if (name == "GORVIK.DAT" && (e->mask & IN_ACCESS)) events += "read ";
      if (name == "GORVIK.DAT" && (e->mask & IN_MODIFY)) events += "write ";
      if (name == "GORVIK.DAT" && (e->mask & IN_MOVED_TO)) events += "replace ";
      at += sizeof(inotify_event) + e->len;
    }
  }
  return events;
}

// Two nodes starting on a new game day must not both read the old ledger before either writes
// it back, or one would undo the other's visit: the lock covers the read and the write. On the
// ledger's own day only the caller's flag is written, in place; a new day's ledger is
// replaced whole.
TEST_F(LedgerTest, LockIsHeldFromTheReadToTheWrite) {
  for (int32_t day : {1, 2}) {
    SCOPED_TRACE(day);
    WriteFile("GORVIK.DAT", StoredLedger(day));
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, ".", IN_CREATE | IN_DELETE | IN_ACCESS | IN_MODIFY | IN_MOVED_TO), 0);
    DoorState.PlayerNumber = 3;
    module::GameDay = 2;
    module::ApplyVisitRule();
    EXPECT_EQ(LedgerEvents(watch), day == 2 ? "lock read write unlock " : "lock read replace unlock ");
    std::string expected = StoredLedger(2);
    if (day != 2) std::fill_n(expected.begin(), 151, 1);
    expected[3] = 0;
    EXPECT_EQ(ReadFile("GORVIK.DAT"), expected);
    close(watch);
  }
}

// The flag is written in place only into a plain file of the ledger's size with no other
// name: a link planted at GORVIK.DAT leads the write nowhere, the ledger is replaced whole.
TEST_F(LedgerTest, ALinkAtTheLedgersNameIsReplacedNotWrittenThrough) {
  testsupport::ScratchDir outside("gorvik-outside");
  const fs::path target = outside.Path() / "ledger";
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    const std::string before = StoredLedger(40);
    WriteFile(target, before);
    fs::remove("GORVIK.DAT");
    if (symbolic) {
      fs::create_symlink(target, "GORVIK.DAT");
    } else {
      fs::create_hard_link(target, "GORVIK.DAT");
    }
    DoorState.PlayerNumber = 7;
    module::GameDay = 40;
    module::ApplyVisitRule();
    EXPECT_EQ(ReadFile(target), before);
    EXPECT_TRUE(testsupport::IsPlainFile("GORVIK.DAT"));
    std::string expected = before;
    expected[7] = 0;
    EXPECT_EQ(ReadFile("GORVIK.DAT"), expected);
    fs::remove(target);
  }
}

}  // namespace
