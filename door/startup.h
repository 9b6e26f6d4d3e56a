#pragma once
// Door start-up: the command line and VORN's node file NODE<n>.DAT into DoorState, the local
// window and colours, the hand-off file, and the caller's port.
#include <cstdint>
#include <string>

namespace door {

// BBSTYPE words of the node file and the BbsType each gives (0 and 2 have no word).
struct BbsTypeWord {
  const char* word;
  uint8_t type;
};
constexpr BbsTypeWord BbsTypeWords[] = {
    {"LOCAL", 1},    {"QBBS", 3},      {"PCBOARD12", 4}, {"WWIV", 5},       {"PCBOARD15", 6},
    {"RBBS16+", 7},  {"PHOENIX", 8},   {"WILDCAT", 9},   {"PCBOARD14", 10}, {"WC30", 11},
    {"DOORSYS", 11}, {"SPITFIRE", 12}, {"2AM-BBS", 13},  {"TRIBBS", 14},
};

void DoorStartup();
void ReadNodeConfig();
void ParseCommandLine();

// Words of a node-file line: only the blank separates them.
std::string ConfigWord(const std::string& line, int n);  // word n (1..3), upper-cased
std::string ConfigRest(const std::string& line);         // all after word 1, case kept
int ConfigWordCount(const std::string& line);            // 0 for empty and comment lines

[[noreturn]] void StartupError(const std::string& message);

}  // namespace door
