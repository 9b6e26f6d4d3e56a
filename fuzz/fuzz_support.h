#pragma once
// What every fuzz target shares: a fresh fake PC per input, a scratch directory for readers of
// files, and the rule that an end of the program or an unexpected failure is an answer, not a
// crash. A broken promise of the code under test aborts, which the fuzzer reports.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/fakes.h"
#include "tests/support/memory_line.h"

namespace fuzzsupport {

// Ends the run with a report when a promise does not hold.
#define FUZZ_CHECK(condition) ::fuzzsupport::Check((condition), #condition, __FILE__, __LINE__)
void Check(bool holds, const char* what, const char* file, int line);

// Program-start state of every subsystem on a fresh fake PC (noon, no keys, blank screen).
testsupport::FakePc FreshProgram();

// A remote caller on COM1 behind an in-memory line, as start-up leaves the door for one: the
// port open, ANSI colour, an hour granted from now, the door window of rows 1 to 24. The line
// belongs to the port layer until the next FreshProgram.
testsupport::MemoryLine& ConnectCaller();

// Ends the program (code 98) once the caller's line and the local keyboard have both run dry
// and the program has looked for input or idled that many more times.
void EndWhenInputRunsOut(testsupport::MemoryLine& line, testsupport::FakePc& pc, int polls = 200);

// Makes the process's own empty scratch directory once and works in it from then on; each
// call empties it again.
void EnterScratchDirectory();
std::string ScratchPath(std::string_view name);  // absolute, inside the scratch directory
void PutFile(std::string_view name, std::string_view bytes);
std::string FileBytes(std::string_view name);  // empty when missing
bool FileThere(std::string_view name);

// A VORN directory in the scratch directory for one visit on node 1 by player 1 at the local
// console: NODE1.DAT, INFO.1, TIME.DAT (day 40), PLAYER.DAT of three records, LOGNOW.TXT and a
// wall of one line. A target then puts the file it fuzzes in place of VORN's own.
void LayOutVorn();
// The three records LayOutVorn writes.
std::string SamplePlayers();
// GORVIK's whole visit (RunModule), the local caller typing keys; the exit code.
int PlayVisit(std::string_view keys);

// Runs body as RunProgram does (the exit steps afterwards), answering an end of the program
// and an unexpected failure (std::exception) quietly. Returns the exit code.
int RunQuietly(const std::function<void()>& body);

// The bytes of the input as text.
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzzsupport
