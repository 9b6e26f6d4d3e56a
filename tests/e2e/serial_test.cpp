// Remote callers end to end. A caller on a pty (GORVIK_COM1 names its other side) through each
// driver: what the caller's terminal shows, read through libvterm, matches the node's local
// screen, and hanging up ends the visit cleanly. A telnet caller through vornhost serve.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "platform/cp437/cp437.h"
#include "platform/host/screen_view.h"
#include "tests/support/files.h"
#include "tests/support/pty_harness.h"
#include "tests/support/served_host.h"
#include "vorn_formats/record.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PlayerRecordAt;
using testsupport::ReadFile;
using testsupport::WriteFile;
using Clock = std::chrono::steady_clock;

// The caller's terminal, of the kind BBS callers use: code page 437 bytes shown as their
// glyphs, and a clear screen that also homes the cursor (libvterm keeps it where it was).
class CallerTerminal {
 public:
  // Reads fd for up to ms (returns early once needle shows); false at end of input.
  bool Pump(int fd, int ms, const std::string& needle = "") {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    char buffer[8192];
    while (Clock::now() < end) {
      if (!needle.empty() && Shows(needle)) return true;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      raw.append(buffer, static_cast<size_t>(n));
      Render();
    }
    return true;
  }
  bool Shows(const std::string& text) const { return screen->Text().find(text) != std::string::npos; }
  std::string RowText(int row) const { return screen->RowText(row); }
  std::string Text() const { return screen->Text(); }

  std::string raw;  // every byte the caller received

 private:
  void Render() {
    std::string utf8;
    for (size_t i = 0; i < raw.size(); ++i) {
      const auto byte = static_cast<uint8_t>(raw[i]);
      utf8 += byte < 128 ? std::string(1, static_cast<char>(byte)) : platform::Cp437ToUtf8(byte);
      if (raw.compare(i + 1 - std::min<size_t>(i + 1, 4), 4, "\x1B[2J") == 0) utf8 += "\x1B[H";
    }
    screen = std::make_unique<testsupport::VtScreen>(80, 25);
    screen->Feed(utf8);
  }

  std::unique_ptr<testsupport::VtScreen> screen = std::make_unique<testsupport::VtScreen>(80, 25);
};

class RemoteVisitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.emplace("serial_e2e");
    root = scratch->Path();
    vorn = root / "vorn";
    ASSERT_TRUE(testsupport::LaySampleVorn(vorn));
  }
  void TearDown() override {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    scratch.reset();
  }
  // Player 2 calls on COM1 at 19200.
  void WriteHandoff() {
    WriteFile(vorn / "INFO.1", "2\r\n2\r\nRIP NO\r\nFAIRY NO\r\n30\r\nOsric\r\nVale\r\n1\r\n19200\r\n0\r\n");
  }
  void UseFossil() {
    std::string node = ReadFile(vorn / "NODE1.DAT");
    const auto at = node.find(";FOSSIL");
    ASSERT_NE(at, std::string::npos);
    node.erase(at, 1);
    WriteFile(vorn / "NODE1.DAT", node);
  }
  void StartCallerPty() {
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // GORVIK must not inherit the caller's side, or hanging it up would not be seen.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    callerPath = name;
  }
  // GORVIK on node 1 in the sample directory, its COM1 the caller's pty.
  testsupport::PtyOptions NodeOptions() const {
    testsupport::PtyOptions options;
    options.path = testsupport::BuiltProgram("GORVIK.EXE");
    options.args = {"1"};
    options.cwd = vorn.string();
    options.env = {{"GORVIK_COM1", callerPath}};
    return options;
  }
  void SendFromCaller(const std::string& keys) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Both screens show text and have stopped changing.
  void Settle(testsupport::PtyProgram& local, CallerTerminal& caller, const std::string& text) {
    ASSERT_TRUE(local.WaitForText(text, 15000));
    ASSERT_TRUE(local.WaitForQuiet(200, 15000));
    caller.Pump(master, 15000, text);
    caller.Pump(master, 300);
    ASSERT_TRUE(caller.Shows(text)) << caller.Text();
  }
  // The door's window is rows 1 to 24; the status line below it is the sysop's alone.
  void ExpectSameScreens(testsupport::PtyProgram& local, CallerTerminal& caller) {
    for (int row = 1; row <= 24; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      EXPECT_EQ(caller.RowText(row), local.RowText(row));
    }
  }

  std::optional<testsupport::ScratchDir> scratch;
  fs::path root, vorn;
  int master = -1, slave = -1;
  std::string callerPath;
};

