#include "platform/pc/fossil.h"

#include <poll.h>

#include <memory>

#include "platform/pc/line.h"
#include "platform/program/program_end.h"

namespace platform {

namespace {

constexpr uint16_t kPorts = 4;
std::unique_ptr<Line> lines[kPorts];
std::vector<Registers>* callLog = nullptr;

// The carrier each port's line showed when last asked, and whether a line with a descriptor
// was found with nothing waiting since the program last waited. A status call asks the line,
// except that a quiet line is asked again only after the program's next wait (FlushFossil) or
// a byte taken; the answers to speed and transmit calls (which nobody reads) give what was last
// seen. So a wait loop's passes and a screen of output do not ask the system every time.
bool carrierSeen[kPorts] = {};
bool quiet[kPorts] = {};

Line* LineOf(const Registers& r) { return r.dx < kPorts ? lines[r.dx].get() : nullptr; }

// AH line status (data ready, room to transmit, output empty), AL modem status (bit 3 is
// always set; carrier detect). Data ready is only looked for when asked for the status.
uint16_t Status(const Registers& r, bool look = true) {
  Line* line = LineOf(r);
  if (line == nullptr) return 0x0008;
  uint8_t ah = 0x60;
  if (look && !quiet[r.dx]) {
    if (line->ByteWaiting()) ah |= 0x01;
    carrierSeen[r.dx] = line->Carrier();
    quiet[r.dx] = (ah & 0x01) == 0 && line->PollDescriptor() >= 0;
  }
  uint8_t al = 0x08;
  if (carrierSeen[r.dx]) al |= 0x80;
  return static_cast<uint16_t>(ah << 8 | al);
}

uint16_t ReceiveWaiting(Line* line) {
  if (line == nullptr) return 0x8000;
  for (;;) {
    uint8_t byte = 0;
    if (line->Receive(&byte, 1) == 1) return byte;
    // Waiting needs something to wait on; a lost caller or an end request ends it too.
    const int fd = line->PollDescriptor();
    if (fd < 0 || !line->Carrier() || EndRequested()) return 0x8000;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 100);
  }
}

}  // namespace

uint32_t FossilBaud(uint8_t parameters) {
  constexpr uint32_t kBaud[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
  return kBaud[parameters >> 5];
}

void RecordFossilCalls(std::vector<Registers>* log) { callLog = log; }

void FossilInterrupt(Registers& r) {
  if (callLog != nullptr) callLog->push_back(r);
  Line* line = LineOf(r);
  switch (r.Ah()) {
    case 0x00:
      if (line != nullptr) line->SetSpeed(FossilBaud(r.Al()));
      r.ax = Status(r, false);
      break;
    case 0x01:
      if (line != nullptr) {
        const uint8_t byte = r.Al();
        line->Send(&byte, 1);
      }
      r.ax = Status(r, false);
      break;
    case 0x02:
      if (r.dx < kPorts) quiet[r.dx] = false;
      r.ax = ReceiveWaiting(line);
      break;
    case 0x03: r.ax = Status(r); break;
    case 0x04:
      if (r.dx >= kPorts) break;
      if (!lines[r.dx]) lines[r.dx] = OpenComLine(r.dx + 1);
      if (lines[r.dx]) carrierSeen[r.dx] = lines[r.dx]->Carrier();
      quiet[r.dx] = false;
      // A port with nothing behind it is not one this driver serves: AX stays as it was.
      if (lines[r.dx]) {
        r.ax = 0x1954;
        r.bx = 0x1B05;  // highest function, revision
      }
      break;
    case 0x05:
      if (line != nullptr) {
        line->Flush();
        line->Close();
        lines[r.dx].reset();
      }
      break;
    case 0x08:
      if (line != nullptr) line->Drain();
      break;
    default: break;
  }
}

int FossilPollDescriptor(uint16_t port) {
  return port < kPorts && lines[port] ? lines[port]->PollDescriptor() : -1;
}

bool FossilLinesWake() {
  for (const auto& line : lines)
    if (line && (line->PollDescriptor() < 0 || !line->WakesAWaitByItself())) return false;
  return true;
}

void FlushFossil() {
  for (uint16_t port = 0; port < kPorts; ++port) {
    quiet[port] = false;
    if (lines[port]) lines[port]->Flush();
  }
}

void ResetFossil() {
  for (uint16_t port = 0; port < kPorts; ++port) {
    if (lines[port]) lines[port]->Close();
    lines[port].reset();
    carrierSeen[port] = false;
    quiet[port] = false;
  }
  callLog = nullptr;
}

}  // namespace platform
