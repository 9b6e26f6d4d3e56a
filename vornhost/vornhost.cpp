// vornhost: the commands and what they share.
#include "vornhost/vornhost.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/caller_charset.h"
#include "vorn_formats/record.h"
#include "vornhost/drop_file.h"

namespace vornhost {

namespace {

namespace fs = std::filesystem;

// Colour codes: a backtick and one character, or "`r" and a digit.
std::string WithoutColourCodes(const std::string& text) {
  // A code is dropped by stepping over it and everything else is copied. "`r1`%Bob" becomes "Bob":
  // the first code moves i from 0 to 2 and the second from 3 to 4, the loop's own step adding one
  // each time.
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '`') {
      plain += text[i];
      continue;
    }
    // The background form is one character longer, so the r is stepped over here and its digit by
    // the line below. A backtick at the very end only pushes i past the size, which ends the loop.
    if (i + 1 < text.size() && text[i + 1] == 'r') ++i;
    ++i;
  }
  return plain;
}

// Shared by Usage, which prints it to stderr after a wrong argument, and Help, which prints it to
// stdout as the answer asked for.
constexpr const char* kUsage =
    "usage: vornhost sample DIR [--players N] [--nodes N]\n"
    "       vornhost play DIR [--node N] [--player P]\n"
    "       vornhost serve DIR [--port P] [--charset cp437|utf8|auto] [--web PORT]\n"
    "       vornhost door DIR DROPFILE [--line local|stdio|fd:N|DEVICE]\n"
    "                     [--charset cp437|utf8|auto]\n"
    "       vornhost watch DIR [NODE]\n"
    "       vornhost --help | --version\n";

void Usage() { std::fputs(kUsage, stderr); }

// What is wrong, then the usage; the exit code of a wrong argument.
int Wrong(const std::string& what) {
  std::fprintf(stderr, "vornhost: %s\n", what.c_str());
  Usage();
  return 2;
}

int Help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "Stands in for VORN, the door game GORVIK.EXE is a module of: lays out sample\n"
      "VORN directories and starts GORVIK.EXE on a node the way VORN does (INFO.<n>\n"
      "written for the caller, GORVIK.EXE <n> run in the VORN directory).\n"
      "\n"
      "  sample   lays out a sample VORN directory in DIR: players, nodes, game day,\n"
      "           news, bar, list of add-on programs, wall\n"
      "  play     a local visit: INFO.<n> for player P (from 0) on node N, then GORVIK\n"
      "  serve    telnet callers on 127.0.0.1:P (2323; 0 picks a free port), each given\n"
      "           a free node and a player of its choice; --charset says what the\n"
      "           callers' terminals speak (default auto: each terminal is asked);\n"
      "           --web PORT also takes callers in a browser on 127.0.0.1:PORT\n"
      "  door     started by a BBS as a door: reads its DOOR32.SYS or DOOR.SYS, finds\n"
      "           the caller's player by name and runs GORVIK on the caller's line (a\n"
      "           socket handle as fd:N, the door's stdio, a serial device); --line\n"
      "           says where the caller is when the drop file cannot, --charset sets\n"
      "           GORVIK_CHARSET; exits with GORVIK's exit code\n"
      "  watch    lists the running nodes of DIR; with NODE, shows that node's local\n"
      "           screen on this terminal and gives it this keyboard (the sysop's\n"
      "           keys work); Ctrl-] leaves the node running\n"
      "\n"
      "Environment:\n"
      "  GORVIK_COM1..GORVIK_COM4  passed on to GORVIK (serve and door set GORVIK_COM1)\n"
      "  GORVIK_CHARSET            passed on to GORVIK (serve sets it for each caller)\n"
      "\n"
      "Files (in DIR): NODE<n>.DAT, INFO.<n>, PLAYER.DAT, TIME.DAT, LOGNOW.TXT,\n"
      "bar.txt, 3RDPARTY.DAT (the GORVIK.EXE it names is run, else the one beside\n"
      "vornhost), wall.dat; serve keeps a lock .vornhost-node<n>.lock for each node in\n"
      "use. door reads the drop file it is given.\n",
      stdout);
  return 0;
}

int Version() {
  std::printf("vornhost (Gorviks World) %s\n", GORVIK_VERSION);
  return 0;
}

