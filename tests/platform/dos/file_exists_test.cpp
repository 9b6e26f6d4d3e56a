/*
 * Checks how dos::FileExists and dos::DeleteIfExists treat DOS names against real files on disk.
 * The fixture makes a scratch directory the working directory of the process, so the relative
 * names in the tests land on the two files and one subdirectory it plants. Both tests also hold
 * PLAYER.DAT open with deny-all sharing, which makes it count as absent.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/dos/dos_files.h"
#include "tests/support/scratch_dir.h"

namespace dos = platform::dos;
namespace fs = std::filesystem;

namespace {

class FileExistsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.Path().string();
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
    std::ofstream("TIME.DAT") << "40\r\n";
    std::ofstream("PLAYER.DAT") << "record";
    fs::create_directory("VORN");
    // The Q:\TIME.DAT case needs drive Q unmapped, so a value inherited from the environment must
    // not reach it.
    unsetenv("GORVIK_DRIVE_Q");
  }
  // Runs before scratch_ is destroyed, so the process has left the directory by then.
  void TearDown() override { fs::current_path(oldCwd_); }
  testsupport::ScratchDir scratch_{"fileexists"};
  std::string dir_;
  fs::path oldCwd_;
};

TEST_F(FileExistsTest, FileExists) {
  dos::File held;
  ASSERT_EQ(held.Open("PLAYER.DAT", dos::kAccessWrite | dos::kShareDenyAll), dos::kOk);
  struct Case {
    const char* name;
    const char* file;
    bool expected;
  };
  const Case cases[] = {
      {"present", "TIME.DAT", true},          {"other case", "time.dat", true},
      {"missing", "GORVIK.DAX", false},       {"missing directory", "NONE\\TIME.DAT", false},
      {"a directory", "vorn", false},         {"unmapped drive", "Q:\\TIME.DAT", false},
      {"held deny all", "player.dat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos::FileExists(c.file), c.expected);
  }
  // The test leaves nothing open behind it.
  dos::File after;
  EXPECT_EQ(after.Open("TIME.DAT", dos::kAccessReadWrite | dos::kShareDenyAll), dos::kOk);
}

TEST_F(FileExistsTest, DeleteIfExists) {
  dos::DeleteIfExists("time.dat");
  EXPECT_FALSE(fs::exists("TIME.DAT"));
  dos::DeleteIfExists("time.dat");  // gone already: nothing happens
  dos::DeleteIfExists("vorn");
  EXPECT_TRUE(fs::is_directory("VORN"));
  {
    // The block ends the life of held, and its deny-all mark with it, so the next delete can
    // succeed.
    dos::File held;
    ASSERT_EQ(held.Open("PLAYER.DAT", dos::kAccessWrite | dos::kShareDenyAll), dos::kOk);
    dos::DeleteIfExists("PLAYER.DAT");  // cannot be opened, so it does not count as there
    EXPECT_TRUE(fs::exists("PLAYER.DAT"));
  }
  dos::DeleteIfExists("PLAYER.DAT");
  EXPECT_FALSE(fs::exists("PLAYER.DAT"));
}

}  // namespace
