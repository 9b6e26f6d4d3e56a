// wall.dat as the wall shows it to the caller and trims it to its last ten lines.
#include "fuzz/fuzz_support.h"
#include "module/module.h"

namespace {

// Lines as a DOS text file holds them: ended by CR LF, LF or CR, the last one perhaps by the
// end of the file; a Ctrl-Z ends the file.
size_t TextLines(std::string_view text) {
  text = text.substr(0, text.find('\x1A'));
  size_t lines = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\r' || text[at] == '\n') {
      ++lines;
      if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    } else if (at + 1 == text.size()) {
      ++lines;
    }
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  FreshProgram();
  EnterScratchDirectory();
  LayOutVorn();
  const std::string wall(AsText(data, size));
  PutFile("wall.dat", wall);
  // Read the wall, write on it, then home.
  PlayVisit("GLR WFuzzed wall\rLGH ");
  const std::string after = FileBytes("wall.dat");
  FUZZ_CHECK(!FileThere("trim.001"));
  // However it came, the wall keeps at most its last ten lines.
  FUZZ_CHECK(TextLines(after) <= 10);
  if (wall.find('\x1A') == std::string::npos) {
    FUZZ_CHECK(after.find("Fuzzed wall") != std::string::npos);
    // A trimmed wall (no longer the old one with the new line behind) is rewritten as whole
    // lines of at most 255 characters.
    if (after.compare(0, wall.size(), wall) != 0) {
      size_t start = 0;
      for (size_t end; (end = after.find("\r\n", start)) != std::string::npos; start = end + 2) {
        FUZZ_CHECK(end - start <= 255);
      }
      FUZZ_CHECK(start == after.size());
    }
  }
  return 0;
}
