#pragma once
// Text routines shared by the module, the door layer and GWCFG: padding, the visible part of a
// colour-coded text, the words for a flag.
#include <string>

namespace door {

void PadRight(std::string& text, int n);
std::string VisibleText(const std::string& text);
void TruncateVisible(std::string& text, int width);
std::string FitVisible(std::string text, int width);
std::string BoolText(bool b);

}  // namespace door
