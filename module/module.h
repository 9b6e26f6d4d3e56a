#pragma once
// The module's game: start-up and menus, the colour-code writer, VORN's files, the ledger,
// the news, the house, the kitchen, the computer, the status and credits.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_formats/record.h"

namespace module {

// State of one visit.
extern PlayerRecord Player;
extern VisitLedger Ledger;
extern int32_t GameDay;
extern bool AlreadyPlayed;
extern bool PlayerLoaded;

constexpr const char* SeparatorLine = "`8-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";

// Start-up and main menu.
void RunModule();
void MainMenu();
// The key a menu waits for, upper-cased and not echoed.
char ReadMenuKey();
void PausePrompt();
void ModuleExit();
// The module's exit steps, in front of the door layer's: ModuleExit after the work left for
// after the last answer.
void InstallModuleExitSteps();
void ResetModule();  // program-start state (tests run several visits in one process)

// Colour-code writer.
void WriteCoded(std::string_view text);
void WriteCodedLine(std::string_view text);
void PauseDot();
void TypeSlow(std::string_view text);
void TypeFast(std::string_view text);

// VORN's data files and the lock files.
void LoadPlayer(int16_t n);
void SavePlayer(int16_t n);
bool ReadGameDay(int32_t* day);  // false when TIME.DAT does not exist
std::string LockFileName(const std::string& dataFile);
void TakeLock(const std::string& dataFile);
void ReleaseLock(const std::string& dataFile);
// Lets go of every lock file this node still holds, leaving the files where they are, as a
// node that ends leaves them (for runs of several visits in one process).
void LetGoOfLocks();
// Says in GORVIK.LOG and on the local screen what VORN's directory's disk lacks that nodes on
// several machines need, when it is a network disk and something is seen missing.
void CheckSharedDirectory();
double SecondsOfDay();
bool TimedOut(double start, int limitSeconds);
// Waits for a turn another node may hold, at most longestSeconds: take(ms) blocks for at most
// ms and says whether the turn is ours; the node looks up from the wait every tenth of a
// second (a caller gone ends the visit). False when the time passed.
bool WaitForTurn(const std::function<bool(int ms)>& take, int longestSeconds);

// The visit ledger.
void LoadLedger();
void SaveLedger();
void StartNewDay(int32_t day);
void ApplyVisitRule();  // load, new day, test and clear the caller's flag, save

// Daily news.
// A full disk is said in *diskFull when it is given (the file is then as it was), else it is an
// unexpected failure like any other.
void NewsEntry(const std::vector<std::string>& lines, bool* diskFull = nullptr);
void NewsGold(int32_t amount);
void NewsBeatenUp();
void NewsIllness();
void NewsGems();
void NewsExperience(int32_t amount);
void NewsAnnouncement(const std::string& text, bool* diskFull = nullptr);
void PostAnnouncement();

// Random draws: uniform over 0 .. n - 1.
void SeedRandom(uint64_t seed);
void SeedRandomFromClock();
uint32_t RandomBelow(uint32_t n);
// For tests: the next draws give these numbers (each taken modulo its n); seeding drops them.
void ForceNextDraws(const std::vector<uint32_t>& draws);

// The house, the computer switch, the kitchen and the wine.
uint16_t PouchBound(int16_t level);
int16_t ExperienceAward(int16_t level);
// Shared by the switch and the wine: the award E added to the experience (held at its
// limit), returning E; a pouch of 1 .. B gold drawn; gold added, set to limit on overflow.
int32_t AwardExperience();
int32_t DrawPouch();
void AddGold(int32_t amount, int32_t limit);
void HouseMenu();
void ComputerSwitch();
void KitchenMenu();
void DrinkWine();

// The BBS computer; its wall is module/wall.h.
void ComputerMenu();

// Status and credits.
void StatusScreen();
void CreditsScreen();

}  // namespace module
