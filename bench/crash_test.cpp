// Crash test: GORVIK nodes killed with SIGKILL at random moments of visits that write the
// ledger, the player record, the daily news and the wall, many times over. After each batch of
// kills one more visit must be served to its end (a lock file left by a killed node is broken
// as the lock protocol says, no file is half written), and every file must be whole:
// PLAYER.DAT records of 236 bytes with nothing outside the module's fields changed, GORVIK.DAT
// of 1322 bytes, the wall and the news made of whole lines.
//
//   crash_test [kills] [nodes at once]      (default 160 kills, 8 nodes)
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/node_driver.h"

namespace {

using namespace bench;

constexpr int kStepTimeoutMs = 30000;

enum class Script { Switch, Wall, Announce, Wine };
constexpr const char* kScriptNames[] = {"computer switch", "wall", "announcement", "wine"};
// How long each visit runs at most, so that a kill lands anywhere in it (the story's pauses
// last seconds).
constexpr int kScriptMs[] = {9000, 10000, 1500, 8000};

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
    case Script::Switch:
      return send("T") && wait("ENTER") && send(" ") && wait("\r\n\r\n");
    case Script::Wall:
      return send("L") && prompt() && send("W") && wait("Enter Message Here") && send(message + "\r") && prompt() &&
             send("L") && prompt() && send("T") && wait("ENTER") && send(" ") && wait("\r\n\r\n");
    case Script::Announce:
      return send("G") && prompt() && send("M") && wait("tell all in") && send(message + "\r") && wait("ENTER") &&
             send(" ") && prompt() && send("H") && wait("ENTER") && send(" ") && wait("\r\n\r\n");
    case Script::Wine:
      // Drinking until something happens; the nothing outcome comes back to the kitchen.
      if (!send("G") || !prompt()) return false;
      for (int glass = 0; glass < 20; ++glass) {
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

// Bytes of a record the module never changes: all but hit points, forest fights, gold, gems,
// experience and the flag at 170.
bool OnlyModuleFieldsChanged(const module::PlayerRecord& before, const module::PlayerRecord& after) {
  auto moduleField = [](int at) {
    return (at >= 72 && at < 74) || (at >= 105 && at < 107) || (at >= 109 && at < 113) || (at >= 156 && at < 162) ||
           at == 170;
  };
  for (int at = 0; at < module::PlayerRecord::kSize; ++at) {
    if (!moduleField(at) && before.bytes[static_cast<size_t>(at)] != after.bytes[static_cast<size_t>(at)]) return false;
  }
  return true;
}

struct Figures {
  int visits = 0, killedMidVisit = 0, endedBeforeKill = 0;
  int scriptKills[4] = {};
  int locksLeft = 0, locksBroken = 0, tempFilesLeft = 0;
  int checks = 0, checksWhole = 0;
  int laterVisits = 0, laterVisitsServed = 0;
  std::vector<std::string> problems;
};

void CheckWhole(const fs::path& dir, const std::vector<module::PlayerRecord>& original, bool afterLaterVisit,
                Figures& f, int batch) {
  const std::string where = " (batch " + std::to_string(batch) + ")";
  bool whole = true, fileWhole = false;
  const auto records = PlayerRecords(dir, &fileWhole);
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
  if (!WholeLines(ReadWhole(dir / "LOGNOW.TXT"), &lines)) {
    whole = false;
    f.problems.push_back("LOGNOW.TXT is not whole lines" + where);
  }
  if (!WholeLines(ReadWhole(dir / "wall.dat"), &lines)) {
    whole = false;
    f.problems.push_back("wall.dat is not whole lines" + where);
  }
  for (const std::string& line : lines) {
    if (!WallLineWhole(line)) {
      whole = false;
      f.problems.push_back("a wall line is broken: " + line + where);
    }
  }
  // Killed between its append and its trim, a node leaves one line too many for the next.
  const size_t most = afterLaterVisit ? 10 : 11;
  if (lines.size() > most) {
    whole = false;
    f.problems.push_back("the wall holds " + std::to_string(lines.size()) + " lines" + where);
  }
  ++f.checks;
  if (whole) ++f.checksWhole;
}

}  // namespace

int main(int argc, char** argv) {
  const int kills = argc > 1 ? std::atoi(argv[1]) : 160;
  const int nodes = argc > 2 ? std::atoi(argv[2]) : 8;
  if (kills < 1 || nodes < 1 || nodes >= module::VisitLedger::kPlayers) {
    std::fprintf(stderr, "usage: crash_test [kills] [nodes at once]\n");
    return 2;
  }
  fs::path dir;
  // One more node than run at once: the later visit after each batch.
  if (!MakeSample(&dir, module::VisitLedger::kPlayers, nodes + 1)) {
    std::fprintf(stderr, "crash_test: cannot lay out the sample directory\n");
    return 1;
  }
  bool whole = false;
  const auto original = PlayerRecords(dir, &whole);
  std::mt19937 random(20240601u);

  Figures f;
  const auto start = SteadyClock::now();
  for (int batch = 0; f.visits < kills; ++batch) {
    // A new game day for every batch, so that every player may visit again.
    WriteWhole(dir / "TIME.DAT", std::to_string(100 + batch) + "\r\n");
    struct Node {
      std::unique_ptr<CallerLine> line;
      pid_t pid = -1;
      Script script = Script::Switch;
      int player = 0, killAfterMs = 0;
    };
    std::vector<Node> batchNodes(static_cast<size_t>(std::min(nodes, kills - f.visits)));
    std::vector<int> players(module::VisitLedger::kPlayers);
    for (int p = 0; p < module::VisitLedger::kPlayers; ++p) players[static_cast<size_t>(p)] = p;
    std::shuffle(players.begin(), players.end(), random);
    for (size_t n = 0; n < batchNodes.size(); ++n) {
      Node& node = batchNodes[n];
      node.script = static_cast<Script>(random() % 4);
      node.player = players[n];
      node.killAfterMs = static_cast<int>(random() % static_cast<unsigned>(kScriptMs[static_cast<int>(node.script)]));
      node.line = std::make_unique<CallerLine>();
      WriteHandoff(dir, static_cast<int>(n) + 1, node.player);
      node.pid = StartNode(dir, static_cast<int>(n) + 1, *node.line);
      node.line->ReleaseHolder();
      ++f.visits;
    }
    std::vector<std::thread> threads;
    for (Node& node : batchNodes) {
      threads.emplace_back([&node] { PlayScript(*node.line, node.script, node.player); });
      threads.emplace_back([&node] {
        std::this_thread::sleep_for(std::chrono::milliseconds(node.killAfterMs));
        // Still running: killed in the middle of its visit.
        int status = 0;
        if (waitpid(node.pid, &status, WNOHANG) == 0) {
          kill(node.pid, SIGKILL);
          waitpid(node.pid, &status, 0);
          node.killAfterMs = -1;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (Node& node : batchNodes) {
      if (node.killAfterMs < 0) {
        ++f.killedMidVisit;
        ++f.scriptKills[static_cast<int>(node.script)];
      } else {
        ++f.endedBeforeKill;
      }
    }
    CheckWhole(dir, original, false, f, batch);

    // The next node must serve its caller to the end, whatever the killed ones left.
    const auto locks = LockFilesLeft(dir);
    f.locksLeft += static_cast<int>(locks.size());
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().find(".new") != std::string::npos) ++f.tempFilesLeft;
    }
    CallerLine line;
    const int laterNode = nodes + 1;
    const int laterPlayer = players[static_cast<size_t>(nodes)];
    WriteHandoff(dir, laterNode, laterPlayer);
    const pid_t pid = StartNode(dir, laterNode, line);
    line.ReleaseHolder();
    ++f.laterVisits;
    const bool served = PlayScript(line, Script::Wall, laterPlayer) && line.WaitForClose(kStepTimeoutMs);
    const int code = WaitForNode(pid, kStepTimeoutMs);
    if (code < 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    if (served && code == 0) {
      ++f.laterVisitsServed;
    } else {
      f.problems.push_back("the visit after batch " + std::to_string(batch) + " was not served (code " +
                           std::to_string(code) + ")");
    }
    const auto locksAfter = LockFilesLeft(dir);
    f.locksBroken += static_cast<int>(locks.size()) - static_cast<int>(std::min(locks.size(), locksAfter.size()));
    if (!locksAfter.empty()) f.problems.push_back("a lock file outlived the next visit (batch " + std::to_string(batch) + ")");
    CheckWhole(dir, original, true, f, batch);
    // The temporary files of killed nodes go, as a sysop would clear them; they never count.
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().find(".new") != std::string::npos) fs::remove(entry.path());
    }
  }
  const double seconds = MsSince(start) / 1000.0;

  std::printf("crash test: %d visits on %d nodes at once, each killed with SIGKILL at a random moment (%.0f s)\n",
              f.visits, nodes, seconds);
  std::printf("  killed in the middle of the visit   %d (switch %d, wall %d, announcement %d, wine %d)\n",
              f.killedMidVisit, f.scriptKills[0], f.scriptKills[1], f.scriptKills[2], f.scriptKills[3]);
  std::printf("  ended before their kill             %d\n", f.endedBeforeKill);
  std::printf("  lock files left by killed nodes     %d, broken by the next node %d\n", f.locksLeft, f.locksBroken);
  std::printf("  temporary files left by kills       %d\n", f.tempFilesLeft);
  std::printf("  later visits served to their end    %d of %d\n", f.laterVisitsServed, f.laterVisits);
  std::printf("  file checks with every file whole   %d of %d\n", f.checksWhole, f.checks);
  for (const std::string& problem : f.problems) std::printf("  PROBLEM: %s\n", problem.c_str());
  std::printf("%s\n", f.problems.empty() ? "crash test passed" : "crash test FAILED");
  if (f.problems.empty()) fs::remove_all(dir);
  else std::printf("  the directory is kept: %s\n", dir.c_str());
  return f.problems.empty() ? 0 : 1;
}
