// Keys from a caller on a slow line, in real time through each driver: at 2400 bits per second
// one byte takes 4 ms, so the bytes of an arrow key come milliseconds apart. The caller writes
// into a pipe from a thread of its own, pausing between the bytes as the line would.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "door/console.h"
#include "door/door_state.h"
#include "door/sysop.h"
#include "interpreters/interpreters.h"
#include "platform/host/line_kinds.h"
#include "platform/pc/board.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "serial/port.h"
#include "tests/door/door_fixture.h"
#include "tests/support/com_port.h"
#include "tests/support/fakes.h"

namespace {

using door::DoorState;

// The time of day and waits of the real PC.
class RealTimeClock : public platform::Clock {
 public:
  platform::DosTime Now() override {
    timeval now{};
    gettimeofday(&now, nullptr);
    time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 10000)};
  }
  void Idle(int maxMs) override {
    std::vector<pollfd> fds;
    for (int fd : platform::WatchedDescriptors()) fds.push_back({fd, POLLIN, 0});
    poll(fds.data(), fds.size(), maxMs < 0 ? 0 : maxMs);
  }
  void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Bytes the caller sends, each after a pause of its own.
using Script = std::vector<std::pair<int, std::string>>;  // (ms before, bytes)

class SlowLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fromCaller), 0);
    ASSERT_EQ(pipe(toCaller), 0);
    testsupport::ResetDoorPc(clock, keyboard);
    platform::SetLineFactory([this](int) { return platform::OpenRawLine(fromCaller[0], toCaller[1]); });
  }
  void TearDown() override {
    if (caller.joinable()) caller.join();
    serial::ResetPortLayer();
    platform::SetLineFactory(nullptr);
    for (int fd : {fromCaller[0], fromCaller[1], toCaller[0], toCaller[1]}) close(fd);
  }
  // What one case left unread on the line is not the next one's.
  void Open(bool fossil) {
    serial::ResetPortLayer();
    char buffer[256];
    pollfd p{fromCaller[0], POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && read(fromCaller[0], buffer, sizeof buffer) > 0) {
    }
    testsupport::OpenDefaultComPort(1, fossil, 2400);
    ASSERT_TRUE(serial::PortLayer.PortOpenResult);
    auto& s = DoorState;
    s.PortOpen = true;
    s.ComPort = 1;
    s.LocalMode = false;
    s.GraphicsMode = 2;
    s.StatusLineOn = false;
    s.TimeLeft = 60;
    const platform::DosTime now = clock.Now();
    s.StartHour = static_cast<int16_t>(now.hour);
    s.StartMinute = static_cast<int16_t>(now.minute);
    s.StartSecond = static_cast<int16_t>(now.second);
  }
  void Play(Script script) {
    if (caller.joinable()) caller.join();
    written.clear();
    caller = std::thread([this, script] {
      for (const auto& [ms, bytes] : script) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        const auto before = std::chrono::steady_clock::now();
        if (write(fromCaller[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return;
        written.emplace_back(before, std::chrono::steady_clock::now());
      }
    });
  }
  // Whether the caller's first count writes kept to the script within slackMs (read once the
  // caller has been joined): a busy machine may wake the caller's thread late, or take the
  // processor from it around a write. Each byte is timed from the moment before the first
  // write began to the moment its own write ended.
  bool KeptTime(const Script& script, size_t count, int slackMs) const {
    if (written.size() < count) return false;
    int planned = 0;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) planned += script[i].first;
      if (written[i].second - written[0].first > std::chrono::milliseconds(planned + slackMs)) return false;
    }
    return true;
  }
  std::string Received() {
    std::string got;
    char buffer[4096];
    pollfd p{toCaller[0], POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = read(toCaller[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  RealTimeClock clock;
  testsupport::FakeKeyboard keyboard;
  int fromCaller[2] = {-1, -1}, toCaller[2] = {-1, -1};
  std::thread caller;
  // When each of the caller's writes began and ended.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>
      written;
};

TEST_F(SlowLineTest, AnArrowKeyWithItsBytesApartIsOneKeyOnEitherDriver) {
  struct Case {
    const char* name;
    Script script;
    uint8_t key;
  };
  const auto spaced = [](const std::string& bytes, int ms) {
    Script script;
    for (char c : bytes) script.emplace_back(script.empty() ? 0 : ms, std::string(1, c));
    script.emplace_back(60, "z");  // the next key, well after
    return script;
  };
  const Case cases[] = {
      {"up, bytes 4 ms apart", spaced("\x1B[A", 4), 5},
      {"down, bytes 6 ms apart", spaced("\x1B[B", 6), 24},
      {"left, bytes 15 ms apart", spaced("\x1B[D", 15), 19},
      {"a 2400 bit/s line: ESC [ 2 ~ leaves no stray tilde", spaced("\x1B[2~", 4), 'z'},
  };
  // The key's bytes must come within the door's pause after the escape. A run whose caller
  // was woken late says nothing and is run again; one that kept time and failed fails.
  constexpr int kRuns = 5, kSlackMs = 3;
  for (bool fossil : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(fossil ? "FOSSIL: " : "internal: ") + c.name);
      const std::string expected = c.key != 'z' ? std::string{static_cast<char>(c.key), 'z'} : "z";
      int keptTime = 0;
      std::string got;
      for (int run = 0; run < kRuns; ++run) {
        Open(fossil);
        Play(c.script);
        got.clear();
        const int code = platform::RunProgram([&] {
          while (got.size() < expected.size()) {
            got += static_cast<char>(door::GetKey());
            if (got.back() == 'z') break;
          }
        });
        caller.join();
        ASSERT_EQ(code, 0);
        if (got == expected) break;
        keptTime += KeptTime(c.script, c.script.size() - 1, kSlackMs);
      }
      if (got != expected && keptTime == 0)
        GTEST_SKIP() << c.name << ": the caller's thread was late in all " << kRuns << " runs";
      EXPECT_EQ(got, expected) << keptTime << " of " << kRuns << " runs kept time";
    }
  }
}

TEST_F(SlowLineTest, AChatSurvivesASlowArrowKey) {
  for (bool fossil : {false, true}) {
    SCOPED_TRACE(fossil ? "FOSSIL" : "internal");
    Open(fossil);
    door::InstallHotKeys();
    keyboard.keys = {0, 46};  // the sysop's ALT-C
    Play({{20, "h"}, {20, "\x1B"}, {6, "["}, {6, "A"}, {20, "i"}, {30, "\x1B"}, {60, " "}, {30, "k"}});
    uint8_t key = 0;
    EXPECT_EQ(platform::RunProgram([&] { key = door::GetKey(); }), 0);
    EXPECT_EQ(key, 'k');
    const std::string sent = Received();
    const size_t typed = sent.find("h\x05i");
    ASSERT_NE(typed, std::string::npos) << sent;
    EXPECT_NE(sent.find("The Light Leaves You As Quickly As It Came.", typed), std::string::npos);
    caller.join();
    Received();
  }
}

// A line typed ahead (a client that sends a line at once, a paste): each key is answered in
// turn, and the answers leave in one write once no key is left, not one write a key.
TEST_F(SlowLineTest, AnswersToKeysTypedAheadLeaveTogether) {
  for (bool fossil : {false, true}) {
    SCOPED_TRACE(fossil ? "FOSSIL" : "internal");
    Open(fossil);
    Play({{0, "abcdef"}});
    caller.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string keys;
    uint64_t writes = 0;
    EXPECT_EQ(platform::RunProgram([&] {
                const uint64_t before = platform::LineTotals().writeCalls;
                for (int i = 0; i < 6; ++i) {
                  const uint8_t key = door::GetKey();
                  keys += static_cast<char>(key);
                  door::DoorWrite(std::string(1, static_cast<char>(key - 32)));
                }
                platform::BeforeWait();
                writes = platform::LineTotals().writeCalls - before;
              }),
              0);
    EXPECT_EQ(keys, "abcdef");
    EXPECT_EQ(Received(), "ABCDEF");
    EXPECT_EQ(writes, 1u);
  }
}

}  // namespace
