#pragma once
// Pieces of what the door sends and shows, for tests that compare whole texts and screens.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// ESC [ params m.
inline std::string Sgr(const std::string& params) { return "\x1B[" + params + "m"; }
// A clear screen as the door sends it, with the two blank lines it starts every screen with.
inline const std::string kClear = "\x1B[2J\x1B[H\r\n\r\n";
// The separator row under a screen's title.
inline const std::string kSeparatorText = [] {
  std::string row;
  for (int i = 0; i < 29; ++i) row += "-=";
  return row + "-";
}();
// The pause prompt without ANSI, and what erases it.
inline const std::string kPlainEnter = std::string("\xFA") + "ENTER\xFA";
inline const std::string kErase = std::string(7, '\b') + std::string(7, ' ') + std::string(7, '\b');

// A row of the local screen: the text padded to 80 columns.
inline std::string Row(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

// The attributes of a row: runs of (cells, attribute), the rest of the row in rest.
inline std::vector<uint8_t> Paint(const std::vector<std::pair<int, uint8_t>>& runs, uint8_t rest) {
  std::vector<uint8_t> cells;
  for (const auto& [count, attr] : runs) cells.insert(cells.end(), static_cast<size_t>(count), attr);
  cells.resize(80, rest);
  return cells;
}

}  // namespace testsupport
