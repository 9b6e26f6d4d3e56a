// Signals and hang-ups: however a visit is cut off (any signal that would end GORVIK, or the
// caller's line closing) at a main menu, in a pause of the story, in the line editor or in a
// sysop chat, it ends through the exit steps: the record written back, no lock file left, the
// sysop's terminal given back, the caller's line drained and closed, the signal in the sysop's
// log.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/support/files.h"
#include "tests/support/node_driver.h"
#include "tests/support/pty_harness.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CallerLine;

constexpr int kPlayer = 2;
constexpr int kTimeoutMs = 10000;

enum class Moment { MainMenu, StoryPause, Editor, Chat, Screen };
enum class Cut { Terminate, HangUpSignal, CallerHangsUp, OtherSignal };

struct Case {
  const char* name;
  Moment moment;
  Cut cut;
  int signal = 0;  // for OtherSignal
};

class SignalsTest : public ::testing::Test {
 protected:
  void TearDown() override { RemoveSample(); }

  // A fresh sample for every visit.
  void FreshSample() {
    RemoveSample();
    sample.emplace("gorvik-signals");
    dir = sample->Path();
    ASSERT_TRUE(testsupport::LaySampleVorn(dir, 6, 1));
    bool whole = false;
    before = testsupport::PlayerRecords(dir / "PLAYER.DAT", &whole)[kPlayer];
    testsupport::WriteHandoff(dir, 1, kPlayer);
    seen = 0;
  }
  void RemoveSample() { sample.reset(); }

  // GORVIK on node 1 in a terminal of its own (the sysop's), its caller on COM1.
  // With jobControl, GORVIK runs as a shell's foreground job does: in a process group of its
  // own under a parent of the same session (a small perl stands in for the shell), so that a
  // stop signal really stops it. nodePid is GORVIK's own.
  void StartVisit(bool jobControl = false) {
    line = std::make_unique<CallerLine>();
    ASSERT_TRUE(line->Ready());
    testsupport::PtyOptions options;
    options.path = testsupport::BuiltProgram("GORVIK.EXE");
    options.args = {"1"};
    if (jobControl) {
      options.args = {"-MPOSIX", "-e",
                      "$SIG{TTOU} = 'IGNORE'; my $pid = fork; if ($pid == 0) { setpgid(0, 0); "
                      "tcsetpgrp(0, getpgrp()); exec @ARGV; exit 127 } waitpid($pid, 0); exit($? >> 8)",
                      options.path, "1"};
      options.path = "/usr/bin/perl";
    }
    options.cwd = dir.string();
    options.env = {{"GORVIK_COM1", line->SlavePath()}, {"GORVIK_LOG", (dir / "GORVIK.LOG").string()}};
    node = std::make_unique<testsupport::PtyProgram>(options);
    nodePid = node->Pid();
    const auto start = testsupport::SteadyClock::now();
    while (jobControl && testsupport::MsSince(start) < kTimeoutMs) {
      const std::string children = testsupport::ReadFile("/proc/" + std::to_string(node->Pid()) + "/task/" +
                                                         std::to_string(node->Pid()) + "/children");
      if (!children.empty()) {
        nodePid = std::stoi(children);
        break;
      }
      usleep(1000);
    }
    line->HandOverTo(nodePid);
  }

  // Waits on the caller's side; the local screen is read meanwhile so the node never blocks.
  void Expect(std::string_view text) {
    const auto start = testsupport::SteadyClock::now();
    for (;;) {
      size_t found = line->Received().find(text, seen);
      if (found != std::string::npos) {
        seen = found + text.size();
        return;
      }
      ASSERT_LT(testsupport::MsSince(start), kTimeoutMs) << "the caller never saw \"" << text << "\"";
      node->Pump(5);
      line->Pump(5);
    }
  }
  void Prompt() {
    Expect("You decide to... ");
    Expect(":");
  }
  void Key(std::string_view keys) { line->Send(keys); }

  // Plays the visit up to the moment of the case.
  void GoTo(Moment moment) {
    Expect("Welcome to Tellmar Hill");
    Prompt();
    switch (moment) {
      case Moment::MainMenu: break;
      case Moment::StoryPause:
        Key("G");
        Prompt();
        Key("T");
        Expect("Your hand moves to the switch and ");
        break;
      case Moment::Editor:
        Key("G");
        Prompt();
        Key("L");
        Prompt();
        Key("W");
        Expect("Enter Message Here");
        Key("half a mess");
        Expect("mess");
        break;
      case Moment::Chat:
        // ALT-C on the sysop's keyboard.
        node->Send(
            "\x1B"
            "c");
        Expect("You Are In The Presence Of A Higher Being.");
        Key("hello sysop");
        Expect("sysop");
        break;
      case Moment::Screen: {
        // A long wall: its screen is still on its way when the cut comes.
        std::string wall;
        for (int i = 0; i < 3000; ++i)
          wall += "  `0Somebody            `%-\"`5Line " + std::to_string(i) + "\"\r\n";
        testsupport::WriteFile(dir / "wall.dat", wall);
        Key("G");
        Prompt();
        Key("L");
        Prompt();
        Key("R");
        Expect("Line 10\"");
        break;
      }
    }
  }

