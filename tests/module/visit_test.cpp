// Whole visits in this process: start-up on a VORN directory, the main menu and its screens,
// the exit steps, and the files afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "door/guards.h"
#include "interpreters/interpreters.h"
#include "module/module.h"
#include "platform/pc/line.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "serial/port.h"
#include "tests/module/module_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using moduletest::ReadFile;
using moduletest::WriteFile;
using testsupport::LedgerIn;
using testsupport::PlayerRecordIn;
using testsupport::PutPlayerRecord;

// Each test lays out a directory of VORN files, runs module::RunModule through
// platform::RunProgram in the test process, and then checks what is left: the screens, the bytes
// sent to the caller, the files and the log. Keys come from a script of steps that the fake
// clock's idle hook plays, so a test advances only when the program waits. Tests with a caller
// must install a line factory before the visit, because the port layer owns the line it gets; the
// bytes therefore go to a record the test shares. Files, the screen and the port layer carry over
// between runs, so the loops put them back themselves.
constexpr int kRecord = module::PlayerRecord::kSize;

// The first line is the player number and the eighth the COM port. Tests pass port 0 for a visit
// at the node itself and port 1 when a line factory supplies the caller.
std::string InfoFile(int player, int comPort) {
  return std::to_string(player) + "\r\n2\r\nRIP NO\r\nFAIRY NO\r\n30\r\nBree\r\nAshdown\r\n" +
         std::to_string(comPort) + "\r\n19200\r\n0\r\n";
}

// Three players of patterned bytes; record 1 is the caller's: Aldra with 12 forest fights,
// 1,234,567 gold and the clean flag set.
std::string PlayerFile() {
  std::string b(3 * kRecord, '\0');
  // The pattern gives the bytes around the caller's record known non-zero values (5, 16, 27 and so
  // on), so a write that strays into a neighbouring record shows up when the whole file is
  // compared.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 11 + 5) & 0xFF);
  module::PlayerRecord aldra = PlayerRecordIn(b, 1);
  aldra.SetName("Aldra");
  aldra.SetForestFights(12);
  aldra.SetGold(1234567);
  aldra.SetCleanFlag(1);
  PutPlayerRecord(b, 1, aldra);
  return b;
}

// PLAYER.DAT's bytes with the caller's record changed by change.
std::string WithCaller(std::string file, const std::function<void(module::PlayerRecord&)>& change) {
  // The file is taken by value, so the caller's string stays as it was and can still serve as the
  // state before the visit.
  module::PlayerRecord caller = PlayerRecordIn(file, 1);
  change(caller);
  PutPlayerRecord(file, 1, caller);
  return file;
}

using DirContents = std::map<std::string, std::string>;

// Comparing two of these maps catches a file that was added, removed or altered in the current
// directory.
DirContents Contents() {
  DirContents all;
  for (const auto& e : fs::directory_iterator(".")) all[e.path().filename().string()] = ReadFile(e.path());
  return all;
}

// Held through a shared_ptr by both the test and the line, so it can still be read once the line
// itself has been destroyed.
struct CallerRecord {
  std::string sent;
  bool closed = false;
};

// Passes everything on to MemoryLine and copies the bytes and the close into the shared record.
class RecordingLine : public testsupport::MemoryLine {
 public:
  explicit RecordingLine(std::shared_ptr<CallerRecord> record) : record_(std::move(record)) {}
  void Send(const uint8_t* bytes, size_t count) override {
    MemoryLine::Send(bytes, count);
    record_->sent.append(reinterpret_cast<const char*>(bytes), count);
  }
  void Close() override {
    MemoryLine::Close();
    record_->closed = true;
  }

 private:
  std::shared_ptr<CallerRecord> record_;
};

// The text is checked after the run has ended, not before the key is typed, so a wrong screen does
// not stop the script from going on.
struct Step {
  const char* shows;  // on the local screen while the program waits for the key
  const char* key;
};

