#include "door/console.h"
#include "door/door_state.h"
#include "door/guards.h"
#include "module/module.h"
#include "platform/pc.h"
#include "platform/program_end.h"
#include "screen/interpreters.h"
#include "serial/port.h"

namespace module {

PlayerRecord Player;
VisitLedger Ledger;
int32_t GameDay = 0;
bool AlreadyPlayed = false;
bool PlayerLoaded = false;
char MenuKey = 0;

void ResetModule() {
  Player = PlayerRecord();
  Ledger = VisitLedger();
  GameDay = 0;
  AlreadyPlayed = false;
  PlayerLoaded = false;
  MenuKey = 0;
}

namespace {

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

}  // namespace

void RunModule() {
  if (platform::ThePc().args.empty()) RefuseWithoutParameter();
  platform::EndProgram(0);
}

}  // namespace module
