// Load test: many GORVIK nodes at once, over as many sample VORN directories as the ledger's
// 151 players need, each node with a caller of its own on a pseudo-terminal playing a
// scripted visit for a distinct player: ten redraws of the status screen, the wall, an
// announcement in the daily news, the road home. Afterwards every file is checked: no record
// changed by another player's visit, no visit flag lost, every news entry and wall line whole,
// every visit answered to its end. Prints visits per second, the key answer times (p50, p99,
// worst), the time from start to the main menu and the processor time per visit.
//
//   load_test [nodes] [rounds] [--cpus 0,1] [--door PROGRAM] [--paced SECONDS]
//             [--mounts A,B,C [--kill-brick] [--cut N [--cut-seconds S]]]
//
// Default 64 nodes, 2 rounds; --cpus: the processors the test and its nodes run on; --door: a
// stand-in started in GORVIK's place (bench/ideal_door), for the figures of the machine alone:
// the files are not checked then. --paced: callers who arrive spread over SECONDS and type like
// people (a pause of 0.3 to 1.5 s before each key, 0.1 to 0.3 s between the characters of a
// line, each character's echo counted as an answer) instead of all at once as fast as answers
// come.
// --mounts: mounts of one network filesystem, each a machine of a board whose nodes share
// VORN's directory: the directories are laid out through the first, and each node is started
// in, and its INFO.<n> written through, the mount of its machine (nodes 1, 2, 3 on machines
// 1, 2, 3, node 4 on machine 1 again). Afterwards every machine must read the same shared files. On the test
// cluster (scripts/cluster.sh) --kill-brick kills brick 2 during the first round, starts it again in the
// second (or after the last) and waits for the heal before the checks; --cut N cuts machine N of the list off
// the network for a few seconds (--cut-seconds, default 5) during the first round.
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/visit_files.h"
#include "tests/support/files.h"
#include "tests/support/node_driver.h"
#include "tests/support/processors.h"
#include "tests/support/scratch_dir.h"
#include "vorn_formats/record.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using reliability::WallLineWhole;
using reliability::WholeLines;

constexpr int kStepTimeoutMs = 60000;
constexpr int kRedraws = 10;
constexpr const char* kNewsSeparator = "                                `5-`%=`5-`%=`5-`%=`5-`2";

std::string WallMessage(int player) { return "Player " + std::to_string(player) + " was here"; }
std::string Announcement(int player) { return "News from player " + std::to_string(player); }

// How a caller types: all at once, or with a person's pauses drawn from its own generator.
struct Pace {
  bool paced = false;
  std::mt19937 random;
  void Pause(int fromMs, int toMs) {
    if (!paced) return;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(fromMs, toMs)(random)));
  }
  void Think() { Pause(300, 1500); }
  void Type() { Pause(100, 300); }
};

struct Visit {
  int node = 0, player = 0, machine = 0;
  Pace pace;
  pid_t pid = -1;
  std::unique_ptr<CallerLine> line;
  std::string failure;  // empty when the visit went to its end
  int exitCode = -1;
  double worstAnswerMs = 0;
  std::string worstStep;
  double worstMenuMs = 0;  // keys answered by a screen, the end of the visit left out
  int keys = 0;
  std::vector<double> answerMs;       // every key, to its answer's text
  std::vector<double> redrawFirstMs;  // a status redraw's key to the first byte of its answer
  SteadyClock::time_point started;
  double menuMs = -1;  // start to the main menu
  double cpuMs = 0;
  double systemMs = 0;  // of cpuMs, in the kernel
};

