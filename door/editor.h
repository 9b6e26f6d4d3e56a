#pragma once
// The line editor: one line typed in a highlighted field of fixed width, drawn on both
// screens with explicit cursor moves.
#include <cstdint>
#include <string>

namespace door {

// Shared by every field; the Insert key toggles it and the setting stays for later fields.
extern bool EditInsertMode;

// Editing codes ReadEditKey gives in place of cursor keys (so these bytes cannot be typed).
constexpr uint8_t kEditLeft = 129;
constexpr uint8_t kEditRight = 130;
constexpr uint8_t kEditUp = 131;
constexpr uint8_t kEditDown = 132;
constexpr uint8_t kEditInsert = 133;

uint8_t ReadEditKey();

// column and row both above 0 place the field there, otherwise it starts at the cursor.
// background above 0 draws it in background and foreground, otherwise in the colours in force.
std::string EditLine(int16_t column, int16_t row, int16_t length, int16_t background, int16_t foreground,
                     const std::string& initialText);

}  // namespace door