class VisitTest : public moduletest::WholeVisitTest {
 protected:
  void SetUp() override {
    WholeVisitTest::SetUp();
    WriteFile("NODE1.DAT", "; node one\r\nBBSTYPE LOCAL\r\nSTATUS ON\r\n");
    WriteFile("INFO.1", InfoFile(1, 0));
    WriteFile("PLAYER.DAT", PlayerFile());
    WriteFile("TIME.DAT", "40\r\n");
  }

  // Runs one visit with the program's start-of-run state; each step's key is typed once the
  // program waits and the screen then is kept for the step's check.
  int Visit(std::vector<Step> steps, std::vector<std::string> args = {"1"}) {
    testsupport::FakePc pc = FreshRun(std::move(args));
    screens_.clear();
    size_t next = 0;
    // The hook borrows pc, steps and next by reference, which holds because RunProgram returns
    // before this method does.
    pc.clock.onIdle = [&](testsupport::FakeClock&) {
      // A key still unread means the program has not yet come to its next wait, so the screen
      // would be kept too early. Once the steps are used up nothing more is typed, and the visit
      // has to end by itself.
      if (!pc.keyboard.keys.empty() || next >= steps.size()) return;
      screens_.push_back(ScreenText());
      pc.keyboard.Type(steps[next++].key);
    };
    int code = platform::RunProgram(module::RunModule);
    // With six steps and a visit that ends after the second key, next is 2 and this fails. For an
    // empty script it holds at 0, meaning the visit is expected to end without a key from the
    // test.
    EXPECT_EQ(next, steps.size()) << "keys left untyped; screen:\n" << ScreenText();
    // Bounded by the steps that were reached, so a visit that ends early is not indexed past its
    // last kept screen.
    for (size_t i = 0; i < next && i < screens_.size(); ++i) {
      EXPECT_NE(screens_[i].find(steps[i].shows), std::string::npos)
          << "step " << i << " wants \"" << steps[i].shows << "\" on:\n"
          << screens_[i];
    }
    return code;
  }

  static std::string ScreenText() {
    // Rows are counted from 1 and each gets a newline, so a search finds text within one row but
    // not text that wraps onto the next.
    std::string text;
    for (int row = 1; row <= platform::TextScreen::kRows; ++row)
      text += platform::Screen().RowText(row) + "\n";
    return text;
  }
  static bool Shows(const std::string& text) { return ScreenText().find(text) != std::string::npos; }

  // One screen per typed step, at the same index as the step; emptied at the start of each visit.
  std::vector<std::string> screens_;
};

