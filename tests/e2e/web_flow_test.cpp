// A slow browser caller of serve --web: the page's WebSocket spoken by hand over a socket with a
// small receive buffer, so that the bridge's queue to the page is what holds the node's output.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/pty_harness.h"
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The page's side of the WebSocket: the handshake the bridge accepts, masked binary frames out,
// the payloads of the frames in, read only as fast as the test asks.
class SlowPage {
 public:
  explicit SlowPage(int port) : port_(port) {}
  ~SlowPage() {
    if (fd_ >= 0) close(fd_);
  }

  testing::AssertionResult Connect() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Small before connect, so that the window offered stays small.
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (!testsupport::ConnectToLoopback(fd_, port_))
      return testing::AssertionFailure() << "connect: " << std::strerror(errno);
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: gorvik-caller\r\n\r\n";
    if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      return testing::AssertionFailure() << "request not written";
    std::string answer;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (answer.find("\r\n\r\n") == std::string::npos) {
      if (!ReadSome(&answer, 1, deadline)) return testing::AssertionFailure() << "no upgrade: " << answer;
    }
    const size_t end = answer.find("\r\n\r\n") + 4;
    raw_ = answer.substr(end);
    if (answer.rfind("HTTP/1.1 101", 0) != 0) return testing::AssertionFailure() << answer;
    return testing::AssertionSuccess();
  }

  // One message, as the page sends a key or a paste.
  void Send(const std::string& bytes) {
    std::string frame = "\x82";
    if (bytes.size() < 126) {
      frame += static_cast<char>(0x80 | bytes.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(bytes.size() >> 8);
      frame += static_cast<char>(bytes.size() & 0xFF);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (size_t i = 0; i < bytes.size(); ++i) frame += static_cast<char>(bytes[i] ^ mask[i % 4]);
    ASSERT_EQ(write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }

  // Reads at most limit bytes off the socket (waiting up to the deadline for some), then takes
  // whatever whole frames have come; false when nothing came or the call ended.
  bool Read(size_t limit, Clock::time_point deadline) {
    if (!ReadSome(&raw_, limit, deadline)) return false;
    TakeFrames();
    return true;
  }
  // Reads as fast as the bridge sends until text has arrived count times in all.
  testing::AssertionResult ReadUntil(const std::string& text, size_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Count(text) < count)
      if (!Read(65536, deadline))
        return testing::AssertionFailure() << Count(text) << " of " << count << " \"" << text << "\"";
    return testing::AssertionSuccess();
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = received_.find(text); at != std::string::npos; at = received_.find(text, at + 1)) ++n;
    return n;
  }
  size_t Received() const { return received_.size(); }

 private:
  bool ReadSome(std::string* to, size_t limit, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return false;
    char buffer[65536];
    const ssize_t n = read(fd_, buffer, std::min(limit, sizeof buffer));
    if (n <= 0) return false;
    to->append(buffer, static_cast<size_t>(n));
    return true;
  }
  void TakeFrames() {
    for (;;) {
      if (raw_.size() < 2) return;
      const auto* b = reinterpret_cast<const uint8_t*>(raw_.data());
      size_t length = b[1] & 0x7F, header = 2;
      if (length == 126) {
        if (raw_.size() < 4) return;
        length = static_cast<size_t>(b[2]) << 8 | b[3];
        header = 4;
      } else if (length == 127) {
        if (raw_.size() < 10) return;
        length = 0;
        for (int i = 2; i < 10; ++i) length = length << 8 | b[i];
        header = 10;
      }
      if (raw_.size() < header + length) return;
      if ((b[0] & 0x0F) <= 2) received_.append(raw_, header, length);
      raw_.erase(0, header + length);
    }
  }

  int port_;
  int fd_ = -1;
  std::string raw_;       // bytes off the socket, not yet a whole frame
  std::string received_;  // the payloads so far
};

// The peak resident memory of a process so far, in kilobytes.
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// A sanitizer's allocator keeps freed memory aside and adds its own to every block: the
// process's memory then tells nothing of the bridge's queue.
#if !defined(__has_feature)
#define __has_feature(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || __has_feature(thread_sanitizer)
constexpr bool kMemoryTells = false;
#else
constexpr bool kMemoryTells = true;
#endif

// The bridge holds the node back once its queue to the page is 64 KiB long; far less than the
// wall stays in its memory however often the page falls behind.
constexpr long kMostGrowthKb = 2048;
constexpr size_t kWallBytes = 6u * 1024 * 1024;

TEST(WebFlow, ASlowPageHoldsTheNodeBackEachTimeItFallsBehind) {
  testsupport::ScratchDir scratch("gorvik-web-flow");
  ASSERT_TRUE(testsupport::LaySampleVorn(scratch.Path()));
  // A wall far larger than any node writes: one key sends it all.
  const std::string line = std::string(76, 'w') + "\r\n";
  std::string wall;
  while (wall.size() < kWallBytes) wall += line;
  testsupport::WriteFile(scratch.Path() / "wall.dat", wall);
  testsupport::PtyOptions options;
  options.path = testsupport::BuiltProgram("vornhost");
  options.args = {"serve", scratch.Path().string(), "--port", "0", "--web", "0"};
  testsupport::PtyProgram serve(options);
  const std::string announced = "web callers on http://127.0.0.1:";
  ASSERT_TRUE(serve.WaitForText(announced, 10000));
  serve.Pump(200);
  const int port = std::atoi(serve.Output().c_str() + serve.Output().find(announced) + announced.size());
  ASSERT_GT(port, 0);

  SlowPage page(port);
  ASSERT_TRUE(page.Connect());
  ASSERT_TRUE(page.ReadUntil("Who are you", 1, 10000));
  page.Send("1\r");
  ASSERT_TRUE(page.ReadUntil("You decide to", 1, 20000));
  page.Send("G");  // into the house
  ASSERT_TRUE(page.ReadUntil("You decide to", 2, 20000));
  page.Send("L");  // to the computer
  const std::string menu = "ead the Wall";
  ASSERT_TRUE(page.ReadUntil(menu, 1, 20000));
  const long before = PeakKb(serve.Pid());
  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    page.Send("R");
    // The page falls behind: a frame's worth now and then, while the node could send it all.
    const auto slowEnd = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < slowEnd) {
      page.Read(4096, Clock::now() + std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (kMemoryTells) {
      EXPECT_LT(PeakKb(serve.Pid()) - before, kMostGrowthKb);
    }
    // It catches up, and the whole wall has come through.
    ASSERT_TRUE(page.ReadUntil("ENTER", round, 60000));
    EXPECT_EQ(page.Count(line), round * (wall.size() / line.size()));
    page.Send("\r");
    ASSERT_TRUE(page.ReadUntil(menu, round + 1, 20000));
  }
}

}  // namespace
