// GORVIK started at the DOS prompt without a node number refuses to run.
#include <gtest/gtest.h>

#include "tests/support/pty_harness.h"

namespace {

TEST(NoParameter, ShowsTheLocalMessageWithABeepAndEndsWithCodeZero) {
  testsupport::PtyOptions options;
  options.path = testsupport::BuiltProgram("GORVIK.EXE");
  testsupport::PtyProgram gorvik(options);
  EXPECT_EQ(gorvik.WaitForExit(10000), 0);
  const std::vector<std::string> expected = {
      "",
      "Yo! Hey Gorviks World can only be called from inside VORN!",
      "",
      "Use GVKCFG.EXE to install it, then just run VORN normally. DoH!",
      "\"Some people\"",
      "",
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(gorvik.Dump());
    EXPECT_EQ(gorvik.RowText(static_cast<int>(i) + 1), expected[i]) << "row " << i + 1;
  }
  EXPECT_EQ(gorvik.Screen().Bells(), 1);
  // The trailing blank of "Some people" is part of the message.
  EXPECT_NE(gorvik.Output().find("\"Some people\" \r"), std::string::npos);
}

}  // namespace
