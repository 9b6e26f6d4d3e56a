#pragma once
// The sysop's log: one line per start-up failure, unexpected failure, guard's end, refusal and
// signal, appended to GORVIK.LOG beside the program (or to the file GORVIK_LOG names), and
// copied to stderr when stderr is not a terminal the program draws on. Never drawn on the local
// screen. Each line leaves in one write with O_APPEND, so lines of many nodes never mix.
#include <string>

namespace platform {

// Who the following lines are about; unknown until start-up has read them.
void SetLogNode(int node);
void SetLogPlayer(int player, const std::string& name);

// "<date> <time> DIR node N player P (NAME): what (FILE, DOS error E)", DIR the VORN directory
// the node runs in and P the player's record number from 0; file and error are left out when
// empty and 0.
void LogEvent(const std::string& what, const std::string& file = "", int dosError = 0);

// Where the lines go: the GORVIK_LOG file, else GORVIK.LOG in the directory of the program
// (whose full path start-up gives; empty: not known); empty when neither is known.
std::string SysopLogPath();
void SetSysopLogProgram(const std::string& programPath);

// The line LogEvent would write now, for tests.
std::string SysopLogLine(const std::string& what, const std::string& file, int dosError);

}  // namespace platform
