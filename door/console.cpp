#include "door/console.h"

#include <vector>

#include "door/door_state.h"
#include "door/guards.h"
#include "door/sysop.h"
#include "interpreters/interpreters.h"
#include "platform/pc/board.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "platform/pc/pc_keys.h"
#include "platform/program/program_end.h"
#include "platform/program/sysop_log.h"
#include "serial/port.h"

namespace door {

namespace {

const std::string kEsc = "\x1B";
constexpr int kEscapeWaitMs = 20;  // the rest of an escape sequence arrives within it

platform::Keyboard& LocalKeyboard() { return *platform::ThePc().keyboard; }

bool CallerMayBeHeard() { return !DoorState.LocalMode; }

}  // namespace

std::string ForegroundParameters(uint8_t c, uint8_t p, uint8_t b) {
  if (c == 7 && b == 0) return "0";
  const std::string f = std::to_string(AnsiForeground[c % 8]);
  const std::string s = b == 0 ? "" : ";" + std::to_string(AnsiBackground[b % 8]);
  const int newRange = c / 8, oldRange = (p % 32) / 8;
  // Rows: the new colour's range; columns: the range of the colour in force.
  switch (newRange) {
    case 0: return oldRange == 0 ? f : "0;" + f + s;
    case 1:
      if (oldRange == 0) return "1;" + f;
      if (oldRange == 1) return f;
      return "0;1;" + f + s;
    case 2:
      if (oldRange == 0) return "5;" + f;
      if (oldRange == 2) return f;
      return "0;5;" + f + s;
    default:
      if (oldRange == 0) return "1;5;" + f;
      if (oldRange == 1) return "5;" + f;
      if (oldRange == 2) return "1;" + f;
      return f;
  }
}

void SendToPort(std::string_view text) {
  if (DoorState.LocalMode || !DoorState.PortOpen) return;
  // The caller hung up while a byte waited to go out: the visit is over.
  for (char c : text)
    if (!serial::PortSendByte(static_cast<uint8_t>(c))) platform::EndProgram(0);
}

void LocalConsoleWrite(std::string_view text) { platform::Screen().Write(text); }

void DoorWrite(std::string_view text) {
  SendToPort(text);
  if (DoorState.LocalAnsi) {
    screen::AnsiEcho(text);
  } else {
    LocalConsoleWrite(text);
  }
}

void DoorWriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  SendToPort(line);
  if (DoorState.LocalAnsi) {
    screen::AnsiEcho(line);
  } else {
    LocalConsoleWrite(line);
  }
}

void SetLocalForeground(int colour) {
  DoorState.LocalForeground = static_cast<int16_t>(colour);
  if (!DoorState.LocalColor) return;
  auto& attribute = platform::Screen().attribute;
  attribute = platform::WithForeground(attribute, colour);
}

void SetLocalBackground(int colour) {
  DoorState.LocalBackground = static_cast<int16_t>(colour);
  if (!DoorState.LocalColor) return;
  auto& attribute = platform::Screen().attribute;
  attribute = platform::WithBackground(attribute, colour);
}

void SetForeground(uint8_t colour) {
  if (colour >= 32 || colour == DoorState.CurrentForeground) return;
  SetLocalForeground(colour);
  if (DoorState.GraphicsMode >= 2 && !DoorState.LocalMode) {
    SendToPort(kEsc + "[" +
               ForegroundParameters(colour, DoorState.CurrentForeground, DoorState.CurrentBackground) + "m");
  }
  DoorState.CurrentForeground = colour;
}

void SetBackground(uint8_t colour) {
  if (colour >= 8 || colour == DoorState.CurrentBackground) return;
  SetLocalBackground(colour);
  DoorState.CurrentBackground = colour;
  if (DoorState.GraphicsMode >= 2 && !DoorState.LocalMode) {
    if (DoorState.CurrentForeground == 7 && colour == 0) {
      SendToPort(kEsc + "[0m");
    } else {
      SendToPort(kEsc + "[" + std::to_string(AnsiBackground[colour]) + "m");
    }
  }
}

void ClearScreen() {
  // The cursor home after the clear: terminals of today clear without moving the cursor, where
  // the BBS terminals this screen was drawn for also put it at the top left.
  if (!DoorState.LocalMode) SendToPort(kEsc + "[2J" + kEsc + "[H");
  platform::Screen().ClrScr();
}

