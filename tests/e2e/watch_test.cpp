// The sysop watching a node that has no terminal of its own: a telnet caller through
// vornhost serve, vornhost watch in a terminal of its own on the same node, both screens read
// through libvterm.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/pty_harness.h"
#include "tests/support/served_host.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PlayerRecordAt;
using testsupport::PtyProgram;

bool Ascii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Output and exit code of a command run to its end.
struct Listing {
  int code = -1;
  std::string out;
};

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.emplace("watch_e2e");
    root = scratch->Path();
    vorn = root / "vorn";
    ASSERT_TRUE(testsupport::LaySampleVorn(vorn));
    runtime = root / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
  }
  void TearDown() override {
    // Callers hung up, the nodes end on their own; each takes its socket when it goes.
    callers.clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end &&
           (fs::exists(vorn / ".gorvik-watch") || !fs::is_empty(runtime)))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    host.reset();
    scratch.reset();
  }

  // The host and every watcher share one environment: with or without a runtime directory.
  std::vector<std::pair<std::string, std::string>> Env() const {
    if (useRuntime) return {{"XDG_RUNTIME_DIR", runtime.string()}};
    return {};
  }
  testsupport::PtyOptions Options(std::vector<std::string> args) const {
    testsupport::PtyOptions options;
    options.path = vornhost;
    options.args = std::move(args);
    options.env = Env();
    if (!useRuntime) options.unsetEnv = {"XDG_RUNTIME_DIR"};
    return options;
  }
  void StartHost() {
    ASSERT_TRUE(testsupport::StartServe(Options({"serve", vorn.string(), "--port", "0"}), &host, &port));
  }
  // A telnet caller who picks player n (1-based) and waits at the main menu.
  PtyProgram& Call(int player) {
    callers.push_back(std::make_unique<PtyProgram>(testsupport::TelnetClientOptions(port)));
    PtyProgram& caller = *callers.back();
    EXPECT_TRUE(caller.WaitForText("Who are you (1-6", 10000));
    caller.Send(std::to_string(player) + "\r");
    EXPECT_TRUE(caller.WaitForText("Welcome to Tellmar Hill", 15000));
    EXPECT_TRUE(caller.WaitForQuiet(300, 15000));
    return caller;
  }
  std::unique_ptr<PtyProgram> Watch(int node) {
    return std::make_unique<PtyProgram>(Options({"watch", vorn.string(), std::to_string(node)}));
  }
  Listing List() {
    PtyProgram list(Options({"watch", vorn.string()}));
    Listing run;
    run.code = list.WaitForExit(10000);
    run.out = list.Screen().Text();
    return run;
  }
  // The terminal as the shell had it: line editing and echo back, the cursor shown, and what
  // comes after the watch in the terminal's own colours.
  static void ExpectTerminalGivenBack(const PtyProgram& watcher, const std::string& lastText) {
    const termios modes = watcher.Modes();
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_TRUE(modes.c_iflag & ICRNL);
    EXPECT_TRUE(watcher.Screen().CursorVisible());
    for (int row = 1; row <= 25; ++row) {
      const std::string text = watcher.RowText(row);
      if (text != lastText) continue;
      const auto colours = watcher.CellColours(1, row);
      EXPECT_EQ(colours.fg, -1) << watcher.Dump();
      EXPECT_EQ(colours.bg, -1);
      return;
    }
    ADD_FAILURE() << "no row reads " << lastText << "\n" << watcher.Dump();
  }

  std::optional<testsupport::ScratchDir> scratch;
  fs::path root, vorn, runtime;
  bool useRuntime = true;
  const std::string vornhost = testsupport::BuiltProgram("vornhost");
  std::unique_ptr<PtyProgram> host;
  std::vector<std::unique_ptr<PtyProgram>> callers;
  std::string port;
};

