#pragma once
// The line editor: one line typed in a highlighted field of fixed width, drawn on both
// screens with explicit cursor moves.
#include <cstdint>
#include <string>

#include "platform/pc/pc_keys.h"

namespace door {

// Shared by every field; the Insert key toggles it and the setting stays for later fields.
extern bool EditInsertMode;

// A key for the editor: a character (0 to 255, every byte a caller can type) or an editing
// code above them, 0x100 with the scan code of the PC's key behind it.
using EditKey = uint16_t;
constexpr EditKey EditCode(platform::ScanCode scan) {
  return static_cast<EditKey>(0x100 | static_cast<uint8_t>(scan));
}
constexpr EditKey kEditLeft = EditCode(platform::ScanCode::Left);
constexpr EditKey kEditRight = EditCode(platform::ScanCode::Right);
constexpr EditKey kEditUp = EditCode(platform::ScanCode::Up);
constexpr EditKey kEditDown = EditCode(platform::ScanCode::Down);
constexpr EditKey kEditInsert = EditCode(platform::ScanCode::Ins);
constexpr bool IsEditCode(EditKey k) { return k > 0xFF; }

EditKey ReadEditKey();

// column and row both above 0 place the field there, otherwise it starts at the cursor.
// background above 0 draws it in background and foreground, otherwise in the colours in force.
std::string EditLine(int16_t column, int16_t row, int16_t length, int16_t background, int16_t foreground,
                     const std::string& initialText);

}  // namespace door
