#pragma once
// The local screen put aside and brought back, one slot for each of the sysop's uses.
namespace door {

enum class ScreenSlot { HotKey = 0, Information = 1 };
void SaveLocalScreen(ScreenSlot slot);
void RestoreLocalScreen(ScreenSlot slot);

}  // namespace door
