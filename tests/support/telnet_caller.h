#pragma once
// A telnet caller of the test's own, for hosts that take callers on a socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437/cp437.h"
#include "platform/host/screen_view.h"
#include "tests/support/loopback.h"
#include "tests/support/pty_harness.h"

namespace testsupport {

// A caller's terminal of code page 437 on a telnet socket: every byte drawn as its glyph, the
// telnet protocol taken out, the cursor position request answered or not.
class TelnetCaller {
 public:
  TelnetCaller(int port, bool answers) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    connected_ = ConnectToLoopback(fd_, port);
    if (answers) screen_.onReply = [this](std::string_view reply) { Send(std::string(reply)); };
  }
  ~TelnetCaller() { close(fd_); }
  bool Connected() const { return connected_; }
  void Send(const std::string& bytes) {
    ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)sent;
  }
  // Reads until the data or the screen holds needle; false when neither does within ms or the
  // line closed first.
  bool WaitFor(const std::string& needle, int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Holds(needle)) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return Holds(needle);
      for (ssize_t i = 0; i < n; ++i) Take(static_cast<uint8_t>(buffer[i]));
    }
    return true;
  }
  // Reads until the other end closes the line; false when it is still open after ms.
  bool WaitForClose(int ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      for (ssize_t i = 0; i < n; ++i) Take(static_cast<uint8_t>(buffer[i]));
    }
    return false;
  }
  const VtScreen& Screen() const { return screen_; }
  bool Holds(const std::string& needle) const {
    return data.find(needle) != std::string::npos || screen_.Text().find(needle) != std::string::npos;
  }

  std::string data;  // every byte of data received, the telnet protocol taken out

 private:
  void Take(uint8_t byte) {
    switch (phase_) {
      case Phase::Data:
        if (byte == 255) {
          phase_ = Phase::Iac;
          return;
        }
        break;
      case Phase::Iac:
        if (byte == 255) break;
        phase_ = byte == 250 ? Phase::Sub : byte >= 251 ? Phase::Option : Phase::Data;
        return;
      case Phase::Option: phase_ = Phase::Data; return;
      case Phase::Sub:
        if (byte == 255) phase_ = Phase::SubIac;
        return;
      case Phase::SubIac: phase_ = byte == 240 ? Phase::Data : Phase::Sub; return;
    }
    phase_ = Phase::Data;
    data += static_cast<char>(byte);
    screen_.Feed(byte < 128 ? std::string(1, static_cast<char>(byte)) : platform::Cp437ToUtf8(byte));
  }

  enum class Phase { Data, Iac, Option, Sub, SubIac };
  Phase phase_ = Phase::Data;
  int fd_ = -1;
  bool connected_ = false;
  VtScreen screen_;
};

}  // namespace testsupport
