#pragma once
// The kinds of line a COM port can be connected to (OpenConfiguredLine picks one from
// GORVIK_COMn). Every kind queues its output and hands it to the system in batches, turns a
// caller's DEL into BS, and counts its writes.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pc/line.h"

namespace platform {

// A serial tty or a pty, raw through termios. Carrier is DCD where the device has modem
// lines, otherwise "the other end has not hung up".
std::unique_ptr<Line> OpenDeviceLine(const std::string& path);
// A connected socket spoken to as telnet: character at a time with this end echoing, binary
// both ways. The descriptor is closed with the line.
std::unique_ptr<Line> OpenTelnetLine(int fd);
// Raw bytes read from inFd and written to outFd (a pipe, a terminal, stdio); the descriptors
// are the caller's and stay open.
std::unique_ptr<Line> OpenRawLine(int inFd, int outFd);
// fd:N: a socket as telnet, anything else as raw bytes.
std::unique_ptr<Line> OpenDescriptorLine(int fd);

// What every line has handed to the system since the process started.
struct LineCounters {
  uint64_t bytesWritten = 0;
  uint64_t writeCalls = 0;
};
LineCounters LineTotals();

}  // namespace platform
