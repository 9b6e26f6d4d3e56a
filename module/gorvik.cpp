#include <string>

#include "door/console.h"
#include "door/door_state.h"
#include "door/startup.h"
#include "module/module.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "platform/program/sysop_log.h"

namespace module {

PlayerRecord Player;
VisitLedger Ledger;
int32_t GameDay = 0;
bool AlreadyPlayed = false;
bool PlayerLoaded = false;

void ResetModule() {
  Player = PlayerRecord();
  Ledger = VisitLedger();
  GameDay = 0;
  AlreadyPlayed = false;
  PlayerLoaded = false;
  LetGoOfLocks();
}

namespace {

// Counts visible characters only, since colour codes take no room: 1 + 5 + 1 for the ENTER form.
// PausePrompt erases exactly this many, so a reworded prompt needs a new width.
constexpr int kPromptWidth = 7;  // "·ENTER·" and "<CLICK>" alike

// Called before DoorStartup, so the message goes to standard output and not through the door's
// console.
void RefuseWithoutParameter() {
  platform::WriteStandardOutput("\r\n");
  platform::Beep(925, 200);
  platform::WriteStandardOutput(
      "Yo! Hey Gorviks World can only be called from inside VORN!\r\n"
      "\r\n"
      "Use GVKCFG.EXE to install it, then just run VORN normally. DoH!\r\n"
      "\"Some people\" \r\n"
      "\r\n");
  platform::EndProgram(0);
}

// The ledger has room for players 0 to 150 only; another number would write outside it, so
// such a visit ends before any file of the game is touched. Two lines, so that neither wraps
// on an 80-column screen whatever the number.
void RefuseOutOfRangePlayer() {
  platform::LogEvent("visit refused: player number outside 0 to 150");
  WriteCodedLine("  `4ERROR: `%Player number " + std::to_string(door::DoorState.PlayerNumber) +
                 " is outside 0 to 150.");
  WriteCodedLine("  `2This visit cannot be kept, sorry.");
  platform::EndProgram(0);
}

void TimeFileMissing() {
  platform::LogEvent("visit refused: TIME.DAT does not exist", "TIME.DAT", 2);
  WriteCodedLine("  `4ERROR: `%Time.dat does not exist.  `2Please play VORN first, it");
  WriteCodedLine("  creates this file.  Actually, this error is impossible to get,");
  WriteCodedLine("  because you have to play VORN to get here.  Strange.  Why am I even");
  WriteCodedLine("  typing this in?  No one will ever read it.  Unless maybe someone");
  WriteCodedLine("  sector edits the game.  In that case, kudos to you, bud!");
  platform::EndProgram(0);
}

void AlreadyPlayedScreen() {
  WriteCodedLine(" `%Welcome to Tellmar Hill");
  WriteCodedLine(SeparatorLine);
  WriteCodedLine("");
  WriteCodedLine("  `5Hey dummie didnt you figure it out? You allready played");
  WriteCodedLine("  this fun game about Gorvik. Next time dont cheat. I may");
  WriteCodedLine("  not be so nice next time. muhhahahah `2");
  WriteCodedLine("");
}

constexpr const char* kWelcome[] = {
    "`c`r0`0`2`c`% Welcome to Tellmar Hill",
    SeparatorLine,
    "",
    "  `7Welcome to a small area far in the wonderfull peacefull",
    "  town of Tellmar Hill. As you come closer you notice that ",
    "  you have come up to the house of Gorvik Vantrell. Also know",
    "  to the rest of the BBS world in 805 as Brisko Freshness. You",
    "  hear some type of spanking noise from the bathroom You look",
    "  around and notice the following choices.",
    "",
    "  `8\xC4`3\xC4`!\xC4.`8G`3.`8o on inside. I dont think his mom is home.",
    "  `8\xC4`3\xC4`!\xC4.`8R`3.`8ead Sign on the wall.",
    "  `8\xC4`3\xC4`!\xC4.`8Y`3.`8our Neat-o Stats.",
    "  `8\xC4`3\xC4`!\xC4.`8H`3.`8ead back to town like a little wimp.",
    "",
};

}  // namespace

void RunModule() {
  auto& state = door::DoorState;
  if (platform::ThePc().args.empty()) RefuseWithoutParameter();
  SeedRandomFromClock();
  PlayerLoaded = false;
  InstallModuleExitSteps();
  door::DoorStartup();
  state.ProgramTitle = "Gorviks World v0.2\xE1";
  WriteCodedLine("`r0`0`2`c");
  if (state.PlayerNumber < 0 || state.PlayerNumber >= VisitLedger::kPlayers) RefuseOutOfRangePlayer();
  if (state.GraphicsMode < 2) {
    WriteCodedLine("  NOTE: You do know that in this IGM *REQUIRES* ANSI terminal");
    WriteCodedLine("  support.  Things will look out of wack in your current settings.");
    WriteCodedLine("  You can switch to ANSI inside of VORN by pressing 3 from the main");
    WriteCodedLine("  menu.  You just better hope your terminal supports it...");
    WriteCodedLine("");
  }
  CheckSharedDirectory();
  if (!ReadGameDay(&GameDay)) TimeFileMissing();
  // The record is read before the ledger is written, so a visit that cannot load it (no
  // PLAYER.DAT, no such record) ends with the ledger untouched and the day's visit kept.
  LoadPlayer(state.PlayerNumber);
  AlreadyPlayed = false;
  ApplyVisitRule();
  PlayerLoaded = true;
  if (AlreadyPlayed) {
    platform::LogEvent("visit refused: already played this game day");
    AlreadyPlayedScreen();
    PausePrompt();
    platform::EndProgram(0);
  }
  // The visit costs one forest fight, whatever is left (0 becomes -1).
  Player.SetForestFights(static_cast<int16_t>(Player.ForestFights() - 1));
  MainMenu();
  platform::EndProgram(0);
}

void MainMenu() {
  for (;;) {
    for (const char* line : kWelcome) WriteCodedLine(line);
    WriteCoded("  `2You decide to... `3[`0G`3] `4:`%");
    const char key = ReadMenuKey();
    WriteCodedLine("");
    WriteCodedLine("");
    switch (key) {
      case 'H':
        WriteCodedLine("  `%You feel a bit like Gorvik and deciede that you better start");
        WriteCodedLine("  and head back to town. Dont worry I wont tell. It's only Gorvik.");
        WriteCodedLine("");
        PausePrompt();
        platform::EndProgram(0);
      case 'Y': StatusScreen(); break;
      case 'R': CreditsScreen(); break;
      default: HouseMenu(); platform::EndProgram(0);
    }
  }
}

char ReadMenuKey() {
  uint8_t key = door::GetKey();
  if (key >= 'a' && key <= 'z') key = static_cast<uint8_t>(key - 'a' + 'A');
  return static_cast<char>(key);
}

void PausePrompt() {
  // Remembered because the prompt's own codes change the foreground; it is put back at the end so
  // the caller's colour carries on.
  const uint8_t foreground = door::DoorState.CurrentForeground;
  WriteCoded("`1");
  WriteCoded(door::DoorState.RipMode ? "<CLICK>" : "\xFA`9ENTER`1\xFA");
  door::GetKey();
  if (door::DoorState.GraphicsMode == 1) {
    WriteCodedLine("");
  } else {
    // Seven steps back, seven blanks over the prompt, seven steps back again: the cursor ends
    // where the prompt began. In graphics mode 1 the prompt stays and a new line follows instead.
    for (int i = 0; i < kPromptWidth; ++i) WriteCoded("\b");
    for (int i = 0; i < kPromptWidth; ++i) WriteCoded(" ");
    for (int i = 0; i < kPromptWidth; ++i) WriteCoded("\b");
  }
  door::SetForeground(foreground);
}

void InstallModuleExitSteps() {
  platform::InstallExitStep(ModuleExit, true);
  // Work left for after the last answer (a wall line's cut) is done before the record is saved
  // and the port closes.
  platform::InstallExitStep(door::DoWorkAfterAnswer, true);
}

void ModuleExit() {
  WriteCodedLine("");
  WriteCodedLine("");
  if (PlayerLoaded) {
    // Must come before the save, or the flag would change in memory only.
    Player.SetCleanFlag(0);
    // A save that fails ends this step with its message; the caller's port still closes.
    try {
      SavePlayer(door::DoorState.PlayerNumber);
    } catch (...) {
      door::CloseConnection();
      throw;
    }
  }
  door::CloseConnection();
}

}  // namespace module
