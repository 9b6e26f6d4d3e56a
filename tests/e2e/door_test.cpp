// vornhost door as a Linux board starts it: a DOOR32.SYS naming the caller's telnet socket, and
// one whose board runs the door on the caller's stdio. Each visit is played to its end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/pty_harness.h"
#include "tests/support/telnet_caller.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::PlayerRecordAt;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The drop file names this number and StartDoor puts the caller's socket on it, so both must use
// the same constant.
constexpr int kBoardSocketFd = 5;
const std::string kHouseRow =
    "  \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80.G.o on inside. I dont think his mom is home.";

// DOOR32.SYS as a board writes it: line kind, handle, speed, board, record, real name, alias,
// security, minutes left, emulation, node.
std::string Door32(int kind, int handle, const std::string& realName, const std::string& alias, int node) {
  // Eleven lines, each ended by CR LF. Door32(2, 5, ...) begins "2\r\n5\r\n", which puts the
  // handle at offset 3. The fixed 38400 and 42 are the speed and minutes that ExpectHandoff looks
  // for later.
  return std::to_string(kind) + "\r\n" + std::to_string(handle) + "\r\n38400\r\nTest Board 1.0\r\n7\r\n" +
         realName + "\r\n" + alias + "\r\n50\r\n42\r\n1\r\n" + std::to_string(node) + "\r\n";
}

// Gives each test its own sample directory. A socket test runs Call, then StartDoor, then
// WaitForExit, and only after that reads the files the door wrote, since they are settled once the
// process has gone.
class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.emplace("door_e2e");
    root = scratch->Path();
    vorn = root / "vorn";
    ASSERT_TRUE(testsupport::LaySampleVorn(vorn));
    // Must be read before a door runs, because ExpectRecordWrittenBack measures the visit against
    // it.
    before = PlayerRecordAt(vorn / "PLAYER.DAT", 2);
  }
  void TearDown() override {
    // Still -1 in a test that never used Call, so there is nothing to close.
    if (listener >= 0) close(listener);
    scratch.reset();
  }

  // A board's telnet listener and a caller connected to it; the board's side of the call.
  int Call(std::unique_ptr<testsupport::TelnetCaller>* caller) {
    int port = 0;
    listener = testsupport::ListenOnLoopback(&port);
    EXPECT_GE(listener, 0);
    *caller = std::make_unique<testsupport::TelnetCaller>(port, true);
    // The accepted socket closes on exec, so the door is left with just the copy that StartDoor
    // makes at descriptor 5.
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }

  // vornhost door started as a board starts it: the caller's socket left open as descriptor 5,
  // standard input and output elsewhere.
  pid_t StartDoor(int boardSide, const fs::path& dropFile, const std::vector<std::string>& options = {}) {
    const std::string program = testsupport::BuiltProgram("vornhost");
    std::vector<std::string> args = {"vornhost", "door", vorn.string(), dropFile.string()};
    args.insert(args.end(), options.begin(), options.end());
    // These pointers reach into the strings of args, so args must be complete by now: a later
    // insertion could move the strings. The null at the end marks where the list stops.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // Variables starting with GORVIK_ are left out, so that settings in the shell running the
    // tests can't change the door's line or charset.
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "GORVIK_", 7) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = (root / "door.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions run in the order they were added, so standard error joins the log only because
    // standard output was opened on it first.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, boardSide, kBoardSocketFd);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, 0 for success. ASSERT_EQ can't be used in a
    // function that returns a value, so after a failure the code still runs on and closes
    // boardSide, which the caller must not use again.
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(boardSide);  // the board keeps no copy in this test, so the door's end closes the call
    return pid;
  }

  // Polls every 20 ms, up to 750 times with the default limit. Gives the exit code, 128 plus the
  // signal number if a signal ended the process (SIGKILL, 9, gives 137), or -1 if time ran out.
  static int WaitForExit(pid_t pid, int timeoutMs = 15000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The process is killed and then reaped, so a hung door doesn't outlive its test.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  // The caller's record after a whole visit: the visit's forest fight taken, byte 170 cleared.
  void ExpectRecordWrittenBack() {
    const auto after = PlayerRecordAt(vorn / "PLAYER.DAT", 2);
    EXPECT_EQ(after.ForestFights(), before.ForestFights() - 1);
    // Checks the sample data itself: if the flag were 0 from the start, finding 0 after the visit
    // would prove nothing.
    EXPECT_EQ(before.CleanFlag(), 1);
    EXPECT_EQ(after.CleanFlag(), 0);
  }
  void ExpectHandoff(int node, const std::string& comPort) {
    const std::string info = ReadFile(vorn / ("INFO." + std::to_string(node)));
    // The name is expected as "Osric" and "Vale" even where the drop file spelled it "osric  VALE"
    // or "OSRIC VALE".
    EXPECT_EQ(info,
              "2\r\n2\r\nRIP NO\r\nFAIRY NO\r\n42\r\nOsric\r\nVale\r\n" + comPort + "\r\n38400\r\n0\r\n");
  }

  // Optional, so that a test can call TearDown and SetUp itself and get a new directory partway
  // through.
  std::optional<testsupport::ScratchDir> scratch;
  fs::path root, vorn;
  int listener = -1;
  module::PlayerRecord before;
};

