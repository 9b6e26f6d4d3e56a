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

void MemoryLine::Send(const uint8_t* bytes, size_t count) {
  sent.append(reinterpret_cast<const char*>(bytes), count);
}

bool MemoryLine::ByteWaiting() {
  if (incoming.empty() && onEmpty) onEmpty(*this);
  return !incoming.empty();
}

size_t MemoryLine::Receive(uint8_t* bytes, size_t max) {
  if (incoming.empty() && onEmpty) onEmpty(*this);
  size_t n = 0;
  while (n < max && !incoming.empty()) {
    bytes[n++] = incoming.front();
    incoming.pop_front();
  }
  return n;
}

void SetLineFactory(LineFactory f) { factory = std::move(f); }

std::unique_ptr<Line> OpenComLine(int port) {
  if (factory) return factory(port);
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
