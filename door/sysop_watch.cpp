// What the sysop's list of watchable nodes shows of this one.
#include "platform/host/sysop_watch.h"

#include "door/door_state.h"
#include "door/guards.h"
#include "door/sysop.h"
#include "platform/pc/pc.h"

namespace door {

namespace {

constexpr int32_t kSecondsADay = 24 * 3600;

int32_t lastCallerKeySecond = 0;  // of the day

int32_t SecondOfDay() {
  const platform::DosTime now = platform::ThePc().clock->Now();
  return now.hour * 3600 + now.minute * 60 + now.second;
}

platform::NodeSummary Summary() {
  platform::NodeSummary summary;
  summary.player = DoorState.UserFirstName;
  if (!DoorState.UserLastName.empty()) summary.player += " " + DoorState.UserLastName;
  const Elapsed e = ElapsedSinceStart();
  // Granted minutes become seconds before the elapsed time comes off: 30 minutes with 10:05 gone
  // leaves 1800 - 605 = 1195.
  summary.secondsLeft = DoorState.TimeLeft * 60 - (e.hours * 3600 + e.minutes * 60 + e.seconds);
  const int32_t idle = SecondOfDay() - lastCallerKeySecond;
  // A negative difference means midnight has passed since the last key: 86390 then and 10 now
  // gives -86380, and a day added makes 20.
  summary.idleSeconds = idle < 0 ? idle + kSecondsADay : idle;
  return summary;
}

}  // namespace

void OfferNodeToSysop() {
  // Start-up counts as a key; otherwise idle time would run from midnight until the first one.
  lastCallerKeySecond = SecondOfDay();
  platform::OfferSysopWatch(DoorState.NodeNumber, Summary);
}

void NoteCallerKey() { lastCallerKeySecond = SecondOfDay(); }

}  // namespace door
