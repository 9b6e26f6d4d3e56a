#pragma once
// The sysop watching a node that has no terminal of its own (started by a host with its
// standard output on /dev/null): the node keeps its local screen and keyboard open to the sysop
// on a Unix socket of its own, in a directory only the node's user can enter, and lets only that
// user or root in. `vornhost watch` attaches the sysop's terminal there: it shows the screen as
// the screen view draws it and types on the local keyboard. While nobody watches nothing is
// drawn; the listening socket is one more descriptor in the waits the node does anyway.
//
// What the two say to each other. The watcher opens with one request line:
//   "LIST"                       the node answers with one summary line and closes:
//                                "NODE <n>\t<seconds left>\t<seconds idle>\t<player>\t<watcher>"
//   "WATCH <rows> <term> <who>"  the node answers "WATCHING" and then sends the screen as a
//                                terminal of that kind shows it, or "BUSY <who>" when another
//                                sysop watches already
// After WATCHING the watcher sends the sysop's keys as the terminal gives them and shuts its
// sending side to leave. The node's stream holds a 0 byte only to start a notice line: "END"
// (the visit has ended) or "LEFT" (the sysop left; the visit goes on). A peer that is neither
// the node's user nor root is answered "REFUSED" and nothing else.
#include <poll.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Who is on the node, for the sysop's list of nodes.
struct NodeSummary {
  std::string player;  // code page 437
  int secondsLeft = 0;
  int idleSeconds = 0;  // since the caller's last key
};

// The directories where the nodes of VORN's directory vornDir keep their sockets, in the order
// a node prefers them: under $XDG_RUNTIME_DIR when that is set, else inside vornDir.
std::vector<std::string> WatchSocketDirectories(const std::string& vornDir);
std::string WatchSocketName(int node);  // "NODE<n>"
// The node a socket's name stands for; 0 for a name that is none.
int WatchSocketNode(const std::string& name);

// Called by the real PC when the program has no terminal of its own; the wake descriptor ends
// a wait when a signal arrives.
void AllowSysopWatch(int wakeFd);
// The node, once its number is known: listen for the sysop. Does nothing unless allowed, or
// when no private directory can be had.
void OfferSysopWatch(int node, std::function<NodeSummary()> summary);
// What a wait found ready, so that a newcomer is taken before the next one.
void NoteReadyDescriptors(const std::vector<pollfd>& fds);
// How long until a lone ESC the watching sysop typed must count as the Escape key; -1 when none
// waits.
int MsUntilWatcherEscape();

}  // namespace platform
