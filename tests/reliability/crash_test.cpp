// Crash test: GORVIK nodes killed with SIGKILL at random moments of visits that write the
// ledger, the player record, the daily news and the wall, many times over. After each batch of
// kills one more visit must be served to its end (a lock file left by a killed node is broken
// as the lock protocol says, no file is half written), and every file must be whole:
// PLAYER.DAT records of 236 bytes with nothing outside the module's fields changed, GORVIK.DAT
// of 1322 bytes, the wall and the news made of whole lines.
//
// Three ways to kill: at a random moment of the visit (many nodes at once), and, one node at a
// time, stopped again and again until it is caught holding a lock file, or in the middle of
// writing a file (the player record, the news, the wall or the ledger), and killed right there.
//
//   crash_test [kills] [nodes at once]      (default 200 kills, 8 nodes)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/visit_files.h"
#include "tests/support/files.h"
#include "tests/support/node_driver.h"
#include "tests/support/scratch_dir.h"
#include "vorn_formats/record.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using reliability::WallLineWhole;
using reliability::WholeLines;

constexpr int kStepTimeoutMs = 30000;

enum class Script { Switch, Wall, Announce, Wine };

// The keys of one visit, each sent once its prompt is there; false at the first missing answer.
bool PlayScript(CallerLine& line, Script script, int player) {
  size_t at = 0;
  auto wait = [&](const char* text) {
    at = line.WaitFor(text, at, kStepTimeoutMs);
    return at != std::string::npos;
  };
  auto prompt = [&] { return wait("You decide to... ") && wait(":"); };
  auto send = [&](const std::string& keys) {
    line.Send(keys);
    return true;
  };
  const std::string message = "Crash test " + std::to_string(player);
  if (!wait("Welcome to Tellmar Hill") || !prompt() || !send("G") || !prompt()) return false;
  switch (script) {
    case Script::Switch: return send("T") && wait("ENTER") && send(" ") && wait("\r\n\r\n");
    case Script::Wall:
      // Out through the kitchen: the switch has its own script.
      return send("L") && prompt() && send("W") && wait("Enter Message Here") && send(message + "\r") &&
             prompt() && send("L") && prompt() && send("G") && prompt() && send("H") && wait("ENTER") &&
             send(" ") && wait("\r\n\r\n");
    case Script::Announce:
      return send("G") && prompt() && send("M") && wait("tell all in") && send(message + "\r") &&
             wait("ENTER") && send(" ") && prompt() && send("H") && wait("ENTER") && send(" ") &&
             wait("\r\n\r\n");
    case Script::Wine:
      // Drinking until something happens; the nothing outcome comes back to the kitchen.
      if (!send("G") || !prompt()) return false;
      for (int glass = 0; glass < 3; ++glass) {
        if (!send("D") || !wait("ENTER") || !send(" ") || !wait("ENTER") || !send(" ")) return false;
        const auto sent = SteadyClock::now();
        for (;;) {
          const bool open = line.Pump(50);
          const size_t kitchen = line.Received().find("In the kitchen", at);
          if (kitchen != std::string::npos) {
            at = kitchen;
            break;
          }
          if (!open) return true;  // the outcome ended the visit
          if (MsSince(sent) > kStepTimeoutMs) return false;
        }
        if (!prompt()) return false;
      }
      return send("H") && wait("ENTER") && send(" ") && wait("\r\n\r\n");
  }
  return false;
}

// Control bytes as escapes, for a report.
std::string Printable(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) {
      text += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    }
  }
  return text;
}

// Bytes of a record the module never changes: all but hit points, forest fights, gold, gems,
// experience and the flag at 170.
bool OnlyModuleFieldsChanged(const module::PlayerRecord& before, const module::PlayerRecord& after) {
  auto moduleField = [](int at) {
    return (at >= 72 && at < 74) || (at >= 105 && at < 107) || (at >= 109 && at < 113) ||
           (at >= 156 && at < 162) || at == 170;
  };
  for (int at = 0; at < module::PlayerRecord::kSize; ++at) {
    if (!moduleField(at) && before.bytes[static_cast<size_t>(at)] != after.bytes[static_cast<size_t>(at)])
      return false;
  }
  return true;
}

