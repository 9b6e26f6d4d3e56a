#include "module/wall.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>

#include "door/console.h"
#include "door/door_state.h"
#include "door/editor.h"
#include "door/in_the_way.h"
#include "door/text.h"
#include "door/textfile.h"
#include "interpreters/interpreters.h"
#include "module/module.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "platform/program/sysop_log.h"

namespace module {

namespace dos = platform::dos;

namespace {

constexpr const char* kWall = "wall.dat";
constexpr int16_t kWallLines = 10;

[[noreturn]] void FileFailure(const std::string& what, const std::string& name, int err) {
  throw std::runtime_error(what + " " + name + " failed: DOS error " + std::to_string(err));
}

// Nodes take turns at the wall through wall.lck. Appends share the turn, each being one
// write; a trim has it alone, so no append falls between its reading and its renaming and no
// two trims cross. The turn ends with the process, so a node that dies never leaves the wall
// locked; the empty file stays for the next writer.
class WallTurn {
 public:
  WallTurn() {
    if (turn_.Open(kLock) != dos::kOk) {
      platform::LogEvent("visit ended: the wall's lock file name is taken by something else", kLock);
      WriteCodedLine("");  // the editor leaves the cursor at the end of its field
      WriteCodedLine("  `4ERROR: `%" + std::string(kLock) +
                     " is in the way: not a lock file that can be used.");
      WriteCodedLine("  `2Please ask your sysop to remove it.  Your message was not written, sorry.");
      platform::EndProgram(0);
    }
  }
  WallTurn(const WallTurn&) = delete;
  WallTurn& operator=(const WallTurn&) = delete;

  // Waits for a share of the turn; a waiting node goes on as soon as a trim lets go.
  void WaitShared() {
    constexpr int kLongestWaitSeconds = 10;
    if (!WaitForTurn([&](int ms) { return turn_.TakeShared(ms); }, kLongestWaitSeconds))
      throw std::runtime_error("the wall stayed in use by another node");
  }
  // Our share becomes the turn alone if no other node shares it.
  bool TakeAloneIfFree() { return turn_.Take(0); }
  // Let go of our share, then the turn alone if nobody has any of it now.
  bool TakeAloneAfterLettingGo() { return turn_.Open(kLock) == dos::kOk && turn_.Take(0); }
  // The turn alone becomes a share again, at once: other nodes may append meanwhile.
  void ShareAgain() { turn_.TakeShared(0); }

