#pragma once
// Door console I/O: every text goes to the caller (raw bytes on the port) and to the local
// screen; keys come from either side through one wait loop.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace door {

// Colour's low three bits to ANSI numbers.
constexpr uint8_t AnsiForeground[8] = {30, 34, 32, 36, 31, 35, 33, 37};
constexpr uint8_t AnsiBackground[8] = {40, 44, 42, 46, 41, 45, 43, 47};

// The SGR parameters SetForeground sends for new colour c after previous foreground p with
// background b (pure: the whole table is tested); grey on black is the reset "0".
std::string ForegroundParameters(uint8_t c, uint8_t p, uint8_t b);

void DoorWrite(std::string_view text);
void DoorWriteLine(std::string_view text);
void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);
void ClearScreen();
void MoveCursor(int column, int row);
uint8_t GetKey();
bool KeyWaiting();
void MorePrompt();
uint8_t GuardedKeyWait();
void SendToPort(std::string_view text);
void SetLocalForeground(int colour);
void SetLocalBackground(int colour);
void CloseConnection();

// The guards of a wait, looked at while a long output is on its way: a signal's end, carrier
// loss, and once a second the status line with the time limit and inactivity since baseline
// (a MinutesShown figure). lastSecond is the caller's: the second of the day of the last look.
void GuardOutput(int16_t baseline, int* lastSecond);

// The guards of a wait for another node or program (a lock, a turn, a share): a signal's end
// and carrier loss end the visit. Not in the exit steps, whose waits (the write-back) must run.
void GuardLockWait();
// The same, asked by a lock wait between its slices: true when the wait should give up.
bool LockWaitMustEnd();

// The plain local console write (BEL, BS, CR, LF, wrap, scroll in the door window).
void LocalConsoleWrite(std::string_view text);

// Work the caller need not wait for (a synced rewrite of a shared file): it runs once the
// answer so far has left, at the next wait for a key, or earlier at DoWorkAfterAnswer (before
// its files are used again, and at the visit's end). Each piece runs once, in order.
void AfterAnswer(std::function<void()> work);
void DoWorkAfterAnswer();
void ForgetWorkAfterAnswer();  // program start: nothing left over

// One key from the local keyboard, with the guards not running (sysop-only screens).
uint8_t ReadLocalKey();

}  // namespace door