enum class Kill { AtRandom, HoldingLock, Writing };
constexpr const char* kKillNames[] = {"at a random moment", "holding a lock file", "writing a file"};

// Whether the stopped node is inside what the kill looks for.
bool CaughtIn(Kill kill, const fs::path& dir, pid_t pid, int node) {
  if (kill == Kill::HoldingLock) return !LockFilesLeft(dir).empty();
  // Its own temporary files: the ledger written beside GORVIK.DAT, the trimmed wall.
  char trim[16];
  std::snprintf(trim, sizeof trim, "trim.%03d", node);
  if (fs::exists(dir / ("GORVIK.DAT.new" + std::to_string(pid))) || fs::exists(dir / trim)) return true;
  // Or a shared file open for writing: the record, the news, the wall.
  const fs::path process = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (fs::directory_iterator it(process / "fd", error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    const std::string name = fs::read_symlink(it->path(), ignored).filename().string();
    if (name != "PLAYER.DAT" && name != "LOGNOW.TXT" && name != "wall.dat") continue;
    std::ifstream info(process / "fdinfo" / it->path().filename());
    std::string key;
    unsigned long flags = 0;
    while (info >> key) {
      if (key == "flags:") info >> std::oct >> flags;
    }
    if ((flags & O_ACCMODE) != O_RDONLY) return true;
  }
  return false;
}

struct Figures {
  int visits = 0, killedMidVisit = 0, endedBeforeKill = 0;
  int modeKills[3] = {}, modeTries[3] = {};
  int scriptKills[4] = {};
  int locksLeft = 0, locksBroken = 0, tempFilesLeft = 0;
  int checks = 0, checksWhole = 0;
  int laterVisits = 0, laterVisitsServed = 0;
  std::vector<std::string> problems;
};

void CheckWhole(const fs::path& dir, const std::vector<module::PlayerRecord>& original, size_t mostWallLines,
                Figures& f, int batch) {
  const std::string where = " (batch " + std::to_string(batch) + ")";
  bool whole = true, fileWhole = false;
  const auto records = PlayerRecords(dir / "PLAYER.DAT", &fileWhole);
  if (!fileWhole || records.size() != original.size()) {
    whole = false;
    f.problems.push_back("PLAYER.DAT is not whole records" + where);
  }
  for (size_t p = 0; p < std::min(records.size(), original.size()); ++p) {
    if (!OnlyModuleFieldsChanged(original[p], records[p])) {
      whole = false;
      f.problems.push_back("record " + std::to_string(p) + " changed outside the module's fields" + where);
    }
  }
  if (fs::exists(dir / "GORVIK.DAT") && fs::file_size(dir / "GORVIK.DAT") != module::VisitLedger::kSize) {
    whole = false;
    f.problems.push_back("GORVIK.DAT is not 1322 bytes" + where);
  }
  std::vector<std::string> lines;
  if (!WholeLines(ReadFile(dir / "LOGNOW.TXT"), &lines)) {
    whole = false;
    f.problems.push_back("LOGNOW.TXT is not whole lines" + where);
  }
  if (!WholeLines(ReadFile(dir / "wall.dat"), &lines)) {
    whole = false;
    f.problems.push_back("wall.dat is not whole lines" + where);
  }
  for (const std::string& line : lines) {
    if (!WallLineWhole(line)) {
      whole = false;
      f.problems.push_back("a wall line is broken: " + line + where);
    }
  }
  // A node killed between its append and its trim leaves one line too many for the next.
  if (lines.size() > mostWallLines) {
    whole = false;
    f.problems.push_back("the wall holds " + std::to_string(lines.size()) + " lines" + where);
  }
  ++f.checks;
  if (whole) ++f.checksWhole;
}

struct Node {
  int number = 0, player = 0;
  Script script = Script::Switch;
  Kill kill = Kill::AtRandom;
  int killAfterMs = 0;
  unsigned seed = 0;
  std::unique_ptr<CallerLine> line;
  pid_t pid = -1;
  bool killed = false;
  int stops = 0;
};

// Kills the node as its mode says; marks it killed when it was still in its visit.
void KillNode(Node& node, const fs::path& dir) {
  int status = 0;
  if (node.kill == Kill::AtRandom) {
    std::this_thread::sleep_for(std::chrono::milliseconds(node.killAfterMs));
    if (waitpid(node.pid, &status, WNOHANG) == 0) {
      kill(node.pid, SIGKILL);
      waitpid(node.pid, &status, 0);
      node.killed = true;
    }
    return;
  }
  // Stopped at random short intervals and looked at while it stands still.
  std::mt19937 random(node.seed);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 800));
    if (kill(node.pid, SIGSTOP) != 0) return;
    if (waitpid(node.pid, &status, WUNTRACED) != node.pid) return;
    if (!WIFSTOPPED(status)) return;  // it ended meanwhile
    ++node.stops;
    if (CaughtIn(node.kill, dir, node.pid, node.number)) {
      kill(node.pid, SIGKILL);
      waitpid(node.pid, &status, 0);
      node.killed = true;
      return;
    }
    kill(node.pid, SIGCONT);
  }
}

