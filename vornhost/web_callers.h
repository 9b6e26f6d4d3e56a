#pragma once
// vornhost serve --web: callers in a browser. A page with a terminal and a WebSocket on one
// loopback port; each page that connects becomes a telnet caller of serve on one end of a
// socket pair, the bridge speaking telnet on the other end.
#include <functional>
#include <string>

namespace vornhost {

// Hands serve the node's end of a new caller's socket pair; serve owns it from then on.
using NewCallerHook = std::function<void(int socketFd)>;

// Starts the web listener on 127.0.0.1:port (0: any free port) in a thread of its own and
// prints its address; false, with the reason on stderr, when it cannot.
bool StartWebCallers(int port, const NewCallerHook& newCaller);

// The folder of the page's files: web/ beside this program.
std::string WebPageFolder();

}  // namespace vornhost
