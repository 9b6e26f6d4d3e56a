#pragma once
// A name of the board taken by something no node may use (another user's link, a pipe, a
// device, a directory, a file far larger than its kind can be): waiting or reading would never
// end well, so the visit ends, with a line on both screens (the local one alone during start-up)
// and in the sysop's log.
#include <string>

namespace door {

[[noreturn]] void EndForNameInTheWay(const std::string& name,
                                     const std::string& lost = "This visit cannot go on, sorry.");

}  // namespace door
