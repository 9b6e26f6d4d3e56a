#include "platform/host/sysop_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/host/screen_view.h"
#include "tests/support/pty_harness.h"

namespace {

namespace fs = std::filesystem;

TEST(SysopWatch, SocketNamesStandForTheirNodes) {
  struct Case {
    const char* name;
    int node;
  };
  const Case cases[] = {{"NODE1", 1},  {"NODE12", 12}, {"NODE9999", 9999}, {"NODE99999", 0},
                        {"NODE0", 0},  {"NODE01", 0},  {"NODE", 0},        {"node1", 0},
                        {"NODE1x", 0}, {"NODE-1", 0},  {".lock", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::WatchSocketNode(c.name), c.node);
  }
  EXPECT_EQ(platform::WatchSocketName(7), "NODE7");
  EXPECT_EQ(platform::WatchSocketNode(platform::WatchSocketName(151)), 151);
}

// The node (in VORN's directory, naming it ".") and the sysop (naming it by any path) find the
// same directories.
TEST(SysopWatch, NodeAndSysopFindTheSameDirectories) {
  const testsupport::ScratchDir scratch("sysop_watch");
  const std::string root = scratch.Path().string();
  const fs::path vorn = fs::path(root) / "vorn";
  fs::create_directory(vorn);
  const fs::path before = fs::current_path();
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = saved != nullptr ? saved : "";

  setenv("XDG_RUNTIME_DIR", "/run/user/4321", 1);
  const auto sysop = platform::WatchSocketDirectories(vorn.string());
  const auto spelledOtherwise = platform::WatchSocketDirectories((vorn / ".." / "vorn" / ".").string());
  fs::current_path(vorn);
  const auto node = platform::WatchSocketDirectories(".");
  fs::current_path(before);
  ASSERT_EQ(sysop.size(), 2u);
  ASSERT_EQ(node.size(), 2u);
  EXPECT_EQ(sysop[0].rfind("/run/user/4321/gorvik-watch-", 0), 0u) << sysop[0];
  EXPECT_EQ(node[0], sysop[0]);
  EXPECT_EQ(spelledOtherwise[0], sysop[0]);
  EXPECT_EQ(sysop[1], vorn.string() + "/.gorvik-watch");
  EXPECT_EQ(node[1], "./.gorvik-watch");
  const auto otherDirectory = platform::WatchSocketDirectories(root);
  EXPECT_NE(otherDirectory[0], sysop[0]);

  // Only an absolute runtime directory counts; without one the sockets live in VORN's.
  for (const char* runtime :
       {static_cast<const char*>(""), "run/user/4321", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(runtime != nullptr ? runtime : "unset");
    if (runtime != nullptr) {
      setenv("XDG_RUNTIME_DIR", runtime, 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    const auto dirs = platform::WatchSocketDirectories(vorn.string());
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_EQ(dirs[0], vorn.string() + "/.gorvik-watch");
  }

  if (saved != nullptr) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

// A view on a descriptor that is no terminal draws for the terminal the other side named.
TEST(SysopWatch, ViewDrawsForTheTerminalTheSysopNamed) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  platform::TextScreen screen;
  screen.attribute = 0x0E;
  screen.Write("Hi");
  {
    platform::ScreenView view(pipeFds[1], "linux", 40);
    view.Refresh(screen);
    EXPECT_FALSE(view.Lost());
  }
  char buffer[8192];
  const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  const std::string out(buffer, static_cast<size_t>(n));
  // Its own rows scrolled away first, then yellow as the Linux console shows bright colours.
  EXPECT_EQ(out.rfind("\x1B[40;1H" + std::string(40, '\n') + "\x1B[?7l\x1B[H\x1B[2J", 0), 0u);
  EXPECT_NE(out.find("\x1B[0;1;33;40mHi"), std::string::npos);
  testsupport::VtScreen shown(80, 40);
  shown.Feed(out);
  EXPECT_EQ(shown.RowText(1), "Hi");

  // The reader gone: the view knows its terminal no longer shows what it drew.
  close(pipeFds[0]);
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  platform::ScreenView view(pipeFds[1], "xterm", 25);
  view.Refresh(screen);
  EXPECT_TRUE(view.Lost());
  sigaction(SIGPIPE, &old, nullptr);
  close(pipeFds[1]);
}

}  // namespace
