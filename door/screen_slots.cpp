#include "door/screen_slots.h"

#include <cstdint>
#include <cstring>

#include "platform/pc/pc.h"

namespace door {

namespace {

struct SaveSlot {
  uint8_t screen[platform::TextScreen::kBytes];
  int column = 1, row = 1;
  bool saved = false;
};
SaveSlot saveSlots[2];

}  // namespace

void SaveLocalScreen(ScreenSlot slot) {
  SaveSlot& s = saveSlots[static_cast<int>(slot)];
  platform::TextScreen& screen = platform::Screen();
  std::memcpy(s.screen, screen.Memory(), sizeof s.screen);
  s.column = screen.CursorColumn();
  s.row = screen.CursorRow();
  s.saved = true;
}

void RestoreLocalScreen(ScreenSlot slot) {
  const SaveSlot& s = saveSlots[static_cast<int>(slot)];
  // A slot never saved holds no picture; putting it up would blank the screen.
  if (!s.saved) return;
  platform::TextScreen& screen = platform::Screen();
  std::memcpy(screen.Memory(), s.screen, sizeof s.screen);
  screen.SetCursorAbsolute(s.column, s.row);
}

}  // namespace door
