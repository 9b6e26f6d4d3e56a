#pragma once
// The words a node and `vornhost watch` say to each other on the node's watch socket, written
// once for both ends (sysop_watch.h tells the conversation). Every request and answer is one
// line ended by kWatchLineEnd.

namespace platform {

constexpr char kWatchList[] = "LIST";          // request: the node's summary line
constexpr char kWatchNode[] = "NODE";          // the summary's first field: "NODE <n>"
constexpr char kWatchFieldSeparator = '\t';    // between the summary's fields
constexpr char kWatchRequest[] = "WATCH";      // request: "WATCH <rows> <term> <who>"
constexpr char kWatchWatching[] = "WATCHING";  // the screen follows
constexpr char kWatchBusy[] = "BUSY";          // "BUSY <who>": another sysop watches
constexpr char kWatchRefused[] = "REFUSED";    // neither the node's user nor root
constexpr char kWatchNoticeStart = '\0';       // in the screen stream: a notice line follows
constexpr char kWatchEnded[] = "END";          // notice: the visit has ended
constexpr char kWatchLeft[] = "LEFT";          // notice: the sysop left, the visit goes on
constexpr char kWatchLineEnd = '\n';

}  // namespace platform