// The end of what a caller saw, its control bytes and colours left out, for a failure's report.
std::string LastWords(const std::string& received) {
  std::string text;
  bool inEscape = false;
  for (char ch : received) {
    if (ch == '\x1B') inEscape = true;
    if (inEscape) {
      inEscape = !std::isalpha(static_cast<unsigned char>(ch));
    } else if (ch == '\r' || ch == '\n') {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else if (static_cast<unsigned char>(ch) >= ' ') {
      text += ch;
    }
  }
  return text.size() > 200 ? "..." + text.substr(text.size() - 200) : text;
}

// One scripted visit; the first step that does not get its answer names the failure.
void PlayVisit(Visit& v) {
  CallerLine& line = *v.line;
  size_t at = 0;
  auto prompt = [&](const char* where) {
    at = line.WaitFor("You decide to... ", at, kStepTimeoutMs);
    if (at != std::string::npos) at = line.WaitFor(":", at, kStepTimeoutMs);
    if (at == std::string::npos) v.failure = std::string("no prompt ") + where;
    return at != std::string::npos;
  };
  // One answer: keys sent, and the time until answer came after them.
  auto answered = [&](const std::string& keys, const char* answer) {
    const double ms = line.SendAndAwait(keys, answer, &at, kStepTimeoutMs);
    ++v.keys;
    if (ms < 0) {
      v.failure = "no answer to " + keys + " (waiting for \"" + answer + "\")";
      return false;
    }
    v.answerMs.push_back(ms);
    if (std::string(answer) != "\r\n\r\n") v.worstMenuMs = std::max(v.worstMenuMs, ms);
    if (ms > v.worstAnswerMs) {
      v.worstAnswerMs = ms;
      v.worstStep = std::string(answer) == "\r\n\r\n" ? "the end of the visit"
                                                      : "waiting for \"" + std::string(answer) + "\"";
    }
    return true;
  };
  // A key, or a line: a paced caller thinks first and types a line character by character, each
  // answered by its echo, the Enter by the screen.
  auto key = [&](const std::string& keys, const char* answer) {
    v.pace.Think();
    if (!v.pace.paced || keys.size() == 1) return answered(keys, answer);
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
      if (i > 0) v.pace.Type();
      if (!answered(keys.substr(i, 1), keys.substr(i, 1).c_str())) return false;
    }
    v.pace.Type();
    return answered(keys.substr(keys.size() - 1), answer);
  };
  at = line.WaitFor("Welcome to Tellmar Hill", 0, kStepTimeoutMs);
  if (at == std::string::npos) {
    v.failure = "no main menu; the caller saw: " + LastWords(line.Received());
    return;
  }
  v.menuMs = MsSince(v.started);
  // Ten redraws of the status screen: the key to the first byte of its answer.
  for (int r = 0; r < kRedraws; ++r) {
    if (!prompt("at the main menu")) return;
    v.pace.Think();
    double firstMs = -1;
    const double ms = line.SendAndAwait("Y", "ENTER", &at, kStepTimeoutMs, &firstMs);
    ++v.keys;
    if (ms < 0 || firstMs < 0) {
      v.failure = "no status screen";
      return;
    }
    v.answerMs.push_back(ms);
    v.redrawFirstMs.push_back(firstMs);
    v.worstMenuMs = std::max(v.worstMenuMs, ms);
    if (!key("\r", "Welcome to Tellmar Hill")) return;
  }
  // Main menu -> house -> computer -> wall -> house -> kitchen -> announcement -> home.
  if (!prompt("at the main menu") || !key("G", "Inside of the House") || !prompt("in the house") ||
      !key("L", "On the Computer") || !prompt("at the computer") || !key("W", "Enter Message Here") ||
      !key(WallMessage(v.player) + "\r", "On the Computer") || !prompt("back at the computer") ||
      !key("L", "Inside of the House") || !prompt("back in the house") || !key("G", "In the kitchen") ||
      !prompt("in the kitchen") || !key("M", "What would you like to tell all in") ||
      !key(Announcement(v.player) + "\r", "ENTER") || !key(" ", "In the kitchen") ||
      !prompt("back in the kitchen") || !key("H", "ENTER") || !key(" ", "\r\n\r\n")) {
    return;
  }
  if (!line.WaitForClose(kStepTimeoutMs)) v.failure = "the line stayed open after the visit";
}

struct Checks {
  int recordsWhole = 0, recordsChanged = 0, recordsWrong = 0;
  int flagsCleared = 0, flagsLost = 0;
  int newsEntries = 0, newsEntriesBroken = 0;
  int wallLines = 0, wallLinesBroken = 0;
  bool playerFileWhole = false, ledgerWhole = false, newsWhole = false, wallWhole = false;
  std::vector<std::string> problems;
};

