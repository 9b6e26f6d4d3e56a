// vornhost: the commands and what they share.
#include "tools/vornhost.h"

#include <cctype>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "module/record.h"

namespace vornhost {

namespace {

namespace fs = std::filesystem;

// Colour codes: a backtick and one character, or "`r" and a digit.
std::string WithoutColourCodes(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '`') {
      plain += text[i];
      continue;
    }
    // An "`r" code is one character longer: "`2Osric" skips two characters and "`r1Osric" three,
    // both leaving "Osric". A backtick at the very end is dropped, as the loop then ends.
    if (i + 1 < text.size() && text[i + 1] == 'r') ++i;
    ++i;
  }
  return plain;
}

void Usage() {
  std::fprintf(stderr,
               "usage: vornhost sample DIR [--players N] [--nodes N]\n"
               "       vornhost play DIR [--node N] [--player P]\n"
               "       vornhost serve DIR [--port P]\n"
               "       vornhost watch DIR [NODE]\n");
}

// Takes the text only when all of it is a number within low and high: "12x" and "" fail. On
// failure *value is untouched, so callers keep their defaults.
bool ParseNumber(const char* text, int low, int high, int* value) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a stale value would look
  // like an error.
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || n < low || n > high) return false;
  *value = static_cast<int>(n);
  return true;
}

int SampleMain(int argc, char** argv) {
  if (argc < 3) {
    Usage();
    return 2;
  }
  int players = kSamplePlayers, nodes = kSampleNodes;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    // Stays false for an unknown option, a missing value and a number out of range, so all three
    // end in the usage text and 2.
    bool known = false;
    if (option == "--players" && i + 1 < argc) known = ParseNumber(argv[++i], 1, kMaxSamplePlayers, &players);
    if (option == "--nodes" && i + 1 < argc) known = ParseNumber(argv[++i], 1, kMaxSampleNodes, &nodes);
    if (!known) {
      Usage();
      return 2;
    }
  }
  return SampleCommand(argv[2], players, nodes);
}

int PlayMain(int argc, char** argv) {
  if (argc < 3) {
    Usage();
    return 2;
  }
  int node = 1, player = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    int* target = option == "--node" ? &node : option == "--player" ? &player : nullptr;
    // The order matters: the value is known to exist before ++i steps onto it, and target is
    // tested before ParseNumber writes through it.
    if (target == nullptr || i + 1 >= argc || !ParseNumber(argv[++i], -32768, 32767, target)) {
      Usage();
      return 2;
    }
  }
  return PlayCommand(argv[2], node, player);
}

int ServeMain(int argc, char** argv) {
  int port = 2323;
  // Port 0 is let through: the system then picks a free port, which ServeCommand prints.
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--port") == 0 && ParseNumber(argv[4], 0, 65535, &port))) {
    Usage();
    return 2;
  }
  return ServeCommand(argv[2], port);
}

}  // namespace

// Leaves "Local Caller" when player is negative, the record cannot be read whole or the name is
// blank. Otherwise it splits at the first run of blanks: "Osric  Vale Jr" gives "Osric" and "Vale
// Jr", and a single word gives an empty last name.
void PlayerNames(const std::string& dir, int player, std::string* first, std::string* last) {
  *first = "Local";
  *last = "Caller";
  if (player < 0) return;
  std::ifstream in(fs::path(dir) / "PLAYER.DAT", std::ios::binary);
  module::PlayerRecord record;
  in.seekg(static_cast<std::streamoff>(player) * module::PlayerRecord::kSize);
  if (!in.read(reinterpret_cast<char*>(record.bytes.data()), module::PlayerRecord::kSize)) return;
  std::string name = WithoutColourCodes(record.Name());
  name.erase(0, std::min(name.size(), name.find_first_not_of(' ')));
  if (name.empty()) return;
  const size_t blank = std::min(name.size(), name.find(' '));
  *first = name.substr(0, blank);
  std::string rest = name.substr(blank);
  rest.erase(0, std::min(rest.size(), rest.find_first_not_of(' ')));
  *last = rest;
}

