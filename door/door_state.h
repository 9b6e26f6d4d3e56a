#pragma once
// DoorState: the door layer's one global record, alive for the whole run.
#include <cstdint>
#include <string>

#include "platform/pc/board.h"

namespace door {

struct DoorStateRecord {
  // Console (filled by start-up, kept by the console routines).
  uint8_t GraphicsMode = 0;
  bool LocalMode = false;
  bool LocalColor = true;
  uint8_t CurrentForeground = 7;
  uint8_t CurrentBackground = 1;
  uint8_t DefaultForeground = 7;
  uint8_t DefaultBackground = 1;
  int16_t LocalForeground = 7;
  int16_t LocalBackground = 0;
  bool LocalAnsi = false;
  bool KeyFromRemote = false;
  uint8_t PendingKey = 0;
  bool PortOpen = false;
  uint8_t ComPort = 0;
  uint8_t ScreenRows = 25;

  // Node configuration and command line.
  int16_t NodeNumber = 1;
  uint8_t BbsType = 1;
  uint8_t StatusFore = 8;
  bool StatusLineOn = true;
  bool UseFossil = false;
  bool NoPortReset = false;
  bool NoOpen = false;
  std::string DropPath;
  int32_t LockedBaud = 0;
  uint16_t PortBase[4] = {platform::kComPortBase[0], platform::kComPortBase[1], platform::kComPortBase[2],
                          platform::kComPortBase[3]};
  uint8_t PortIrq[4] = {platform::kComPortIrq[0], platform::kComPortIrq[1], platform::kComPortIrq[2],
                        platform::kComPortIrq[3]};
  bool ForceLocal = false;
  int16_t StartHour = 0, StartMinute = 0, StartSecond = 0;

  // The caller, from the hand-off file.
  int16_t PlayerNumber = 0;
  bool RipMode = false;
  bool FairyMode = false;
  int16_t TimeLeft = 0;
  std::string UserFirstName;
  std::string UserLastName;
  int32_t BaudRate = 0;
  std::string HostDir;
  uint16_t AccessLevel = 0;

  // Guards and the sysop's console.
  int16_t MinutesShown = 0;
  bool ChatHeld = false;
  bool DesqviewPresent = false;
  bool CanReleaseSlice = false;
  std::string ProgramTitle = "Systems Door Game";
  bool StatusRedraw = true;
};

extern DoorStateRecord DoorState;

// Program-start values of every part of the door layer that keeps state (tests start each
// visit from here).
void ResetDoorLayer();

}  // namespace door