void CheckFiles(const fs::path& dir, const std::vector<module::PlayerRecord>& before,
                const std::string& sampleWallText, const std::set<int>& visited, Checks& c) {
  bool whole = false;
  const auto after = PlayerRecords(dir / "PLAYER.DAT", &whole);
  c.playerFileWhole = whole && after.size() == before.size();
  for (size_t p = 0; p < std::min(before.size(), after.size()); ++p) {
    module::PlayerRecord expected = before[p];
    if (visited.count(static_cast<int>(p)) != 0) {
      // A visit costs one forest fight; the exit steps clear the clean flag.
      expected.SetForestFights(static_cast<int16_t>(expected.ForestFights() - 1));
      expected.SetCleanFlag(0);
      ++c.recordsChanged;
    }
    if (after[p].bytes == expected.bytes) {
      ++c.recordsWhole;
    } else {
      ++c.recordsWrong;
      c.problems.push_back("record " + std::to_string(p) + " is not as its own visit left it");
    }
  }

  const std::string ledger = ReadFile(dir / "GORVIK.DAT");
  c.ledgerWhole = ledger.size() == module::VisitLedger::kSize;
  for (int p = 0; c.ledgerWhole && p < module::VisitLedger::kPlayers; ++p) {
    const bool cleared = ledger[static_cast<size_t>(p)] == 0;
    if (visited.count(p) != 0) {
      cleared ? ++c.flagsCleared : ++c.flagsLost;
      if (!cleared) c.problems.push_back("the visit flag of player " + std::to_string(p) + " was lost");
    } else if (cleared) {
      c.problems.push_back("player " + std::to_string(p) + " never came but is marked as visited");
    }
  }

  std::vector<std::string> news;
  c.newsWhole = WholeLines(ReadFile(dir / "LOGNOW.TXT"), &news);
  for (int p : visited) {
    const std::string first =
        "  `%" + before[static_cast<size_t>(p)].Name() + " `2has said the following from `#Gorviks World`1:";
    const std::string second = "  `0" + Announcement(p);
    int found = 0;
    for (size_t i = 0; i + 2 < news.size(); ++i) {
      if (news[i] == first && news[i + 1].rfind(second, 0) == 0 && news[i + 1].size() == 4 + 50 &&
          news[i + 2] == kNewsSeparator) {
        ++found;
      }
    }
    if (found == 1) {
      ++c.newsEntries;
    } else {
      ++c.newsEntriesBroken;
      c.problems.push_back("player " + std::to_string(p) + "'s announcement is in the news " +
                           std::to_string(found) + " times whole");
    }
  }

  std::vector<std::string> wall, sampleWall;
  c.wallWhole = WholeLines(ReadFile(dir / "wall.dat"), &wall);
  WholeLines(sampleWallText, &sampleWall);
  std::set<std::string> seen;
  for (const std::string& line : wall) {
    bool ours = false;
    for (int p : visited) ours = ours || line.find("`5" + WallMessage(p) + " ") != std::string::npos;
    // The sample's own lines stay until ten newer ones have pushed them out.
    if (visited.size() < 10)
      ours = ours || std::find(sampleWall.begin(), sampleWall.end(), line) != sampleWall.end();
    if (WallLineWhole(line) && ours && seen.insert(line).second) {
      ++c.wallLines;
    } else {
      ++c.wallLinesBroken;
      c.problems.push_back("wall line not whole or not a visit's: " + line);
    }
  }
  const size_t expected = std::min<size_t>(10, visited.size() + sampleWall.size());
  if (wall.size() != expected) {
    c.problems.push_back("the wall holds " + std::to_string(wall.size()) + " lines, not " +
                         std::to_string(expected));
  }

  if (!c.playerFileWhole) c.problems.push_back("PLAYER.DAT is not whole");
  if (!c.ledgerWhole) c.problems.push_back("GORVIK.DAT is not whole");
  if (!c.newsWhole) c.problems.push_back("LOGNOW.TXT does not hold whole lines");
  if (!c.wallWhole) c.problems.push_back("wall.dat does not hold whole lines");
  for (const std::string& lock : LockFilesLeft(dir)) c.problems.push_back("lock file left: " + lock);
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("trim.", 0) == 0) c.problems.push_back("trim file left: " + name);
  }
}

// A sample VORN directory of the test, as it was laid out, and the players who visited it.
struct Sample {
  fs::path dir;                 // through the first machine's mount
  std::vector<fs::path> views;  // the same directory through each machine's mount
  int nodes = 0;
  std::vector<module::PlayerRecord> before;
  std::string wall;
  std::set<int> visited;
};

