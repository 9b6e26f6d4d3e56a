// Drop files as boards write them, and as they must not be trusted.
#include "vornhost/drop_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vornhost::CallerLine;
using vornhost::DropFile;

std::string Lines(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

// DOOR.SYS in its long form: 52 lines, the ones read here filled in.
std::string DoorSys(const std::string& port, const std::string& graphics, bool withAlias = true) {
  std::vector<std::string> lines(withAlias ? 52 : 31, "");
  lines[0] = port;
  lines[1] = "19200";
  lines[2] = "8";
  lines[3] = "4";
  lines[9] = "Osric Vale";
  lines[17] = "1500";
  lines[18] = "25";
  lines[19] = graphics;
  if (withAlias) lines[35] = "Ozzy";
  return Lines(lines);
}

TEST(DropFile, WhatBoardsWrite) {
  struct Case {
    const char* name;
    std::string text;
    DropFile expected;
  };
  // Expected values stand in the order of the checks in the loop below. They also fix how values
  // are cleaned: 999999 minutes become 32767, blanks around a name go, and control characters are
  // dropped one by one, so ESC goes from "Osric\x1B[2J Vale" but the printable "[2J" stays.
  // Graphics "0" means no ANSI, while "1" and "3" mean ANSI.
  const Case cases[] = {
      {"DOOR32.SYS, telnet socket",
       Lines({"2", "7", "38400", "Board 1.0", "12", "Osric Vale", "Ozzy", "100", "42", "1", "3"}),
       {true, CallerLine::Telnet, 7, 38400, "Osric Vale", "Ozzy", 42, true, 3}},
      {"DOOR32.SYS, local, plain text, lines ending in LF",
       Lines({"0", "0", "0", "Board", "1", " Osric Vale ", "", "10", "5", "0", "1"}, "\n"),
       {true, CallerLine::Local, 0, 0, "Osric Vale", "", 5, false, 1}},
      {"DOOR32.SYS, serial, minutes beyond any visit",
       Lines({"1", "4", "115200", "Board", "1", "Osric Vale", "Ozzy", "10", "999999", "3", "999"}),
       {true, CallerLine::Serial, 4, 115200, "Osric Vale", "Ozzy", 32767, true, 999}},
      {"DOOR32.SYS, control characters and an end-of-file byte",
       Lines({"2", "7", "38400", "Board", "1", "Osric\x1B[2J Vale", "Oz\azy", "10", "30", "1", "2"}) +
           "\x1Agarbage",
       {true, CallerLine::Telnet, 7, 38400, "Osric[2J Vale", "Ozzy", 30, true, 2}},
      {"DOOR.SYS, local",
       DoorSys("COM0:", "GR"),
       {false, CallerLine::Local, 0, 19200, "Osric Vale", "Ozzy", 25, true, 4}},
      {"DOOR.SYS, COM2 without graphics",
       DoorSys("com2:", "NG"),
       {false, CallerLine::Serial, 2, 19200, "Osric Vale", "Ozzy", 25, false, 4}},
      {"DOOR.SYS, the short form without an alias",
       DoorSys("COM1:", "GR", false),
       {false, CallerLine::Serial, 1, 19200, "Osric Vale", "", 25, true, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropFile drop;
    std::string error;
    ASSERT_TRUE(vornhost::ReadDropFile(c.text, &drop, &error)) << error;
    EXPECT_EQ(drop.door32, c.expected.door32);
    EXPECT_EQ(drop.line, c.expected.line);
    EXPECT_EQ(drop.handle, c.expected.handle);
    EXPECT_EQ(drop.baud, c.expected.baud);
    EXPECT_EQ(drop.realName, c.expected.realName);
    EXPECT_EQ(drop.alias, c.expected.alias);
    EXPECT_EQ(drop.minutesLeft, c.expected.minutesLeft);
    EXPECT_EQ(drop.ansi, c.expected.ansi);
    EXPECT_EQ(drop.node, c.expected.node);
  }
}

TEST(DropFile, WhatIsRefused) {
  // Starts from a complete eleven-line DOOR32.SYS and changes a single line, so the refusal can
  // come from that line alone. Lines count from 1, as in the messages: with(9, "lots") replaces
  // lines[8], the minutes "42".
  auto with = [&](int line, const std::string& value) {
    std::vector<std::string> lines = {"2",    "7",   "38400", "Board", "1", "Osric Vale",
                                      "Ozzy", "100", "42",    "1",     "3"};
    lines[line - 1] = value;
    return Lines(lines);
  };
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // A node of "1/../../x" begins with a digit, so reading up to the first non-digit would pass it
  // as node 1; the whole line has to be a number. The oversized text is one byte past the limit
  // and is refused for its size, not for its missing lines.
  const Case cases[] = {
      {"empty", "", "the drop file is empty"},
      {"ten lines", Lines({"2", "7", "38400", "Board", "1", "Osric Vale", "Ozzy", "100", "42", "1"}),
       "DOOR32.SYS has 10 lines, not 11"},
      {"a line kind of 3", with(1, "3"), "line 1 (the line kind) is not 0, 1 or 2"},
      {"a negative handle", with(2, "-1"), "line 2 (the line's handle) is not a descriptor number"},
      {"a handle too large", with(2, "70000"), "line 2 (the line's handle) is not a descriptor number"},
      {"minutes that are no number", with(9, "lots"), "line 9 (minutes left) is not a number"},
      {"node 0", with(11, "0"), "line 11 (the node) is not a number from 1 to 999"},
      {"a node with a path in it", with(11, "1/../../x"), "line 11 (the node) is not a number from 1 to 999"},
      {"no name at all", Lines({"2", "7", "38400", "Board", "1", "  ", "", "100", "42", "1", "3"}),
       "the drop file names no caller"},
      {"DOOR.SYS cut short", Lines(std::vector<std::string>(19, "COM1:")),
       "DOOR.SYS has 19 lines, not at least 20"},
      {"DOOR.SYS without its port", DoorSys("COMX:", "GR"), "line 1 (the COM port) is not COM<n>:"},
      {"too large", std::string(vornhost::kMaxDropFileBytes + 1, '1'),
       "the drop file is larger than any drop file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropFile drop;
    std::string error;
    EXPECT_FALSE(vornhost::ReadDropFile(c.text, &drop, &error));
    // The message is compared word for word, so rewording one in the reader means changing it
    // here.
    EXPECT_EQ(error, c.error);
  }
}

// DOS editors end a file with Ctrl-Z: nothing behind it is read, however much it looks like
// the fields that are missing.
TEST(DropFile, TheEndOfFileByteEndsTheFile) {
  const std::string junk = Lines(std::vector<std::string>(20, "Junk"));
  std::vector<std::string> nineteen(20, "");
  nineteen[0] = "COM1:";
  nineteen[3] = "4";
  nineteen[9] = "Osric Vale";
  nineteen[18] = "25";
  nineteen.resize(19);
  struct Case {
    const char* name;
    std::string text;
    bool read;
    std::string alias, realName, error;
  };
  // In the DOOR32.SYS case the first four lines take 3 + 3 + 7 + 7 = 20 bytes, so 22 keeps "1" and
  // its CR as a fifth line without LF. That piece still counts, hence the 5 lines in the message.
  const Case cases[] = {
      {"DOOR.SYS short form: no alias from behind the end", DoorSys("COM1:", "GR", false) + "\x1A" + junk,
       true, "", "Osric Vale", ""},
      {"DOOR.SYS cut short: the lines behind the end do not make it whole", Lines(nineteen) + "\x1A" + junk,
       false, "", "", "DOOR.SYS has 19 lines, not at least 20"},
      {"DOOR.SYS: the end inside its last line",
       DoorSys("COM1:", "GR", false).substr(0, DoorSys("COM1:", "GR", false).size() - 2) + "\x1AJunk\r\n" +
           junk,
       true, "", "Osric Vale", ""},
      {"DOOR32.SYS: no name from behind the end",
       Lines({"2", "7", "38400", "Board", "1", "", "", "100", "42", "1", "3"}).substr(0, 22) + "\x1A" +
           Lines({"2", "7", "38400", "Board", "1", "Osric Vale", "Ozzy", "100", "42", "1", "3"}),
       false, "", "", "DOOR32.SYS has 5 lines, not 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropFile drop;
    std::string error;
    EXPECT_EQ(vornhost::ReadDropFile(c.text, &drop, &error), c.read) << error;
    EXPECT_EQ(error, c.error);
    if (c.read) {
      EXPECT_EQ(drop.alias, c.alias);
      EXPECT_EQ(drop.realName, c.realName);
    }
  }
}

// Blanks at both ends go, a run inside becomes one, and letters turn to upper case, so names typed
// differently give equal keys; an empty name gives an empty key.
TEST(DropFile, NamesAreComparedWithoutCaseOrExtraBlanks) {
  EXPECT_EQ(vornhost::NameKey("  osric   Vale "), "OSRIC VALE");
  EXPECT_EQ(vornhost::NameKey(""), "");
}

}  // namespace
