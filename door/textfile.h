#pragma once
// A text file copied to the caller and the local screen, with the colour codes it holds
// turned into colours.
#include <string>

namespace door {

void ShowTextFile(const std::string& name);

}  // namespace door
