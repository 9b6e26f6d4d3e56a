#pragma once
// Small text, number and time routines shared by the module, the door layer and GWCFG.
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
void PadRight(std::string& text, int n);
std::string VisibleText(const std::string& text);
void TruncateVisible(std::string& text, int width);
std::string FitVisible(std::string text, int width);
std::string BoolText(bool b);

int32_t Hundredths();
int32_t DelayHundredths(int32_t n);

enum class ScreenSlot { HotKey = 0, Information = 1 };
void SaveLocalScreen(ScreenSlot slot);
void RestoreLocalScreen(ScreenSlot slot);

int VideoAdapterKind();
void HideCursor();
void UnderlineCursor();
void BlockCursor();

}  // namespace door
