#pragma once
// vornhost: stands in for VORN. It lays out sample VORN directories and starts GORVIK on a
// node the way VORN does: INFO.<n> written for the caller, GORVIK.EXE <n> run in the directory.
// A tool, not part of GORVIK: it works on Linux directly.
#include <cstdint>
#include <string>

#include "platform/host/caller_charset.h"

namespace vornhost {

// The caller VORN hands to GORVIK in INFO.<n>.
struct HandoffCaller {
  int player = 0;
  int graphicsMode = 2;  // ANSI
  int timeLeft = 30;     // minutes
  std::string firstName;
  std::string lastName;
  int comPort = 0;  // 0: at the local console
  int32_t baud = 0;
  int32_t lockedBaud = 0;
};

// The sample's size: how many players PLAYER.DAT holds (the module's ledger has room for
// 151) and how many nodes have a NODE<n>.DAT.
constexpr int kSamplePlayers = 6, kMaxSamplePlayers = 151;
constexpr int kSampleNodes = 4, kMaxSampleNodes = 999;
int SampleCommand(const std::string& dir, int players = kSamplePlayers, int nodes = kSampleNodes);
int PlayCommand(const std::string& dir, int node, int player);
// webPort: also take callers in a browser on that port (-1: none).
int ServeCommand(const std::string& dir, int port, platform::Charset charset, int webPort = -1);
// Lists the running nodes of dir (node 0) or attaches the sysop's terminal to one.
int WatchCommand(const std::string& dir, int node);
int WatchMain(int argc, char** argv);  // -1 for arguments it does not take

// Shared by the commands.
// The first word of the player's name and the rest, colour codes taken out; "Local" and
// "Caller" when PLAYER.DAT has no such record.
void PlayerNames(const std::string& dir, int player, std::string* first, std::string* last);
bool WriteHandoffFile(const std::string& dir, int node, const HandoffCaller& caller);
std::string GorvikProgram();  // GORVIK.EXE beside this program
// Runs GORVIK.EXE <node> in dir with the terminal inherited; its exit code (128 + signal
// when a signal ended it), or -1 when it could not be started.
int RunGorvik(const std::string& dir, int node);

}  // namespace vornhost
