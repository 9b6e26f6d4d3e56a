/*
 * Translates between the caller's terminal and a door that works in code page 437 bytes. For auto,
 * WithConfiguredCharset first runs ProbeCharset on the bare line; CharsetLine then wraps the line
 * in a TranslatingLine if there is anything to translate, deliver or filter. From then on Send
 * turns door bytes into UTF-8, while Receive and ByteWaiting pull input through Fill and Decode
 * into the queue in_. ProbeAnswer carries keys typed during the probe, and word of a report still
 * due, into the wrapper.
 */
#include "platform/host/caller_charset.h"

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>

#include "platform/cp437/cp437.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The UTF-8 form of each byte 128..255, from the glyph table the screen view draws with.
const std::array<std::string, 128>& HighGlyphs() {
  static const std::array<std::string, 128> glyphs = [] {
    std::array<std::string, 128> table;
    for (int ch = 128; ch < 256; ++ch) table[ch - 128] = Cp437ToUtf8(static_cast<uint8_t>(ch));
    return table;
  }();
  return glyphs;
}

// A typed character as the door's byte: ASCII as it is, anything else as its code page 437
// byte above 127 ("?" when there is none; the glyphs of control codes are never taken for them).
uint8_t DoorByte(uint32_t codePoint) {
  if (codePoint < 0x80) return static_cast<uint8_t>(codePoint);
  const int ch = Cp437FromUnicode(codePoint);
  return ch >= 128 ? static_cast<uint8_t>(ch) : '?';
}

// ESC [ row ; column R at raw[at], its length; 0 when there is none.
size_t CursorReportAt(const uint8_t* raw, size_t count, size_t at) {
  if (at + 1 >= count || raw[at] != 27 || raw[at + 1] != '[') return 0;
  size_t i = at + 2;
  // The first number must end at ';' and the second at 'R'. ESC [ 12 ; 40 R gives 8; a number
  // without digits, or one cut off by the end of the piece, gives 0.
  for (int part = 0; part < 2; ++part) {
    const size_t start = i;
    while (i < count && i - start < 5 && raw[i] >= '0' && raw[i] <= '9') ++i;
    if (i == start || i >= count || raw[i] != (part == 0 ? ';' : 'R')) return 0;
    ++i;
  }
  return i - at;
}

struct CursorReportSpan {
  size_t start = 0, length = 0;  // length 0: none
};

CursorReportSpan FindCursorReport(const uint8_t* raw, size_t count) {
  for (size_t at = 0; at < count; ++at)
    if (const size_t length = CursorReportAt(raw, count, at)) return {at, length};
  return {};
}

// A slow line may bring the probe's answer after the probe gave up on it; it is no key.
constexpr int kLateAnswerMs = 10000;

class TranslatingLine : public Line {
 public:
  TranslatingLine(std::unique_ptr<Line> line, const ProbeAnswer& answer)
      : line_(std::move(line)), utf8_(answer.charset == Charset::Utf8), lateAnswer_(answer.answerPending) {
    lateUntil_ = SteadyClock::now() + std::chrono::milliseconds(kLateAnswerMs);
    // These keys are raw bytes, so they go through the same decoder, ahead of anything the line
    // gives. A character of which the probe caught only the first half is finished by the next
    // byte received.
    for (char c : answer.keys) Decode(static_cast<uint8_t>(c));
  }

  void Send(const uint8_t* bytes, size_t count) override {
    if (!utf8_) {
      line_->Send(bytes, count);
      return;
    }
    const auto& glyphs = HighGlyphs();
    out_.clear();
    for (size_t i = 0; i < count; ++i) {
      if (bytes[i] < 128) {
        out_ += static_cast<char>(bytes[i]);
      } else {
        out_ += glyphs[bytes[i] - 128];
      }
    }
    line_->Send(reinterpret_cast<const uint8_t*>(out_.data()), out_.size());
  }

  // Fill reads the line only when in_ is empty, so bytes left over from a small max are handed out
  // first.
  size_t Receive(uint8_t* bytes, size_t max) override {
    Fill();
    size_t n = 0;
    while (n < max && !in_.empty()) {
      bytes[n++] = in_.front();
      in_.pop_front();
    }
    return n;
  }

  bool ByteWaiting() override {
    Fill();
    return !in_.empty();
  }