// Accepts a decimal number only if strtol uses the whole text and the result lies within low and
// high; "12x" is refused. On failure *value is left as it was, so a caller's default survives.
bool ParseNumber(const char* text, int low, int high, int* value) {
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an older error would otherwise be taken
  // for one of this number.
  errno = 0;
  long n = std::strtol(text, &end, 10);
  // The end == text test is what refuses an empty string, where *end is already '\0' and n is 0.
  if (errno != 0 || end == text || *end != '\0' || n < low || n > high) return false;
  *value = static_cast<int>(n);
  return true;
}

int SampleMain(int argc, char** argv) {
  if (argc < 3) return Wrong("sample: DIR is missing");
  int players = kSamplePlayers, nodes = kSampleNodes;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    // The option's name picks the variable to fill, and null marks an unknown option, which is
    // refused before its value is looked at.
    int* target = option == "--players" ? &players : option == "--nodes" ? &nodes : nullptr;
    const int high = option == "--players" ? kMaxSamplePlayers : kMaxSampleNodes;
    if (target == nullptr) return Wrong("sample: " + option + " is not an option of sample");
    // The ++i runs only when a value follows, because the bounds test comes first; it also makes
    // the loop go on after that value.
    if (i + 1 >= argc || !ParseNumber(argv[++i], 1, high, target))
      return Wrong("sample: " + option + " wants a number from 1 to " + std::to_string(high));
  }
  return SampleCommand(argv[2], players, nodes);
}

// Any 16-bit number passes here. Whether the node and the player exist is for PlayCommand to
// check, which answers with exit code 1 where a malformed argument gives 2.
int PlayMain(int argc, char** argv) {
  if (argc < 3) return Wrong("play: DIR is missing");
  int node = 1, player = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    int* target = option == "--node" ? &node : option == "--player" ? &player : nullptr;
    if (target == nullptr) return Wrong("play: " + option + " is not an option of play");
    if (i + 1 >= argc || !ParseNumber(argv[++i], -32768, 32767, target))
      return Wrong("play: " + option + " wants a number from -32768 to 32767");
  }
  return PlayCommand(argv[2], node, player);
}

int ServeMain(int argc, char** argv) {
  if (argc < 3) return Wrong("serve: DIR is missing");
  // A webPort of -1 means no web callers. The option accepts 0 to 65535 only, so the command line
  // cannot produce that value by accident.
  int port = 2323, webPort = -1;
  platform::Charset charset = platform::Charset::Auto;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option != "--port" && option != "--charset" && option != "--web")
      return Wrong("serve: " + option + " is not an option of serve");
    if (i + 1 >= argc) return Wrong("serve: " + option + " wants a value");
    const char* value = argv[++i];
    // Each of these tests names its option first, so a value is parsed only by the rule of the
    // option it belongs to. An option given twice keeps its last value.
    if (option == "--port" && !ParseNumber(value, 0, 65535, &port))
      return Wrong("serve: --port wants a number from 0 to 65535");
    if (option == "--web" && !ParseNumber(value, 0, 65535, &webPort))
      return Wrong("serve: --web wants a number from 0 to 65535");
    if (option == "--charset" && (!platform::ParseCharset(value, &charset)))
      return Wrong("serve: --charset wants cp437, utf8 or auto");
  }
  return ServeCommand(argv[2], port, charset, webPort);
}

int DoorMain(int argc, char** argv) {
  if (argc < 4) return Wrong("door: DIR and DROPFILE are wanted");
  // Both stay empty when their option is absent, and DoorCommand is handed them that way.
  std::string line, charset;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    if (option != "--line" && option != "--charset")
      return Wrong("door: " + option + " is not an option of door");
    if (i + 1 >= argc) return Wrong("door: " + option + " wants a value");
    const std::string value = argv[++i];
    platform::Charset named;
    if (option == "--charset") {
      if (!platform::ParseCharset(value, &named)) return Wrong("door: --charset wants cp437, utf8 or auto");
      // The name is taken back from the parsed charset, so DoorCommand gets CharsetName's spelling
      // whatever form ParseCharset accepted.
      charset = platform::CharsetName(named);
    } else {
      // An empty line already means that --line was not given, so an empty value has to be refused
      // rather than passed on.
      if (value.empty()) return Wrong("door: --line wants local, stdio, fd:N or a device");
      line = value;
    }
  }
  return DoorCommand(argv[2], argv[3], line, charset);
}

}  // namespace

