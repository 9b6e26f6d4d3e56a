// vornhost sample DIR: a VORN directory as a small board would have it after a few weeks.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "vorn_formats/record.h"
#include "vornhost/vornhost.h"

namespace vornhost {

namespace {

namespace fs = std::filesystem;

// Builds a directory of sample files from fixed tables and arithmetic, so the same arguments give
// the same players and texts. SampleCommand drives it: it writes the node files, then joins one
// binary record per player into PLAYER.DAT, then writes the handoff file and the remaining text
// files. A SamplePlayer carries one player's figures from the table or GeneratedPlayer to
// MakeRecord, which lays them out as record bytes. WriteFile reports failure by throwing, and
// SampleCommand turns that into a message and exit code 1.
struct SamplePlayer {
  // Null for a generated player, whose name is built separately as a std::string.
  const char* name;
  int16_t level;
  int16_t hitPoints, maxHitPoints;
  const char* weapon;
  const char* armour;
  int16_t forestFights, playerFights;
  int32_t gold, bank;
  int16_t defence, attack, charm, gems;
  int32_t experience;
};

// The row order sets the player numbers: row 0 is player 0, the one INFO.1 is written for. The
// rows include edge cases such as no forest fights left, an empty bank, full hit points and a name
// with colour codes inside it.
constexpr SamplePlayer SamplePlayers[] = {
    {"Mirelle Thorn", 4, 58, 62, "Hand Axe", "Quilted Jerkin", 14, 3, 1250, 4800, 12, 31, 9, 3, 2315},
    {"`4Ember`%Knight", 7, 121, 140, "War Hammer", "Ring Mail", 11, 2, 8420, 20500, 40, 66, 17, 7, 24870},
    {"Osric Vale", 1, 15, 20, "Oak Cudgel", "Wool Cloak", 15, 3, 90, 0, 1, 6, 2, 0, 12},
    {"Dunstan Hobb", 10, 402, 402, "Wyrmfang Blade", "Scale Hauberk", 9, 1, 61230, 250000, 120, 188, 31, 14,
     410552},
    {"Tamsin Reedwell", 2, 31, 34, "Bone Knife", "Padded Tunic", 0, 3, 310, 150, 4, 11, 5, 1, 301},
    {"Kael Ashford", 5, 77, 95, "Iron Mace", "Brigandine", 12, 3, 3050, 9900, 21, 44, 12, 4, 6120},
};

// Players beyond the sample's own, for boards with many callers: names and figures drawn
// from small tables by the player's number, so that every sample is the same.
constexpr const char* kFirstNames[] = {"Aldo",   "Brana", "Cedric", "Dara",  "Edwin",  "Fenna",
                                       "Gareth", "Hilde", "Ivo",    "Jorun", "Kasper", "Liesel",
                                       "Marek",  "Nessa", "Oswin",  "Petra"};
// Sixteen first names and ten last names give 160 different pairs before GeneratedName starts
// again.
constexpr const char* kLastNames[] = {"Ashdown",   "Brook",   "Coldwell", "Dunmore",  "Elmsworth",
                                      "Fairhaven", "Greaves", "Holloway", "Ironside", "Juniper"};
// Five weapons and four armours, each picked by its own remainder, so the pairing repeats every 20
// players.
constexpr const char* kWeapons[] = {"Short Sword", "Spear", "Flail", "Long Bow", "Pike"};
constexpr const char* kArmours[] = {"Leather Vest", "Chain Shirt", "Studded Coat", "Iron Plate"};

// Expects an index of 0 or more, since the remainders select table entries. Index 6 gives level 7,
// 224 of 230 hit points, a Spear, a Studded Coat, 4906 gold and 7042 in the bank.
SamplePlayer GeneratedPlayer(int index) {
  const int16_t level = static_cast<int16_t>(1 + index % 12);
  SamplePlayer p{};
  p.name = nullptr;
  p.level = level;
  // Level 12 is the highest, so this stops at 380, well inside 16 bits.
  p.maxHitPoints = static_cast<int16_t>(20 + level * 30);
  // Takes off 0 to 6 points, so some players are slightly wounded and none falls below 44.
  p.hitPoints = static_cast<int16_t>(p.maxHitPoints - index % 7);
  p.weapon = kWeapons[index % std::size(kWeapons)];
  p.armour = kArmours[index % std::size(kArmours)];
  p.forestFights = static_cast<int16_t>(index % 16);
  p.playerFights = static_cast<int16_t>(index % 4);
  p.gold = 100 * level * level + index;
  p.bank = 1000 * level + 7 * index;
  p.defence = static_cast<int16_t>(level * 9);
  p.attack = static_cast<int16_t>(level * 14);
  p.charm = static_cast<int16_t>(index % 30);
  p.gems = static_cast<int16_t>(index % 9);
  p.experience = 500 * level * level + index;
  return p;
}

// The first name changes with each index and the last name after every 16: index 6 is Gareth
// Ashdown, index 22 is Gareth Brook.
std::string GeneratedName(int index) {
  return std::string(kFirstNames[index % std::size(kFirstNames)]) + " " +
         kLastNames[index / std::size(kFirstNames) % std::size(kLastNames)];
}

// Replaces a file that is already there. Binary mode keeps the bytes as given, which the player
// records and the ready-made CR LF endings both need.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also shows here, because write does nothing on a stream that has already failed.
  if (!out) throw fs::filesystem_error("cannot write", path, std::make_error_code(std::errc::io_error));
}

// Ends every line with CR LF, the last one included, so callers pass their lines without endings.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// The fill must come before the setters, or it would overwrite the fields. As SetText leaves the
// bytes behind a text alone, the pattern also remains in the unused part of each text field. Byte
// 74 of player 1 gets (518 + 13) & 0x3F, which is 19.
module::PlayerRecord MakeRecord(const SamplePlayer& p, const std::string& name, int index) {
  module::PlayerRecord record;
  uint8_t* b = record.bytes.data();
  // VORN's own fields the module does not name: plausible values, so that a change to one of
  // them by the module would show.
  for (int i = 0; i < module::PlayerRecord::kSize; ++i)
    b[i] = static_cast<uint8_t>((i * 7 + index * 13) & 0x3F);
  record.SetName(name);
  record.SetHitPoints(p.hitPoints);
  record.SetMaxHitPoints(p.maxHitPoints);
  record.SetWeapon(p.weapon);
  record.SetForestFights(p.forestFights);
  record.SetPlayerFights(p.playerFights);
  record.SetGold(p.gold);
  record.SetBank(p.bank);
  record.SetDefence(p.defence);
  record.SetAttack(p.attack);
  record.SetCharm(p.charm);
  record.SetLevel(p.level);
  record.SetArmour(p.armour);
  record.SetGems(p.gems);
  record.SetExperience(p.experience);
  // Starts at 1, so that the 0 stored by the module's exit steps can be told apart.
  record.SetCleanFlag(1);
  return record;
}

// A wall line as the module writes one: the name in 20 columns, the message in 45.
std::string WallLine(std::string name, std::string message) {
  // Resize both pads and cuts, so the columns hold for any length: "Mirelle Thorn" gains seven
  // blanks, and a 25-character name loses five. Colour codes within a name count towards the 20.
  name.resize(20, ' ');
  message.resize(45, ' ');
  return "  `0" + name + " `%-\"`5" + message + "\"";
}

// The node number appears only in the heading comment and the BBSDROP path; the other settings are
// alike for every node.
std::string NodeFile(int node) {
  const std::string n = std::to_string(node);
  return Lines({
      "; NODE" + n + ".DAT - VORN's setup for node " + n + ".",
      "; Lines that start with a semicolon are comments.",
      ";",
      "; Name of the board and of its sysop",
      "BBSNAME The Hollow Lantern",
      "SYSOPFIRST Wendel",
      "SYSOPLAST Cray",
      ";",
      "; Which BBS software starts VORN on this node",
      "BBSTYPE LOCAL",
      "BBSDROP c:\\bbs\\node" + n,
      ";",
      "; Local screen: COLOR or MONO, and the sysop's status line",
      "COLOR",
      "STATUS ON",
      "STATFORE 8",
      "STATBACK 1",
      ";",
      "; Modem port.  Use FOSSIL (or XFOSSIL) to go through a FOSSIL driver",
      "; instead of the internal routines.",
      "COMPORT 1",
      ";FOSSIL",
      "LOCKBAUD 0",
      "; Port addresses (hex) and interrupt lines",
      "PORT1 3F8 4",
      "PORT2 2F8 3",
      "PORT3 3E8 4",
      "PORT4 2E8 3",
      ";",
      "; Minutes a caller may stay in VORN at most",
      "MAXTIME 60",
  });
}

// Each entry becomes two lines, the speaker and then the words, so the ten entries make twenty
// lines. Speakers are spelled as in SamplePlayers, colour codes included; a renamed player has to
// be changed here too.
std::string BarConversation() {
  constexpr const char* talk[][2] = {
      {"Mirelle Thorn", "Anyone seen the new fellow by the well?"},
      {"Osric Vale", "I tried to talk to him. He just stared at my cudgel."},
      {"Dunstan Hobb", "Nothing wrong with a cudgel. For a child."},
      {"Osric Vale", "Says the man who cannot find the forest without a map."},
      {"Tamsin Reedwell", "Barkeep! Another cider, and one for the quiet corner."},
      {"Kael Ashford", "Keep your cider. I need my wits for the forest."},
      {"`4Ember`%Knight", "Wits? I've seen what lives out there. Bring an axe."},
      {"Mirelle Thorn", "Or a good pair of boots for running."},
      {"Dunstan Hobb", "I hear Gorvik's mother locks the kitchen at night."},
      {"Tamsin Reedwell", "Then it's a good thing she is never home."},
  };
  std::string text;
  for (const auto& line : talk) text += Lines({std::string("  `%") + line[0], std::string("  `0") + line[1]});
  return text;
}

}  // namespace

