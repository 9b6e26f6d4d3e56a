/*
 * Holds the process's one Pc and the state its waits share: the watched descriptors, the hooks and
 * a one-shot wake flag. BeforeWait runs the hooks, which may call WakeNextWait; the IdleWait after
 * it then either uses up that flag or hands over to the clock. ThePc().clock has to be set before
 * a wait reaches it.
 */
#include "platform/pc/pc.h"

#include <unistd.h>

#include <algorithm>

namespace platform {

namespace {
std::vector<int> watched;
std::vector<std::function<void()>> beforeWaitHooks;
bool wakeNextWait = false;
uint64_t waitsEnded = 0;
}  // namespace

Pc& ThePc() {
  static Pc pc;
  return pc;
}

void WatchDescriptor(int fd) {
  if (fd >= 0 && std::find(watched.begin(), watched.end(), fd) == watched.end()) watched.push_back(fd);
}

void UnwatchDescriptor(int fd) {
  watched.erase(std::remove(watched.begin(), watched.end(), fd), watched.end());
}

const std::vector<int>& WatchedDescriptors() { return watched; }

void AddBeforeWaitHook(std::function<void()> hook) { beforeWaitHooks.push_back(std::move(hook)); }

void BeforeWait() {
  // Cleared before the hooks run, so a wake asked for earlier is dropped and cannot cut this wait
  // short.
  wakeNextWait = false;
  for (auto& hook : beforeWaitHooks) hook();
}

void IdleWait(int maxMs) {
  // A wait skipped here does not count in waitsEnded.
  if (wakeNextWait) {
    wakeNextWait = false;
    return;
  }
  ThePc().clock->Idle(maxMs);
  ++waitsEnded;
}

void PauseFor(int ms) {
  ThePc().clock->Sleep(ms);
  ++waitsEnded;
}

void WakeNextWait() { wakeNextWait = true; }

namespace {
std::function<bool()> screenSeen;
}  // namespace

bool LocalScreenSeen() { return !screenSeen || screenSeen(); }

void SetLocalScreenSeen(std::function<bool()> seen) { screenSeen = std::move(seen); }

uint64_t WaitsEnded() { return waitsEnded; }

void WriteStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    // A failed write, one interrupted by a signal included, drops the remaining bytes.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Beep(int hz, int ms) {
  if (ThePc().beep) ThePc().beep(hz, ms);
}

}  // namespace platform

namespace platform {

bool DesqviewInstallCheck() { return false; }
uint8_t WindowsEnhancedModeCheck() { return 0x00; }
int DosMajorVersion() { return 6; }

}  // namespace platform