  bool HoldsReceived() override { return !in_.empty() || line_->HoldsReceived(); }
  bool ReadDry() override { return in_.empty() && line_->ReadDry(); }
  bool Carrier() override { return line_->Carrier(); }
  // A serial port's own modem lines and pace pass through the translation untouched.
  ModemLines Modem() override { return line_->Modem(); }
  ModemLines ModemWhenReady(short events) override { return line_->ModemWhenReady(events); }
  bool Paced() override { return line_->Paced(); }
  bool HangUpWakes() override { return line_->HangUpWakes(); }
  bool OutputWaiting() override { return line_->OutputWaiting(); }
  void SetSpeed(uint32_t baud) override { line_->SetSpeed(baud); }
  void Flush() override { line_->Flush(); }
  void Drain() override { line_->Drain(); }
  void Close() override { line_->Close(); }
  int PollDescriptor() override { return line_->PollDescriptor(); }

 private:
  // Reads until a whole character has come (or nothing more has): a character split across
  // reads waits for its rest.
  void Fill() {
    uint8_t raw[1024];
    while (in_.empty()) {
      const size_t n = line_->Receive(raw, sizeof raw);
      if (n == 0) return;
      CursorReportSpan late;  // taken out of this piece
      // At most one report is taken out: once it is found lateAnswer_ stays false, and later ones
      // pass as input.
      if (lateAnswer_ && SteadyClock::now() < lateUntil_) {
        late = FindCursorReport(raw, n);
        lateAnswer_ = late.length == 0;
      }
      for (size_t i = 0; i < n; ++i)
        if (i < late.start || i >= late.start + late.length) Decode(raw[i]);
    }
  }

  void Decode(uint8_t byte) {
    if (!utf8_) {
      in_.push_back(byte);
      return;
    }
    // A follow-up byte adds six bits: C3 leaves 3 and A9 adds 0x29, which makes 0xE9, é, and the
    // door gets byte 130.
    if (need_ > 0) {
      if ((byte & 0xC0) == 0x80) {
        codePoint_ = codePoint_ << 6 | (byte & 0x3F);
        if (--need_ == 0) {
          // least_ rejects forms longer than needed: E0 80 80 yields 0, below 0x800. Surrogates
          // and values past 0x10FFFF are no characters either.
          const bool valid =
              codePoint_ >= least_ && codePoint_ <= 0x10FFFF && (codePoint_ < 0xD800 || codePoint_ > 0xDFFF);
          in_.push_back(valid ? DoorByte(codePoint_) : '?');
        }
        return;
      }
      // Cut short: what came of it is one unknown character, and this byte starts afresh.
      need_ = 0;
      in_.push_back('?');
    }
    // The first byte tells the length. C0, C1 and F5 to FF never begin a valid character, and a
    // stray 80 to BF has no first byte; each becomes '?' by itself.
    if (byte < 0x80) {
      in_.push_back(byte);
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      Start(byte & 0x1F, 1, 0x80);
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      Start(byte & 0x0F, 2, 0x800);
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      Start(byte & 0x07, 3, 0x10000);
    } else {
      in_.push_back('?');
    }
  }

  void Start(uint32_t bits, int need, uint32_t least) {
    codePoint_ = bits;
    need_ = need;
    least_ = least;
  }

  std::unique_ptr<Line> line_;
  bool utf8_;
  bool lateAnswer_;
  SteadyClock::time_point lateUntil_;
  std::deque<uint8_t> in_;
  std::string out_;
  uint32_t codePoint_ = 0, least_ = 0;
  // Follow-up bytes still missing, 0 between characters. It lasts across reads, so a split
  // character goes on where it stopped.
  int need_ = 0;
};

// Flushes at once: lines queue their output, and a request left in the queue would have
// AwaitCursorReport wait for an answer the terminal was never asked for.
void SendText(Line& line, const std::string& text) {
  line.Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  line.Flush();
}

struct CursorReport {
  int row = 0, column = 0;
};

