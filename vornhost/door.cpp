// vornhost door: what a Linux BBS starts for a caller, with the drop file it wrote. The
// caller's player is found by name, INFO.<n> written for the drop file's node and GORVIK run
// on the caller's line, as play does for a local caller.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vorn_formats/record.h"
#include "vornhost/drop_file.h"
#include "vornhost/vornhost.h"

namespace vornhost {

namespace {

namespace fs = std::filesystem;

// Where the caller is, as GORVIK_COM1 names it ("" for a caller at the node's own console).
struct CallerPlace {
  std::string com;
  int fd = -1;  // where a message reaches the caller
  std::string device;
};

bool IsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The device behind an open terminal descriptor, so that GORVIK opens it as a serial line with
// its modem lines; "" when it is no device.
std::string DeviceOf(int fd) {
  std::error_code error;
  const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (error || !isatty(fd) || path.string().rfind("/dev/", 0) != 0) return "";
  return path.string();
}

bool PlaceFrom(const std::string& what, CallerPlace* place, std::string* error) {
  if (what == "local") return true;
  if (what == "stdio") {
    *place = {"stdio", STDOUT_FILENO, ""};
    return true;
  }
  if (what.rfind("fd:", 0) == 0) {
    const std::string digits = what.substr(3);
    const bool number =
        !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
    const int fd = number ? std::atoi(digits.c_str()) : -1;
    if (!IsOpen(fd)) {
      *error = "descriptor " + digits + " is not open";
      return false;
    }
    *place = {what, fd, ""};
    return true;
  }
  if (!fs::exists(what)) {
    *error = "there is no device " + what;
    return false;
  }
  *place = {what, -1, what};
  return true;
}

// The caller's line from the drop file, or from --line when the board's file cannot say.
bool ResolvePlace(const DropFile& drop, const std::string& lineOverride, CallerPlace* place,
                  std::string* error) {
  *place = CallerPlace();
  if (!lineOverride.empty()) return PlaceFrom(lineOverride, place, error);
  switch (drop.line) {
    case CallerLine::Local: return true;
    case CallerLine::Telnet:
      // A board that passes no socket of its own gives the door the caller on its stdio.
      if (IsOpen(drop.handle) && IsSocket(drop.handle))
        return PlaceFrom("fd:" + std::to_string(drop.handle), place, error);
      return PlaceFrom("stdio", place, error);
    case CallerLine::Serial:
      if (!drop.door32) return PlaceFrom("stdio", place, error);  // DOOR.SYS names no handle
      if (!IsOpen(drop.handle)) {
        *error = "the serial handle " + std::to_string(drop.handle) + " is not open";
        return false;
      }
      if (const std::string device = DeviceOf(drop.handle); !device.empty())
        return PlaceFrom(device, place, error);
      return PlaceFrom("fd:" + std::to_string(drop.handle), place, error);
  }
  return true;
}

void TellCaller(const CallerPlace& place, const std::string& text) {
  int fd = place.com.empty() ? STDOUT_FILENO : place.fd;
  const bool own = fd < 0;
  if (own) fd = open(place.device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // Plain text: valid on a telnet socket as it is.
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  if (own) close(fd);
}

int FindPlayer(const std::string& dir, const DropFile& drop) {
  // Every player's name as VORN shows it; a record without a name is no one's.
  std::vector<std::string> players;
  std::ifstream in(fs::path(dir) / "PLAYER.DAT", std::ios::binary);
  module::PlayerRecord record;
  while (players.size() < 32768 &&
         in.read(reinterpret_cast<char*>(record.bytes.data()), module::PlayerRecord::kSize)) {
    std::string first, last;
    if (!NameKey(record.Name()).empty()) PlayerNames(dir, static_cast<int>(players.size()), &first, &last);
    players.push_back(first + " " + last);
  }
  for (const std::string& wanted : {drop.alias, drop.realName}) {
    const std::string key = NameKey(wanted);
    if (key.empty()) continue;
    for (size_t i = 0; i < players.size(); ++i)
      if (NameKey(players[i]) == key) return static_cast<int>(i);
  }
  return -1;
}

// GORVIK finds its files without regard to case; so does this look.
bool HasFile(const std::string& dir, const std::string& name) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error))
    if (NameKey(entry.path().filename().string()) == NameKey(name)) return true;
  return false;
}

}  // namespace

int DoorCommand(const std::string& dir, const std::string& dropPath, const std::string& lineOverride,
                const std::string& charset) {
  if (!fs::is_directory(dir)) {
    std::fprintf(stderr, "vornhost door: %s is not a directory\n", dir.c_str());
    return 1;
  }
  std::ifstream in(dropPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vornhost door: cannot read the drop file %s\n", dropPath.c_str());
    return 1;
  }
  std::string text;
  text.resize(kMaxDropFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  DropFile drop;
  std::string error;
  if (!ReadDropFile(text, &drop, &error)) {
    std::fprintf(stderr, "vornhost door: %s: %s\n", dropPath.c_str(), error.c_str());
    return 1;
  }
  CallerPlace place;
  if (!ResolvePlace(drop, lineOverride, &place, &error)) {
    std::fprintf(stderr, "vornhost door: %s: %s\n", dropPath.c_str(), error.c_str());
    return 1;
  }
  // GORVIK would say so on the node's own screen only, which a door run by a board has not.
  const std::string nodeFile = "NODE" + std::to_string(drop.node) + ".DAT";
  if (!HasFile(dir, nodeFile)) {
    TellCaller(place,
               "\r\nSorry, this door is not set up for node " + std::to_string(drop.node) + " yet.\r\n\r\n");
    std::fprintf(stderr, "vornhost door: %s has no %s\n", dir.c_str(), nodeFile.c_str());
    return 1;
  }
  const int player = FindPlayer(dir, drop);
  const std::string name = drop.alias.empty() ? drop.realName : drop.alias;
  if (player < 0) {
    TellCaller(place, "\r\nSorry, " + name +
                          ": VORN has no player of that name here.\r\n"
                          "Play VORN first to make your player, then come back.\r\n\r\n");
    std::fprintf(stderr, "vornhost door: no player is named %s in %s\n", name.c_str(), dir.c_str());
    return 1;
  }
  HandoffCaller caller;
  caller.player = player;
  caller.graphicsMode = drop.ansi ? 2 : 1;
  caller.timeLeft = drop.minutesLeft;
  caller.comPort = place.com.empty() ? 0 : 1;
  caller.baud = drop.baud;
  PlayerNames(dir, player, &caller.firstName, &caller.lastName);
  if (!WriteHandoffFile(dir, drop.node, caller)) {
    std::fprintf(stderr, "vornhost door: cannot write INFO.%d in %s\n", drop.node, dir.c_str());
    return 1;
  }
  if (!place.com.empty()) setenv("GORVIK_COM1", place.com.c_str(), 1);
  if (!charset.empty()) setenv("GORVIK_CHARSET", charset.c_str(), 1);
  const int code = RunGorvik(dir, drop.node);
  return code < 0 ? 1 : code;
}

}  // namespace vornhost