TEST_F(VisitTest, StatusCreditsAndHomeThenOneVisitPerGameDay) {
  const std::string before = PlayerFile();
  // Aldra starts with 12 forest fights and the status page already says 11, so the fight is taken
  // on entry and not on leaving.
  int code = Visit({
      {"You decide to...", "Y"},
      {"Forest Fights: 11", "\r"},
      {"You decide to...", "r"},
      {"Gorviks World v0.2", "\r"},
      {"Tellmar Hill", "H"},
      {"It's only Gorvik.", "\r"},
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(screens_.size(), 6u);
  EXPECT_NE(screens_[1].find("Your Status Aldra"), std::string::npos);
  EXPECT_NE(screens_[1].find("Gold in hand : 1,234,567"), std::string::npos);
  EXPECT_NE(screens_[3].find("Credits"), std::string::npos);

  // Whole files are compared, so this also proves that the rest of Aldra's record and the
  // patterned records beside it came through unchanged.
  const std::string expected = WithCaller(before, [](module::PlayerRecord& r) {
    r.SetForestFights(11);
    r.SetCleanFlag(0);
  });
  EXPECT_EQ(ReadFile("PLAYER.DAT"), expected);
  std::string ledger = ReadFile("GORVIK.DAT");
  ASSERT_EQ(ledger.size(), 1322u);
  // Flag 0 marks player 1 as having visited on this game day, while player 2, who has not, still
  // has 1. The day 40 comes from TIME.DAT.
  EXPECT_EQ(LedgerIn(ledger).VisitFlag(1), 0);
  EXPECT_EQ(LedgerIn(ledger).VisitFlag(2), 1);
  EXPECT_EQ(LedgerIn(ledger).GameDay(), 40);
  EXPECT_FALSE(fs::exists("TIME.DAX") || fs::exists("GORVIK.DAX"));

  // The same game day again: the already-played screen, no forest fight, the record written back.
  WriteFile("PLAYER.DAT",
            WithCaller(ReadFile("PLAYER.DAT"), [](module::PlayerRecord& r) { r.SetCleanFlag(7); }));
  code = Visit({{"You allready played", "\r"}});
  EXPECT_EQ(code, 0);
  // The clean flag was set to 7 before this visit and is 0 in the expected bytes, so equality
  // needs a write back. The count still at 11 shows that no fight was taken.
  EXPECT_EQ(ReadFile("PLAYER.DAT"), expected);
  EXPECT_EQ(ReadFile("GORVIK.DAT"), ledger);

  // VORN's next day lets the player in again.
  WriteFile("TIME.DAT", "41\r\n");
  // Day 41 differs from the ledger's 40, so the player is let in and the fights go from 11 to 10.
  // The lower-case h and the space check that the menu ignores case and the pause takes another
  // key.
  code = Visit({{"You decide to...", "h"}, {"It's only Gorvik.", " "}});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testsupport::PlayerRecordAt("PLAYER.DAT", 1).ForestFights(), 10);
  ledger = ReadFile("GORVIK.DAT");
  EXPECT_EQ(LedgerIn(ledger).VisitFlag(1), 0);
  EXPECT_EQ(LedgerIn(ledger).GameDay(), 41);
}

TEST_F(VisitTest, MissingFilesEndTheVisitWithTheirMessageAndChangeNothing) {
  struct Case {
    const char* name;
    const char* removed;
    const char* message;
  };
  // One file is missing at a time, so each message can be tied to its own file.
  const Case cases[] = {
      {"no TIME.DAT", "TIME.DAT", "Time.dat does not exist."},
      {"no PLAYER.DAT", "PLAYER.DAT", "ERROR!  Can't open player.dat file, man."},
      {"no INFO.1", "INFO.1", "(CANNOT FIND INFO.1 FOR PLAYER!  YOU MUST RUN THIS FROM VORN!)"},
      {"no NODE1.DAT", "NODE1.DAT", "ERROR: Configuration file, NODE1.DAT, is missing!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kept = ReadFile(c.removed);
    fs::remove(c.removed);
    // Taken after the removal, so a visit that created the missing file again would fail the
    // comparison.
    const DirContents before = Contents();
    EXPECT_EQ(Visit({}), 0);
    EXPECT_TRUE(Shows(c.message)) << ScreenText();
    EXPECT_EQ(Contents(), before);
    // Put back so that the next case misses its own file and no other.
    WriteFile(c.removed, kept);
  }
}

TEST_F(VisitTest, PlayerNumberOutsideTheLedgerIsRefusedAtStartUp) {
  // The values just outside 0 to 150 on both sides, then the two ends of the signed 16-bit range.
  for (int player : {151, -1, 32767, -32768}) {
    SCOPED_TRACE(player);
    WriteFile("INFO.1", InfoFile(player, 1));
    // The caller is on COM1: an in-memory line that keeps what it was sent after the port
    // layer has let it go.
    auto record = std::make_shared<CallerRecord>();
    platform::SetLineFactory(
        [record](int) -> std::unique_ptr<platform::Line> { return std::make_unique<RecordingLine>(record); });
    const DirContents before = Contents();
    EXPECT_EQ(Visit({}), 0);
    const std::string number = std::to_string(player);
    // With player 151 this is 47 characters, so the row check pads it with 33 blanks; with -32768
    // it is 50, still short of the 80 columns.
    const std::string first = "  ERROR: Player number " + number + " is outside 0 to 150.";
    const std::string second = "  This visit cannot be kept, sorry.";
    // Two whole rows after the cleared screen's three, neither wrapping on 80 columns.
    auto& s = platform::Screen();
    EXPECT_EQ(s.RowText(3), std::string(80, ' '));
    EXPECT_EQ(s.RowText(4), first + std::string(80 - first.size(), ' ')) << ScreenText();
    EXPECT_EQ(s.RowText(5), second + std::string(80 - second.size(), ' '));
    EXPECT_LE(first.size(), 79u);
    // AttrAt takes the column first. Two blanks and the seven characters of "ERROR: " fill columns
    // 1 to 9, so the sentence starts in column 10.
    EXPECT_EQ(s.AttrAt(3, 4), 0x04);   // ERROR: in red
    EXPECT_EQ(s.AttrAt(10, 4), 0x0F);  // the number's sentence in white
    EXPECT_EQ(s.AttrAt(3, 5), 0x02);   // the apology in green
    // The exact stream: start-up colours, the clear, three line ends that bring the text to row 4,
    // both sentences, and the two line ends of the exit.
    EXPECT_EQ(record->sent,
              "\x1B[0m\x1B[1;32m\x1B[0;32m\x1B[2J\x1B[H\r\n\r\n\r\n"
              "  \x1B[31mERROR: \x1B[1;37mPlayer number " +
                  number +
                  " is outside 0 to 150.\r\n"
                  "  \x1B[0;32mThis visit cannot be kept, sorry.\r\n"
                  "\r\n\r\n");
    // The visit must close the caller's line itself; the port layer is reset only further down.
    EXPECT_TRUE(record->closed);
    EXPECT_EQ(Contents(), before);
    serial::ResetPortLayer();
  }
}

// A lock file's name taken by something no node can take or break ends the visit at once with
// a line on both screens naming it; no other file changes. Root may read any file, so there
// the unreadable file is met by a visit run as another user.
TEST_F(VisitTest, LockNameInTheWayEndsTheVisitWithItsLine) {
  enum class Obstacle { Directory, DanglingLink, Unreadable };
  struct Case {
    const char* name;
    const char* lock;
    Obstacle obstacle;
  };
  const Case cases[] = {
      {"TIME.DAX a directory", "TIME.DAX", Obstacle::Directory},
      {"TIME.DAX a dangling link", "TIME.DAX", Obstacle::DanglingLink},
      {"TIME.DAX unreadable", "TIME.DAX", Obstacle::Unreadable},
      {"GORVIK.DAX a directory", "GORVIK.DAX", Obstacle::Directory},
      {"GORVIK.DAX a dangling link", "GORVIK.DAX", Obstacle::DanglingLink},
      {"GORVIK.DAX unreadable", "GORVIK.DAX", Obstacle::Unreadable},
  };
  const bool root = geteuid() == 0;
  // Every name with its kind, and the bytes of the regular files.
  auto Contents = [] {
    DirContents all;
    for (const auto& e : fs::directory_iterator(".")) {
      // symlink_status looks at the link and not its target, so a dangling link still gets a kind.
      // Only regular files are read, since a directory or a broken link has no bytes to compare.
      const fs::file_status st = fs::symlink_status(e.path());
      all[e.path().filename().string()] = std::to_string(static_cast<int>(st.type())) + ":" +
                                          (fs::is_regular_file(st) ? ReadFile(e.path()) : "");
    }
    return all;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    switch (c.obstacle) {
      case Obstacle::Directory: fs::create_directory(c.lock); break;
      case Obstacle::DanglingLink: fs::create_symlink("nowhere/at/all", c.lock); break;
      case Obstacle::Unreadable:
        WriteFile(c.lock, "");
        fs::permissions(c.lock, fs::perms::none);
        break;
    }
    WriteFile("INFO.1", InfoFile(1, 1));
    // Taken with the obstacle in place, so the visit must also leave the obstacle as it found it.
    const DirContents before = Contents();
    // The log lies outside the visit's directory, where it cannot upset the comparison of
    // contents; the process id keeps test processes running side by side apart.
    const fs::path log =
        fs::temp_directory_path() / ("gorvik-in-the-way-" + std::to_string(getpid()) + ".log");
    fs::remove(log);
    setenv("GORVIK_LOG", log.c_str(), 1);
    std::string screen, sent;
    // Returns the exit code and leaves the results in screen and sent, so the same steps can run
    // here or in a forked child.
    auto visit = [&] {
      auto record = std::make_shared<CallerRecord>();
      platform::SetLineFactory([record](int) -> std::unique_ptr<platform::Line> {
        return std::make_unique<RecordingLine>(record);
      });
      int code = Visit({});
      screen = ScreenText();
      sent = record->sent;
      serial::ResetPortLayer();
      return code;
    };
    if (c.obstacle == Obstacle::Unreadable && root) {
      // The other user needs the directory and the four input files, while the obstacle keeps its
      // empty permissions. The snapshot holds kinds and bytes but no permissions, so these changes
      // do not count as differences.
      fs::permissions(".", fs::perms::all);
      for (const char* name : {"INFO.1", "NODE1.DAT", "PLAYER.DAT", "TIME.DAT"})
        fs::permissions(name, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
      int out[2];
      ASSERT_EQ(pipe(out), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(out[0]);
        // The group goes first, because a process that has given up root may no longer change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int code = visit();
        // The child's screen and sent are copies the parent cannot see, so both go through the
        // pipe with a NUL byte between them.
        const std::string report = screen + '\0' + sent;
        (void)!write(out[1], report.data(), report.size());
        // _exit leaves without running the exit handlers and test clean-up that the child
        // inherited from its parent.
        _exit(code);
      }
      // While the parent held this end open, the read loop would never see the end of the pipe.
      // Reading comes before waitpid so that a long report cannot block the child on a full pipe.
      close(out[1]);
      std::string report;
      char buffer[4096];
      for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
      close(out[0]);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      screen = report.substr(0, report.find('\0'));
      sent = report.find('\0') == std::string::npos ? "" : report.substr(report.find('\0') + 1);
    } else {
      EXPECT_EQ(visit(), 0);
    }
    const std::string line = std::string(c.lock) + " is in the way: not a lock file that can be used.";
    EXPECT_NE(screen.find("ERROR: " + line), std::string::npos) << screen;
    // Searched without the "ERROR: " in front, since colour sequences may stand between the two in
    // the caller's stream.
    EXPECT_NE(sent.find(line), std::string::npos) << sent;
    EXPECT_EQ(Contents(), before);
    EXPECT_FALSE(fs::exists("GORVIK.DAT"));
    EXPECT_NE(ReadFile(log).find(": visit ended: a lock file's name is taken by something else (" +
                                 std::string(c.lock) + ")\n"),
              std::string::npos)
        << ReadFile(log);
    unsetenv("GORVIK_LOG");
    fs::remove(log);
    // The next case makes an obstacle of its own under the same name. For a link this removes the
    // link itself.
    fs::remove(c.lock);
  }
}

TEST_F(VisitTest, NoParameterOnlyWritesTheLocalMessage) {
  const DirContents before = Contents();
  // The second empty list replaces the default argument "1", so the program starts without a node
  // number.
  EXPECT_EQ(Visit({}, {}), 0);
  EXPECT_EQ(Contents(), before);
  EXPECT_FALSE(Shows("Tellmar"));
}

TEST_F(VisitTest, NoForestFightsLeftStillEnters) {
  WriteFile("PLAYER.DAT", WithCaller(PlayerFile(), [](module::PlayerRecord& r) { r.SetForestFights(0); }));
  EXPECT_EQ(Visit({{"You decide to...", "H"}, {"It's only Gorvik.", "\r"}}), 0);
  // Entering still takes a fight at zero, so the count goes to -1 and is kept as a signed value.
  EXPECT_EQ(testsupport::PlayerRecordAt("PLAYER.DAT", 1).ForestFights(), -1);
}

}  // namespace

namespace {

// VORN's texts shown to the caller carry no control bytes but the colour codes: a name, weapon
// or armour holding ESC, an OSC title sequence or BEL reaches the caller without them.
TEST_F(VisitTest, ControlBytesInNamesNeverReachTheCaller) {
  // The literals are split after \x07 and before cCan because d and c are hex digits and would
  // otherwise become part of the escape.
  WriteFile("PLAYER.DAT", WithCaller(PlayerFile(), [](module::PlayerRecord& r) {
              r.SetName(
                  "Al\x1B]0;pwn\x07"
                  "dra\x1B[2J");
              r.SetWeapon("Big\x07Stick\x1B]2;x\x1B\\");
              r.SetArmour(
                  "Tin\x0E\x1B"
                  "cCan");
            }));
  WriteFile("INFO.1", InfoFile(1, 1));
  auto record = std::make_shared<CallerRecord>();
  platform::SetLineFactory(
      [record](int) -> std::unique_ptr<platform::Line> { return std::make_unique<RecordingLine>(record); });
  EXPECT_EQ(
      Visit(
          {{"You decide to...", "Y"}, {"Forest Fights", "\r"}, {"You decide to...", "H"}, {"Gorvik.", "\r"}}),
      0);
  const std::string& sent = record->sent;
  // Only the control bytes go and the printable rest stays, so ESC [2J in the name arrives as [2J.
  // The loop below would accept that sequence with its ESC, which makes this check the one that
  // catches it.
  EXPECT_NE(sent.find("Your Status Al]0;pwndra[2J"), std::string::npos) << sent;
  EXPECT_NE(sent.find("BigStick]2;x\\"), std::string::npos);
  EXPECT_NE(sent.find("TincCan"), std::string::npos);
  // Only the door's own colour and cursor sequences start with ESC.
  for (size_t at = sent.find('\x1B'); at != std::string::npos; at = sent.find('\x1B', at + 1)) {
    ASSERT_LT(at + 1, sent.size());
    EXPECT_EQ(sent[at + 1], '[') << "at " << at;
  }
  EXPECT_EQ(sent.find('\x07'), std::string::npos);
  EXPECT_EQ(sent.find('\x0E'), std::string::npos);
  serial::ResetPortLayer();
}

}  // namespace

namespace {

// Refused visits are in the sysop's log, with the node and the player.
TEST_F(VisitTest, RefusedVisitsAreLogged) {
  const fs::path log = fs::temp_directory_path() / ("gorvik-refusals-" + std::to_string(getpid()) + ".log");
  fs::remove(log);
  setenv("GORVIK_LOG", log.c_str(), 1);
  // An accepted visit leaves the log empty, and it uses up the game day so that the next visit is
  // refused.
  EXPECT_EQ(Visit({{"You decide to...", "H"}, {"It's only Gorvik.", "\r"}}), 0);
  EXPECT_EQ(ReadFile(log), "");
  EXPECT_EQ(Visit({{"You allready played", "\r"}}), 0);
  const std::string once = ReadFile(log);
  EXPECT_NE(once.find(" node 1 player 1 (Bree Ashdown): visit refused: already played this game day\n"),
            std::string::npos)
      << once;
  // The third visit fails for another reason, and its line is looked for in the same log.
  fs::remove("TIME.DAT");
  EXPECT_EQ(Visit({}), 0);
  EXPECT_NE(ReadFile(log).find("visit refused: TIME.DAT does not exist (TIME.DAT, DOS error 2)\n"),
            std::string::npos);
  unsetenv("GORVIK_LOG");
  fs::remove(log);
}

}  // namespace