TEST_F(RemoteVisitTest, CallerOnAPtySeesTheLocalScreenAndHangingUpEndsTheVisit) {
  for (bool fossil : {false, true}) {
    SCOPED_TRACE(fossil ? "FOSSIL stand-in" : "internal UART driver");
    TearDown();
    SetUp();
    WriteHandoff();
    if (fossil) UseFossil();
    StartCallerPty();
    const fs::path players = vorn / "PLAYER.DAT";
    const int16_t fights = PlayerRecordAt(players, 2).ForestFights();
    utimbuf old{1000000000, 1000000000};
    ASSERT_EQ(utime(players.c_str(), &old), 0);

    testsupport::PtyProgram local(NodeOptions());
    CallerTerminal caller;

    Settle(local, caller, "Welcome to Tellmar Hill");
    ExpectSameScreens(local, caller);
    SendFromCaller("g");
    Settle(local, caller, "Inside of the House");
    ExpectSameScreens(local, caller);
    // Box characters arrive as code page 437 bytes.
    EXPECT_NE(caller.raw.find("\xC4\x1B[0;36m\xC4"), std::string::npos);

    // The caller drops the line.
    close(master);
    master = -1;
    EXPECT_EQ(local.WaitForExit(15000), 0);
    struct stat st {};
    ASSERT_EQ(stat(players.c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, old.modtime);                               // the record went back at the end,
    EXPECT_EQ(PlayerRecordAt(players, 2).ForestFights(), fights - 1);  // with the visit's forest fight
    EXPECT_FALSE(fs::exists(vorn / "TIME.DAX"));
    EXPECT_FALSE(fs::exists(vorn / "GORVIK.DAX"));
  }
}

TEST_F(RemoteVisitTest, HangUpSignalsEndTheVisitThroughItsExitSteps) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    TearDown();
    SetUp();
    WriteHandoff();
    StartCallerPty();
    testsupport::PtyProgram local(NodeOptions());
    CallerTerminal caller;
    Settle(local, caller, "Welcome to Tellmar Hill");
    // A host hangs up first, then signals; the caller's side stays open here so that only the
    // signal ends the visit.
    local.Signal(sig);
    EXPECT_EQ(local.WaitForExit(15000), 0);
    const size_t shown = caller.raw.size();
    caller.Pump(master, 300);
    ASSERT_GE(caller.raw.size(), shown + 4);  // the exit's two line ends reached the caller
    EXPECT_EQ(caller.raw.substr(caller.raw.size() - 4), "\r\n\r\n");
    EXPECT_FALSE(fs::exists(vorn / "TIME.DAX"));
    EXPECT_FALSE(fs::exists(vorn / "GORVIK.DAX"));
  }
}

TEST_F(RemoteVisitTest, ClosingADeviceLineNeverLowersDtr) {
  WriteHandoff();
  StartCallerPty();
  // The device as a sysop may leave a serial tty: cooked, echoing, 9600, hang up on close.
  termios sysop{};
  ASSERT_EQ(tcgetattr(slave, &sysop), 0);
  sysop.c_lflag |= ICANON | ECHO;
  sysop.c_cflag |= HUPCL;
  cfsetispeed(&sysop, B9600);
  cfsetospeed(&sysop, B9600);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &sysop), 0);

  testsupport::PtyProgram local(NodeOptions());
  CallerTerminal caller;
  Settle(local, caller, "Welcome to Tellmar Hill");
  termios during{};
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_EQ(during.c_cflag & HUPCL, 0u);  // whoever closes last, DTR stays up
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(cfgetospeed(&during), B19200);

  local.Signal(SIGTERM);
  EXPECT_EQ(local.WaitForExit(15000), 0);
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_cflag & HUPCL, 0u);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));  // the sysop's modes
  EXPECT_EQ(cfgetospeed(&after), B9600);
}

TEST_F(RemoteVisitTest, NoresetWithTheInternalDriverEndsBeforeTheLedger) {
  WriteHandoff();
  std::string node = ReadFile(vorn / "NODE1.DAT");
  node += "NORESET\r\n";
  WriteFile(vorn / "NODE1.DAT", node);
  StartCallerPty();
  const std::string timeBefore = ReadFile(vorn / "TIME.DAT");
  const bool ledgerBefore = fs::exists(vorn / "GORVIK.DAT");
  const std::string ledger = ledgerBefore ? ReadFile(vorn / "GORVIK.DAT") : "";

  testsupport::PtyOptions options = NodeOptions();
  const fs::path log = root / "GORVIK.LOG";
  options.env.emplace_back("GORVIK_LOG", log.string());
  testsupport::PtyProgram local(options);
  EXPECT_TRUE(local.WaitForText("COM1 did not answer at 0000h, returning to BBS.", 15000));
  EXPECT_EQ(local.WaitForExit(15000), 0);
  EXPECT_NE(
      ReadFile(log).find(" node 1 player 2 (Osric Vale): start-up failed: COM1 did not answer at 0000h\n"),
      std::string::npos)
      << ReadFile(log);
  EXPECT_EQ(fs::exists(vorn / "GORVIK.DAT"), ledgerBefore);
  if (ledgerBefore) {
    EXPECT_EQ(ReadFile(vorn / "GORVIK.DAT"), ledger);
  }
  EXPECT_EQ(ReadFile(vorn / "TIME.DAT"), timeBefore);
  EXPECT_FALSE(fs::exists(vorn / "TIME.DAX"));
  EXPECT_FALSE(fs::exists(vorn / "GORVIK.DAX"));
}

}  // namespace

