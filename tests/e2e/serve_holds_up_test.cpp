// vornhost serve under a board's pressure: callers who never pick a player hold no node and
// are let go, a full board and a directory without nodes are said in the host's log, and
// running out of descriptors is waited out instead of ending the host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/node_driver.h"
#include "tests/support/pty_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTimeoutMs = 10000;
constexpr int kChoiceSeconds = 2;  // the host's wait for a player, shortened for the test

// A telnet caller as bytes on a socket; the host's negotiation is left unanswered.
class Caller {
 public:
  explicit Caller(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!testsupport::ConnectToLoopback(fd_, port)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Caller() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  void Send(const std::string& text) {
    ssize_t ignored = send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    (void)ignored;
  }
  // Reads until text has arrived at from or after (true), the host closed the connection or the
  // time ran out.
  bool WaitFor(const std::string& text, int timeoutMs, size_t from = 0) {
    const auto start = testsupport::SteadyClock::now();
    while (received_.find(text, from) == std::string::npos) {
      if (closed_ || testsupport::MsSince(start) > timeoutMs) return false;
      Read(50);
    }
    return true;
  }
  // True once the host has closed the connection within timeoutMs.
  bool WaitForClose(int timeoutMs) {
    const auto start = testsupport::SteadyClock::now();
    while (!closed_ && testsupport::MsSince(start) < timeoutMs) Read(50);
    return closed_;
  }
  const std::string& Received() const { return received_; }
  void StopSending() { shutdown(fd_, SHUT_WR); }

 private:
  void Read(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) received_.append(buffer, static_cast<size_t>(n));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closed_ = true;
  }
  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

class ServeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    host.reset();
    sample.reset();
  }

  // The host on a free port, with descriptorLimit descriptors when it is not 0.
  void StartHost(int nodes, int descriptorLimit = 0) {
    sample.emplace("gorvik-serve");
    dir = sample->Path();
    ASSERT_TRUE(testsupport::LaySampleVorn(dir, 6, nodes));
    testsupport::PtyOptions options;
    options.path = "/bin/sh";
    std::string command =
        "exec '" + testsupport::BuiltProgram("vornhost") + "' serve '" + dir.string() + "' --port 0";
    if (descriptorLimit > 0) command = "ulimit -n " + std::to_string(descriptorLimit) + " && " + command;
    options.args = {"-c", command};
    options.env = {{"VORNHOST_CHOICE_SECONDS", std::to_string(choiceSeconds)},
                   {"GORVIK_LOG", (dir / "GORVIK.LOG").string()}};
    options.rows = 200;
    host = std::make_unique<testsupport::PtyProgram>(options);
    ASSERT_TRUE(host->WaitForText("on 127.0.0.1:", kTimeoutMs));
    std::smatch match;
    const std::string text = host->Screen().Text();
    ASSERT_TRUE(std::regex_search(text, match, std::regex("127\\.0\\.0\\.1:([0-9]+)")));
    port = std::stoi(match[1]);
  }
  bool HostSays(const std::string& text) {
    const auto start = testsupport::SteadyClock::now();
    while (host->Output().find(text) == std::string::npos) {
      if (testsupport::MsSince(start) > kTimeoutMs) return false;
      host->Pump(50);
    }
    return true;
  }
  std::unique_ptr<Caller> Call() {
    auto caller = std::make_unique<Caller>(port);
    EXPECT_TRUE(caller->Connected());
    return caller;
  }

  std::optional<testsupport::ScratchDir> sample;
  fs::path dir;
  int port = 0;
  int choiceSeconds = kChoiceSeconds;
  std::unique_ptr<testsupport::PtyProgram> host;
};

TEST_F(ServeTest, SilentCallersHoldNoNodeAndAreLetGo) {
  StartHost(4);
  std::vector<std::unique_ptr<Caller>> silent;
  for (int n = 0; n < 4; ++n) {
    silent.push_back(Call());
    ASSERT_TRUE(silent.back()->WaitFor("Who are you (1-6", kTimeoutMs)) << silent.back()->Received();
  }
  // A fifth caller who answers gets a node all the same.
  auto player = Call();
  ASSERT_TRUE(player->WaitFor("Who are you (1-6", kTimeoutMs));
  player->Send("3\r\n");
  EXPECT_TRUE(player->WaitFor("Welcome to Tellmar Hill", kTimeoutMs)) << player->Received();
  // The silent ones are let go once the wait for a player is over.
  for (auto& caller : silent) EXPECT_TRUE(caller->WaitForClose(kChoiceSeconds * 1000 + 3000));
  EXPECT_TRUE(host->Running());
}