void MoveCursor(int column, int row) {
  platform::Screen().GotoXY(column, row);
  if (!DoorState.LocalMode) SendToPort(kEsc + "[" + std::to_string(row) + ";" + std::to_string(column) + "f");
}

bool KeyWaiting() {
  return (CallerMayBeHeard() && serial::PortByteWaiting()) || LocalKeyboard().KeyPressed();
}

namespace {

void EndForInactivity() {
  platform::LogEvent("inactivity: the caller fell asleep");
  if (DoorState.GraphicsMode == 5) {
    DoorWriteLine("");
    DoorWriteLine("!|1K|*|a050W");
  }
  DoorWriteLine("");
  DoorWriteLine("");
  DoorWriteLine("  Ack!  Apperently you didn't find this door very exciting, because");
  DoorWriteLine("  you have obviously fallen asleep.  Please come back sometime when");
  DoorWriteLine("  you feel like actually playing.");
  DoorWriteLine("");
  platform::EndProgram(0);
}

void EndForCarrierLoss() {
  platform::LogEvent("carrier lost");
  LocalConsoleWrite("\r\n");
  LocalConsoleWrite("Carrier Dropped, returning to BBS.\r\n");
  platform::EndProgram(0);
}

// One key from the local keyboard for the wait loop: extended keys translated or offered to
// the hot keys; 0 when there is no key in this pass.
uint8_t TakeLocalKey(int16_t& baseline) {
  auto& keyboard = LocalKeyboard();
  uint8_t code = keyboard.ReadKey();
  if (code != 0) return code;
  if (!keyboard.KeyPressed()) return 0;
  uint8_t second = keyboard.ReadKey();
  uint8_t key = 0;
  switch (static_cast<platform::ScanCode>(second)) {
    case platform::ScanCode::Up: key = platform::kCursorUp; break;
    case platform::ScanCode::Down: key = platform::kCursorDown; break;
    case platform::ScanCode::Right: key = platform::kCursorRight; break;
    case platform::ScanCode::Left: key = platform::kCursorLeft; break;
    case platform::ScanCode::Ins: return platform::kInsertKey;
    default:
      if (!DispatchHotKey(second)) key = second;
      break;
  }
  if (DoorState.ChatHeld) {
    DrawStatusLine();
    baseline = DoorState.MinutesShown;
  }
  return key;
}

}  // namespace

void GuardOutput(int16_t baseline, int* lastSecond) {
  platform::PollEndRequest();
  if (CallerMayBeHeard() && !serial::PortCarrier()) EndForCarrierLoss();
  const platform::DosTime now = platform::ThePc().clock->Now();
  const int second = now.hour * 3600 + now.minute * 60 + now.second;
  if (second == *lastSecond) return;
  *lastSecond = second;
  DrawStatusLine();
  if (DoorState.MinutesShown + 3 < baseline) EndForInactivity();
}

namespace {

bool CallerGone() {
  if (!CallerMayBeHeard() || !DoorState.PortOpen) return false;
  // The lock wait gave the line time: it is looked at again, a hang-up included, even when it
  // was read dry before the wait.
  platform::MachineHasInput();
  platform::BeforeWait();  // the modem lines are looked at
  return !serial::PortCarrier();
}

}  // namespace

void GuardLockWait() {
  platform::PollEndRequest();
  if (!platform::Ending() && CallerGone()) EndForCarrierLoss();
}

bool LockWaitMustEnd() { return !platform::Ending() && (platform::EndRequested() || CallerGone()); }

namespace {
std::vector<std::function<void()>> workAfterAnswer;
}  // namespace

void AfterAnswer(std::function<void()> work) { workAfterAnswer.push_back(std::move(work)); }

void DoWorkAfterAnswer() {
  // Taken off the list before it runs: a piece that fails or ends the visit never runs again.
  while (!workAfterAnswer.empty()) {
    auto work = std::move(workAfterAnswer.front());
    workAfterAnswer.erase(workAfterAnswer.begin());
    work();
  }
}

void ForgetWorkAfterAnswer() { workAfterAnswer.clear(); }

