/*
 * Runs the kitchen: a menu loop from which the player posts an announcement, drinks the wine or
 * leaves. Leaving ends the program rather than going back to the house. The wine draws one of five
 * outcomes; four change the shared Player record and end the visit, and one returns to the menu.
 * Experience and gold come from the same functions as the house's power switch uses, but with a
 * separate gold limit.
 */
#include "door/door_state.h"
#include "door/numbers.h"
#include "module/module.h"
#include "platform/program/program_end.h"

namespace module {

namespace {

// AddGold sets the gold to this when the sum turns negative; it lies 99,000 above the limit the
// power switch passes.
constexpr int32_t kWineGoldLimit = 2100199100;

[[noreturn]] void RoadHome() {
  WriteCodedLine("`c`r0`0 `%The Road back Home");
  WriteCodedLine(SeparatorLine);
  WriteCodedLine("");
  WriteCodedLine("  `7You have had enough of this lame place and find you way back on");
  WriteCodedLine(" to the road of glory, and real people. You come to the conclusion");
  WriteCodedLine(" that Gorvik is just a waist of your time, and that he is beter off");
  WriteCodedLine(" just barking back and forth with Boffo. You know that he will still");
  WriteCodedLine(" try to prove to the world that he is `#eLiTe`7. Well like he says to all");
  WriteCodedLine(" of the world... \"`!Gotta be eLiTe like Gorvik!`7\"");
  PausePrompt();
  platform::EndProgram(0);
}

}  // namespace

void KitchenMenu() {
  for (;;) {
    WriteCodedLine("`c`r0`0 `%In the kitchen");
    WriteCodedLine(SeparatorLine);
    WriteCodedLine("");
    WriteCodedLine("  `7You enter the kitchen, a funky smell hits you as you enter.");
    WriteCodedLine("  You can hardly stand the smell. You see an old hot dog with");
    WriteCodedLine("  a sworm of flys around it. There is realy not that much to do");
    WriteCodedLine("  in this sad dump.");
    WriteCodedLine("");
    WriteCodedLine(" `8\xC4`3\xC4`!\xC4.`8M`3.`8ake an anouncement.");
    WriteCodedLine(" `8\xC4`3\xC4`!\xC4.`8H`3.`8ead back to Vorn.");
    WriteCodedLine(" `8\xC4`3\xC4`!\xC4.`8D`3.`8rink some of Gorvek's home made wine.");
    WriteCodedLine("");
    WriteCoded("  `2You decide to... `3[`0H`3] `4:`%");
    const char key = ReadMenuKey();
    WriteCodedLine("");
    if (key == 'M') {
      PostAnnouncement();
      // The menu's first line clears the screen, so this wait keeps the text before it readable
      // until a key comes.
      PausePrompt();
    } else if (key == 'D') {
      DrinkWine();
    } else {
      // Any key but M and D leads here, so a stray key ends the visit too.
      RoadHome();
    }
  }
}

void DrinkWine() {
  WriteCodedLine("`c`r0`0 `%Gorviks Famous home made wine");
  WriteCodedLine(SeparatorLine);
  WriteCodedLine("");
  WriteCodedLine("  `7You have heard all over town about Gorviks famous home ");
  WriteCodedLine("  made wine, made in his moms ept test tubes. You pour your ");
  WriteCodedLine("  self glass and drink to taste it.");
  PausePrompt();
  WriteCoded("  Oh my gawd you feel ");
  for (int i = 0; i < 4; ++i) PauseDot();

  switch (RandomBelow(5) + 1) {
    case 1: {
      const int32_t award = AwardExperience();
      WriteCodedLine("  `%GREAT!! YOU GET " + door::FormatThousands(award) + " EXPERIENCE.");
      WriteCodedLine("");
      NewsExperience(award);
      PausePrompt();
      break;
    }
    case 2: {
      WriteCoded("`%");
      // Drawn once and kept, so that the screen, the record and the news all give the same amount.
      const int32_t pouch = DrawPouch();
      TypeFast("WEALTHY!! WOW! " + door::FormatThousands(pouch) + " IN GOLD!  ");
      WriteCodedLine("");
      WriteCodedLine("");
      AddGold(pouch, kWineGoldLimit);
      NewsGold(pouch);
      // Saved at once, while the player may still sit at the prompt; the experience, hit points
      // and gems of the other outcomes wait for the exit step.
      SavePlayer(door::DoorState.PlayerNumber);
      PausePrompt();
      break;
    }
    case 3:
      WriteCodedLine("`#Nuthing. `7Try again");
      WriteCodedLine("");
      PausePrompt();
      // The one outcome that returns: nothing in Player has changed, and KitchenMenu offers the
      // wine again.
      return;
    case 4:
      WriteCoded("`4");
      TypeFast(" Sick!!!!!");
      WriteCodedLine("`7 Better head on back to");
      WriteCodedLine("  `7town. That stuff is gross. You are very weak. Blahh");
      WriteCodedLine("");
      // Set, not subtracted: one hit point is left whatever the player had.
      Player.SetHitPoints(1);
      WriteCodedLine("");
      NewsIllness();
      PausePrompt();
      break;
    default:
      WriteCoded("`4");
      TypeFast(" Barff!!!!");
      WriteCodedLine("`7 You lean over the sink");
      WriteCodedLine("  `7to puke, while this happens two gems fall out of your ");
      WriteCodedLine("  pouch, and into the sink drain. Damm your hand is too big.");
      NewsGems();
      // No lower limit: a player with fewer than two gems goes below zero.
      Player.SetGems(static_cast<int16_t>(Player.Gems() - 2));
      PausePrompt();
      break;
  }
  // Reached by every draw but 3, so a drink that had an effect is the last act of the visit.
  platform::EndProgram(0);
}

}  // namespace module
