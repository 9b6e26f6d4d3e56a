/*
 * Feeds terminal bytes to KeyDecoder and checks the PC keys that come out, where an extended key
 * is a zero byte followed by a scan code. Time is a plain number handed to Feed and Tick, so the
 * tests pass the Escape timeout without sleeping. One table runs whole inputs through a fresh
 * decoder for each case; the other tests move the clock by steps around the wait of 50 that tells
 * a lone Escape from the start of a sequence.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/host/terminal_keyboard.h"

namespace {

using platform::KeyDecoder;

// The zero byte is added by count, since in a plain literal it would end the string. Ext(72), the
// up arrow, is the bytes 0 and 72.
std::string Ext(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }
// Terminals send Alt with a letter as Escape and then the letter: Alt('q') is 1B 71, expected to
// decode to Ext(16).
std::string Alt(char letter) { return std::string("\x1B") + letter; }

// Feeds everything at once, then lets the Escape timeout pass.
std::string Decode(const std::string& input) {
  KeyDecoder decoder;
  for (char c : input) decoder.Feed(static_cast<uint8_t>(c), 0);
  // Settles what is still undecided when the input ends: a lone ESC becomes key 27, ESC O becomes
  // Alt+O, and ESC [ 1 ; gives nothing.
  decoder.Tick(1000);
  std::string keys;
  while (decoder.HasKey()) keys += static_cast<char>(decoder.NextKey());
  return keys;
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(KeyDecoder, TurnsTerminalBytesIntoPcKeys) {
  // Many inputs that must be dropped end in a plain letter, which shows that the decoder is back
  // in step afterwards. 4294967297 is 2^32 + 1: in 32 bits it would wrap to 1 and pass for Home,
  // ESC [ 1 ~.
  const Case cases[] = {
      {"plain characters", "aZ9 ~", "aZ9 ~"},
      {"DEL is backspace", "\x7F", "\x08"},
      {"Enter is CR", "\r", "\r"},
      {"control keys pass", "\x03\x09", "\x03\x09"},
      {"Ctrl-@ is an extended key, whatever follows", std::string("\0H\0", 3), Ext(3) + "H" + Ext(3)},
      {"xterm arrows", "\x1B[A\x1B[B\x1B[C\x1B[D", Ext(72) + Ext(80) + Ext(77) + Ext(75)},
      {"application-mode arrows", "\x1BOA\x1BOB\x1BOC\x1BOD", Ext(72) + Ext(80) + Ext(77) + Ext(75)},
      {"xterm Home End", "\x1B[H\x1B[F\x1BOH\x1BOF", Ext(71) + Ext(79) + Ext(71) + Ext(79)},
      {"editing keys", "\x1B[1~\x1B[2~\x1B[3~\x1B[4~\x1B[5~\x1B[6~",
       Ext(71) + Ext(82) + Ext(83) + Ext(79) + Ext(73) + Ext(81)},
      {"rxvt Home End", "\x1B[7~\x1B[8~", Ext(71) + Ext(79)},
      {"F1-F4 as SS3", "\x1BOP\x1BOQ\x1BOR\x1BOS", Ext(59) + Ext(60) + Ext(61) + Ext(62)},
      {"F1-F5 of the Linux console", "\x1B[[A\x1B[[B\x1B[[C\x1B[[D\x1B[[E",
       Ext(59) + Ext(60) + Ext(61) + Ext(62) + Ext(63)},
      {"F1-F5 with tilde", "\x1B[11~\x1B[12~\x1B[13~\x1B[14~\x1B[15~",
       Ext(59) + Ext(60) + Ext(61) + Ext(62) + Ext(63)},
      {"F6-F10", "\x1B[17~\x1B[18~\x1B[19~\x1B[20~\x1B[21~", Ext(64) + Ext(65) + Ext(66) + Ext(67) + Ext(68)},
      {"modifiers give the plain key", "\x1B[1;5A\x1B[3;2~\x1B[1;2P\x1BO5D",
       Ext(72) + Ext(83) + Ext(59) + Ext(75)},
      {"Shift-Tab", "\x1B[Z", Ext(15)},
      {"keypad in application mode", "\x1BOp\x1BOy\x1BOM\x1BOk", std::string("09\r+")},
      {"Alt with lower-case letters", Alt('q') + Alt('p') + Alt('a') + Alt('l') + Alt('z') + Alt('m'),
       Ext(16) + Ext(25) + Ext(30) + Ext(38) + Ext(44) + Ext(50)},
      {"Alt with upper-case letters", Alt('T') + Alt('C') + Alt('I'), Ext(20) + Ext(46) + Ext(23)},
      {"ESC O alone is Alt+O", "\x1BO", Ext(24)},
      {"lone ESC", "\x1B", "\x1B"},
      {"Escape twice", "\x1B\x1B", "\x1B\x1B"},
      {"Escape then an arrow", "\x1B\x1B[A", "\x1B" + Ext(72)},
      {"unknown keys are dropped", "\x1B[99~x\x1B[E\x1BOZy", "xy"},
      {"terminal reports are dropped", "\x1B[?1;2c\x1B[<0;3;4M\x1B[200~k", "k"},
      {"Alt with other keys is dropped", Alt('1') + "\x1B\r\x1B-k", "k"},
      {"a control byte breaks a sequence off", "\x1B[1\r", "\r"},
      {"an unfinished sequence is dropped", "\x1B[1;", ""},
      {"a number too big for any key is no key", "\x1B[4294967297~\x1B[" + std::string(25, '9') + "~k", "k"},
      {"an overlong sequence is dropped whole", "\x1B[" + std::string(40, '1') + "~k", "k"},
      {"UTF-8 becomes code page 437", "a\xC3\xA9\xE2\x96\x91\xC3\x9Fz", "a\x82\xB0\xE1z"},
      {"UTF-8 without a PC glyph is dropped", "\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x98\xBAk", "k"},
      {"broken UTF-8 is dropped", "\xC3x\xE2\x96y\xFF\x80z\xC3", "xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.input), c.expected);
  }
}

TEST(KeyDecoder, LoneEscapeWaitsForItsTimeout) {
  KeyDecoder decoder;
  decoder.Feed(0x1B, 1000);
  // 49 after the Escape it still waits; at 50, the tick at 1050, it is released, so the limit
  // itself counts as expired.
  decoder.Tick(1049);
  EXPECT_FALSE(decoder.HasKey());
  // Pending tells of the undecided Escape while HasKey has nothing to give.
  EXPECT_TRUE(decoder.Pending());
  decoder.Tick(1050);
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(decoder.NextKey(), 27);
  EXPECT_FALSE(decoder.Pending());
}

TEST(KeyDecoder, SequenceMayArriveInPieces) {
  KeyDecoder decoder;
  decoder.Feed(0x1B, 0);
  decoder.Tick(40);
  decoder.Feed('[', 40);
  // 80 have passed since the Escape but 40 since the bracket, so a sequence under way must not be
  // cut off by the age of its first byte.
  decoder.Tick(80);
  decoder.Feed('B', 80);
  ASSERT_TRUE(decoder.HasKey());
  // An extended key takes two NextKey calls, the zero first and then the scan code, here 80 for
  // the down arrow.
  EXPECT_EQ(decoder.NextKey(), 0);
  EXPECT_EQ(decoder.NextKey(), 80);
  EXPECT_FALSE(decoder.HasKey());
}

TEST(KeyDecoder, LetterAfterTheTimeoutIsNoAltKey) {
  KeyDecoder decoder;
  decoder.Feed(0x1B, 0);
  // Past the limit the Escape becomes a key of its own, so the t after it stays a plain letter
  // instead of making Alt+T.
  decoder.Tick(100);
  decoder.Feed('t', 100);
  EXPECT_EQ(decoder.NextKey(), 27);
  EXPECT_EQ(decoder.NextKey(), 't');
  EXPECT_FALSE(decoder.HasKey());
}

}  // namespace
