#pragma once
// What the crash and load tests check in the files the visits leave behind: the news and the
// wall made of whole lines, each wall line of the form the module writes.
#include <string>
#include <string_view>
#include <vector>

namespace reliability {

// Whole CR LF lines only: false when the text ends inside a line or holds a bare CR or LF.
inline bool WholeLines(const std::string& text, std::vector<std::string>* lines) {
  lines->clear();
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) return false;
    std::string line = text.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string::npos) return false;
    lines->push_back(std::move(line));
    start = end + 2;
  }
  return true;
}

// A wall line as the module writes it: "  `0", 20 columns of name, " `%-\"`5", 45 columns of
// message and the closing quote (colour codes in name or message not counted). The sample's
// own first line has the same form.
inline bool WallLineWhole(const std::string& line) {
  auto visible = [](std::string_view text) {
    size_t shown = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '`') {
        ++i;
      } else {
        ++shown;
      }
    }
    return shown;
  };
  if (line.rfind("  `0", 0) != 0 || line.size() < 4 || line.back() != '"') return false;
  const size_t mark = line.find(" `%-\"`5", 4);
  if (mark == std::string::npos) return false;
  return visible(std::string_view(line).substr(4, mark - 4)) == 20 &&
         visible(std::string_view(line).substr(mark + 7, line.size() - mark - 8)) == 45;
}

}  // namespace reliability
