// Callers whose terminals speak UTF-8 and callers whose terminals speak code page 437, through
// vornhost serve with each --charset: the telnet client in libvterm (UTF-8) and under tmux, and
// a code page 437 terminal of the test's own that answers the probe or stays silent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/screen_view.h"
#include "tests/support/files.h"
#include "tests/support/pty_harness.h"
#include "tests/support/served_host.h"
#include "tests/support/telnet_caller.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PlayerRecordAt;
using testsupport::ReadFile;
using Clock = std::chrono::steady_clock;

const std::string kBox = "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80";  // ─── in UTF-8
const std::string kHouseRow = "  " + kBox + ".G.o on inside. I dont think his mom is home.";
// Split in two because a hex escape takes in every hex digit that follows: joined up, the E of
// ENTER would be read as part of \xB7.
const std::string kEnterPrompt =
    "\xC2\xB7"
    "ENTER\xC2\xB7";  // ·ENTER·

// Keys from the caller, then the screen they bring, settled.
testing::AssertionResult Step(testsupport::PtyProgram& caller, const std::string& keys,
                              const std::string& text) {
  caller.Send(keys);
  if (testing::AssertionResult shown = caller.WaitForText(text, 15000); !shown) return shown;
  // The text can appear while the rest of the screen is still being drawn. Waiting for 200 ms of
  // silence lets a caller read a whole row, or send the next key, without racing the output.
  return caller.WaitForQuiet(200, 15000);
}

class CharsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.emplace("charset_e2e");
    root = scratch->Path();
    vorn = root / "vorn";
    ASSERT_TRUE(testsupport::LaySampleVorn(vorn));
  }
  void TearDown() override {
    host.reset();
    scratch.reset();
  }
  void StartHost(const std::string& charset) {
    host.reset();
    const std::vector<std::string> more =
        charset.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--charset", charset};
    ASSERT_TRUE(testsupport::StartServe(testsupport::ServeOptions(vorn, more), &host, &port));
  }
  // The row of the screen that holds needle, whole; "" when none does.
  static std::string RowWith(const testsupport::VtScreen& screen, const std::string& needle) {
    for (int row = 1; row <= screen.Rows(); ++row)
      if (screen.RowText(row).find(needle) != std::string::npos) return screen.RowText(row);
    return "";
  }

  std::optional<testsupport::ScratchDir> scratch;
  fs::path root, vorn;
  std::unique_ptr<testsupport::PtyProgram> host;
  std::string port;
};

// Debian's telnet client in a UTF-8 terminal (libvterm): the box lines and the prompt right,
// and "über café à" typed on the wall (arrows and Insert editing it) kept there as code page 437.
TEST_F(CharsetTest, AUtf8TerminalSeesTheDoorsCharactersAndTypesItsOwn) {
  for (const char* charset : {"utf8", "auto"}) {
    SCOPED_TRACE(charset);
    StartHost(charset);
    for (const bool wall : {false, true}) {
      SCOPED_TRACE(wall ? "a line on the wall" : "the main menu and home");
      fs::remove(vorn / "GORVIK.DAT");  // every player may visit again
      testsupport::PtyProgram caller(testsupport::TelnetClientOptions(port));
      ASSERT_TRUE(caller.WaitForText("Who are you (1-6", 10000));
      ASSERT_TRUE(Step(caller, "3\r", "[G] :"));
      EXPECT_EQ(RowWith(caller.Screen(), ".G.o on inside"), kHouseRow) << caller.Dump();
      EXPECT_EQ(caller.Output().find('\xC4'), std::string::npos);  // no byte of code page 437 came
      if (!wall) {
        caller.Send("h");
        ASSERT_TRUE(caller.WaitForText(kEnterPrompt, 15000));
        EXPECT_EQ(RowWith(caller.Screen(), "ENTER"), kEnterPrompt);
        caller.Send("\r");
      } else {
        ASSERT_TRUE(Step(caller, "g", "Inside of the House"));
        ASSERT_TRUE(Step(caller, "l", "On the Computer"));
        ASSERT_TRUE(Step(caller, "w", "Enter Message Here"));
        // "xber café à" typed, back to its start with the arrows, Insert (the terminal's key)
        // and ü over the x: "über café à", whose letters are the editor's codes of old.
        std::string keys = "xber caf\xC3\xA9 \xC3\xA0";
        for (int i = 0; i < 11; ++i) keys += "\x1B[D";
        ASSERT_TRUE(Step(caller, keys + "\x1B[2~\xC3\xBC\x14\r", "rite sumthin."));
        caller.Send("r");
        EXPECT_TRUE(
            caller.WaitForText("Osric Vale           -\"\xC3\xBC"
                               "ber caf\xC3\xA9 \xC3\xA0",
                               15000))
            << caller.Dump();
        ASSERT_TRUE(caller.WaitForQuiet(200, 15000));
        ASSERT_TRUE(Step(caller, "\r", "rite sumthin."));
        ASSERT_TRUE(Step(caller, "l", "Inside of the House"));
        caller.Send("t");
        // The switch's outcome is drawn by chance; its prompts are answered until the visit ends.
        for (int i = 0; i < 20 && caller.Screen().Text().find("has ended. Goodbye!") == std::string::npos;
             ++i) {
          caller.WaitForQuiet(300, 5000);
          caller.Send("\r");
        }
        const std::string wallText = ReadFile(vorn / "wall.dat");
        EXPECT_NE(wallText.find("  `0Osric Vale           `%-\"`5\x81"
                                "ber caf\x82 \x85" +
                                std::string(34, ' ') + "\"\r\n"),
                  std::string::npos)
            << wallText;
      }
      EXPECT_TRUE(caller.WaitForText("has ended. Goodbye!", 15000)) << caller.Dump();
      EXPECT_GE(caller.WaitForExit(10000), 0);
    }
  }
}