namespace {

// Debian's telnet client in a terminal of its own, calling the host.
class TelnetCallerTest : public RemoteVisitTest {
 protected:
  void StartHost() { ASSERT_TRUE(testsupport::StartServe(testsupport::ServeOptions(vorn), &host, &port)); }
  std::unique_ptr<testsupport::PtyProgram> Call() {
    return std::make_unique<testsupport::PtyProgram>(testsupport::TelnetClientOptions(port));
  }
  // The telnet client's command mode: IAC commands of its own sent to the door.
  static void SendTelnetCommand(testsupport::PtyProgram& client, const std::string& command) {
    client.Send("\x1D");
    ASSERT_TRUE(client.WaitForText("telnet>", 5000));
    ASSERT_TRUE(client.WaitForQuiet(200, 5000));
    client.Send(command + "\r");
    ASSERT_TRUE(client.WaitForQuiet(300, 5000));
  }

  std::unique_ptr<testsupport::PtyProgram> host;
  std::string port;
};

TEST_F(TelnetCallerTest, TelnetCallersPlayThroughTheHostToTheGoldOutcome) {
  StartHost();
  const fs::path players = vorn / "PLAYER.DAT";
  bool gold = false;
  // The switch's outcome is drawn by chance: each round four callers at once, on four nodes.
  for (int round = 0; round < 8 && !gold; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(vorn / "GORVIK.DAT");  // a fresh ledger: every player may visit again
    std::vector<std::unique_ptr<testsupport::PtyProgram>> callers;
    std::vector<int32_t> goldBefore;
    for (int n = 0; n < 4; ++n) {
      auto caller = Call();
      ASSERT_TRUE(caller->WaitForText("Who are you (1-6", 10000));
      goldBefore.push_back(PlayerRecordAt(players, n).Gold());
      caller->Send(std::to_string(n + 1) + "\r");
      ASSERT_TRUE(caller->WaitForText("Welcome to Tellmar Hill", 15000));
      ASSERT_TRUE(caller->WaitForQuiet(200, 15000));
      callers.push_back(std::move(caller));
    }
    for (int n = 0; n < 4; ++n) {
      SCOPED_TRACE("caller " + std::to_string(n + 1));
      auto& caller = *callers[n];
      // The client's own commands reach the door as telnet, never as keys: a key here would
      // count as the menu's default and enter the house.
      SendTelnetCommand(caller, "send nop ayt");
      EXPECT_EQ(caller.Screen().Text().find("Inside of the House"), std::string::npos) << caller.Dump();
      caller.Send("g");
      ASSERT_TRUE(caller.WaitForText("Inside of the House", 15000));
      ASSERT_TRUE(caller.WaitForQuiet(200, 15000));
      caller.Send("t");
    }
    for (int n = 0; n < 4; ++n) {
      SCOPED_TRACE("caller " + std::to_string(n + 1));
      auto& caller = *callers[n];
      ASSERT_TRUE(caller.WaitForText("CLICK", 15000));
      ASSERT_TRUE(caller.WaitForQuiet(1500, 20000));
      const bool pouch = caller.Screen().Text().find("A POUCH WITH") != std::string::npos;
      caller.Send("\r");
      ASSERT_TRUE(caller.WaitForText("has ended. Goodbye!", 15000)) << caller.Dump();
      EXPECT_GE(caller.WaitForExit(10000), 0);
      if (pouch) {
        gold = true;
        EXPECT_GT(PlayerRecordAt(players, n).Gold(), goldBefore[n]);
        EXPECT_NE(ReadFile(vorn / "LOGNOW.TXT").find(" `2Gold in `%Gorviks World"), std::string::npos);
      }
    }
  }
  EXPECT_TRUE(gold);
  EXPECT_TRUE(host->Running());
}

}  // namespace
