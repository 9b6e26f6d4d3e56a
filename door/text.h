#pragma once
// Text routines shared by the module, the door layer and GWCFG: padding, the visible part of a
// colour-coded text, the words for a flag, a caller's text made safe for a shared file.
#include <string>
#include <string_view>

namespace door {

void PadRight(std::string& text, int n);
std::string VisibleText(const std::string& text);
void TruncateVisible(std::string& text, int width);
std::string FitVisible(std::string text, int width);
std::string BoolText(bool b);
// A caller's text as it may go into a shared file: no line breaks, end-of-file marks or
// raw escape sequences (codes below 32 and 127); colour codes stay.
std::string WithoutControlCharacters(std::string_view text);

}  // namespace door