bool WriteHandoffFile(const std::string& dir, int node, const HandoffCaller& caller) {
  const std::vector<std::string> lines = {
      std::to_string(caller.player),
      std::to_string(caller.graphicsMode),
      "RIP NO",
      "FAIRY NO",
      std::to_string(caller.timeLeft),
      caller.firstName,
      caller.lastName,
      std::to_string(caller.comPort),
      std::to_string(caller.baud),
      std::to_string(caller.lockedBaud),
  };
  std::ofstream out(fs::path(dir) / ("INFO." + std::to_string(node)), std::ios::binary | std::ios::trunc);
  for (const auto& line : lines) out << line << "\r\n";
  // Closing first writes out what is still buffered, so a full disk shows in the stream's state
  // and in the result.
  out.close();
  return static_cast<bool>(out);
}

std::string GorvikProgram() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "GORVIK.EXE";
  return (self.parent_path() / "GORVIK.EXE").string();
}

// As VORN does, the module is started from its entry in the list of add-on programs when the
// sysop has installed it there; a sample directory without the entry uses the build's program.
std::string InstalledGorvik(const std::string& dir) {
  std::ifstream list(fs::path(dir) / "3RDPARTY.DAT", std::ios::binary);
  std::string line;
  while (std::getline(list, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The copy in capitals has the same length, so a position found in it fits line, whose own
    // case is kept for the path.
    std::string upper = line;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t at = upper.find("GORVIK.EXE");
    if (line.empty() || line[0] == ';' || at == std::string::npos) continue;
    // Ten is the length of "GORVIK.EXE"; arguments after it are cut off. An entry whose file does
    // not exist is passed over and the search goes on.
    const std::string program = line.substr(0, at + 10);
    if (fs::exists(program)) return program;
  }
  return GorvikProgram();
}

int RunGorvik(const std::string& dir, int node) {
  const std::string program = InstalledGorvik(dir);
  const std::string nodeText = std::to_string(node);
  // As a shell runs a program in the foreground: the terminal's interrupt and quit belong to
  // GORVIK while it runs.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Set before the fork, so an interrupt cannot end vornhost between the start of the child and
  // the wait.
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  const pid_t child = fork();
  if (child == 0) {
    // Ignored signals stay ignored through exec, so the child puts the old handling back before it
    // becomes GORVIK.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (chdir(dir.c_str()) != 0) {
      std::fprintf(stderr, "vornhost: cannot enter %s: %s\n", dir.c_str(), std::strerror(errno));
      // _exit leaves alone the stdio buffers and exit handlers copied from the parent.
      _exit(127);
    }
    execl(program.c_str(), "GORVIK.EXE", nodeText.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "vornhost: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    _exit(127);
  }
  int result = -1;
  if (child > 0) {
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == child) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    std::fprintf(stderr, "vornhost: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return result;
}

// The hand-off file is written before GORVIK starts, and a failed write stops the run. The result
// is the child's exit status, 128 plus the signal that killed it, or 1 when no child could be
// started or waited for.
int PlayCommand(const std::string& dir, int node, int player) {
  if (!fs::is_directory(dir)) {
    std::fprintf(stderr, "vornhost play: %s is not a directory\n", dir.c_str());
    return 1;
  }
  HandoffCaller caller;
  caller.player = player;
  PlayerNames(dir, player, &caller.firstName, &caller.lastName);
  if (!WriteHandoffFile(dir, node, caller)) {
    std::fprintf(stderr, "vornhost play: cannot write INFO.%d in %s\n", node, dir.c_str());
    return 1;
  }
  const int code = RunGorvik(dir, node);
  return code < 0 ? 1 : code;
}

}  // namespace vornhost

int main(int argc, char** argv) {
  const std::string command = argc >= 2 ? argv[1] : "";
  if (command == "sample") return vornhost::SampleMain(argc, argv);
  if (command == "play") return vornhost::PlayMain(argc, argv);
  if (command == "serve" && argc >= 3) return vornhost::ServeMain(argc, argv);
  if (command == "watch" && argc >= 3) {
    // A negative code from WatchMain is no exit status: it falls through to the usage text and 2.
    if (const int code = vornhost::WatchMain(argc, argv); code >= 0) return code;
  }
  vornhost::Usage();
  return 2;
}
