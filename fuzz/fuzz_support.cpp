/*
 * Sets up, drives and ends one run of the program for a fuzz input, all inside one process that
 * handles many inputs. FreshProgram comes first, because the other helpers work on the fake PC it
 * installs and on the state it resets. A target then connects a remote caller or lays out files in
 * the scratch directory, and runs the code through RunQuietly. Hooks on the fake clock and line
 * end a program that would otherwise wait for input for good.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "door/door_state.h"
#include "door/guards.h"
#include "interpreters/interpreters.h"
#include "module/module.h"
#include "platform/pc/pc.h"
#include "platform/program/program_end.h"
#include "serial/port.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"
#if __has_include("installer/installer.h")
#include "installer/installer.h"
// Defined only where the installer's header exists, so a build without it still compiles and
// FreshProgram leaves that reset out.
#define GORVIK_HAVE_INSTALLER 1
#endif

namespace fuzzsupport {

namespace fs = std::filesystem;

namespace {

// Made at the first EnterScratchDirectory, removed when the process ends.
std::optional<testsupport::ScratchDir> scratchDir;
// Stays empty until the first EnterScratchDirectory, so that call has to come before any helper
// that builds a path from it.
fs::path scratch;

}  // namespace

void Check(bool holds, const char* what, const char* file, int line) {
  if (holds) return;
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
  // Aborts instead of throwing, since RunQuietly catches std::exception and would swallow the
  // report.
  std::abort();
}

testsupport::FakePc FreshProgram() {
  // The fake PC goes in before the resets, so whatever they read or set on the machine is the fake
  // one.
  testsupport::FakePc pc = testsupport::InstallFakePc();
  serial::ResetPortLayer();
  door::ResetDoorLayer();
  door::DetectMultitasker();
  screen::ResetInterpreters();
  module::ResetModule();
#ifdef GORVIK_HAVE_INSTALLER
  installer::ResetInstaller();
#endif
  return pc;
}

testsupport::MemoryLine& ConnectCaller() {
  auto owned = std::make_unique<testsupport::MemoryLine>();
  // The reference is taken before ownership moves to the port layer; the object itself stays where
  // it is, so it remains good afterwards.
  testsupport::MemoryLine& line = *owned;
  // The FOSSIL stand-in calls the line straight from the program's own steps.
  serial::SelectFossilDriver();
  // The factory can hand the line out once only, and it refers to a local variable. It is
  // therefore set just before the port opens and removed straight after.
  platform::SetLineFactory([&owned](int) -> std::unique_ptr<platform::Line> { return std::move(owned); });
  serial::OpenPort(1);
  platform::SetLineFactory(nullptr);
  // Proves that opening the port really took the line; otherwise it would be destroyed on return
  // and the reference would dangle.
  FUZZ_CHECK(owned == nullptr);

  door::DoorStateRecord& s = door::DoorState;
  s.PortOpen = true;
  s.LocalMode = false;
  s.ComPort = 1;
  s.GraphicsMode = 2;
  s.TimeLeft = 60;
  // Start time comes from the fake clock, so the elapsed time begins at zero and the full 60
  // minutes remain.
  platform::DosTime now = platform::ThePc().clock->Now();
  s.StartHour = static_cast<int16_t>(now.hour);
  s.StartMinute = static_cast<int16_t>(now.minute);
  s.StartSecond = static_cast<int16_t>(now.second);
  // Row 25 stays outside the window, free for the sysop's status line.
  platform::Screen().Window(1, 1, 80, 24);
  return line;
}

void EndWhenInputRunsOut(testsupport::MemoryLine& line, testsupport::FakePc& pc, int polls) {
  // Counted on both sides: a local caller's waits never look at the line, only idle.
  auto dry = std::make_shared<int>(0);
  // Both hooks hold a copy of this check, and the shared pointer makes them add to one count. The
  // line and the PC are held by reference, so both must outlive the run.
  auto check = [&line, &pc, polls, dry] {
    // A local caller never reads the line, so bytes left on it must not keep the run alive.
    const bool lineDry = line.incoming.empty() || door::DoorState.LocalMode;
    // The count rises only when both sources are empty and is not set back when input returns;
    // with polls at 200 the 201st dry look ends the program.
    if (lineDry && pc.keyboard.keys.empty() && ++*dry > polls) platform::EndProgram(98);
  };
  line.onEmpty = [check](testsupport::MemoryLine&) { check(); };
  pc.clock.onIdle = [check](testsupport::FakeClock&) { check(); };
}

void EnterScratchDirectory() {
  if (scratch.empty()) {
    scratchDir.emplace("gorvik-fuzz");
    scratch = scratchDir->Path();
  }
  std::error_code error;
  fs::current_path(scratch, error);
  FUZZ_CHECK(!error);
  // Files of the previous input would otherwise carry over and make a result depend on the order
  // of inputs.
  for (const auto& entry : fs::directory_iterator(scratch)) fs::remove_all(entry.path());
}

// The name must be relative: joining an absolute path would replace the scratch directory.
std::string ScratchPath(std::string_view name) { return (scratch / fs::path(name)).string(); }

void PutFile(std::string_view name, std::string_view bytes) {
  std::ofstream out(ScratchPath(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(static_cast<bool>(out));
}

std::string FileBytes(std::string_view name) { return testsupport::ReadFile(ScratchPath(name)); }

bool FileThere(std::string_view name) { return fs::exists(ScratchPath(name)); }

std::string SamplePlayers() {
  std::string records;
  const char* names[] = {"Mirelle Thorn", "`4Ember`%Knight", "Osric Vale"};
  for (int i = 0; i < 3; ++i) {
    module::PlayerRecord r;
    // Every byte first gets a pattern that differs from record to record, wrapping at 256: byte 40
    // of the third record is 282 - 256 = 26. The named fields are written over it afterwards, so
    // the order matters.
    for (int at = 0; at < module::PlayerRecord::kSize; ++at)
      r.bytes[static_cast<size_t>(at)] = static_cast<uint8_t>(at * 7 + i);
    const std::string name = names[i];
    r.SetName(name);
    r.bytes[module::PlayerRecord::kWeapon] = 4;
    r.bytes[module::PlayerRecord::kArmour] = 5;
    r.SetGold(1000 * (i + 1));
    r.SetCleanFlag(1);
    records.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
  }
  return records;
}

// Needs EnterScratchDirectory first. A target's own file goes in after this call, since PutFile
// replaces what is there.
void LayOutVorn() {
  PutFile("NODE1.DAT", "BBSTYPE LOCAL\r\nSTATUS ON\r\nCOMPORT 1\r\n");
  PutFile("INFO.1", "1\r\n2\r\nRIP NO\r\nFAIRY NO\r\n30\r\nFuzz\r\nCaller\r\n0\r\n0\r\n0\r\n");
  PutFile("TIME.DAT", "  40\r\n");
  PutFile("PLAYER.DAT", SamplePlayers());
  PutFile("LOGNOW.TXT", "  `2The news.\r\n");
  PutFile("wall.dat", "  `0Mirelle Thorn        `%-\"`5Hello                                        \"\r\n");
}

int PlayVisit(std::string_view keys) {
  platform::ThePc().args = {"1"};
  // These casts hold only while the fakes from FreshProgram are installed.
  auto& clock = *static_cast<testsupport::FakeClock*>(platform::ThePc().clock);
  auto& keyboard = *static_cast<testsupport::FakeKeyboard*>(platform::ThePc().keyboard);
  // One key each time the program waits for one, as a caller types: a key typed ahead would
  // be eaten by a file display. Once the keys are used up the visit is ended.
  auto next = std::make_shared<size_t>(0);
  auto idles = std::make_shared<int>(0);
  const std::string script(keys);
  clock.onIdle = [&keyboard, script, next, idles](testsupport::FakeClock&) {
    if (!keyboard.keys.empty()) return;
    if (*next < script.size()) {
      // Reached only with an empty keyboard, so at most one scripted key is waiting at a time.
      keyboard.keys.push_back(static_cast<uint8_t>(script[(*next)++]));
    } else if (++*idles > 50) {
      // Comes at the 51st idle after the script is used up, which leaves the program time to act
      // on the last key.
      platform::EndProgram(98);
    }
  };
  const int code = RunQuietly(module::RunModule);
  // The hook refers to this visit's keyboard and script, so it must not drive a later run.
  clock.onIdle = nullptr;
  return code;
}

int RunQuietly(const std::function<void()>& body) {
  // GORVIK_FUZZ_VERBOSE=1 tells how each run of an input ended, to look into one input.
  static const bool verbose = std::getenv("GORVIK_FUZZ_VERBOSE") != nullptr;
  int code = platform::RunProgram([&] {
    try {
      // Only std::exception is caught here; anything else thrown passes on to RunProgram.
      body();
    } catch (const std::exception& failure) {
      // An unexpected failure ends the visit; the exit steps still run.
      if (verbose) std::fprintf(stderr, "unexpected failure: %s\n", failure.what());
    }
  });
  if (verbose) {
    std::fprintf(stderr, "ended with code %d; the local screen:\n", code);
    for (int row = 1; row <= platform::TextScreen::kRows; ++row) {
      std::fprintf(stderr, "%2d|%s\n", row, platform::Screen().RowText(row).c_str());
    }
  }
  return code;
}

}  // namespace fuzzsupport
