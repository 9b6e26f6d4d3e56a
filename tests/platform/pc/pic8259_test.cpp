// The 8259 register file on its own: requests latched on rising edges, the mask, the fully
// nested priority, and each end-of-interrupt kind.
#include "platform/pc/pic8259.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::Pic8259;

// One action on the chip. How value is read depends on kind: an input line for Raise and Lower,
// the mask byte for Mask, the command byte for Command. Ack ignores it, because the level comes
// from the chip itself.
struct Step {
  enum Kind { Raise, Lower, Mask, Ack, Command } kind;
  int value;
};

// Replays each case's steps on its own chip, then compares the registers and both ports. Every
// case begins with a mask write, since a new chip has all eight lines masked and would request
// nothing.
TEST(Pic8259, RegistersThroughRequestsMasksAndEndsOfInterrupt) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Bit n stands for level n, so an irr of 0x28 means that levels 3 and 5 are both waiting.
    uint8_t irr, isr, imr;
    // The level the chip would interrupt with, or -1 when none gets through. It can be -1 while
    // irr is not zero, because the mask or a level in service may hold the request back.
    int requesting;
    uint8_t commandRead;  // what a read of the command port shows afterwards
  };
  using S = Step;
  // In the end-of-interrupt and priority commands that name a level, the low three bits carry it:
  // 0x64 ends level 4, and 0xC2 makes level 2 the lowest. After 0xC2 the order runs 3, 4, 5, 6, 7,
  // 0, 1, 2, so with 1 and 3 both raised, 3 wins. Likewise 0xA0 after serving level 4 puts 5
  // first, and 6 then beats 3.
  const Case cases[] = {
      {"a rising edge latches a request", {{S::Mask, 0}, {S::Raise, 3}}, 0x08, 0x00, 0x00, 3, 0x08},
      {"a masked request waits", {{S::Mask, 0x08}, {S::Raise, 3}}, 0x08, 0x00, 0x08, -1, 0x08},
      {"unmasking lets it through", {{S::Mask, 0x08}, {S::Raise, 3}, {S::Mask, 0}}, 0x08, 0, 0, 3, 0x08},
      {"a line lowered before the acknowledge takes its request back",
       {{S::Mask, 0}, {S::Raise, 3}, {S::Lower, 3}},
       0x00,
       0x00,
       0x00,
       -1,
       0x00},
      {"the acknowledge moves the request into service",
       {{S::Mask, 0}, {S::Raise, 4}, {S::Ack, 0}},
       0x00,
       0x10,
       0x00,
       -1,
       0x00},
      {"a line held high latches only once",
       {{S::Mask, 0}, {S::Raise, 4}, {S::Ack, 0}, {S::Command, 0x20}, {S::Raise, 4}},
       0x00,
       0x00,
       0x00,
       -1,
       0},
      {"in service holds back its own level and lower ones",
       {{S::Mask, 0}, {S::Raise, 4}, {S::Ack, 0}, {S::Raise, 5}},
       0x20,
       0x10,
       0x00,
       -1,
       0x20},
      {"a higher level interrupts one in service",
       {{S::Mask, 0}, {S::Raise, 4}, {S::Ack, 0}, {S::Raise, 5}, {S::Raise, 3}},
       0x28,
       0x10,
       0x00,
       3,
       0x28},
      {"a non-specific end of interrupt ends the highest in service",
       {{S::Mask, 0}, {S::Raise, 4}, {S::Ack, 0}, {S::Raise, 3}, {S::Ack, 0}, {S::Command, 0x20}},
       0x00,
       0x10,
       0x00,
       -1,
       0x00},
      {"a specific end of interrupt ends the level it names",
       {{S::Mask, 0}, {S::Raise, 4}, {S::Ack, 0}, {S::Raise, 3}, {S::Ack, 0}, {S::Command, 0x64}},
       0x00,
       0x08,
       0x00,
       -1,
       0x00},
      {"a specific end of interrupt for a level not in service changes nothing",
       {{S::Mask, 0}, {S::Raise, 4}, {S::Ack, 0}, {S::Command, 0x66}},
       0x00,
       0x10,
       0x00,
       -1,
       0x00},
      {"the pending request gets through once its blocker ends",
       {{S::Mask, 0}, {S::Raise, 4}, {S::Ack, 0}, {S::Raise, 5}, {S::Command, 0x20}},
       0x20,
       0x00,
       0x00,
       5,
       0x20},
      {"rotation on a non-specific end makes the ended level the lowest",
       {{S::Mask, 0}, {S::Raise, 4}, {S::Ack, 0}, {S::Command, 0xA0}, {S::Raise, 3}, {S::Raise, 6}},
       0x48,
       0x00,
       0x00,
       6,
       0x48},
      {"rotation on a specific end likewise",
       {{S::Mask, 0}, {S::Raise, 1}, {S::Ack, 0}, {S::Command, 0xE1}, {S::Raise, 0}, {S::Raise, 2}},
       0x05,
       0x00,
       0x00,
       2,
       0x05},
      {"set priority makes the level named the lowest",
       {{S::Mask, 0}, {S::Command, 0xC2}, {S::Raise, 1}, {S::Raise, 3}},
       0x0A,
       0x00,
       0x00,
       3,
       0x0A},
      {"the lowest level comes after every other",
       {{S::Mask, 0}, {S::Raise, 7}, {S::Raise, 0}},
       0x81,
       0x00,
       0x00,
       0,
       0x81},
      {"and after set priority the level named comes last",
       {{S::Mask, 0}, {S::Command, 0xC2}, {S::Raise, 2}, {S::Raise, 1}},
       0x06,
       0x00,
       0x00,
       1,
       0x06},
      {"OCW3 shows the in-service register on the command port",
       {{S::Mask, 0}, {S::Raise, 4}, {S::Ack, 0}, {S::Raise, 5}, {S::Command, 0x0B}},
       0x20,
       0x10,
       0x00,
       -1,
       0x10},
      {"and the request register again",
       {{S::Mask, 0}, {S::Raise, 4}, {S::Ack, 0}, {S::Raise, 5}, {S::Command, 0x0B}, {S::Command, 0x0A}},
       0x20,
       0x10,
       0x00,
       -1,
       0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that a rotated priority, a line left high or a selected read
    // register cannot leak into the next one.
    Pic8259 pic;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case S::Raise: pic.SetInput(step.value, true); break;
        case S::Lower: pic.SetInput(step.value, false); break;
        case S::Mask: pic.Write(1, static_cast<uint8_t>(step.value)); break;
        case S::Ack: {
          // Asks the chip for the level instead of naming it in the step, so a wrong priority
          // shows up in the in-service bits as well.
          const int level = pic.Requesting();
          // With -1 there is no level to acknowledge. A fatal failure here leaves the whole test,
          // so the cases after it do not run.
          ASSERT_GE(level, 0);
          pic.Acknowledge(level);
          break;
        }
        case S::Command: pic.Write(0, static_cast<uint8_t>(step.value)); break;
      }
    }
    EXPECT_EQ(pic.Irr(), c.irr);
    EXPECT_EQ(pic.Isr(), c.isr);
    EXPECT_EQ(pic.Imr(), c.imr);
    EXPECT_EQ(pic.Read(1), c.imr);
    EXPECT_EQ(pic.Requesting(), c.requesting);
    // Shows the request register until a command of 0x0B selects the in-service one. With 4 in
    // service and 5 waiting, the read gives 0x10 after 0x0B and 0x20 again after 0x0A.
    EXPECT_EQ(pic.Read(0), c.commandRead);
  }
}

TEST(Pic8259, PowersUpMaskedWithNothingRequested) {
  Pic8259 pic;
  EXPECT_EQ(pic.Imr(), 0xFF);
  pic.SetInput(0, true);
  // The mask does not stop a request from being latched, it only keeps it from being requested.
  EXPECT_EQ(pic.Irr(), 0x01);
  EXPECT_EQ(pic.Requesting(), -1);
}

}  // namespace
