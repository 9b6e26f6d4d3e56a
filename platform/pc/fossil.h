#pragma once
// The resident FOSSIL driver the port layer calls through interrupt 14h, over the lines behind
// the COM ports: functions 00h (speed), 01h (transmit), 02h (receive), 03h (status),
// 04h (initialise: answers 1954h), 05h (deinitialise) and 08h (wait until output is sent).
#include <cstdint>
#include <vector>

namespace platform {

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint8_t Ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t Al() const { return static_cast<uint8_t>(ax & 0xFF); }
  void SetAh(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void SetAl(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
};

void FossilInterrupt(Registers& r);  // int 14h

// Every call the driver takes while a log is set (the registers as the caller passed them);
// null stops the recording.
void RecordFossilCalls(std::vector<Registers>* log);

// The speed a function 00h parameter byte selects (its top three bits).
uint32_t FossilBaud(uint8_t parameters);

// The descriptor that becomes readable when bytes arrive on the port DX names; -1 if none.
int FossilPollDescriptor(uint16_t port);
// Whether every open port's line wakes an idle wait by itself when it needs looking at: it
// has a descriptor the wait watches, a hang-up shows there, and no output waits for room.
bool FossilLinesWake();

// Hands queued output to the system (the port layer calls it before the program waits).
void FlushFossil();

void ResetFossil();  // every port deinitialised, its line closed

}  // namespace platform
