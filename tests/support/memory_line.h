#pragma once
// Lines of the tests' own: an in-memory line that records every byte sent and feeds scripted
// bytes back, and a view of one that the port layer may own and close.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/pc/line.h"

namespace testsupport {

class MemoryLine : public platform::Line {
 public:
  void Send(const uint8_t* bytes, size_t count) override;
  size_t Receive(uint8_t* bytes, size_t max) override;
  bool ByteWaiting() override;
  bool Carrier() override { return carrier; }
  platform::ModemLines Modem() override { return platform::ModemLines{cts, dsr, ri, carrier}; }
  bool Paced() override { return paced; }
  bool HangUpWakes() override { return hangUpWakes; }
  bool OutputWaiting() override { return outputWaiting; }
  void SetSpeed(uint32_t baud) override { speed = baud; }
  void Drain() override { ++drains; }
  void Close() override { closed = true; }
  int PollDescriptor() override { return descriptor; }
  void Feed(const std::string& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

  std::string sent;
  std::deque<uint8_t> incoming;
  bool carrier = true;
  bool cts = true, dsr = true, ri = false;
  bool paced = false;
  bool closed = false;
  uint32_t speed = 0;
  int drains = 0;
  int descriptor = -1;  // what a wait would watch: none, unless a test gives one
  bool hangUpWakes = true;
  bool outputWaiting = false;
  // Called when the program looks for a byte and none is left (a test may feed more,
  // drop the carrier or end the program).
  std::function<void(MemoryLine&)> onEmpty;
};

// The port layer owns what it opens; this view lets a test keep the line after a close.
class LineView : public platform::Line {
 public:
  explicit LineView(MemoryLine& target) : target_(target) {}
  void Send(const uint8_t* bytes, size_t count) override { target_.Send(bytes, count); }
  size_t Receive(uint8_t* bytes, size_t max) override { return target_.Receive(bytes, max); }
  bool ByteWaiting() override { return target_.ByteWaiting(); }
  bool Carrier() override { return target_.Carrier(); }
  platform::ModemLines Modem() override { return target_.Modem(); }
  bool Paced() override { return target_.Paced(); }
  int PollDescriptor() override { return target_.PollDescriptor(); }
  bool HangUpWakes() override { return target_.HangUpWakes(); }
  bool OutputWaiting() override { return target_.OutputWaiting(); }
  void SetSpeed(uint32_t baud) override { target_.SetSpeed(baud); }
  void Flush() override { target_.Flush(); }
  void Drain() override { target_.Drain(); }
  void Close() override { target_.Close(); }

 private:
  MemoryLine& target_;
};

}  // namespace testsupport
