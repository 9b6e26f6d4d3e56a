#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/line_kinds.h"

namespace platform {

namespace {

std::atomic<uint64_t> totalBytes{0};
std::atomic<uint64_t> totalWrites{0};

constexpr size_t kFlushAt = 16384;       // a queue this long leaves without waiting for an idle
constexpr size_t kQueueLimit = 1 << 20;  // a caller this far behind is not reading any more
constexpr int kDrainMs = 5000;           // how long the end of a visit waits for a slow caller

using SteadyClock = std::chrono::steady_clock;

int MsUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A descriptor of our own for what fd refers to, non-blocking without touching the host's
// open file (a terminal or a pipe shared with the host). -1 when that is not possible.
int OwnDescription(int fd, int access) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

class FdLine : public Line {
 public:
  FdLine(int inFd, int outFd, bool socket) : inFd_(inFd), outFd_(outFd), socket_(socket) {
    const int flags = fcntl(inFd, F_GETFL);
    blocking_ = !socket && (flags < 0 || (flags & O_NONBLOCK) == 0);
  }
  ~FdLine() override { ReleaseDescriptors(); }

  void Send(const uint8_t* bytes, size_t count) override {
    if (hungUp_ || closed_) return;
    // The UART hands over one byte at a time: straight into the queue where nothing is encoded.
    if (count == 1 && !encodes_) {
      out_.push_back(*bytes);
    } else {
      Encode(bytes, count);
    }
    if (out_.size() >= kFlushAt) [[unlikely]]
      LeaveEarly();
  }

  size_t Receive(uint8_t* bytes, size_t max) override {
    if (inPos_ == in_.size()) Fill();
    size_t n = in_.size() - inPos_;
    if (n > max) n = max;
    if (n > 0) std::memcpy(bytes, in_.data() + inPos_, n);
    inPos_ += n;
    if (inPos_ == in_.size()) {
      in_.clear();
      inPos_ = 0;
    }
    return n;
  }

  bool ByteWaiting() override {
    if (inPos_ == in_.size()) Fill();
    return inPos_ < in_.size();
  }

  bool HoldsReceived() override { return inPos_ < in_.size(); }
  // A line that has seen its caller go is looked at again, so that the machine follows it.
  bool ReadDry() override { return dry_ && inPos_ == in_.size() && !hungUp_ && !closed_; }

  bool Carrier() override {
    if (!hungUp_ && !closed_) CheckHangUp();
    return !hungUp_ && !closed_;
  }

  ModemLines ModemWhenReady(short events) override {
    if (!hungUp_ && !closed_ && (events & HangUpEvents())) HangUp();
    ModemLines m;
    m.dcd = !hungUp_ && !closed_;
    return m;
  }

  void Flush() override { WriteSome(); }
  bool OutputWaiting() override { return !out_.empty() && !hungUp_ && !closed_; }

  void Drain() override {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kDrainMs);
    while (!out_.empty() && !hungUp_ && !closed_) {
      WriteSome();
      if (out_.empty()) break;
      const int left = MsUntil(deadline);
      if (left == 0) break;
      pollfd p{outFd_, POLLOUT, 0};
      if (poll(&p, 1, left) < 0 && errno != EINTR) break;
    }
    AfterDrain();
  }

  void Close() override {
    if (closed_) return;
    WriteSome();
    ReleaseDescriptors();
    closed_ = true;
  }

  int PollDescriptor() override { return closed_ ? -1 : inFd_; }

  // Descriptors closed with the line besides the ones it reads and writes.
  void AlsoClose(int fd) { alsoClose_.push_back(fd); }
  void SetOwnsDescriptors(bool owns) { owns_ = owns; }

 protected:
  virtual void Decode(const uint8_t* raw, size_t count) {
    for (size_t i = 0; i < count; ++i) Deliver(raw[i]);
  }
  virtual void Encode(const uint8_t* bytes, size_t count) { Queue(bytes, count); }
  bool encodes_ = false;  // Encode does more than queue the bytes
  virtual void AfterDrain() {}
  virtual void BeforeRelease() {}