 private:
  static constexpr const char* kLock = "wall.lck";
  dos::Turn turn_;
};

std::string TrimFileName() {
  char name[16];
  std::snprintf(name, sizeof name, "trim.%03d", door::DoorState.NodeNumber);
  return name;
}

// The last n lines of the text file name, each ended with CR LF, when it has more than n;
// false when it has n or fewer. *readTo: how much of the file was read to its end (-1 when a
// Ctrl-Z ended the text).
bool LastLinesOf(const std::string& name, int16_t n, std::string* kept, int64_t* readTo) {
  // One reading: the lines are counted while the last n of them are kept.
  dos::TextReader file;
  std::string line;
  std::deque<std::string> last;
  int32_t count = 0;
  OpenTextWithRetry(file, name);
  while (!file.Eof()) {
    if (int err = file.ReadLine(&line); err != dos::kOk) FileFailure("reading", name, err);
    ++count;
    last.push_back(line);
    if (last.size() > static_cast<size_t>(std::max<int16_t>(n, 0))) last.pop_front();
  }
  *readTo = file.BytesToTheEnd();
  file.Close();
  if (count <= n) return false;
  kept->clear();
  for (const std::string& l : last) *kept += l + "\r\n";
  return true;
}

// The kept lines in a new file beside name, with name's mode, on disk before it may take
// name's place, so that no crash leaves an empty file. Answers the new file's name; empty when
// the disk is full, the file made taken away again and the wall left as it is for the next cut.
std::string WriteTrimFile(const std::string& name, const std::string& kept) {
  const std::string temp = TrimFileName();
  // Made new, never through what is at the name: others can write this directory.
  std::string made;
  dos::File out;
  if (int err = out.CreateScratch(temp, &made); err != dos::kOk) FileFailure("creating", temp, err);
  if (int err = out.TakeModeOf(name); err != dos::kOk) FileFailure("creating", made, err);
  int err = out.Write(kept.data(), kept.size());
  if (err == dos::kOk) err = out.Sync();
  const int closed = out.Close();
  if (err == dos::kOk) err = closed;
  if (err == dos::kOk) return made;
  (void)dos::Erase(made);
  if (err != dos::kDiskFull) FileFailure("writing", temp, err);
  platform::LogEvent("the wall was not cut: the disk is full", temp, err);
  return {};
}

// Renamed over the old file in one step: a reader finds the old lines or the new ones.
void PutInPlace(const std::string& made, const std::string& name) {
  if (int err = dos::Rename(made, name); err != dos::kOk) FileFailure("renaming", made, err);
}

// How much the file holds, read to its end: a network disk's client may still report the
// size it saw before another machine's append, and the bytes behind it are there all the same.
int64_t BytesIn(const std::string& name) {
  dos::File file;
  if (file.Open(name, dos::kAccessRead | dos::kShareDenyNone) != dos::kOk) return -1;
  int64_t bytes = 0;
  char chunk[4096];
  for (size_t got = 1; got > 0; bytes += static_cast<int64_t>(got)) {
    if (file.Read(chunk, sizeof chunk, &got) != dos::kOk) return -1;
  }
  return bytes;
}

// Every append is followed by a cut that counts it: ours when no other node shares the turn,
// else that of a node that does, which tries after us in the same way; we try once more after
// letting go, in case it tried while we still shared. The new wall is written and synced
// while other nodes may append; the turn alone is needed only to rename it, or for a cut of
// the whole wall again if lines came in meanwhile.
void CutWall(WallTurn& turn) {
  if (!turn.TakeAloneIfFree() && !turn.TakeAloneAfterLettingGo()) return;
  turn.ShareAgain();
  std::string kept;
  int64_t readTo = -1;
  if (!LastLinesOf(kWall, kWallLines, &kept, &readTo)) return;
  const std::string made = WriteTrimFile(kWall, kept);
  if (made.empty()) return;
  if (!turn.TakeAloneIfFree()) {
    dos::DeleteIfExists(made);
    if (turn.TakeAloneAfterLettingGo()) TrimToLastLines(kWall, kWallLines);
    return;
  }
  // Appends only grow the wall, and no other cut can come while we share: as many bytes is
  // the same wall.
  if (readTo >= 0 && BytesIn(kWall) == readTo) {
    PutInPlace(made, kWall);
    return;
  }
  dos::DeleteIfExists(made);
  TrimToLastLines(kWall, kWallLines);
}

}  // namespace

void ShowWall() {
  door::DoWorkAfterAnswer();  // our own last line's cut first: the wall shown is ten lines
  WriteCodedLine("`c`r0`0 `%The Wall");
  WriteCodedLine(SeparatorLine);
  WriteCodedLine("");
  door::ShowTextFile(kWall);
  WriteCodedLine("");
  PausePrompt();
}

void WriteOnWall() {
  // The wall must be there before the caller types; a missing wall is an unexpected failure.
  // A wall is ten lines: a file far larger is nothing a node could cut, only read for ever.
  constexpr int64_t kMostWallBytes = 1024 * 1024;
  dos::File wall;
  int64_t size = 0;
  int err = wall.Open(kWall, dos::kAccessRead | dos::kShareDenyNone);
  if (err == dos::kOk && wall.Size(&size) == dos::kOk && size > kMostWallBytes) err = dos::kNotPlainFile;
  if (err == dos::kNotPlainFile || (err != dos::kOk && dos::NameInTheWay(kWall)))
    door::EndForNameInTheWay(kWall, "Your message was not written, sorry.");
  if (err != dos::kOk) FileFailure("opening", kWall, err);
  WriteCodedLine("Vorn Color Codes are supported");
  const std::string message = door::EditLine(0, 0, 45, 5, 15, "Enter Message Here");
  wall.Close();

  const std::string line = "  `0" + door::FitVisible(door::WithoutControlCharacters(Player.Name()), 20) +
                           " `%-\"`5" + door::FitVisible(door::WithoutControlCharacters(message), 45) + "\"";
  {
    // The turn lasts for the append and the trim only; the caller's line waits for no turn.
    auto turn = std::make_shared<WallTurn>();
    turn->WaitShared();
    // One append for the line and its end, so no other writer's bytes fall inside it.
    const int appended = dos::AppendLines(kWall, line + "\r\n");
    if (appended == dos::kNotPlainFile)
      door::EndForNameInTheWay(kWall, "Your message was not written, sorry.");
    if (appended == dos::kDiskFull) {
      // The wall is as it was; the caller is back at the computer.
      platform::LogEvent("a wall line was not written: the disk is full", kWall, appended);
      WriteCodedLine("");
      WriteCodedLine("  `4Your message was not written on the wall: the disk is full.`2 ");
      return;
    }
    if (appended != dos::kOk) {
      door::GuardLockWait();  // an append mark waited for until the visit was cut off
      FileFailure("appending to", kWall, appended);
    }
    // The cut waits for the disk and maybe for other nodes: the caller's answer does not. Our
    // share of the turn is kept until it is done, so every cut meanwhile leaves ours to count
    // our line.
    door::AfterAnswer([turn] { CutWall(*turn); });
  }
  CursorUp(2);
}

void TrimToLastLines(const std::string& name, int16_t n) {
  if (!dos::FileExists(name)) return;
  if (n == 0) return;
  std::string kept;
  int64_t readTo = -1;
  if (!LastLinesOf(name, n, &kept, &readTo)) return;
  const std::string made = WriteTrimFile(name, kept);
  if (!made.empty()) PutInPlace(made, name);
}

void OpenTextWithRetry(dos::TextReader& file, const std::string& name) {
  for (int tries = 0; tries < 5000; ++tries) {
    if (file.Open(name) == dos::kOk) return;
    platform::ThePc().clock->Sleep(1);
  }
  door::LocalConsoleWrite("Error accessing file!\r\n");
  platform::EndProgram(0);
}

void CursorUp(uint8_t n) {
  if (n == 0) return;
  const std::string sequence = n == 1 ? "\x1B[A" : "\x1B[" + std::to_string(n) + "A";
  door::SendToPort(sequence);
  for (char c : sequence) screen::AnsiEchoChar(static_cast<uint8_t>(c));
}

}  // namespace module
