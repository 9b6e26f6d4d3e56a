/*
 * Runs a TerminalKeyboard on the slave side of a pseudo-terminal while the test types into the
 * master side. The keyboard has to exist before anything is typed, since it is what switches the
 * slave to raw mode. The cases cover the terminal settings, key decoding and the ways a wait for a
 * key can end.
 */
#include "platform/host/terminal_keyboard.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/program/program_end.h"

namespace {

// A keyboard on the far side of a pseudo-terminal the test types into.
class TerminalKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave, &before), 0);
  }
  void TearDown() override {
    // An end request outlives the keyboard it was meant for, so it is cleared before the next
    // test.
    platform::ResetProgramEnd();
    if (master >= 0) close(master);
    close(slave);
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  int master = -1, slave = -1;
  termios before{};
};

TEST_F(TerminalKeyboardTest, RawWhileAliveAndRestoredAfter) {
  {
    platform::TerminalKeyboard keyboard(slave);
    termios raw{};
    tcgetattr(slave, &raw);
    // Without these flags keys arrive one by one, unechoed, and Ctrl-C is a byte like others;
    // without ICRNL Enter stays 13.
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  }
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(TerminalKeyboardTest, ReadsDecodedKeys) {
  platform::TerminalKeyboard keyboard(slave);
  Type("\x1B[Ax\r\x7F");
  // The arrow's three bytes become the pair 0, 72, and the terminal's 0x7F for backspace becomes
  // 8.
  const uint8_t expected[] = {0, 72, 'x', 13, 8};
  for (uint8_t key : expected) EXPECT_EQ(keyboard.ReadKey(), key);
  EXPECT_FALSE(keyboard.KeyPressed());
}

TEST_F(TerminalKeyboardTest, LoneEscapeArrivesAfterItsTimeout) {
  platform::TerminalKeyboard keyboard(slave);
  // Escape also starts the arrow sequences, so it counts as a key only once nothing has followed
  // it.
  Type("\x1B");
  EXPECT_EQ(keyboard.ReadKey(), 27);
}

TEST_F(TerminalKeyboardTest, EndRequestEndsTheWait) {
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  platform::TerminalKeyboard keyboard(slave, wake[0]);
  platform::RequestEnd();
  // The byte makes wake[0] readable, which gets ReadKey out of its wait though no key was typed.
  ASSERT_EQ(write(wake[1], "", 1), 1);
  try {
    keyboard.ReadKey();
    ADD_FAILURE() << "ReadKey returned";
  } catch (const platform::ProgramEnd& end) {
    EXPECT_EQ(end.code, 0);
  }
  close(wake[0]);
  close(wake[1]);
}

TEST_F(TerminalKeyboardTest, HungUpTerminalGivesNoKeys) {
  platform::TerminalKeyboard keyboard(slave);
  EXPECT_FALSE(keyboard.Closed());
  close(master);
  // Keeps TearDown from closing the same descriptor number twice.
  master = -1;
  EXPECT_FALSE(keyboard.KeyPressed());
  EXPECT_TRUE(keyboard.Gone());
  EXPECT_FALSE(keyboard.KeyPressed());
  EXPECT_TRUE(keyboard.Closed());  // a program waiting for keys must not wait for ever
}

}  // namespace
