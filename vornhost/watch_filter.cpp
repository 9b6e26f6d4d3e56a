/*
 * Filters a byte stream through a state machine that sees one byte at a time and returns what may
 * be shown. Plain text is copied at once, while a control sequence is held back until its final
 * byte and then written whole or not at all. The phase and the collected parameters outlive each
 * call, so one filter must see one stream's bytes in order.
 */
#include "vornhost/watch_filter.h"

#include <initializer_list>

namespace vornhost {

namespace {

constexpr size_t kLongestSequence = 32;

bool Digits(std::string_view text, size_t most) {
  // Empty text passes, so a bare ESC[H or ESC[m is accepted.
  if (text.size() > most) return false;
  for (char c : text)
    if ((c < '0' || c > '9') && c != ';') return false;
  return true;
}

bool OneOf(std::string_view text, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed)
    if (text == a) return true;
  return false;
}

// The sequences a screen view draws with: position, erase, colours, autowrap, the cursor.
bool ScreenSequence(std::string_view params, char final) {
  switch (final) {
    case 'H':
    case 'm': return Digits(params, kLongestSequence);
    case 'J':
    case 'K': return OneOf(params, {"", "0", "1", "2"});
    case 'h':
    case 'l': return OneOf(params, {"?7", "?25"});
    // The whole parameter text must match: ESC[?0c passes, but a plain ESC[c, which asks the
    // terminal to identify itself, does not.
    case 'c': return OneOf(params, {"?0", "?2", "?6"});
    case 'q': return OneOf(params, {"0 ", "1 ", "2 ", "3 ", "4 ", "5 ", "6 "});
    default: return false;
  }
}

}  // namespace

void WatchFilter::EndCsi(char final, std::string* out) {
  if (ScreenSequence(csi_, final)) *out += "\x1B[" + csi_ + final;
  csi_.clear();
  phase_ = Phase::Ground;
}

std::string WatchFilter::Pass(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (phase_) {
      case Phase::Ground:
        if (byte == 0x1B) {
          phase_ = Phase::Escape;
        } else if (byte == 0xC2) {
          phase_ = Phase::C2;  // a C1 control, in UTF-8, would follow
        } else if (byte >= 0x20 && byte != 0x7F) {
          // Bytes from 0x80 up count as text here, which lets UTF-8 characters through.
          out += c;
        } else if (c == '\r' || c == '\n' || c == '\b' || byte == 0x18) {
          out += c;
        }
        break;
      case Phase::C2:
        phase_ = Phase::Ground;
        // The held 0xC2 goes with its control: C2 9B yields nothing, while C2 A9 comes out
        // unchanged.
        if (byte >= 0x80 && byte <= 0x9F) break;
        out += '\xC2';
        if (byte == 0x1B) {
          phase_ = Phase::Escape;
        } else if (byte >= 0x20 && byte != 0x7F && byte != 0xC2) {
          out += c;
        } else if (byte == 0xC2) {
          phase_ = Phase::C2;
        }
        break;
      case Phase::Escape:
        csi_.clear();
        if (c == '[') {
          phase_ = Phase::Csi;
        } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
          phase_ = Phase::String;
        } else if (byte >= 0x20 && byte <= 0x2F) {
          // an escape with intermediates: dropped up to its final byte
        } else {
          phase_ = Phase::Ground;
        }
        break;
      case Phase::Csi:
        if (byte >= 0x40 && byte <= 0x7E) {
          EndCsi(c, &out);
        } else if (byte >= 0x20 && byte <= 0x3F && csi_.size() < kLongestSequence) {
          csi_ += c;
        } else if (byte >= 0x20 && byte <= 0x3F) {
          // These 33 characters exceed the limit in Digits and match no list in OneOf; later
          // parameter bytes land here again.
          csi_ = std::string(kLongestSequence + 1, 'x');  // too long: dropped at its end
        } else {
          // A control byte or one above 0x7E abandons the sequence, and ESC begins another.
          csi_.clear();
          phase_ = byte == 0x1B ? Phase::Escape : Phase::Ground;
        }
        break;
      case Phase::String:
        if (byte == 0x07) phase_ = Phase::Ground;
        if (byte == 0x1B) phase_ = Phase::StringEscape;
        break;
      case Phase::StringEscape: phase_ = c == '\\' ? Phase::Ground : Phase::String; break;
    }
  }
  return out;
}

}  // namespace vornhost