TEST_F(ServeTest, AFullBoardAndABoardWithoutNodesAreLogged) {
  StartHost(1);
  auto first = Call();
  ASSERT_TRUE(first->WaitFor("Who are you", kTimeoutMs));
  first->Send("1\r\n");
  ASSERT_TRUE(first->WaitFor("Welcome to Tellmar Hill", kTimeoutMs));
  auto second = Call();
  ASSERT_TRUE(second->WaitFor("Who are you", kTimeoutMs));
  second->Send("2\r\n");
  EXPECT_TRUE(second->WaitFor("Every node is busy.", kTimeoutMs)) << second->Received();
  EXPECT_TRUE(HostSays("vornhost serve: every node is busy"));

  fs::remove(dir / "NODE1.DAT");
  auto third = Call();
  EXPECT_TRUE(third->WaitFor("This board has no nodes set up.", kTimeoutMs)) << third->Received();
  EXPECT_TRUE(HostSays("has no node files"));
  EXPECT_TRUE(host->Running());
}

// The host's log and GORVIK.LOG name a visit alike: the directory, the node, and the player as
// its record number from 0 (the third in the list is record 2).
TEST_F(ServeTest, TheHostsLogAndGorviksNameTheVisitAlike) {
  StartHost(1);
  const std::string who = fs::canonical(dir).string() + " node 1 player 2";
  auto caller = Call();
  ASSERT_TRUE(caller->WaitFor("Who are you", kTimeoutMs));
  caller->Send("3\r\n");
  ASSERT_TRUE(caller->WaitFor("Welcome to Tellmar Hill", kTimeoutMs));
  EXPECT_TRUE(HostSays("vornhost serve: " + who + ": calls\r\n")) << host->Output();
  caller.reset();  // hangs up
  EXPECT_TRUE(HostSays("vornhost serve: " + who + ": visit ended (0)\r\n")) << host->Output();
  const std::string log = testsupport::ReadFile(dir / "GORVIK.LOG");
  EXPECT_NE(log.find(" " + who + " (Osric Vale): carrier lost\n"), std::string::npos) << log;
}

// The host's list of players comes from VORN's PLAYER.DAT: control bytes in a name stay out.
TEST_F(ServeTest, NamesInTheListOfPlayersCarryNoControlBytes) {
  StartHost(1);
  std::string players = testsupport::ReadFile(dir / "PLAYER.DAT");
  const std::string name = "Mal\x1B]0;owned\x07ory\x1B[2J";
  players[0] = static_cast<char>(name.size());
  players.replace(1, name.size(), name);
  testsupport::WriteFile(dir / "PLAYER.DAT", players);
  auto caller = Call();
  ASSERT_TRUE(caller->WaitFor("Who are you (1-6", kTimeoutMs));
  EXPECT_NE(caller->Received().find("1. Mal]0;owned"), std::string::npos) << caller->Received();
  // The host's charset question comes before the list; the list itself must be clean.
  const std::string list = caller->Received().substr(caller->Received().find("VORN host."));
  EXPECT_EQ(list.find('\x1B'), std::string::npos);
  EXPECT_EQ(list.find('\x07'), std::string::npos);
}

// A caller who answers wrongly, again and again, is let go when the wait for a player is over,
// counted from the call: no answer starts it again.
TEST_F(ServeTest, WrongAnswersDoNotStretchTheWaitForAPlayer) {
  StartHost(1);
  auto caller = Call();
  const auto called = testsupport::SteadyClock::now();
  ASSERT_TRUE(caller->WaitFor("Who are you (1-6", kTimeoutMs));
  bool closed = false;
  while (!closed && testsupport::MsSince(called) < 4 * kChoiceSeconds * 1000) {
    caller->Send("9\r\n");
    closed = caller->WaitForClose(kChoiceSeconds * 1000 / 2);
  }
  EXPECT_TRUE(closed) << caller->Received();
  EXPECT_NE(caller->Received().find("No such player."), std::string::npos);
}

// What the player picker makes of each answer: what the caller sees after the question, up to
// the question asked again, the line closed or the visit begun.
TEST_F(ServeTest, ThePickerTakesOnlyAPlayersNumber) {
  choiceSeconds = 60;  // no answer here meets the deadline
  StartHost(4);
  enum class Then { Again, Closed, Visit };
  struct Case {
    const char* name;
    std::string typed;
    bool hangUp;  // the caller stops sending after it
    Then then;
    std::string shown;
  };
  const std::string noSuch = "\r\nNo such player.\r\n\r\n";
  const Case cases[] = {
      {"Enter alone leaves", "\r\n", false, Then::Closed, "\r\n"},
      {"0 is out of range", "0\r\n", false, Then::Again, "0" + noSuch},
      {"7 is out of range", "7\r\n", false, Then::Again, "7" + noSuch},
      {"a letter behind the digit", "2x\r\n", false, Then::Again, "2x" + noSuch},
      {"control bytes are not taken",
       "\x01\x1B"
       "3\r\n",
       false, Then::Visit, "3\r\n"},
      {"a ninth character is not taken", "000000002\r\n", false, Then::Again, "00000000" + noSuch},
      {"backspace takes back a digit", "9\b2\r\n", false, Then::Visit, "9\b \b2\r\n"},
      {"the caller stops sending mid-answer", "2", true, Then::Closed, "2"},
  };
  const std::string question = "Who are you (1-6, Enter to leave)? ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto caller = Call();
    ASSERT_TRUE(caller->WaitFor(question, kTimeoutMs)) << caller->Received();
    const size_t at = caller->Received().find(question) + question.size();
    caller->Send(c.typed);
    if (c.hangUp) {
      // Once the answer so far is echoed, so that it is not lost with the line.
      ASSERT_TRUE(caller->WaitFor(c.typed, kTimeoutMs, at));
      caller->StopSending();
    }
    std::string shown;
    switch (c.then) {
      case Then::Again:
        ASSERT_TRUE(caller->WaitFor(question, kTimeoutMs, at)) << caller->Received();
        shown = caller->Received().substr(at, caller->Received().find(question, at) - at);
        break;
      case Then::Closed:
        EXPECT_TRUE(caller->WaitForClose(kTimeoutMs));
        shown = caller->Received().substr(at);
        break;
      case Then::Visit:
        EXPECT_TRUE(caller->WaitFor("Welcome to Tellmar Hill", kTimeoutMs)) << caller->Received();
        shown = caller->Received().substr(at, c.shown.size());
        break;
    }
    EXPECT_EQ(shown, c.shown);
  }
}