// Waits for the terminal's answer to a cursor position request, ESC [ row ; column R. Every
// other byte the caller sent meanwhile is kept in keys.
std::optional<CursorReport> AwaitCursorReport(Line& line, SteadyClock::time_point deadline,
                                              std::string* keys) {
  enum class Phase { Plain, Esc, Row, Column };
  Phase phase = Phase::Plain;
  std::string held;
  CursorReport report;
  int digits = 0;
  // What began like a report and was none is the caller's typing after all, such as an arrow key's
  // ESC [ A.
  auto giveBack = [&] {
    *keys += held;
    held.clear();
    phase = Phase::Plain;
  };
  while (line.Carrier()) {
    uint8_t byte = 0;
    // One byte at a time, so that whatever follows the R stays in the line for the next reader.
    if (line.Receive(&byte, 1) == 1) {
      for (bool again = true; again;) {
        again = false;
        const bool digit = byte >= '0' && byte <= '9';
        switch (phase) {
          case Phase::Plain:
            if (byte == 27) {
              held = "\x1B";
              phase = Phase::Esc;
            } else {
              *keys += static_cast<char>(byte);
            }
            break;
          case Phase::Esc:
            if (byte == '[') {
              held += '[';
              phase = Phase::Row;
              report = CursorReport();
              digits = 0;
            } else {
              giveBack();
              // The same byte is judged again as plain: in ESC ESC [ the first ESC goes to keys
              // and the second can still begin a report.
              again = true;
            }
            break;
          case Phase::Row:
          case Phase::Column: {
            int& number = phase == Phase::Row ? report.row : report.column;
            // Five digits keep the number below 100000; a sixth ends the attempt and its bytes go
            // to keys.
            if (digit && digits < 5) {
              number = number * 10 + (byte - '0');
              ++digits;
              held += static_cast<char>(byte);
            } else if (phase == Phase::Row && byte == ';' && digits > 0) {
              held += ';';
              phase = Phase::Column;
              digits = 0;
            } else if (phase == Phase::Column && byte == 'R' && digits > 0) {
              return report;
            } else {
              giveBack();
              again = true;
            }
            break;
          }
        }
      }
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) break;
    // Waits in short pieces, so that a lost carrier is noticed after about 50 ms and not only at
    // the deadline.
    const int waitMs = static_cast<int>(left < 50 ? left : 50);
    pollfd p{line.PollDescriptor(), POLLIN, 0};
    if (p.fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs < 10 ? waitMs : 10));
    } else {
      poll(&p, 1, waitMs);
    }
  }
  *keys += held;
  return std::nullopt;
}

}  // namespace

bool ParseCharset(const std::string& text, Charset* charset) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "cp437") {
    *charset = Charset::Cp437;
  } else if (lower == "utf8" || lower == "utf-8") {
    *charset = Charset::Utf8;
  } else if (lower == "auto") {
    *charset = Charset::Auto;
  } else {
    return false;
  }
  return true;
}

const char* CharsetName(Charset charset) {
  switch (charset) {
    case Charset::Utf8: return "utf8";
    case Charset::Auto: return "auto";
    default: return "cp437";
  }
}

Charset ConfiguredCharset() {
  const char* value = std::getenv("GORVIK_CHARSET");
  Charset charset = Charset::Cp437;
  if (value == nullptr || !ParseCharset(value, &charset)) return Charset::Cp437;
  return charset;
}

ProbeAnswer ProbeCharset(Line& line, int maxWaitMs) {
  ProbeAnswer answer;
  // Both requests share this deadline: the second answer has only the time the first one left.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(maxWaitMs);
  // Where the cursor stands first, so that nothing of the caller's screen is overwritten.
  SendText(line, "\x1B[6n");
  const auto before = AwaitCursorReport(line, deadline, &answer.keys);
  answer.answerPending = !before;
  if (!before) return answer;
  // é: one character in UTF-8, two glyphs to a terminal of single bytes.
  SendText(line, "\xC3\xA9\x1B[6n");
  const auto after = AwaitCursorReport(line, deadline, &answer.keys);
  answer.answerPending = !after;
  if (!after) return answer;
  // From column 10, a cursor at 11 moved 1 and means UTF-8; one at 12 moved 2 and means single
  // bytes. On another row the difference says nothing, so 0 keeps cp437 and erases nothing.
  const int moved = after->row == before->row ? after->column - before->column : 0;
  if (moved == 1 || moved == 2) {
    // For 2 columns: two backspaces, two blanks over the glyphs, two backspaces, and the cursor is
    // back where it began.
    const std::string back(static_cast<size_t>(moved), '\b');
    SendText(line, back + std::string(static_cast<size_t>(moved), ' ') + back);
  }
  if (moved == 1) answer.charset = Charset::Utf8;
  return answer;
}

std::unique_ptr<Line> CharsetLine(std::unique_ptr<Line> line, const ProbeAnswer& answer) {
  // A cp437 line with keys or a pending report is wrapped although its bytes pass unchanged,
  // because the wrapper hands out the keys and drops the report.
  if (!line || (answer.charset != Charset::Utf8 && answer.keys.empty() && !answer.answerPending)) return line;
  return std::make_unique<TranslatingLine>(std::move(line), answer);
}

std::unique_ptr<Line> WithConfiguredCharset(std::unique_ptr<Line> line) {
  if (!line) return line;
  ProbeAnswer answer;
  answer.charset = ConfiguredCharset();
  // Probes before the line is moved into a wrapper, so the raw answers are seen. The result
  // replaces Auto with one of the two real charsets.
  if (answer.charset == Charset::Auto) answer = ProbeCharset(*line);
  return CharsetLine(std::move(line), answer);
}

}  // namespace platform
