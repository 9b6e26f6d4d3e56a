#pragma once
// Small text, number and time routines shared by the module, the door layer and GWCFG.
#include <cstdint>
#include <string>

namespace door {

std::string IntToText(int32_t n);
int32_t TextToInt(const std::string& text);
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
