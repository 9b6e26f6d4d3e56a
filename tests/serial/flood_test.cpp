// A flood of received bytes from a caller writing on a thread of its own, taken by the interrupt
// handler while the foreground reads, echoes and waits, and read back by a listener thread.
// Run under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/line_kinds.h"
#include "platform/pc/board.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "serial/port.h"
#include "tests/support/com_port.h"

namespace {

using namespace serial;

// The program's wait as the real PC has it: until a watched descriptor is ready or ms pass.
class PollingClock : public platform::Clock {
 public:
  platform::DosTime Now() override { return {}; }
  void Idle(int maxMs) override {
    std::vector<pollfd> fds;
    for (int fd : platform::WatchedDescriptors()) fds.push_back({fd, POLLIN, 0});
    poll(fds.data(), fds.size(), maxMs < 0 ? 0 : maxMs);
  }
  void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST(Flood, ForegroundAndInterruptsTogether) {
  ResetPortLayer();
  PollingClock clock;
  platform::Clock* const savedClock = platform::ThePc().clock;
  platform::ThePc().clock = &clock;
  int toCaller[2], fromCaller[2];
  ASSERT_EQ(pipe(toCaller), 0);
  ASSERT_EQ(pipe(fromCaller), 0);
  platform::SetLineFactory([&](int) { return platform::OpenRawLine(fromCaller[0], toCaller[1]); });
  testsupport::OpenDefaultComPort(1, false, 115200);
  ASSERT_TRUE(PortLayer.PortOpenResult);

  constexpr size_t kTotal = 32 * 1024;
  constexpr size_t kChunk = 600;  // less than the ring holds: nothing is lost
  std::string pattern;
  for (size_t i = 0; i < kTotal; ++i) pattern += static_cast<char>(i % 127);
  std::atomic<size_t> consumed{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto late = [&] { return std::chrono::steady_clock::now() > deadline; };

  std::thread caller([&] {
    for (size_t sent = 0; sent < kTotal && !late(); sent += kChunk) {
      while (consumed.load() < sent && !late()) std::this_thread::yield();
      ssize_t n = write(fromCaller[1], pattern.data() + sent, std::min(kChunk, kTotal - sent));
      if (n <= 0) break;
    }
  });
  std::string echoed;
  std::thread listener([&] {
    char buffer[4096];
    while (echoed.size() < kTotal && !late()) {
      pollfd p{toCaller[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(toCaller[0], buffer, sizeof buffer);
      if (n <= 0) break;
      echoed.append(buffer, static_cast<size_t>(n));
    }
  });

  std::string got;
  while (got.size() < kTotal && !late()) {
    if (PortByteWaiting()) {
      const uint8_t byte = PortReceiveByte();
      got += static_cast<char>(byte);
      EXPECT_TRUE(PortSendByte(byte));
      consumed.store(got.size());
      continue;
    }
    platform::BeforeWait();
    platform::IdleWait(50);
  }
  PortDrain();
  platform::DrainComLine(1);
  PortClose(1);
  platform::UnplugComLine(1);
  caller.join();
  listener.join();
  EXPECT_EQ(got.size(), kTotal);
  EXPECT_TRUE(got == pattern);
  EXPECT_TRUE(echoed == pattern);

  ResetPortLayer();
  platform::ThePc().clock = savedClock;
  platform::SetLineFactory(nullptr);
  for (int fd : {toCaller[0], toCaller[1], fromCaller[0], fromCaller[1]}) close(fd);
}

}  // namespace
