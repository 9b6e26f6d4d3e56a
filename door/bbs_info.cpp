/*
 * Draws a page of session settings on the local screen and takes it away again after a key press.
 * ShowBbsInfo saves the screen, prints values straight from DoorState, waits in LocalMorePrompt
 * and restores the same slot. That wait reads the local keyboard only and runs no time, carrier or
 * inactivity guard.
 */
#include "door/console.h"
#include "door/door_state.h"
#include "door/handoff.h"
#include "door/numbers.h"
#include "door/screen_slots.h"
#include "door/sysop.h"
#include "door/text.h"
#include "interpreters/interpreters.h"
#include "platform/pc/pc.h"

namespace door {

void LocalMorePrompt() {
  // The prompt is always green, even on a MONO node, and LocalForeground keeps its value.
  auto& attribute = platform::Screen().attribute;
  attribute = platform::WithForeground(attribute, 2);
  screen::LocalWriteCoded("<MORE>");
  // The key's value is dropped; an extended key's second byte is taken too, so an arrow counts as
  // one press.
  ReadLocalKey();
  // Six backspaces, six blanks over <MORE>, six backspaces: the cursor ends where the prompt
  // began.
  screen::LocalWriteCoded("\b\b\b\b\b\b      \b\b\b\b\b\b");
}

void ShowBbsInfo() {
  SaveLocalScreen(ScreenSlot::Information);
  platform::Screen().ClrScr();
  const auto& s = DoorState;
  // One index serves both name tables; a type above 14, such as 20, uses entry 0.
  const int type = s.BbsType <= 14 ? s.BbsType : 0;
  std::string dropFile = DropFileNames[type];
  for (char& c : dropFile) {
    // 48 is the code of '0', so on node 3 every lower-case x in the name becomes 3.
    if (c == 'x') c = static_cast<char>(48 + s.NodeNumber);
  }
  using screen::LocalWriteCodedLine;
  LocalWriteCodedLine("");
  LocalWriteCodedLine(
      "`0\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
      "\xC4\xC4\xC4\xC4\xC4\xBF");
  LocalWriteCodedLine("\xB3 `%VORN V3.50  BBS Information`0 \xB3");
  LocalWriteCodedLine(
      "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
      "\xC4\xC4\xC4\xC4\xC4\xD9");
  LocalWriteCodedLine("");
  LocalWriteCodedLine("     `2Baud rate`%: `0" + IntToText(s.BaudRate));
  LocalWriteCodedLine("         `2Local`%: `0" + BoolText(s.LocalMode));
  LocalWriteCodedLine("      `2Graphics`%: `0" + IntToText(s.GraphicsMode));
  LocalWriteCodedLine("     `2Time left`%: `0" + IntToText(s.TimeLeft));
  LocalWriteCodedLine("      `2Com Port`%: `0" + IntToText(s.ComPort));
  LocalWriteCodedLine("          `2User`%: `0" + s.UserFirstName + " " + s.UserLastName);
  LocalWriteCodedLine("  `2Access level`%: `0" + IntToText(s.AccessLevel));
  LocalWriteCodedLine("   `2Node number`%: `0" + IntToText(s.NodeNumber));
  screen::LocalWriteCoded("   `2Locked Baud`%: `0");
  LocalWriteCodedLine(s.LockedBaud == 0 ? std::string("Not Locked") : IntToText(s.LockedBaud));
  LocalWriteCodedLine("");
  LocalWriteCodedLine(std::string("  `2Software    `%: `0") + BbsSoftwareNames[type]);
  LocalWriteCodedLine("  `2Drop file   `%: `0" + dropFile);
  LocalWriteCodedLine("  `2Drop Path   `%:`0 " + s.DropPath);
  LocalWriteCodedLine("");
  LocalMorePrompt();
  RestoreLocalScreen(ScreenSlot::Information);
}

}  // namespace door
