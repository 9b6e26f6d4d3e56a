/*
 * Opens a COM port's line and passes it on for translation; a failure is logged with the setting
 * tried and the system's reason.
 */
#include "platform/host/com_lines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/caller_charset.h"
#include "platform/program/sysop_log.h"

namespace platform {

std::unique_ptr<Line> OpenCallerLine(int port) {
  // Cleared first, so that an error left from earlier is not logged as the reason.
  errno = 0;
  std::unique_ptr<Line> line = OpenConfiguredLine(port);
  if (line == nullptr) {
    const int err = errno;
    const std::string name = "GORVIK_COM" + std::to_string(port);
    const char* value = std::getenv(name.c_str());
    const std::string what = value != nullptr ? name + "=" + value : "/dev/ttyS" + std::to_string(port - 1);
    LogEvent("cannot open COM" + std::to_string(port) + " (" + what + ")" +
             (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
  }
  return WithConfiguredCharset(std::move(line));
}

}  // namespace platform
