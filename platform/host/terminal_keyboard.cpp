#include "platform/host/terminal_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/cp437/cp437.h"
#include "platform/pc/pc_keys.h"
#include "platform/program/program_end.h"

namespace platform {

namespace {

constexpr uint8_t kEsc = 0x1B;
// A sequence longer than any key's is not a key; it is dropped instead of waited on.
constexpr size_t kMaxSequence = 32;

// The key of ESC [ n ~ (xterm, the Linux console, rxvt); None for none.
ScanCode TildeKey(int n) {
  using enum ScanCode;
  constexpr ScanCode kEditing[9] = {None, Home, Ins, Del, End, PgUp, PgDn, Home, End};
  if (n >= 1 && n <= 8) return kEditing[n];
  if (n >= 11 && n <= 15) return FunctionKey(n - 10);
  if (n >= 17 && n <= 21) return FunctionKey(n - 11);
  return None;
}

// The key of a final letter, shared by the CSI and SS3 forms; None for none.
ScanCode LetterKey(uint8_t final) {
  using enum ScanCode;
  constexpr char kFinals[] = "ABCDHFPQRS";
  constexpr ScanCode kScans[] = {Up, Down, Right, Left, Home, End, F1, F2, F3, F4};
  const char* at = final != 0 ? std::strchr(kFinals, final) : nullptr;
  return at != nullptr ? kScans[at - kFinals] : None;
}

// The VT100 keypad in application mode: ESC O and a letter per key.
uint8_t KeypadChar(uint8_t final) {
  constexpr char kFinals[] = "pqrstuvwxyMjklmnoX";
  constexpr char kChars[] = "0123456789\r*+,-./=";
  const char* at = final != 0 ? std::strchr(kFinals, final) : nullptr;
  return at != nullptr ? static_cast<uint8_t>(kChars[at - kFinals]) : 0;
}

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

void KeyDecoder::Feed(uint8_t byte, int64_t nowMs) {
  pending_ += static_cast<char>(byte);
  pendingSinceMs_ = nowMs;
  Decode(false);
}

void KeyDecoder::Tick(int64_t nowMs, int escTimeoutMs) {
  if (!pending_.empty() && nowMs - pendingSinceMs_ >= escTimeoutMs) Decode(true);
}

uint8_t KeyDecoder::NextKey() {
  if (keys_.empty()) return 0;
  uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::PushExtended(ScanCode scan) {
  keys_.push_back(0);
  keys_.push_back(static_cast<uint8_t>(scan));
}

void KeyDecoder::Decode(bool final) {
  while (!pending_.empty()) {
    uint8_t c = static_cast<uint8_t>(pending_[0]);
    if (skipping_) {
      // Up to and including its final byte; anything else ends the skip and is decoded.
      if (c >= 0x20 && c <= 0x7E) {
        skipping_ = c <= 0x3F;
        pending_.erase(0, 1);
        continue;
      }
      skipping_ = false;
    }
    size_t used;
    if (c == kEsc) {
      used = DecodeEscape(final);
    } else if (c >= 0x80) {
      used = DecodeUtf8(final);
    } else if (c == 0) {
      // Ctrl-@ (Ctrl-Space): the PC gives it as an extended key, so that a zero is always
      // followed by a scan code and never takes the next key for one.
      PushExtended(ScanCode::CtrlAt);
      used = 1;
    } else {
      keys_.push_back(c == 127 ? kBackspace : c);
      used = 1;
    }
    if (used == 0) return;
    pending_.erase(0, used);
  }
}

size_t KeyDecoder::DecodeEscape(bool final) {
  if (pending_.size() < 2) {
    if (!final) return 0;
    keys_.push_back(kEsc);
    return 1;
  }
  uint8_t b = static_cast<uint8_t>(pending_[1]);
  if (b == '[') return DecodeCsi(final);
  if (b == 'O') return DecodeSs3(final);
  if (b == kEsc) {
    // The first ESC was the Escape key; the second starts whatever follows.
    keys_.push_back(kEsc);
    return 1;
  }
  if (ScanCode scan = ScanOfLetter(b); scan != ScanCode::None) {
    PushExtended(scan);
    return 2;
  }
  // Alt with a key the PC gives no code for. A non-ASCII character keeps its own decoding.
  return b >= 0x80 ? 1 : 2;
}

size_t KeyDecoder::DecodeCsi(bool final) {
  const std::string& p = pending_;
  // ESC [ [ A..E: the Linux console's F1..F5.
  if (p.size() >= 3 && p[2] == '[') {
    if (p.size() < 4) return final ? 3 : 0;
    uint8_t f = static_cast<uint8_t>(p[3]);
    if (f < 0x20 || f > 0x7E) return 3;
    if (f >= 'A' && f <= 'E') PushExtended(FunctionKey(f - 'A' + 1));
    return 4;
  }
  size_t i = 2;
  bool plain = true;  // only digits and ';', as in every key's sequence
  while (i < p.size() && p[i] >= 0x20 && p[i] <= 0x3F) {
    if (!(p[i] >= '0' && p[i] <= ';' && p[i] != ':')) plain = false;
    ++i;
  }
  if (i == p.size()) {
    if (i >= kMaxSequence) skipping_ = true;
    return (final || i >= kMaxSequence) ? i : 0;
  }
  uint8_t f = static_cast<uint8_t>(p[i]);
  // A control byte inside breaks the sequence off; the byte itself is kept.
  if (f < 0x40 || f > 0x7E) return i;
  if (!plain) return i + 1;
  // Only the first parameter names the key; a second one (1;5 and the like) gives modifiers.
  // No key has a number above two digits: a longer one stops growing, so it cannot wrap
  // round to a key's.
  int first = 0;
  for (size_t k = 2; k < i && p[k] != ';' && first <= 9999; ++k) first = first * 10 + (p[k] - '0');
  ScanCode scan = ScanCode::None;
  if (f == '~') {
    scan = TildeKey(first);
  } else if (f == 'Z') {
    scan = ScanCode::ShiftTab;
  } else {
    scan = LetterKey(f);
  }
  if (scan != ScanCode::None) PushExtended(scan);
  return i + 1;
}

size_t KeyDecoder::DecodeSs3(bool final) {
  const std::string& p = pending_;
  size_t i = 2;
  while (i < p.size() && p[i] >= '0' && p[i] <= ';') ++i;  // modifiers some terminals put here
  if (i == p.size()) {
    if (!final && i < kMaxSequence) return 0;
    if (i >= kMaxSequence) skipping_ = true;
    if (i == 2) PushExtended(ScanOfLetter('O'));  // ESC O alone was Alt+O
    return i;
  }
  uint8_t f = static_cast<uint8_t>(p[i]);
  if (f < 0x40 || f > 0x7E) return i;
  if (ScanCode scan = LetterKey(f); scan != ScanCode::None) {
    PushExtended(scan);
  } else if (uint8_t ch = KeypadChar(f)) {
    keys_.push_back(ch);
  }
  return i + 1;
}

size_t KeyDecoder::DecodeUtf8(bool final) {
  const std::string& p = pending_;
  uint8_t lead = static_cast<uint8_t>(p[0]);
  size_t length = 0;
  uint32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 1;  // not a lead byte
  }
  for (size_t k = 1; k < length; ++k) {
    if (k >= p.size()) return final ? k : 0;
    uint8_t c = static_cast<uint8_t>(p[k]);
    if ((c & 0xC0) != 0x80) return k;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Characters below 128 and the control glyphs stay out: only the upper half is typed so.
  int ch = Cp437FromUnicode(cp);
  if (cp >= 0x80 && ch >= 0x80) keys_.push_back(static_cast<uint8_t>(ch));
  return length;
}

bool MakeTerminalRaw(int fd, termios* saved) {
  if (tcgetattr(fd, saved) != 0) return false;
  termios raw = *saved;
  // Every key reaches the program as typed: no line editing, echo, signals, flow control or
  // CR translation. Output processing stays, so that stray messages still end their lines.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | INPCK);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &raw) == 0;
}

TerminalKeyboard::TerminalKeyboard(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {
  if (MakeTerminalRaw(fd_, &saved_)) {
    raw_.store(true);
    tcgetattr(fd_, &rawModes_);  // what a continued node puts back
  }
}

void TerminalKeyboard::ResumeTerminal() {
  if (!raw_.load() && tcsetattr(fd_, TCSANOW, &rawModes_) == 0) raw_.store(true);
}

TerminalKeyboard::~TerminalKeyboard() { RestoreTerminal(); }

void TerminalKeyboard::RestoreTerminal() {
  if (raw_.exchange(false)) tcsetattr(fd_, TCSANOW, &saved_);
}

void TerminalKeyboard::Pump(int waitMs) {
  pollfd fds[2];
  nfds_t count = 0;
  if (!gone_) fds[count++] = {fd_, POLLIN, 0};
  if (wakeFd_ >= 0) fds[count++] = {wakeFd_, POLLIN, 0};
  int ready = poll(fds, count, waitMs);
  int64_t now = MonotonicMs();
  for (nfds_t i = 0; ready > 0 && i < count; ++i) {
    if (fds[i].fd == wakeFd_ && (fds[i].revents & POLLIN)) {
      // One read: the descriptor may block, and what is left shows as ready again.
      char drain[64];
      ssize_t ignored = read(wakeFd_, drain, sizeof drain);
      (void)ignored;
    } else if (fds[i].fd == fd_ && fds[i].revents != 0) {
      uint8_t bytes[256];
      ssize_t n = read(fd_, bytes, sizeof bytes);
      if (n > 0) {
        decoder_.Tick(now);
        for (ssize_t k = 0; k < n; ++k) decoder_.Feed(bytes[k], now);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A terminal that hung up reads as empty forever: stop listening to it.
        gone_ = true;
        UnwatchDescriptor(fd_);
      }
    }
  }
  decoder_.Tick(now);
}

bool TerminalKeyboard::KeyPressed() {
  if (!decoder_.HasKey()) Pump(0);
  return decoder_.HasKey();
}

bool TerminalKeyboard::Closed() { return !KeyPressed() && gone_ && !decoder_.Pending(); }

int TerminalKeyboard::MsUntilEscape() const {
  if (!decoder_.Pending()) return -1;
  int64_t left = decoder_.PendingSinceMs() + KeyDecoder::kEscTimeoutMs - MonotonicMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

uint8_t TerminalKeyboard::ReadKey() {
  for (;;) {
    Pump(0);
    if (decoder_.HasKey()) return decoder_.NextKey();
    BeforeWait();
    PollEndRequest();
    int waitMs = MsUntilEscape();
    if (waitMs < 0 && wakeFd_ < 0) {
      // Without a self-pipe a signal landing between the check and the wait goes unseen
      // until the wait ends by itself.
      waitMs = 1000;
    }
    Pump(waitMs);
  }
}

}  // namespace platform
