#pragma once
// What the three local interpreters share: the escape character, the longest sequence kept,
// the screen's last cell, the ANSI colour digits as the console's colours. Each interpreter's
// program-start state is put back through its own reset.
#include <cstddef>
#include <cstdint>

#include "platform/pc/pc.h"

namespace screen {

constexpr uint8_t kEsc = 27;
constexpr size_t kSequenceCapacity = 255;
constexpr int kLastColumn = platform::TextScreen::kColumns;
constexpr int kLastRow = platform::TextScreen::kRows;

// ANSI colour digit to the console's colour number.
constexpr uint8_t kNormalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

void ResetTextInterpreters();
void ResetCharInterpreter();

}  // namespace screen
