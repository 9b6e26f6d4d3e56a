#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>

#include "platform/dos/internal.h"

namespace platform::dos {

namespace {

// A blocking lock call cut short by a timer of the waiting thread: the timer's signal has a
// handler that does nothing and no restart, so the call ends with EINTR. After its first
// expiry the timer ticks every millisecond, in case that expiry came before the call began.
int WaitSignal() { return SIGRTMIN + 5; }

void OnWaitTimer(int) {}

struct WaitTimer {
  pid_t owner = 0;  // a child made by fork has no timers and makes its own
  timer_t id{};
  ~WaitTimer() {
    if (owner == getpid()) timer_delete(id);
  }
};
thread_local WaitTimer waitTimer;

bool ArmWaitTimer(int ms) {
  if (waitTimer.owner != getpid()) {
    static std::once_flag installed;
    std::call_once(installed, [] {
      struct sigaction action {};
      action.sa_handler = OnWaitTimer;
      sigemptyset(&action.sa_mask);
      sigaction(WaitSignal(), &action, nullptr);
    });
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = WaitSignal();
    event._sigev_un._tid = gettid();
    if (timer_create(CLOCK_MONOTONIC, &event, &waitTimer.id) != 0) return false;
    waitTimer.owner = getpid();
  }
  itimerspec when{};
  when.it_value.tv_sec = ms / 1000;
  when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  when.it_interval.tv_nsec = 1000000L;
  return timer_settime(waitTimer.id, 0, &when, nullptr) == 0;
}

void DisarmWaitTimer() {
  itimerspec never{};
  timer_settime(waitTimer.id, 0, &never, nullptr);
}

// Tries every few milliseconds, less often the longer it waits, until ms have passed; false
// when a signal comes first.
bool PollLock(int fd, struct flock& lock, int ms) {
  constexpr int kFirstPauseMs = 2, kLongestPauseMs = 50;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int pause = kFirstPauseMs;; pause = std::min(pause * 2, kLongestPauseMs)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long left = ms - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    if (left <= 0) return false;
    if (poll(nullptr, 0, static_cast<int>(std::min<long>(pause, left))) < 0 && errno == EINTR) return false;
    struct flock again = lock;
    if (fcntl(fd, F_OFD_SETLK, &again) == 0) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
  }
}

}  // namespace

// Takes the lock, waiting at most ms for it; false when the time passed, a signal came or
// the lock cannot be had at all.
bool LockWithin(int fd, Mark first, Mark last, short type, int ms) {
  struct flock lock = MarkRange(first, last, type);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  if ((errno != EAGAIN && errno != EACCES) || ms <= 0) return false;
  // A network disk's client sends a blocking lock to the server and must call it back when
  // the timer cuts the wait short; under load such calls have stalled a client until the
  // server dropped it. There the lock is asked for again and again, each try answered at once.
  if (OnNetworkDisk(fd)) return PollLock(fd, lock, ms);
  if (!ArmWaitTimer(ms)) {
    poll(nullptr, 0, ms);  // no early wake, but the wait keeps its length
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
  }
  bool taken = fcntl(fd, F_OFD_SETLKW, &lock) == 0;
  DisarmWaitTimer();
  return taken;
}

// Waits at most ms until no other open holds the mark, without keeping it.
void AwaitMarkFree(int fd, Mark mark, int ms) {
  if (LockWithin(fd, mark, mark, F_WRLCK, ms)) Unlock(fd, mark, mark);
}

namespace {

// A lock of another program is one that belongs to a process: ours belong to open files.
bool ForeignLockOn(int fd, Mark mark, short type) {
  struct flock probe = MarkRange(mark, mark, type);
  return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0;
}

}  // namespace

int MarkWithin(int fd, Mark mark, short type, int ms) {
  struct flock lock = MarkRange(mark, mark, type);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  if (errno != EAGAIN && errno != EACCES) return errno;
  if (ForeignLockOn(fd, mark, type)) return EAGAIN;
  return LockWithin(fd, mark, mark, type, ms) ? 0 : EAGAIN;
}

int AppendLock(int fd, short type) {
  constexpr int kLongestAppendWaitMs = 10000;
  return MarkWithin(fd, Mark::Append, type, kLongestAppendWaitMs);
}

}  // namespace platform::dos