uint8_t GuardedKeyWait() {
  DrawStatusLine();
  int16_t baseline = DoorState.MinutesShown;
  DoorState.KeyFromRemote = false;
  uint16_t passes = 0;
  // Keys typed ahead are taken one after another and their answers leave together, at the
  // first wait with no key left.
  if (!(CallerMayBeHeard() && serial::PortByteWaiting())) {
    platform::BeforeWait();
    DoWorkAfterAnswer();
  }
  for (;;) {
    platform::PollEndRequest();
    if (CallerMayBeHeard() && !serial::PortCarrier()) EndForCarrierLoss();

    uint8_t key = 0;
    if (CallerMayBeHeard() && serial::PortByteWaiting()) {
      key = serial::PortReceiveByte();
      DoorState.KeyFromRemote = true;
      NoteCallerKey();
    } else if (LocalKeyboard().KeyPressed()) {
      key = TakeLocalKey(baseline);
    }

    if (key == 0 && passes % 100 == 99) {
      ReleaseTimeSlice();
      // The slice ends at the next second of the clock (or at input): redraw the status line
      // on the next pass so that it counts down every second while the node idles.
      passes = 0;
    }
    if (DoorState.StatusLineOn) {
      ++passes;
      if (passes == 1) DrawStatusLine();
      if (passes == 1000) passes = 0;
    }
    if (DoorState.MinutesShown + 3 < baseline) EndForInactivity();
    if (key != 0) return key;
    // Without the status line no slice would ever be given up; wait for input instead of
    // spinning, since no guard can end this wait anyway.
    if (!DoorState.StatusLineOn) {
      platform::BeforeWait();
      platform::IdleWait(1000);
    }
  }
}

uint8_t GetKey() {
  for (;;) {
    uint8_t key = 0;
    if (DoorState.PendingKey != 0) {
      key = DoorState.PendingKey;
      DoorState.PendingKey = 0;
    } else {
      uint8_t a = GuardedKeyWait();
      if (a == platform::kCtrlN) a = platform::kCtrlA;
      // Only an escape needs the pause, to let the rest of its sequence arrive; no other key
      // waits at all. It is a pause, not a wait for input: on a slow line the bytes of one key
      // come milliseconds apart, and the sequence is read only once its time has passed (and
      // what came meanwhile has been taken in).
      if (a == platform::kEscape) {
        platform::BeforeWait();
        platform::PauseFor(kEscapeWaitMs);
        platform::BeforeWait();
      }
      if (a == platform::kEscape && KeyWaiting()) {
        uint8_t b = GuardedKeyWait();
        if (b == '[') {
          uint8_t c = GuardedKeyWait();
          if (c >= '1' && c <= '9' && KeyWaiting()) c = GuardedKeyWait();
          switch (c) {
            case 'A': key = platform::kCursorUp; break;
            case 'B': key = platform::kCursorDown; break;
            case 'C': key = platform::kCursorRight; break;
            case 'D': key = platform::kCursorLeft; break;
            default: key = 0; break;
          }
        } else {
          key = platform::kEscape;
          DoorState.PendingKey = b;
        }
      } else {
        key = a;
      }
    }
    if (key != 0 && key != platform::kCtrlA) return key;
  }
}

void MorePrompt() {
  const uint8_t remembered = DoorState.CurrentForeground;
  const bool rip = DoorState.GraphicsMode == 5;
  SetForeground(2);
  DoorWrite(rip ? "<CLICK>" : "<More>");
  GetKey();
  DoorWrite("\b\b\b\b\b\b");
  if (rip) DoorWrite("\b");
  if (rip) LocalConsoleWrite(" ");
  LocalConsoleWrite("      \b\b\b\b\b\b");
  if (rip) DoorWrite("\b");
  SetForeground(remembered);
}

void CloseConnection() {
  if (!DoorState.PortOpen) return;
  serial::PortDrain();
  // What the chip sent is on the wire, and the wire delivers it, before the port closes; then
  // the line comes out of the board.
  platform::DrainComLine(DoorState.ComPort);
  serial::PortClose(DoorState.ComPort);
  platform::UnplugComLine(DoorState.ComPort);
}

uint8_t ReadLocalKey() {
  platform::BeforeWait();
  auto& keyboard = LocalKeyboard();
  uint8_t key = keyboard.ReadKey();
  if (key == 0) keyboard.ReadKey();
  return key;
}

}  // namespace door