// GORVIK on its own, the caller on a pty as its serial line, through either driver.
TEST_F(CharsetTest, GorvikTranslatesOnASerialLineThroughEitherDriver) {
  struct Case {
    const char* name;
    const char* charset;
    bool fossil;
    bool utf8;
  };
  const Case cases[] = {{"utf8, internal UART driver", "utf8", false, true},
                        {"utf8, FOSSIL", "utf8", true, true},
                        {"auto, a terminal that answers nothing", "auto", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an untouched sample, because the one before has played in the
    // directory and may have edited NODE1.DAT.
    TearDown();
    SetUp();
    // The eighth line names COM port 1, which is why the pty's name is handed over in GORVIK_COM1
    // below.
    testsupport::WriteFile(vorn / "INFO.1",
                           "2\r\n2\r\nRIP NO\r\nFAIRY NO\r\n30\r\nOsric\r\nVale\r\n1\r\n19200\r\n0\r\n");
    if (c.fossil) {
      std::string node = ReadFile(vorn / "NODE1.DAT");
      // Takes out just the semicolon, turning ;FOSSIL into FOSSIL. If the text were absent, erase
      // would throw and the case would fail instead of quietly running with the other driver.
      node.erase(node.find(";FOSSIL"), 1);
      testsupport::WriteFile(vorn / "NODE1.DAT", node);
    }
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Without close-on-exec the program could inherit a copy of the master, and closing it here
    // would no longer hang up the line.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // The test keeps its own slave open until the program has exited. With no slave open, reads
    // from the master would fail before the program had opened the line by name.
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    testsupport::PtyOptions options;
    options.path = testsupport::BuiltProgram("GORVIK.EXE");
    options.args = {"1"};
    options.cwd = vorn.string();
    options.env = {{"GORVIK_COM1", name}, {"GORVIK_CHARSET", c.charset}};
    testsupport::PtyProgram local(options);
    std::string raw;
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (raw.find("You decide to...") == std::string::npos && Clock::now() < end) {
      // The local screen and the serial line are drained in turn, about 10 ms each, since a pty
      // nobody reads can fill up and block the program writing to it.
      local.Pump(10);
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      raw.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(raw.find("You decide to..."), std::string::npos);
    // A colour sequence stands between the first two line characters in the raw stream, so kBox,
    // which has them side by side, would not match there.
    const std::string box = c.utf8 ? "\xE2\x94\x80\x1B[0;36m\xE2\x94\x80" : "\xC4\x1B[0;36m\xC4";
    EXPECT_NE(raw.find(box), std::string::npos);
    EXPECT_EQ(raw.find(c.utf8 ? "\xC4" : "\xE2\x94\x80"), std::string::npos);
    // The node's own screen shows the same glyphs whatever the caller's terminal speaks.
    ASSERT_TRUE(local.WaitForText(".G.o on inside", 5000));
    bool shown = false;
    for (int row = 1; row <= 24; ++row) shown = shown || local.RowText(row) == kHouseRow;
    EXPECT_TRUE(shown) << local.Dump();
    close(master);  // the caller hangs up
    EXPECT_EQ(local.WaitForExit(15000), 0);
    close(slave);
  }
}

// What a code page 437 caller receives of a visit to the main menu and home, from the host's
// greeting on.
std::string Cp437Visit(const std::string& port, bool answers, const fs::path& vorn) {
  fs::remove(vorn / "GORVIK.DAT");
  testsupport::TelnetCaller caller(std::stoi(port), answers);
  EXPECT_TRUE(caller.Connected());
  EXPECT_TRUE(caller.WaitFor("Who are you (1-6"));
  caller.Send("3\r");
  EXPECT_TRUE(caller.WaitFor("[G] :"));
  std::string shown;
  for (int row = 1; row <= 25; ++row)
    if (caller.Screen().RowText(row).find(".G.o on inside") != std::string::npos)
      shown = caller.Screen().RowText(row);
  // The terminal receives code page 437 bytes, yet its row is compared in UTF-8, so this also
  // proves the bytes were the right glyphs.
  EXPECT_EQ(shown, kHouseRow);
  caller.Send("h");
  EXPECT_TRUE(caller.WaitFor("ENTER"));
  caller.Send("\r");
  EXPECT_TRUE(caller.WaitFor("has ended. Goodbye!\r\n"));
  // What came before the greeting is cut off, so visits with and without a probe can be compared
  // byte for byte. If the greeting is missing, the whole text is returned and the expectation
  // reports it.
  const size_t greeting = caller.data.find("\r\nVORN host.");
  EXPECT_NE(greeting, std::string::npos);
  return caller.data.substr(greeting == std::string::npos ? 0 : greeting);
}

TEST_F(CharsetTest, ACp437CallersBytesAreUnchangedWithCp437AndWithAuto) {
  StartHost("cp437");
  // This visit is the reference: its bytes are checked one by one here, and both visits under auto
  // must then equal it exactly.
  const std::string plain = Cp437Visit(port, true, vorn);
  EXPECT_NE(plain.find("\xC4\x1B[0;36m\xC4"), std::string::npos);  // box lines as bytes
  EXPECT_NE(plain.find("\xFA\x1B[1;34mENTER\x1B[0;34m\xFA"), std::string::npos);
  EXPECT_EQ(plain.find("\xE2\x94\x80"), std::string::npos);
  StartHost("");  // auto, the default
  EXPECT_EQ(Cp437Visit(port, true, vorn), plain) << "a terminal that answers the probe";
  EXPECT_EQ(Cp437Visit(port, false, vorn), plain) << "a terminal that answers nothing";
}

// The real telnet client in tmux, a terminal multiplexer that speaks UTF-8.
class Tmux {
 public:
  // A server of its own, on a socket in the test's directory (gone with it).
  Tmux(const fs::path& socket, const std::string& command) : name_(socket.string()) {
    // The size is fixed because a detached session has no terminal to take it from. The command
    // sits in single quotes, so it must not contain one.
    Run("new-session -d -x 80 -y 25 '" + command + "'");
  }
  ~Tmux() { Run("kill-server"); }
  std::string Screen() const {
    std::string text;
    FILE* pipe = popen(
        ("LC_ALL=C.UTF-8 tmux -f /dev/null -S '" + name_ + "' capture-pane -p 2>/dev/null").c_str(), "r");
    // An empty text reads as "not there yet" to WaitFor, which simply tries again until its time
    // is up.
    if (pipe == nullptr) return text;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
    return text;
  }
  // Without a flag for literal text, tmux takes a key's name as the key, so "Enter" presses Enter
  // while "3" types a 3.
  void Keys(const std::string& keys) const { Run("send-keys '" + keys + "'"); }
  bool WaitFor(const std::string& needle, int ms = 15000) const {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Screen().find(needle) == std::string::npos) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // There is no wait for quiet here as in Step, so a fixed pause lets the rest of the screen
    // arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  }
  std::string RowWith(const std::string& needle) const {
    const std::string text = Screen();
    size_t at = text.find(needle);
    if (at == std::string::npos) return "";
    const size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    // With "ab\ncd \n" and the needle "c", at is 3, start is 3 and the next newline is at 6,
    // giving "cd " and, once trimmed, "cd".
    std::string row = text.substr(start, text.find('\n', at) - start);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
  }

 private:
  void Run(const std::string& args) const {
    // The status is dropped; a tmux command that fails shows up as a WaitFor that runs out of
    // time.
    const int status = std::system(
        ("LC_ALL=C.UTF-8 tmux -f /dev/null -S '" + name_ + "' " + args + " >/dev/null 2>&1").c_str());
    (void)status;
  }
  std::string name_;
};

TEST_F(CharsetTest, TheTelnetClientUnderTmuxSeesTheDoorsCharacters) {
  for (const char* charset : {"utf8", "auto"}) {
    SCOPED_TRACE(charset);
    StartHost(charset);
    fs::remove(vorn / "GORVIK.DAT");
    // Lives for one round of the loop, so its server is killed before the next round uses the same
    // socket path and before the directory is removed.
    Tmux tmux(root / "tmux", "telnet -8 127.0.0.1 " + port);
    ASSERT_TRUE(tmux.WaitFor("Who are you (1-6")) << tmux.Screen();
    tmux.Keys("3");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitFor("[G] :")) << tmux.Screen();
    EXPECT_EQ(tmux.RowWith(".G.o on inside"), kHouseRow) << tmux.Screen();
    tmux.Keys("h");
    ASSERT_TRUE(tmux.WaitFor("ENTER")) << tmux.Screen();
    EXPECT_EQ(tmux.RowWith("ENTER"), kEnterPrompt);
    tmux.Keys("Enter");
    // The end is read from the host's screen, because the tmux session closes along with telnet
    // and takes its own screen away.
    EXPECT_TRUE(host->WaitForText("visit ended", 15000));
  }
}

}  // namespace