// The checks of every directory together; a problem names its directory when there are several.
Checks CheckAllFiles(const std::vector<Sample>& samples) {
  Checks c;
  c.playerFileWhole = c.ledgerWhole = c.newsWhole = c.wallWhole = true;
  for (const Sample& sample : samples) {
    Checks one;
    CheckFiles(sample.dir, sample.before, sample.wall, sample.visited, one);
    c.recordsWhole += one.recordsWhole;
    c.recordsChanged += one.recordsChanged;
    c.recordsWrong += one.recordsWrong;
    c.flagsCleared += one.flagsCleared;
    c.flagsLost += one.flagsLost;
    c.newsEntries += one.newsEntries;
    c.newsEntriesBroken += one.newsEntriesBroken;
    c.wallLines += one.wallLines;
    c.wallLinesBroken += one.wallLinesBroken;
    c.playerFileWhole = c.playerFileWhole && one.playerFileWhole;
    c.ledgerWhole = c.ledgerWhole && one.ledgerWhole;
    c.newsWhole = c.newsWhole && one.newsWhole;
    c.wallWhole = c.wallWhole && one.wallWhole;
    for (const std::string& problem : one.problems)
      c.problems.push_back((samples.size() > 1 ? sample.dir.filename().string() + ": " : std::string()) +
                           problem);
  }
  return c;
}

constexpr int kDisturbAfterMs = 3000;
constexpr const char* kSharedFiles[] = {"PLAYER.DAT", "GORVIK.DAT", "LOGNOW.TXT", "wall.dat"};

