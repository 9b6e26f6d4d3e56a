/*
 * Runs the house part of a visit: a menu that leads to the kitchen, the computer or the power
 * switch, and the rewards that depend on the player's level. The switch draws one of four outcomes
 * and then ends the program, so it can be tried once a visit. Rewards change the shared Player
 * record in memory, with 32-bit sums whose negative results are replaced by a limit. The kitchen's
 * wine uses the same reward functions.
 */
#include "door/door_state.h"
#include "door/numbers.h"
#include "module/module.h"
#include "platform/program/program_end.h"

namespace module {

namespace {

constexpr int32_t kExperienceLimit = 220020020;
// A replacement for a sum that wrapped, not a cap: 2,120,000,000 gold is above it and stays.
constexpr int32_t kSwitchGoldLimit = 2100100100;

// An addition as the 32-bit field takes it: a sum that wraps past the top becomes negative.
int32_t WrappedSum(int32_t a, int32_t b) {
  // Unsigned addition wraps by definition; signed overflow is undefined and could let the compiler
  // drop the callers' tests for a negative sum.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void BeatenDown() { Player.SetHitPoints(1); }

}  // namespace

uint16_t PouchBound(int16_t level) {
  // In the 16 bits the draw's bound has: 20 x level^3 wraps at 65536.
  const uint32_t l = static_cast<uint16_t>(level);
  // Level 14 gives 54,880, but level 15 gives 67,500 - 65,536 = 1,964, so a higher level can mean
  // a smaller bound. Level 0 gives 0.
  return static_cast<uint16_t>(20u * l * l * l);
}

int16_t ExperienceAward(int16_t level) {
  // E = 200 x L^2 with L the level (at least 1), held to the 16-bit top of 32767: 200 at
  // level 1, 3,200 at level 4, 20,000 at level 10, 28,800 at level 12; from level 13 on
  // it stays at 32,767.
  const int32_t l = level < 1 ? 1 : level;
  // Level 13 would give 33,800, which a signed 16-bit value cannot hold.
  if (l > 12) return 32767;
  return static_cast<int16_t>(200 * l * l);
}

int32_t AwardExperience() {
  const int16_t award = ExperienceAward(Player.Level());
  int32_t experience = WrappedSum(Player.Experience(), award);
  if (experience < 0) experience = kExperienceLimit;
  Player.SetExperience(experience);
  return award;
}

// The + 1 makes the range 1 to the bound, so 1 to 20 at level 1, and no pouch is empty.
int32_t DrawPouch() { return static_cast<int32_t>(RandomBelow(PouchBound(Player.Level()))) + 1; }

void AddGold(int32_t amount, int32_t limit) {
  int32_t gold = WrappedSum(Player.Gold(), amount);
  // 2,147,483,000 gold plus a pouch of 1,000 wraps to -2,147,483,296, and the player gets the
  // limit instead.
  if (gold < 0) gold = limit;
  Player.SetGold(gold);
}

void HouseMenu() {
  for (;;) {
    WriteCodedLine("`c`r0`0 `%Inside of the House");
    WriteCodedLine(SeparatorLine);
    WriteCodedLine("");
    WriteCodedLine("`7  As you enter his house, you look around to see nuthin but");
    WriteCodedLine("  filth all around you. Seems this family don't know how to clean.");
    WriteCodedLine("  You notice a computer with a BBS on it. Hmmmmm. You look it over");
    WriteCodedLine("  and see not that many calls. Must not be good, and it looks like");
    WriteCodedLine("  he ripped ideas from other bbs. <g>");
    WriteCodedLine("");
    WriteCodedLine(" `8\xC4`3\xC4`!\xC4.`8T`3.`8urn the computer off. No will miss it.");
    WriteCodedLine(" `8\xC4`3\xC4`!\xC4.`8G`3.`8o in the kitchen and get some food.");
    WriteCodedLine(" `8\xC4`3\xC4`!\xC4.`8L`3.`8og on the bbs.");
    WriteCodedLine("");
    WriteCoded("  `2You decide to... `3[`0T`3] `4:`%");
    const char key = ReadMenuKey();
    WriteCodedLine("");
    if (key == 'G') {
      // KitchenMenu does not return, as its loop ends only with the program. ComputerMenu does,
      // and this menu is then drawn again.
      KitchenMenu();
    } else if (key == 'L') {
      ComputerMenu();
    } else {
      ComputerSwitch();
    }
  }
}

void ComputerSwitch() {
  WriteCodedLine("");
  WriteCodedLine(" You look around, no one is there. No one knows thet you are there.");
  WriteCodedLine(" Then you see the power button. You slowly move to turn it off.");
  WriteCoded(" Your hand moves to the switch and ");
  for (int i = 0; i < 4; ++i) PauseDot();
  WriteCoded("`4");
  TypeSlow(" CLICK");
  WriteCodedLine("");
  WriteCodedLine("`%");

  switch (RandomBelow(4) + 1) {
    case 1:
      WriteCoded(" You hear Gorvik scream!`4");
      TypeSlow(" MOMMY! ");
      WriteCodedLine("");
      WriteCodedLine("");
      WriteCodedLine("`2 Crap its `0Gerviks MOM `2with a baseball bat. Its not your day cuz she");
      WriteCodedLine(" is on her period. She beats yo ass real bad. Your hit points go way,");
      WriteCodedLine(" way down. You just make it enough to get the fuck out.");
      BeatenDown();
      WriteCodedLine("");
      NewsBeatenUp();
      PausePrompt();
      break;
    case 2: {
      WriteCodedLine("  The computer wines down, and shuts off completely. Good Job!");
      const int32_t award = AwardExperience();
      WriteCodedLine("  `% YOU GET " + door::FormatThousands(award) + " EXPERIENCE.");
      WriteCodedLine("");
      NewsExperience(award);
      PausePrompt();
      break;
    }
    case 3: {
      const int32_t pouch = DrawPouch();
      WriteCoded("You get ");
      TypeFast("A POUCH WITH " + door::FormatThousands(pouch) + " GOLD IN IT!  ");
      AddGold(pouch, kSwitchGoldLimit);
      NewsGold(pouch);
      // The gold is written to the player file before the wait for a key; the other outcomes
      // change Player in memory and make no save of their own here.
      SavePlayer(door::DoorState.PlayerNumber);
      PausePrompt();
      break;
    }
    default:
      WriteCoded(" You hear Gorvik scream!`4");
      TypeSlow(" NOOOO! ");
      WriteCodedLine("");
      WriteCodedLine("`% You are suprised to see that Gorvik is acualy gonna stand up for ");
      WriteCodedLine(" himself. This is a first. Hey grabs his playgirl magazine and rolls ,");
      WriteCodedLine(" it up and comes after you.");
      PauseDot();
      PauseDot();
      WriteCoded("`4");
      TypeSlow(" WHOOP! ");
      WriteCoded("`5");
      TypeFast(" BOINK! ");
      WriteCoded("`9");
      TypeSlow(" DOINK! ");
      WriteCoded("`2");
      TypeFast(" PING! ");
      WriteCodedLine("`2");
      NewsBeatenUp();
      BeatenDown();
      WriteCodedLine("");
      PausePrompt();
      break;
  }
  // All four outcomes break to here. The exit step ModuleExit then saves the record with its new
  // hit points or experience.
  platform::EndProgram(0);
}

}  // namespace module
