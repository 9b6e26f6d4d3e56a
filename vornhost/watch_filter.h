#pragma once
// What a watched node may put on the sysop's terminal: the screen it draws and nothing more.
// Text, line ends and the few sequences a screen view sends (cursor position, erase, colours,
// autowrap, the cursor shown, hidden and shaped) pass; every other sequence (a title, the
// clipboard, a report the terminal would answer with keys, a font or a window change) and every
// other control byte is dropped whole. Sequences cut between two reads are kept whole.
#include <string>
#include <string_view>

namespace vornhost {

class WatchFilter {
 public:
  std::string Pass(std::string_view bytes);

 private:
  enum class Phase { Ground, Escape, Csi, String, StringEscape, C2 };
  void EndCsi(char final, std::string* out);
  Phase phase_ = Phase::Ground;
  std::string csi_;  // parameters and intermediates of the sequence being read
};

}  // namespace vornhost
