// TIME.DAT, VORN's game day, as a visit reads it under its lock file.
#include <cctype>
#include <optional>

#include "fuzz/fuzz_support.h"
#include "module/module.h"

namespace {

// The game day a well-formed file gives: blanks and line ends, then a signed 32-bit decimal
// number ending at a blank, a line end or the end of the file (which a Ctrl-Z makes).
std::optional<int32_t> ExpectedDay(std::string_view text) {
  text = text.substr(0, text.find('\x1A'));
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
    ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  int64_t value = 0;
  size_t digits = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && digits < 10;
       ++at, ++digits) {
    value = value * 10 + (text[at] - '0');
  }
  const bool ends = at == text.size() || text[at] == ' ' || text[at] == '\r' || text[at] == '\n';
  if (digits == 0 || digits >= 10 || !ends) return std::nullopt;
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzzsupport;
  FreshProgram();
  EnterScratchDirectory();
  LayOutVorn();
  const std::string_view text = AsText(data, size);
  PutFile("TIME.DAT", text);
  // Straight back home: the visit needs only the game day.
  PlayVisit("H ");
  if (const auto day = ExpectedDay(text)) {
    FUZZ_CHECK(module::GameDay == *day);
    FUZZ_CHECK(!FileThere("TIME.DAX"));
  }
  return 0;
}