TEST_F(WatchTest, SysopWatchesChatsAndLeavesAVisitThatGoesOnToItsEnd) {
  StartHost();
  const fs::path players = vorn / "PLAYER.DAT";
  const int16_t fights = PlayerRecordAt(players, 0).ForestFights();
  utimbuf old{1000000000, 1000000000};
  ASSERT_EQ(utime(players.c_str(), &old), 0);
  PtyProgram& caller = Call(1);

  // The list: the node, its player, the time left as the status row counts it, the idle time.
  const Listing list = List();
  EXPECT_EQ(list.code, 0) << list.out;
  EXPECT_TRUE(std::regex_search(list.out,
                                std::regex("\n   1  MIRELLE THORN {23}(29:[0-9][0-9]|30:00) {7}0:0[0-9]\n")))
      << list.out;

  auto watcher = Watch(1);
  ASSERT_TRUE(watcher->WaitForText("Welcome to Tellmar Hill", 10000));
  ASSERT_TRUE(watcher->WaitForQuiet(300, 10000));
  // The door's window as the caller sees it (rows of box characters reach the caller as code
  // page 437 bytes, the sysop as their glyphs, so those rows are compared by sight only).
  int compared = 0;
  for (int row = 1; row <= 24; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    if (!Ascii(caller.RowText(row))) continue;
    EXPECT_EQ(watcher->RowText(row), caller.RowText(row));
    ++compared;
  }
  EXPECT_GE(compared, 10);
  const std::string menu = watcher->Screen().Text();
  EXPECT_NE(menu.find("\xE2\x94\x80.Y.our Neat-o Stats."), std::string::npos) << watcher->Dump();
  // The status row as a local screen shows it: the name in yellow, the title in light green,
  // the clock in white, all on blue.
  const std::string status = watcher->RowText(25);
  EXPECT_TRUE(std::regex_match(
      status, std::regex("MIRELLE THORN {12}Gorviks World v0\\.2\xC3\x9F - Node 1 {16}29:[0-9]+")))
      << status;
  EXPECT_EQ(watcher->CellColours(1, 25).PcAttribute(), 0x1E);
  EXPECT_EQ(watcher->CellColours(26, 25).PcAttribute(), 0x1A);
  EXPECT_EQ(watcher->CellColours(70, 25).PcAttribute(), 0x1F);

  // ALT-C from the sysop's keyboard starts the chat on both screens.
  watcher->Send(
      "\x1B"
      "c");
  const std::string presence = "You Are In The Presence Of A Higher Being.  (Esc to exit chat)";
  ASSERT_TRUE(caller.WaitForText(presence, 10000)) << caller.Dump();
  ASSERT_TRUE(watcher->WaitForText(presence, 10000));
  watcher->Send("Greetings from the sysop");
  EXPECT_TRUE(caller.WaitForText("Greetings from the sysop", 10000)) << caller.Dump();
  ASSERT_TRUE(watcher->WaitForText("Greetings from the sysop", 10000));
  caller.Send(" and hello from the caller");
  EXPECT_TRUE(watcher->WaitForText("Greetings from the sysop and hello from the caller", 10000))
      << watcher->Dump();
  watcher->Send("\x1B");
  const std::string leaves = "The Light Leaves You As Quickly As It Came.";
  EXPECT_TRUE(caller.WaitForText(leaves, 10000)) << caller.Dump();
  EXPECT_TRUE(watcher->WaitForText(leaves, 10000));
  ASSERT_TRUE(caller.WaitForText("<More>", 10000));
  caller.Send("\r");
  ASSERT_TRUE(watcher->WaitForText("Welcome to Tellmar Hill", 10000));  // the menu's screen comes back

  // Ctrl-] leaves the node to itself.
  watcher->Send("\x1D");
  EXPECT_EQ(watcher->WaitForExit(10000), 0);
  EXPECT_TRUE(watcher->WaitForText("vornhost watch: left node 1; the visit goes on.", 5000))
      << watcher->Dump();
  ExpectTerminalGivenBack(*watcher, "vornhost watch: left node 1; the visit goes on.");
  EXPECT_TRUE(std::regex_search(List().out, std::regex("\n   1  MIRELLE THORN .*[0-9]\n")));

  // The visit goes on to its end: the house, the road home, the record written back.
  caller.Send("g");
  ASSERT_TRUE(caller.WaitForText("Inside of the House", 15000)) << caller.Dump();
  ASSERT_TRUE(caller.WaitForQuiet(300, 15000));
  caller.Send("t");
  ASSERT_TRUE(caller.WaitForText("CLICK", 15000)) << caller.Dump();
  ASSERT_TRUE(caller.WaitForQuiet(1500, 20000));
  caller.Send("\r");
  ASSERT_TRUE(caller.WaitForText("has ended. Goodbye!", 15000)) << caller.Dump();
  EXPECT_GE(caller.WaitForExit(10000), 0);
  struct stat st {};
  ASSERT_EQ(stat(players.c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, old.modtime);
  EXPECT_EQ(PlayerRecordAt(players, 0).ForestFights(), fights - 1);
  EXPECT_FALSE(fs::exists(vorn / "TIME.DAX"));
  EXPECT_FALSE(fs::exists(vorn / "GORVIK.DAX"));
  // The node took its socket with it.
  EXPECT_TRUE(fs::is_empty(runtime));
  EXPECT_FALSE(fs::exists(vorn / ".gorvik-watch"));
  const Listing none = List();
  EXPECT_EQ(none.code, 0);
  EXPECT_NE(none.out.find("No node of " + fs::canonical(vorn).string() + " is running."), std::string::npos)
      << none.out;
  watcher = Watch(1);
  EXPECT_EQ(watcher->WaitForExit(10000), 1);
  EXPECT_TRUE(watcher->WaitForText(
      "vornhost watch: node 1 of " + fs::canonical(vorn).string() + " is not running", 1000))
      << watcher->Dump();
}

TEST_F(WatchTest, WrongArgumentsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {"no directory", {"watch"}, 2},
      {"node not a number", {"watch", vorn.string(), "one"}, 2},
      {"node 0", {"watch", vorn.string(), "0"}, 2},
      {"one too many", {"watch", vorn.string(), "1", "2"}, 2},
      {"no such directory", {"watch", (root / "none").string()}, 1},
      {"no terminal to attach", {"watch", vorn.string(), "1"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string command = "'" + vornhost + "'";
    for (const std::string& arg : c.args) command += " '" + arg + "'";
    const int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code);
  }
}

TEST_F(WatchTest, ASecondSysopIsToldWhoWatchesAndTheEndOfTheVisitReachesTheWatcher) {
  useRuntime = false;  // the sockets then live in VORN's directory, closed to everyone else
  StartHost();
  Call(2);
  struct stat st {};
  ASSERT_EQ(lstat((vorn / ".gorvik-watch").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat((vorn / ".gorvik-watch" / "NODE1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  auto first = Watch(1);
  ASSERT_TRUE(first->WaitForText("Welcome to Tellmar Hill", 10000));
  const std::string who = std::string(getpwuid(geteuid())->pw_name) + " on /dev/pts/";
  auto second = Watch(1);
  EXPECT_EQ(second->WaitForExit(10000), 1);
  EXPECT_TRUE(second->WaitForText("vornhost watch: node 1 is being watched by " + who, 1000))
      << second->Dump();
  const Listing list = List();
  EXPECT_NE(list.out.find("  " + who), std::string::npos) << list.out;

  // The caller hangs up: the watcher sees the node's last screen, is told, and is back in the
  // shell with its terminal as it was.
  callers.clear();
  EXPECT_TRUE(first->WaitForText("Carrier Dropped, returning to BBS.", 15000)) << first->Dump();
  EXPECT_EQ(first->WaitForExit(15000), 0);
  EXPECT_TRUE(first->WaitForText("vornhost watch: the visit on node 1 has ended.", 5000)) << first->Dump();
  ExpectTerminalGivenBack(*first, "vornhost watch: the visit on node 1 has ended.");
  EXPECT_FALSE(fs::exists(vorn / ".gorvik-watch"));
}

// What a child process running as nobody gets from the node's socket: "EACCES" when the
// directory keeps it out, else the node's first answer line.
std::string TryAsNobody(const fs::path& socketPath, bool pastTheDirectory, const passwd& nobody) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string result;
    if (setgroups(0, nullptr) != 0 || setresgid(nobody.pw_gid, nobody.pw_gid, nobody.pw_gid) != 0) _exit(2);
    // Past the directory: the effective user is nobody, as the socket's peer check sees it,
    // while paths are still looked up as root.
    const uid_t saved = pastTheDirectory ? 0 : nobody.pw_uid;
    if (setresuid(nobody.pw_uid, nobody.pw_uid, saved) != 0) _exit(2);
    if (pastTheDirectory) setfsuid(0);
    if (geteuid() != nobody.pw_uid) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      result = errno == EACCES ? "EACCES" : std::string("connect: ") + std::strerror(errno);
    } else {
      const std::string request = "WATCH 25 xterm nobody\n";
      // A node that refuses may have closed its end already: no broken-pipe signal for that.
      ssize_t ignored = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      (void)ignored;
      pollfd p{fd, POLLIN, 0};
      char c = 0;
      while (poll(&p, 1, 5000) > 0 && read(fd, &c, 1) == 1 && c != '\n') result += c;
    }
    ssize_t ignored = write(out[1], result.data(), result.size());
    (void)ignored;
    _exit(0);
  }
  close(out[1]);
  std::string result;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child could not become nobody";
  return result;
}

TEST_F(WatchTest, AnotherUserIsRefused) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr || nobody->pw_uid == 0) {
    GTEST_SKIP() << "needs to run as root with a user nobody, to try the node's socket as another user";
  }
  useRuntime = false;
  // Only the sockets' own directory stands in nobody's way.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  StartHost();
  Call(1);
  const fs::path socket = vorn / ".gorvik-watch" / "NODE1";
  ASSERT_TRUE(fs::exists(socket));

  EXPECT_EQ(TryAsNobody(socket, false, *nobody), "EACCES");
  EXPECT_EQ(TryAsNobody(socket, true, *nobody), "REFUSED");
  // The node goes on for its own user.
  const Listing list = List();
  EXPECT_TRUE(std::regex_search(list.out, std::regex("\n   1  MIRELLE THORN .*[0-9]\n"))) << list.out;
}

