#pragma once
// The stand-in for the DOS PC: the pieces the programs reach through the platform layer.
// Each piece is an interface with a real implementation and test fakes (tests/support).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/text_screen.h"

namespace platform {

struct DosTime {
  int hour = 0, minute = 0, second = 0, hundredth = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DosTime Now() = 0;
  // Gives the processor away for at most maxMs; returns early when a watched descriptor
  // (the local keyboard, the caller's line, a signal) has something. A test clock advances.
  virtual void Idle(int maxMs) = 0;
  // Waits ms whatever arrives meanwhile (a pause, not a wait for input); a signal cuts it
  // short. A test clock advances.
  virtual void Sleep(int ms) = 0;
  // Waits at most ms for another program to let go of something (a lock, a shared file), as
  // block does by blocking on it for at most the ms it is given; a signal cuts it short. A
  // test clock lets ms pass instead.
  virtual void Await(int ms, const std::function<void(int)>& block) { block(ms); }
};

// Local keyboard, as the PC's BIOS gives it: a character, or 0 followed by a scan code.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool KeyPressed() = 0;
  virtual uint8_t ReadKey() = 0;  // waits for a key
  // No key can ever come: there is no terminal to read from, or it has hung up.
  virtual bool Closed() { return false; }
};

class ScreenView;

struct Pc {
  TextScreen screen;
  Clock* clock = nullptr;
  Keyboard* keyboard = nullptr;
  ScreenView* view = nullptr;  // null when the screen lives in memory only
  std::function<void(int hz, int ms)> beep;
  std::string programPath;        // as DOS gives it: the program's full path
  std::vector<std::string> args;  // command-line parameters, without the program
};

Pc& ThePc();
inline TextScreen& Screen() { return ThePc().screen; }

// Descriptors whose readiness ends an Idle early (keyboard, caller's line).
void WatchDescriptor(int fd);
void UnwatchDescriptor(int fd);
const std::vector<int>& WatchedDescriptors();

// Called whenever the program is about to wait: the screen view is redrawn and output queued
// for the caller leaves.
void BeforeWait();
void AddBeforeWaitHook(std::function<void()> hook);

// The program's waits, through the clock. IdleWait gives the time away until input comes or
// maxMs pass, and returns at once when a hook of the last BeforeWait found input already taken
// in (WakeNextWait); PauseFor lets ms pass whatever comes. Both count as waits: what the lines
// brought meanwhile is looked at afterwards (WaitsEnded).
void IdleWait(int maxMs);
void PauseFor(int ms);
void WakeNextWait();
uint64_t WaitsEnded();

void Beep(int hz, int ms);

// Whether anyone may be looking at the local screen now: the node's own terminal, a sysop
// watching it from elsewhere, a test. Only a node with neither (seen says so) is unseen.
bool LocalScreenSeen();
void SetLocalScreenSeen(std::function<bool()> seen);

// DOS standard output: plain bytes to the process's standard output, bypassing the screen.
void WriteStandardOutput(std::string_view bytes);

// Multitaskers as this system answers for them: no DESQview, no Windows enhanced mode, and a
// DOS version whose time slices may be given up.
bool DesqviewInstallCheck();
uint8_t WindowsEnhancedModeCheck();  // AL of the enhanced-mode check
int DosMajorVersion();

}  // namespace platform
