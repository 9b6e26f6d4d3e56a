// vornhost serve --web: the page, its files and the WebSocket through which it is a caller.
// The WebSocket carries the caller's raw bytes (code page 437 both ways; the page translates
// for the browser). Each page is bridged to serve's per-caller path over a socket pair: serve
// sees a telnet caller on its end, and the bridge is the telnet client on the other.
#include "vornhost/web_callers.h"

#include <libtelnet.h>
#include <libwebsockets.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vornhost {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxMessage = 4096;  // a key, or a paste into a field of 45 characters
constexpr size_t kFrameOut = 4096;    // the most the page gets in one frame
constexpr size_t kHighWater = 65536;  // a side this far behind stops the other from reading

struct PageFile {
  const char* url;
  const char* file;
  const char* type;
};
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/caller.js", "caller.js", "text/javascript; charset=utf-8"},
    {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
};

// The page loads nothing from elsewhere and is shown in no other site's frame.
constexpr const char* kPagePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'";

struct Listener {
  std::string pageFolder;
  NewCallerHook newCaller;
  std::vector<std::string> ownHosts;  // what the page's own Host header may say
};
Listener listener;

// One caller in a browser: the page's WebSocket, the bridge's end of the socket pair to serve,
// and the telnet client between them.
struct WebCaller {
  lws* page = nullptr;
  lws* node = nullptr;
  telnet_t* telnet = nullptr;
  std::vector<uint8_t> toPage, toNode;
  size_t messageBytes = 0;  // of the page's message being received
  bool pageHeld = false, nodeHeld = false;
};

// Character at a time, the far end echoing, binary both ways: what serve and GORVIK offer.
constexpr telnet_telopt_t kClientOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void Append(std::vector<uint8_t>& to, const void* bytes, size_t count) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  to.insert(to.end(), b, b + count);
}

void OnTelnetEvent(telnet_t*, telnet_event_t* event, void* user) {
  auto* caller = static_cast<WebCaller*>(user);
  switch (event->type) {
    case TELNET_EV_DATA:
      Append(caller->toPage, event->data.buffer, event->data.size);
      if (caller->page != nullptr) lws_callback_on_writable(caller->page);
      if (caller->node != nullptr && caller->toPage.size() > kHighWater && !caller->nodeHeld) {
        lws_rx_flow_control(caller->node, 0);
        caller->nodeHeld = true;
      }
      break;
    case TELNET_EV_SEND:
      Append(caller->toNode, event->data.buffer, event->data.size);
      if (caller->node != nullptr) lws_callback_on_writable(caller->node);
      if (caller->page != nullptr && caller->toNode.size() > kHighWater && !caller->pageHeld) {
        lws_rx_flow_control(caller->page, 0);
        caller->pageHeld = true;
      }
      break;
    case TELNET_EV_ERROR:
      // The node's side broke the protocol: the call ends.
      if (caller->node != nullptr)
        lws_set_timeout(caller->node, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
      break;
    default: break;
  }
}

void FreeIfDone(WebCaller* caller) {
  if (caller->page != nullptr || caller->node != nullptr) return;
  telnet_free(caller->telnet);
  delete caller;
}

std::string Header(lws* wsi, lws_token_indexes token) {
  const int length = lws_hdr_total_length(wsi, token);
  if (length <= 0 || length > 255) return "";
  std::string value(static_cast<size_t>(length) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), length + 1, token) != length) return "";
  value.resize(static_cast<size_t>(length));
  return value;
}

// Only the page served from this listener, addressed by a loopback name, may be a caller: a page
// of another site (or one reached through a name that another site controls) may not.
bool FromOwnPage(lws* wsi) {
  const std::string host = Header(wsi, WSI_TOKEN_HOST);
  const std::string origin = Header(wsi, WSI_TOKEN_ORIGIN);
  bool ownHost = false;
  for (const std::string& own : listener.ownHosts) ownHost = ownHost || host == own;
  return ownHost && origin == "http://" + host;
}