TEST_F(DoorTest, ABoardThatPassesTheCallersSocket) {
  // The alias differs from the player's name in case and has two spaces, and the door must still
  // find the player.
  WriteFile(root / "DOOR32.SYS", Door32(2, kBoardSocketFd, "Osric Vale", "osric  VALE", 3));
  std::unique_ptr<testsupport::TelnetCaller> caller;
  const int boardSide = Call(&caller);
  ASSERT_GE(boardSide, 0);
  // The caller's terminal is asked, and answers as one of code page 437.
  const pid_t door = StartDoor(boardSide, root / "DOOR32.SYS", {"--charset", "auto"});

  ASSERT_TRUE(caller->WaitFor("[G] :")) << caller->Screen().Text() << ReadFile(root / "door.log");
  // The colour change sits between the two line bytes, so the raw stream is searched here and not
  // the drawn screen.
  EXPECT_NE(caller->data.find("\xC4\x1B[0;36m\xC4"), std::string::npos);
  EXPECT_EQ(caller->data.find("\xE2\x94\x80"), std::string::npos);
  caller->Send("y");
  ASSERT_TRUE(caller->WaitFor("Forest Fights: " + std::to_string(before.ForestFights() - 1)));
  ASSERT_TRUE(caller->WaitFor("ENTER"));
  caller->Send("\r");
  ASSERT_TRUE(caller->WaitFor("Welcome to Tellmar Hill"));
  caller->Send("h");
  ASSERT_TRUE(caller->WaitFor("head back to town. Dont worry"));
  caller->Send("\r");
  // The close can be seen because StartDoor gave up the test's own copy of the socket; with that
  // still open, the call would outlast the door.
  EXPECT_TRUE(caller->WaitForClose());
  EXPECT_EQ(WaitForExit(door), 0) << ReadFile(root / "door.log");
  ExpectHandoff(3, "1");
  ExpectRecordWrittenBack();
}