TEST_F(WatchTest, EverySysopHotKeyWorksFromTheWatchingTerminal) {
  StartHost();
  PtyProgram& caller = Call(1);
  auto watcher = Watch(1);
  ASSERT_TRUE(watcher->WaitForText("Welcome to Tellmar Hill", 10000)) << watcher->Dump();
  watcher->Send(
      "\x1B"
      "h");
  ASSERT_TRUE(watcher->WaitForText("Oldmere 1.00  Hot-Key Help", 10000)) << watcher->Dump();
  EXPECT_TRUE(watcher->WaitForText("ALT-T:  Twit", 1000));
  // Leaving in a screen that waits for the sysop alone gives the visit back, as if nobody came.
  watcher->Send("\x1D");
  EXPECT_EQ(watcher->WaitForExit(10000), 0);
  watcher = Watch(1);
  ASSERT_TRUE(watcher->WaitForText("Welcome to Tellmar Hill", 10000)) << watcher->Dump();
  EXPECT_EQ(watcher->Screen().Text().find("Hot-Key Help"), std::string::npos) << watcher->Dump();
  watcher->Send(
      "\x1B"
      "i");
  ASSERT_TRUE(watcher->WaitForText("VORN V3.50  BBS Information", 10000)) << watcher->Dump();
  EXPECT_TRUE(watcher->WaitForText("User: MIRELLE THORN", 1000)) << watcher->Dump();
  watcher->Send("\r");
  ASSERT_TRUE(watcher->WaitForText("Welcome to Tellmar Hill", 10000)) << watcher->Dump();
  EXPECT_EQ(caller.Screen().Text().find("BBS Information"), std::string::npos) << caller.Dump();
  // ALT-X is no hot key: it reaches the menu as a key of its own, which takes the default.
  watcher->Send(
      "\x1B"
      "x");
  EXPECT_TRUE(caller.WaitForText("Inside of the House", 10000)) << caller.Dump();
  EXPECT_TRUE(watcher->WaitForText("Inside of the House", 10000)) << watcher->Dump();
  // ALT-T throws the caller out; the watcher is told the visit has ended.
  watcher->Send(
      "\x1B"
      "t");
  EXPECT_TRUE(caller.WaitForText("has ended. Goodbye!", 15000)) << caller.Dump();
  EXPECT_EQ(watcher->WaitForExit(15000), 0);
  EXPECT_TRUE(watcher->WaitForText("vornhost watch: the visit on node 1 has ended.", 5000))
      << watcher->Dump();
}

}  // namespace

