#pragma once
// VORN's hand-off file INFO.<n>: who is playing and how the caller is connected.

namespace door {

// Display names by BbsType (0..14) for the sysop's information screen.
constexpr const char* BbsSoftwareNames[15] = {
    "Maint",   "Local",   "Sysop",      "QBBS",    "PCBoard 12", "WWIV",    "PCBoard 15", "RBBS 16+",
    "Phoenix", "Wildcat", "PCBoard 14", "DOORSYS", "Spitfire",   "2am-bbs", "TriBBS",
};
// A lower-case x stands for the node digit.
constexpr const char* DropFileNames[15] = {
    "n/a",         "n/a",         "n/a",          "DORINFOx.DEF", "PCBOARD.SYS",
    "CHAIN.TXT",   "PCBOARD.SYS", "DORINFOx.DEF", "INFO.BBS",     "CALLINFO.BBS",
    "PCBOARD.SYS", "DOOR.SYS",    "SFDOORS.DAT",  "JUMPER.DAT",   "TRIBBS.SYS",
};

void ReadHandoffFile();

}  // namespace door
