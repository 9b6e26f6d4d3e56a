#include "door/handoff.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "door/in_the_way.h"
#include "door/numbers.h"
#include "interpreters/interpreters.h"
#include "platform/dos/dos_files.h"
#include "platform/program/program_end.h"
#include "platform/program/sysop_log.h"

namespace door {

namespace {

[[noreturn]] void HandoffFailure(const std::string& name, const std::string& what) {
  throw std::runtime_error("reading " + name + " failed: " + what);
}

class HandoffReader {
 public:
  explicit HandoffReader(std::string name) : name_(std::move(name)) {
    // Ten short lines: one far larger is nothing VORN wrote.
    constexpr int64_t kMostHandoffBytes = 64 * 1024;
    const int err =
        reader_.Open(name_, platform::dos::kAccessRead | platform::dos::kShareDenyNone, kMostHandoffBytes);
    if (err == platform::dos::kNotPlainFile) EndForNameInTheWay(name_);
    if (err != platform::dos::kOk) HandoffFailure(name_, "DOS error " + std::to_string(err));
  }

  // A line the file does not have reads as empty text (and as 0 where a number is due).
  std::string Text() {
    std::string line;
    // Asked before the read, so that Number can tell a line past the end, which gives 0, from a
    // line that is there but holds no number, which fails. ReadLine is called even at the end, so
    // an error it reports is not taken for a short file.
    present_ = !reader_.Eof();
    if (int err = reader_.ReadLine(&line)) HandoffFailure(name_, "DOS error " + std::to_string(err));
    return line;
  }

  // A decimal number after optional blanks, ending at a blank or at the end of the line. One
  // that does not fit its field fails rather than wrap round (65537 would name player 1).
  int32_t Number(int32_t low = INT32_MIN, int32_t high = INT32_MAX) {
    const std::string line = Text();
    if (!present_) return 0;
    // What follows the first blank behind the number is not read.
    const std::string_view number =
        std::string_view(line).substr(0, line.find(' ', line.find_first_not_of(' ')));
    // For "  12 COM" the first non-blank is at 2 and the blank behind the number at 4, so "  12"
    // is parsed. An all-blank line is passed on whole.
    int64_t value = 0;
    const DecimalResult result = ParseDecimal(number, &value, low, high);
    if (result == DecimalResult::NoNumber) HandoffFailure(name_, "no number on a number line");
    if (result == DecimalResult::OutOfRange) HandoffFailure(name_, "number out of range");
    return static_cast<int32_t>(value);
  }

  void Close() {
    if (int err = reader_.Close()) HandoffFailure(name_, "DOS error " + std::to_string(err));
  }

 private:
  std::string name_;
  platform::dos::TextReader reader_;
  bool present_ = true;
};

void ShowMissingHandoff() {
  using screen::LocalWriteCodedLine;
  LocalWriteCodedLine("");
  LocalWriteCodedLine("`r0  `0Oldmere Sample Door V1.00 (built 03/14/95)");
  LocalWriteCodedLine("  `2Written by Anselm Quarrytop");
  LocalWriteCodedLine("  `2Copyright (c) Fernwick Byteworks");
  LocalWriteCodedLine("");
  LocalWriteCodedLine("  `2Home of Oldmere: The Lantern Loft BBS  (555) 014-2271");
  LocalWriteCodedLine("");
  LocalWriteCodedLine("  `b(CANNOT FIND INFO." + IntToText(DoorState.NodeNumber) +
                      " FOR PLAYER!  YOU MUST RUN THIS FROM VORN!)");
  LocalWriteCodedLine("");
}

}  // namespace

void ReadHandoffFile() {
  auto& s = DoorState;
  s.BaudRate = 0;
  s.HostDir.clear();
  const std::string name = s.HostDir + "INFO." + IntToText(s.NodeNumber);
  if (!platform::dos::FileExists(name)) {
    if (platform::dos::NameInTheWay(name)) EndForNameInTheWay(name);
    platform::LogEvent("start-up failed: the hand-off file is missing", name, 2);
    ShowMissingHandoff();
    platform::EndProgram(0);
  }
  HandoffReader file(name);
  s.PlayerNumber = static_cast<int16_t>(file.Number(INT16_MIN, INT16_MAX));
  s.GraphicsMode = static_cast<uint8_t>(file.Number(0, UINT8_MAX));
  if (file.Text() == "RIP YES") s.RipMode = true;
  if (file.Text() == "FAIRY YES") s.FairyMode = true;
  s.TimeLeft = static_cast<int16_t>(file.Number(INT16_MIN, INT16_MAX));
  s.UserFirstName = file.Text();
  s.UserLastName = file.Text();
  s.ComPort = static_cast<uint8_t>(file.Number());
  s.BaudRate = file.Number();
  s.LockedBaud = file.Number();
  file.Close();
  if (s.ComPort == 0) s.LocalMode = true;
  platform::SetLogPlayer(s.PlayerNumber,
                         s.UserLastName.empty() ? s.UserFirstName : s.UserFirstName + " " + s.UserLastName);
}

}  // namespace door