// Milliseconds of a whole visit by each script, measured once, so that a kill at a random
// moment can land anywhere in one.
std::vector<int> MeasureScripts(const fs::path& dir, int node) {
  std::vector<int> ms;
  for (int s = 0; s < 4; ++s) {
    WriteFile(dir / "TIME.DAT", std::to_string(10 + s) + "\r\n");
    CallerLine line;
    WriteHandoff(dir, node, s);
    const auto start = SteadyClock::now();
    const pid_t pid = StartNode(dir, node, line);
    line.HandOverTo(pid);
    PlayScript(line, static_cast<Script>(s), s);
    line.WaitForClose(kStepTimeoutMs);
    WaitForNode(pid, kStepTimeoutMs);
    ms.push_back(std::max(100, static_cast<int>(MsSince(start))));
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int kills = argc > 1 ? std::atoi(argv[1]) : 200;
  const int nodes = argc > 2 ? std::atoi(argv[2]) : 8;
  if (kills < 1 || nodes < 1 || nodes >= module::VisitLedger::kPlayers) {
    std::fprintf(stderr, "usage: crash_test [kills] [nodes at once]\n");
    return 2;
  }
  ScratchDir scratch("gorvik-crash-test");
  const fs::path dir = scratch.Path();
  // One more node than run at once: the later visit after each batch.
  if (!LaySampleVorn(dir, module::VisitLedger::kPlayers, nodes + 1)) {
    std::fprintf(stderr, "crash_test: cannot lay out the sample directory\n");
    return 1;
  }
  const std::vector<int> scriptMs = MeasureScripts(dir, nodes + 1);
  bool whole = false;
  const auto original = PlayerRecords(dir / "PLAYER.DAT", &whole);
  std::mt19937 random(20240601u);

  Figures f;
  const auto start = SteadyClock::now();
  for (int batch = 0; f.killedMidVisit < kills && f.visits < 4 * kills; ++batch) {
    // A new game day for every batch, so that every player may visit again.
    WriteFile(dir / "TIME.DAT", std::to_string(100 + batch) + "\r\n");
    // Every third batch hunts a lock, every third a write, one node at a time: a lock file
    // tells nothing of whose it is.
    const Kill mode = static_cast<Kill>(batch % 3);
    const int count = mode == Kill::AtRandom ? nodes : 1;
    std::vector<int> players(module::VisitLedger::kPlayers);
    for (int p = 0; p < module::VisitLedger::kPlayers; ++p) players[static_cast<size_t>(p)] = p;
    std::shuffle(players.begin(), players.end(), random);

    std::vector<Node> batchNodes(static_cast<size_t>(count));
    for (size_t n = 0; n < batchNodes.size(); ++n) {
      Node& node = batchNodes[n];
      node.number = static_cast<int>(n) + 1;
      node.player = players[n];
      node.script = static_cast<Script>(random() % 4);
      node.kill = mode;
      node.killAfterMs =
          static_cast<int>(random() % static_cast<unsigned>(scriptMs[static_cast<size_t>(node.script)]));
      node.seed = static_cast<unsigned>(random());
      node.line = std::make_unique<CallerLine>();
      WriteHandoff(dir, node.number, node.player);
      node.pid = StartNode(dir, node.number, *node.line);
      node.line->HandOverTo(node.pid);
      ++f.visits;
    }
    std::vector<std::thread> threads;
    for (Node& node : batchNodes) {
      threads.emplace_back([&node] { PlayScript(*node.line, node.script, node.player); });
      threads.emplace_back([&node, &dir] { KillNode(node, dir); });
    }
    for (std::thread& t : threads) t.join();
    int killedNow = 0;
    for (Node& node : batchNodes) {
      ++f.modeTries[static_cast<int>(node.kill)];
      if (node.killed) {
        ++killedNow;
        ++f.killedMidVisit;
        ++f.modeKills[static_cast<int>(node.kill)];
        ++f.scriptKills[static_cast<int>(node.script)];
      } else {
        ++f.endedBeforeKill;
        waitpid(node.pid, nullptr, 0);
      }
    }
    CheckWhole(dir, original, 10 + static_cast<size_t>(killedNow), f, batch);

    // The next node must serve its caller to the end, whatever the killed ones left.
    const auto locks = LockFilesLeft(dir);
    f.locksLeft += static_cast<int>(locks.size());
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".new") != std::string::npos || name.rfind("trim.", 0) == 0) ++f.tempFilesLeft;
    }
    CallerLine line;
    const int laterNode = nodes + 1;
    const int laterPlayer = players[static_cast<size_t>(count)];
    WriteHandoff(dir, laterNode, laterPlayer);
    const pid_t pid = StartNode(dir, laterNode, line);
    line.HandOverTo(pid);
    ++f.laterVisits;
    const bool served = PlayScript(line, Script::Wall, laterPlayer) && line.WaitForClose(kStepTimeoutMs);
    const int code = WaitForNode(pid, kStepTimeoutMs);
    if (code < 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    if (served && code == 0) {
      ++f.laterVisitsServed;
    } else {
      const std::string& seen = line.Received();
      f.problems.push_back("the visit after batch " + std::to_string(batch) + " was not served (code " +
                           std::to_string(code) + "); its caller saw last: " +
                           Printable(seen.substr(seen.size() - std::min<size_t>(seen.size(), 300))));
    }
    const auto locksAfter = LockFilesLeft(dir);
    f.locksBroken +=
        static_cast<int>(locks.size()) - static_cast<int>(std::min(locks.size(), locksAfter.size()));
    if (!locksAfter.empty())
      f.problems.push_back("a lock file outlived the next visit (batch " + std::to_string(batch) + ")");
    CheckWhole(dir, original, 10, f, batch);
    // Temporary files of killed nodes are cleared as a sysop would; the next visit never needed them gone.
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().find(".new") != std::string::npos) fs::remove(entry.path());
    }
  }
  const double seconds = MsSince(start) / 1000.0;

  std::printf("crash test: %d visits, %d of them killed with SIGKILL in the middle (%.0f s)\n", f.visits,
              f.killedMidVisit, seconds);
  for (int m = 0; m < 3; ++m) {
    std::printf("  killed %-28s %d of %d tried\n", kKillNames[m], f.modeKills[m], f.modeTries[m]);
  }
  std::printf("  killed in a visit to the            switch %d, wall %d, kitchen %d, wine %d\n",
              f.scriptKills[0], f.scriptKills[1], f.scriptKills[2], f.scriptKills[3]);
  std::printf("  lock files left by killed nodes     %d, broken by the next node %d\n", f.locksLeft,
              f.locksBroken);
  std::printf("  temporary files left by kills       %d\n", f.tempFilesLeft);
  std::printf("  later visits served to their end    %d of %d\n", f.laterVisitsServed, f.laterVisits);
  std::printf("  file checks with every file whole   %d of %d\n", f.checksWhole, f.checks);
  for (const std::string& problem : f.problems) std::printf("  PROBLEM: %s\n", problem.c_str());
  std::printf("%s\n", f.problems.empty() ? "crash test passed" : "crash test FAILED");
  if (!f.problems.empty()) {
    scratch.Keep();
    std::printf("  the directory is kept: %s\n", dir.c_str());
  }
  return f.problems.empty() ? 0 : 1;
}