std::vector<fs::path> SplitList(const std::string& list) {
  std::vector<fs::path> parts;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = std::min(list.find(',', pos), list.size());
    if (end > pos) parts.emplace_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

// A verb of the test cluster's script, its lines printed among the test's own.
bool Cluster(const std::string& verb) {
  const std::string command = std::string(GORVIK_SOURCE_DIR) + "/scripts/cluster.sh " + verb + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return false;
  char line[512];
  while (fgets(line, sizeof line, out) != nullptr) std::printf("  [cluster %s] %s", verb.c_str(), line);
  std::fflush(stdout);
  return pclose(out) == 0;
}

// The cluster's number of the machine whose mount is path, as its status lists it; 0 if none.
int ClusterMachineOf(const fs::path& path) {
  const std::string command = std::string(GORVIK_SOURCE_DIR) + "/scripts/cluster.sh status 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return 0;
  int found = 0;
  char line[512], mount[400];
  int number = 0;
  std::error_code ignored;
  while (fgets(line, sizeof line, out) != nullptr) {
    if (std::sscanf(line, "mount %d %399s", &number, mount) == 2 && fs::equivalent(mount, path, ignored))
      found = number;
  }
  pclose(out);
  return found;
}

// What is done to the cluster while a round runs, a few seconds after it began.
class Disturbance {
 public:
  explicit Disturbance(std::string verb) {
    if (verb.empty()) return;
    thread_ = std::thread([this, verb] {
      {
        std::unique_lock<std::mutex> hold(mutex_);
        woken_.wait_for(hold, std::chrono::milliseconds(kDisturbAfterMs), [this] { return done_; });
      }
      if (!Cluster(verb)) failure_ = "scripts/cluster.sh " + verb + " failed";
    });
  }
  // Waits for the verb, done at once when the round ended sooner.
  std::string Finish() {
    if (!thread_.joinable()) return {};
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    woken_.notify_all();
    thread_.join();
    return failure_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::string failure_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string cpus, door;
  double pacedSeconds = -1;
  std::vector<fs::path> mounts;
  bool killBrick = false;
  int cut = 0;
  int cutSeconds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--mounts" && i + 1 < argc) {
      mounts = SplitList(argv[++i]);
    } else if (std::string(argv[i]) == "--kill-brick") {
      killBrick = true;
    } else if (std::string(argv[i]) == "--cut" && i + 1 < argc) {
      cut = std::atoi(argv[++i]);
      if (cut < 1) cut = -1;
    } else if (std::string(argv[i]) == "--cut-seconds" && i + 1 < argc) {
      cutSeconds = std::atoi(argv[++i]);
      if (cutSeconds < 1) cut = -1;
    } else if (std::string(argv[i]) == "--cpus" && i + 1 < argc) {
      cpus = argv[++i];
    } else if (std::string(argv[i]) == "--door" && i + 1 < argc) {
      door = fs::absolute(argv[++i]).string();
    } else if (std::string(argv[i]) == "--paced" && i + 1 < argc) {
      pacedSeconds = std::atof(argv[++i]);
      if (pacedSeconds < 0) pacedSeconds = 0;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  const int nodes = args.size() > 0 ? std::atoi(args[0].c_str()) : 64;
  const int rounds = args.size() > 1 ? std::atoi(args[1].c_str()) : 2;
  const bool onCluster = killBrick || cut != 0;
  if (nodes < 1 || rounds < 1 || args.size() > 2 || rounds > module::VisitLedger::kPlayers || cut < 0 ||
      cut > static_cast<int>(mounts.size()) || (onCluster && mounts.empty())) {
    std::fprintf(
        stderr,
        "usage: load_test [nodes] [rounds] [--cpus LIST] [--door PROGRAM] [--paced SECONDS]\n"
        "                 [--mounts A,B,C [--kill-brick] [--cut N [--cut-seconds S]]] (rounds at most %d)\n",
        module::VisitLedger::kPlayers);
    return 2;
  }
  for (const fs::path& mount : mounts) {
    if (!fs::is_directory(mount)) {
      std::fprintf(stderr, "load_test: %s is no directory\n", mount.c_str());
      return 2;
    }
  }
  int cutMachine = 0;  // the cluster's own number of the machine cut off
  if (cut > 0 && (cutMachine = ClusterMachineOf(mounts[static_cast<size_t>(cut - 1)])) == 0) {
    std::fprintf(stderr, "load_test: %s is none of the test cluster's mounts\n",
                 mounts[static_cast<size_t>(cut - 1)].c_str());
    return 2;
  }
  const size_t machines = std::max<size_t>(1, mounts.size());
  if (!cpus.empty() && !testsupport::RunOnProcessors(cpus)) {
    std::fprintf(stderr, "load_test: cannot run on processors %s\n", cpus.c_str());
    return 2;
  }
  // As few directories as the ledger's room allows, the nodes shared out evenly.
  const int perDirMost = module::VisitLedger::kPlayers / rounds;
  const int dirCount = (nodes + perDirMost - 1) / perDirMost;
  std::vector<Sample> samples(static_cast<size_t>(dirCount));
  std::vector<ScratchDir> scratch;
  for (int d = 0; d < dirCount; ++d) {
    Sample& sample = samples[static_cast<size_t>(d)];
    sample.nodes = nodes / dirCount + (d < nodes % dirCount ? 1 : 0);
    if (mounts.empty()) {
      scratch.emplace_back("gorvik-load-test");
    } else {
      scratch.emplace_back("gorvik-load-test", mounts[0]);
    }
    sample.dir = scratch.back().Path();
    sample.views = {sample.dir};
    for (size_t m = 1; m < mounts.size(); ++m) sample.views.push_back(mounts[m] / sample.dir.filename());
    if (!LaySampleVorn(sample.dir, sample.nodes * rounds, sample.nodes)) {
      std::fprintf(stderr, "load_test: cannot lay out the sample directory\n");
      return 1;
    }
    bool whole = false;
    sample.before = PlayerRecords(sample.dir / "PLAYER.DAT", &whole);
    sample.wall = ReadFile(sample.dir / "wall.dat");
  }

  std::vector<Visit> all;
  std::vector<int> visitDir;
  double worstAnswerMs = 0;
  std::string worstStep;
  double worstMenuMs = 0;
  int answered = 0, keys = 0;
  std::vector<std::string> clusterProblems;
  const auto start = SteadyClock::now();
  for (int round = 0; round < rounds; ++round) {
    std::string verb;
    if (killBrick && round == 0) verb = "kill-brick 2";
    if (killBrick && round == 1) verb = "start-brick";
    if (cut > 0 && round == 0) verb = "cut " + std::to_string(cutMachine) + " " + std::to_string(cutSeconds);
    Disturbance disturbance(verb);
    std::vector<Visit> visits(static_cast<size_t>(nodes));
    std::vector<int> dirOf(static_cast<size_t>(nodes));
    const bool paced = pacedSeconds >= 0;
    // Paced callers arrive at times drawn over the given seconds, each typing as soon as its
    // node runs; otherwise every node of the round is started before any caller types, so all
    // of them run at once.
    std::mt19937 arrivalRandom(static_cast<unsigned>(round + 1));
    std::vector<double> arrivalMs(static_cast<size_t>(nodes), 0.0);
    for (double& ms : arrivalMs)
      ms = paced ? std::uniform_real_distribution<double>(0, pacedSeconds * 1000)(arrivalRandom) : 0;
    std::sort(arrivalMs.begin(), arrivalMs.end());
    const auto roundStart = SteadyClock::now();
    std::vector<std::thread> callers;
    for (int n = 0, d = 0, inDir = 0; n < nodes; ++n, ++inDir) {
      if (inDir == samples[static_cast<size_t>(d)].nodes) ++d, inDir = 0;
      Sample& sample = samples[static_cast<size_t>(d)];
      dirOf[static_cast<size_t>(n)] = d;
      Visit& v = visits[static_cast<size_t>(n)];
      v.node = inDir + 1;
      v.machine = static_cast<int>(static_cast<size_t>(inDir) % machines);
      v.player = round * sample.nodes + inDir;
      sample.visited.insert(v.player);
      v.pace.paced = paced;
      v.pace.random.seed(static_cast<unsigned>(round * nodes + n + 1));
      v.line = std::make_unique<CallerLine>();
      const fs::path& view = sample.views[static_cast<size_t>(v.machine)];
      WriteHandoff(view, v.node, v.player);
      if (!v.line->Ready()) {
        v.failure = "no pseudo-terminal";
        continue;
      }
      std::this_thread::sleep_until(roundStart + std::chrono::microseconds(static_cast<int64_t>(
                                                     arrivalMs[static_cast<size_t>(n)] * 1000)));
      v.started = SteadyClock::now();
      v.pid = StartNode(view, v.node, *v.line, door);
      if (paced && v.pid > 0) {
        callers.emplace_back([&v] {
          v.line->HandOverTo(v.pid);
          PlayVisit(v);
        });
      }
    }
    for (Visit& v : visits) {
      if (!paced && v.pid > 0) v.line->HandOverTo(v.pid);
    }
    for (Visit& v : visits) {
      if (!paced && v.pid > 0) callers.emplace_back([&v] { PlayVisit(v); });
    }
    for (std::thread& t : callers) t.join();
    for (Visit& v : visits) {
      if (v.pid <= 0) continue;
      v.exitCode = WaitForNode(v.pid, kStepTimeoutMs, &v.cpuMs, &v.systemMs);
      if (v.exitCode < 0) kill(v.pid, SIGKILL), waitpid(v.pid, nullptr, 0);
      if (v.failure.empty() && v.exitCode != 0) v.failure = "ended with code " + std::to_string(v.exitCode);
      if (v.failure.empty()) ++answered;
      worstMenuMs = std::max(worstMenuMs, v.worstMenuMs);
      if (v.worstAnswerMs > worstAnswerMs) {
        worstAnswerMs = v.worstAnswerMs;
        worstStep = v.worstStep;
      }
      keys += v.keys;
    }
    for (size_t n = 0; n < visits.size(); ++n) {
      all.push_back(std::move(visits[n]));
      visitDir.push_back(dirOf[n]);
    }
    if (std::string failed = disturbance.Finish(); !failed.empty()) clusterProblems.push_back(failed);
  }
  const double seconds = MsSince(start) / 1000.0;
  // The brick comes back and catches up before anything is read.
  if (killBrick && !Cluster("heal")) clusterProblems.push_back("scripts/cluster.sh heal failed");

  // A stand-in door leaves the files as they were: only its answers are looked at.
  Checks c = door.empty() ? CheckAllFiles(samples) : Checks{};
  c.problems.insert(c.problems.end(), clusterProblems.begin(), clusterProblems.end());
  // Every machine reads what the others wrote.
  for (const Sample& sample : samples) {
    for (size_t m = 1; door.empty() && m < sample.views.size(); ++m) {
      for (const char* name : kSharedFiles) {
        if (ReadFile(sample.views[m] / name) != ReadFile(sample.dir / name)) {
          c.problems.push_back(sample.dir.filename().string() + ": machine " + std::to_string(m + 1) +
                               " reads " + name + " otherwise than machine 1");
        }
      }
    }
  }
  std::vector<double> answers, redraws, menus, cpu;
  double systemSum = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const Visit& v = all[i];
    answers.insert(answers.end(), v.answerMs.begin(), v.answerMs.end());
    redraws.insert(redraws.end(), v.redrawFirstMs.begin(), v.redrawFirstMs.end());
    if (v.menuMs >= 0) menus.push_back(v.menuMs);
    if (v.pid > 0 && v.exitCode >= 0) {
      cpu.push_back(v.cpuMs);
      systemSum += v.systemMs;
    }
    if (!v.failure.empty()) {
      c.problems.push_back("node " + std::to_string(v.node) + " of directory " +
                           std::to_string(visitDir[i] + 1) +
                           (mounts.empty() ? std::string() : " on machine " + std::to_string(v.machine + 1)) +
                           ", player " + std::to_string(v.player) + ": " + v.failure);
    }
  }
  double cpuSum = 0;
  for (double ms : cpu) cpuSum += ms;

  const std::string arrival =
      pacedSeconds >= 0
          ? "arriving over " + std::to_string(static_cast<int>(pacedSeconds)) + " s, typing like people"
          : "at once";
  std::printf("load test: %d nodes %s on %d director%s, %d rounds, %zu visits%s%s\n", nodes, arrival.c_str(),
              dirCount, dirCount == 1 ? "y" : "ies", rounds, all.size(), cpus.empty() ? "" : ", processors ",
              cpus.c_str());
  if (!mounts.empty()) {
    std::printf("  machines                       %zu mounts of one directory (%s", mounts.size(),
                mounts[0].c_str());
    for (size_t m = 1; m < mounts.size(); ++m) std::printf(", %s", mounts[m].c_str());
    std::printf(")%s%s\n", killBrick ? ", a brick killed in round 1" : "",
                cut > 0 ? (", machine " + std::to_string(cut) + " cut off for " + std::to_string(cutSeconds) +
                           " s in round 1")
                              .c_str()
                        : "");
  }
  std::printf("  visits answered to their end   %d of %zu\n", answered, all.size());
  std::printf("  visits per second              %.1f (%.1f s in all)\n",
              static_cast<double>(all.size()) / seconds, seconds);
  std::printf("  keys sent                      %d\n", keys);
  std::printf("  key-to-answer time             p50 %.1f ms, p99 %.1f ms\n",
              testsupport::Percentile(answers, 50), testsupport::Percentile(answers, 99));
  std::printf("  worst key-to-answer time       %.1f ms (%s)\n", worstAnswerMs, worstStep.c_str());
  std::printf("  worst of a key to its screen   %.1f ms\n", worstMenuMs);
  std::printf("  redraw key to first byte       p50 %.1f ms, p99 %.1f ms\n",
              testsupport::Percentile(redraws, 50), testsupport::Percentile(redraws, 99));
  std::printf("  start to main menu             p50 %.0f ms, worst %.0f ms\n",
              testsupport::Percentile(menus, 50), testsupport::Percentile(menus, 100));
  std::printf(
      "  processor time per visit       %.2f ms on average (%.2f ms of it in the kernel), p99 %.1f ms\n",
      cpu.empty() ? 0.0 : cpuSum / static_cast<double>(cpu.size()),
      cpu.empty() ? 0.0 : systemSum / static_cast<double>(cpu.size()), testsupport::Percentile(cpu, 99));
  if (!door.empty()) {
    std::printf("  the files                      not checked: %s stood in for GORVIK\n", door.c_str());
  } else {
    std::printf("  PLAYER.DAT                     %s, %d records as their own visits left them, %d wrong\n",
                c.playerFileWhole ? "whole" : "NOT WHOLE", c.recordsWhole, c.recordsWrong);
    std::printf("  GORVIK.DAT                     %s, %d visit flags kept, %d lost\n",
                c.ledgerWhole ? "1322 bytes" : "NOT WHOLE", c.flagsCleared, c.flagsLost);
    std::printf("  LOGNOW.TXT                     %s, %d announcements whole, %d broken\n",
                c.newsWhole ? "whole lines" : "NOT WHOLE LINES", c.newsEntries, c.newsEntriesBroken);
    std::printf("  wall.dat                       %s, %d lines whole, %d broken\n",
                c.wallWhole ? "whole lines" : "NOT WHOLE LINES", c.wallLines, c.wallLinesBroken);
  }
  for (const std::string& problem : c.problems) std::printf("  PROBLEM: %s\n", problem.c_str());
  std::printf("%s\n", c.problems.empty() ? "load test passed" : "load test FAILED");
  if (!c.problems.empty()) {
    for (ScratchDir& kept : scratch) {
      kept.Keep();
      std::printf("  the directory is kept: %s\n", kept.Path().c_str());
    }
  }
  return c.problems.empty() ? 0 : 1;
}
