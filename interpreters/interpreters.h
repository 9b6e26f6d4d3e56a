#pragma once
// The local interpreters: colour codes and ANSI sequences turned into operations on the
// node's local text screen.
#include <cstdint>
#include <string_view>

namespace screen {

void LocalWriteCoded(std::string_view text);
void LocalWriteCodedLine(std::string_view text);
void AnsiEcho(std::string_view text);
void ResetAnsiEcho();
void AnsiEchoChar(uint8_t ch);

// Program-start state of all three interpreters.
void ResetInterpreters();

}  // namespace screen
