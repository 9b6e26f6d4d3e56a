#include "door/guards.h"

#include "door/console.h"
#include "door/door_state.h"
#include "door/video.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "platform/program/sysop_log.h"

namespace door {

Elapsed ElapsedSinceStart() {
  platform::DosTime now = platform::ThePc().clock->Now();
  int32_t h = now.hour;
  if (h < DoorState.StartHour) h += 24;
  int32_t d = (h * 3600 + now.minute * 60 + now.second) -
              (DoorState.StartHour * 3600 + DoorState.StartMinute * 60 + DoorState.StartSecond);
  Elapsed e;
  e.hours = d >= 3600 ? d / 3600 : 0;
  d %= 3600;
  e.minutes = d >= 60 ? d / 60 : 0;
  d %= 60;
  e.seconds = d;
  return e;
}

int16_t MinutesLeft() {
  Elapsed e = ElapsedSinceStart();
  return static_cast<int16_t>(DoorState.TimeLeft - (e.hours * 60 + e.minutes));
}

void CheckTimeLimit() {
  if (MinutesLeft() >= 1) return;
  platform::LogEvent("time limit: the caller's time is used up");
  UnderlineCursor();
  DoorWriteLine("(*** GOD STRIKES YOU UNCONSCIOUS ***)");
  DoorWriteLine("");
  platform::EndProgram(0);
}

void ReleaseTimeSlice() {
  if (!DoorState.DesqviewPresent && !DoorState.CanReleaseSlice) return;
  // The slice lasts until input arrives or the clock reaches its next second, when the status
  // line has a new figure to show. Where nobody sees that figure and the caller's line wakes
  // the node by itself, it lasts to the status line's next minute: the time limit and the
  // inactivity count whole minutes.
  platform::DosTime now = platform::ThePc().clock->Now();
  int ms = 1000 - now.hundredth * 10;
  if (!platform::LocalScreenSeen() && platform::LinesWakeTheMachine())
    ms += (59 - ElapsedSinceStart().seconds) * 1000;
  platform::BeforeWait();
  platform::IdleWait(ms < 10 ? 10 : ms);
  // What woke the wait is taken in at once (the UART driver's bytes reach its buffer when the
  // machine is serviced), so the next pass finds the key.
  platform::BeforeWait();
}

void DetectMultitasker() {
  DoorState.DesqviewPresent = platform::DesqviewInstallCheck();
  DoorState.CanReleaseSlice = false;
  if (DoorState.DesqviewPresent) return;
  uint8_t al = platform::WindowsEnhancedModeCheck();
  DoorState.CanReleaseSlice = al != 0x00 && al != 0x01 && al != 0x80 && al != 0xFF;
  if (DoorState.CanReleaseSlice) return;
  int major = platform::DosMajorVersion();
  DoorState.CanReleaseSlice = major >= 5 && major <= 29;
}

}  // namespace door