  void CutOff(Cut cut, int signal = 0) {
    line->Pump(0);
    cutAt = line->Received().size();
    switch (cut) {
      case Cut::Terminate: node->Signal(SIGTERM); break;
      case Cut::HangUpSignal: node->Signal(SIGHUP); break;
      case Cut::CallerHangsUp: line->HangUp(); break;
      case Cut::OtherSignal: node->Signal(signal); break;
    }
  }

  void ExpectEndedThroughExitSteps(Cut cut) {
    bool lineClosed = cut == Cut::CallerHangsUp;
    int code = -1;
    const auto start = testsupport::SteadyClock::now();
    while (code < 0 && testsupport::MsSince(start) < kTimeoutMs) {
      if (!lineClosed) lineClosed = !line->Pump(5);
      code = node->WaitForExit(5);
    }
    EXPECT_EQ(code, 0) << node->Dump();
    if (cut != Cut::CallerHangsUp) {
      // The exit steps' two line ends reached the caller before the line was closed.
      EXPECT_TRUE(line->WaitForClose(kTimeoutMs));
      const std::string after = line->Received().substr(cutAt);
      EXPECT_EQ(after.size() >= 4 ? after.substr(after.size() - 4) : after, "\r\n\r\n");
    }
    // The record went back, with the visit's forest fight taken and the exit steps' flag cleared.
    bool whole = false;
    const auto records = testsupport::PlayerRecords(dir / "PLAYER.DAT", &whole);
    ASSERT_TRUE(whole);
    ASSERT_GT(records.size(), static_cast<size_t>(kPlayer));
    EXPECT_EQ(records[kPlayer].CleanFlag(), 0);
    EXPECT_EQ(records[kPlayer].ForestFights(), before.ForestFights() - 1);
    EXPECT_TRUE(testsupport::LockFilesLeft(dir).empty());
    // The sysop's terminal is as it was.
    const termios modes = node->Modes();
    EXPECT_EQ(modes.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    EXPECT_TRUE(node->Screen().CursorVisible());
  }

  std::optional<testsupport::ScratchDir> sample;
  fs::path dir;
  module::PlayerRecord before;
  std::unique_ptr<CallerLine> line;
  std::unique_ptr<testsupport::PtyProgram> node;
  size_t seen = 0, cutAt = 0;
  pid_t nodePid = -1;
};

TEST_F(SignalsTest, EveryCutEndsTheVisitThroughTheExitSteps) {
  const Case cases[] = {
      {"SIGTERM at the main menu", Moment::MainMenu, Cut::Terminate},
      {"SIGHUP at the main menu", Moment::MainMenu, Cut::HangUpSignal},
      {"SIGTERM in a story pause", Moment::StoryPause, Cut::Terminate},
      {"SIGHUP in a story pause", Moment::StoryPause, Cut::HangUpSignal},
      {"SIGTERM in the line editor", Moment::Editor, Cut::Terminate},
      {"SIGHUP in the line editor", Moment::Editor, Cut::HangUpSignal},
      {"SIGTERM in a sysop chat", Moment::Chat, Cut::Terminate},
      {"SIGHUP in a sysop chat", Moment::Chat, Cut::HangUpSignal},
      {"caller hangs up at the main menu", Moment::MainMenu, Cut::CallerHangsUp},
      {"caller hangs up in a story pause", Moment::StoryPause, Cut::CallerHangsUp},
      {"caller hangs up in the line editor", Moment::Editor, Cut::CallerHangsUp},
      {"caller hangs up in a sysop chat", Moment::Chat, Cut::CallerHangsUp},
      {"caller hangs up in the middle of a screen", Moment::Screen, Cut::CallerHangsUp},
      {"SIGINT at the main menu", Moment::MainMenu, Cut::OtherSignal, SIGINT},
      {"SIGQUIT at the main menu", Moment::MainMenu, Cut::OtherSignal, SIGQUIT},
      {"SIGUSR1 at the main menu", Moment::MainMenu, Cut::OtherSignal, SIGUSR1},
      {"SIGUSR2 at the main menu", Moment::MainMenu, Cut::OtherSignal, SIGUSR2},
      {"SIGALRM at the main menu", Moment::MainMenu, Cut::OtherSignal, SIGALRM},
      {"SIGXCPU at the main menu", Moment::MainMenu, Cut::OtherSignal, SIGXCPU},
      {"SIGXFSZ at the main menu", Moment::MainMenu, Cut::OtherSignal, SIGXFSZ},
      {"SIGPIPE at the main menu", Moment::MainMenu, Cut::OtherSignal, SIGPIPE},
      {"SIGINT in the line editor", Moment::Editor, Cut::OtherSignal, SIGINT},
      {"SIGQUIT in a sysop chat", Moment::Chat, Cut::OtherSignal, SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshSample();
    StartVisit();
    GoTo(c.moment);
    if (HasFatalFailure()) return;
    CutOff(c.cut, c.signal);
    ExpectEndedThroughExitSteps(c.cut);
    if (c.cut == Cut::OtherSignal) {
      const std::string log = testsupport::ReadFile(dir / "GORVIK.LOG");
      EXPECT_NE(log.find(std::string("node 1 player 2 ")), std::string::npos) << log;
      EXPECT_NE(log.find(std::string(": ended by signal SIG") + sigabbrev_np(c.signal) + "\n"),
                std::string::npos)
          << log;
    }
  }
}

// Job control: stopped, the node gives the sysop's terminal back in its own modes; continued,
// it takes the terminal again and draws the whole picture anew.
TEST_F(SignalsTest, StopAndContinueGiveTheTerminalBackAndRedraw) {
  FreshSample();
  StartVisit(true);
  GoTo(Moment::MainMenu);
  if (HasFatalFailure()) return;
  node->Pump(50);
  auto waitForModes = [&](bool cooked) {
    const auto start = testsupport::SteadyClock::now();
    while (testsupport::MsSince(start) < kTimeoutMs) {
      const bool isCooked = (node->Modes().c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
      if (isCooked == cooked) return true;
      node->Pump(5);
      line->Pump(5);
    }
    return false;
  };
  // Stopped for real: its state in /proc says so.
  auto stopped = [&] {
    const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(nodePid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
  };
  kill(nodePid, SIGTSTP);
  const auto stopStart = testsupport::SteadyClock::now();
  while (!stopped() && testsupport::MsSince(stopStart) < kTimeoutMs) node->Pump(5);
  ASSERT_TRUE(stopped());
  EXPECT_TRUE(waitForModes(true)) << "the terminal stayed raw while the node was stopped";
  const size_t shownBefore = node->Output().size();
  kill(nodePid, SIGCONT);
  EXPECT_TRUE(waitForModes(false)) << "the terminal was not taken back";
  const auto start = testsupport::SteadyClock::now();
  while (node->Output().find("Tellmar Hill", shownBefore) == std::string::npos &&
         testsupport::MsSince(start) < kTimeoutMs) {
    node->Pump(5);
    line->Pump(5);
  }
  const std::string redrawn = node->Output().substr(shownBefore);
  EXPECT_NE(redrawn.find("\x1B[2J"), std::string::npos) << "no fresh picture";
  EXPECT_NE(redrawn.find("Tellmar Hill"), std::string::npos);
  // And the visit goes on: a key still answers the menu.
  Key("Y");
  Expect("Your Status");
  line->Pump(0);
  cutAt = line->Received().size();
  kill(nodePid, SIGTERM);
  ExpectEndedThroughExitSteps(Cut::Terminate);
}

}  // namespace

namespace {

// A wall of megabytes (a sysop's mistake) is shown under the guards: a caller who hangs up in
// the middle of it ends the visit within a second, with the write-back.
TEST_F(SignalsTest, HangingUpInAHugeWallEndsTheVisitAtOnce) {
  FreshSample();
  std::string wall;
  wall.reserve(8u << 20);
  for (int i = 0; wall.size() < (8u << 20); ++i)
    wall += "  `0Somebody            `%-\"`5Line " + std::to_string(i) + " of a wall far too long\"\r\n";
  testsupport::WriteFile(dir / "wall.dat", wall);
  StartVisit();
  Expect("Welcome to Tellmar Hill");
  Prompt();
  Key("G");
  Prompt();
  Key("L");
  Prompt();
  Key("R");
  Expect("Line 10 ");
  line->HangUp();
  const auto start = testsupport::SteadyClock::now();
  int code = -1;
  while (code < 0 && testsupport::MsSince(start) < kTimeoutMs) {
    node->Pump(5);
    code = node->WaitForExit(5);
  }
  const double endedAfterMs = testsupport::MsSince(start);
  EXPECT_EQ(code, 0);
  EXPECT_LT(endedAfterMs, 1000) << "the wall went on after the hang-up";
  ExpectEndedThroughExitSteps(Cut::CallerHangsUp);
  EXPECT_NE(testsupport::ReadFile(dir / "GORVIK.LOG").find("node 1 player 2 "), std::string::npos);
  EXPECT_NE(testsupport::ReadFile(dir / "GORVIK.LOG").find(": carrier lost\n"), std::string::npos);
}

}  // namespace
