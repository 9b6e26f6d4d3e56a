#pragma once
// Code page 437, the PC's character set: the glyph the PC shows for each byte and the way back.
#include <cstdint>
#include <string>

namespace platform {

// The UTF-8 form of a code page 437 byte as the PC shows it (control codes as their glyphs).
std::string Cp437ToUtf8(uint8_t ch);
// The Unicode character the PC shows for a byte (0 shows as a blank).
uint32_t Cp437ToUnicode(uint8_t ch);
// The code page 437 byte that shows a Unicode character, or -1 when it has none.
int Cp437FromUnicode(uint32_t codePoint);

// Appends a Unicode character as UTF-8 (the code page's glyphs need at most three bytes).
void AppendUtf8(std::string& out, uint32_t codePoint);

}  // namespace platform
