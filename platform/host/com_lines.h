#pragma once
// The lines behind the COM ports on Linux. GORVIK_COM1 .. GORVIK_COM4 name them: a device path
// (a serial tty or a pty), fd:N (a descriptor left open by the host; a socket is spoken to as
// telnet), or stdio. Unset, COM n is /dev/ttyS<n-1>.
#include <memory>

#include "platform/pc/line.h"

namespace platform {

std::unique_ptr<Line> OpenConfiguredLine(int port);  // what GORVIK_COM<port> names
// That line translated for the caller's terminal as GORVIK_CHARSET says; a line that cannot be
// opened is logged, and null.
std::unique_ptr<Line> OpenCallerLine(int port);

}  // namespace platform