// A port another program listens on: the host says which and ends, for telnet and the page alike.
TEST_F(ServeTest, APortInUseEndsTheHostWithItsName) {
  sample.emplace("gorvik-serve");
  dir = sample->Path();
  ASSERT_TRUE(testsupport::LaySampleVorn(dir));
  int takenPort = 0;
  const int taken = testsupport::ListenOnLoopback(&takenPort);
  ASSERT_GE(taken, 0);
  const std::string busy = std::to_string(takenPort);
  struct Case {
    const char* name;
    std::vector<std::string> ports;
    std::string said;
  };
  const Case cases[] = {
      {"the telnet port",
       {"--port", busy},
       "vornhost serve: cannot listen on 127.0.0.1:" + busy + ": Address already in use\r\n"},
      {"the page's port",
       {"--port", "0", "--web", busy},
       "vornhost serve: cannot take web callers on 127.0.0.1:" + busy + "\r\n"},
  };
  // The page's library keeps a little memory when its listener cannot be had: the leak checker
  // of a sanitized build is told so.
  const fs::path suppressions = dir / "leaks.supp";
  testsupport::WriteFile(suppressions, "leak:libwebsockets.so\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::PtyOptions options;
    options.path = testsupport::BuiltProgram("vornhost");
    options.env = {{"LSAN_OPTIONS", "suppressions=" + suppressions.string()}};
    options.args = {"serve", dir.string()};
    options.args.insert(options.args.end(), c.ports.begin(), c.ports.end());
    testsupport::PtyProgram serve(options);
    EXPECT_EQ(serve.WaitForExit(kTimeoutMs), 1);
    // A whole line of its output (a sanitized build may add its report below).
    EXPECT_NE(("\n" + serve.Output()).find("\n" + c.said), std::string::npos) << serve.Output();
  }
  close(taken);
}

// A link planted at a node's lock file leads nowhere the host writes: the node is passed over,
// said in the host's log, and the caller gets the next one.
TEST_F(ServeTest, ALinkAtANodeLockIsNotFollowed) {
  StartHost(2);
  const fs::path outside = dir.parent_path() / (dir.filename().string() + "-outside");
  fs::remove(outside);
  fs::create_symlink(outside, dir / ".vornhost-node1.lock");
  fs::remove(dir / "INFO.2");
  auto caller = Call();
  ASSERT_TRUE(caller->WaitFor("Who are you (1-6", kTimeoutMs));
  caller->Send("1\r\n");
  EXPECT_TRUE(caller->WaitFor("Welcome to Tellmar Hill", kTimeoutMs)) << caller->Received();
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
  EXPECT_TRUE(HostSays(".vornhost-node1.lock is not a plain file: node 1 is passed over"));
  EXPECT_TRUE(fs::exists(dir / "INFO.2"));
}

TEST_F(ServeTest, RunningOutOfDescriptorsIsWaitedOut) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks need descriptors (a pipe to test memory): out of them, they
  // report faults that are not there.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  constexpr int kLimit = 24;
  StartHost(4, kLimit);
  // Far more callers at once than the host has descriptors for.
  std::vector<std::unique_ptr<Caller>> crowd;
  for (int n = 0; n < 3 * kLimit; ++n) crowd.push_back(Call());
  EXPECT_TRUE(HostSays("cannot accept callers: Too many open files"));
  host->Pump(500);
  ASSERT_TRUE(host->Running()) << host->Dump();
  crowd.clear();
  // Once the crowd has gone, the host serves again.
  auto caller = Call();
  EXPECT_TRUE(caller->WaitFor("Who are you (1-6", kChoiceSeconds * 1000 + kTimeoutMs)) << caller->Received();
  caller->Send("1\r\n");
  EXPECT_TRUE(caller->WaitFor("Welcome to Tellmar Hill", kTimeoutMs)) << caller->Received();
  EXPECT_TRUE(HostSays("accepting callers again"));
  EXPECT_TRUE(host->Running());
}

}  // namespace
