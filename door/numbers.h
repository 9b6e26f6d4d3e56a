#pragma once
// Numbers as text and text as numbers, shared by the module, the door layer and GWCFG.
#include <cstdint>
#include <string>
#include <string_view>

namespace door {

std::string IntToText(int32_t n);
int32_t TextToInt(const std::string& text);
// A signed decimal number that is the whole of text: blanks before it, an optional sign, then
// digits to the end. *value is set only when it is Ok and lies within low..high; a run of
// digits is out of range once it passes 2^31, so no length of text wraps round.
enum class DecimalResult { Ok = 0, NoNumber = 1, OutOfRange = 2 };
DecimalResult ParseDecimal(std::string_view text, int64_t* value, int64_t low = INT32_MIN,
                           int64_t high = INT32_MAX);
std::string FormatThousands(int32_t n);

}  // namespace door