// Both names are set on every path: "Local" and "Caller" stand unless a whole record with a
// visible name is read. Records are numbered from 0 and lie back to back.
void PlayerNames(const std::string& dir, int player, std::string* first, std::string* last) {
  *first = "Local";
  *last = "Caller";
  if (player < 0) return;
  std::ifstream in(fs::path(dir) / "PLAYER.DAT", std::ios::binary);
  module::PlayerRecord record;
  // Widened before the multiplication, so that the offset of a high record number is not computed
  // in int.
  in.seekg(static_cast<std::streamoff>(player) * module::PlayerRecord::kSize);
  if (!in.read(reinterpret_cast<char*>(record.bytes.data()), module::PlayerRecord::kSize)) return;
  std::string name = WithoutColourCodes(record.Name());
  // find_first_not_of gives npos for a name of blanks only; min turns that into the full length
  // and the name becomes empty.
  name.erase(0, std::min(name.size(), name.find_first_not_of(' ')));
  if (name.empty()) return;
  // The first blank divides the name: "  Ann of York" gives "Ann" and "of York". A name of one
  // word has no blank, so all of it is the first name and the last name becomes empty instead of
  // "Caller".
  const size_t blank = std::min(name.size(), name.find(' '));
  *first = name.substr(0, blank);
  std::string rest = name.substr(blank);
  rest.erase(0, std::min(rest.size(), rest.find_first_not_of(' ')));
  *last = rest;
}

namespace {

// The hand-off file to write over: only a plain file of that name alone, opened without
// following a link. Anything else at the name (a link, a second name of another file, a pipe)
// is taken away and the file made fresh, so nothing planted in a directory others can write
// leads the host's write into another file.
int OpenHandoffFile(const std::string& path) {
  // O_NONBLOCK keeps a pipe without a reader from holding the open up. Neither O_CREAT nor O_TRUNC
  // is given, so nothing is made or emptied before the file has been checked.
  int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) return fd;
  if (fd >= 0) close(fd);
  // errno belongs to the failed open and is consulted only when there was no descriptor to close.
  // With ENOENT the name is free and there is nothing to remove.
  if (fd >= 0 || errno != ENOENT) unlink(path.c_str());
  // O_EXCL makes this fail if something has appeared at the name since the unlink; the caller then
  // gets -1 instead of a file it did not make.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

bool WriteHandoffFile(const std::string& dir, int node, const HandoffCaller& caller) {
  // One value to a line, and most carry no label, so their order is the format. An empty last name
  // still takes up its line and keeps the later values in place.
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
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  // Written over in place, then cut to its length: emptied first, the file would give its disk
  // block back and take another, and a disk that discards what is given back makes the caller
  // wait for the discard before the node starts.
  const std::string path = (fs::path(dir) / ("INFO." + std::to_string(node))).string();
  const int fd = OpenHandoffFile(path);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // A short write is resumed where it stopped: if 50 of 120 bytes went out, the next call writes
    // 70 at offset 50.
    const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The cut comes only after the whole text is in. If the old file had 90 bytes and the new text
  // has 80, it removes the last 10 of the old one.
  const bool written = done == text.size() && ftruncate(fd, static_cast<off_t>(text.size())) == 0;
  // close stands first so that it runs even after a failed write, and its own failure counts as a
  // failed hand-off too.
  return close(fd) == 0 && written;
}

// Looks beside the running executable. If that cannot be found, the bare name is returned;
// RunVisit and RunGorvik enter the VORN directory before starting it and neither searches PATH, so
// it is then looked for there.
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
    std::string upper = line;
    // Only the copy is upper-cased, for the search. Its length is unchanged, so a position found
    // in it also fits the line as written.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t at = upper.find("GORVIK.EXE");
    if (line.empty() || line[0] == ';' || at == std::string::npos) continue;
    // "GORVIK.EXE" is 10 characters long, so this keeps the path and drops what follows:
    // "/vorn/gorvik.exe *" has the name at 6 and yields its first 16 characters.
    const std::string program = line.substr(0, at + 10);
    // The first entry whose program exists wins; an entry that leads nowhere is passed over and
    // the search goes on.
    if (fs::exists(program)) return program;
  }
  return GorvikProgram();
}

