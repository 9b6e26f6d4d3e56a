// The caller's charset: the translating layer around the line, both ways, and the probe that
// asks a terminal which of the two it speaks.
#include "platform/host/caller_charset.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/cp437/cp437.h"
#include "platform/host/screen_view.h"
#include "tests/support/memory_line.h"
#include "tests/support/pty_harness.h"

namespace {

using platform::Charset;
using testsupport::MemoryLine;

struct Wrapped {
  explicit Wrapped(Charset charset, const std::string& keys = "", bool pending = false) {
    auto owned = std::make_unique<MemoryLine>();
    memory = owned.get();
    platform::ProbeAnswer answer;
    answer.charset = charset;
    answer.keys = keys;
    answer.answerPending = pending;
    line = platform::CharsetLine(std::move(owned), answer);
  }
  std::string Sent(const std::string& bytes) {
    memory->sent.clear();
    line->Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return memory->sent;
  }
  std::string Received() {
    std::string got;
    uint8_t buffer[8];
    while (size_t n = line->Receive(buffer, sizeof buffer)) got.append(reinterpret_cast<char*>(buffer), n);
    return got;
  }
  MemoryLine* memory = nullptr;
  std::unique_ptr<platform::Line> line;
};

TEST(CallerCharset, Utf8SendsEveryHighByteAsItsCharacterAndControlsAsTheyAre) {
  struct Case {
    const char* name;
    std::string door;
    std::string wire;
  };
  const Case cases[] = {
      {"box line", "\xC4\xC4", "\xE2\x94\x80\xE2\x94\x80"},
      {"enter prompt",
       "\xFA"
       "ENTER\xFA",
       "\xC2\xB7"
       "ENTER\xC2\xB7"},
      {"sharp s", "\xE1", "\xC3\x9F"},
      {"last byte", "\xFF", "\xC2\xA0"},
      {"colours and clear screen", "\x1B[0;1;33m\x1B[2J\x1B[5;1f", "\x1B[0;1;33m\x1B[2J\x1B[5;1f"},
      {"controls", std::string("\a\b\r\n\x0C\x7F\0", 7), std::string("\a\b\r\n\x0C\x7F\0", 7)},
      {"plain text", "Tellmar Hill", "Tellmar Hill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wrapped utf8(Charset::Utf8);
    EXPECT_EQ(utf8.Sent(c.door), c.wire);
    Wrapped cp437(Charset::Cp437, "k");  // a passing layer (it has keys to give)
    EXPECT_EQ(cp437.Sent(c.door), c.door);
  }
}

// Each byte 0x80..0xFF reaches a UTF-8 caller as one well-formed character that is the byte's
// glyph (read back through the code page), never a raw byte or a control code.
TEST(CallerCharset, Utf8SendsTheWholeHighRangeAsCharacters) {
  Wrapped utf8(Charset::Utf8);
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    const std::string wire = utf8.Sent(std::string(1, static_cast<char>(byte)));
    ASSERT_GE(wire.size(), 2u);
    const auto lead = static_cast<uint8_t>(wire[0]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    ASSERT_EQ(wire.size(), length);
    uint32_t codePoint = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      ASSERT_EQ(static_cast<uint8_t>(wire[i]) & 0xC0, 0x80);
      codePoint = codePoint << 6 | (static_cast<uint8_t>(wire[i]) & 0x3F);
    }
    EXPECT_GE(codePoint, 0xA0u);
    EXPECT_EQ(platform::Cp437FromUnicode(codePoint), byte);
  }
  // A few known by heart: the first and last of the range and a box corner.
  EXPECT_EQ(utf8.Sent("\x80\x9F\xC9\xFE\xFF"), "\xC3\x87\xC6\x92\xE2\x95\x94\xE2\x96\xA0\xC2\xA0");
}

// Behind a serial port the UART must still see its modem lines and keep to its pace.
TEST(CallerCharset, ModemLinesAndPacePassThrough) {
  for (Charset charset : {Charset::Cp437, Charset::Utf8}) {
    SCOPED_TRACE(charset == Charset::Utf8 ? "utf8" : "cp437");
    Wrapped w(charset);
    w.memory->cts = false;
    w.memory->dsr = false;
    w.memory->ri = true;
    w.memory->paced = true;
    const platform::ModemLines modem = w.line->Modem();
    EXPECT_FALSE(modem.cts);
    EXPECT_FALSE(modem.dsr);
    EXPECT_TRUE(modem.ri);
    EXPECT_TRUE(modem.dcd);
    EXPECT_FALSE(w.line->ModemWhenReady(POLLIN).cts);
    EXPECT_TRUE(w.line->Paced());
    w.memory->carrier = false;
    EXPECT_FALSE(w.line->Modem().dcd);
  }
}

TEST(CallerCharset, Utf8TypedArrivesAsTheDoorsBytes) {
  struct Case {
    const char* name;
    std::string wire;
    std::string door;
  };
  const Case cases[] = {
      {"sharp s", "\xC3\x9F", "\xE1"},
      {"box line and middle dot", "\xE2\x94\x80\xC2\xB7", "\xC4\xFA"},
      {"arrow key", "\x1B[A", "\x1B[A"},
      {"no such character", "\xE2\x82\xAC!", "?!"},
      {"a glyph of a control code is no control code", "\xE2\x98\xBA", "?"},
      {"four bytes", "\xF0\x9F\x98\x80x", "?x"},
      {"a lone code page 437 byte",
       "\xE1"
       "a",
       "?a"},
      {"cut short by an escape", "\xE2\x94\x1B[B", "?\x1B[B"},
      {"too long a form", "\xC0\x80\xE0\x80\x80", "???"},
      {"surrogate", "\xED\xA0\x80", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wrapped utf8(Charset::Utf8);
    utf8.memory->Feed(c.wire);
    EXPECT_EQ(utf8.Received(), c.door);
    Wrapped cp437(Charset::Cp437, "k");
    cp437.memory->Feed(c.wire);
    EXPECT_EQ(cp437.Received(), "k" + c.wire);
  }
}

TEST(CallerCharset, ACharacterSplitAcrossReadsWaitsForItsRest) {
  Wrapped utf8(Charset::Utf8);
  utf8.memory->Feed("a\xE2");
  uint8_t byte = 0;
  ASSERT_EQ(utf8.line->Receive(&byte, 1), 1u);
  EXPECT_EQ(byte, 'a');
  EXPECT_FALSE(utf8.line->ByteWaiting());
  utf8.memory->Feed("\x94");
  EXPECT_FALSE(utf8.line->ByteWaiting());
  utf8.memory->Feed("\x80");
  ASSERT_TRUE(utf8.line->ByteWaiting());
  EXPECT_EQ(utf8.Received(), "\xC4");
}

TEST(CallerCharset, KeysHeldBackByTheProbeComeFirst) {
  Wrapped utf8(Charset::Utf8, "1\xC3\x9F");
  utf8.memory->Feed("\r");
  EXPECT_EQ(utf8.Received(), "1\xE1\r");
}

TEST(CallerCharset, ConfiguredCharsetReadsTheEnvironment) {
  struct Case {
    const char* value;
    Charset expected;
  };
  const Case cases[] = {{nullptr, Charset::Cp437}, {"cp437", Charset::Cp437}, {"UTF8", Charset::Utf8},
                        {"utf-8", Charset::Utf8},  {"auto", Charset::Auto},   {"latin1", Charset::Cp437}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    if (c.value != nullptr) {
      setenv("GORVIK_CHARSET", c.value, 1);
    } else {
      unsetenv("GORVIK_CHARSET");
    }
    EXPECT_EQ(platform::ConfiguredCharset(), c.expected);
  }
  unsetenv("GORVIK_CHARSET");
}

// A terminal on the far end of a memory line: what the door sends is drawn by libvterm (as
// UTF-8, or byte by byte as a code page 437 terminal draws), and its answers come back.
struct FarTerminal {
  // setup puts the cursor where the caller's screen left it (by default behind some text).
  FarTerminal(bool utf8, bool answers, const std::string& setup = "\x1B[3;5Hab") : utf8_(utf8) {
    screen.Feed(setup);
    if (answers) screen.onReply = [this](std::string_view reply) { line.Feed(std::string(reply)); };
    line.onEmpty = [this](MemoryLine&) {
      for (; shown < line.sent.size(); ++shown) {
        const auto byte = static_cast<uint8_t>(line.sent[shown]);
        screen.Feed(utf8_ || byte < 128 ? std::string(1, static_cast<char>(byte))
                                        : platform::Cp437ToUtf8(byte));
      }
    };
  }
  MemoryLine line;
  testsupport::VtScreen screen;
  size_t shown = 0;
  bool utf8_;
};

// Only a move of one column on the same row says UTF-8: at the right margin neither terminal
// moves one (a UTF-8 one stays, a code page 437 one wraps), and no move tells nothing.
TEST(CallerCharset, TheProbeTellsTheTerminalsApartAndErasesWhatItDrew) {
  struct Case {
    const char* name;
    bool utf8;
    std::string setup;
    Charset expected;
    const char* row3;  // nullptr: what the probe drew stays
    int column, row;   // the cursor afterwards
  };
  const Case cases[] = {
      {"UTF-8 terminal behind text", true, "\x1B[3;5Hab", Charset::Utf8, "    ab", 7, 3},
      {"code page 437 terminal behind text", false, "\x1B[3;5Hab", Charset::Cp437, "    ab", 7, 3},
      {"UTF-8 terminal at the left margin", true, "\x1B[3;1H", Charset::Utf8, "", 1, 3},
      {"code page 437 terminal at the left margin", false, "\x1B[3;1H", Charset::Cp437, "", 1, 3},
      {"UTF-8 terminal at the right margin", true, "\x1B[3;80H", Charset::Cp437, nullptr, 80, 3},
      {"code page 437 terminal at the right margin", false, "\x1B[3;80H", Charset::Cp437, nullptr, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FarTerminal terminal(c.utf8, true, c.setup);
    terminal.line.Feed("x");  // a key typed before the answers
    const platform::ProbeAnswer answer = platform::ProbeCharset(terminal.line);
    EXPECT_EQ(answer.charset, c.expected);
    EXPECT_FALSE(answer.answerPending);
    terminal.line.onEmpty(terminal.line);
    EXPECT_EQ(answer.keys, "x");
    if (c.row3 != nullptr) {
      EXPECT_EQ(terminal.screen.RowText(3), c.row3);
    }
    EXPECT_EQ(terminal.screen.CursorColumn(), c.column);
    EXPECT_EQ(terminal.screen.CursorRow(), c.row);
    EXPECT_TRUE(terminal.line.incoming.empty());
  }
}

TEST(CallerCharset, NoAnswerWithinASecondMeansCp437) {
  FarTerminal terminal(true, false);
  const auto start = std::chrono::steady_clock::now();
  const platform::ProbeAnswer answer = platform::ProbeCharset(terminal.line);
  EXPECT_EQ(answer.charset, Charset::Cp437);
  EXPECT_TRUE(answer.answerPending);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(terminal.line.sent, "\x1B[6n");  // nothing drawn that would need erasing
  EXPECT_EQ(answer.keys, "");
}

// On a slow line the answer comes after the probe has given up: it never reaches the door as
// keys; keys around it do, and a second report (a key of some terminals) is a key again.
TEST(CallerCharset, AnAnswerThatComesLateIsNoKey) {
  for (const Charset charset : {Charset::Cp437, Charset::Utf8}) {
    SCOPED_TRACE(platform::CharsetName(charset));
    Wrapped late(charset, "", true);
    late.memory->Feed("a\x1B[25;3Rb");
    EXPECT_EQ(late.Received(), "ab");
    late.memory->Feed("\x1B[1;2R");
    EXPECT_EQ(late.Received(), "\x1B[1;2R");
    Wrapped answered(charset, "", false);
    answered.memory->Feed("\x1B[25;3R");
    EXPECT_EQ(answered.Received(), "\x1B[25;3R");
  }
}

TEST(CallerCharset, AnAnswerCutShortIsGivenBackAsKeys) {
  MemoryLine line;
  line.Feed("\x1B[12;q");  // not a cursor report
  const platform::ProbeAnswer answer = platform::ProbeCharset(line, 200);
  EXPECT_EQ(answer.charset, Charset::Cp437);
  EXPECT_EQ(answer.keys, "\x1B[12;q");
}

}  // namespace
