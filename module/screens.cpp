/*
 * Draws two full screens through the colour-code writer, each ending in the pause prompt. The
 * status screen walks a table of positions, labels and value functions over the loaded player
 * record; the credits are a fixed list of lines.
 */
#include <string>

#include "door/console.h"
#include "door/numbers.h"
#include "door/text.h"
#include "module/module.h"

namespace module {

namespace {

std::string Number(int32_t n) { return door::FormatThousands(n); }

// One field of the status screen. The value is a plain function pointer, which a lambda can become
// only if it captures nothing, so the rows read the global Player when they are drawn and not when
// the table is built.
struct StatusRow {
  int column, row;
  const char* label;
  std::string (*value)();
  bool lineEnd;
};

// Each label sets its own colours, so colour codes in a weapon or armour name stop at the
// next label. Other control bytes of VORN's texts never reach the caller.
constexpr StatusRow kStatusRows[] = {
    {2, 6, "`r0`0Experience   : `%", [] { return Number(Player.Experience()); }, true},
    {2, 7, "`r0`0Level        : `%", [] { return Number(Player.Level()); }, false},
    {34, 7, "`r0`0Hitpoints           : `%",
     [] { return Number(Player.HitPoints()) + " of " + Number(Player.MaxHitPoints()); }, true},
    {2, 8, "`r0`0Forest Fights: `%", [] { return Number(Player.ForestFights()); }, true},
    {34, 8, "`r0`0Player Fights Left  : `%", [] { return Number(Player.PlayerFights()); }, true},
    {2, 9, "`r0`0Gold in hand : `%", [] { return Number(Player.Gold()); }, true},
    {34, 9, "`r0`0Gold in bank        : `%", [] { return Number(Player.Bank()); }, true},
    {2, 10, "`r0`0Weapon       : `%", [] { return door::WithoutControlCharacters(Player.Weapon()); }, true},
    {34, 10, "`r0`0Attack Strength     : `%", [] { return Number(Player.Attack()); }, true},
    {2, 11, "`r0`0Armor        : `%", [] { return door::WithoutControlCharacters(Player.Armour()); }, true},
    {34, 11, "`r0`0Defense Strength    : `%", [] { return Number(Player.Defence()); }, true},
    {2, 12, "`r0`0Charm        : `%", [] { return Number(Player.Charm()); }, true},
    {34, 12, "`r0`0Gems                : `%", [] { return Number(Player.Gems()); }, true},
};

// A hex escape swallows every hex digit that follows it, so the character after one must not be
// 0-9 or a letter from A to F; here a space, a backtick or another escape ends it.
constexpr const char* kCredits[] = {
    "`c`r0`0 `%Credits",
    SeparatorLine,
    "",
    " `5\xFE`8 Gorviks World `%v0.2\xE1 `8\xC4\xC4`5\xC4\xC4`#\xC4\xC4",
    "`5  Written by Quillwick of the Sable Kettle crew.  This is a special copy.",
    "`3  Put together with a C++20 compiler, one text editor and much cold tea.",
    "",
    " `!\xDA\xC4 `3Thanks to everyone who worked on this module, big or small.",
    " `!\xC0\xC4 `3Greets to Marrow Finch and Tansy Dobbin, see you on the boards.",
    "",
};

}  // namespace

void StatusScreen() {
  WriteCodedLine("`c `%Your Status " + door::WithoutControlCharacters(Player.Name()));
  WriteCodedLine(SeparatorLine);
  // Rows are placed by absolute position, but the last entry should stay the lowest on the screen:
  // its line end leaves the cursor where the blank line and the prompt go.
  for (const StatusRow& row : kStatusRows) {
    door::MoveCursor(row.column, row.row);
    std::string text = row.label + row.value();
    // Level is the one row written without a line end; the hit points that follow set their own
    // position on the same screen row.
    if (row.lineEnd) {
      WriteCodedLine(text);
    } else {
      WriteCoded(text);
    }
  }
  WriteCodedLine("");
  PausePrompt();
}

void CreditsScreen() {
  // The list carries its own heading and separator, so a new credit line needs only a new entry.
  for (const char* line : kCredits) WriteCodedLine(line);
  PausePrompt();
}

}  // namespace module