  // Today's terminals send DEL for the backspace key.
  void Deliver(uint8_t byte) { in_.push_back(byte == 127 ? 8 : byte); }
  void Queue(const void* bytes, size_t count) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (count == 1) {
      out_.push_back(*b);
      return;
    }
    out_.insert(out_.end(), b, b + count);
  }
  void HangUp() {
    hungUp_ = true;
    out_.clear();
  }
  // A long queue leaves without waiting for an idle; a caller who takes none of it is gone.
  [[gnu::noinline]] void LeaveEarly() {
    WriteSome();
    if (out_.size() >= kQueueLimit) {
      Drain();
      if (!out_.empty()) HangUp();
    }
  }
  void WriteSome() {
    size_t done = 0;
    while (done < out_.size() && !hungUp_ && !closed_) {
      ssize_t n = socket_ ? send(outFd_, out_.data() + done, out_.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                          : write(outFd_, out_.data() + done, out_.size() - done);
      if (n > 0) {
        totalWrites.fetch_add(1, std::memory_order_relaxed);
        totalBytes.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        HangUp();
        return;
      }
    }
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(done));
  }

  int inFd_, outFd_;
  bool socket_;
  bool hungUp_ = false;
  bool closed_ = false;

 private:
  void Fill() {
    if (hungUp_ || closed_) return;
    uint8_t buffer[4096];
    for (;;) {
      if (blocking_) {
        pollfd p{inFd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
          dry_ = true;
          return;
        }
      }
      ssize_t n =
          socket_ ? recv(inFd_, buffer, sizeof buffer, MSG_DONTWAIT) : read(inFd_, buffer, sizeof buffer);
      // A read that did not fill the buffer took all the system had.
      dry_ = n >= 0 && n < static_cast<ssize_t>(sizeof buffer);
      if (n > 0) {
        Decode(buffer, static_cast<size_t>(n));
        if (inPos_ < in_.size()) return;
        continue;  // only protocol bytes so far
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        dry_ = true;
        return;
      }
      HangUp();  // end of input, or the terminal's other side is gone
      return;
    }
  }

  // A socket's caller who shut down their side has hung up too.
  short HangUpEvents() const {
    return static_cast<short>(POLLHUP | POLLERR | POLLNVAL | (socket_ ? POLLRDHUP : 0));
  }

  void CheckHangUp() {
    pollfd p{inFd_, static_cast<short>(POLLIN | (socket_ ? POLLRDHUP : 0)), 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & HangUpEvents())) HangUp();
  }

  void ReleaseDescriptors() {
    BeforeRelease();
    if (owns_) {
      if (inFd_ >= 0) close(inFd_);
      if (outFd_ >= 0 && outFd_ != inFd_) close(outFd_);
    }
    for (int fd : alsoClose_) close(fd);
    alsoClose_.clear();
    inFd_ = outFd_ = -1;
  }

  bool owns_ = true;
  bool blocking_ = false;  // a descriptor shared with the host: looked at before it is read
  bool dry_ = false;       // the last read took everything the system had
  std::vector<int> alsoClose_;
  std::vector<uint8_t> in_;
  size_t inPos_ = 0;
  std::vector<uint8_t> out_;
};

speed_t SpeedConstant(uint32_t baud) {
  struct Pair {
    uint32_t baud;
    speed_t constant;
  };
  constexpr Pair kSpeeds[] = {{300, B300},     {600, B600},       {1200, B1200},    {2400, B2400},
                              {4800, B4800},   {9600, B9600},     {19200, B19200},  {38400, B38400},
                              {57600, B57600}, {115200, B115200}, {230400, B230400}};
  speed_t best = B300;
  for (const Pair& p : kSpeeds)
    if (p.baud <= baud) best = p.constant;
  return best;
}

// A serial tty or a pty. The modem lines are read where the device has them (a real serial
// port); there the bytes leave at the line's bit rate and output waits for CTS.
class DeviceLine : public FdLine {
 public:
  DeviceLine(int fd, bool isTerminal, const termios& saved, bool modemLines)
      : FdLine(fd, fd, false), terminal_(isTerminal), modemLines_(modemLines), saved_(saved) {}

  bool Carrier() override { return modemLines_ ? Modem().dcd : FdLine::Carrier(); }

