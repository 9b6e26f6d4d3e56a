#pragma once
// --help and --version, as every program of this system answers them: on standard output,
// exit code 0. A wrong option is said on standard error, exit code 2.

namespace platform {

// The exit code of the answer, or -1 when the arguments are the program's own to read. Any
// other option starting with "--" is wrong; with takesNone every argument is.
int AnswerStandardOptions(int argc, char** argv, const char* program, const char* title, const char* help,
                          bool takesNone);

}  // namespace platform
