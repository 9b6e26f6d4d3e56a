// A name whose file another machine removed or replaced, as a network disk's client cache
// answers it: ESTALE from open, injected at the open seam.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/dos/dos_files.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace dos = platform::dos;

namespace {

int staleOpensLeft = 0;

int StaleThenReal(const char* path, int flags, mode_t mode) {
  if (staleOpensLeft != 0) {
    if (staleOpensLeft > 0) --staleOpensLeft;
    errno = ESTALE;
    return -1;
  }
  return ::open(path, flags, mode);
}

class StaleNameTest : public ::testing::Test {
 protected:
  void SetUp() override { dos::SetOpenCallForTests(StaleThenReal); }
  void TearDown() override {
    dos::SetOpenCallForTests(nullptr);
    staleOpensLeft = 0;
  }
  testsupport::ScratchDir dir_;
};

TEST_F(StaleNameTest, StaleNamesAreLookedUpAgainOrAbsent) {
  const std::string lock = (dir_ / "TIME.DAX").string();
  const std::string data = (dir_ / "TIME.DAT").string();
  testsupport::WriteFile(dir_ / "TIME.DAT", "1\r\n");
  dos::LockFile held;
  ASSERT_EQ(held.Create(lock), dos::kOk);

  struct Case {
    const char* name;
    int staleOpens;  // -1: stale for ever
    dos::LockFileState probe;
    int open;
  };
  const Case cases[] = {
      {"one stale answer, then the file", 1, dos::LockFileState::Live, dos::kOk},
      {"three stale answers, then the file", 3, dos::LockFileState::Live, dos::kOk},
      {"stale for ever: gone", -1, dos::LockFileState::Absent, dos::kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    staleOpensLeft = c.staleOpens;
    EXPECT_EQ(dos::ProbeLockFile(lock), c.probe);
    staleOpensLeft = c.staleOpens;
    dos::File file;
    EXPECT_EQ(file.Open(data, dos::kAccessRead | dos::kShareDenyNone), c.open);
    staleOpensLeft = c.staleOpens;
    EXPECT_EQ(dos::FileExists(data), c.open == dos::kOk);
  }
}

// A lock file opened just before its maker erased it and let go is gone, not left behind (a
// waiter would otherwise pause as for a stale lock); one still named stays as it is.
dos::LockFile* removedAfterOpen = nullptr;

int OpenThenMakerLetsGo(const char* path, int flags, mode_t mode) {
  const int fd = ::open(path, flags, mode);
  if (removedAfterOpen != nullptr) removedAfterOpen->Remove();
  return fd;
}

TEST(LockFileLookTest, ALockErasedSinceItsOpenIsGone) {
  testsupport::ScratchDir dir("gorvik-look");
  const std::string lock = (dir / "GORVIK.DAX").string();
  dos::SetOpenCallForTests(OpenThenMakerLetsGo);
  dos::LockFile held;
  ASSERT_EQ(held.Create(lock), dos::kOk);
  removedAfterOpen = &held;
  EXPECT_EQ(dos::LockFileLook(lock).State(), dos::LockFileState::Absent);
  removedAfterOpen = nullptr;
  testsupport::WriteFile(dir / "GORVIK.DAX", "");
  EXPECT_EQ(dos::LockFileLook(lock).State(), dos::LockFileState::Unheld);
  dos::SetOpenCallForTests(nullptr);
}

}  // namespace
