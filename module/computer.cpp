/*
 * Shows the computer's screen in a loop, runs the reading or writing of the wall on its key, and
 * goes back to the house menu on any other key.
 */
#include "module/module.h"
#include "module/wall.h"

namespace module {

void ComputerMenu() {
  for (;;) {
    WriteCodedLine("`c`r0`0 `%On the Computer");
    WriteCodedLine(SeparatorLine);
    WriteCodedLine("");
    WriteCodedLine("  `7As you login to Gorviks puter you notice how poorly modded it");
    WriteCodedLine("  is, and should be shot. On the screen you are prompted with the");
    WriteCodedLine("  following:");
    WriteCodedLine("");
    WriteCodedLine("    `9Write a message on the wall. ");
    WriteCodedLine("");
    WriteCodedLine(" `8\xC4`3\xC4`!\xC4.`8L`3.`8ogg Off.");
    WriteCodedLine(" `8\xC4`3\xC4`!\xC4.`8R`3.`8ead the Wall.");
    WriteCodedLine(" `8\xC4`3\xC4`!\xC4.`8W`3.`8rite sumthin.");
    WriteCodedLine("");
    WriteCoded("  `2You decide to... `3[`0L`3] `4:`%");
    const char key = ReadMenuKey();
    WriteCodedLine("");
    WriteCodedLine("");
    if (key == 'R') {
      ShowWall();
    } else if (key == 'W') {
      WriteOnWall();
    } else {
      // Any key but R and W lands here, Enter included, which is how the L shown in the prompt
      // works as the default.
      return;
    }
  }
}

}  // namespace module
