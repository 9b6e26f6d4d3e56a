#pragma once
// A line: what a COM port is connected to, as the UART or the FOSSIL driver sees it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// The modem's status lines as the UART's modem status register sees them.
struct ModemLines {
  bool cts = true, dsr = true, ri = false, dcd = true;
};

class Line {
 public:
  virtual ~Line() = default;
  virtual void Send(const uint8_t* bytes, size_t count) = 0;  // queued, leaves in batches
  virtual size_t Receive(uint8_t* bytes, size_t max) = 0;     // what has arrived, never waits
  virtual bool ByteWaiting() = 0;
  // Whether the line holds bytes it has already taken from the system and not yet handed over;
  // a line that cannot tell says it may.
  virtual bool HoldsReceived() { return true; }
  // Whether the system had nothing more for the line at its last read and everything read has
  // been handed over: only a wait on its descriptor can tell of more. A line that cannot tell
  // says no.
  virtual bool ReadDry() { return false; }
  virtual bool Carrier() = 0;
  virtual void SetSpeed(uint32_t baud) { (void)baud; }
  virtual void Flush() {}    // hands what is queued to the system without waiting
  virtual void Drain() = 0;  // everything queued reaches the other end (or the line is gone)
  virtual void Close() = 0;
  virtual int PollDescriptor() { return -1; }  // readable when bytes may have arrived
  // Where the line has no modem lines of its own, the modem is ready (CTS, DSR) and carrier
  // detect follows Carrier; a hang-up drops only carrier detect.
  virtual ModemLines Modem() {
    ModemLines m;
    m.dcd = Carrier();
    return m;
  }
  // The modem lines when a wait has just found the descriptor ready with these poll events
  // (POLLIN, POLLHUP ...): a line whose carrier is "not hung up" reads a hang-up from them
  // instead of asking the system again.
  virtual ModemLines ModemWhenReady(short events) {
    (void)events;
    return Modem();
  }
  // A line that takes bytes only as fast as its bit rate carries them (a serial device): the
  // UART's transmitter is busy for each byte's time. Sockets and ptys take them at once.
  virtual bool Paced() { return false; }
  // Whether a hang-up shows on the descriptor and so ends a wait by itself; a line whose
  // carrier is read from modem lines (a serial port) must be looked at for it instead.
  virtual bool HangUpWakes() { return true; }
  // Bytes that found no room on the way out yet; they leave when the machine is next serviced.
  virtual bool OutputWaiting() { return false; }
  // Whether a wait that watches the line's descriptor needs no end of its own for the line.
  bool WakesAWaitByItself() { return HangUpWakes() && !OutputWaiting(); }
};

// The line behind COM port n (1..4), from whatever the machine's start-up plugged in (the real
// PC: what the environment names; tests: a line of their own); null when there is none.
using LineFactory = std::function<std::unique_ptr<Line>(int port)>;
std::unique_ptr<Line> OpenComLine(int port);
void SetLineFactory(LineFactory factory);

}  // namespace platform
