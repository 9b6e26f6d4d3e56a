#pragma once
// A text file copied to the caller and the local screen, with the colour codes it holds
// turned into colours.
#include <cstdint>
#include <string>

namespace door {

// The foreground of a text file's colour code (1-9, 0, !, @, #, $, %, ^), or -1 for a character
// that is none.
int FileCodeForeground(uint8_t code);

void ShowTextFile(const std::string& name);

}  // namespace door
