/*
 * Opens COM lines through one replaceable factory; while none is set, callers get null.
 */
#include "platform/pc/line.h"

namespace platform {

namespace {
LineFactory factory;
}

void SetLineFactory(LineFactory f) { factory = std::move(f); }

std::unique_ptr<Line> OpenComLine(int port) { return factory ? factory(port) : nullptr; }

}  // namespace platform