// A new caller: the socket pair, the bridge's end taken into the service loop, serve's end
// handed over. False when any of it cannot be had.
bool StartCall(lws* page, WebCaller** slot) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::fprintf(stderr, "vornhost serve: web caller refused: %s\n", std::strerror(errno));
    return false;
  }
  auto* caller = new WebCaller;
  caller->page = page;
  caller->telnet = telnet_init(kClientOptions, OnTelnetEvent, 0, caller);
  if (caller->telnet == nullptr) {
    close(pair[0]);
    close(pair[1]);
    delete caller;
    return false;
  }
  lws_adopt_desc_t adopt{};
  adopt.vh = lws_get_vhost(page);
  adopt.type = LWS_ADOPT_SOCKET;
  adopt.fd.sockfd = pair[0];
  adopt.vh_prot_name = "gorvik-node";
  adopt.opaque = caller;
  caller->node = lws_adopt_descriptor_vhost_via_info(&adopt);  // closes pair[0] when it fails
  if (caller->node == nullptr) {
    close(pair[1]);
    telnet_free(caller->telnet);
    delete caller;
    return false;
  }
  try {
    listener.newCaller(pair[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vornhost serve: web caller refused: %s\n", error.what());
    close(pair[1]);  // the bridge sees the node hang up and ends the call
  }
  *slot = caller;
  return true;
}

int PageCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  auto** slot = static_cast<WebCaller**>(user);
  WebCaller* caller = slot != nullptr ? *slot : nullptr;
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      if (FromOwnPage(wsi)) return 0;
      std::fprintf(stderr, "vornhost serve: web caller refused: not from the page's own address\n");
      return 1;
    case LWS_CALLBACK_ESTABLISHED: return StartCall(wsi, slot) ? 0 : -1;
    case LWS_CALLBACK_RECEIVE: {
      if (caller == nullptr) return -1;
      caller->messageBytes += len;
      if (caller->messageBytes + lws_remaining_packet_payload(wsi) > kMaxMessage) {
        static const char kWhy[] = "message too large";
        lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                         reinterpret_cast<unsigned char*>(const_cast<char*>(kWhy)), sizeof kWhy - 1);
        return -1;
      }
      if (lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0) caller->messageBytes = 0;
      if (caller->node != nullptr) telnet_send(caller->telnet, static_cast<const char*>(in), len);
      return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE: {
      if (caller == nullptr) return -1;
      if (!caller->toPage.empty()) {
        const size_t count = std::min(caller->toPage.size(), kFrameOut);
        std::vector<uint8_t> frame(LWS_PRE + count);
        std::memcpy(frame.data() + LWS_PRE, caller->toPage.data(), count);
        if (lws_write(wsi, frame.data() + LWS_PRE, count, LWS_WRITE_BINARY) < static_cast<int>(count))
          return -1;
        caller->toPage.erase(caller->toPage.begin(),
                             caller->toPage.begin() + static_cast<std::ptrdiff_t>(count));
        if (caller->nodeHeld && caller->toPage.size() <= kHighWater / 2 && caller->node != nullptr) {
          lws_rx_flow_control(caller->node, 1);
          caller->nodeHeld = false;
        }
      }
      if (!caller->toPage.empty()) {
        lws_callback_on_writable(wsi);
      } else if (caller->node == nullptr) {
        // The visit and serve's goodbye have reached the page: the call ends.
        static const char kWhy[] = "call ended";
        lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL,
                         reinterpret_cast<unsigned char*>(const_cast<char*>(kWhy)), sizeof kWhy - 1);
        return -1;
      }
      return 0;
    }
    case LWS_CALLBACK_CLOSED:
      if (caller == nullptr) return 0;
      *slot = nullptr;
      caller->page = nullptr;
      // The page went away: the node's line goes dead, as a modem's carrier would.
      if (caller->node != nullptr)
        lws_set_timeout(caller->node, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
      FreeIfDone(caller);
      return 0;
    default: return 0;
  }
}

int NodeCallback(lws* wsi, lws_callback_reasons reason, void*, void* in, size_t len) {
  auto* caller = static_cast<WebCaller*>(lws_get_opaque_user_data(wsi));
  switch (reason) {
    case LWS_CALLBACK_RAW_RX:
      if (caller != nullptr) telnet_recv(caller->telnet, static_cast<const char*>(in), len);
      return 0;
    case LWS_CALLBACK_RAW_WRITEABLE: {
      if (caller == nullptr || caller->toNode.empty()) return 0;
      std::vector<uint8_t> bytes(LWS_PRE + caller->toNode.size());
      std::memcpy(bytes.data() + LWS_PRE, caller->toNode.data(), caller->toNode.size());
      // lws keeps what the socket did not take and sends it before the next writable turn.
      if (lws_write(wsi, bytes.data() + LWS_PRE, caller->toNode.size(), LWS_WRITE_RAW) < 0) return -1;
      caller->toNode.clear();
      if (caller->pageHeld && caller->page != nullptr) {
        lws_rx_flow_control(caller->page, 1);
        caller->pageHeld = false;
      }
      return 0;
    }
    case LWS_CALLBACK_RAW_CLOSE:
      if (caller == nullptr) return 0;
      lws_set_opaque_user_data(wsi, nullptr);
      caller->node = nullptr;
      if (caller->page != nullptr) lws_callback_on_writable(caller->page);
      FreeIfDone(caller);
      return 0;
    default: return 0;
  }
}

int HttpCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: return 1;  // a WebSocket that asks for no protocol of ours
    case LWS_CALLBACK_HTTP: {
      const char* url = static_cast<const char*>(in);
      const PageFile* found = nullptr;
      if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0)
        for (const PageFile& file : kPageFiles)
          if (std::strcmp(url, file.url) == 0) found = &file;
      if (found == nullptr) {
        lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr);
        return lws_http_transaction_completed(wsi) ? -1 : 0;
      }
      unsigned char headers[512];
      unsigned char* p = headers;
      unsigned char* end = headers + sizeof headers;
      const auto add = [&](const char* name, const char* value) {
        return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                           reinterpret_cast<const unsigned char*>(value),
                                           static_cast<int>(std::strlen(value)), &p, end) == 0;
      };
      if (!add("content-security-policy:", kPagePolicy) || !add("x-content-type-options:", "nosniff") ||
          !add("cache-control:", "no-cache"))
        return -1;
      const std::string path = (fs::path(listener.pageFolder) / found->file).string();
      const int served = lws_serve_http_file(wsi, path.c_str(), found->type, reinterpret_cast<char*>(headers),
                                             static_cast<int>(p - headers));
      if (served < 0 || (served > 0 && lws_http_transaction_completed(wsi))) return -1;
      return 0;
    }
    default: return lws_callback_http_dummy(wsi, reason, user, in, len);
  }
}

const lws_protocols kProtocols[] = {
    {"http", HttpCallback, 0, 0, 0, nullptr, 0},
    {"gorvik-caller", PageCallback, sizeof(WebCaller*), kMaxMessage, 0, nullptr, 0},
    {"gorvik-node", NodeCallback, 0, 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

void LogFromLibrary(int, const char* line) { std::fprintf(stderr, "vornhost serve: web: %s", line); }

}  // namespace

std::string WebPageFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return ((error ? fs::path(".") : self.parent_path()) / "web").string();
}

bool StartWebCallers(int port, const NewCallerHook& newCaller) {
  listener.pageFolder = WebPageFolder();
  listener.newCaller = newCaller;
  for (const PageFile& file : kPageFiles) {
    if (!fs::is_regular_file(fs::path(listener.pageFolder) / file.file)) {
      std::fprintf(stderr, "vornhost serve: the page's file %s is not in %s\n", file.file,
                   listener.pageFolder.c_str());
      return false;
    }
  }
  lws_set_log_level(LLL_ERR, LogFromLibrary);
  lws_context_creation_info info{};
  info.iface = "127.0.0.1";
  info.port = port;
  info.protocols = kProtocols;
  info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
  // A browser whose machine went away without closing its socket is found out by the socket's
  // own keepalive within about a minute and a half, and its node hung up like a closed page's.
  info.ka_time = 60;
  info.ka_probes = 3;
  info.ka_interval = 10;
  info.gid = -1;
  info.uid = -1;
  lws_context* context = lws_create_context(&info);
  lws_vhost* vhost = context != nullptr ? lws_get_vhost_by_name(context, "default") : nullptr;
  if (vhost == nullptr) {
    std::fprintf(stderr, "vornhost serve: cannot take web callers on 127.0.0.1:%d\n", port);
    if (context != nullptr) lws_context_destroy(context);
    return false;
  }
  const int bound = lws_get_vhost_listen_port(vhost);
  const std::string portText = std::to_string(bound);
  listener.ownHosts = {"127.0.0.1:" + portText, "localhost:" + portText};
  if (bound == 80) listener.ownHosts.insert(listener.ownHosts.end(), {"127.0.0.1", "localhost"});
  std::printf("vornhost: web callers on http://127.0.0.1:%d/\n", bound);
  std::fflush(stdout);
  std::thread([context] {
    while (lws_service(context, 0) >= 0) {
    }
  }).detach();
  return true;
}

}  // namespace vornhost