// DOOR.SYS in its long form for the same caller: COM1, 38400, node 2, 42 minutes, ANSI.
std::string DoorSys() {
  // Indexes count from 0, so lines[3] is the file's fourth line. Lines left empty are still
  // written, which keeps the later ones in place. The time left appears twice and agrees: 42
  // minutes is 2520 seconds.
  std::vector<std::string> lines(52, "");
  lines[0] = "COM1:";
  lines[1] = "38400";
  lines[2] = "8";
  lines[3] = "2";
  lines[9] = "OSRIC VALE";
  lines[17] = "2520";
  lines[18] = "42";
  lines[19] = "GR";
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

TEST_F(DoorTest, ABoardThatRunsTheDoorOnTheCallersStdio) {
  struct Case {
    const char* name;
    const char* file;
    std::string text;
  };
  // The board's own handle means nothing here: no socket of its is open in the door.
  const Case cases[] = {{"DOOR32.SYS", "DOOR32.SYS", Door32(2, 77, "Osric Vale", "", 2)},
                        {"DOOR.SYS", "DOOR.SYS", DoorSys()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh directory: the visit before it has already used a forest fight and
    // cleared the flag that ExpectRecordWrittenBack expects to find set.
    TearDown();
    SetUp();
    WriteFile(root / c.file, c.text);
    testsupport::PtyOptions options;
    // As a board that hands its doors a line in raw mode.
    options.path = "/bin/sh";
    // The shell takes the first argument after the script as $0, here the program, then the
    // directory and drop file as $1 and $2. With exec the door replaces the shell, so the exit
    // code read below is the door's own.
    options.args = {"-c", "stty raw -echo && exec \"$0\" door \"$1\" \"$2\" --charset auto",
                    testsupport::BuiltProgram("vornhost"), vorn.string(), (root / c.file).string()};
    options.unsetEnv = {"GORVIK_COM1", "GORVIK_COM2", "GORVIK_COM3", "GORVIK_COM4", "GORVIK_CHARSET"};
    testsupport::PtyProgram caller(options);  // the caller's terminal, UTF-8, asked by the door
    ASSERT_TRUE(caller.WaitForText("[G] :", 15000));
    // The prompt's text can arrive before drawing is finished, so the screen has to be still for
    // 200 ms before a row is read or a key sent.
    ASSERT_TRUE(caller.WaitForQuiet(200, 15000));
    std::string houseRow;
    for (int row = 1; row <= 25; ++row)
      if (caller.RowText(row).find(".G.o on inside") != std::string::npos) houseRow = caller.RowText(row);
    EXPECT_EQ(houseRow, kHouseRow);
    caller.Send("y");
    ASSERT_TRUE(caller.WaitForText("ENTER", 15000));
    caller.Send("\r");
    ASSERT_TRUE(caller.WaitForText("Welcome to Tellmar Hill", 15000));
    ASSERT_TRUE(caller.WaitForQuiet(200, 15000));
    caller.Send("h");
    ASSERT_TRUE(caller.WaitForText("head back to town. Dont worry", 15000));
    ASSERT_TRUE(caller.WaitForQuiet(200, 15000));
    caller.Send("\r");
    EXPECT_EQ(caller.WaitForExit(15000), 0) << caller.Dump();
    ExpectHandoff(2, "1");
    ExpectRecordWrittenBack();
  }
}

TEST_F(DoorTest, ACallerWithoutAPlayerIsToldSo) {
  WriteFile(root / "DOOR32.SYS", Door32(2, kBoardSocketFd, "Nobody Known", "Stranger", 1));
  // Kept to show that a refused caller leaves the node's handoff file as it was.
  const std::string infoBefore = ReadFile(vorn / "INFO.1");
  std::unique_ptr<testsupport::TelnetCaller> caller;
  const int boardSide = Call(&caller);
  ASSERT_GE(boardSide, 0);
  const pid_t door = StartDoor(boardSide, root / "DOOR32.SYS");
  EXPECT_TRUE(caller->WaitForClose());
  EXPECT_EQ(WaitForExit(door), 1);
  // Compares everything received, so any extra byte before or after the message fails the test.
  // Waiting for the close first makes sure the data is complete.
  EXPECT_EQ(caller->data,
            "\r\nSorry, Stranger: VORN has no player of that name here.\r\n"
            "Play VORN first to make your player, then come back.\r\n\r\n");
  EXPECT_EQ(ReadFile(vorn / "INFO.1"), infoBefore);
  EXPECT_NE(ReadFile(root / "door.log").find("no player is named Stranger"), std::string::npos);
}

TEST_F(DoorTest, WrongDropFilesAndArgumentsAreRefused) {
  struct Case {
    const char* name;
    std::string dropFile;
    std::vector<std::string> extra;
    int code;
    const char* said;
  };
  // Code 1 goes with a drop file, node or device the door can't use, code 2 with a wrong option.
  // The option cases carry a well-formed drop file, so the option is what gets refused.
  const Case cases[] = {
      {"too few lines", "2\r\n5\r\n38400\r\n", {}, 1, "DOOR32.SYS has 3 lines, not 11"},
      {"a handle that is no number", Door32(2, 0, "Osric Vale", "", 1).replace(3, 1, "x"), {}, 1, "line 2"},
      {"a node out of range", Door32(2, 5, "Osric Vale", "", 1000), {}, 1, "line 11"},
      {"a node without its node file", Door32(0, 0, "Osric Vale", "", 9), {}, 1, "has no NODE9.DAT"},
      {"a serial handle not open", Door32(1, 77, "Osric Vale", "", 1), {}, 1, "serial handle 77 is not open"},
      {"a line that is not there",
       Door32(0, 0, "Osric Vale", "", 1),
       {"--line", "/dev/no-such-tty"},
       1,
       "there is no device /dev/no-such-tty"},
      {"an unknown option",
       Door32(0, 0, "Osric Vale", "", 1),
       {"--colour", "3"},
       2,
       "--colour is not an option"},
      {"a charset that is none",
       Door32(0, 0, "Osric Vale", "", 1),
       {"--charset", "latin1"},
       2,
       "--charset wants cp437, utf8 or auto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(root / "DOOR32.SYS", c.dropFile);
    std::string command = "'" + testsupport::BuiltProgram("vornhost") + "' door '" + vorn.string() + "' '" +
                          (root / "DOOR32.SYS").string() + "'";
    for (const auto& e : c.extra) command += " '" + e + "'";
    // The shell empties the err file for each case, so the text found there comes from this run.
    // std::system returns a wait status, which has to be decoded before it is compared with the
    // expected code.
    const int status =
        std::system((command + " </dev/null >/dev/null 2>'" + (root / "err").string() + "'").c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code);
    EXPECT_NE(ReadFile(root / "err").find(c.said), std::string::npos) << ReadFile(root / "err");
  }
}

}  // namespace
