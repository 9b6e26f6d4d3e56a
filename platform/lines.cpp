#include "platform/line.h"

namespace platform {

// The lines behind the COM ports come with the serial layer; until then no port opens.
std::unique_ptr<Line> OpenConfiguredLine(int port) {
  (void)port;
  return nullptr;
}

}  // namespace platform