  ModemLines Modem() override {
    if (!modemLines_) return FdLine::Modem();
    int bits = 0;
    if (closed_ || ioctl(inFd_, TIOCMGET, &bits) != 0) return ModemLines{false, false, false, false};
    return ModemLines{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RNG) != 0,
                      (bits & TIOCM_CD) != 0};
  }

  ModemLines ModemWhenReady(short events) override {
    return modemLines_ ? Modem() : FdLine::ModemWhenReady(events);
  }

  bool Paced() override { return modemLines_; }
  bool HangUpWakes() override { return !modemLines_; }

  void SetSpeed(uint32_t baud) override {
    if (!terminal_ || closed_) return;
    termios t{};
    if (tcgetattr(inFd_, &t) != 0) return;
    cfsetispeed(&t, SpeedConstant(baud));
    cfsetospeed(&t, SpeedConstant(baud));
    tcsetattr(inFd_, TCSANOW, &t);
  }

 protected:
  // The sysop's settings come back, all but the hang-up on close: closing must never lower
  // DTR, because the board carries on with the caller.
  void BeforeRelease() override {
    if (!terminal_ || inFd_ < 0) return;
    termios restored = saved_;
    restored.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(inFd_, TCSANOW, &restored);
  }

 private:
  bool terminal_;
  bool modemLines_;
  termios saved_;
};

// Character at a time with this end echoing, binary both ways.
constexpr telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

class TelnetLine : public FdLine {
 public:
  explicit TelnetLine(int fd) : FdLine(fd, fd, true) {
    encodes_ = true;
    // Each answer leaves as soon as it is written: a short write must not wait for the
    // caller's delayed acknowledgement of the one before (a no-op on a local socket).
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    telnet_ = telnet_init(kTelnetOptions, OnEvent, 0, this);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    WriteSome();
  }
  ~TelnetLine() override {
    if (telnet_ != nullptr) telnet_free(telnet_);
  }

 protected:
  // One byte at a time. Compression (MCCP) is for what a server sends and was never offered
  // here, but the protocol takes a client's sub-negotiation for it, however it is reached, and
  // would inflate every later byte the caller types: the first that is no compressed data would
  // end the visit. Once it has taken one, the protocol starts afresh, as after a sub-negotiation
  // of no meaning: with plain data after its IAC SE, or with the next byte read as a command
  // after the command that broke it off.
  void Decode(const uint8_t* raw, size_t count) override {
    constexpr char kIac = '\xFF';
    constexpr uint8_t kSe = 240;
    for (size_t i = 0; i < count; ++i) {
      telnet_recv(telnet_, reinterpret_cast<const char*>(raw + i), 1);
      if (!compressionRequested_) continue;
      compressionRequested_ = false;
      telnet_free(telnet_);
      telnet_ = telnet_init(kTelnetOptions, OnEvent, 0, this);
      if (raw[i] != kSe) telnet_recv(telnet_, &kIac, 1);
    }
  }
  // Data leaves with each IAC doubled, as the protocol sends it. Nothing here ever starts
  // compressing what this end sends, so the bytes need not go through the protocol's sender
  // one call at a time.
  void Encode(const uint8_t* bytes, size_t count) override {
    constexpr uint8_t kIac = 0xFF;
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
      if (bytes[i] != kIac) continue;
      Queue(bytes + start, i + 1 - start);
      Queue(&kIac, 1);
      start = i + 1;
    }
    if (start < count) Queue(bytes + start, count - start);
  }

 private:
  static void OnEvent(telnet_t*, telnet_event_t* event, void* user) {
    auto* self = static_cast<TelnetLine*>(user);
    switch (event->type) {
      case TELNET_EV_DATA:
        for (size_t i = 0; i < event->data.size; ++i) self->Data(static_cast<uint8_t>(event->data.buffer[i]));
        break;
      case TELNET_EV_SEND: self->Queue(event->data.buffer, event->data.size); break;
      case TELNET_EV_ERROR: self->HangUp(); break;
      case TELNET_EV_COMPRESS:
        if (event->compress.state == 1) self->compressionRequested_ = true;
        break;
      default: break;
    }
  }

  // The Enter key comes as CR LF or CR NUL from a telnet client: one CR for the door. A
  // session may begin with the LF or NUL of an Enter whose CR the program before us read (the
  // host's or the board's menu, ended as the caller pressed Enter): it counts as after a CR.
  void Data(uint8_t byte) {
    const bool afterCr = afterCr_;
    afterCr_ = byte == '\r';
    if (afterCr && (byte == '\n' || byte == 0)) return;
    Deliver(byte);
  }

  telnet_t* telnet_ = nullptr;
  bool afterCr_ = true;
  bool compressionRequested_ = false;
};

