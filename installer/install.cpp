#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "door/dos_time.h"
#include "door/numbers.h"
#include "door/text.h"
#include "door/video.h"
#include "installer/installer.h"
#include "interpreters/interpreters.h"
#include "platform/dos/dos_files.h"
#include "platform/pc/pc_keys.h"
#include "platform/program/program_end.h"

namespace installer {

namespace {

namespace dos = platform::dos;

using screen::LocalWriteCoded;
using screen::LocalWriteCodedLine;

constexpr const char* kModuleProgram = "GORVIK.EXE";

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What a node killed in the middle of a write leaves in VORN's directory: the ledger's new copy
// (GORVIK.DAT.new and the process number) and the wall's trim file (trim. and the node number).
bool LeftByAKilledNode(std::string name) {
  for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  const std::string_view n = name;
  for (std::string_view prefix : {"gorvik.dat.new", "trim."}) {
    if (n.substr(0, prefix.size()) == prefix && AllDigits(n.substr(prefix.size()))) return true;
  }
  // A node's spare lock file: .gorvik-lock.<node>.<machine>.
  constexpr std::string_view kSpare = ".gorvik-lock.";
  return n.size() > kSpare.size() && n.substr(0, kSpare.size()) == kSpare;
}

constexpr const char* kAnnouncement[] = {
    "  `2You hear stories of another world. A place you can come rich, or",
    "  `2loose. Step up and find `1G`9o`7rvi`9k`1s `8World.",
    "                                `2-`0=`2-`0=`2-`0=`2-",
};

constexpr const char* kBarLines[] = {
    "  `%Gervik",
    "  `0Im so much `%..eLItE..............",
    "  `%Lumo",
    "  `2Shut up you lamer.",
};

void Blank() { LocalWriteCodedLine(""); }

void ShowLines(std::initializer_list<const char*> lines) {
  for (const char* line : lines) LocalWriteCodedLine(line);
}

// A read error ends the reading loop as the end of the file would; the next read names it.
void CheckReadError(dos::TextReader& reader) {
  std::string rest;
  CheckDos(reader.ReadLine(&rest));
}

void WriteLine(dos::File& file, const std::string& line) {
  std::string bytes = line + "\r\n";
  CheckDos(file.Write(bytes.data(), bytes.size()));
}

// The temporary file goes over the original in one rename, so VORN never finds the file missing.
// It was made fresh (CreateFresh): nothing planted at its name is ever written through.
void PutInPlace(dos::File& temp, const std::string& tempName, const std::string& name) {
  CheckDos(temp.Sync());
  CheckDos(temp.Close());
  CheckDos(dos::Rename(tempName, name));
}

std::string CountedLine(int count, const std::string& text) {
  return "  `2(`0" + door::IntToText(count) + "`2) " + text;
}

// Walks the list; true when an entry's title carries the module's title.
bool ModuleListed() {
  dos::TextReader reader;
  CheckDos(reader.Open(GameDirectory + "3RDPARTY.DAT"));
  const std::string wanted = UpperCase(std::string(ModuleTitle));
  int count = 0;
  bool installed = false;
  while (!installed && !reader.Eof()) {
    std::string line;
    CheckDos(reader.ReadLine(&line));
    if (!line.empty() && line[0] == ';') continue;
    std::string title;
    CheckDos(reader.ReadLine(&title));
    ++count;
    LocalWriteCodedLine(CountedLine(count, title));
    if (UpperCase(title).find(wanted) != std::string::npos) installed = true;
  }
  if (!installed) CheckReadError(reader);
  CheckDos(reader.Close());
  Blank();
  return installed;
}

}  // namespace

std::string WallLine() {
  std::string handle(AuthorHandle);
  door::PadRight(handle, 23);
  return "  `0" + handle + "`%-`5" + "Wow did I code this?";
}

void InstallModule() {
  LocateGameForInstall();
  LocalWriteCoded("  `%Molesting the 3RDPARTY.DAT file.");
  DotPause();
  DotPause();
  Blank();
  Blank();

  if (!dos::FileExists(GameDirectory + "3rdparty.dat")) {
    LocalWriteCodedLine("  `4ERROR MAN!");
    Blank();
    ShowLines({"  `0No `%3RDPARTY.DAT `0file found in that dir.  Remember, VORN will",
               "  automatically create it, after your 1st user plays.  `2(actually, ",
               "  `%VORNBOOT.EXE `2does, and that is run in the START.BAT each time", "  VORN is played."});
    Blank();
    InstallerPause();
    return;
  }

  if (ModuleListed()) {
    LocalWriteCodedLine("  `%WOAH BABY!`2");
    Blank();
    ShowLines({" Gorviks World seems to already be installed.  Please uninstall",
               " before using this option. DoH! Now thats a Gorvik"});
    Blank();
    InstallerPause();
    return;
  }

  LocalWriteCodedLine("  `%Everything looks good!");
  door::DelayHundredths(40);
  const std::string line1 = InstallerDirectory + kModuleProgram + " *";
  const std::string line2(ModuleTitle);
  LocalWriteCodedLine("  `8Opening " + GameDirectory + "3RDPARTY.DAT...");

  if (!dos::FileExists(GameDirectory + "3rdparty.dat")) {
    Blank();
    LocalWriteCodedLine("  `%Doh!!");
    Blank();
    ShowLines({"  `2The 3RDPARTY.DAT file could not be found.  Please verify that it",
               "  is truly there.  It should come with your vorn archive."});
    Blank();
    InstallerPause();
    return;
  }

  // Both lines of the entry reach the file together, when it is closed.
  Blank();
  LocalWriteCodedLine("  `0Adding Line 1: `%" + line1);
  door::DelayHundredths(20);
  LocalWriteCodedLine("  `0Adding Line 2: `%" + line2);
  // Whole lines: a list whose last line lacks its line end would otherwise take the entry's
  // first line onto it, and the uninstall would then remove the next program's title with it.
  CheckDos(dos::AppendLines(GameDirectory + "3rdparty.dat", line1 + "\r\n" + line2 + "\r\n"));

  // Made anew beside it and put in its place, so that nothing at the name is written through.
  CheckDos(dos::ReplaceFile(GameDirectory + "wall.dat", WallLine() + "\r\n"));

  door::DelayHundredths(20);
  Blank();
  LocalWriteCodedLine("  `5Would you like Gorviks World announced in the Daily Happenings?");
  LocalWriteCoded("  `8Choice `1[`9Y`1] `4: `%");
  Key key = ReadInstallerKey();
  char answer = key.ch == platform::kEnter ? 'Y' : UpperCase(static_cast<char>(key.ch));
  LocalWriteCodedLine(std::string(1, answer));
  if (answer == 'Y') AnnounceModule();

  Blank();
  LocalWriteCodedLine("`r0`c  `9Successfully installed Gorviks World.`2");
  Blank();
  InstallerPause();
  InstallerExit();
}

void AnnounceModule() {
  if (dos::FileExists(GameDirectory + "LOGNOW.TXT")) {
    std::string text;
    for (const char* line : kAnnouncement) text += std::string(line) + "\r\n";
    CheckDos(dos::AppendText(GameDirectory + "LOGNOW.TXT", text));
  }

  if (dos::FileExists(GameDirectory + "bar.txt")) {
    const std::string barName = GameDirectory + "bar.txt";
    std::string tempName;  // GORVIK.BAK, or beside it when that cannot be had
    dos::TextReader bar;
    CheckDos(bar.Open(barName));
    dos::File temp;
    CheckDos(temp.CreateFresh(GameDirectory + "GORVIK.BAK", &tempName));
    CheckDos(temp.TakeModeOf(barName));
    std::string line;
    for (int i = 0; i < 2; ++i) CheckDos(bar.ReadLine(&line));
    // Lines 3 to 18 stay; beyond the end of the file they are empty.
    for (int i = 0; i < 16; ++i) {
      CheckDos(bar.ReadLine(&line));
      WriteLine(temp, line);
    }
    for (const char* barLine : kBarLines) WriteLine(temp, barLine);
    CheckDos(bar.Close());
    PutInPlace(temp, tempName, barName);
  }
}

void UninstallModule() {
  if (!LocateGameForUninstall()) return;
  Blank();
  LocalWriteCoded("  `%Molesting your 3RDPARTY.DAT file.");
  DotPause();
  DotPause();
  Blank();
  Blank();

  const std::string listName = GameDirectory + "3RDPARTY.DAT";
  std::string tempName;  // 3RDPARTY.HOL, or beside it when that cannot be had
  dos::TextReader list;
  CheckDos(list.Open(listName));
  dos::File temp;
  CheckDos(temp.CreateFresh(GameDirectory + "3RDPARTY.HOL", &tempName));
  CheckDos(temp.TakeModeOf(listName));
  bool skip = false, found = false;
  int count = 0;
  // The test for the end comes after each line, so an empty list still gives one empty line.
  do {
    std::string line;
    CheckDos(list.ReadLine(&line));
    ++count;
    LocalWriteCodedLine(CountedLine(count, line));
    if (UpperCase(line).find(kModuleProgram) != std::string::npos) {
      LocalWriteCodedLine("  `4** `%RADD!  I found it... `4**");
      found = true;
      skip = true;
    } else {
      if (!skip) WriteLine(temp, line);
      skip = false;
    }
  } while (!list.Eof());
  CheckReadError(list);
  CheckDos(list.Close());
  PutInPlace(temp, tempName, GameDirectory + "3rdparty.dat");

  if (!found) {
    Blank();
    LocalWriteCodedLine("  `4Crap!  We have an ERROR!");
    Blank();
    ShowLines(
        {"  `%Gorviks World `2has not been installed yet! Dammm Did", "  you even install the game? DoH!"});
    Blank();
    InstallerPause();
    return;
  }

  Blank();
  LocalWriteCodedLine(" `4Gorviks Worls is successfully un-installed.  ");
  Blank();
  LocalWriteCodedLine("  `8Why do you treat me so bad?  You are no fun at all");
  Blank();
  InstallerPause();

  ShowLines({"`c  `8Would you also like to use the `4Auto Deletion`8 option?  It will",
             "  carefully delete all files associated with Gorviks World. Got this from", "  Kades program"});
  Blank();
  ShowLines({"  `8(If you have your Gorviks World files in your VORN dir, only say",
             "   yes if you don't mind losing your 3rdparty.txt file)"});
  Blank();
  door::UnderlineCursor();
  LocalWriteCoded(" `5Press \"`#*`5\" to delete.  Any other key to abort this option: ");
  Key key = ReadInstallerKey();
  LocalWriteCodedLine(std::string(1, static_cast<char>(key.ch)));
  Blank();
  if (key.ch != '*') return;

  const std::vector<std::string> files = {"gorvik.exe",
                                          "gorvik.doc",
                                          "file_id.diz",
                                          "3rdparty.txt",
                                          "gorvik.cfg",
                                          "gorvik.log",
                                          GameDirectory + "gorvik.dat",
                                          GameDirectory + "wall.dat",
                                          GameDirectory + "wall.lck",
                                          GameDirectory + "gorvik.lck",
                                          GameDirectory + "gorvik.dax"};
  for (const std::string& name : files) DeleteAnnounced(name);
  for (const std::string& name : dos::DirectoryEntries(GameDirectory)) {
    if (LeftByAKilledNode(name)) DeleteAnnounced(GameDirectory + name);
  }
  Blank();
  LocalWriteCodedLine("  `%Thanks for nuthing. `2(`0jerk`2) =p");
  Blank();
  door::UnderlineCursor();
  platform::EndProgram(0);
}

void DeleteAnnounced(const std::string& name) {
  LocalWriteCoded("  `9Deleting `%\"" + name + "\"....");
  door::DelayHundredths(10);
  dos::DeleteIfExists(name);
  LocalWriteCodedLine("`9Spanked!");
}

}  // namespace installer
