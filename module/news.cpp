/*
 * Turns events of the visit into coloured lines and appends them to LOGNOW.TXT in the host
 * directory. Each event function builds its lines around the player's name and a closing
 * separator, and all of them go through NewsEntry, which does the file work and sorts the
 * failures. PostAnnouncement takes the caller's own text and reports how the writing went.
 */
#include <stdexcept>

#include "door/console.h"
#include "door/door_state.h"
#include "door/editor.h"
#include "door/in_the_way.h"
#include "door/numbers.h"
#include "door/text.h"
#include "module/module.h"
#include "platform/dos/dos_files.h"
#include "platform/program/sysop_log.h"

namespace module {

namespace {

constexpr const char* kNewsSeparator = "                                `2-`0=`2-`0=`2-`0=`2-";
constexpr const char* kAnnouncementSeparator = "                                `5-`%=`5-`%=`5-`%=`5-`2";

// Taken from the loaded record at each call. Control characters are dropped so that a CR or LF in
// the name cannot break a news line in two.
std::string NewsName() { return door::WithoutControlCharacters(Player.Name()); }

}  // namespace

// A missing LOGNOW.TXT is not created here: the entry is dropped and the call returns normally,
// unless something else occupies the name.
void NewsEntry(const std::vector<std::string>& lines, bool* diskFull) {
  const std::string name = door::DoorState.HostDir + "LOGNOW.TXT";
  if (!platform::dos::FileExists(name)) {
    if (platform::dos::NameInTheWay(name)) door::EndForNameInTheWay("LOGNOW.TXT");
    return;
  }
  // One append for the whole entry: entries of nodes writing at once never interleave; and never
  // onto a last line left without its line end.
  std::string entry;
  // The last line gets its CR LF as well, so the lines "a" and "b" become a, CR LF, b, CR LF, and
  // the next entry starts on a fresh line.
  for (const std::string& line : lines) entry += line + "\r\n";
  const int err = platform::dos::AppendLines(name, entry);
  if (err == platform::dos::kNotPlainFile) door::EndForNameInTheWay("LOGNOW.TXT");
  // The flag is only ever set, never cleared, so the caller must start it at false. With a null
  // pointer this branch is skipped and a full disk reaches the throw below.
  if (err == platform::dos::kDiskFull && diskFull != nullptr) {
    platform::LogEvent("a news entry was not written: the disk is full", "LOGNOW.TXT", err);
    *diskFull = true;
    return;
  }
  if (err != platform::dos::kOk) {
    throw std::runtime_error("appending to " + name + " failed: DOS error " + std::to_string(err));
  }
}

// Passes no disk-full pointer, like the other fixed events, so a full disk throws here.
void NewsGold(int32_t amount) {
  NewsEntry({"  `2" + NewsName() + " got `#" + door::FormatThousands(amount) + " `2Gold in `%Gorviks World",
             kNewsSeparator});
}

void NewsBeatenUp() {
  NewsEntry({"  `0" + NewsName() + " `2got beat up in `%Gorviks World", kNewsSeparator});
}

void NewsIllness() {
  NewsEntry({" `0" + NewsName() + " `2got sick from wine in `%Gorviks World", kNewsSeparator});
}

void NewsGems() {
  NewsEntry({"  `0" + NewsName() + " `2lost two gems while barfing in `%Gorviks World", kNewsSeparator});
}

void NewsExperience(int32_t amount) {
  NewsEntry({"  `2" + NewsName() + " got `#" + door::FormatThousands(amount) +
                 "`2 of Experience in `%Gorviks World",
             kNewsSeparator});
}

// The heading, the text and the separator travel as one entry, so another node's news cannot land
// between them. The text is cleaned like the name, which keeps it to one line.
void NewsAnnouncement(const std::string& text, bool* diskFull) {
  NewsEntry({"  `%" + NewsName() + " `2has said the following from `#Gorviks World`1:",
             "  `0" + door::WithoutControlCharacters(text), kAnnouncementSeparator},
            diskFull);
}

void PostAnnouncement() {
  WriteCodedLine("");
  WriteCodedLine("`2What would you like to tell all in `0Vorn?`2 ");
  WriteCodedLine("");
  const std::string announcement = door::EditLine(0, 0, 50, 5, 15, " ");
  WriteCodedLine("");
  // Written first, so that the caller hears whether it was.
  bool diskFull = false;
  // Passing the flag turns a full disk into a message for the caller; other write failures still
  // leave through NewsEntry.
  NewsAnnouncement(announcement, &diskFull);
  WriteCodedLine(diskFull ? "`4Your announcement was not posted: the disk is full.`2 "
                          : "`%Anouncment posted!`2 ");
  WriteCodedLine("");
}

}  // namespace module