// Existing files of the same names are overwritten, and a failure midway leaves those already
// written in place. INFO.1 is written whatever the counts are.
int SampleCommand(const std::string& dir, int playerCount, int nodeCount) {
  try {
    const fs::path root(dir);
    fs::create_directories(root);
    for (int node = 1; node <= nodeCount; ++node)
      WriteFile(root / ("NODE" + std::to_string(node) + ".DAT"), NodeFile(node));

    std::string players;
    for (int index = 0; index < playerCount; ++index) {
      // The first six players come from the table and the rest are generated; a playerCount below
      // six uses only the first rows.
      const bool own = index < static_cast<int>(std::size(SamplePlayers));
      const SamplePlayer p = own ? SamplePlayers[index] : GeneratedPlayer(index);
      // The conditional builds a string from p.name only for a table player, so the null name of a
      // generated one is never read.
      const module::PlayerRecord record = MakeRecord(p, own ? p.name : GeneratedName(index), index);
      // Records follow each other without a gap, so player n starts at byte n * 236; eight players
      // make 1888 bytes.
      players.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    }
    WriteFile(root / "PLAYER.DAT", players);
    HandoffCaller caller;
    // Comes after PLAYER.DAT is written, because PlayerNames is given the directory and a player
    // number, not the record in memory.
    PlayerNames(dir, 0, &caller.firstName, &caller.lastName);
    if (!WriteHandoffFile(dir, 1, caller))
      throw fs::filesystem_error("cannot write", root / "INFO.1", std::make_error_code(std::errc::io_error));

    WriteFile(root / "TIME.DAT", Lines({"  40", "VORN game day"}));
    WriteFile(root / "LOGNOW.TXT", Lines({
                                       "  `2The `%Daily Happenings `2of the realm:",
                                       "                                `2-`0=`2-`0=`2-`0=`2-",
                                       "  `0Osric Vale `2was thrown out of the inn for singing.",
                                       "                                `2-`0=`2-`0=`2-`0=`2-",
                                       "  `0Dunstan Hobb `2has slain the `4Marsh Troll `2in the forest!",
                                       "                                `2-`0=`2-`0=`2-`0=`2-",
                                       "  `0Tamsin Reedwell `2bought a `%Padded Tunic`2.",
                                       "                                `2-`0=`2-`0=`2-`0=`2-",
                                   }));
    WriteFile(root / "bar.txt", BarConversation());
    WriteFile(root / "3RDPARTY.DAT", Lines({
                                         "; VORN add-on modules: the program's command line, then its title",
                                         "C:\\VORN\\MOONWELL\\MOONWELL.EXE *",
                                         "`9The `!Moon`9well",
                                     }));
    // Plain text rather than a program. It carries its own CR LF and so does not go through Lines.
    WriteFile(root / "VORN.EXE", "VORN stands outside this system; this file only marks the directory.\r\n");
    WriteFile(root / "wall.dat", Lines({WallLine("Mirelle Thorn", "Has anyone seen Gorvik lately?")}));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vornhost sample: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace vornhost
