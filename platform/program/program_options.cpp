/*
 * Scans the arguments twice, so that help or version is answered with 0 wherever it stands, even
 * after a wrong argument or with takesNone set.
 */
#include "platform/program/program_options.h"

#include <cstdio>
#include <cstring>

namespace platform {

int AnswerStandardOptions(int argc, char** argv, const char* program, const char* title, const char* help,
                          bool takesNone) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(help, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s (%s) %s\n", program, title, GORVIK_VERSION);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    // A bare "--" is refused too, while "-x" or a file name passes unless takesNone is set.
    if (takesNone || std::strncmp(argv[i], "--", 2) == 0) {
      std::fprintf(stderr, "%s: %s: %s\nTry '%s --help'.\n", program, argv[i],
                   takesNone ? "this program takes no arguments" : "no such option", program);
      return 2;
    }
  }
  return -1;
}

}  // namespace platform