namespace {

// Another user of the board who can write VORN's directory makes the sockets' directory before
// any node does and listens there at a node's name: root's watcher must send it nothing and put
// none of its bytes on root's terminal.
TEST_F(WatchTest, AFakeSocketOfAnotherUserIsNotAttachedTo) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr || nobody->pw_uid == 0) {
    GTEST_SKIP() << "needs to run as root with a user nobody, to plant a socket as another user";
  }
  useRuntime = false;
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const fs::path sockets = vorn / ".gorvik-watch";
  fs::create_directory(sockets);
  ASSERT_EQ(chown(sockets.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  fs::permissions(sockets, fs::perms::owner_all);
  int ready[2], heard[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(heard), 0);
  const pid_t fake = fork();
  ASSERT_GE(fake, 0);
  if (fake == 0) {
    close(ready[0]);
    close(heard[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0 || chdir(sockets.c_str()) != 0)
      _exit(2);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "NODE1");
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0)
      _exit(3);
    if (write(ready[1], "r", 1) != 1) _exit(4);
    // Every connection is answered as a node would, then given a title and a clipboard write;
    // what the watcher sends is passed back to the test.
    pollfd p{listener, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
      const int fd = accept(listener, nullptr, nullptr);
      const std::string lie =
          "WATCHING\n\x1B]0;owned\x07\x1B]52;c;b3duZWQ=\x07"
          "FAKE SCREEN";
      ssize_t ignored = send(fd, lie.data(), lie.size(), MSG_NOSIGNAL);
      pollfd q{fd, POLLIN, 0};
      char buffer[512];
      ssize_t n = 0;
      while (poll(&q, 1, 1500) > 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
        ignored = write(heard[1], buffer, static_cast<size_t>(n));
      (void)ignored;
      close(fd);
    }
    _exit(0);
  }
  close(ready[1]);
  close(heard[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  auto watcher = Watch(1);
  const int code = watcher->WaitForExit(15000);
  kill(fake, SIGTERM);
  std::string sent;
  char buffer[512];
  ssize_t n;
  while ((n = read(heard[0], buffer, sizeof buffer)) > 0) sent.append(buffer, static_cast<size_t>(n));
  close(ready[0]);
  close(heard[0]);
  waitpid(fake, nullptr, 0);
  EXPECT_EQ(sent, "");
  EXPECT_EQ(watcher->Output().find("FAKE SCREEN"), std::string::npos) << watcher->Output();
  EXPECT_EQ(watcher->Output().find("\x1B]"), std::string::npos);
  EXPECT_EQ(code, 1);
  EXPECT_NE(watcher->Output().find("the socket of node 1 belongs to user " + std::to_string(nobody->pw_uid) +
                                   ", not to a node of this board; nothing was sent to it"),
            std::string::npos)
      << watcher->Output();
}

// A peer of a node's socket speaking the words by hand.
class RawPeer {
 public:
  explicit RawPeer(const fs::path& socketPath) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Leave();
  }
  ~RawPeer() { Leave(); }
  bool Connected() const { return fd_ >= 0; }
  void Send(const std::string& bytes) {
    ssize_t ignored = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)ignored;
  }
  void Leave() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // The first line the node sends, without its end; "(closed)" when it closes before one.
  std::string FirstLine() {
    if (fd_ < 0) return "(not connected)";
    std::string line;
    pollfd p{fd_, POLLIN, 0};
    for (char c = 0; poll(&p, 1, 10000) > 0;) {
      if (recv(fd_, &c, 1, 0) != 1) return "(closed)" + line;
      if (c == '\n') return line;
      line += c;
    }
    return "(no answer)" + line;
  }

 private:
  int fd_ = -1;
};

// The summary line with its two counts of seconds, which move, left out.
std::string Summary(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream text(line);
  for (std::string field; std::getline(text, field, '\t');) fields.push_back(field);
  if (fields.size() < 3) return line;
  fields[1] = fields[2] = "#";
  std::string joined;
  for (const std::string& field : fields) joined += field + "\t";
  return line.back() == '\t' ? joined : joined.substr(0, joined.size() - 1);
}

// What the node says to a peer that sends pieces of a request (a pause between them), perhaps
// leaving afterwards, and what it then says to a second sysop who asks to watch.
TEST_F(WatchTest, TheNodeAnswersOnlyWholeRequestsOfItsOwnWords) {
  useRuntime = false;
  StartHost();
  Call(1);
  const fs::path socketPath = vorn / ".gorvik-watch" / "NODE1";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool leaves;
    std::string answer;  // the peer's first line
    std::string second;  // the second sysop's
  };
  const std::string watchAs = "WATCH 25 dumb ";
  const Case cases[] = {
      {"a list asked in pieces", {"LI", "ST\n"}, false, "NODE 1\t#\t#\tMIRELLE THORN\t", "WATCHING"},
      {"a word the node does not know", {"LISTEN\n"}, false, "(closed)", "WATCHING"},
      {"a request longer than any", {watchAs + std::string(300, 'a') + "\n"}, false, "(closed)", "WATCHING"},
      {"a watch asked in pieces", {"WATCH 25 du", "mb first\n"}, false, "WATCHING", "BUSY first"},
      {"a watcher who leaves in the middle of a key",
       {watchAs + "first\n", "\x1B["},
       true,
       "WATCHING",
       "WATCHING"},
  };
  // Until the node's list names no watcher: whoever watched has been seen to leave.
  const auto nobodyWatches = [&] {
    for (int tries = 0; tries < 100; ++tries) {
      RawPeer list(socketPath);
      list.Send("LIST\n");
      const std::string listed = list.FirstLine();
      if (!listed.empty() && listed.back() == '\t') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(socketPath);
    ASSERT_TRUE(peer.Connected());
    for (const std::string& piece : c.pieces) {
      peer.Send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(Summary(peer.FirstLine()), c.answer);
    if (c.leaves) {
      peer.Leave();
      EXPECT_TRUE(nobodyWatches());
    }
    RawPeer second(socketPath);
    second.Send(watchAs + "second\n");
    EXPECT_EQ(second.FirstLine(), c.second);
    // Both go, the screen unread; the visit goes on.
    second.Leave();
    peer.Leave();
    EXPECT_TRUE(nobodyWatches());
  }
}

// What vornhost watch makes of a node that says this, in these pieces (a pause between them),
// then goes away: its exit code and its last line.
TEST_F(WatchTest, TheWatchTakesTheNodesWordsWhateverPiecesTheyComeIn) {
  useRuntime = false;
  const fs::path dir = vorn / ".gorvik-watch";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all);
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int code;
    std::string last;
  };
  const std::string end = std::string(1, '\0') + "END\n";
  const Case cases[] = {
      {"a notice split between reads",
       {"WATCHING\n", "hello", end.substr(0, 3), end.substr(3)},
       0,
       "vornhost watch: the visit on node 1 has ended."},
      {"a notice it does not know, then one it knows",
       {"WATCHING\n", std::string(1, '\0') + "WHAT\n", std::string(1, '\0') + "LEFT\n"},
       0,
       "vornhost watch: left node 1; the visit goes on."},
      {"an answer it does not know",
       {"WATCHING2\n"},
       1,
       "vornhost watch: node 1 gave an answer this program does not know"},
      {"a busy answer longer than any",
       {"BUSY " + std::string(600, 'x') + "\n"},
       1,
       "vornhost watch: node 1 is being watched by " + std::string(507, 'x')},
      {"the node goes away in the middle of a notice",
       {"WATCHING\n", "hello", end.substr(0, 3)},
       1,
       "vornhost watch: the connection to node 1 was lost."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path socketPath = dir / "NODE1";
    fs::remove(socketPath);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::string request;
    std::thread node([&] {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      pollfd p{fd, POLLIN, 0};
      for (char ch = 0; poll(&p, 1, 10000) > 0 && recv(fd, &ch, 1, 0) == 1 && ch != '\n';) request += ch;
      for (const std::string& piece : c.pieces) {
        ssize_t ignored = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        (void)ignored;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      close(fd);
    });
    auto watcher = Watch(1);
    const int code = watcher->WaitForExit(10000);
    watcher->Pump(100);
    shutdown(listener, SHUT_RDWR);
    node.join();
    close(listener);
    EXPECT_EQ(request.substr(0, 14), "WATCH 25 xterm");
    EXPECT_EQ(code, c.code);
    std::string out = watcher->Output();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.last) << watcher->Dump();
  }
  fs::remove_all(dir);
}

}  // namespace
