/*
 * Holds the sysop's ALT-letter keys, with one handler and one name per letter in two arrays that
 * share an index. InstallHotKeys fills both arrays, DispatchHotKey turns a scan code into a letter
 * and runs its handler, and HotKeyHelp lists the letters that have one. Help and chat put the
 * local screen aside in the same HotKey slot and bring it back at their end, so one must not be
 * started inside the other: the inner save would overwrite the outer picture.
 */
#include "door/sysop.h"
#include "platform/pc/pc_keys.h"

namespace door {

std::function<void()> HotKeyHandlers[26];
std::string HotKeyNames[26];

// True means a handler ran and returned; false means the key was not a hot key. The letter indexes
// the table directly, so 'C' gives slot 2.
bool DispatchHotKey(uint8_t code) {
  if (code == 27 || code < 6 || code > 50) return false;
  char letter = platform::LetterOfScan(code);
  if (letter == 0) return false;
  auto& handler = HotKeyHandlers[letter - 'A'];
  if (!handler) return false;
  handler();
  return true;
}

}  // namespace door

#include "door/console.h"
#include "door/door_state.h"
#include "door/screen_slots.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"

namespace door {

namespace {

void Register(char letter, const char* name, std::function<void()> handler) {
  HotKeyHandlers[letter - 'A'] = std::move(handler);
  HotKeyNames[letter - 'A'] = name;
}

void LocalLine(const std::string& text) { LocalConsoleWrite(text + "\r\n"); }

}  // namespace

void InstallHotKeys() {
  for (int i = 0; i < 26; ++i) {
    HotKeyHandlers[i] = nullptr;
    HotKeyNames[i].clear();
  }
  Register('C', "Forced Chat", SysopChat);
  Register('H', "Help", HotKeyHelp);
  Register('I', "System Info", ShowBbsInfo);
  Register('T', "Twit", [] { platform::EndProgram(0); });
}

void HotKeyHelp() {
  SaveLocalScreen(ScreenSlot::HotKey);
  platform::Screen().ClrScr();
  LocalConsoleWrite("\r\n\r\n");
  // The saved screen slot holds cells and cursor but no DoorState colours, so these are kept here
  // and set again before the restore.
  const int16_t foreground = DoorState.LocalForeground, background = DoorState.LocalBackground;
  SetLocalForeground(14);
  const std::string title = " Oldmere 1.00  Hot-Key Help ";
  // As long as the title (28 characters), so the corners line up in a box 30 wide.
  const std::string rule(title.size(), '\xC4');
  LocalLine("\xDA" + rule + "\xBF");
  LocalLine("\xB3" + title + "\xB3");
  LocalLine("\xC0" + rule + "\xD9");
  LocalLine("");
  for (int i = 0; i < 26; ++i) {
    if (!HotKeyHandlers[i]) continue;
    SetLocalForeground(11);
    LocalConsoleWrite(std::string("ALT-") + static_cast<char>('A' + i) + ":  ");
    SetLocalForeground(7);
    LocalLine(HotKeyNames[i]);
  }
  platform::Screen().GotoXY(1, 20);
  SetLocalForeground(10);
  LocalConsoleWrite("- Any key to continue -");
  ReadLocalKey();
  SetLocalForeground(foreground);
  SetLocalBackground(background);
  RestoreLocalScreen(ScreenSlot::HotKey);
}

void SysopChat() {
  SaveLocalScreen(ScreenSlot::HotKey);
  platform::Screen().ClrScr();
  DoorWriteLine("");
  SetForeground(15);
  DoorWriteLine("  You Are In The Presence Of A Higher Being.  (Esc to exit chat)");
  DoorWriteLine("");
  SetForeground(10);
  DoorWrite("  ");
  bool lastSideRemote = false;
  int wrapColumn = 0;
  std::string word;
  uint8_t key = 0;
  auto column = [] { return platform::Screen().WhereX(); };
  do {
    key = GetKey();
    if (DoorState.KeyFromRemote != lastSideRemote) {
      SetForeground(DoorState.KeyFromRemote ? 10 : 2);
      lastSideRemote = DoorState.KeyFromRemote;
    }
    if (key != platform::kEscape) DoorWrite(std::string(1, static_cast<char>(key)));
    if (key == platform::kBackspace) {
      // The echoed backspace has already moved the cursor left; the blank wipes the character and
      // the second backspace returns to its place.
      DoorWrite(" \b");
      if (!word.empty()) word.pop_back();
    } else if (key == platform::kEnter) {
      DoorWrite("\n");
      wrapColumn = 0;
      word.clear();
      LocalConsoleWrite("  ");
    } else if (key == ' ') {
      // Marks where the next word begins; word collects what is typed after it, so the two can be
      // moved together.
      wrapColumn = column();
      word.clear();
    } else if (word.size() < 255) {
      word += static_cast<char>(key);
    }
    // With a blank ending at column 70, six letters bring the cursor to 76: six cells are wiped
    // back to 70 and the word is written again on the next line. With wrapColumn 0 there is no
    // blank to break at, so the line just ends.
    if (column() > 75) {
      if (wrapColumn == 0) {
        DoorWriteLine("");
      } else {
        while (column() > wrapColumn) DoorWrite("\b \b");
        DoorWriteLine("");
        DoorWrite(word);
      }
    }
  } while (key != platform::kEscape);
  DoorWriteLine("");
  SetForeground(15);
  DoorWriteLine("  The Light Leaves You As Quickly As It Came.");
  SetForeground(DoorState.DefaultForeground);
  DoorWriteLine("");
  MorePrompt();
  RestoreLocalScreen(ScreenSlot::HotKey);
  DoorState.ChatHeld = true;
}

}  // namespace door
