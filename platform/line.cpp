/*
 * Opens a COM port's line through the factory if one is set, otherwise from the environment, with
 * failures logged and the charset translation applied.
 */
#include "platform/line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/caller_charset.h"
#include "platform/sysop_log.h"

namespace platform {

namespace {
LineFactory factory;
}

void SetLineFactory(LineFactory f) { factory = std::move(f); }

std::unique_ptr<Line> OpenComLine(int port) {
  if (factory) return factory(port);
  // A refused value such as fd:70000 gives null without setting errno, so an older error must not
  // reach the log.
  errno = 0;
  std::unique_ptr<Line> line = OpenConfiguredLine(port);
  if (line == nullptr) {
    // Saved before the calls below can change it.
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