// A caller on stdio at a terminal (over ssh, say): raw for the visit, so that every key comes at
// once and Ctrl-C is a key like any other; the terminal's modes come back when the line closes.
class StdioTerminalLine : public FdLine {
 public:
  StdioTerminalLine(int inFd, int outFd, const termios& saved) : FdLine(inFd, outFd, false), saved_(saved) {}
  ~StdioTerminalLine() override { RestoreModes(); }

 protected:
  void BeforeRelease() override { RestoreModes(); }

 private:
  void RestoreModes() {
    if (restored_) return;
    restored_ = true;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  termios saved_;
  bool restored_ = false;
};

std::unique_ptr<Line> OpenStdioLine() {
  termios saved{};
  // A program in the background of its own terminal would be stopped for changing its modes.
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0 ||
      (foreground >= 0 && foreground != getpgrp()))
    return OpenRawLine(STDIN_FILENO, STDOUT_FILENO);
  termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  const int ownIn = OwnDescription(STDIN_FILENO, O_RDONLY);
  const int ownOut = OwnDescription(STDOUT_FILENO, O_WRONLY);
  auto line = std::make_unique<StdioTerminalLine>(ownIn >= 0 ? ownIn : STDIN_FILENO,
                                                  ownOut >= 0 ? ownOut : STDOUT_FILENO, saved);
  line->SetOwnsDescriptors(false);
  if (ownIn >= 0) line->AlsoClose(ownIn);
  if (ownOut >= 0) line->AlsoClose(ownOut);
  return line;
}

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::unique_ptr<Line> OpenDeviceLine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios saved{};
  const bool terminal = tcgetattr(fd, &saved) == 0;
  int bits = 0;
  const bool modemLines = terminal && ioctl(fd, TIOCMGET, &bits) == 0;
  if (terminal) {
    termios raw = saved;
    cfmakeraw(&raw);
    // Carrier is read from the modem lines, not left to end the program by a hang-up signal,
    // and closing the line leaves DTR up.
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    // On a real serial port the modem's CTS holds output back, as the driver's wait does.
    if (modemLines) raw.c_cflag |= CRTSCTS;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
  }
  return std::make_unique<DeviceLine>(fd, terminal, saved, modemLines);
}

std::unique_ptr<Line> OpenTelnetLine(int fd) { return std::make_unique<TelnetLine>(fd); }

std::unique_ptr<Line> OpenRawLine(int inFd, int outFd) {
  const int ownIn = OwnDescription(inFd, O_RDONLY);
  const int ownOut = OwnDescription(outFd, O_WRONLY);
  auto line = std::make_unique<FdLine>(ownIn >= 0 ? ownIn : inFd, ownOut >= 0 ? ownOut : outFd, false);
  // Only the descriptors opened here belong to the line.
  line->SetOwnsDescriptors(false);
  if (ownIn >= 0) line->AlsoClose(ownIn);
  if (ownOut >= 0) line->AlsoClose(ownOut);
  return line;
}

std::unique_ptr<Line> OpenDescriptorLine(int fd) {
  if (fcntl(fd, F_GETFD) < 0) return nullptr;
  if (IsSocket(fd)) return OpenTelnetLine(fd);
  auto line = OpenRawLine(fd, fd);
  static_cast<FdLine*>(line.get())->AlsoClose(fd);
  return line;
}

std::unique_ptr<Line> OpenConfiguredLine(int port) {
  const std::string name = "GORVIK_COM" + std::to_string(port);
  const char* value = std::getenv(name.c_str());
  const std::string what = value != nullptr ? value : "/dev/ttyS" + std::to_string(port - 1);
  if (what == "stdio") return OpenStdioLine();
  if (what.rfind("fd:", 0) == 0) {
    char* end = nullptr;
    const long fd = std::strtol(what.c_str() + 3, &end, 10);
    if (end == what.c_str() + 3 || *end != '\0' || fd < 0 || fd > 65535) return nullptr;
    return OpenDescriptorLine(static_cast<int>(fd));
  }
  return OpenDeviceLine(what);
}

LineCounters LineTotals() {
  LineCounters c;
  c.bytesWritten = totalBytes.load();
  c.writeCalls = totalWrites.load();
  return c;
}

}  // namespace platform