// Returns GORVIK's exit code, 128 plus the signal number if a signal ended it, or -1 if there was
// no child to wait for. A child that cannot enter dir or start the program reports 127.
int RunGorvik(const std::string& dir, int node) {
  const std::string program = InstalledGorvik(dir);
  const std::string nodeText = std::to_string(node);
  // As a shell runs a program in the foreground: the terminal's interrupt and quit belong to
  // GORVIK while it runs.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Set before the fork, so that no interrupt can end the host between the child's start and the
  // wait for it.
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  const pid_t child = fork();
  if (child == 0) {
    // An ignored signal stays ignored across exec, so the child takes the old handling back before
    // it becomes GORVIK.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    // Done in the child alone: the host's own working directory stays as it was.
    if (chdir(dir.c_str()) != 0) {
      std::fprintf(stderr, "vornhost: cannot enter %s: %s\n", dir.c_str(), std::strerror(errno));
      // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
      // otherwise be run or written twice.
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
    // A visit ended by SIGKILL (9) gives 137, the way a shell reports it.
    if (waited == child) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    std::fprintf(stderr, "vornhost: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return result;
}

namespace {

// The file of dir whose name is name in any case, as GORVIK finds it; empty when there is none.
fs::path FileInAnyCase(const std::string& dir, const std::string& name) {
  std::error_code error;
  // Given an error code, a directory that cannot be opened yields no entries, so the result is the
  // same empty path as for a missing file.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    const std::string found = entry.path().filename().string();
    // The sizes must agree first, because std::equal takes as many characters from name as found
    // has.
    if (found.size() == name.size() &&
        std::equal(found.begin(), found.end(), name.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        }))
      return entry.path();
  }
  return {};
}

}  // namespace

int PlayCommand(const std::string& dir, int node, int player) {
  // The visit is drawn on this terminal and read from its keyboard: without one it could only
  // wait for the inactivity guard.
  if (isatty(STDIN_FILENO) == 0) {
    std::fprintf(stderr,
                 "vornhost play: standard input is not a terminal; a local visit needs one "
                 "(serve and door take callers without one)\n");
    return 2;
  }
  if (!fs::is_directory(dir)) {
    std::fprintf(stderr, "vornhost play: %s is not a directory\n", dir.c_str());
    return 1;
  }
  // What GORVIK would refuse at start-up, said here with an exit code that tells it: GORVIK's
  // own is 0 however its visit ends.
  const std::string nodeFile = "NODE" + std::to_string(node) + ".DAT";
  if (node < 1 || FileInAnyCase(dir, nodeFile).empty()) {
    std::fprintf(stderr, "vornhost play: node %d is not set up: %s has no %s\n", node, dir.c_str(),
                 nodeFile.c_str());
    return 1;
  }
  std::error_code error;
  const fs::path players = FileInAnyCase(dir, "PLAYER.DAT");
  const uintmax_t bytes = players.empty() ? 0 : fs::file_size(players, error);
  // Only whole records count. An empty path was given 0 bytes above, and a failed file_size is
  // turned into 0 here, so in both cases every player number is refused below.
  const long count = error ? 0 : static_cast<long>(bytes / module::PlayerRecord::kSize);
  if (player < 0 || player >= count) {
    std::fprintf(stderr, "vornhost play: there is no player %d: PLAYER.DAT in %s holds %ld (0 to %ld)\n",
                 player, dir.c_str(), count, count - 1);
    return 1;
  }
  // Only the player and its names are filled in; the other fields keep the defaults of
  // HandoffCaller, where ServeCaller sets its own.
  HandoffCaller caller;
  caller.player = player;
  PlayerNames(dir, player, &caller.firstName, &caller.lastName);
  // All checks come before this, so a refused visit leaves the node's INFO file as it was.
  if (!WriteHandoffFile(dir, node, caller)) {
    std::fprintf(stderr, "vornhost play: cannot write INFO.%d in %s\n", node, dir.c_str());
    return 1;
  }
  const int code = RunGorvik(dir, node);
  // A negative code means there was no visit to report on, and becomes the same 1 as the refusals
  // above.
  return code < 0 ? 1 : code;
}

}  // namespace vornhost

int main(int argc, char** argv) {
  const std::string command = argc >= 2 ? argv[1] : "";
  // Looked for among all arguments before any command runs, so "serve DIR --help" prints the help
  // and opens no port.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return vornhost::Help();
    if (std::strcmp(argv[i], "--version") == 0) return vornhost::Version();
  }
  if (command == "sample") return vornhost::SampleMain(argc, argv);
  if (command == "play") return vornhost::PlayMain(argc, argv);
  if (command == "serve") return vornhost::ServeMain(argc, argv);
  if (command == "door") return vornhost::DoorMain(argc, argv);
  if (command == "watch") {
    // WatchMain is called only when DIR is there. A negative result, its own or the -1 here,
    // stands for wrong arguments and leads to the usage with exit code 2.
    const int code = argc >= 3 ? vornhost::WatchMain(argc, argv) : -1;
    return code >= 0 ? code : vornhost::Wrong("watch: DIR and at most a node number (1 to 32767) are wanted");
  }
  return vornhost::Wrong(command.empty() ? "a command is wanted" : "no command is called " + command);
}
